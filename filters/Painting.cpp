#include "Painting.h"

#include "common/ColourDifference.h"
#include "common/DifferenceSmoothing.h"
#include "common/EdgeDirectedDoubling.h"
#include "common/Interpolation.h"

#include <cstdlib>
#include <utility>
#include <vector>

int TPainting::Pick(int P1, int P2, int P3, int P4)
{
    return EdgeDirectedDoubling::Pick(P1, P2, P3, P4);
}

void TPainting::Apply(TPixelArray& Planes, int Width, int Height, int BrushRadius)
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
    TProgressCounter progress(OnProgress, this, total, *Run);

    TPixelArray small(smallHeight, smallWidth);
    Shrink(Planes, Width, Height, small, smallWidth, smallHeight, progress);
    for (int level = 0; level < k; ++level) {
        ColourDifference::Split(small, smallWidth, smallHeight, &progress, 3);
        DifferenceSmoothing::Smooth(small, smallWidth, smallHeight, *Run);
        ColourDifference::Merge(small, smallWidth, smallHeight, *Run);
        const int largeWidth = 2 * smallWidth;
        const int largeHeight = 2 * smallHeight;
        if (level + 1 == k) {
            // The last doubling covers at least the original: each plane is
            // doubled into one working plane and its top-left Width x Height
            // (the rounding excess on the right and at the bottom dropped)
            // goes straight into the picture, so no enlarged copy of all
            // three planes is needed.
            TPlaneBuffer<uint16_t> large(static_cast<size_t>(largeWidth) * largeHeight);
            for (int p = 0; p < 3; ++p) {
                EnlargePlane(small, p, smallWidth, smallHeight, large.data(), largeWidth, progress);
                ForEachRow(*Run, Height, Width, [&](int y) {
                    const uint16_t* from = large.data() + static_cast<size_t>(y) * largeWidth;
                    std::copy(from, from + Width, Planes.Row(p, y));
                });
            }
            break;
        }
        // Every sample of the enlarged planes is written before it is read.
        TPixelArray large;
        large.SetSizeForOverwrite(largeHeight, largeWidth);
        for (int p = 0; p < 3; ++p)
            EnlargePlane(small, p, smallWidth, smallHeight, large.Plane(p), large.AllocatedWidth(),
                         progress);
        small = std::move(large);
        smallWidth = largeWidth;
        smallHeight = largeHeight;
    }
}

// Each small sample is the mean of four bilinear samples at the first and
// the middle position of its block (the supersampled interpolation).
void TPainting::Shrink(const TPixelArray& Planes, int Width, int Height, TPixelArray& Small,
                       int SmallWidth, int SmallHeight, TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        Interpolation::Supersample(Progress.Run(), Planes, Width, Height, Small, SmallWidth,
                                   SmallHeight, p, [&] { Progress.Step(); });
}

// Doubles one plane (common/EdgeDirectedDoubling.h): the small samples go to
// the even positions (inner ones sharpened, then isolated extremes
// flattened), then the odd positions are picked from their four nearest
// known samples.
void TPainting::EnlargePlane(const TPixelArray& Small, int Plane, int SmallWidth, int SmallHeight,
                             uint16_t* Large, ptrdiff_t LargeStride, TProgressCounter& Progress)
{
    const int sw = SmallWidth;
    const int sh = SmallHeight;
    const TRunContext& run = Progress.Run();
    EdgeDirectedDoubling::PlaceSharpened(Small.Plane(Plane), Small.AllocatedWidth(), sw, sh, Large,
                                         LargeStride, run, &Progress, 1, 0);
    FlattenExtremes(Small, Plane, sw, sh, Large, LargeStride, run);
    EdgeDirectedDoubling::FillOddCells(Large, LargeStride, sw, sh, run, &Progress, 1);
}

// Flattens isolated extremes of the small plane from their current
// (sharpened, partly flattened) neighbours in the large one. Which samples
// are extremes depends on the small plane alone, so they are found first,
// row by row on the run's threads; flattening one reads samples flattened a
// moment before, so the extremes are then flattened in scan order on one
// thread, touching nothing else.
void TPainting::FlattenExtremes(const TPixelArray& Small, int Plane, int SmallWidth,
                                int SmallHeight, uint16_t* Large, ptrdiff_t LargeStride,
                                const TRunContext& Run)
{
    if (SmallWidth < 3 || SmallHeight < 3)
        return;
    std::vector<uint8_t> extreme(static_cast<size_t>(SmallWidth) * SmallHeight, 0);
    ForEachRow(Run, SmallHeight - 2, 5 * int64_t(SmallWidth), [&](int inner) {
        const int g = inner + 1;
        const uint16_t* up = Small.Row(Plane, g - 1);
        const uint16_t* row = Small.Row(Plane, g);
        const uint16_t* down = Small.Row(Plane, g + 1);
        uint8_t* marks = extreme.data() + static_cast<size_t>(g) * SmallWidth;
        for (int j = 1; j + 1 < SmallWidth; ++j) {
            const int e = row[j];
            const int n = up[j], w = row[j - 1], east = row[j + 1], s = down[j];
            const bool lowest = e < n && e < w && e < east && e < s;
            const bool highest = e > n && e > w && e > east && e > s;
            marks[j] = static_cast<uint8_t>(lowest || highest);
        }
    });
    for (int g = 1; g + 1 < SmallHeight; ++g) {
        uint16_t* to = Large + 2 * g * LargeStride;
        const uint16_t* above = to - 2 * LargeStride;
        const uint16_t* below = to + 2 * LargeStride;
        const uint8_t* marks = extreme.data() + static_cast<size_t>(g) * SmallWidth;
        for (int j = 1; j + 1 < SmallWidth; ++j)
            if (marks[j])
                to[2 * j] = static_cast<uint16_t>(
                    (above[2 * j] + to[2 * j - 2] + to[2 * j + 2] + below[2 * j]) >> 2);
    }
}
