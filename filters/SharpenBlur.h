// Sharpen and blur: softens the picture with a near-Gaussian blur, a blur
// along the rows or along the columns only, or an edge-preserving smart blur
// that averages only samples close to the centre's value; sharpening is an
// unsharp mask over the first three blurs. The three planes are treated alike.
#pragma once

#include "Planes.h"

class TSharpenBlur {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Radius >= 1 pixels, Strength 0..100 percent (0 leaves the picture as it
    // was), Tolerance 2..256.

    // Four box blurs in each direction of half-widths Radius div 4 ..
    // (Radius + 3) div 4, blended by Strength after each pair. Progress total
    // 12 W + 18 H for Radius >= 4, 3 W + 12 H (1), 6 W + 12 H (2), 9 W + 18 H (3).
    void Blur(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);
    // Two box passes along the rows (half-widths Radius div 2 + 1 and
    // (Radius + 1) div 2 + 1), then the blend. Progress total 6 H.
    void BlurHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);
    // The same down the columns. Progress total 6 W.
    void BlurVertical(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);
    // Weighted mean over the (2 Radius + 1)^2 window, each neighbour weighing
    // max(0, 8 Tolerance - |centre - neighbour|) (common/WindowMean.h; Radius
    // at most 127, Tolerance at most 512). Progress total 3 H.
    void SmartBlur(TPixelArray& Planes, int Radius, int Tolerance, int Strength, int Width,
                   int Height);
    // p - Strength x (b - p) div 100, clamped, b the matching blur at
    // strength 100 (whose progress is the whole progress of the call).
    void Sharpen(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);
    void SharpenHorizontal(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);
    void SharpenVertical(TPixelArray& Planes, int Radius, int Strength, int Width, int Height);

private:
    enum class TBlurKind { Standard, Horizontal, Vertical };
    void Unsharp(TBlurKind Kind, TPixelArray& Planes, int Radius, int Strength, int Width,
                 int Height);
    void DirectionalBlur(TPixelArray& Planes, int Radius, int Strength, int Width, int Height,
                         bool AlongRows);
    static void DirectionalPasses(const TPlaneView& Source, const TPlaneView& Blurred, int Radius,
                                  int Width, int Height, bool AlongRows,
                                  TProgressCounter& Progress);
    static void UnsharpMask(const TPlaneView& Plane, const TPlaneView& Blurred, int Strength,
                            int Width, int Height, const TRunContext& Run);
};
