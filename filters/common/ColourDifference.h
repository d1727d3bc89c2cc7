// Brightness / colour-difference form of a picture, used where only the
// colour of a picture is to be smoothed while its brightness stays sharp.
//
// Split: for every pixel Y = (R + G + B) div 3, and the planes become
//   plane 0 = Y, plane 1 = Y - R + 4095, plane 2 = Y - G + 4095,
// so planes 1 and 2 hold differences offset by 4095 (0..8190) until merged.
// Merge: R' = clamp(Y + 4095 - plane 1), G' = clamp(Y + 4095 - plane 2),
//   B' = clamp(3 Y - R' - G') (from the clamped R' and G'),
// clamps to 0..4095. A grey picture makes the round trip unchanged; any other
// pixel may lose up to 2 in blue from the truncating division.
#pragma once

#include "Planes.h"

#include <cstdint>

namespace ColourDifference {

// One row of the three planes, Width samples each, changed in place.
void SplitRow(uint16_t* Red, uint16_t* Green, uint16_t* Blue, int Width);
void MergeRow(uint16_t* Brightness, uint16_t* RedDifference, uint16_t* GreenDifference, int Width);

// The top-left Height x Width of all three planes, rows in parallel on the
// threads of Progress's run; Progress steps by RowStep after each row.
void Split(TPixelArray& Planes, int Width, int Height, TProgressCounter* Progress = nullptr,
           int64_t RowStep = 0);
void Merge(TPixelArray& Planes, int Width, int Height, TProgressCounter* Progress = nullptr,
           int64_t RowStep = 0);
// The same on the threads of Run, without progress.
void Split(TPixelArray& Planes, int Width, int Height, const TRunContext& Run);
void Merge(TPixelArray& Planes, int Width, int Height, const TRunContext& Run);

}  // namespace ColourDifference
