// Noise removal: takes sensor and grain noise out of a picture while keeping
// its edges. Single-sample spikes are flattened first, then every sample
// becomes a mean of its 11 x 11 surroundings weighted by likeness, the colour
// is smoothed over 2 x 2 blocks, and the result is blended with the input.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <vector>

class TDeNoise {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Strength 0..100: the share of the filtered picture in the result.
    // Progress total: 387 x Height + 6 x (Height div 2) + 6 x Width.
    void Apply(TPixelArray& Planes, int Width, int Height, int Strength);

private:
    class TPackedInput;
    static void KeepInput(const TPixelArray& Planes, int Width, int Height, TPackedInput* Input,
                          TProgressCounter& Progress);
    static void BlendWithInput(TPixelArray& Planes, int Width, int Height, TPackedInput* Input,
                               int Strength, TProgressCounter& Progress);
    static void WeightedMean(TPixelArray& Planes, int Plane, int Width, int Height,
                             TProgressCounter& Progress);
    static void SmoothRatios(TPixelArray& Planes, int Width, int Height,
                             TProgressCounter& Progress);
    static void SplitRatiosRow(TPixelArray& Planes, int y, int Width, uint16_t* Maximum);
};
