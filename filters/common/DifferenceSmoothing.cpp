#include "common/DifferenceSmoothing.h"

#include "Planes.h"

#include <algorithm>

namespace DifferenceSmoothing {

// Each in-place pass reads only samples it has not written yet (the forward
// pass its right and lower neighbours, the backward pass its left and upper
// ones), so it equals the same stencil from one plane into another; written
// that way its rows are independent. The forward pass goes into Work, the
// backward pass from Work back into the plane.
void Smooth(TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    if (Planes.Empty() || Width <= 0 || Height <= 0)
        return;
    TPlane<uint16_t> work;
    work.SetSize(Height, Width);
    for (int p = 1; p <= 2; ++p) {
        ForEachRow(Run, Height, 2 * static_cast<int64_t>(Width), [&](int y) {
            const uint16_t* row = Planes.Row(p, y);
            uint16_t* to = work.Row(y);
            if (y + 1 == Height) {
                std::copy(row, row + Width, to);
                return;
            }
            const uint16_t* below = Planes.Row(p, y + 1);
            for (int x = 0; x + 1 < Width; ++x)
                to[x] = static_cast<uint16_t>((row[x] + row[x + 1] + below[x] + below[x + 1]) >> 2);
            to[Width - 1] = row[Width - 1];
        });
        ForEachRow(Run, Height, 2 * static_cast<int64_t>(Width), [&](int y) {
            const uint16_t* row = work.Row(y);
            uint16_t* to = Planes.Row(p, y);
            if (y == 0) {
                std::copy(row, row + Width, to);
                return;
            }
            const uint16_t* above = work.Row(y - 1);
            for (int x = Width - 1; x >= 1; --x)
                to[x] = static_cast<uint16_t>((row[x] + row[x - 1] + above[x] + above[x - 1]) >> 2);
            to[0] = row[0];
        });
    }
}

}  // namespace DifferenceSmoothing
