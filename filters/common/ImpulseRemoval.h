// Impulse removal: flattens one-sample spikes and pits of a plane.
//
// A horizontal pass visits every row top to bottom and, left to right, every
// sample C between its neighbours L and R; a vertical pass then does the same
// down every column, left to right. If C is a strict local minimum or maximum
// (C < L and C < R, or C > L and C > R) and |L + R - 2 C| < Limit, C becomes
// (L + R) shr 1. The passes work in place, so the neighbour on the visited
// side is the value written a moment before. The first and last sample of a
// line are never changed; a line shorter than 3 samples is left alone.
#pragma once

#include "Planes.h"

namespace ImpulseRemoval {

// A limit that every spike meets (|L + R - 2 C| is at most 8190).
constexpr int NoLimit = 2 * MaxSample + 2;

// Both passes on plane Plane of Planes (Height x Width). When Progress is
// given it steps by LineStep after each row of the horizontal pass and after
// each column of the vertical pass.
void Remove(TPixelArray& Planes, int Plane, int Width, int Height, int Limit,
            TProgressCounter* Progress = nullptr, int64_t LineStep = 0);

}  // namespace ImpulseRemoval
