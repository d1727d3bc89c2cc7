/*
 * Sharpens the inner samples of one row from three source rows, leaving Target's end samples
 * untouched.
 */
#include "common/Sharpening.h"

namespace Sharpening {

void SharpenInnerRow(const uint16_t* Above, const uint16_t* Row, const uint16_t* Below,
                     uint16_t* Target, int Width)
{
    for (int x = 1; x + 1 < Width; ++x) {
        // Sample 100 with neighbour sum 380 gives (300 - 95) / 2 = 102.
        const int neighbours = Above[x] + Row[x - 1] + Row[x + 1] + Below[x];
        Target[x] = static_cast<uint16_t>(SharpenSample(Row[x], neighbours));
    }
}

}  // namespace Sharpening
