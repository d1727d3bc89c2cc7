// Automatic region equalisation: brightens dark regions of a picture
// locally. A coarse map of local maxima on 32 x 32 cells is smoothed and
// interpolated back to a smooth brightness envelope, and every sample is
// divided by a blend of the envelope and full white, so a region whose
// brightest parts are dark is raised by up to four times while bright
// regions stay as they are.
#pragma once

#include "Planes.h"

class TAutoRegion {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Strength 0..100: the share of the processed sample in the result. A
    // picture of fewer than 32 rows or 32 columns holds no whole cell and is
    // left unchanged. Progress total: 18 x Height + 96 x (Height div 32).
    void Apply(TPixelArray& Planes, int Width, int Height, int Strength);
};
