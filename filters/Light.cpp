#include "Light.h"

#include "common/Passes.h"

#include <algorithm>
#include <cmath>

void TLight::Apply(TPixelArray& Planes, int Width, int Height, int Ambience, int BumpHeight,
                   int GlowIntensity, int GlowRadius, int LightIntensity, int LightRadius,
                   int LightX, int LightY)
{
    if (Width <= 0 || Height <= 0)
        return;
    TProgressCounter progress(OnProgress, this, 12 * static_cast<int64_t>(Height) + 798, *Run);
    // Held to its range, which keeps the gradients within 16 bits.
    BumpHeight = std::clamp(BumpHeight, 0, 100);

    const size_t pixels = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    // A smoothed gradient is at most 4 x 12285 x 100 / 1600 = 3071 either
    // way, so 16 bits hold it.
    TPlaneBuffer<int16_t> g0(pixels);
    TPlaneBuffer<int16_t> g1(pixels);
    std::vector<uint16_t> lightTable;
    std::vector<uint16_t> glowTable;

    SumLuminance(Planes, Width, Height, progress);
    SmoothedGradients(Planes, Width, Height, BumpHeight, g0, g1, progress);
    BuildTables(Ambience, GlowIntensity, GlowRadius, LightIntensity, LightRadius, lightTable,
                glowTable, &progress);
    RestoreRed(Planes, Width, Height, progress);
    Render(Planes, Width, Height, g0, g1, lightTable, glowTable, LightX, LightY, progress);
}

// The red plane holds L = R + G + B (at most 12285) until RestoreRed.
void TLight::SumLuminance(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress)
{
    ForEachRow(Progress, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        const uint16_t* g = Planes.Row(1, y);
        const uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x)
            r[x] = static_cast<uint16_t>(r[x] + g[x] + b[x]);
    });
}

// Differences of L to the right and downward neighbour, scaled by the bump
// height. The last column and row repeat their neighbours; a picture of one
// column or one row has no difference in that direction, so it stays 0.
// Each difference is then smoothed into the 2 x 2 box sum toward the lower
// right of the unsmoothed differences; the last row and column keep their
// values. Every output row is computed from L alone (its own differences and
// those of the row below, worked out anew in per-range rows), so the rows are
// independent.
void TLight::SmoothedGradients(const TPixelArray& Planes, int Width, int Height, int BumpHeight,
                               TPlaneBuffer<int16_t>& G0, TPlaneBuffer<int16_t>& G1,
                               TProgressCounter& Progress)
{
    // The unsmoothed differences of row y.
    auto across = [&](int y, int32_t* g) {
        const uint16_t* l = Planes.Row(0, y);
        for (int x = 0; x + 1 < Width; ++x)
            g[x] = (static_cast<int32_t>(l[x]) - l[x + 1]) * BumpHeight / 1600;
        g[Width - 1] = Width >= 2 ? g[Width - 2] : 0;
    };
    auto down = [&](int y, int32_t* g) {
        if (Height < 2) {
            std::fill(g, g + Width, 0);
            return;
        }
        const int from = std::min(y, Height - 2);
        const uint16_t* l = Planes.Row(0, from);
        const uint16_t* below = Planes.Row(0, from + 1);
        for (int x = 0; x < Width; ++x)
            g[x] = (static_cast<int32_t>(l[x]) - below[x]) * BumpHeight / 1600;
    };
    // Box sum of rows Here and Below (both unsmoothed) into Target.
    auto smooth = [&](const int32_t* here, const int32_t* below, int16_t* target) {
        for (int x = 0; x + 1 < Width; ++x)
            target[x] = static_cast<int16_t>(here[x] + here[x + 1] + below[x] + below[x + 1]);
        target[Width - 1] = static_cast<int16_t>(here[Width - 1]);
    };
    // The last row keeps its unsmoothed differences.
    auto keep = [&](const int32_t* here, int16_t* target) {
        for (int x = 0; x < Width; ++x)
            target[x] = static_cast<int16_t>(here[x]);
    };
    auto makeRows = [&] { return std::vector<int32_t>(2 * static_cast<size_t>(Width)); };
    ForEachRowWithScratch(Progress.Run(), Height, 8 * int64_t(Width), makeRows,
                          [&](int y, std::vector<int32_t>& rows) {
        int32_t* here = rows.data();
        int32_t* below = here + Width;
        int16_t* g0 = G0.data() + static_cast<size_t>(y) * Width;
        int16_t* g1 = G1.data() + static_cast<size_t>(y) * Width;
        const bool last = y + 1 == Height;
        across(y, here);
        if (last) {
            keep(here, g0);
        } else {
            across(y + 1, below);
            smooth(here, below, g0);
        }
        down(y, here);
        if (last) {
            keep(here, g1);
        } else {
            down(y + 1, below);
            smooth(here, below, g1);
        }
        // The steps of the difference rows and of their smoothing.
        for (int i = 0; i < (last ? 2 : 4); ++i)
            Progress.Step();
    });
}

void TLight::BuildTables(int Ambience, int GlowIntensity, int GlowRadius, int LightIntensity,
                         int LightRadius, std::vector<uint16_t>& LightTable,
                         std::vector<uint16_t>& GlowTable, TProgressCounter* Progress)
{
    LightTable.assign(TableSize * TableSize, 0);
    GlowTable.assign(TableSize * TableSize, 0);
    const int64_t lightReach = 2 * static_cast<int64_t>(LightRadius) + 1;
    const int64_t glowReach = 2 * static_cast<int64_t>(GlowRadius) + 1;
    const int64_t ambient = static_cast<int64_t>(Ambience) * MaxSample / 100;
    const TRunContext& run = Progress ? Progress->Run() : TRunContext::Serial();
    ForEachRow(run, TableSize, 16 * TableSize, [&](int i) {
        for (int j = 0; j < TableSize; ++j) {
            const double di = 199.5 - i;
            const double dj = 199.5 - j;
            const int64_t d = static_cast<int64_t>(std::nearbyint(std::sqrt(di * di + dj * dj)));

            int64_t a = (lightReach - d) * MaxSample * LightIntensity / (lightReach * 100);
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
    });
}

void TLight::RestoreRed(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress)
{
    ForEachRow(Progress, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        const uint16_t* g = Planes.Row(1, y);
        const uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x)
            r[x] = static_cast<uint16_t>(r[x] - g[x] - b[x]);
    });
}

void TLight::Render(TPixelArray& Planes, int Width, int Height, const TPlaneBuffer<int16_t>& G0,
                    const TPlaneBuffer<int16_t>& G1, const std::vector<uint16_t>& LightTable,
                    const std::vector<uint16_t>& GlowTable, int LightX, int LightY,
                    TProgressCounter& Progress)
{
    // 400 table cells spread over the picture in 16.16 fixed point.
    const int32_t stepX = 26214400 / Width;
    const int32_t stepY = 26214400 / Height;
    for (int plane = 0; plane < 3; ++plane)
        ForEachRowStepping(Progress, 2, Height, 4 * int64_t(Width), [&](int y) {
            const int32_t accY = y * stepY;
            uint16_t* p = Planes.Row(plane, y);
            const int16_t* g0 = G0.data() + static_cast<size_t>(y) * Width;
            const int16_t* g1 = G1.data() + static_cast<size_t>(y) * Width;
            const int64_t rowV = static_cast<int64_t>(accY >> 16) - LightY;
            int32_t accX = 0;
            for (int x = 0; x < Width; ++x) {
                int64_t u = static_cast<int64_t>(accX >> 16) + g0[x] - LightX;
                accX += stepX;
                int64_t v = rowV + g1[x];
                u = u < 0 ? 0 : (u >= TableSize ? TableSize - 1 : u);
                v = v < 0 ? 0 : (v >= TableSize ? TableSize - 1 : v);
                const size_t cell = static_cast<size_t>(v) * TableSize + static_cast<size_t>(u);
                const int value = p[x] * LightTable[cell] / MaxSample + GlowTable[cell];
                p[x] = static_cast<uint16_t>(value > MaxSample ? MaxSample : value);
            }
        });
}
