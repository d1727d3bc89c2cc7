// Edge detection: turns the picture into a grey map of its edges. A blurred
// copy is subtracted from the picture, the magnitude of the summed colour
// difference is scaled and blended as grey over every colour plane.
#pragma once

#include "Planes.h"

class TEdgeDetect {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // EdgeAmount and EdgeStrength are percentages 0..100, EdgeRadius the blur
    // radius in pixels (2..16). Only the blur reports progress.
    void Apply(TPixelArray& Planes, int Width, int Height, int EdgeAmount, int EdgeRadius,
               int EdgeStrength);

    // The four-box blur of the three planes with radius Radius, reporting
    // progress. A radius below 1 leaves the planes as they are.
    void Blur(TPixelArray& Planes, int Radius, int Width, int Height);

private:
    static void BlendEdges(const TRunContext& Run, TPixelArray& Planes, const uint16_t* BlurredSums,
                           int Width, int Height, int EdgeAmount, int EdgeRadius, int EdgeStrength);
};
