// Diffuse glow: makes the bright parts of the picture bleed light into their
// surroundings. A glow mask of the brightness above a threshold is blurred
// widely, added to every colour plane and blended with the input.
#pragma once

#include "Planes.h"

#include <vector>

class TDiffuseGlow {
public:
    // Radius of the mask's four-box blur.
    static constexpr int GlowRadius = 32;

    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // GlowAmount, ClearAmount and GlowStrength are percentages 0..100. Only
    // the blur reports progress (FourBoxBlurSteps for one plane, radius 32).
    void Apply(TPixelArray& Planes, int Width, int Height, int GlowAmount, int ClearAmount,
               int GlowStrength);

    // Blurs the mask (Width x Height words, row-major) in place with the
    // four-box blur of radius 32, reporting progress.
    void Blur(std::vector<uint16_t>& Mask, int Width, int Height);

    // Threshold T and gain K of the mask: mask = (Y - T) x K div 4095.
    static int Threshold(int ClearAmount);
    static int Gain(int GlowAmount, int ClearAmount);

private:
    static void BuildMask(const TRunContext& Run, const TPixelArray& Planes, int Width, int Height,
                          int GlowAmount, int ClearAmount, std::vector<uint16_t>& Mask);
    static void AddGlow(const TRunContext& Run, TPixelArray& Planes, int Width, int Height,
                        const std::vector<uint16_t>& Mask, int GlowStrength);
};
