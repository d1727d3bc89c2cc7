/*
 * Pads a plane in two passes. The first handles each picture row, setting the side margins from
 * its end samples; the second copies the first and last of those finished rows, side margins
 * included, into the rows above and below, which also fills the corners. The second pass reads
 * what the first wrote, so their order must stay.
 */
#include "common/Padding.h"

#include "common/Passes.h"

#include <algorithm>

namespace Padding {

void Replicate(const uint16_t* Source, ptrdiff_t SourceStride, int Width, int Height, int Reach,
               TPlane<uint16_t>& Padded, const TRunContext& Run, TProgressCounter* Progress,
               int64_t RowStep)
{
    // Without a sample there is no edge to repeat, and from[Width - 1] would fall before the row;
    // Padded keeps its size and content.
    if (Width <= 0 || Height <= 0)
        return;
    if (Padded.AllocatedWidth() != Width + 2 * Reach ||
        Padded.AllocatedHeight() != Height + 2 * Reach)
        Padded.SetSize(Height + 2 * Reach, Width + 2 * Reach);
    ForEachRow(Run, Height, Width + 2 * Reach, [&](int y) {
        const uint16_t* from = Source + y * SourceStride;
        uint16_t* to = Padded.Row(y + Reach);
        std::fill(to, to + Reach, from[0]);
        std::copy(from, from + Width, to + Reach);
        std::fill(to + Reach + Width, to + 2 * Reach + Width, from[Width - 1]);
        if (Progress && RowStep != 0)
            Progress->Step(RowStep);
    });
    const int paddedWidth = Width + 2 * Reach;
    const uint16_t* first = Padded.Row(Reach);
    const uint16_t* last = Padded.Row(Reach + Height - 1);
    // With Height 4 and Reach 2, rows 0 and 1 repeat row 2, and rows 6 and 7 repeat row 5. Each
    // index writes two rows, hence the doubled sample count.
    ForEachRow(Run, Reach, 2 * paddedWidth, [&](int i) {
        std::copy(first, first + paddedWidth, Padded.Row(i));
        std::copy(last, last + paddedWidth, Padded.Row(Reach + Height + i));
    });
}

void Replicate(const TPixelArray& Planes, int Plane, int Width, int Height, int Reach,
               TPlane<uint16_t>& Padded, const TRunContext& Run, TProgressCounter* Progress,
               int64_t RowStep)
{
    if (Planes.Empty())
        return;
    // The stride is the allocated width, so Width may cover only part of each stored row.
    Replicate(Planes.Plane(Plane), Planes.AllocatedWidth(), Width, Height, Reach, Padded, Run,
              Progress, RowStep);
}

void ReplicateMargins(TPlane<uint16_t>& Padded, int Width, int Height, int Reach,
                      const TRunContext& Run)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int paddedWidth = Width + 2 * Reach;
    ForEachRow(Run, Height, 2 * Reach, [&](int y) {
        uint16_t* row = Padded.Row(y + Reach);
        // Padded must already have its full size here, since nothing resizes it.
        std::fill(row, row + Reach, row[Reach]);
        std::fill(row + Reach + Width, row + paddedWidth, row[Reach + Width - 1]);
    });
    const uint16_t* first = Padded.Row(Reach);
    const uint16_t* last = Padded.Row(Reach + Height - 1);
    ForEachRow(Run, Reach, 2 * paddedWidth, [&](int i) {
        std::copy(first, first + paddedWidth, Padded.Row(i));
        std::copy(last, last + paddedWidth, Padded.Row(Reach + Height + i));
    });
}

}  // namespace Padding
