// The passes of brightness/contrast, in the order they run. Arithmetic is on
// 32-bit signed integers with '/' truncating toward zero, as everywhere in
// the filters.
#include "BrightnessContrast.h"

#include "common/Luminance.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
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
void TBrightnessContrast::Apply(TPixelArray& Planes, int Width, int Height, int Brightness,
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
// Brightness and the stretch work on the luminance alone: each pixel's
// luminance L = (r + g + b) div 3 goes through a table onto the tripled scale
// of the sum r + g + b, and the recombination moves each channel by the
// change (common/Luminance.h). Brightness and the stretch are two tables in a
// row, so they are composed into one and the picture is read and written in
// a single pass; the stretch only needs the range of the luminance first,
// which one read-only scan finds.
//
// Progress counts the steps of the separate passes this replaces, in their
// order: the split (3 a row), brightness (1 a row), the scan (1 a row), the
// stretch (1 a row), the recombination (3 a row). The scan reports the first
// three runs of that list spread evenly over its rows, the last pass the rest.
void TBrightnessContrast::AdjustLuminance(TPixelArray& Planes, int Width, int Height,
                                          int Brightness, bool MaximizeLuminance,
                                          TProgressCounter& Progress)
{
    // Brightness alone needs no scan: one pass maps and recombines each
    // pixel.
    if (!MaximizeLuminance) {
        MapAndRecombineLuminance(Planes, Width, Height, BrightnessTable(Brightness), Progress, 3);
        return;
    }
    const bool brighten = Brightness != Unchanged;
    TToneTable table;
    if (brighten)
        table = BrightnessTable(Brightness);
    else
        for (int i = 0; i < ToneTableSize; ++i)
            table[i] = static_cast<uint16_t>(i);

    const TLuminanceRange luminance =
        ScanLuminance(Planes, Width, Height, Progress, brighten ? 3 : 2);
    // The brightness table never falls (a test checks every setting), so the
    // extremes of the mapped luminance are the mapped extremes.
    const int minimum = luminance.Minimum <= luminance.Maximum ? table[luminance.Minimum] : 0;
    const int maximum = luminance.Minimum <= luminance.Maximum ? table[luminance.Maximum] : 0;
    const int range = maximum - minimum;

    if (range > 0) {
        // The stretch onto 0..12287 after the table, one division per entry.
        // Entries outside the scanned range are never read.
        for (int i = 0; i < ToneTableSize; ++i) {
            const int v = std::clamp<int>(table[i], minimum, maximum);
            table[i] = static_cast<uint16_t>((v - minimum) * TripledTop / range);
        }
        MapAndRecombineLuminance(Planes, Width, Height, table, Progress, 1, 4);
        return;
    }
    if (brighten) {
        // Every pixel has the same luminance: the stretch does not run (its
        // steps are never counted), brightness does.
        MapAndRecombineLuminance(Planes, Width, Height, table, Progress, 1, 3);
        return;
    }
    // Only the stretch was asked for and every pixel has the same luminance:
    // taking each pixel's tripled luminance as its own sum r + g + b makes the
    // recombination give back every sample as it was, so the planes are left
    // alone; the recombination's rows are still counted.
    for (int row = 0; row < 3 * Height; ++row) {
        Progress.Run().CheckCancel();
        Progress.Step();
    }
}

// ---- Tables
//
// Both tables start from a straight line clipped to 0..4095, are smoothed so
// that the clipped ends turn into soft shoulders, and are then blended with
// the identity by how far the setting is from 100.

// Brightness: the line is the identity shifted by up to half the range; the
// table's values are on the tripled scale of the luminance split.
TToneTable TBrightnessContrast::BrightnessTable(int Brightness)
{
    const int offset = ((Brightness - Unchanged) * 4096) / 200;
    TToneTable curve;
    for (int i = 0; i < ToneTableSize; ++i)
        curve[i] = static_cast<uint16_t>(ClampSample(i + offset));
    SmoothCurve(curve, 0, MaxSample, 1024);

    const int distance = std::abs(Brightness - Unchanged);
    TToneTable table;
    for (int i = 0; i < ToneTableSize; ++i)
        table[i] =
            static_cast<uint16_t>((3 * i * (100 - distance) + 3 * curve[i] * distance) / 100);
    return table;
}

// Contrast: the line turns about the middle grey 2048; above 100 its slope
// rises twice as fast (101..200 gives 102..300 percent).
TToneTable TBrightnessContrast::ContrastTable(int Contrast)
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
void TBrightnessContrast::SmoothCurve(TToneTable& Curve, int LowPad, int HighPad, int HalfWidth)
{
    constexpr int Start = ToneTableSize;  // index of Curve[0] in the padded run
    const int shift = static_cast<int>(std::bit_width(static_cast<unsigned>(2 * HalfWidth))) - 1;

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
