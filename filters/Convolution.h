// Convolution: runs a user-defined 5 x 5 integer kernel over each colour
// plane, divides the sum by the kernel's divisor and adds its addend. With a
// suitable kernel this blurs, sharpens, finds edges or shifts the picture.
#pragma once

#include "Planes.h"

class TConvolution {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Convolves every plane of Planes (Width x Height) with Matrix.
    // Coefficient 5 r + c weights the sample r - 2 rows below and c - 2 columns
    // right of the output sample (the kernel is not mirrored); the border is
    // replicated two samples outward. A Divide of 0 counts as 1. Sums are
    // 64-bit, so any coefficient is safe. Progress total: 27 x Height.
    void Apply(TPixelArray& Planes, int Width, int Height, TConvolutionMatrix Matrix);

private:
    static void ConvolvePlane(const TPlane<uint16_t>& Padded, TPixelArray& Planes, int Plane,
                              int Width, int Height, const TConvolutionMatrix& Matrix,
                              TProgressCounter& Progress);
};
