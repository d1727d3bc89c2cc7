/*
 * Relights a picture in place with a round light and a glow, using brightness differences as
 * surface relief. The summed channels stand in for red while two gradient fields are taken from
 * them, and red is restored before the planes are lit. The smoothed gradients then shift the point
 * at which each pixel looks up two square tables, one scaling the sample and one adding to it.
 * Slopes therefore catch the light as if they lay nearer to or farther from its centre.
 */
#include "AILight.h"

#include <cmath>

void TAILight::Apply(TPixelArray& Planes, int Width, int Height, int Ambience, int BumpHeight,
                     int GlowIntensity, int GlowRadius, int LightIntensity, int LightRadius,
                     int LightX, int LightY)
{
    if (Width <= 0 || Height <= 0)
        return;
    // The steps add up as H for the sum, 2H for the gradients, 2(H - 1) for the two smoothings,
    // 800 for the tables, H for restoring red and 6H for rendering, which is 12H + 798. A pass
    // that changes its steps must change this total too.
    TProgressCounter progress(OnProgress, this, 12 * static_cast<int64_t>(Height) + 798);

    const size_t pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    std::vector<int32_t> g0(pixels, 0);
    std::vector<int32_t> g1(pixels, 0);
    std::vector<uint16_t> lightTable;
    std::vector<uint16_t> glowTable;

    SumLuminance(Planes, Width, Height, progress);
    Gradients(Planes, Width, Height, BumpHeight, g0, g1, progress);
    SmoothGradient(g0, Width, Height, progress);
    SmoothGradient(g1, Width, Height, progress);
    BuildTables(Ambience, GlowIntensity, GlowRadius, LightIntensity, LightRadius, lightTable,
                glowTable, &progress);
    // Must follow Gradients, which reads the sum from plane 0, and precede Render, which lights
    // plane 0 as red.
    RestoreRed(Planes, Width, Height, progress);
    Render(Planes, Width, Height, g0, g1, lightTable, glowTable, LightX, LightY, progress);
}

// The red plane holds L = R + G + B (at most 12285) until RestoreRed.
void TAILight::SumLuminance(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
        uint16_t* r = Planes.Row(0, y);
        const uint16_t* g = Planes.Row(1, y);
        const uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x)
            r[x] = static_cast<uint16_t>(r[x] + g[x] + b[x]);
        Progress.Step();
    }
}

// Differences of L to the right and downward neighbour, scaled by the bump
// height. The last column and row repeat their neighbours; a picture of one
// column or one row has no difference in that direction, so it stays 0.
void TAILight::Gradients(const TPixelArray& Planes, int Width, int Height, int BumpHeight,
                         std::vector<int32_t>& G0, std::vector<int32_t>& G1,
                         TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
        const uint16_t* l = Planes.Row(0, y);
        int32_t* g = G0.data() + static_cast<size_t>(y) * Width;
        // The division truncates toward zero, so small differences of either sign give 0. With
        // BumpHeight 10, a difference of 160 gives 1 and one of 159 gives 0.
        for (int x = 0; x + 1 < Width; ++x)
            g[x] = (static_cast<int32_t>(l[x]) - l[x + 1]) * BumpHeight / 1600;
        if (Width >= 2)
            g[Width - 1] = g[Width - 2];
        Progress.Step();
    }
    for (int y = 0; y + 1 < Height; ++y) {
        const uint16_t* l = Planes.Row(0, y);
        const uint16_t* below = Planes.Row(0, y + 1);
        int32_t* g = G1.data() + static_cast<size_t>(y) * Width;
        for (int x = 0; x < Width; ++x)
            g[x] = (static_cast<int32_t>(l[x]) - below[x]) * BumpHeight / 1600;
        Progress.Step();
    }
    if (Height >= 2) {
        const int32_t* above = G1.data() + static_cast<size_t>(Height - 2) * Width;
        std::copy(above, above + Width, G1.data() + static_cast<size_t>(Height - 1) * Width);
    }
    // Stands for the last row, which the loop above leaves out, so this method reports 2 x Height
    // steps even for a single row.
    Progress.Step();
}

// In-place 2 x 2 box sum toward the lower right. Row-major order reads the
// right and lower neighbours before they are updated, so this is the box sum
// of the unsmoothed gradients; the last row and column keep their values.
void TAILight::SmoothGradient(std::vector<int32_t>& G, int Width, int Height,
                              TProgressCounter& Progress)
{
    for (int y = 0; y + 1 < Height; ++y) {
        int32_t* g = G.data() + static_cast<size_t>(y) * Width;
        const int32_t* below = g + Width;
        // The four values are summed, not averaged, so an even slope of 1 becomes a shift of 4
        // table cells.
        for (int x = 0; x + 1 < Width; ++x)
            g[x] = g[x] + g[x + 1] + below[x] + below[x + 1];
        Progress.Step();
    }
}

// Both tables fall off linearly with distance from their centre and reach 0 at twice the radius
// plus 1. Progress may be null, in which case no steps are reported.
void TAILight::BuildTables(int Ambience, int GlowIntensity, int GlowRadius, int LightIntensity,
                           int LightRadius, std::vector<uint16_t>& LightTable,
                           std::vector<uint16_t>& GlowTable, TProgressCounter* Progress)
{
    LightTable.assign(TableSize * TableSize, 0);
    GlowTable.assign(TableSize * TableSize, 0);
    const int64_t lightReach = 2 * static_cast<int64_t>(LightRadius) + 1;
    const int64_t glowReach = 2 * static_cast<int64_t>(GlowRadius) + 1;
    const int64_t ambient = static_cast<int64_t>(Ambience) * MaxSample / 100;
    for (int i = 0; i < TableSize; ++i) {
        for (int j = 0; j < TableSize; ++j) {
            // The centre lies between cells 199 and 200, so the tables are symmetric and the four
            // middle cells have a distance of 0.71, rounded to 1.
            const double di = 199.5 - i;
            const double dj = 199.5 - j;
            const int64_t d = static_cast<int64_t>(std::nearbyint(std::sqrt(di * di + dj * dj)));

            // With LightRadius 50 and LightIntensity 100 the reach is 101, so distance 1 gives 100
            // x 4095 x 100 / 10100 = 4054.
            int64_t a = (lightReach - d) * MaxSample * LightIntensity / (lightReach * 100);
            // Cut off before the ambience is added, so that cells beyond the reach get the full
            // ambient level instead of a reduced one.
            if (a < 0)
                a = 0;
            a = std::min<int64_t>(a + ambient, MaxSample);
            LightTable[i * TableSize + j] = static_cast<uint16_t>(a);

            int64_t b = (glowReach - d) * MaxSample * GlowIntensity / (glowReach * 100);
            if (b < 0)
                b = 0;
            GlowTable[i * TableSize + j] = static_cast<uint16_t>(std::min<int64_t>(b, MaxSample));
        }
        if (Progress)
            Progress->Step(2);
    }
}

void TAILight::RestoreRed(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
        uint16_t* r = Planes.Row(0, y);
        const uint16_t* g = Planes.Row(1, y);
        const uint16_t* b = Planes.Row(2, y);
        // Exact only because green and blue have not changed since SumLuminance.
        for (int x = 0; x < Width; ++x)
            r[x] = static_cast<uint16_t>(r[x] - g[x] - b[x]);
        Progress.Step();
    }
}

void TAILight::Render(TPixelArray& Planes, int Width, int Height, const std::vector<int32_t>& G0,
                      const std::vector<int32_t>& G1, const std::vector<uint16_t>& LightTable,
                      const std::vector<uint16_t>& GlowTable, int LightX, int LightY,
                      TProgressCounter& Progress)
{
    // 400 table cells spread over the picture in 16.16 fixed point.
    const int32_t stepX = 26214400 / Width;
    const int32_t stepY = 26214400 / Height;
    for (int plane = 0; plane < 3; ++plane) {
        int32_t accY = 0;
        for (int y = 0; y < Height; ++y) {
            uint16_t* p = Planes.Row(plane, y);
            const int32_t* g0 = G0.data() + static_cast<size_t>(y) * Width;
            const int32_t* g1 = G1.data() + static_cast<size_t>(y) * Width;
            const int64_t rowV = static_cast<int64_t>(accY >> 16) - LightY;
            int32_t accX = 0;
            for (int x = 0; x < Width; ++x) {
                // With LightX 0 and no gradient the light is centred in the picture; a positive
                // LightX moves it right.
                int64_t u = static_cast<int64_t>(accX >> 16) + g0[x] - LightX;
                accX += stepX;
                int64_t v = rowV + g1[x];
                // Lookups shifted off the table take its border cells, so large gradients or light
                // offsets stay within bounds.
                u = u < 0 ? 0 : (u >= TableSize ? TableSize - 1 : u);
                v = v < 0 ? 0 : (v >= TableSize ? TableSize - 1 : v);
                const size_t cell = static_cast<size_t>(v) * TableSize + static_cast<size_t>(u);
                // A sample of 2000 under light 819 and glow 100 becomes 2000 x 819 / 4095 + 100 =
                // 500. The glow is added regardless of the sample, so it brightens black too.
                const int value = p[x] * LightTable[cell] / MaxSample + GlowTable[cell];
                p[x] = static_cast<uint16_t>(value > MaxSample ? MaxSample : value);
            }
            accY += stepY;
            Progress.Step(2);
        }
    }
}
