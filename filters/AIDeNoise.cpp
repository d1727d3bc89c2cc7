#include "AIDeNoise.h"

#include "common/Blend.h"
#include "common/ImpulseRemoval.h"
#include "common/Padding.h"
#include "common/Passes.h"
#include "common/WindowMean.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Half the side of the weighted-mean window, also the width of the
// replicated border of the padded plane.
constexpr int Reach = 5;
constexpr int Window = 2 * Reach + 1;
// A neighbour weighs 256 less its distance from the centre.
constexpr int Limit = 256;

}  // namespace

void TAIDeNoise::Apply(TPixelArray& Planes, int Width, int Height, int Strength)
{
    if (Width <= 0 || Height <= 0)
        return;
    Strength = std::clamp(Strength, 0, 100);
    const int64_t total = 387 * int64_t(Height) + 6 * int64_t(Height / 2) + 6 * int64_t(Width);
    TProgressCounter progress(OnProgress, this, total, *Run);

    TPixelArray input;
    CopyInput(Planes, Width, Height, input, progress);

    for (int p = 0; p < 3; ++p)
        ImpulseRemoval::Remove(Planes, p, Width, Height, ImpulseRemoval::NoLimit, &progress, 2);

    {
        TSinglePlane padded;  // reused for every colour
        for (int p = 0; p < 3; ++p) {
            Padding::Replicate(Planes, p, Width, Height, Reach, padded, *Run, &progress, 1);
            WeightedMean(padded, Planes, p, Width, Height, progress);
        }
    }

    // The colour ratios are kept in the planes themselves while the
    // brightest component of each pixel waits in Maximum.
    TPlaneBuffer<uint16_t> maximum(static_cast<size_t>(Width) * Height);
    SplitRatios(Planes, Width, Height, maximum, progress);
    AverageRatios(Planes, Width, Height, progress);
    RecombineRatios(Planes, Width, Height, maximum, progress);

    Blend::PlanesByPercent(Planes, input, Width, Height, 100 - Strength, progress, 1);
}

void TAIDeNoise::CopyInput(const TPixelArray& Planes, int Width, int Height, TPixelArray& Input,
                           TProgressCounter& Progress)
{
    Input.SetSizeForOverwrite(Height, Width);
    for (int p = 0; p < 3; ++p)
        ForEachRowStepping(Progress, 1, Height, Width, [&](int y) {
            const uint16_t* from = Planes.Row(p, y);
            std::copy(from, from + Width, Input.Row(p, y));
        });
}

// The weighted mean of every sample's 11 x 11 window (common/WindowMean.h)
// with a limit of 256; the centre itself weighs 256, so the divisor is never
// 0.
void TAIDeNoise::WeightedMean(const TSinglePlane& Padded, TPixelArray& Planes, int Plane,
                              int Width, int Height, TProgressCounter& Progress)
{
    struct TSums {
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
    };
    auto makeSums = [&] {
        return TSums{std::vector<uint64_t>(Width), std::vector<uint32_t>(Width)};
    };
    ForEachRowWithScratch(Progress.Run(), Height, int64_t(Window * Window) * Width, makeSums,
                          [&](int y, TSums& sums) {
        WindowMean::Sums(Padded.Row(y), Padded.Width(), Padded.Row(y + Reach) + Reach, Width,
                         Reach, Limit, sums.Weighted.data(), sums.Weights.data());
        uint16_t* out = Planes.Row(Plane, y);
        for (int x = 0; x < Width; ++x)
            out[x] = static_cast<uint16_t>(WindowMean::Quotient(sums.Weighted[x], sums.Weights[x]));
        Progress.Step(Window * Window);
    });
}

void TAIDeNoise::SplitRatios(TPixelArray& Planes, int Width, int Height,
                             TPlaneBuffer<uint16_t>& Maximum, TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 6, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        uint16_t* m = Maximum.data() + static_cast<size_t>(y) * Width;
        for (int x = 0; x < Width; ++x) {
            const int top = std::max({r[x], g[x], b[x]});
            m[x] = static_cast<uint16_t>(top);
            if (top == 0) {
                r[x] = g[x] = b[x] = MaxSample;
            } else {
                r[x] = static_cast<uint16_t>(r[x] * MaxSample / top);
                g[x] = static_cast<uint16_t>(g[x] * MaxSample / top);
                b[x] = static_cast<uint16_t>(b[x] * MaxSample / top);
            }
        }
    });
}

// With an odd height the last row, with an odd width the last column, keeps
// its own ratios. Each pair of rows is its own unit.
void TAIDeNoise::AverageRatios(TPixelArray& Planes, int Width, int Height,
                               TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        ForEachRowStepping(Progress, 2, Height / 2, 2 * int64_t(Width), [&](int j) {
            uint16_t* upper = Planes.Row(p, 2 * j);
            uint16_t* lower = Planes.Row(p, 2 * j + 1);
            for (int k = 0; k < Width / 2; ++k) {
                const int x = 2 * k;
                const uint16_t mean =
                    static_cast<uint16_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1]) >> 2);
                upper[x] = upper[x + 1] = lower[x] = lower[x + 1] = mean;
            }
        });
}

void TAIDeNoise::RecombineRatios(TPixelArray& Planes, int Width, int Height,
                                 const TPlaneBuffer<uint16_t>& Maximum, TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 3, Height, 3 * int64_t(Width), [&](int y) {
        const uint16_t* m = Maximum.data() + static_cast<size_t>(y) * Width;
        for (int p = 0; p < 3; ++p) {
            uint16_t* s = Planes.Row(p, y);
            for (int x = 0; x < Width; ++x)
                s[x] = static_cast<uint16_t>(m[x] * s[x] / MaxSample);
        }
    });
}
