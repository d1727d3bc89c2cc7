// Icey: gives the picture a frosted, streaked look with a cold tint. Each
// colour plane is sharpened, then smeared along the main diagonal (upper left
// to lower right), and the colours are pulled toward a blue-tinted grey.
#pragma once

#include "Planes.h"

#include <vector>

class TIcey {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // IceyRadius r in pixels (the smear covers 2r + 1 samples), Strength
    // 0..100 the tint. Progress total: 3 x Height.
    void Apply(TPixelArray& Planes, int Width, int Height, int IceyRadius, int Strength);

private:
    static void SharpenIntoPadded(const TRunContext& Run, const TPixelArray& Planes, int Plane,
                                  int Width, int Height, int Radius, TPlane<uint16_t>& Padded);
    static void SmearDiagonal(const TPlane<uint16_t>& Padded, TPixelArray& Planes, int Plane,
                              int Width, int Height, int Radius, TProgressCounter& Progress);
    static void Tint(const TRunContext& Run, TPixelArray& Planes, int Width, int Height,
                     int Strength);
};
