#include "AISharpenBlur.h"

#include "common/BoxBlur.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

void TAISharpenBlur::Blur(TPixelArray& Planes, int Radius, int Strength, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    TProgressCounter progress(OnProgress, this, BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius));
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
    const int first = Radius / 2 + 1;
    const int second = (Radius + 1) / 2 + 1;
    TProgressCounter progress(OnProgress, this, 6 * static_cast<int64_t>(AlongRows ? Height : Width));
    auto pass = AlongRows ? BoxBlur::BoxPassRows : BoxBlur::BoxPassColumns;
    TPixelArray work(Height, Width);
    for (int p = 0; p < 3; ++p) {
        const BoxBlur::TPlaneView source = BoxBlur::View(Planes, p);
        const BoxBlur::TPlaneView blurred = BoxBlur::View(work, p);
        pass(source, blurred, Width, Height, first, &progress);
        pass(blurred, blurred, Width, Height, second, &progress);
        for (int y = 0; y < Height; ++y)
            BoxBlur::BlendRow(source.Row(y), blurred.Row(y), Width, Strength);
    }
}

void TAISharpenBlur::SmartBlur(TPixelArray& Planes, int Radius, int Tolerance, int Strength,
                               int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int r = std::max(Radius, 0);
    // The centre weighs the limit itself, so a positive limit keeps the sum of
    // weights above 0.
    const int limit = 8 * std::max(Tolerance, 1);
    TProgressCounter progress(OnProgress, this, 3 * static_cast<int64_t>(Height));
    TPlanes<uint16_t> padded(Height + 2 * r, Width + 2 * r);
    std::vector<int64_t> weighted(Width);
    std::vector<int64_t> weights(Width);
    std::vector<int32_t> rowWeighted(Width), rowWeights(Width);
    for (int p = 0; p < 3; ++p) {
        PadPlane(Planes, p, Width, Height, r, padded);
        for (int y = 0; y < Height; ++y) {
            SmartBlurRow(padded, y, Width, r, limit, Strength, Planes.Row(p, y), weighted.data(),
                         weights.data(), rowWeighted.data(), rowWeights.data());
            progress.Step();
        }
    }
}

// Plane 0 of Padded gets the plane at (Radius, Radius), its first and last
// columns repeated Radius times at each side, then its first and last padded
// rows Radius times above and below.
void TAISharpenBlur::PadPlane(const TPixelArray& Planes, int Plane, int Width, int Height,
                              int Radius, TPlanes<uint16_t>& Padded)
{
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Planes.Row(Plane, y);
        uint16_t* to = Padded.Row(0, y + Radius);
        std::fill(to, to + Radius, from[0]);
        std::copy(from, from + Width, to + Radius);
        std::fill(to + Radius + Width, to + 2 * Radius + Width, from[Width - 1]);
    }
    const int paddedWidth = Width + 2 * Radius;
    for (int i = 0; i < Radius; ++i) {
        const uint16_t* top = Padded.Row(0, Radius);
        const uint16_t* bottom = Padded.Row(0, Radius + Height - 1);
        std::copy(top, top + paddedWidth, Padded.Row(0, i));
        std::copy(bottom, bottom + paddedWidth, Padded.Row(0, Radius + Height + i));
    }
}

// One output row. The window is walked one neighbour offset at a time over
// the whole row, so the inner loop is a plain loop over the columns. The
// products of a window row are summed in 32 bits, in portions short enough
// not to overflow (255 offsets at the largest tolerance), and then folded
// into 64-bit sums.
void TAISharpenBlur::SmartBlurRow(const TPlanes<uint16_t>& Padded, int Row, int Width, int Radius,
                                  int Limit, int Strength, uint16_t* Target, int64_t* WeightedSums,
                                  int64_t* WeightSums, int32_t* RowWeighted, int32_t* RowWeights)
{
    const uint16_t* centre = Padded.Row(0, Row + Radius) + Radius;
    std::fill(WeightedSums, WeightedSums + Width, 0);
    std::fill(WeightSums, WeightSums + Width, 0);
    const int window = 2 * Radius + 1;
    const int portion = static_cast<int>(std::max<int64_t>(1, INT32_MAX / (int64_t(MaxSample) * Limit)));
    for (int dy = 0; dy < window; ++dy) {
        const uint16_t* line = Padded.Row(0, Row + dy);
        for (int start = 0; start < window; start += portion) {
            const int end = std::min(window, start + portion);
            std::fill(RowWeighted, RowWeighted + Width, 0);
            std::fill(RowWeights, RowWeights + Width, 0);
            for (int dx = start; dx < end; ++dx) {
                const uint16_t* v = line + dx;
                for (int x = 0; x < Width; ++x) {
                    const int32_t weight = std::max(Limit - std::abs(int32_t(centre[x]) - int32_t(v[x])), 0);
                    RowWeighted[x] += int32_t(v[x]) * weight;
                    RowWeights[x] += weight;
                }
            }
            for (int x = 0; x < Width; ++x) {
                WeightedSums[x] += RowWeighted[x];
                WeightSums[x] += RowWeights[x];
            }
        }
    }
    for (int x = 0; x < Width; ++x) {
        const int64_t c = centre[x];
        const int64_t blurred = WeightedSums[x] * Strength / WeightSums[x];
        Target[x] = static_cast<uint16_t>((blurred + (100 - Strength) * c) / 100);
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
    blurred.CopyFrom(Planes, Height, Width);
    (this->*BlurCopy)(blurred, Radius, 100, Width, Height);
    UnsharpMask(Planes, blurred, Strength, Width, Height);
}

// Moves every sample away from its blurred value by Strength percent of the
// difference.
void TAISharpenBlur::UnsharpMask(TPixelArray& Planes, const TPixelArray& Blurred, int Strength,
                                 int Width, int Height)
{
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y) {
            uint16_t* row = Planes.Row(p, y);
            const uint16_t* blurred = Blurred.Row(p, y);
            for (int x = 0; x < Width; ++x)
                row[x] = static_cast<uint16_t>(ClampSample(row[x] - (Strength * (blurred[x] - row[x])) / 100));
        }
}
