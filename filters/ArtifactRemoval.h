// Compression artifact removal: takes away what 8 x 8 block compression
// leaves behind. Deblock ramps out the steps at block boundaries, Dering
// flattens the small ripples beside edges, Fix chrominance smooths blotchy
// colour while the brightness stays as it was.
#pragma once

#include "Planes.h"

class TArtifactRemoval {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Each switch runs its treatment; with none set nothing happens and no
    // progress is reported. Progress total: 6 x Height if Deblock or Dering,
    // plus 9 x (Height + Width) for Deblock, 6 x (Height + Width) for Dering
    // and 49 x Height - 64 for FixChrominance (9 x Height + 8 x Height when the
    // picture has fewer than 2 rows, whose smoothing has no inner row).
    void Apply(TPixelArray& Planes, int Width, int Height, bool Deblock, bool Dering,
               bool FixChrominance);

private:
    static void DeblockRows(TPixelArray& Planes, int Plane, int Width, int Height,
                            TProgressCounter& Progress);
    static void DeblockColumns(TPixelArray& Planes, int Plane, int Width, int Height,
                               TProgressCounter& Progress);
    static void BlendWithInput(TPixelArray& Planes, const TPixelArray& Input, int Width, int Height,
                               TProgressCounter& Progress);
    static void SmoothDifferences(TPixelArray& Planes, int Plane, int Width, int Height,
                                  TPlane<uint16_t>& Temporary, TProgressCounter& Progress);
};
