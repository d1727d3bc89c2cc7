// Smoothing of the two colour-difference planes (1 and 2) of a picture split
// by ColourDifference::Split, before it is enlarged: a forward pass, rows
// 0 .. H - 2 top to bottom and columns 0 .. W - 2 left to right, makes each
// sample the mean (shr 2) of itself and its right, lower and lower-right
// neighbours; a backward pass, rows H - 1 .. 1 and columns W - 1 .. 1, the
// mean with its left, upper and upper-left neighbours. Both work in place, so
// each uses values it wrote before; together they cancel their half-pixel
// shifts. Plane 0 (the brightness) is left alone.
#pragma once

#include "Planes.h"

namespace DifferenceSmoothing {

void Smooth(TPixelArray& Planes, int Width, int Height,
            const TRunContext& Run = TRunContext::Serial());

}  // namespace DifferenceSmoothing
