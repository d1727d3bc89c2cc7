// Emboss: renders the picture as a grey relief lit from one of four diagonal
// directions. The summed colour components of a blurred copy are compared
// with each pixel's diagonal neighbour, centred on mid-grey and blended over
// every colour plane.
#pragma once

#include "Planes.h"

#include <vector>

class TEmboss {
public:
    // EmbossType: the neighbour each pixel is compared with.
    enum { UpLeft = 0, UpRight = 1, BottomLeft = 2, BottomRight = 3 };

    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // EmbossRadius in pixels (2..16), EmbossStrength 0..100, EmbossType 0..3.
    // Only the blur reports progress. A picture of a single row or column has
    // no diagonal neighbours: its relief is 2048 everywhere.
    void Apply(TPixelArray& Planes, int Width, int Height, int EmbossRadius, int EmbossStrength,
               int EmbossType);

    // The four-box blur of the three planes with radius Radius, reporting
    // progress. A radius below 1 leaves the planes as they are.
    void Blur(TPixelArray& Planes, int Radius, int Width, int Height);

private:
    static void BuildRelief(const TRunContext& Run, const uint16_t* BlurredSums, int Width,
                            int Height, int EmbossRadius, int EmbossType,
                            std::vector<uint16_t>& Relief);
    static void BlendRelief(const TRunContext& Run, TPixelArray& Planes, int Width, int Height,
                            const std::vector<uint16_t>& Relief, int EmbossStrength);
};
