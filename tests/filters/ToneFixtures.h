// Small deterministic pictures and a progress recorder for the tone filter
// tests (brightness/contrast, hue/saturation, levels).
#pragma once

#include "AIDefinitions.h"

#include <array>
#include <vector>

namespace tone_test {

using TRgb = std::array<int, 3>;

inline TPixelArray Flat(int width, int height, TRgb colour)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = static_cast<uint16_t>(colour[p]);
    return planes;
}

// One row of the given pixels.
inline TPixelArray Pixels(const std::vector<TRgb>& pixels)
{
    TPixelArray planes(1, static_cast<int>(pixels.size()));
    for (size_t x = 0; x < pixels.size(); ++x)
        for (int p = 0; p < 3; ++p)
            planes(p, 0, static_cast<int>(x)) = static_cast<uint16_t>(pixels[x][p]);
    return planes;
}

inline TRgb At(const TPixelArray& planes, int y, int x)
{
    return {planes(0, y, x), planes(1, y, x), planes(2, y, x)};
}

// Different ramps in the three planes, with a fixed pseudo-random grain so
// that neighbouring pixels differ in colour; all samples within 0..4095.
inline TPixelArray Colourful(int width, int height)
{
    TPixelArray planes(height, width);
    uint32_t state = 2463534242u;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int base = (p == 0 ? x * 4095 / width : p == 1 ? y * 4095 / height
                                                                   : 4095 - x * 2000 / width);
                planes(p, y, x) = static_cast<uint16_t>(ClampSample(base + int(state % 601) - 300));
            }
    return planes;
}

// Records every reported fraction.
struct TProgressLog {
    std::vector<double> Fractions;
    TProgressEvent Event()
    {
        return [this](const void*, double fraction) { Fractions.push_back(fraction); };
    }
    bool Rising() const
    {
        for (size_t i = 1; i < Fractions.size(); ++i)
            if (Fractions[i] <= Fractions[i - 1])
                return false;
        return true;
    }
};

}  // namespace tone_test
