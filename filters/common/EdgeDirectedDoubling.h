// Edge-directed doubling: the enlargement by two of the smart resize and of
// the painting effect. The source samples go to the even cells (2y, 2x) of a
// grid of twice the size, inner ones sharpened; the odd cells are then each
// picked from their four nearest known cells, moving the mean of the four
// halfway toward the middle value farther from it, so that edges stay sharp
// instead of being averaged across.
#pragma once

#include "Planes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace EdgeDirectedDoubling {

// The mean of four cells moved halfway toward the middle value farther from
// it (the larger of the two smaller values, or the smaller of the two larger
// ones).
constexpr int Pick(int A, int B, int D, int E)
{
    const int mean = (A + B + D + E) >> 2;
    const int low = std::max(std::min(A, B), std::min(D, E));
    const int high = std::min(std::max(A, B), std::max(D, E));
    const int towardHigh = mean - high < 0 ? high - mean : mean - high;
    const int towardLow = mean - low < 0 ? low - mean : mean - low;
    return towardHigh >= towardLow ? (mean + high) >> 1 : (mean + low) >> 1;
}

// The Width x Height samples of Source (rows SourceStride apart) to the even
// cells of Grid (rows GridStride apart, at least 2 Width x 2 Height); inner
// samples sharpened to clamp(2 s - m), m the mean (shr 2) of their four
// direct neighbours in the source. Progress, when given, steps by PlaceStep
// after each placed row, then by SharpenStep after each sharpened row (rows
// 1 .. Height - 2); a step of 0 reports nothing.
void PlaceSharpened(const uint16_t* Source, ptrdiff_t SourceStride, int Width, int Height,
                    uint16_t* Grid, ptrdiff_t GridStride, const TRunContext& Run,
                    TProgressCounter* Progress = nullptr, int64_t PlaceStep = 0,
                    int64_t SharpenStep = 0);

// Fills the odd cells of Grid from its even ones: the centres of each square
// of four samples first, then the cells between two samples of a row, then
// those between two samples of a column, each from the cells already known.
// The last grid row and column repeat their neighbours. Progress, when
// given, steps by RowStep after each row of each of the three passes
// (Height - 1 rows each).
void FillOddCells(uint16_t* Grid, ptrdiff_t GridStride, int Width, int Height,
                  const TRunContext& Run, TProgressCounter* Progress = nullptr,
                  int64_t RowStep = 0);

}  // namespace EdgeDirectedDoubling
