// Red-eye removal: takes the red cast out of a flash-lit pupil around a
// picked pixel. The pupil is found as the region of colours close to the
// picked one on a coarse grid around it, feathered into a soft mask, and the
// red of every dominantly red pixel under the mask is pulled toward the mean
// of its green and blue.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <vector>

class TRedEye {
public:
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();
    // X (column) and Y (row) of the picked pixel. A pick outside the picture
    // changes nothing. Reports no progress.
    void Apply(TPixelArray& Planes, int X, int Y, int Width, int Height);

private:
    // The mask being worked on, row-major, 0 not selected .. 255 fully
    // selected; working storage of one call only.
    int32_t FMaskHeight = 0;
    std::vector<uint8_t> FMask;
    int32_t FMaskWidth = 0;

    uint8_t& Mask(int Row, int Column)
    {
        return FMask[static_cast<size_t>(Row) * FMaskWidth + Column];
    }

    void GrowRegion(const TPixelArray& Grid, int Red, int Green, int Blue);
    void Feather(bool SelectedToo);
};
