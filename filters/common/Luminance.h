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
#pragma once

#include "AIDefinitions.h"

#include "common/ToneTable.h"

#include <cstdint>
#include <vector>

// Four work planes of Height x Width 16-bit words: plane 0 the luminance,
// planes 1, 2, 3 the complement sums of red, green and blue. Allocated
// zero-filled by the constructor (before any sample of the picture changes,
// so that running out of memory leaves the picture untouched) and released
// by the destructor.
class TLuminanceSplit {
public:
    TLuminanceSplit(int Width, int Height);

    uint16_t* Luminance(int Row) { return Plane(0, Row); }
    const uint16_t* Luminance(int Row) const { return Plane(0, Row); }
    // Channel 0 red, 1 green, 2 blue.
    uint16_t* Complement(int Channel, int Row) { return Plane(1 + Channel, Row); }
    const uint16_t* Complement(int Channel, int Row) const { return Plane(1 + Channel, Row); }

private:
    uint16_t* Plane(int Plane, int Row)
    {
        return FData.data() + (static_cast<size_t>(Plane) * FHeight + Row) * FWidth;
    }
    const uint16_t* Plane(int Plane, int Row) const
    {
        return FData.data() + (static_cast<size_t>(Plane) * FHeight + Row) * FWidth;
    }

    std::vector<uint16_t> FData;
    size_t FWidth;
    size_t FHeight;
};

// Fills Split from the picture, row by row; each row adds StepPerRow to
// Progress.
void SplitLuminance(const TPixelArray& Planes, int Width, int Height, TLuminanceSplit& Split,
                    TProgressCounter& Progress, int StepPerRow);

// Replaces every luminance L (still on the single scale 0..4095) by Table[L];
// one step per row.
void MapLuminance(TLuminanceSplit& Split, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress);

// Writes clamp(L3 - complement sum) into plane 0, then 1, then 2, where L3 is
// the luminance plane on the tripled scale; one step per row of each plane.
void RecombineLuminance(TPixelArray& Planes, int Width, int Height, const TLuminanceSplit& Split,
                        TProgressCounter& Progress);
