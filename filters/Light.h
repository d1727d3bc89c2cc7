// Lighting effects: lights the picture with one round spot light whose
// strength falls off linearly from its centre, adds an ambient level and a
// separately sized glow, and lets the picture's own brightness gradients
// displace the light for a bump-mapped relief.
#pragma once

#include "Planes.h"

#include <vector>

class TLight {
public:
    // Size of the light and glow tables; they span the picture's width and
    // height, the light centre sits at cell (199.5, 199.5).
    static constexpr int TableSize = 400;

    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Ambience, BumpHeight, GlowIntensity, GlowRadius, LightIntensity and
    // LightRadius are 0..100 (BumpHeight is held to that range); LightX and LightY move the light
    // centre by that many table cells. Progress total: 12 x Height + 798.
    void Apply(TPixelArray& Planes, int Width, int Height, int Ambience, int BumpHeight,
               int GlowIntensity, int GlowRadius, int LightIntensity, int LightRadius, int LightX,
               int LightY);

    // The two tables of one call, row-major TableSize x TableSize; exposed so
    // the falloff can be checked on its own.
    static void BuildTables(int Ambience, int GlowIntensity, int GlowRadius, int LightIntensity,
                            int LightRadius, std::vector<uint16_t>& LightTable,
                            std::vector<uint16_t>& GlowTable, TProgressCounter* Progress);

private:
    static void SumLuminance(TPixelArray& Planes, int Width, int Height,
                             TProgressCounter& Progress);
    static void SmoothedGradients(const TPixelArray& Planes, int Width, int Height, int BumpHeight,
                                  TPlaneBuffer<int16_t>& G0, TPlaneBuffer<int16_t>& G1,
                                  TProgressCounter& Progress);
    static void RestoreRed(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress);
    static void Render(TPixelArray& Planes, int Width, int Height, const TPlaneBuffer<int16_t>& G0,
                       const TPlaneBuffer<int16_t>& G1, const std::vector<uint16_t>& LightTable,
                       const std::vector<uint16_t>& GlowTable, int LightX, int LightY,
                       TProgressCounter& Progress);
};
