// The per-sample loops of the enhanced engine: its motion search costs, the
// spatial interpolation of missing rows, the motion compensation and the
// cleanup. Each is written once as a plain loop and, where the compiler does
// not find the vector form by itself, once more with the processor's vector
// instructions; Vectorize picks the form at run time (the plain one under
// PICTOREL_SIMD=plain). Every form gives the same integers for every input;
// the tests compare them.
#pragma once

#include "Vectorize.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace EnhancedKernels {

// ---- Motion search

// Sum of absolute differences of a Width x Height window (Width 4, 8 or 12)
// of one plane at A and of another at B, rows Stride apart; a 12-wide window
// may read up to 16 bytes of each row. The search calls it in its innermost
// loop, so both forms are inline and the caller picks one for its whole
// search (Vectors: Vectorize::Vectors()).
inline int WindowCostPlain(const uint8_t* A, const uint8_t* B, ptrdiff_t Stride, int Width,
                           int Height)
{
    int total = 0;
    for (int y = 0; y < Height; ++y, A += Stride, B += Stride)
        for (int x = 0; x < Width; ++x)
            total += std::abs(A[x] - B[x]);
    return total;
}

#if defined(__SSE2__)
inline int WindowCostSse2(const uint8_t* A, const uint8_t* B, ptrdiff_t Stride, int Width,
                          int Height)
{
    __m128i sum = _mm_setzero_si128();
    if (Width == 12) {
        const __m128i keep = _mm_setr_epi32(-1, -1, -1, 0);
        for (int y = 0; y < Height; ++y, A += Stride, B += Stride) {
            const __m128i va =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(A)), keep);
            const __m128i vb =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(B)), keep);
            sum = _mm_add_epi64(sum, _mm_sad_epu8(va, vb));
        }
    } else if (Width == 8) {
        for (int y = 0; y < Height; ++y, A += Stride, B += Stride)
            sum = _mm_add_epi64(sum,
                                _mm_sad_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(A)),
                                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(B))));
    } else if (Width == 4 && Height == 4) {
        // Four rows of four bytes in one register.
        auto word = [](const uint8_t* At) {
            int32_t v;
            std::memcpy(&v, At, 4);
            return v;
        };
        const __m128i va =
            _mm_setr_epi32(word(A), word(A + Stride), word(A + 2 * Stride), word(A + 3 * Stride));
        const __m128i vb =
            _mm_setr_epi32(word(B), word(B + Stride), word(B + 2 * Stride), word(B + 3 * Stride));
        sum = _mm_sad_epu8(va, vb);
    } else {
        return WindowCostPlain(A, B, Stride, Width, Height);
    }
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
}
#endif

inline int WindowCost(bool Vectors, const uint8_t* A, const uint8_t* B, ptrdiff_t Stride, int Width,
                      int Height)
{
#if defined(__SSE2__)
    if (Vectors)
        return WindowCostSse2(A, B, Stride, Width, Height);
#endif
    (void)Vectors;
    return WindowCostPlain(A, B, Stride, Width, Height);
}

// Cost of a 12 x 12 window of Own against the reference interpolated with
// the Catmull-Rom taps Tx, Ty (of 128 each), Ref pointing at the reference
// sample one up and one left of the window's corner: the horizontal taps on
// 15 rows, the vertical taps, rounding, clamping and the absolute
// differences:
//   sum |Own[r][c] - clamp((sum_j Ty[j] sum_i Tx[i] Ref[r + j][c + i] + 8192) >> 14)|
// The AVX2 form takes the rows 8 + 4 columns at a time in 32-bit lanes
// (every intermediate fits them) and reads no byte the plain loop does not.
// Form is Vectorize::Level(), read once for a whole search.
int SubWindowCostPlain(const uint8_t* Ref, ptrdiff_t RefStride, const uint8_t* Own,
                       ptrdiff_t OwnStride, const int* Tx, const int* Ty);
int SubWindowCost(Vectorize::TLevel Form, const uint8_t* Ref, ptrdiff_t RefStride,
                  const uint8_t* Own, ptrdiff_t OwnStride, const int* Tx, const int* Ty);

// ---- Spatial interpolation of a field's missing rows

// The field's own rows around a missing one, as R + 2G + B in 16 bits:
// Rows[k] is the own row 2k - 5 rows from the missing one (k = 0..5), each
// pointing at the first column to score, with two more columns readable on
// either side.

// How badly each column's own rows above and below the missing one are
// predicted from their field neighbours along direction D (-1, 0, +1):
//   Out[i] = |2 R2[i] - R1[i + 2D] - R3[i - 2D]| + |2 R3[i] - R2[i + 2D] - R4[i - 2D]|
// with Rk = Rows[k].
void DirectionErrorsPlain(const int16_t* const* Rows, int D, int Count, int16_t* Out);
void DirectionErrors(const int16_t* const* Rows, int D, int Count, int16_t* Out);

// The same with the four-row sharpening instead of the mean:
//   above = (5077 (R1 + R3) - 981 (R0 + R4) + 4096) >> 13,
//   below = (5077 (R2 + R4) - 981 (R1 + R5) + 4096) >> 13,
//   Out[i] = 2 (|R2 - above| + |R3 - below|).
void SharpenedErrorsPlain(const int16_t* const* Rows, int Count, int16_t* Out);
void SharpenedErrors(const int16_t* const* Rows, int Count, int16_t* Out);

// The interpolation of a missing sample.
enum TInterpolation : uint8_t { Keep = 0, Mean = 1, Left = 2, Right = 3 };

// Per column x of Count, from the errors (each read at x, x + 1, x + 2:
// summed over three columns) along the left diagonal, straight down and the
// right diagonal and of the sharpening: a diagonal at half the straight
// error, the better of the two (the left one on a tie); else the mean where
// it predicts better than the sharpening; else Keep. Returns whether any
// column took a diagonal.
bool ChooseInterpolationPlain(const int16_t* LeftErrors, const int16_t* StraightErrors,
                              const int16_t* RightErrors, const int16_t* SharpenedErrors, int Count,
                              uint8_t* Choice);
bool ChooseInterpolation(const int16_t* LeftErrors, const int16_t* StraightErrors,
                         const int16_t* RightErrors, const int16_t* SharpenedErrors, int Count,
                         uint8_t* Choice);

// Out[i] = (A[i] + B[i] + 1) >> 1 where Choice[i] is Mean; other samples stay.
void MeanWhereChosenPlain(const uint8_t* Choice, const uint8_t* A, const uint8_t* B, int Count,
                          uint8_t* Out);
void MeanWhereChosen(const uint8_t* Choice, const uint8_t* A, const uint8_t* B, int Count,
                     uint8_t* Out);

// ---- Motion compensation

// One 8-sample-wide block of Rows rows (1..8) interpolated with the
// Catmull-Rom taps Tx, Ty (of 128 each, indexed -1 .. 2 around the sample):
//   Out[r][c] = clamp((sum_j Ty[j] sum_i Tx[i] Src[r + j - 1][c + i - 1] + 8192) >> 14)
// Src points at the source sample of Out[0][0]; every sample the taps reach
// (one row and column before, two after) lies inside the source. Form is
// Vectorize::Level(), read once for many blocks.
void InterpolateBlockPlain(const uint8_t* Src, ptrdiff_t SrcStride, const int* Tx, const int* Ty,
                           int Rows, uint8_t* Out, ptrdiff_t OutStride);
void InterpolateBlock(Vectorize::TLevel Form, const uint8_t* Src, ptrdiff_t SrcStride,
                      const int* Tx, const int* Ty, int Rows, uint8_t* Out, ptrdiff_t OutStride);

// ---- Rate conversion

// Sum of absolute differences over an 8 x 8 block between two planes (rows
// Stride apart) sampled bilinearly at a fixed sixteenth-sample phase each:
//   bilinear(P, f, g) = ((P[0][0] (16 - f) + P[0][1] f) (16 - g)
//                        + (P[1][0] (16 - f) + P[1][1] f) g + 128) >> 8
// with A and B pointing at the samples of the block's first one; every
// sample read (up to row and column 8) lies inside the planes.
int BilinearBlockDifferencePlain(const uint8_t* A, int AX, int AY, const uint8_t* B, int BX, int BY,
                                 ptrdiff_t Stride);
int BilinearBlockDifference(const uint8_t* A, int AX, int AY, const uint8_t* B, int BX, int BY,
                            ptrdiff_t Stride);

// ---- Deinterlacing

// A missing row from the field rows Above and Below it and the ones two
// field rows further, Above3 and Below3:
//   (5077 (Above + Below) - 981 (Above3 + Below3) + 4096) >> 13,
// kept within half the gap of Above and Below beyond them, and to 0..255.
void MissingRow(const uint8_t* Above, const uint8_t* Below, const uint8_t* Above3,
                const uint8_t* Below3, int Count, uint8_t* Out);

// ---- Luma

// BT.601 luma of 8-bit R, G, B rows, rounded: (77 R + 150 G + 29 B + 128) >> 8.
void LumaRow(const uint8_t* R, const uint8_t* G, const uint8_t* B, int Count, uint8_t* Luma);

// ---- Local mean square luma difference over 5 x 5

// Sums of five squared differences of luma rows A and B along the row, the
// row's ends repeated: Out[x] = sum over k = -2..2 of (A - B)^2 at
// clamp(x + k). Padded holds Count + 4 values of working space.
void SquareSumsAcross(const uint8_t* A, const uint8_t* B, int Count, int32_t* Padded, int32_t* Out);
// The sums of five rows of those, scaled to a mean x 16: (sum x 16) / 25.
void MeanOfFiveRows(const int32_t* const* Rows, int Count, int32_t* Out);

// ---- Noise reduction and VHS cleanup of one row

// Weight (of 256) of a motion-compensated neighbour whose local mean square
// luma difference to the unit is Difference, for noise variance Variance
// (both x 16): noise^2 / (noise^2 + what the difference shows beyond two
// noises); no noise, no weight. Difference and Variance lie in 0 .. 2^21.
inline int NeighbourWeight(int32_t Difference, int32_t Variance)
{
    if (Variance <= 0)
        return 0;
    const int64_t excess = std::max<int64_t>(0, int64_t(Difference) - 2 * int64_t(Variance));
    return static_cast<int>((256 * int64_t(Variance)) / (Variance + excess));
}

// Luma of 8-bit R, G, B in 1/65536: the quantity the VHS cleanup keeps.
inline int32_t ExactLuma(int R, int G, int B)
{
    return 19595 * R + 38470 * G + 7471 * B;
}

// The 8-bit R, G, B nearest to the colour differences (R - Y, B - Y, in
// 1/256) whose luma is closest to Luma (in 1/65536).
void RebuildColour(int32_t Luma65536, int CrDifference, int CbDifference, uint8_t& R, uint8_t& G,
                   uint8_t& B);

// One row of a unit's cleanup. Current: the unit's planes; Moved: the
// neighbours moved onto it (Neighbours of them, 0..2); Difference: their
// local mean square luma differences to the unit (x 16); Variance: the
// unit's noise variance (x 16). Noise reduction averages the unit with the
// neighbours as far as the differences look like noise; the VHS cleanup then
// keeps each sample's luma and averages its colour differences in time.
struct TCleanupRow {
    const uint8_t* Current[3] = {};
    const uint8_t* Moved[2][3] = {};
    const int32_t* Difference[2] = {};
    int Neighbours = 0;
    int32_t Variance = 0;
    bool NoiseReduction = false;
    bool VHSCleanup = false;
    uint8_t* Out[3] = {};
};
void CleanRowPlain(const TCleanupRow& Row, int Count);
void CleanRow(const TCleanupRow& Row, int Count);

}  // namespace EnhancedKernels
