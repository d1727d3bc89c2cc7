/*
 * Blurs and sharpens the three planes in place. The horizontal and vertical blurs share one
 * routine that differs only in the pass direction, while the smart blur computes each sample from
 * a padded copy of its plane. Sharpening runs one of the three plain blurs at full strength on a
 * copy, then pushes the original away from it. The public calls end up in code that returns at
 * once for an empty size, before planes are touched or progress is counted.
 */
#include "AISharpenBlur.h"

#include "common/Blend.h"
#include "common/BoxBlur.h"
#include "common/Padding.h"
#include "common/Passes.h"
#include "common/WindowMean.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

void TAISharpenBlur::Blur(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    TProgressCounter progress(OnProgress, this, BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius),
                              *Run);
    BoxBlur::FourBoxBlur(Planes, Width, Height, Radius, Strength, progress);
}

void TAISharpenBlur::BlurHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    DirectionalBlur(Planes, Radius, Strength, Width, Height, true);
}

void TAISharpenBlur::BlurVertical(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    DirectionalBlur(Planes, Radius, Strength, Width, Height, false);
}

void TAISharpenBlur::DirectionalBlur(TPixelArray& Planes, int Radius, int Strength, int Width,
                                     int Height, bool AlongRows)
{
    if (Width <= 0 || Height <= 0)
        return;
    // The two half-widths split Radius as evenly as integers allow: Radius 4 gives 3 and 3, Radius
    // 5 gives 3 and 4.
    const int first = Radius / 2 + 1;
    const int second = (Radius + 1) / 2 + 1;
    // Three planes times two passes, each counting one step per line along the blur direction; the
    // blend below is not counted.
    TProgressCounter progress(OnProgress, this, 6 * static_cast<int64_t>(AlongRows ? Height : Width),
                              *Run);
    auto pass = AlongRows ? BoxBlur::BoxPassRows : BoxBlur::BoxPassColumns;
    TPixelArray work(Height, Width);
    for (int p = 0; p < 3; ++p) {
        const BoxBlur::TPlaneView source = BoxBlur::View(Planes, p);
        const BoxBlur::TPlaneView blurred = BoxBlur::View(work, p);
        pass(source, blurred, Width, Height, first, &progress);
        // The second pass runs in place on the work plane, so the source samples are still
        // unblurred when the blend needs them.
        pass(blurred, blurred, Width, Height, second, &progress);
        ForEachRow(*Run, Height, Width, [&](int y) {
            Blend::RowByPercent(source.Row(y), blurred.Row(y), Width, Strength);
        });
    }
}

void TAISharpenBlur::SmartBlur(TPixelArray& Planes, int Radius, int Tolerance, int Strength,
                               int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    // At radius 0 the window is the centre alone, so the picture keeps its values.
    const int r = std::clamp(Radius, 0, WindowMean::MaxReach);
    // The centre weighs the limit itself, so a positive limit keeps the sum of
    // weights above 0.
    const int limit = 8 * std::clamp(Tolerance, 1, WindowMean::MaxLimit / 8);
    TProgressCounter progress(OnProgress, this, 3 * static_cast<int64_t>(Height), *Run);
    TSinglePlane padded;
    // 64 bits, because side x side x Width, the work estimate per row, can exceed 32 bits on wide
    // pictures.
    const int64_t side = 2 * r + 1;
    struct TSums {
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
    };
    auto makeSums = [&] {
        return TSums{std::vector<uint64_t>(Width), std::vector<uint32_t>(Width)};
    };
    for (int p = 0; p < 3; ++p) {
        Padding::Replicate(Planes, p, Width, Height, r, padded, *Run);
        ForEachRowWithScratch(progress, Height, side * side * Width, makeSums, [&](int y, TSums& sums) {
            // Padding shifts the picture by r both ways: with r = 2, sample (0, 0) sits at padded
            // row 2, column 2, and its window starts at padded row 0. Reading from the padded copy
            // lets rows be overwritten in any order.
            const uint16_t* centre = padded.Row(y + r) + r;
            WindowMean::Sums(padded.Row(y), padded.Width(), centre, Width, r, limit,
                             sums.Weighted.data(), sums.Weights.data());
            uint16_t* target = Planes.Row(p, y);
            for (int x = 0; x < Width; ++x) {
                // Strength is multiplied in before the division, so the mean's fraction survives
                // until the division by 100. With mean 200, centre 100 and Strength 25: (5000 +
                // 7500) / 100 = 125.
                const int64_t blurred =
                    WindowMean::Quotient(sums.Weighted[x] * Strength, sums.Weights[x]);
                target[x] = static_cast<uint16_t>((blurred + (100 - Strength) * int64_t(centre[x])) / 100);
            }
        });
    }
}

void TAISharpenBlur::Sharpen(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    UnsharpWith(&TAISharpenBlur::Blur, Planes, Radius, Strength, Width, Height);
}

void TAISharpenBlur::SharpenHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width,
                                       int Height)
{
    UnsharpWith(&TAISharpenBlur::BlurHorizontal, Planes, Radius, Strength, Width, Height);
}

void TAISharpenBlur::SharpenVertical(TPixelArray& Planes, int Radius, int Strength, int Width,
                                     int Height)
{
    UnsharpWith(&TAISharpenBlur::BlurVertical, Planes, Radius, Strength, Width, Height);
}

// Blurs a copy with the given blur at full strength, then sharpens against it.
void TAISharpenBlur::UnsharpWith(TBlurOperation BlurCopy, TPixelArray& Planes, int Radius,
                                 int Strength, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    TPixelArray blurred;
    // The blur overwrites its input, and the mask needs the original too.
    blurred.CopyFrom(Planes, Height, Width, *Run);
    (this->*BlurCopy)(blurred, Radius, 100, Width, Height);
    UnsharpMask(Planes, blurred, Strength, Width, Height, *Run);
}

// Moves every sample away from its blurred value by Strength percent of the
// difference.
void TAISharpenBlur::UnsharpMask(TPixelArray& Planes, const TPixelArray& Blurred, int Strength,
                                 int Width, int Height, const TRunContext& Run)
{
    for (int p = 0; p < 3; ++p)
        ForEachRow(Run, Height, Width, [&](int y) {
            uint16_t* row = Planes.Row(p, y);
            const uint16_t* blurred = Blurred.Row(p, y);
            // A sample of 1000 with blurred value 900 at Strength 50 becomes 1000 + 50 = 1050. The
            // division truncates toward zero, so at Strength 50 a difference of 1 changes nothing;
            // the clamp catches overshoot at strong edges.
            for (int x = 0; x < Width; ++x)
                row[x] = static_cast<uint16_t>(ClampSample(row[x] - (Strength * (blurred[x] - row[x])) / 100));
        });
}
