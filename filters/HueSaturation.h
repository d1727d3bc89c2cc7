// Hue and saturation: turns the hue of every pixel by an angle and scales its
// saturation, in an integer value/saturation/hue model. It can first stretch
// the saturations over the whole range, and when saturation is raised a
// high-quality mode first smooths the colour with an edge-preserving 11 x 11
// filter, so that colour noise is not raised together with the saturation.
#pragma once

#include "Planes.h"

class THueSaturation {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Hue -180..180 degrees (0 unchanged), Saturation 0..200 percent (100
    // unchanged). MaximizeChrominance stretches the saturations first;
    // BlurChrominance is the high-quality mode (the smoothing is weighted by
    // Saturation - 100, so it does nothing at 100 or below).
    // While the call runs the planes hold value (plane 0), saturation
    // (plane 1) and hue (plane 2, 18000 units a turn). When the saturation
    // stretch does not run, its rows are counted in one step.
    // Throws std::invalid_argument, before any sample changes, when Hue or
    // Saturation is out of range.
    void Apply(TPixelArray& Planes, int Width, int Height, int Hue, int Saturation,
               bool MaximizeChrominance, bool BlurChrominance);

private:
    // Plain conversion of every pixel to value, saturation and hue.
    static void ToValueSaturationHue(TPixelArray& Planes, int Width, int Height,
                                     TProgressCounter& Progress);
    // High-quality conversion: normalise the colour, smooth it, renormalise,
    // then take saturation and hue from the normalised colour.
    static void ToValueSaturationHueSmoothed(TPixelArray& Planes, int Width, int Height,
                                             int Saturation, TProgressCounter& Progress);
    static void StretchSaturation(TPixelArray& Planes, int Width, int Height,
                                  TProgressCounter& Progress);
    static void TurnAndScale(TPixelArray& Planes, int Width, int Height, int Hue, int Saturation,
                             TProgressCounter& Progress);
    static void ToRedGreenBlue(TPixelArray& Planes, int Width, int Height,
                               TProgressCounter& Progress);
};
