/*
 * Softens or sharpens the three planes of a picture in place, one plane after another. Blurring
 * takes one of three routes: the four-box blur of BoxBlur, a pair of box passes along a single
 * axis, or a mean over a window weighted by closeness in value. Sharpening runs one of the first
 * two at full strength into a separate plane and then pushes the original away from it. Each call
 * builds its own progress counter from OnProgress and Run, so both must be set before the call,
 * and the counter's total has to match the steps its passes report.
 */
#include "SharpenBlur.h"

#include "common/Blend.h"
#include "common/BoxBlur.h"
#include "common/Padding.h"
#include "common/Passes.h"
#include "common/WindowMean.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

void TSharpenBlur::Blur(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    TProgressCounter progress(OnProgress, this, BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius),
                              *Run);
    // Strength acts after each of the two cycles, so the second cycle starts from an already mixed
    // plane. Radius 1 gives half-widths 0, 0, 0 and 1, so only the last sweep blurs.
    BoxBlur::FourBoxBlur(Planes, Width, Height, Radius, Strength, progress);
}

void TSharpenBlur::BlurHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width,
                                  int Height)
{
    DirectionalBlur(Planes, Radius, Strength, Width, Height, true);
}

void TSharpenBlur::BlurVertical(TPixelArray& Planes, int Radius, int Strength, int Width,
                                int Height)
{
    DirectionalBlur(Planes, Radius, Strength, Width, Height, false);
}

void TSharpenBlur::DirectionalBlur(TPixelArray& Planes, int Radius, int Strength, int Width,
                                   int Height, bool AlongRows)
{
    if (Width <= 0 || Height <= 0)
        return;
    // Two passes on each of three planes, each pass stepping once per row or once per column, make
    // the 6; the blend below reports nothing.
    TProgressCounter progress(OnProgress, this,
                              6 * static_cast<int64_t>(AlongRows ? Height : Width), *Run);
    // The planes blur one after the other through one work plane.
    TPlaneBuffer<uint16_t> work(static_cast<size_t>(Width) * Height);
    // The work rows are packed at Width samples while the picture's rows are AllocatedWidth apart,
    // so both are reached through views that carry their own stride.
    const BoxBlur::TPlaneView blurred{work.data(), Width};
    for (int p = 0; p < 3; ++p) {
        const BoxBlur::TPlaneView source = BoxBlur::View(Planes, p);
        DirectionalPasses(source, blurred, Radius, Width, Height, AlongRows, progress);
        // The passes leave the source plane unchanged, so the blend still has the original samples
        // to mix with.
        ForEachRow(*Run, Height, Width, [&](int y) {
            Blend::RowByPercent(source.Row(y), blurred.Row(y), Width, Strength);
        });
    }
}

// The two box passes of the directional blur from Source into Blurred.
void TSharpenBlur::DirectionalPasses(const TPlaneView& Source, const TPlaneView& Blurred,
                                     int Radius, int Width, int Height, bool AlongRows,
                                     TProgressCounter& Progress)
{
    // Adding 1 keeps both half-widths positive, as a pass with half-width 0 returns without
    // writing its target. Radius 3 gives 2 and 3, windows of 4 and 6 samples.
    const int first = Radius / 2 + 1;
    const int second = (Radius + 1) / 2 + 1;
    auto pass = AlongRows ? BoxBlur::BoxPassRows : BoxBlur::BoxPassColumns;
    // This pass fills all of Blurred, which needs no initial contents; the second can then run in
    // place, since the box passes keep the originals they still need.
    pass(Source, Blurred, Width, Height, first, &Progress);
    pass(Blurred, Blurred, Width, Height, second, &Progress);
}

void TSharpenBlur::SmartBlur(TPixelArray& Planes, int Radius, int Tolerance, int Strength,
                             int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int r = std::clamp(Radius, 0, WindowMean::MaxReach);
    // The centre weighs the limit itself, so a positive limit keeps the sum of
    // weights above 0.
    const int limit = 8 * std::clamp(Tolerance, 1, WindowMean::MaxLimit / 8);
    TProgressCounter progress(OnProgress, this, 3 * static_cast<int64_t>(Height), *Run);
    TPlane<uint16_t> padded;
    const int64_t side = 2 * r + 1;
    struct TSums {
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
    };
    auto makeSums = [&] {
        return TSums{std::vector<uint64_t>(Width), std::vector<uint32_t>(Width)};
    };
    for (int p = 0; p < 3; ++p) {
        // The padded copy is taken before any row is written, so rows can be overwritten in the
        // picture while their neighbours still read original samples.
        Padding::Replicate(Planes, p, Width, Height, r, padded, *Run);
        ForEachRowWithScratch(progress, Height, side * side * Width, makeSums,
                              [&](int y, TSums& sums) {
            const uint16_t* centre = padded.Row(y + r) + r;
            WindowMean::Sums(padded.Row(y), padded.AllocatedWidth(), centre, Width, r, limit,
                             sums.Weighted.data(), sums.Weights.data());
            uint16_t* target = Planes.Row(p, y);
            for (int x = 0; x < Width; ++x) {
                // This holds Strength times the mean, so the division by 100 comes once, after the
                // centre's share is added. Weighted 30000 over weights 100 at Strength 50 gives
                // 15000; with centre 200 the result is (15000 + 10000) / 100 = 250.
                const int64_t blurred =
                    WindowMean::Quotient(sums.Weighted[x] * Strength, sums.Weights[x]);
                target[x] =
                    static_cast<uint16_t>((blurred + (100 - Strength) * int64_t(centre[x])) / 100);
            }
        });
    }
}

void TSharpenBlur::Sharpen(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    Unsharp(TBlurKind::Standard, Planes, Radius, Strength, Width, Height);
}

void TSharpenBlur::SharpenHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width,
                                     int Height)
{
    Unsharp(TBlurKind::Horizontal, Planes, Radius, Strength, Width, Height);
}

void TSharpenBlur::SharpenVertical(TPixelArray& Planes, int Radius, int Strength, int Width,
                                   int Height)
{
    Unsharp(TBlurKind::Vertical, Planes, Radius, Strength, Width, Height);
}

// Blurs each plane in turn at full strength into a working plane, then
// sharpens the plane against it; the progress is that of the blur of all
// three planes. One plane at a time keeps the working memory at one plane
// (two for the four-box blur) instead of a blurred copy of the picture.
void TSharpenBlur::Unsharp(TBlurKind Kind, TPixelArray& Planes, int Radius, int Strength, int Width,
                           int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    // Counts the blur of all three planes, although the loop blurs them singly; the copy and the
    // mask take only the run context and add no steps.
    const int64_t total =
        Kind == TBlurKind::Standard
            ? BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius)
            : 6 * static_cast<int64_t>(Kind == TBlurKind::Horizontal ? Height : Width);
    TProgressCounter progress(OnProgress, this, total, *Run);
    const size_t samples = static_cast<size_t>(Width) * Height;
    TPlaneBuffer<uint16_t> blurredPlane(samples);
    TPlaneBuffer<uint16_t> work(Kind == TBlurKind::Standard ? samples : 0);
    const TPlaneView blurred{blurredPlane.data(), Width};
    for (int p = 0; p < 3; ++p) {
        const TPlaneView plane = BoxBlur::View(Planes, p);
        if (Kind == TBlurKind::Standard) {
            // The four-box blur works in place, so it gets a copy and the plane keeps the
            // originals for the mask.
            ForEachRow(*Run, Height, Width, [&](int y) {
                std::copy(plane.Row(y), plane.Row(y) + Width, blurred.Row(y));
            });
            // Strength 100 makes each blend a plain replacement; the caller's Strength enters only
            // in UnsharpMask.
            BoxBlur::FourBoxBlur(&blurred, 1, Width, Height, Radius, 100, progress,
                                 TPlaneView{work.data(), Width});
        } else {
            DirectionalPasses(plane, blurred, Radius, Width, Height, Kind == TBlurKind::Horizontal,
                              progress);
        }
        UnsharpMask(plane, blurred, Strength, Width, Height, *Run);
    }
}

// Moves every sample away from its blurred value by Strength percent of the
// difference.
void TSharpenBlur::UnsharpMask(const TPlaneView& Plane, const TPlaneView& Blurred, int Strength,
                               int Width, int Height, const TRunContext& Run)
{
    ForEachRow(Run, Height, Width, [&](int y) {
        uint16_t* row = Plane.Row(y);
        const uint16_t* blurred = Blurred.Row(y);
        // Sample 1000 with blurred 1200 at Strength 50 becomes 1000 - 100 = 900. The division
        // truncates toward zero, so a difference of 1 changes nothing below Strength 100. The
        // clamp must precede the cast, which would wrap a negative result to a bright sample.
        for (int x = 0; x < Width; ++x)
            row[x] = static_cast<uint16_t>(
                ClampSample(row[x] - (Strength * (blurred[x] - row[x])) / 100));
    });
}
