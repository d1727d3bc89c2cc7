// Blend by percent: the mix of a picture with a changed version of it that
// most filters end with,
//   Row[x] = (Percent x Toward[x] + (100 - Percent) x Row[x]) div 100,
// so Percent 100 takes Toward as it is and Percent 0 keeps Row. Samples of
// 0..65535 and Percent 0..100 keep the sums within 32 bits.
#pragma once

#include "Planes.h"
#include "common/RowLoop.h"

#include <algorithm>
#include <cstdint>

namespace Blend {

constexpr int ByPercent(int Sample, int Toward, int Percent)
{
    return (Percent * Toward + (100 - Percent) * Sample) / 100;
}

// One row in place.
PICTOREL_ROW_FUNCTION inline void RowByPercent(uint16_t* __restrict Row,
                                               const uint16_t* __restrict Toward, int Width,
                                               int Percent)
{
    if (Percent == 100) {
        std::copy(Toward, Toward + Width, Row);
        return;
    }
    if (Percent == 0)
        return;
    const uint32_t keep = static_cast<uint32_t>(100 - Percent);
    const uint32_t take = static_cast<uint32_t>(Percent);
    ForEachInRow(Width, [&](int x) {
        Row[x] = static_cast<uint16_t>((take * Toward[x] + keep * Row[x]) / 100u);
    });
}

// Every row of the three planes of Planes toward those of Toward; Progress
// steps by RowStep after each row of each plane (plane after plane).
void PlanesByPercent(TPixelArray& Planes, const TPixelArray& Toward, int Width, int Height,
                     int Percent, TProgressCounter& Progress, int64_t RowStep);

}  // namespace Blend
