// Small deterministic pictures of the video tests.
#pragma once

#include "Planes.h"

#include <cstdint>

// Picture i of a test video of height x width: every sample differs from
// its neighbours in space, and from picture to picture by Step per picture.
inline TByteImage MovingPicture(int i, int height, int width, int Step = 1)
{
    TByteImage picture(height, width);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                picture(p, r, c) = static_cast<uint8_t>((Step * i + 3 * r + 7 * c + 60 * p) % 256);
    return picture;
}
