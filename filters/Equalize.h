// Equalize: spreads the tones of a picture evenly over the whole range. All
// pixels are sorted by value and the 4096 output levels handed out in equal
// shares by rank, on the luminance alone (keeping each pixel's colour
// differences) or on each channel; the result is blended with the input.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <vector>

class TEqualize {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Channels 0: the luminance, 1: each channel; any other value does
    // nothing. Strength 0..100: the share of the equalised value. Progress:
    // one step per output level, 4096 in all for the luminance, 12288 for
    // the channels.
    void Apply(TPixelArray& Planes, int Width, int Height, int Channels, int Strength);

private:
    static void SplitLuminance(TPixelArray& Planes, int Width, int Height, const TRunContext& Run);
    static void EqualizePlane(TPixelArray& Planes, int Plane, int Width, int Height, int Strength,
                              TProgressCounter& Progress);
    static void RecombineLuminance(TPixelArray& Planes, int Width, int Height,
                                   const TRunContext& Run);
};
