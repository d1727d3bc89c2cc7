/*
 * Runs RowByPercent over three planes in turn, finishing one before the next starts, so Progress
 * advances 3 x Height x RowStep in all.
 */
#include "common/Blend.h"

#include "common/Passes.h"

namespace Blend {

void PlanesByPercent(TPixelArray& Planes, const TPixelArray& Toward, int Width, int Height,
                     int Percent, TProgressCounter& Progress, int64_t RowStep)
{
    for (int p = 0; p < 3; ++p)
        ForEachRowStepping(Progress, RowStep, Height, Width, [&](int y) {
            RowByPercent(Planes.Row(p, y), Toward.Row(p, y), Width, Percent);
        });
}

}  // namespace Blend
