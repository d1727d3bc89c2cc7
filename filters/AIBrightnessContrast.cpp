// The passes of brightness/contrast, in the order they run. Arithmetic is on
// 32-bit signed integers with '/' truncating toward zero, as everywhere in
// the filters.
#include "AIBrightnessContrast.h"

#include "common/Luminance.h"
#include "common/RowLoop.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

constexpr int Unchanged = 100;

// The top of the range the stretch maps the luminance onto, 3 x 4095 + 2 on
// the tripled scale of the recombination.
constexpr int TripledTop = 3 * MaxSample + 2;

void CheckPercent(const char* field, int value)
{
    if (value < 0 || value > 200)
        throw std::invalid_argument("brightness-contrast: " + std::string(field) + " " +
                                    std::to_string(value) + " is outside 0..200");
}

}  // namespace

// ---- Entry operation
//
// A filter's entry operation does three things only: check its settings,
// work out the progress total of the passes that will run, and call those
// passes. The total is computed up front from the settings alone, so that
// every fraction reported is final (a pass that turns out not to be needed,
// like the stretch of a flat picture, simply never adds its steps).
void TAIBrightnessContrast::Apply(TPixelArray& Planes, int Width, int Height, int Brightness,
                                  int Contrast, bool MaximizeLuminance)
{
    CheckPercent("Brightness", Brightness);
    CheckPercent("Contrast", Contrast);

    const bool luminancePath = MaximizeLuminance || Brightness != Unchanged;
    const int64_t rows = Height > 0 ? Height : 0;
    int64_t total = 0;
    if (luminancePath)
        total += 6 * rows;  // split 3 a row, recombination 1 a row of each plane
    if (Brightness != Unchanged)
        total += rows;
    if (MaximizeLuminance)
        total += 2 * rows;  // scan and stretch
    if (Contrast != Unchanged)
        total += 3 * rows;
    // Every pass runs its rows on the threads of Run; the counter takes
    // their steps in any order and reports them monotone.
    TProgressCounter progress(OnProgress, this, total, *Run);

    if (luminancePath)
        AdjustLuminance(Planes, Width, Height, Brightness, MaximizeLuminance, progress);
    if (Contrast != Unchanged)
        MapAllPlanes(Planes, Width, Height, ContrastTable(Contrast), progress);
}

// ---- Pass: the luminance path
//
// Brightness and the stretch work on the luminance alone. The shared split
// (common/Luminance.h) turns the picture into its luminance and three
// complement sums, the luminance is brought to the tripled scale of the sums,
// and the recombination moves each channel by the change of that luminance.
void TAIBrightnessContrast::AdjustLuminance(TPixelArray& Planes, int Width, int Height,
                                            int Brightness, bool MaximizeLuminance,
                                            TProgressCounter& Progress)
{
    // Brightness alone needs no luminance plane: one pass maps and
    // recombines each pixel.
    if (!MaximizeLuminance) {
        MapAndRecombineLuminance(Planes, Width, Height, BrightnessTable(Brightness), Progress, 3);
        return;
    }
    // Allocated before any sample changes: out of memory leaves the picture
    // as it was.
    TLuminanceSplit split(Width, Height);
    SplitLuminance(Planes, Width, Height, split, Progress, 3);

    bool tripled = false;
    if (Brightness != Unchanged) {
        MapLuminance(split, Width, Height, BrightnessTable(Brightness), Progress);
        tripled = true;
    }
    if (MaximizeLuminance && StretchLuminance(split, Width, Height, Progress))
        tripled = true;

    if (tripled) {
        RecombineLuminance(Planes, Width, Height, split, Progress);
        return;
    }
    // Only the stretch was asked for and every pixel has the same luminance:
    // the plane is still on the single scale. Taking each pixel's tripled
    // luminance as its own sum r + g + b makes the recombination give back
    // every sample as it was, so the planes are left alone; the
    // recombination's rows are still counted.
    for (int row = 0; row < 3 * Height; ++row) {
        Progress.Run().CheckCancel();
        Progress.Step();
    }
}

// ---- Pass: the luminance stretch
//
// One scan for the smallest and largest luminance, then one pass through a
// table built for that range (one division per table entry, none per pixel).

namespace {

// Widens Minimum..Maximum to take in every sample of the row. Each lane of a
// block keeps its own extremes, so the loop vectorises (see RowLoop.h).
PICTOREL_ROW_FUNCTION void WidenRange(const uint16_t* __restrict row, int Width, int& Minimum,
                                      int& Maximum)
{
    uint16_t low[RowBlock], high[RowBlock];
    std::fill(std::begin(low), std::end(low), static_cast<uint16_t>(Minimum));
    std::fill(std::begin(high), std::end(high), static_cast<uint16_t>(Maximum));
    int x = 0;
    for (; x + RowBlock <= Width; x += RowBlock)
        for (int k = 0; k < RowBlock; ++k) {
            const uint16_t v = row[x + k];
            low[k] = v < low[k] ? v : low[k];
            high[k] = v > high[k] ? v : high[k];
        }
    for (; x < Width; ++x) {
        low[0] = std::min(low[0], row[x]);
        high[0] = std::max(high[0], row[x]);
    }
    Minimum = *std::min_element(std::begin(low), std::end(low));
    Maximum = *std::max_element(std::begin(high), std::end(high));
}

}  // namespace

bool TAIBrightnessContrast::StretchLuminance(TLuminanceSplit& Split, int Width, int Height,
                                             TProgressCounter& Progress)
{
    // Each range of rows widens its own extremes; minimum and maximum
    // combine exactly in any order.
    struct TExtremes {
        int Minimum, Maximum;
    };
    const TExtremes extremes = ReduceRows(
        Progress.Run(), &Progress, Height, Width, TExtremes{TripledTop, 0},
        [&](int y, TExtremes& e) { WidenRange(Split.Luminance(y), Width, e.Minimum, e.Maximum); },
        [](TExtremes& into, const TExtremes& from) {
            into.Minimum = std::min(into.Minimum, from.Minimum);
            into.Maximum = std::max(into.Maximum, from.Maximum);
        });
    const int minimum = extremes.Minimum;
    const int maximum = extremes.Maximum;
    const int range = maximum - minimum;
    if (range <= 0)
        return false;

    // The luminance is at most 12285 here (the brightness table's top).
    std::array<uint16_t, TripledTop + 1> stretch{};
    for (int v = minimum; v <= maximum; ++v)
        stretch[v] = static_cast<uint16_t>((v - minimum) * TripledTop / range);
    ForEachRow(Progress, Height, Width, [&](int y) {
        uint16_t* luminance = Split.Luminance(y);
        for (int x = 0; x < Width; ++x)
            luminance[x] = stretch[luminance[x]];
    });
    return true;
}

// ---- Tables
//
// Both tables start from a straight line clipped to 0..4095, are smoothed so
// that the clipped ends turn into soft shoulders, and are then blended with
// the identity by how far the setting is from 100.

// Brightness: the line is the identity shifted by up to half the range; the
// table's values are on the tripled scale of the luminance split.
TToneTable TAIBrightnessContrast::BrightnessTable(int Brightness)
{
    const int offset = ((Brightness - Unchanged) * 4096) / 200;
    TToneTable curve;
    for (int i = 0; i < ToneTableSize; ++i)
        curve[i] = static_cast<uint16_t>(ClampSample(i + offset));
    SmoothCurve(curve, 0, MaxSample, 1024);

    const int distance = std::abs(Brightness - Unchanged);
    TToneTable table;
    for (int i = 0; i < ToneTableSize; ++i)
        table[i] = static_cast<uint16_t>((3 * i * (100 - distance) + 3 * curve[i] * distance) / 100);
    return table;
}

// Contrast: the line turns about the middle grey 2048; above 100 its slope
// rises twice as fast (101..200 gives 102..300 percent).
TToneTable TAIBrightnessContrast::ContrastTable(int Contrast)
{
    const int slope = Contrast <= Unchanged ? Contrast : 2 * (Contrast - Unchanged) + Unchanged;
    TToneTable curve;
    for (int i = 0; i < ToneTableSize; ++i)
        curve[i] = static_cast<uint16_t>(ClampSample(2048 + ((i - 2048) * slope) / 100));
    SmoothCurve(curve, curve[0], curve[MaxSample], 256);

    // The blend weight comes from the setting itself, not from the slope.
    const int distance = std::abs(Contrast - Unchanged);
    TToneTable table;
    for (int i = 0; i < ToneTableSize; ++i)
        table[i] = static_cast<uint16_t>((curve[i] * distance + (100 - distance) * i) / 100);
    return table;
}

// ---- Shared step of both tables: the curve smoothing
//
// Out[j] is the mean of Curve[j - h .. j + h - 1] (h entries before j, h - 1
// after), truncated by a shift since the window is a power of two. The sum
// runs along the table: the entry at j - h leaves it and the entry at j + h
// enters it. The curve sits between two pad runs of a full table length each,
// which never change, so the window can read past both ends.
void TAIBrightnessContrast::SmoothCurve(TToneTable& Curve, int LowPad, int HighPad, int HalfWidth)
{
    constexpr int Start = ToneTableSize;  // index of Curve[0] in the padded run
    const int shift = std::bit_width(static_cast<unsigned>(2 * HalfWidth)) - 1;

    std::array<int32_t, 3 * ToneTableSize> padded;
    std::fill(padded.begin(), padded.begin() + Start, LowPad);
    std::copy(Curve.begin(), Curve.end(), padded.begin() + Start);
    std::fill(padded.begin() + Start + ToneTableSize, padded.end(), HighPad);

    std::array<int32_t, ToneTableSize> out;
    for (int pass = 0; pass < 8; ++pass) {
        int32_t sum = 0;
        for (int k = -HalfWidth; k < HalfWidth; ++k)
            sum += padded[Start + k];
        for (int j = 0; j < ToneTableSize; ++j) {
            out[j] = sum >> shift;
            sum += padded[Start + j + HalfWidth] - padded[Start + j - HalfWidth];
        }
        std::copy(out.begin(), out.end(), padded.begin() + Start);
    }
    for (int i = 0; i < ToneTableSize; ++i)
        Curve[i] = static_cast<uint16_t>(padded[Start + i]);
}
