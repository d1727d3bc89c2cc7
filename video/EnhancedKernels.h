// The per-sample loops of the enhanced engine's cleanup, written twice: once
// literally, sample by sample as the engine describes them, and once over
// whole rows in a form the processor's vector units take (AVX2 where the
// machine has it, chosen at run time). Both give the same bytes for every
// input; the tests compare them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace EnhancedKernels {

// ---- Motion compensation

// One 8-sample-wide block of Rows rows (1..8) interpolated with the
// Catmull-Rom taps Tx, Ty (of 128 each, indexed -1 .. 2 around the sample):
//   Out[r][c] = clamp((sum_j Ty[j] sum_i Tx[i] Src[r + j - 1][c + i - 1] + 8192) >> 14)
// Src points at the source sample of Out[0][0]; every sample the taps reach
// (one row and column before, two after) lies inside the source.
void InterpolateBlockPlain(const uint8_t* Src, ptrdiff_t SrcStride, const int* Tx, const int* Ty,
                           int Rows, uint8_t* Out, ptrdiff_t OutStride);
void InterpolateBlock(const uint8_t* Src, ptrdiff_t SrcStride, const int* Tx, const int* Ty,
                      int Rows, uint8_t* Out, ptrdiff_t OutStride);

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
void MissingRow(const uint8_t* Above, const uint8_t* Below, const uint8_t* Above3, const uint8_t* Below3,
                int Count, uint8_t* Out);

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
inline int32_t ExactLuma(int R, int G, int B) { return 19595 * R + 38470 * G + 7471 * B; }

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
