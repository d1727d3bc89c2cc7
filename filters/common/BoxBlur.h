// Box passes with running sums, and the four-box blur built from them.
//
// A box pass of half-width h over a line (a row, or a column) of n samples
// replaces sample k by the truncated mean of source samples k - h .. k + h - 1,
// the line's first and last samples standing in for positions outside it
// (window 2h). The window reaches h samples back and h - 1 ahead, so every
// pass moves the content half a sample toward the end of the line (right for
// rows, down for columns). The cost per sample is constant whatever h is.
//
// The four-box blur applies box blurs (a column pass, then a row pass) of the
// half-widths R div 4, (R + 1) div 4, (R + 2) div 4 and (R + 3) div 4, which
// add up to the radius R and approximate a Gaussian; half-widths of 0 are
// skipped. It runs as two cycles of two phases; after each cycle that blurred
// in its second phase the planes are blended with the blurred work copy:
//   p' = ((100 - Strength) x p + Strength x b) div 100,
// so Strength 100 takes the blurred copy as it is, Strength 0 leaves the
// planes alone, and the second cycle starts from the blended planes.
//
// Progress, in steps of 1, per plane:
//   phase 1 of a cycle: half-width > 0: 1 per column, then 1 per row;
//                       half-width 0:   1 per row (the planes are copied).
//   phase 2 of a cycle: half-width > 0: 1 per column, 1 per row, and 1 per row
//                       for the blend; half-width 0: nothing.
// FourBoxBlurSteps gives the sum, which the caller adds to its own total:
//   N x (4 W + 6 H) for R >= 4, N x (3 W + 6 H) for R = 3,
//   N x (2 W + 4 H) for R = 2,  N x (W + 4 H) for R = 1.
// Sample values are 0..65535; sums are exact.
#pragma once

#include "Planes.h"

#include <cstddef>
#include <cstdint>

namespace BoxBlur {

// One plane of 16-bit samples: row r starts at Samples + r x Stride.
using TPlaneView = ::TPlaneView;

// Plane p of a TPixelArray as a view.
TPlaneView View(TPixelArray& Planes, int Plane);

// Threads: every pass runs on the run context of Progress, or on one thread
// without it; the bytes are the same either way.

// Box pass of half-width HalfWidth >= 1 along every row of Width x Height
// samples, from Source to Target (which may be Source). Progress, when given,
// steps by 1 after each row.
void BoxPassRows(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                 int HalfWidth, TProgressCounter* Progress = nullptr);

// Box pass of half-width HalfWidth >= 1 down every column, from Source to
// Target (which may be Source). Progress, when given, steps by 1 per column
// (the columns are worked in strips, all columns of a strip together, row by
// row, so a strip's steps are reported when the strip is done).
void BoxPassColumns(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                    int HalfWidth, TProgressCounter* Progress = nullptr);

// Progress steps of one FourBoxBlur call (see the top of this file).
int64_t FourBoxBlurSteps(int PlaneCount, int Width, int Height, int Radius);

// The four-box blur of PlaneCount planes of Width x Height samples in place,
// Radius >= 1, Strength 0..100. Nothing happens (and nothing is reported)
// for an empty picture.
void FourBoxBlur(const TPlaneView* Planes, int PlaneCount, int Width, int Height, int Radius,
                 int Strength, TProgressCounter& Progress);

// The same with a caller's work plane of at least Width x Height samples
// (none of the blurred planes), whose contents are overwritten.
void FourBoxBlur(const TPlaneView* Planes, int PlaneCount, int Width, int Height, int Radius,
                 int Strength, TProgressCounter& Progress, const TPlaneView& Work);

// The same on the three planes of a TPixelArray.
void FourBoxBlur(TPixelArray& Planes, int Width, int Height, int Radius, int Strength,
                 TProgressCounter& Progress);

// Sums[y x Width + x] = the sum over the three planes of their four-box blur
// (strength 100) at (y, x), at most 3 x 4095. The planes are left as they
// are and blurred one at a time through two working planes (instead of a
// blurred copy of the picture). Progress as FourBoxBlur of the three planes.
// A radius below 1 gives the sums of the planes themselves, with no progress.
void BlurredSums(const TPixelArray& Planes, int Width, int Height, int Radius,
                 TProgressCounter& Progress, uint16_t* Sums);

// The blend of the four-box blur on one row:
//   Row[x] = ((100 - Strength) x Row[x] + Strength x Blurred[x]) div 100.
void BlendRow(uint16_t* Row, const uint16_t* Blurred, int Width, int Strength);

}  // namespace BoxBlur
