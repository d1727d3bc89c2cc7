#include "common/DifferenceSmoothing.h"

namespace DifferenceSmoothing {

void Smooth(TPixelArray& Planes, int Width, int Height)
{
    if (Planes.Empty())
        return;
    for (int p = 1; p <= 2; ++p) {
        for (int y = 0; y + 1 < Height; ++y) {
            uint16_t* row = Planes.Row(p, y);
            const uint16_t* below = Planes.Row(p, y + 1);
            for (int x = 0; x + 1 < Width; ++x)
                row[x] = static_cast<uint16_t>((row[x] + row[x + 1] + below[x] + below[x + 1]) >> 2);
        }
        for (int y = Height - 1; y >= 1; --y) {
            uint16_t* row = Planes.Row(p, y);
            const uint16_t* above = Planes.Row(p, y - 1);
            for (int x = Width - 1; x >= 1; --x)
                row[x] = static_cast<uint16_t>((row[x] + row[x - 1] + above[x] + above[x - 1]) >> 2);
        }
    }
}

}  // namespace DifferenceSmoothing
