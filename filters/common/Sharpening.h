// The mild sharpening step that makes up for the softening of interpolation
// (after a smart resize, before a precise rotation): an inner sample s with
// m = (sum of its four direct neighbours) shr 2 becomes (3 x s - m) div 2,
// clamped to 0..4095. The outermost rows and columns are not written.
#pragma once

#include "Planes.h"

#include <cstddef>
#include <cstdint>

namespace Sharpening {

// NeighbourSum is the plain sum of the four direct neighbours.
constexpr int SharpenSample(int Sample, int NeighbourSum)
{
    return ClampSample((3 * Sample - (NeighbourSum >> 2)) / 2);
}

// Target[1 .. Width - 2] from the source row Row and its neighbours Above and
// Below (all Width samples long; Width >= 3 for any sample to be written).
void SharpenInnerRow(const uint16_t* Above, const uint16_t* Row, const uint16_t* Below,
                     uint16_t* Target, int Width);

// Rows 1 .. Height - 2 of Target from Source (the two may not overlap);
// AfterRow() runs after each of those rows.
template <typename TAfterRow>
void SharpenInner(const uint16_t* Source, ptrdiff_t SourceStride, uint16_t* Target,
                  ptrdiff_t TargetStride, int Width, int Height, TAfterRow&& AfterRow)
{
    for (int y = 1; y + 1 < Height; ++y) {
        const uint16_t* row = Source + y * SourceStride;
        SharpenInnerRow(row - SourceStride, row, row + SourceStride, Target + y * TargetStride,
                        Width);
        AfterRow();
    }
}

// The same on the threads of Run: the rows are independent (Source is only
// read), and AfterRow, called from any of them, must be thread-safe (a
// TProgressCounter step is). Cancel is checked before each row.
template <typename TAfterRow>
void SharpenInner(const TRunContext& Run, const uint16_t* Source, ptrdiff_t SourceStride,
                  uint16_t* Target, ptrdiff_t TargetStride, int Width, int Height,
                  TAfterRow&& AfterRow)
{
    if (Height < 3)
        return;
    ForEachRow(Run, Height - 2, Width, [&](int index) {
        const int y = index + 1;
        const uint16_t* row = Source + y * SourceStride;
        SharpenInnerRow(row - SourceStride, row, row + SourceStride, Target + y * TargetStride,
                        Width);
        AfterRow();
    });
}

}  // namespace Sharpening
