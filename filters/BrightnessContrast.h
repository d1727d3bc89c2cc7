// Brightness and contrast: makes the picture lighter or darker, flattens or
// steepens its tones, and can stretch its luminance over the whole range.
// Brightness and the stretch move the three channels of a pixel together, so
// colours keep their differences; contrast runs every sample through a table.
//
// This module is the model that every filter module follows, in this order:
//  1. a few lines saying what the filter does for the user (above);
//  2. the class: OnProgress, then the entry operation(s) with the ranges of
//     their settings, in the order the image document passes them;
//  3. the algorithm as a few private steps named after its passes, each short
//     enough to read at once; the .cpp keeps them in the order they run.
// What every filter may assume and must keep (planes lent and changed in
// place, samples 0..4095, progress counted per row) is written once in
// Planes.h; a module documents only where it differs or adds to it.
#pragma once

#include "Planes.h"

#include "common/ToneTable.h"

class TBrightnessContrast {
public:
    // Called with (this filter, fraction done) after each row of each pass.
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Brightness 0..200 and Contrast 0..200, 100 leaving each unchanged;
    // MaximizeLuminance stretches the luminance over the whole range.
    // Progress counts 6 steps a row for the luminance split and recombination
    // (when brightness is not 100 or the stretch is on), 1 for brightness,
    // 2 for the stretch (its scan and its pass) and 3 for contrast. When the
    // luminance of every pixel is the same the stretch pass does not run, and
    // the last fraction reported stays below 1.
    // Throws std::invalid_argument, before any sample changes, when
    // Brightness or Contrast lies outside 0..200.
    void Apply(TPixelArray& Planes, int Width, int Height, int Brightness, int Contrast,
               bool MaximizeLuminance);

    // The final tone tables of one call, exposed so that their values can be
    // checked on their own. BrightnessTable maps a luminance 0..4095 to the
    // tripled scale 0..12285; ContrastTable maps a sample to a sample.
    static TToneTable BrightnessTable(int Brightness);
    static TToneTable ContrastTable(int Contrast);

private:
    // Luminance path: brightness, then the stretch of the result from its
    // Min..Max to 0..12287 (3 x 4095 + 2), each channel moved by the change.
    void AdjustLuminance(TPixelArray& Planes, int Width, int Height, int Brightness,
                         bool MaximizeLuminance, TProgressCounter& Progress);
    // Eight passes of a running box mean over 2 x HalfWidth entries; entries
    // past either end of the table read as the pad values.
    static void SmoothCurve(TToneTable& Curve, int LowPad, int HighPad, int HalfWidth);
};
