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
// No luminance plane is stored: the recombination takes the complement sums
// from the picture's samples, still untouched, and writes all three channels
// of a row in one pass.
#pragma once

#include "Planes.h"

#include "common/ToneTable.h"

#include <cstdint>

// The smallest and largest luminance (r + g + b) div 3 of the picture;
// Minimum > Maximum when it has no pixel.
struct TLuminanceRange {
    int Minimum, Maximum;
};

// Reads the picture for its luminance range, changing nothing. Progress: row
// y reports steps StepsPerRow x y .. StepsPerRow x (y + 1) - 1 of a list
// whose first Height steps are of 3 and the rest of 1 (a split of 3 a row,
// then passes of 1 a row), so that with one thread the sequence of
// fractions is that of those passes one after the other.
TLuminanceRange ScanLuminance(const TPixelArray& Planes, int Width, int Height,
                              TProgressCounter& Progress, int StepsPerRow);

// Sets every sample to clamp(Table[L] - complement sum): the split, the
// table (to the tripled scale) and the recombination in one pass, each
// pixel's luminance going through the table and straight into the
// recombination, so no plane is stored and the picture is read and written
// once. Progress: row y reports steps StepsPerRow x y .. StepsPerRow x
// (y + 1) - 1 of a list whose first Height steps are of SplitStepPerRow and
// the rest of 1; the default is a split, the mapping (1 a row) and the
// recombination (3 a row: one for each plane), so that with one thread the
// sequence of fractions is that of the three passes one after the other.
void MapAndRecombineLuminance(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                              TProgressCounter& Progress, int SplitStepPerRow, int StepsPerRow = 5);
