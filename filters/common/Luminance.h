// The luminance split and recombination of the tone filters that change how
// bright a pixel is while keeping its colour (brightness/contrast, levels).
//
// Split: each pixel becomes its luminance L = (r + g + b) div 3 and, for each
// channel, its complement sum: the sum of the three samples minus that
// channel's sample. A filter then changes the luminance plane, bringing it to
// the tripled scale of the sums (0 .. 3 x 4095 and a little more), and the
// recombination sets each sample to clamp(L3 - complement sum). Since
// L3 - (sum - sample) = sample + (L3 - sum), all three channels of a pixel
// move by the same amount and the differences between them (the colour)
// stay, except where a channel hits 0 or 4095.
//
// Only the luminance is stored. The picture's samples stay untouched until
// the recombination, which therefore takes the complement sums from them and
// writes all three channels of a row in one pass; it still counts one
// progress step per row of each plane, as three separate passes would.
#pragma once

#include "AIDefinitions.h"

#include "common/ToneTable.h"

#include <cstdint>
#include <memory>

// The luminance work plane, Height x Width 16-bit words. Allocated by the
// constructor (before any sample of the picture changes, so that running out
// of memory leaves the picture untouched) and released by the destructor.
// Every word is written by SplitLuminance before it is read.
class TLuminanceSplit {
public:
    TLuminanceSplit(int Width, int Height);

    uint16_t* Luminance(int Row) { return FData.Row(Row); }
    const uint16_t* Luminance(int Row) const { return FData.Row(Row); }

private:
    TPlane<uint16_t> FData;
};

// Fills Split from the picture, row by row; each row adds StepPerRow to
// Progress.
void SplitLuminance(const TPixelArray& Planes, int Width, int Height, TLuminanceSplit& Split,
                    TProgressCounter& Progress, int StepPerRow);

// Replaces every luminance L (still on the single scale 0..4095) by Table[L];
// one step per row.
void MapLuminance(TLuminanceSplit& Split, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress);

// Sets every sample to clamp(L3 - complement sum), L3 being the luminance
// plane on the tripled scale; three steps per row (one for each plane).
void RecombineLuminance(TPixelArray& Planes, int Width, int Height, const TLuminanceSplit& Split,
                        TProgressCounter& Progress);

// SplitLuminance, MapLuminance with Table (to the tripled scale) and
// RecombineLuminance in one pass, when nothing else needs the luminance
// plane: each pixel's luminance goes through the table and straight into the
// recombination, so no plane is stored and the picture is read and written
// once. The same bytes as the three passes. Progress counts the same steps
// and, with one thread, reports the same sequence of fractions as the three
// passes would (SplitStepPerRow a row for the split, then 1 a row for the
// mapping, then 3 a row), spread evenly over the rows of the one pass.
void MapAndRecombineLuminance(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                              TProgressCounter& Progress, int SplitStepPerRow);
