/*
 * Evens out brightness by giving every sample a gain that depends on how bright its surroundings
 * are. Each plane goes through cell maxima, smoothing, interpolation to full size and an in-place
 * gain, in that order, because the maxima must be read before the gain overwrites the plane. The
 * planes share the working buffers but not their contents, so each colour gets its own envelope.
 */
#include "AutoRegion.h"

#include "common/Interpolation.h"
#include "common/Passes.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int CellSize = 32;
// Only the top-left quarter of a cell is searched for its maximum.
constexpr int SearchSize = 16;

}  // namespace

void TAutoRegion::Apply(TPixelArray& Planes, int Width, int Height, int Strength)
{
    // Rows and columns past the last whole cell add no maximum but still get the gain: a height of
    // 100 gives 3 cell rows, and rows 96..99 are only adjusted.
    const int cellRows = Height / CellSize;
    const int cellColumns = Width / CellSize;
    if (cellRows < 1 || cellColumns < 1)
        return;
    Strength = std::clamp(Strength, 0, 100);
    // 18 is 3 planes of 5 + 1 steps a row, 96 is 3 planes of 32 steps a cell row; a pass whose
    // steps change needs this total changed too.
    TProgressCounter progress(OnProgress, this, 18 * int64_t(Height) + 96 * int64_t(cellRows),
                              *Run);

    const size_t cells = static_cast<size_t>(cellRows) * cellColumns;
    std::vector<uint16_t> maxima(cells);
    std::vector<uint16_t> smoothed(cells);
    TPlaneBuffer<uint16_t> envelope(static_cast<size_t>(Width) * Height);

    for (int p = 0; p < 3; ++p) {
        // Cell maxima.
        ForEachRowStepping(progress, CellSize, cellRows, int64_t(SearchSize) * Width, [&](int j) {
            uint16_t* cellRow = maxima.data() + static_cast<size_t>(j) * cellColumns;
            // The buffer still holds the previous plane's maxima, which would otherwise win the
            // comparison.
            std::fill(cellRow, cellRow + cellColumns, 0);
            for (int y = CellSize * j; y < CellSize * j + SearchSize; ++y) {
                const uint16_t* s = Planes.Row(p, y);
                for (int k = 0; k < cellColumns; ++k) {
                    const uint16_t* from = s + CellSize * k;
                    cellRow[k] = std::max(cellRow[k], *std::max_element(from, from + SearchSize));
                }
            }
        });

        // Smoothing of the inner cells from their unsmoothed neighbours;
        // border cells keep their maxima.
        smoothed = maxima;
        if (cellRows >= 3 && cellColumns >= 3)
            for (int j = 1; j + 1 < cellRows; ++j)
                for (int k = 1; k + 1 < cellColumns; ++k) {
                    const auto m = [&](int row, int column) {
                        return int(maxima[static_cast<size_t>(row) * cellColumns + column]);
                    };
                    smoothed[static_cast<size_t>(j) * cellColumns + k] = static_cast<uint16_t>(
                        (m(j - 1, k) + m(j, k - 1) + m(j, k) + m(j, k + 1) + m(j + 1, k)) / 5);
                }

        Interpolation::Supersample(*Run, smoothed.data(), cellColumns, cellColumns, cellRows,
                                   envelope.data(), Width, Width, Height,
                                   [&] { progress.Step(5); });

        // Local gain: divide by d = (3 e + 4095) shr 2, 1023..4095.
        ForEachRow(progress, Height, Width, [&](int y) {
            uint16_t* s = Planes.Row(p, y);
            const uint16_t* e = envelope.data() + static_cast<size_t>(y) * Width;
            for (int x = 0; x < Width; ++x) {
                const int32_t sample = s[x];
                const int32_t divisor = (3 * e[x] + MaxSample) >> 2;
                // Stays a percentage until the blend below. The clamped Strength keeps the product
                // in 32 bits: 4095 * 100 * 4095 is 1676902500. At full strength, sample 1000 under
                // envelope 1000 has divisor 1773 and becomes 2309.
                const int32_t raised = sample * Strength * MaxSample / divisor;
                // The clamp matters where a sample outsizes its envelope, as in the unsearched
                // part of a cell.
                s[x] =
                    static_cast<uint16_t>(ClampSample((raised + sample * (100 - Strength)) / 100));
            }
        });
    }
}
