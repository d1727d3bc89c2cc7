#include "AIHueSaturation.h"

#include "common/Blend.h"
#include "common/Passes.h"
#include "common/WindowMean.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Hue units: a full turn is 18000, 50 a degree. 0 is magenta, 3000 red,
// 6000 yellow, 9000 green, 12000 cyan, 15000 blue.
constexpr int FullTurn = 18000;
constexpr int Sixth = 3000;
constexpr int UnitsPerDegree = 50;

// The high-quality smoothing: an 11 x 11 window; a neighbour counts with
// weight 384 - |difference| and not at all when that is 0 or less.
constexpr int Reach = 5;
constexpr int WindowSamples = (2 * Reach + 1) * (2 * Reach + 1);
constexpr int FullWeight = 384;

void CheckRange(const char* field, int value, int low, int high)
{
    if (value < low || value > high)
        throw std::invalid_argument("hue-saturation: " + std::string(field) + " " +
                                    std::to_string(value) + " is outside " + std::to_string(low) +
                                    ".." + std::to_string(high));
}

// Value, saturation and hue of one pixel (the plain conversion). The cases
// split by which channel is largest and which is in the middle; a grey pixel
// keeps its blue sample as its hue.
inline void PixelToValueSaturationHue(int r, int g, int b, int& v, int& s, int& h)
{
    if (r > g) {
        if (g > b) {
            v = r;
            s = (r - b) * MaxSample / r;
            h = 2 * Sixth - (r - g) * Sixth / (r - b);
        } else if (r < b) {
            v = b;
            s = (b - g) * MaxSample / b;
            h = FullTurn - (b - r) * Sixth / (b - g);  // can be exactly 18000
        } else {
            v = r;
            s = (r - g) * MaxSample / r;
            h = (r - b) * Sixth / (r - g);
        }
    } else if (r > b) {
        v = g;
        s = (g - b) * MaxSample / g;
        h = 2 * Sixth + (g - r) * Sixth / (g - b);
    } else if (g > b) {
        v = g;
        s = (g - r) * MaxSample / g;
        h = 4 * Sixth - (g - b) * Sixth / (g - r);
    } else if (r < b) {
        v = b;
        s = (b - r) * MaxSample / b;
        h = 4 * Sixth + (b - g) * Sixth / (b - r);
    } else {
        v = r;
        s = 0;
        h = b;
    }
}

// Rescales the middle sample of a normalised colour to the saturation.
inline int Rescaled(int x, int s) { return s == 0 ? x : MaxSample - (MaxSample - x) * MaxSample / s; }

}  // namespace

void TAIHueSaturation::Apply(TPixelArray& Planes, int Width, int Height, int Hue, int Saturation,
                             bool MaximizeChrominance, bool BlurChrominance)
{
    CheckRange("Hue", Hue, -180, 180);
    CheckRange("Saturation", Saturation, 0, 200);

    const int64_t rows = std::max(Height, 0);
    const int64_t innerRows = std::max(Height - 2 * Reach, 0);
    int64_t total = 6 * rows + rows + 6 * rows;  // conversion, turn and scale, back
    if (BlurChrominance)
        total += 3 * rows + 3 * WindowSamples * innerRows + 3 * innerRows;
    if (MaximizeChrominance)
        total += 2 * rows;
    TProgressCounter progress(OnProgress, this, total, *Run);

    if (BlurChrominance)
        ToValueSaturationHueSmoothed(Planes, Width, Height, Saturation, progress);
    else
        ToValueSaturationHue(Planes, Width, Height, progress);
    if (MaximizeChrominance)
        StretchSaturation(Planes, Width, Height, progress);
    TurnAndScale(Planes, Width, Height, Hue, Saturation, progress);
    ToRedGreenBlue(Planes, Width, Height, progress);
}

void TAIHueSaturation::ToValueSaturationHue(TPixelArray& Planes, int Width, int Height,
                                            TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 6, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* red = Planes.Row(0, y);
        uint16_t* green = Planes.Row(1, y);
        uint16_t* blue = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            int v, s, h;
            PixelToValueSaturationHue(red[x], green[x], blue[x], v, s, h);
            red[x] = static_cast<uint16_t>(v);
            green[x] = static_cast<uint16_t>(s);
            blue[x] = static_cast<uint16_t>(h);
        }
    });
}

void TAIHueSaturation::ToValueSaturationHueSmoothed(TPixelArray& Planes, int Width, int Height,
                                                    int Saturation, TProgressCounter& Progress)
{
    // The colour planes of the conversion (red, green and blue scaled so that
    // the largest of the three is 4095), allocated before any sample
    // changes. The split writes every sample before any is read, so they are
    // not cleared.
    TPixelArray work;
    work.SetSizeForOverwrite(Height, Width);

    // Split: the colour scaled to a largest sample of 4095; the value (that
    // largest sample) replaces red in the picture, which is read no more.
    ForEachRowStepping(Progress, 3, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* source[3] = {Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y)};
        uint16_t* colour[3] = {work.Row(0, y), work.Row(1, y), work.Row(2, y)};
        for (int x = 0; x < Width; ++x) {
            const int v = std::max({source[0][x], source[1][x], source[2][x]});
            for (int c = 0; c < 3; ++c)
                colour[c][x] = static_cast<uint16_t>(v == 0 ? MaxSample : source[c][x] * MaxSample / v);
            source[0][x] = static_cast<uint16_t>(v);
        }
    });

    // Then one pass does, row by row, what reads as three:
    //  - colour smoothing of the inner pixels: each normalised sample moves
    //    towards the weighted mean of its 11 x 11 neighbourhood
    //    (common/WindowMean.h), by Saturation - 100 percent. Neighbours far
    //    from the pixel's own sample weigh little or nothing, which keeps
    //    edges;
    //  - renormalisation: the smoothed colour of each inner pixel scaled back
    //    to a largest sample of 4095;
    //  - saturation and hue from the normalised colour, by which sample is
    //    4095: the saturation is 4095 less the smallest, and the middle
    //    sample, rescaled to that saturation, places the hue within its sixth
    //    of the turn.
    // The normalised planes are only read, so the rows are independent, and
    // a row's smoothed colour lives only in the scratch of its range.
    const int strength = std::max(Saturation - 100, 0);
    const int firstColumn = Reach;
    const int lastColumn = Width - 1 - Reach;
    const int count = std::max(lastColumn - firstColumn + 1, 0);
    const int innerRows = std::max(Height - 2 * Reach, 0);
    struct TScratch {
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
        std::vector<uint16_t> Smoothed[3];
    };
    auto makeScratch = [&] {
        TScratch scratch{std::vector<uint64_t>(count), std::vector<uint32_t>(count), {}};
        for (auto& smoothed : scratch.Smoothed)
            smoothed.resize(count);
        return scratch;
    };
    // Progress as the three passes count it: innerRows steps of 121 for each
    // colour, innerRows of 3, then Height of 6. With one thread row y reports
    // its share of that list in order, so the fractions are those of the
    // three passes.
    const int64_t smoothingSteps = 3 * int64_t(innerRows);
    const int64_t renormalisedSteps = smoothingSteps + innerRows;
    const int64_t steps = renormalisedSteps + Height;
    auto stepSize = [&](int64_t step) -> int64_t {
        return step < smoothingSteps ? WindowSamples : (step < renormalisedSteps ? 3 : 6);
    };
    ForEachRowWithScratch(Progress.Run(), Height, (3 * int64_t(WindowSamples) + 6) * Width,
                          makeScratch, [&](int y, TScratch& scratch) {
        const bool smooth = y >= Reach && y < Height - Reach && count > 0;
        if (smooth)
            for (int c = 0; c < 3; ++c) {
                const uint16_t* centre = work.Row(c, y) + firstColumn;
                WindowMean::Sums(work.Row(c, y - Reach), Width, centre, count, Reach, FullWeight,
                                 scratch.Weighted.data(), scratch.Weights.data());
                uint16_t* result = scratch.Smoothed[c].data();
                for (int i = 0; i < count; ++i) {
                    const int mean = static_cast<int>(
                        WindowMean::Quotient(scratch.Weighted[i], scratch.Weights[i]));
                    result[i] = static_cast<uint16_t>(Blend::ByPercent(centre[i], mean, strength));
                }
            }
        const uint16_t* red = work.Row(0, y);
        const uint16_t* green = work.Row(1, y);
        const uint16_t* blue = work.Row(2, y);
        // Plane 0 already holds the value.
        uint16_t* planeSaturation = Planes.Row(1, y);
        uint16_t* planeHue = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            int r = red[x], g = green[x], b = blue[x];
            if (smooth && x >= firstColumn && x <= lastColumn) {
                const int i = x - firstColumn;
                const int sr = scratch.Smoothed[0][i], sg = scratch.Smoothed[1][i],
                          sb = scratch.Smoothed[2][i];
                const int m = std::max({sr, sg, sb});
                if (m > 0) {
                    r = sr * MaxSample / m;
                    g = sg * MaxSample / m;
                    b = sb * MaxSample / m;
                }
            }
            int s, h;
            if (r == MaxSample) {
                if (g > b) {
                    s = MaxSample - b;
                    h = Sixth + Rescaled(g, s) * Sixth / MaxSample;
                } else {
                    s = MaxSample - g;
                    h = Sixth - Rescaled(b, s) * Sixth / MaxSample;
                }
            } else if (g == MaxSample) {
                if (r > b) {
                    s = MaxSample - b;
                    h = 3 * Sixth - Rescaled(r, s) * Sixth / MaxSample;
                } else {
                    s = MaxSample - r;
                    h = 3 * Sixth + Rescaled(b, s) * Sixth / MaxSample;
                }
            } else if (r > g) {
                s = MaxSample - g;
                h = 5 * Sixth + Rescaled(r, s) * Sixth / MaxSample;
            } else {
                s = MaxSample - r;
                h = 5 * Sixth - Rescaled(g, s) * Sixth / MaxSample;
            }
            if (h >= FullTurn)
                h -= FullTurn;
            planeSaturation[x] = static_cast<uint16_t>(s);
            planeHue[x] = static_cast<uint16_t>(h);
        }
        for (int64_t step = steps * y / Height; step < steps * (y + 1) / Height; ++step)
            Progress.Step(stepSize(step));
    });
}

// Stretches the saturations over 0..4095 through a table for their range;
// a range already full, or of nothing, is left alone.
void TAIHueSaturation::StretchSaturation(TPixelArray& Planes, int Width, int Height,
                                         TProgressCounter& Progress)
{
    struct TRange {
        int Minimum = MaxSample;
        int Maximum = 0;
    };
    const TRange found = ReduceRows(
        Progress.Run(), &Progress, Height, Width, TRange{},
        [&](int y, TRange& range) {
            const uint16_t* saturation = Planes.Row(1, y);
            for (int x = 0; x < Width; ++x) {
                range.Minimum = std::min<int>(range.Minimum, saturation[x]);
                range.Maximum = std::max<int>(range.Maximum, saturation[x]);
            }
        },
        [](TRange& into, const TRange& from) {
            into.Minimum = std::min(into.Minimum, from.Minimum);
            into.Maximum = std::max(into.Maximum, from.Maximum);
        });
    const int minimum = found.Minimum;
    const int maximum = found.Maximum;
    const int range = maximum - minimum;
    if (range <= 0 || range >= MaxSample) {
        Progress.Step(std::max(Height, 0));
        return;
    }
    std::array<uint16_t, MaxSample + 1> stretch{};
    for (int s = minimum; s <= maximum; ++s)
        stretch[s] = static_cast<uint16_t>((s - minimum) * MaxSample / range);
    ForEachRow(Progress, Height, Width, [&](int y) {
        uint16_t* saturation = Planes.Row(1, y);
        for (int x = 0; x < Width; ++x)
            saturation[x] = stretch[saturation[x]];
    });
}

void TAIHueSaturation::TurnAndScale(TPixelArray& Planes, int Width, int Height, int Hue,
                                    int Saturation, TProgressCounter& Progress)
{
    std::array<uint16_t, MaxSample + 1> scale;
    for (int s = 0; s <= MaxSample; ++s)
        scale[s] = static_cast<uint16_t>(std::min(s * Saturation / 100, MaxSample));
    // The hue is at most 18000 and the turn within half a turn either way, so
    // the sum before the modulo lies in 9000..45000.
    const int turn = UnitsPerDegree * Hue + FullTurn;
    ForEachRow(Progress, Height, 2 * int64_t(Width), [&](int y) {
        uint16_t* saturation = Planes.Row(1, y);
        uint16_t* hue = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            hue[x] = static_cast<uint16_t>((hue[x] + turn) % FullTurn);
            saturation[x] = scale[saturation[x]];
        }
    });
}

// Back from value, saturation and hue: within each sixth of the turn one
// channel is full, one is at 4095 - S and the third runs between them; the
// three factors are then scaled by the value.
void TAIHueSaturation::ToRedGreenBlue(TPixelArray& Planes, int Width, int Height,
                                      TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 6, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* red = Planes.Row(0, y);
        uint16_t* green = Planes.Row(1, y);
        uint16_t* blue = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int v = red[x], s = green[x], h = blue[x];
            int fr, fg, fb;
            if (h < Sixth) {
                fr = MaxSample;
                fg = MaxSample - s;
                fb = MaxSample - h * s / Sixth;
            } else if (h < 2 * Sixth) {
                fr = MaxSample;
                fg = MaxSample - (2 * Sixth - h) * s / Sixth;
                fb = MaxSample - s;
            } else if (h < 3 * Sixth) {
                fr = MaxSample - (h - 2 * Sixth) * s / Sixth;
                fg = MaxSample;
                fb = MaxSample - s;
            } else if (h < 4 * Sixth) {
                fr = MaxSample - s;
                fg = MaxSample;
                fb = MaxSample - (4 * Sixth - h) * s / Sixth;
            } else if (h < 5 * Sixth) {
                fr = MaxSample - s;
                fg = MaxSample - (h - 4 * Sixth) * s / Sixth;
                fb = MaxSample;
            } else {
                fr = MaxSample - (FullTurn - h) * s / Sixth;
                fg = MaxSample - s;
                fb = MaxSample;
            }
            red[x] = static_cast<uint16_t>(fr * v / MaxSample);
            green[x] = static_cast<uint16_t>(fg * v / MaxSample);
            blue[x] = static_cast<uint16_t>(fb * v / MaxSample);
        }
    });
}
