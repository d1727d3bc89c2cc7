// Automatic sharpness: brings the fine detail of a picture to a fixed
// amount. Each plane is split by a one-level integer wavelet transform into a
// coarse picture and its detail; the detail is scaled so that its largest
// magnitude becomes 2047, so weak detail is raised and excessive detail
// lowered; the rebuilt plane is blended with the input by a strength.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <vector>

class TAutoSharpness {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Strength 0..100: the share of the processed plane in the result.
    // Pictures of fewer than 2 rows or 2 columns have no detail to scale and
    // are left unchanged. A plane without detail (a uniform plane) keeps its
    // samples. Progress total: 42 x Height + 24 x Width.
    void Apply(TPixelArray& Planes, int Width, int Height, int Strength);

private:
    // Coefficients of one plane, Height rows of Width (16 bits hold every
    // value the transform takes; see the .cpp).
    using TCoefficients = TPlane<int16_t>;

    static void ForwardRows(const TPixelArray& Planes, int Plane, TCoefficients& A,
                            TProgressCounter& Progress);
    static void ForwardColumns(const TCoefficients& A, TCoefficients& B,
                               TProgressCounter& Progress);
    static int32_t LargestDetail(const TCoefficients& B, TProgressCounter& Progress);
    static void ScaleDetail(TCoefficients& B, int32_t Largest, TProgressCounter& Progress);
    static void InverseColumns(const TCoefficients& B, TCoefficients& A,
                               TProgressCounter& Progress);
    static void InverseRows(const TCoefficients& A, TPixelArray& Planes, int Plane,
                            TProgressCounter& Progress);
};
