#include "AIPainting.h"

#include "common/ColourDifference.h"
#include "common/DifferenceSmoothing.h"
#include "common/Interpolation.h"

#include <cstdlib>
#include <utility>

namespace {

// The body of Pick, inlined into the fill loops.
inline int PickFour(int P1, int P2, int P3, int P4)
{
    const int mean = (P1 + P2 + P3 + P4) >> 2;
    const int lo = std::max(std::min(P1, P2), std::min(P3, P4));
    const int hi = std::min(std::max(P1, P2), std::max(P3, P4));
    return std::abs(mean - hi) >= std::abs(mean - lo) ? (mean + hi) >> 1 : (mean + lo) >> 1;
}

}  // namespace

int TAIPainting::Pick(int P1, int P2, int P3, int P4)
{
    return PickFour(P1, P2, P3, P4);
}

void TAIPainting::Apply(TPixelArray& Planes, int Width, int Height, int BrushRadius)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int k = std::clamp(BrushRadius, 1, 4);
    const int block = 1 << k;
    int smallWidth = (Width + block - 1) >> k;
    int smallHeight = (Height + block - 1) >> k;

    int64_t total = 3 * static_cast<int64_t>(smallHeight);
    for (int level = 0; level < k; ++level)
        total += 15 * (static_cast<int64_t>(smallHeight) << level) - 9;
    TProgressCounter progress(OnProgress, this, total);

    TPixelArray small(smallHeight, smallWidth);
    Shrink(Planes, Width, Height, small, smallWidth, smallHeight, progress);
    for (int level = 0; level < k; ++level) {
        ColourDifference::Split(small, smallWidth, smallHeight, &progress, 3);
        DifferenceSmoothing::Smooth(small, smallWidth, smallHeight);
        ColourDifference::Merge(small, smallWidth, smallHeight);
        TPixelArray large(2 * smallHeight, 2 * smallWidth);
        for (int p = 0; p < 3; ++p)
            EnlargePlane(small, p, smallWidth, smallHeight, large, progress);
        small = std::move(large);
        smallWidth *= 2;
        smallHeight *= 2;
    }
    // The enlarged picture covers at least the original; the rounding excess
    // on the right and at the bottom is dropped.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y) {
            const uint16_t* from = small.Row(p, y);
            std::copy(from, from + Width, Planes.Row(p, y));
        }
}

// Each small sample is the mean of four bilinear samples at the first and
// the middle position of its block (the supersampled interpolation).
void TAIPainting::Shrink(const TPixelArray& Planes, int Width, int Height, TPixelArray& Small,
                         int SmallWidth, int SmallHeight, TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        Interpolation::Supersample(Planes, Width, Height, Small, SmallWidth, SmallHeight, p,
                                   [&] { Progress.Step(); });
}

// Doubles one plane: the small samples go to the even positions (inner ones
// sharpened, isolated extremes flattened), then the centres, the even rows'
// odd columns and the odd rows' even columns are picked from their four
// nearest known samples; the last row and column repeat their neighbours.
void TAIPainting::EnlargePlane(const TPixelArray& Small, int Plane, int SmallWidth,
                               int SmallHeight, TPixelArray& Large, TProgressCounter& Progress)
{
    const int sw = SmallWidth;
    const int sh = SmallHeight;
    auto E = [&](int g, int j) -> int { return Small(Plane, g, j); };
    auto F = [&](int row) { return Large.Row(Plane, row); };

    // Place.
    for (int g = 0; g < sh; ++g) {
        const uint16_t* from = Small.Row(Plane, g);
        uint16_t* to = F(2 * g);
        for (int j = 0; j < sw; ++j)
            to[2 * j] = from[j];
        Progress.Step();
    }
    // Sharpen the inner samples.
    for (int g = 1; g + 1 < sh; ++g) {
        uint16_t* to = F(2 * g);
        for (int j = 1; j + 1 < sw; ++j) {
            const int around = (E(g - 1, j) + E(g, j - 1) + E(g, j + 1) + E(g + 1, j)) >> 2;
            to[2 * j] = static_cast<uint16_t>(ClampSample(2 * E(g, j) - around));
        }
    }
    // Flatten isolated extremes from the current (sharpened, partly
    // flattened) neighbours.
    for (int g = 1; g + 1 < sh; ++g) {
        uint16_t* to = F(2 * g);
        const uint16_t* above = F(2 * g - 2);
        const uint16_t* below = F(2 * g + 2);
        for (int j = 1; j + 1 < sw; ++j) {
            const int e = E(g, j);
            const int n = E(g - 1, j), w = E(g, j - 1), east = E(g, j + 1), s = E(g + 1, j);
            const bool lowest = e < n && e < w && e < east && e < s;
            const bool highest = e > n && e > w && e > east && e > s;
            if (lowest || highest)
                to[2 * j] = static_cast<uint16_t>(
                    (above[2 * j] + to[2 * j - 2] + to[2 * j + 2] + below[2 * j]) >> 2);
        }
    }
    // Centres.
    for (int g = 0; g + 1 < sh; ++g) {
        const uint16_t* top = F(2 * g);
        const uint16_t* bottom = F(2 * g + 2);
        uint16_t* to = F(2 * g + 1);
        for (int j = 0; j + 1 < sw; ++j)
            to[2 * j + 1] = static_cast<uint16_t>(
                PickFour(top[2 * j], top[2 * j + 2], bottom[2 * j], bottom[2 * j + 2]));
        to[2 * sw - 1] = top[2 * sw - 2];
        Progress.Step();
    }
    {
        uint16_t* last = F(2 * sh - 1);
        const uint16_t* lastEven = F(2 * sh - 2);
        uint16_t* first = F(0);
        for (int j = 0; j < sw; ++j) {
            last[2 * j + 1] = lastEven[2 * j];
            first[2 * j + 1] = first[2 * j];
        }
    }
    // Even rows, odd columns.
    for (int g = 1; g < sh; ++g) {
        const int l = 2 * g;
        const uint16_t* above = F(l - 1);
        const uint16_t* below = F(l + 1);
        uint16_t* to = F(l);
        for (int j = 0; j + 1 < sw; ++j)
            to[2 * j + 1] = static_cast<uint16_t>(
                PickFour(above[2 * j + 1], to[2 * j], to[2 * j + 2], below[2 * j + 1]));
        to[2 * sw - 1] = to[2 * sw - 2];
        Progress.Step();
    }
    // Odd rows, even columns.
    for (int g = 0; g + 1 < sh; ++g) {
        const int l = 2 * g;
        const uint16_t* above = F(l);
        const uint16_t* below = F(l + 2);
        uint16_t* to = F(l + 1);
        for (int j = 1; j < sw; ++j)
            to[2 * j] = static_cast<uint16_t>(
                PickFour(above[2 * j], to[2 * j - 1], to[2 * j + 1], below[2 * j]));
        to[0] = above[0];
        Progress.Step();
    }
    {
        uint16_t* last = F(2 * sh - 1);
        const uint16_t* lastEven = F(2 * sh - 2);
        for (int j = 0; j < sw; ++j)
            last[2 * j] = lastEven[2 * j];
    }
}
