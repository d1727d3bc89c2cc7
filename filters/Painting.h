// Painting: makes the picture look painted with a broad brush. The picture
// is shrunk by a power of two, then enlarged back one factor of two at a time
// with an edge-preserving interpolation that sharpens, flattens isolated
// extremes and smooths the colour differences at every level.
#pragma once

#include "Planes.h"

class TPainting {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // BrushRadius k (1..4; values outside are taken as the nearest end)
    // works on blocks of 2^k pixels. Progress total:
    // 3 x SH + the sum over the k levels of (15 x SH_level - 9).
    void Apply(TPixelArray& Planes, int Width, int Height, int BrushRadius);

    // Four samples to one: their mean moved halfway toward the one of the two
    // middle values lying farther from it.
    static int Pick(int P1, int P2, int P3, int P4);

private:
    static void Shrink(const TPixelArray& Planes, int Width, int Height, TPixelArray& Small,
                       int SmallWidth, int SmallHeight, TProgressCounter& Progress);
    static void EnlargePlane(const TPixelArray& Small, int Plane, int SmallWidth, int SmallHeight,
                             uint16_t* Large, ptrdiff_t LargeStride, TProgressCounter& Progress);
    static void FlattenExtremes(const TPixelArray& Small, int Plane, int SmallWidth,
                                int SmallHeight, uint16_t* Large, ptrdiff_t LargeStride,
                                const TRunContext& Run);
};
