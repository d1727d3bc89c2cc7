#include "DeNoise.h"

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

// Four 12-bit samples in three words: the input kept for the final blend
// takes three quarters of the memory of a plain copy.
void PackRow(const uint16_t* Samples, int Width, uint16_t* Words)
{
    for (int x = 0; x < Width; x += 4) {
        const uint32_t s0 = Samples[x];
        const uint32_t s1 = x + 1 < Width ? Samples[x + 1] : 0;
        const uint32_t s2 = x + 2 < Width ? Samples[x + 2] : 0;
        const uint32_t s3 = x + 3 < Width ? Samples[x + 3] : 0;
        uint16_t* w = Words + x / 4 * 3;
        w[0] = static_cast<uint16_t>(s0 | s1 << 12);
        w[1] = static_cast<uint16_t>(s1 >> 4 | s2 << 8);
        w[2] = static_cast<uint16_t>(s2 >> 8 | s3 << 4);
    }
}

void UnpackRow(const uint16_t* Words, int Width, uint16_t* Samples)
{
    for (int x = 0; x < Width; x += 4) {
        const uint32_t w0 = Words[x / 4 * 3], w1 = Words[x / 4 * 3 + 1], w2 = Words[x / 4 * 3 + 2];
        const uint16_t unpacked[4] = {
            static_cast<uint16_t>(w0 & 0xFFF), static_cast<uint16_t>(w0 >> 12 | (w1 & 0xFF) << 4),
            static_cast<uint16_t>(w1 >> 8 | (w2 & 0xF) << 8), static_cast<uint16_t>(w2 >> 4)};
        for (int i = 0; i < 4 && x + i < Width; ++i)
            Samples[x + i] = unpacked[i];
    }
}

}  // namespace

// The input of the call, packed (PackRow): plane p, row y at Row(p, y).
// Every word is written before it is read, so the planes are not cleared.
class TDeNoise::TPackedInput {
public:
    TPackedInput(int Width, int Height) { FWords.SetSizeForOverwrite(Height, (Width + 3) / 4 * 3); }
    uint16_t* Row(int p, int y) { return FWords.Row(p, y); }

private:
    TPixelArray FWords;
};

void TDeNoise::Apply(TPixelArray& Planes, int Width, int Height, int Strength)
{
    if (Width <= 0 || Height <= 0)
        return;
    Strength = std::clamp(Strength, 0, 100);
    const int64_t total = 387 * int64_t(Height) + 6 * int64_t(Height / 2) + 6 * int64_t(Width);
    TProgressCounter progress(OnProgress, this, total, *Run);

    // At full strength the blend takes the filtered planes as they are and
    // no input is kept (its rows are still counted).
    TPackedInput input(Width, Strength == 100 ? 0 : Height);
    KeepInput(Planes, Width, Height, Strength == 100 ? nullptr : &input, progress);

    for (int p = 0; p < 3; ++p)
        ImpulseRemoval::Remove(Planes, p, Width, Height, ImpulseRemoval::NoLimit, &progress, 2);

    for (int p = 0; p < 3; ++p)
        WeightedMean(Planes, p, Width, Height, progress);
    SmoothRatios(Planes, Width, Height, progress);

    BlendWithInput(Planes, Width, Height, Strength == 100 ? nullptr : &input, Strength, progress);
}

// One progress step a row of each plane, with or without an input to keep.
void TDeNoise::KeepInput(const TPixelArray& Planes, int Width, int Height, TPackedInput* Input,
                         TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        ForEachRowStepping(Progress, 1, Height, Width, [&](int y) {
            if (Input)
                PackRow(Planes.Row(p, y), Width, Input->Row(p, y));
        });
}

// Planes = (Strength x filtered + (100 - Strength) x input) div 100, as
// Blend::RowByPercent toward the input by 100 - Strength percent; one step
// a row of each plane. Without an input (full strength) the planes stay.
void TDeNoise::BlendWithInput(TPixelArray& Planes, int Width, int Height, TPackedInput* Input,
                              int Strength, TProgressCounter& Progress)
{
    auto makeRow = [&] { return std::vector<uint16_t>(Input ? static_cast<size_t>(Width) : 0); };
    for (int p = 0; p < 3; ++p)
        ForEachRowWithScratch(Progress.Run(), Height, 2 * int64_t(Width), makeRow,
                              [&](int y, std::vector<uint16_t>& row) {
            if (Input) {
                UnpackRow(Input->Row(p, y), Width, row.data());
                Blend::RowByPercent(Planes.Row(p, y), row.data(), Width, 100 - Strength);
            }
            Progress.Step(1);
        });
}

// The weighted mean of every sample's 11 x 11 window (common/WindowMean.h)
// with a limit of 256; the centre itself weighs 256, so the divisor is never
// 0. The window reaches past the picture's edges by replicating them.
//
// In place, in bands of rows: each band slides a window of padded rows down
// its own scratch and writes its rows as it goes. The rows a band borrows
// from the bands next to it are copied before any band runs, so the bands
// are independent; no padded copy of the whole plane is needed.
// Progress counts as a padding pass (1 a row) followed by the mean (121 a
// row); with one thread row y reports steps 2y and 2y + 1 of that list.
void TDeNoise::WeightedMean(TPixelArray& Planes, int Plane, int Width, int Height,
                            TProgressCounter& Progress)
{
    constexpr int BandRows = 64;
    // Padded rows of a band's scratch: the window and 16 rows to slide into.
    constexpr int ScratchRows = Window + 16;
    const TRunContext& run = Progress.Run();
    uint16_t* plane = Planes.Plane(Plane);
    const ptrdiff_t stride = Planes.AllocatedWidth();
    const size_t paddedWidth = static_cast<size_t>(Width) + 2 * Reach;
    const int bands = (Height + BandRows - 1) / BandRows;
    // Borrowed rows: for boundary k (row k x BandRows, k >= 1), the rows
    // boundary - Reach .. boundary + Reach - 1 (limited to the picture).
    const int haloRows = 2 * Reach;
    std::vector<uint16_t> halo(static_cast<size_t>(std::max(bands - 1, 0)) * haloRows * Width);
    ForEachRow(run, (bands - 1) * haloRows, Width, [&](int i) {
        const int boundary = (i / haloRows + 1) * BandRows;
        const int row = std::min(boundary - Reach + i % haloRows, Height - 1);
        const uint16_t* from = plane + row * stride;
        std::copy(from, from + Width, halo.data() + static_cast<size_t>(i) * Width);
    });
    struct TScratch {
        std::vector<uint16_t> Padded;
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
    };
    auto runBand = [&](int band, TScratch& scratch) {
        const int begin = band * BandRows;
        const int end = std::min(begin + BandRows, Height);
        // Picture row j as it was before the pass.
        auto original = [&](int j) -> const uint16_t* {
            j = std::clamp(j, 0, Height - 1);
            if (j >= begin && j < end)
                return plane + j * stride;
            const int boundary = j < begin ? begin : end;
            const int offset = j - (boundary - Reach);
            return halo.data() +
                   (static_cast<size_t>(boundary / BandRows - 1) * haloRows + offset) * Width;
        };
        uint16_t* padded = scratch.Padded.data();
        // Scratch row i holds picture row first + i, padded; rows 0 .. filled - 1 are there.
        int first = begin - Reach;
        int filled = 0;
        for (int y = begin; y < end; ++y) {
            run.CheckCancel();
            if (y + Reach - first >= ScratchRows) {
                const int drop = y - Reach - first;
                std::copy(padded + drop * paddedWidth, padded + filled * paddedWidth, padded);
                first += drop;
                filled -= drop;
            }
            for (; filled <= y + Reach - first; ++filled) {
                const uint16_t* from = original(first + filled);
                uint16_t* to = padded + filled * paddedWidth;
                std::fill(to, to + Reach, from[0]);
                std::copy(from, from + Width, to + Reach);
                std::fill(to + Reach + Width, to + paddedWidth, from[Width - 1]);
            }
            const uint16_t* window = padded + (y - Reach - first) * paddedWidth;
            WindowMean::Sums(window, static_cast<ptrdiff_t>(paddedWidth),
                             window + Reach * paddedWidth + Reach, Width, Reach, Limit,
                             scratch.Weighted.data(), scratch.Weights.data());
            uint16_t* out = plane + y * stride;
            for (int x = 0; x < Width; ++x)
                out[x] = static_cast<uint16_t>(
                    WindowMean::Quotient(scratch.Weighted[x], scratch.Weights[x]));
            for (int64_t step = 2 * int64_t(y); step < 2 * int64_t(y) + 2; ++step)
                Progress.Step(step < Height ? 1 : Window * Window);
        }
    };
    run.ParallelFor(bands, 1, [&](int firstBand, int endBand) {
        TScratch scratch{std::vector<uint16_t>(ScratchRows * paddedWidth),
                         std::vector<uint64_t>(Width), std::vector<uint32_t>(Width)};
        for (int band = firstBand; band < endBand; ++band)
            runBand(band, scratch);
    });
}

// The colour smoothing over 2 x 2 blocks, one pair of rows at a time: each
// pixel's samples become ratios to its brightest one (scaled to 4095), the
// ratios are averaged over each 2 x 2 block, and the pixels are brought back
// to their brightest sample. With an odd height the last row, with an odd
// width the last column, keeps its own ratios. The pairs are independent.
// Progress counts as three passes would: the split (6 a row), the averaging
// (2 a pair of rows of each plane) and the recombination (3 a row), each
// pair reporting its share of that list in order.
void TDeNoise::SmoothRatios(TPixelArray& Planes, int Width, int Height, TProgressCounter& Progress)
{
    const int pairs = Height / 2;
    const int units = (Height + 1) / 2;
    const int64_t splitSteps = Height;
    const int64_t averageSteps = splitSteps + 3 * int64_t(pairs);
    const int64_t steps = averageSteps + Height;
    auto makeMaximum = [&] { return std::vector<uint16_t>(2 * static_cast<size_t>(Width)); };
    ForEachRowWithScratch(Progress.Run(), units, 6 * int64_t(Width), makeMaximum,
                          [&](int unit, std::vector<uint16_t>& maximum) {
        const int first = 2 * unit;
        const int last = std::min(first + 1, Height - 1);
        for (int y = first; y <= last; ++y)
            SplitRatiosRow(Planes, y, Width,
                           maximum.data() + static_cast<size_t>(y - first) * Width);
        if (last > first)
            for (int p = 0; p < 3; ++p) {
                uint16_t* upper = Planes.Row(p, first);
                uint16_t* lower = Planes.Row(p, last);
                for (int k = 0; k < Width / 2; ++k) {
                    const int x = 2 * k;
                    const uint16_t mean = static_cast<uint16_t>(
                        (upper[x] + upper[x + 1] + lower[x] + lower[x + 1]) >> 2);
                    upper[x] = upper[x + 1] = lower[x] = lower[x + 1] = mean;
                }
            }
        for (int y = first; y <= last; ++y) {
            const uint16_t* m = maximum.data() + static_cast<size_t>(y - first) * Width;
            for (int p = 0; p < 3; ++p) {
                uint16_t* s = Planes.Row(p, y);
                for (int x = 0; x < Width; ++x)
                    s[x] = static_cast<uint16_t>(m[x] * s[x] / MaxSample);
            }
        }
        for (int64_t step = steps * unit / units; step < steps * (unit + 1) / units; ++step)
            Progress.Step(step < splitSteps ? 6 : (step < averageSteps ? 2 : 3));
    });
}

void TDeNoise::SplitRatiosRow(TPixelArray& Planes, int y, int Width, uint16_t* Maximum)
{
    uint16_t* r = Planes.Row(0, y);
    uint16_t* g = Planes.Row(1, y);
    uint16_t* b = Planes.Row(2, y);
    for (int x = 0; x < Width; ++x) {
        const int top = std::max({r[x], g[x], b[x]});
        Maximum[x] = static_cast<uint16_t>(top);
        if (top == 0) {
            r[x] = g[x] = b[x] = MaxSample;
        } else {
            r[x] = static_cast<uint16_t>(r[x] * MaxSample / top);
            g[x] = static_cast<uint16_t>(g[x] * MaxSample / top);
            b[x] = static_cast<uint16_t>(b[x] * MaxSample / top);
        }
    }
}
