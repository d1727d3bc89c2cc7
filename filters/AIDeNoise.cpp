#include "AIDeNoise.h"

#include "common/ImpulseRemoval.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Half the side of the weighted-mean window, also the width of the
// replicated border of the padded plane.
constexpr int Reach = 5;
constexpr int Window = 2 * Reach + 1;

}  // namespace

void TAIDeNoise::Apply(TPixelArray& Planes, int Width, int Height, int Strength)
{
    if (Width <= 0 || Height <= 0)
        return;
    Strength = std::clamp(Strength, 0, 100);
    const int64_t total = 387 * int64_t(Height) + 6 * int64_t(Height / 2) + 6 * int64_t(Width);
    TProgressCounter progress(OnProgress, this, total);

    TPixelArray input;
    CopyInput(Planes, Width, Height, input, progress);

    for (int p = 0; p < 3; ++p)
        ImpulseRemoval::Remove(Planes, p, Width, Height, ImpulseRemoval::NoLimit, &progress, 2);

    {
        TSinglePlane padded;  // reused for every colour
        padded.SetSize(Height + 2 * Reach, Width + 2 * Reach);
        for (int p = 0; p < 3; ++p) {
            FillPadded(Planes, p, Width, Height, padded, progress);
            WeightedMean(padded, Planes, p, Width, Height, progress);
        }
    }

    // The colour ratios are kept in the planes themselves while the
    // brightest component of each pixel waits in Maximum.
    std::vector<uint16_t> maximum(static_cast<size_t>(Width) * Height, 0);
    SplitRatios(Planes, Width, Height, maximum, progress);
    AverageRatios(Planes, Width, Height, progress);
    RecombineRatios(Planes, Width, Height, maximum, progress);

    Blend(Planes, input, Width, Height, Strength, progress);
}

void TAIDeNoise::CopyInput(const TPixelArray& Planes, int Width, int Height, TPixelArray& Input,
                           TProgressCounter& Progress)
{
    Input.SetSize(Height, Width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y) {
            const uint16_t* from = Planes.Row(p, y);
            std::copy(from, from + Width, Input.Row(p, y));
            Progress.Step(1);
        }
}

void TAIDeNoise::FillPadded(const TPixelArray& Planes, int Plane, int Width, int Height,
                            TSinglePlane& Padded, TProgressCounter& Progress)
{
    const int paddedWidth = Width + 2 * Reach;
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Planes.Row(Plane, y);
        uint16_t* to = Padded.Row(y + Reach);
        std::fill(to, to + Reach, from[0]);
        std::copy(from, from + Width, to + Reach);
        std::fill(to + Reach + Width, to + paddedWidth, from[Width - 1]);
        Progress.Step(1);
    }
    const uint16_t* first = Padded.Row(Reach);
    const uint16_t* last = Padded.Row(Height + Reach - 1);
    for (int y = 0; y < Reach; ++y) {
        std::copy(first, first + paddedWidth, Padded.Row(y));
        std::copy(last, last + paddedWidth, Padded.Row(Height + Reach + y));
    }
}

namespace {

// The weighted mean of one output sample from its window (Top its top-left
// sample, Stride samples between window rows); Centre is the window's middle
// sample.
inline uint16_t WindowMean(const uint16_t* Top, ptrdiff_t Stride, int Centre)
{
    int32_t sum = 0;
    int32_t weight = 0;
    for (int dy = 0; dy < 2 * Reach + 1; ++dy, Top += Stride)
        for (int dx = 0; dx < 2 * Reach + 1; ++dx) {
            const int32_t sample = Top[dx];
            const int32_t w = std::max(0, 256 - std::abs(Centre - sample));
            sum += sample * w;
            weight += w;
        }
    return static_cast<uint16_t>(sum / weight);
}

// Output samples handled together: the window sums of a group stay in
// registers while the 121 offsets pass, and the fixed count lets the
// compiler run the group as vector operations.
constexpr int Group = 16;

}  // namespace

// Every sample S of the 11 x 11 window weighs 256 - |C - S| (at least 0), C
// the window's centre; the centre itself weighs 256, so the divisor is never
// 0. The weight is formed on unsigned 16-bit values (|C - S| as the larger
// minus the smaller, 256 - min(|C - S|, 256)), without branches, which gives
// the same numbers as the signed formula.
void TAIDeNoise::WeightedMean(const TSinglePlane& Padded, TPixelArray& Planes, int Plane,
                              int Width, int Height, TProgressCounter& Progress)
{
    const ptrdiff_t stride = Padded.Width();
    for (int y = 0; y < Height; ++y) {
        const uint16_t* windowTop = Padded.Row(y);
        const uint16_t* centres = Padded.Row(y + Reach) + Reach;
        uint16_t* out = Planes.Row(Plane, y);
        int x0 = 0;
        for (; x0 + Group <= Width; x0 += Group) {
            uint16_t centre[Group];
            uint32_t sum[Group] = {};
            uint32_t weight[Group] = {};
            std::copy(centres + x0, centres + x0 + Group, centre);
            const uint16_t* row = windowTop + x0;
            for (int dy = 0; dy < Window; ++dy, row += stride)
                for (int dx = 0; dx < Window; ++dx) {
                    const uint16_t* __restrict s = row + dx;
                    for (int i = 0; i < Group; ++i) {
                        const uint16_t sample = s[i];
                        const uint16_t difference =
                            uint16_t(std::max(sample, centre[i]) - std::min(sample, centre[i]));
                        const uint16_t w = uint16_t(256 - std::min<uint16_t>(difference, 256));
                        sum[i] += uint32_t(sample) * w;
                        weight[i] += w;
                    }
                }
            for (int i = 0; i < Group; ++i)
                out[x0 + i] = static_cast<uint16_t>(sum[i] / weight[i]);
        }
        for (int x = x0; x < Width; ++x)
            out[x] = WindowMean(windowTop + x, stride, centres[x]);
        Progress.Step(121);
    }
}

void TAIDeNoise::SplitRatios(TPixelArray& Planes, int Width, int Height,
                             std::vector<uint16_t>& Maximum, TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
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
        Progress.Step(6);
    }
}

// With an odd height the last row, with an odd width the last column, keeps
// its own ratios.
void TAIDeNoise::AverageRatios(TPixelArray& Planes, int Width, int Height,
                               TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < Height / 2; ++j) {
            uint16_t* upper = Planes.Row(p, 2 * j);
            uint16_t* lower = Planes.Row(p, 2 * j + 1);
            for (int k = 0; k < Width / 2; ++k) {
                const int x = 2 * k;
                const uint16_t mean =
                    static_cast<uint16_t>((upper[x] + upper[x + 1] + lower[x] + lower[x + 1]) >> 2);
                upper[x] = upper[x + 1] = lower[x] = lower[x + 1] = mean;
            }
            Progress.Step(2);
        }
}

void TAIDeNoise::RecombineRatios(TPixelArray& Planes, int Width, int Height,
                                 const std::vector<uint16_t>& Maximum, TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
        const uint16_t* m = Maximum.data() + static_cast<size_t>(y) * Width;
        for (int p = 0; p < 3; ++p) {
            uint16_t* s = Planes.Row(p, y);
            for (int x = 0; x < Width; ++x)
                s[x] = static_cast<uint16_t>(m[x] * s[x] / MaxSample);
        }
        Progress.Step(3);
    }
}

void TAIDeNoise::Blend(TPixelArray& Planes, const TPixelArray& Input, int Width, int Height,
                       int Strength, TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y) {
            uint16_t* s = Planes.Row(p, y);
            const uint16_t* o = Input.Row(p, y);
            for (int x = 0; x < Width; ++x)
                s[x] = static_cast<uint16_t>((s[x] * Strength + o[x] * (100 - Strength)) / 100);
            Progress.Step(1);
        }
}
