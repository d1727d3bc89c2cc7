#include "Levels.h"

#include "Vectorize.h"

#include "common/Luminance.h"
#include "common/RowLoop.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

// The levels arrive on the 8-bit scale.
constexpr int LevelScale = 16;

void CheckRange(const char* field, int value, int low, int high)
{
    if (value < low || value > high)
        throw std::invalid_argument("levels: " + std::string(field) + " " + std::to_string(value) +
                                    " is outside " + std::to_string(low) + ".." +
                                    std::to_string(high));
}

void CheckOrder(const char* maximumField, int maximum, const char* minimumField, int minimum)
{
    if (maximum <= minimum)
        throw std::invalid_argument("levels: " + std::string(maximumField) + " " +
                                    std::to_string(maximum) + " must be above " + minimumField +
                                    " " + std::to_string(minimum));
}

// Fills Table[first .. last - 1] with a line from y0 rising by rise over
// last - first entries, in 16.16 fixed point (the positions in 64 bits).
void FixedPointSegment(TToneTable& Table, int first, int last, int y0, int rise)
{
    const int run = last - first;
    if (run <= 0)
        return;
    const int64_t step = (static_cast<int64_t>(rise) << 16) / run;
    int64_t position = static_cast<int64_t>(y0) << 16;
    for (int i = first; i < last; ++i, position += step)
        Table[i] = static_cast<uint16_t>(position >> 16);
}

}  // namespace

TToneTable TLevels::LevelsTable(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                int OutputMax, int OutputGamma)
{
    const int inMin = LevelScale * InputMin, inMax = LevelScale * InputMax;
    const int outMin = LevelScale * OutputMin, outMax = LevelScale * OutputMax;
    // The knee: the gammas move it along each side of the straight line.
    const int rise = (outMax - outMin) * OutputGamma / 100;
    const int run = (inMax - inMin) * InputGamma / 100;

    TToneTable table;
    std::fill(table.begin(), table.begin() + inMin, static_cast<uint16_t>(outMin));
    FixedPointSegment(table, inMin, inMin + run, outMin, rise);
    FixedPointSegment(table, inMin + run, inMax, outMin + rise, outMax - (outMin + rise));
    std::fill(table.begin() + inMax, table.end(), static_cast<uint16_t>(outMax));
    return table;
}

TLevels::TCurve TLevels::LevelsCurve(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                     int OutputMax, int OutputGamma)
{
    // The same numbers as LevelsTable: the table's segments add Step to a
    // position starting at y0 << 16, which after k entries is exactly
    // (y0 << 16) + k x Step, below 4080 << 16.
    const int inMin = LevelScale * InputMin, inMax = LevelScale * InputMax;
    const int outMin = LevelScale * OutputMin, outMax = LevelScale * OutputMax;
    const int rise = (outMax - outMin) * OutputGamma / 100;
    const int run = (inMax - inMin) * InputGamma / 100;
    const int run2 = inMax - (inMin + run);
    const auto step = [](int segmentRise, int segmentRun) {
        return segmentRun > 0
                   ? static_cast<int32_t>((static_cast<int64_t>(segmentRise) << 16) / segmentRun)
                   : 0;
    };
    TCurve curve;
    curve.InMin = inMin;
    curve.Knee = inMin + run;
    curve.InMax = inMax;
    curve.OutMin = outMin;
    curve.OutMax = outMax;
    curve.Start1 = outMin << 16;
    curve.Step1 = step(rise, run);
    curve.Start2 = (outMin + rise) << 16;
    curve.Step2 = step(outMax - (outMin + rise), run2);
    return curve;
}

namespace {

// One sample on the curve. Clamped into the segments first, so no product
// leaves 32 bits on the segment chosen (the other one is computed unsigned
// and dropped); the ends are chosen afterwards.
inline uint16_t OnCurve(int32_t i, const TLevels::TCurve& c)
{
    const int32_t inside = std::min(std::max(i, c.InMin), c.InMax - 1);
    // Both segments, then the one the sample lies on: selects, not branches.
    const auto line = [](int32_t start, int32_t offset, int32_t step) {
        return static_cast<int32_t>((static_cast<uint32_t>(start) +
                                     static_cast<uint32_t>(offset) * static_cast<uint32_t>(step)) >>
                                    16);
    };
    const int32_t line1 = line(c.Start1, std::max(inside - c.InMin, 0), c.Step1);
    const int32_t line2 = line(c.Start2, std::max(inside - c.Knee, 0), c.Step2);
    int32_t value = inside < c.Knee ? line1 : line2;
    value = i < c.InMin ? c.OutMin : value;
    value = i >= c.InMax ? c.OutMax : value;
    return static_cast<uint16_t>(value);
}

// Blocks of RowBlock samples (see RowLoop.h), written out here so that the
// whole loop is compiled for each form of PICTOREL_VECTOR_CLONES.
[[gnu::always_inline]] inline void CurveRowBody(uint16_t* __restrict Row, int Width,
                                                const TLevels::TCurve Curve)
{
    int x = 0;
    for (; x + RowBlock <= Width; x += RowBlock)
        for (int k = 0; k < RowBlock; ++k)
            Row[x + k] = OnCurve(Row[x + k], Curve);
    for (; x < Width; ++x)
        Row[x] = OnCurve(Row[x], Curve);
}

PICTOREL_VECTOR_CLONES(CurveRow, CurveRowBody, Avx512)

}  // namespace

void TLevels::MapRowOnCurve(uint16_t* Row, int Width, const TCurve& Curve)
{
    CurveRow(Row, Width, Curve);
}

void TLevels::MapPlanesOnCurve(TPixelArray& Planes, int First, int Last, int Width, int Height,
                               const TCurve& Curve, TProgressCounter& Progress)
{
    if (Height <= 0)
        return;
    ForEachRow(Progress, (Last - First) * Height, Width, [&](int index) {
        MapRowOnCurve(Planes.Row(First + index / Height, index % Height), Width, Curve);
    });
}

void TLevels::Apply(TPixelArray& Planes, int Channel, int Width, int Height, int InputMin,
                    int InputMax, int InputGamma, int OutputMin, int OutputMax, int OutputGamma)
{
    CheckRange("InputMin", InputMin, 0, 254);
    CheckRange("InputMax", InputMax, 1, 255);
    CheckRange("InputGamma", InputGamma, 25, 75);
    CheckRange("OutputMin", OutputMin, 0, 254);
    CheckRange("OutputMax", OutputMax, 1, 255);
    CheckRange("OutputGamma", OutputGamma, 25, 75);
    CheckOrder("InputMax", InputMax, "InputMin", InputMin);
    CheckOrder("OutputMax", OutputMax, "OutputMin", OutputMin);
    if (Channel < LuminanceChannel || Channel > BlueChannel)
        return;

    const int64_t rows = std::max(Height, 0);
    // The channels are computed per sample on the curve's two segments
    // (vector lanes, no lookups); the luminance goes through the table.
    const TCurve curve =
        LevelsCurve(InputMin, InputMax, InputGamma, OutputMin, OutputMax, OutputGamma);
    switch (Channel) {
    case LuminanceChannel: {
        TProgressCounter progress(OnProgress, this, 5 * rows, *Run);
        MapLuminanceOnly(
            Planes, Width, Height,
            LevelsTable(InputMin, InputMax, InputGamma, OutputMin, OutputMax, OutputGamma),
            progress);
        break;
    }
    case AllChannels: {
        TProgressCounter progress(OnProgress, this, 3 * rows, *Run);
        MapPlanesOnCurve(Planes, 0, TPixelArray::PlaneCount, Width, Height, curve, progress);
        break;
    }
    default: {
        TProgressCounter progress(OnProgress, this, rows, *Run);
        const int plane = Channel - RedChannel;
        MapPlanesOnCurve(Planes, plane, plane + 1, Width, Height, curve, progress);
        break;
    }
    }
}

// The curve on the luminance alone, through the shared split and recombination
// (in one pass, common/Luminance.h): the luminance
// goes through the table scaled by 3 (the tripled scale of the recombination),
// so each channel moves by three times the change of the luminance.
void TLevels::MapLuminanceOnly(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                               TProgressCounter& Progress)
{
    TToneTable tripled;
    for (int i = 0; i < ToneTableSize; ++i)
        tripled[i] = static_cast<uint16_t>(3 * Table[i]);
    MapAndRecombineLuminance(Planes, Width, Height, tripled, Progress, 1);
}

// ---- Histogram

void TLevels::DrawHistogram(const TPixelArray& Planes, TPixelArray& Histogram, int Channel,
                            int Width, int Height)
{
    int64_t bins[HistogramWidth];
    if (Channel == LuminanceChannel || (Channel >= RedChannel && Channel <= BlueChannel)) {
        CountBins(Planes, Channel == LuminanceChannel ? -1 : Channel - RedChannel, Width, Height,
                  bins);
        for (int p = 0; p < TPixelArray::PlaneCount; ++p)
            DrawBars(Histogram, p, bins, 0, MaxSample);
    } else if (Channel == AllChannels) {
        for (int p = 0; p < TPixelArray::PlaneCount; ++p) {
            CountBins(Planes, p, Width, Height, bins);
            DrawBars(Histogram, p, bins, MaxSample, 0);
        }
    }
}

void TLevels::CountBins(const TPixelArray& Planes, int Plane, int Width, int Height,
                        int64_t (&Bins)[HistogramWidth])
{
    // The counts are 64-bit: a flat picture of some 33 million pixels would
    // overflow 32 bits once the bar height multiplies them by 64.
    std::fill(std::begin(Bins), std::end(Bins), 0);
    for (int y = 0; y < Height; ++y) {
        if (Plane < 0) {
            const uint16_t* red = Planes.Row(0, y);
            const uint16_t* green = Planes.Row(1, y);
            const uint16_t* blue = Planes.Row(2, y);
            for (int x = 0; x < Width; ++x)
                ++Bins[(red[x] + green[x] + blue[x]) / 96];
        } else {
            const uint16_t* row = Planes.Row(Plane, y);
            for (int x = 0; x < Width; ++x)
                ++Bins[row[x] >> 5];
        }
    }
    // Two running passes in place: upward bin[k - 1] += bin[k], then downward
    // bin[k + 1] += bin[k]. An inner bin ends as h[k - 1] + 2 h[k] + h[k + 1];
    // the first as h[0] + h[1], the last as h[126] + 2 h[127].
    for (int k = 1; k < HistogramWidth; ++k)
        Bins[k - 1] += Bins[k];
    for (int k = HistogramWidth - 2; k >= 0; --k)
        Bins[k + 1] += Bins[k];
}

void TLevels::DrawBars(TPixelArray& Histogram, int Plane, const int64_t (&Bins)[HistogramWidth],
                       uint16_t Bar, uint16_t Background)
{
    const int64_t largest = *std::max_element(std::begin(Bins), std::end(Bins));
    for (int x = 0; x < HistogramWidth; ++x) {
        // A picture with no rows counts nothing: background only.
        const int bar = largest > 0 ? static_cast<int>(Bins[x] * HistogramHeight / largest) : 0;
        for (int y = 0; y < HistogramHeight; ++y)
            Histogram(Plane, y, x) = y >= HistogramHeight - bar ? Bar : Background;
    }
}
