#include "HueSaturation.h"

#include "Vectorize.h"

#include "common/Blend.h"
#include "common/Passes.h"
#include "common/WindowMean.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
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

// floor(Numerator / Denominator) for 0 <= Numerator < 2^24, Denominator
// 1..4096 and a quotient below 4096, through one single-precision division,
// which vectorises where an integer division does not. Both operands convert
// exactly and the division rounds correctly, so the result is off by at most
// half a unit in the last place, 2^-13 for a quotient below 4096; a quotient
// that is no integer lies at least 1 / Denominator >= 2^-12 from one, so the
// rounding never reaches the next integer.
inline int SmallQuotient(int Numerator, int Denominator)
{
    return static_cast<int>(static_cast<float>(Numerator) / static_cast<float>(Denominator));
}

// Value, saturation and hue of one pixel (the plain conversion). The value
// V is the largest channel and the saturation (V - smallest) x 4095 / V;
// the hue moves from the start of a sixth of the turn by 3000 x (V -
// middle) / (V - smallest), up or down as the order of the three gives: 0
// is magenta, 3000 red, 6000 yellow, 9000 green, 12000 cyan, 15000 blue, and
// the blue-above-red-above-green sixth can end on exactly 18000. Ties go as
// the comparisons below order them; a grey pixel keeps its blue sample as
// its hue. Selections between integers only, so that a row vectorises.
inline void PixelToValueSaturationHue(int r, int g, int b, int& v, int& s, int& h)
{
    const int largest = std::max(r, std::max(g, b));
    const int smallest = std::min(r, std::min(g, b));
    const int middle = r + g + b - largest - smallest;
    const bool redOverGreen = r > g, greenOverBlue = g > b, redOverBlue = r > b;
    const bool redUnderBlue = r < b;
    // red, green, blue: from 6000 down; blue, red, green: from 18000 down;
    // red, blue, green: from 0 up; green, red, blue: from 6000 up; green,
    // blue, red: from 12000 down; blue, green, red: from 12000 up.
    const int start = redOverGreen ? (greenOverBlue ? 2 * Sixth : (redUnderBlue ? FullTurn : 0))
                                   : (redOverBlue ? 2 * Sixth : 4 * Sixth);
    const bool down =
        redOverGreen ? (greenOverBlue | redUnderBlue) : (!redOverBlue & greenOverBlue);
    const int spread = largest - smallest;
    const int turn = SmallQuotient((largest - middle) * Sixth, std::max(spread, 1));
    const int saturation = SmallQuotient(spread * MaxSample, std::max(largest, 1));
    const bool grey = spread == 0;
    v = largest;
    s = grey ? 0 : saturation;
    h = grey ? b : (down ? start - turn : start + turn);
}

// A sample 0..Largest scaled to a largest sample of 4095.
inline int ScaledToFull(int Sample, int Largest)
{
    return SmallQuotient(Sample * MaxSample, Largest);
}

// Rescales the middle sample of a normalised colour to the saturation.
inline int Rescaled(int x, int s)
{
    // Divided unconditionally, so that the selection is one of integers.
    const int rescaled = MaxSample - SmallQuotient((MaxSample - x) * MaxSample, std::max(s, 1));
    return s == 0 ? x : rescaled;
}

// Saturation and hue from a normalised colour (its largest sample 4095), by
// which sample is 4095: the saturation is 4095 less the smallest, and the
// middle sample, rescaled to that saturation, places the hue within its
// sixth of the turn.
inline void NormalisedToSaturationHue(int r, int g, int b, int& s, int& h)
{
    // Red full: the two sixths around red (3000), green full: around green
    // (9000), else around blue (15000). From that centre the hue goes up
    // when the channel that follows the full one in the turn (green after
    // red, blue after green, red after blue) is above the third, and down
    // otherwise; a tie moves it by nothing. Selections between integers
    // only, so that a row vectorises.
    const bool redFull = r == MaxSample;
    const bool greenFull = !redFull && g == MaxSample;
    const int first = redFull ? g : (greenFull ? b : r);
    const int second = redFull ? b : (greenFull ? r : g);
    const bool firstAbove = first > second;
    const int smallest = firstAbove ? second : first;
    const int middle = firstAbove ? first : second;
    const int centre = redFull ? Sixth : (greenFull ? 3 * Sixth : 5 * Sixth);
    s = MaxSample - smallest;
    const int offset = Rescaled(middle, s) * Sixth / MaxSample;
    h = firstAbove ? centre + offset : centre - offset;
    if (h >= FullTurn)
        h -= FullTurn;
}

// One row's colour scaled to a largest sample of 4095 (black to 4095 in
// all three).
[[gnu::always_inline]] inline void NormaliseRowBody(const uint16_t* __restrict Red,
                                                    const uint16_t* __restrict Green,
                                                    const uint16_t* __restrict Blue,
                                                    uint16_t* __restrict ColourRed,
                                                    uint16_t* __restrict ColourGreen,
                                                    uint16_t* __restrict ColourBlue, int Width)
{
    for (int x = 0; x < Width; ++x) {
        const int r = Red[x], g = Green[x], b = Blue[x];
        const int v = std::max(r, std::max(g, b));
        const int d = std::max(v, 1);
        // Divided unconditionally, so that the selection is one of integers.
        const int sr = ScaledToFull(r, d), sg = ScaledToFull(g, d), sb = ScaledToFull(b, d);
        ColourRed[x] = static_cast<uint16_t>(v == 0 ? MaxSample : sr);
        ColourGreen[x] = static_cast<uint16_t>(v == 0 ? MaxSample : sg);
        ColourBlue[x] = static_cast<uint16_t>(v == 0 ? MaxSample : sb);
    }
}

PICTOREL_VECTOR_CLONES(NormaliseRow, NormaliseRowBody, Avx2)

// The value (the largest sample) of one row in place of its red.
[[gnu::always_inline]] inline void ValueRowBody(uint16_t* __restrict Red,
                                                const uint16_t* __restrict Green,
                                                const uint16_t* __restrict Blue, int Width)
{
    for (int x = 0; x < Width; ++x)
        Red[x] = std::max(Red[x], std::max(Green[x], Blue[x]));
}

PICTOREL_VECTOR_CLONES(ValueRow, ValueRowBody, Avx2)

// The smoothed sample of Count inner pixels: the window mean, blended with
// the centre by Strength percent.
[[gnu::always_inline]] inline void BlendMeansBody(const uint64_t* __restrict Weighted,
                                                  const uint32_t* __restrict Weights,
                                                  const uint16_t* __restrict Centres,
                                                  uint16_t* __restrict Smoothed, int Count,
                                                  int Strength)
{
    // A weighted sum of the window stays below 2^31 (checked below), so it
    // converts through 32 bits, which vectorises.
    static_assert(int64_t(WindowSamples) * FullWeight * MaxSample < (int64_t(1) << 31));
    for (int i = 0; i < Count; ++i) {
        const int mean = static_cast<int>(static_cast<double>(static_cast<int32_t>(Weighted[i])) /
                                          static_cast<double>(static_cast<int32_t>(Weights[i])));
        Smoothed[i] = static_cast<uint16_t>(Blend::ByPercent(Centres[i], mean, Strength));
    }
}

PICTOREL_VECTOR_CLONES(BlendMeans, BlendMeansBody, Avx2)

// The smoothed colour of Count inner pixels scaled back to a largest sample
// of 4095, in place; a colour smoothed to black keeps the unsmoothed one.
[[gnu::always_inline]] inline void RenormaliseBody(uint16_t* __restrict Red,
                                                   uint16_t* __restrict Green,
                                                   uint16_t* __restrict Blue,
                                                   const uint16_t* const Unsmoothed[3], int Count)
{
    const uint16_t* __restrict unsmoothedRed = Unsmoothed[0];
    const uint16_t* __restrict unsmoothedGreen = Unsmoothed[1];
    const uint16_t* __restrict unsmoothedBlue = Unsmoothed[2];
    for (int i = 0; i < Count; ++i) {
        const int r = Red[i], g = Green[i], b = Blue[i];
        const int m = std::max(r, std::max(g, b));
        const int d = std::max(m, 1);
        const int sr = ScaledToFull(r, d), sg = ScaledToFull(g, d), sb = ScaledToFull(b, d);
        const int ur = unsmoothedRed[i], ug = unsmoothedGreen[i], ub = unsmoothedBlue[i];
        Red[i] = static_cast<uint16_t>(m > 0 ? sr : ur);
        Green[i] = static_cast<uint16_t>(m > 0 ? sg : ug);
        Blue[i] = static_cast<uint16_t>(m > 0 ? sb : ub);
    }
}

PICTOREL_VECTOR_CLONES(Renormalise, RenormaliseBody, Avx2)

// Saturation and hue of one row of normalised colours.
[[gnu::always_inline]] inline void SaturationHueRowBody(const uint16_t* __restrict Red,
                                                        const uint16_t* __restrict Green,
                                                        const uint16_t* __restrict Blue,
                                                        uint16_t* __restrict Saturation,
                                                        uint16_t* __restrict Hue, int Width)
{
    for (int x = 0; x < Width; ++x) {
        int s, h;
        NormalisedToSaturationHue(Red[x], Green[x], Blue[x], s, h);
        Saturation[x] = static_cast<uint16_t>(s);
        Hue[x] = static_cast<uint16_t>(h);
    }
}

PICTOREL_VECTOR_CLONES(SaturationHueRow, SaturationHueRowBody, Avx2)

// The plain conversion of one row in place.
[[gnu::always_inline]] inline void ValueSaturationHueRowBody(uint16_t* __restrict Red,
                                                             uint16_t* __restrict Green,
                                                             uint16_t* __restrict Blue, int Width)
{
    for (int x = 0; x < Width; ++x) {
        int v, s, h;
        PixelToValueSaturationHue(Red[x], Green[x], Blue[x], v, s, h);
        Red[x] = static_cast<uint16_t>(v);
        Green[x] = static_cast<uint16_t>(s);
        Blue[x] = static_cast<uint16_t>(h);
    }
}

PICTOREL_VECTOR_CLONES(ValueSaturationHueRow, ValueSaturationHueRowBody, Avx2)

// Back from value, saturation and hue, one row in place: within each sixth
// of the turn one channel is full, one is at 4095 - S and the third runs
// between them (rising towards full or falling away from it as the hue goes
// on); the three factors are then scaled by the value. A hue of 18000 or
// more counts in the last sixth.
[[gnu::always_inline]] inline void RedGreenBlueRowBody(uint16_t* __restrict Red,
                                                       uint16_t* __restrict Green,
                                                       uint16_t* __restrict Blue, int Width)
{
    for (int x = 0; x < Width; ++x) {
        const int v = Red[x], s = Green[x], h = Blue[x];
        const int sixth = std::min(h / Sixth, 5);
        const int into = h - sixth * Sixth;
        // How far each factor lies below full: the rising one by the rest
        // of the sixth, the falling one by the part gone, the low one by S;
        // each channel takes one of them (or none) by the sixth, as a
        // product with the comparison so that the loop has no branches (the
        // first and last sixth are the two where sixth x (5 - sixth) is 0).
        const int belowRising = (Sixth - into) * s / Sixth;
        const int belowFalling = into * s / Sixth;
        const int fr = MaxSample - s * ((sixth >= 3) & (sixth <= 4)) - belowRising * (sixth == 5) -
                       belowFalling * (sixth == 2);
        const int fg = MaxSample - s * (sixth * (5 - sixth) == 0) - belowRising * (sixth == 1) -
                       belowFalling * (sixth == 4);
        const int fb = MaxSample - s * ((sixth >= 1) & (sixth <= 2)) - belowRising * (sixth == 3) -
                       belowFalling * (sixth == 0);
        // Every factor is at least 4095 - S >= 0: unsigned 32-bit
        // arithmetic gives the same quotients and vectorises.
        Red[x] = static_cast<uint16_t>(uint32_t(fr * v) / uint32_t(MaxSample));
        Green[x] = static_cast<uint16_t>(uint32_t(fg * v) / uint32_t(MaxSample));
        Blue[x] = static_cast<uint16_t>(uint32_t(fb * v) / uint32_t(MaxSample));
    }
}

PICTOREL_VECTOR_CLONES(RedGreenBlueRow, RedGreenBlueRowBody, Avx2)

// Value, saturation and hue of picture row y, whose normalised colour is
// at Offset in Colour (rows of Width samples, Reach of them above and below
// where the picture has them); rows within Reach of the top or bottom, and
// every row at no strength, are converted unsmoothed.
void ConvertSmoothedRow(TPixelArray& Planes, const std::unique_ptr<uint16_t[]> (&Colour)[3],
                        size_t Offset, int y, int Width, int Height, int Strength,
                        uint64_t* Weighted, uint32_t* Weights, std::vector<uint16_t> (&Smoothed)[3])
{
    const int firstColumn = Reach;
    const int lastColumn = Width - 1 - Reach;
    const int count = std::max(lastColumn - firstColumn + 1, 0);
    const uint16_t* colour[3] = {Colour[0].get() + Offset, Colour[1].get() + Offset,
                                 Colour[2].get() + Offset};
    ValueRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Width);
    uint16_t* planeSaturation = Planes.Row(1, y);
    uint16_t* planeHue = Planes.Row(2, y);
    // At no strength the blend keeps every centre, and a normalised colour
    // renormalises to itself: the row is that of the border.
    const bool smooth = y >= Reach && y < Height - Reach && count > 0 && Strength > 0;
    if (!smooth) {
        SaturationHueRow(colour[0], colour[1], colour[2], planeSaturation, planeHue, Width);
        return;
    }
    const uint16_t* centres[3];
    for (int c = 0; c < 3; ++c) {
        centres[c] = colour[c] + firstColumn;
        WindowMean::Sums(colour[c] - ptrdiff_t(Reach) * Width, Width, centres[c], count, Reach,
                         FullWeight, Weighted, Weights);
        BlendMeans(Weighted, Weights, centres[c], Smoothed[c].data(), count, Strength);
    }
    Renormalise(Smoothed[0].data(), Smoothed[1].data(), Smoothed[2].data(), centres, count);
    SaturationHueRow(colour[0], colour[1], colour[2], planeSaturation, planeHue, firstColumn);
    SaturationHueRow(Smoothed[0].data(), Smoothed[1].data(), Smoothed[2].data(),
                     planeSaturation + firstColumn, planeHue + firstColumn, count);
    const int after = lastColumn + 1;
    SaturationHueRow(colour[0] + after, colour[1] + after, colour[2] + after,
                     planeSaturation + after, planeHue + after, Width - after);
}

}  // namespace

void THueSaturation::Apply(TPixelArray& Planes, int Width, int Height, int Hue, int Saturation,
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

void THueSaturation::ToValueSaturationHue(TPixelArray& Planes, int Width, int Height,
                                          TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 6, Height, 3 * int64_t(Width), [&](int y) {
        ValueSaturationHueRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Width);
    });
}

void THueSaturation::ToValueSaturationHueSmoothed(TPixelArray& Planes, int Width, int Height,
                                                  int Saturation, TProgressCounter& Progress)
{
    // The conversion scales each colour to a largest sample of 4095 (the
    // normalised colour), keeps that largest sample as the value, and then
    // does, row by row, what reads as three passes:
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
    //
    // The picture is worked in strips of rows: a strip normalises its own
    // rows and the Reach rows on either side into a buffer of its own, then
    // writes its rows' value, saturation and hue in place. The normalised
    // colour of a full picture is never held; only that of the first and
    // last Reach rows of every strip, which its neighbours read, is made
    // before any row changes. The strips give the same numbers however the
    // rows are cut, since every row's result depends on the picture alone.
    const int strength = std::max(Saturation - 100, 0);
    const int firstColumn = Reach;
    const int lastColumn = Width - 1 - Reach;
    const int count = std::max(lastColumn - firstColumn + 1, 0);
    const int innerRows = std::max(Height - 2 * Reach, 0);
    const int rows = std::max(Height, 0);
    // At least 2 Reach + 1 rows a strip, so the rows a strip reads beyond
    // its own are edge rows of its neighbours; about 64 strips, so that
    // every core has several.
    const int stripRows = std::max(2 * Reach + 1, (rows + 63) / 64);
    const int strips = (rows + stripRows - 1) / stripRows;
    const int edgeRows = 2 * Reach;
    // Where the edge buffer holds row y, or -1: the first Reach rows of its
    // strip, then its last Reach (in a short last strip the first take
    // precedence).
    auto edgeSlot = [&](int y) {
        const int strip = y / stripRows;
        const int local = y - strip * stripRows;
        const int length = std::min(stripRows, rows - strip * stripRows);
        if (local < Reach)
            return strip * edgeRows + local;
        if (local >= length - Reach)
            return strip * edgeRows + Reach + local - (length - Reach);
        return -1;
    };
    TPixelArray edges;
    edges.SetSizeForOverwrite(strips * edgeRows, Width);
    ForEachRowStepping(Progress, 3, Height, 3 * int64_t(Width), [&](int y) {
        const int slot = edgeSlot(y);
        if (slot >= 0)
            NormaliseRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), edges.Row(0, slot),
                         edges.Row(1, slot), edges.Row(2, slot), Width);
    });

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
    struct TScratch {
        std::unique_ptr<uint16_t[]> Colour[3];  // rows of the strip and its margins
        std::vector<uint64_t> Weighted;
        std::vector<uint32_t> Weights;
        std::vector<uint16_t> Smoothed[3];
    };
    const size_t bufferSamples = size_t(stripRows + 2 * Reach) * size_t(std::max(Width, 0));
    const TRunContext& run = Progress.Run();
    if (strips > 0)
        run.ParallelFor(strips, 1, [&](int first, int last) {
            TScratch scratch{{}, std::vector<uint64_t>(count), std::vector<uint32_t>(count), {}};
            for (int c = 0; c < 3; ++c) {
                scratch.Colour[c].reset(new uint16_t[bufferSamples]);  // written before read
                scratch.Smoothed[c].resize(count);
            }
            for (int strip = first; strip < last; ++strip) {
                const int begin = strip * stripRows;
                const int end = std::min(begin + stripRows, rows);
                const int top = std::max(begin - Reach, 0);
                const int bottom = std::min(end + Reach, rows);
                // The strip's own rows are still as they came; its
                // neighbours' are read from their edge rows.
                for (int y = top; y < bottom; ++y) {
                    uint16_t* into[3];
                    for (int c = 0; c < 3; ++c)
                        into[c] = scratch.Colour[c].get() + size_t(y - top) * Width;
                    if (y >= begin && y < end) {
                        NormaliseRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), into[0],
                                     into[1], into[2], Width);
                    } else {
                        const int slot = edgeSlot(y);
                        for (int c = 0; c < 3; ++c)
                            std::copy(edges.Row(c, slot), edges.Row(c, slot) + Width, into[c]);
                    }
                }
                for (int y = begin; y < end; ++y) {
                    run.CheckCancel();
                    ConvertSmoothedRow(Planes, scratch.Colour, size_t(y - top) * Width, y, Width,
                                       Height, strength, scratch.Weighted.data(),
                                       scratch.Weights.data(), scratch.Smoothed);
                    for (int64_t step = steps * y / Height; step < steps * (y + 1) / Height; ++step)
                        Progress.Step(stepSize(step));
                }
            }
        });
}

// Stretches the saturations over 0..4095 through a table for their range;
// a range already full, or of nothing, is left alone.
void THueSaturation::StretchSaturation(TPixelArray& Planes, int Width, int Height,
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

void THueSaturation::TurnAndScale(TPixelArray& Planes, int Width, int Height, int Hue,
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

void THueSaturation::ToRedGreenBlue(TPixelArray& Planes, int Width, int Height,
                                    TProgressCounter& Progress)
{
    ForEachRowStepping(Progress, 6, Height, 3 * int64_t(Width), [&](int y) {
        RedGreenBlueRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Width);
    });
}
