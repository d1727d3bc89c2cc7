/*
 * Builds the per-axis table of source indices and weights that Supersample looks up for its rows
 * and columns.
 */
#include "common/Interpolation.h"

#include <algorithm>

namespace Interpolation {

std::vector<TSamplePosition> SupersampledPositions(int SourceLength, int TargetLength)
{
    std::vector<TSamplePosition> positions;
    if (SourceLength < 1 || TargetLength < 1)
        return positions;
    // Rounding down keeps the last position inside the source; lengths 3 and 2 give step 49152,
    // hence indices 0, 0, 1, 2 and fractions 0, 192, 128, 64.
    const int64_t step =
        (static_cast<int64_t>(SourceLength) << 16) / (2 * static_cast<int64_t>(TargetLength));
    const int last = SourceLength - 1;
    positions.resize(2 * static_cast<size_t>(TargetLength));
    int64_t position = 0;
    for (TSamplePosition& entry : positions) {
        // position < SourceLength shl 16 throughout, so the index stays in range.
        entry.Index = static_cast<int>(position >> 16);
        // At the last sample both weights fall on it, so nothing past the end is read.
        entry.Next = std::min(entry.Index + 1, last);
        entry.Fraction = static_cast<int>((position & 65535) >> 8);
        position += step;
    }
    return positions;
}

}  // namespace Interpolation
