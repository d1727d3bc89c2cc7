/*
 * Does the sample arithmetic behind motion search, deinterlacing and cleanup, on rows and small
 * blocks that the caller owns; nothing is kept between calls. A public kernel picks a form for the
 * processor, and its forms have to return the same integers, so a change to one form must be made
 * in its siblings too. For the missing rows of a field, the error kernels feed
 * ChooseInterpolation, whose codes MeanWhereChosen then reads. A cleanup first turns luma
 * differences into neighbour weights, then blends the samples, averages the colour differences and
 * rebuilds a colour of the same luma, in pieces of 64 samples.
 */
#include "EnhancedKernels.h"

#include "ByteSamples.h"
#include "Vectorize.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// The AVX2 functions carry their own target attribute, so they compile in a build for the baseline
// processor. Calling one is allowed just after a run-time test of the level.
#define PICTOREL_KERNELS_X86 1
#endif

// The row loops below are plain loops laid out for the vectoriser, each
// built for the baseline, AVX2 and AVX-512 by PICTOREL_VECTOR_CLONES; the
// block kernels have hand-written AVX2 (or SSE2) forms beside their plain
// ones. Vectorize picks the form at run time, the plain one under
// PICTOREL_SIMD=plain.

namespace EnhancedKernels {

using ByteSamples::ClampByte;

namespace {

// Asked here at every call of BilinearBlockDifference. SubWindowCost and InterpolateBlock take the
// form as a parameter instead, so a caller can ask once for a whole run of blocks.
bool Avx2()
{
    return Vectorize::Level() >= Vectorize::TLevel::Avx2;
}

#if defined(PICTOREL_KERNELS_X86)
// Eight bytes of At, widened to 16 bits and interleaved with the eight that
// follow them one sample later: (a[0], a[1]), (a[1], a[2]), ... as pairs for
// _mm256_madd_epi16.
__attribute__((target("avx2"))) inline __m256i Pairs(const uint8_t* At)
{
    // Nine bytes are read, At[0] to At[8]. Interleaving before the widening keeps the pairs in
    // column order across both 128-bit halves, which the later per-lane sums rely on.
    const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At));
    const __m128i second = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(At + 1));
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(first, second));
}

// Works in two passes, across and then down, and rounds once at the end, so it gives the same
// integers as the direct sum of InterpolateBlockPlain. It reads columns -1 to 9 and rows -1 to
// Rows + 1 around Src, which must all be readable.
__attribute__((target("avx2"))) void InterpolateBlockAvx2(const uint8_t* Src, ptrdiff_t SrcStride,
                                                          const int* Tx, const int* Ty, int Rows,
                                                          uint8_t* Out, ptrdiff_t OutStride)
{
    // Horizontal taps of the Rows + 3 source rows as 32-bit sums (at most
    // 255 x 152 in size), then the vertical taps (at most 2^23).
    const __m256i left = _mm256_set1_epi32((Tx[1] << 16) | (Tx[0] & 0xffff));
    // The lower tap is masked to 16 bits because the sign bits of a negative one would otherwise
    // overwrite the tap in the upper half. The multiply-add then gives Tx[2] a + Tx[3] b in one
    // 32-bit lane.
    const __m256i right = _mm256_set1_epi32((Tx[3] << 16) | (Tx[2] & 0xffff));
    // Room for Rows + 3 rows of sums, so Rows must not exceed 8.
    __m256i across[11];
    // Starts one row up and one column left, because the second tap of four is the one that lies
    // on the sample itself.
    const uint8_t* row = Src - SrcStride - 1;
    for (int r = 0; r < Rows + 3; ++r, row += SrcStride)
        across[r] = _mm256_add_epi32(_mm256_madd_epi16(Pairs(row), left),
                                     _mm256_madd_epi16(Pairs(row + 2), right));
    // The row sums can reach 255 x 152 = 38760, too much for a signed 16-bit lane, so the vertical
    // pass multiplies in 32 bits.
    const __m256i t0 = _mm256_set1_epi32(Ty[0]), t1 = _mm256_set1_epi32(Ty[1]),
                  t2 = _mm256_set1_epi32(Ty[2]), t3 = _mm256_set1_epi32(Ty[3]);
    // Half of 2^14, the product of the two tap totals of 128. A flat area of 100 gives 100 x 16384
    // + 8192, which shifts back to 100.
    const __m256i round = _mm256_set1_epi32(8192);
    for (int r = 0; r < Rows; ++r, Out += OutStride) {
        __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t0, across[r]),
                                                      _mm256_mullo_epi32(t1, across[r + 1])),
                                     _mm256_add_epi32(_mm256_mullo_epi32(t2, across[r + 2]),
                                                      _mm256_mullo_epi32(t3, across[r + 3])));
        // The shift must be the arithmetic one: sums below zero have to stay negative for the
        // saturation to turn them into 0.
        v = _mm256_srai_epi32(_mm256_add_epi32(v, round), 14);
        // Signed saturation to 16 bits, then unsigned to 8: the clamp to 0..255.
        const __m128i words =
            _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Out), _mm_packus_epi16(words, words));
    }
}

// Eight bilinear samples of a row pair: 16-bit lanes, every intermediate
// below 2^16 (at most 255 x 16 x 16 + 128).
__attribute__((target("avx2"))) inline __m128i Widen8(const uint8_t* At)
{
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At)));
}

// F and G are the fractions across and down in sixteenths, 0 to 16. With F = 8, G = 0 and samples
// 10 and 20, top is 240 and the result (240 x 16 + 128) >> 8 = 15. Nine columns and two rows are
// read even when a fraction is 0.
__attribute__((target("avx2"))) inline __m128i Bilinear8(const uint8_t* Row, ptrdiff_t Stride,
                                                         int F, int G)
{
    const __m128i left = _mm_set1_epi16(static_cast<int16_t>(16 - F)),
                  right = _mm_set1_epi16(static_cast<int16_t>(F));
    const __m128i top =
        _mm_add_epi16(_mm_mullo_epi16(Widen8(Row), left), _mm_mullo_epi16(Widen8(Row + 1), right));
    const __m128i bottom = _mm_add_epi16(_mm_mullo_epi16(Widen8(Row + Stride), left),
                                         _mm_mullo_epi16(Widen8(Row + Stride + 1), right));
    const __m128i sum = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(static_cast<int16_t>(16 - G))),
                      _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<int16_t>(G)))),
        _mm_set1_epi16(128));
    // The sum can reach 255 x 256 + 128 = 65408, which a signed lane would take for a negative
    // number, so the shift is the logical one.
    return _mm_srli_epi16(sum, 8);
}

__attribute__((target("avx2"))) int BilinearBlockDifferenceAvx2(const uint8_t* A, int AX, int AY,
                                                                const uint8_t* B, int BX, int BY,
                                                                ptrdiff_t Stride)
{
    __m128i total = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r, A += Stride, B += Stride) {
        const __m128i a = Bilinear8(A, Stride, AX, AY), b = Bilinear8(B, Stride, BX, BY);
        // Samples fit a byte: the sum of absolute differences of the bytes.
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_packus_epi16(a, a), _mm_packus_epi16(b, b)));
    }
    // Both 64-bit halves hold the same total, because the eight samples were packed beside a copy
    // of themselves. The low half alone is the answer, at most 64 x 255 = 16320.
    return _mm_cvtsi128_si32(total);
}

__attribute__((target("avx2"))) inline __m256i Bytes8(const uint8_t* At)
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(At)));
}
__attribute__((target("avx2"))) inline __m128i Bytes4(const uint8_t* At)
{
    int32_t v;
    // Copies exactly four bytes, at any alignment. A plain eight-byte load at row + 11 would run
    // past the 15 columns that a window of 12 needs.
    std::memcpy(&v, At, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}
// Splits the 12 columns into eight (wide) and four (narrow) and runs the same two passes on both
// parts. Ref is the top left corner of the 15 x 15 samples read: the first tap falls on Ref
// itself, whereas InterpolateBlock puts its second tap on Src.
__attribute__((target("avx2"))) int SubWindowCostAvx2(const uint8_t* Ref, ptrdiff_t RefStride,
                                                      const uint8_t* Own, ptrdiff_t OwnStride,
                                                      const int* Tx, const int* Ty)
{
    constexpr int Window = 12;
    const __m256i t0 = _mm256_set1_epi32(Tx[0]), t1 = _mm256_set1_epi32(Tx[1]),
                  t2 = _mm256_set1_epi32(Tx[2]), t3 = _mm256_set1_epi32(Tx[3]);
    __m256i wide[Window + 3];
    __m128i narrow[Window + 3];
    for (int r = 0; r < Window + 3; ++r) {
        const uint8_t* row = Ref + r * RefStride;
        wide[r] = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(t0, Bytes8(row)),
                                                    _mm256_mullo_epi32(t1, Bytes8(row + 1))),
                                   _mm256_add_epi32(_mm256_mullo_epi32(t2, Bytes8(row + 2)),
                                                    _mm256_mullo_epi32(t3, Bytes8(row + 3))));
        narrow[r] = _mm_add_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm256_castsi256_si128(t0), Bytes4(row + 8)),
                          _mm_mullo_epi32(_mm256_castsi256_si128(t1), Bytes4(row + 9))),
            _mm_add_epi32(_mm_mullo_epi32(_mm256_castsi256_si128(t2), Bytes4(row + 10)),
                          _mm_mullo_epi32(_mm256_castsi256_si128(t3), Bytes4(row + 11))));
    }
    const __m256i u0 = _mm256_set1_epi32(Ty[0]), u1 = _mm256_set1_epi32(Ty[1]),
                  u2 = _mm256_set1_epi32(Ty[2]), u3 = _mm256_set1_epi32(Ty[3]);
    const __m256i round = _mm256_set1_epi32(8192), zero = _mm256_setzero_si256(),
                  top = _mm256_set1_epi32(255);
    __m256i sum = _mm256_setzero_si256();
    __m128i sum4 = _mm_setzero_si128();
    for (int r = 0; r < Window; ++r) {
        const uint8_t* own = Own + r * OwnStride;
        __m256i v = _mm256_add_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(u0, wide[r]), _mm256_mullo_epi32(u1, wide[r + 1])),
            _mm256_add_epi32(_mm256_mullo_epi32(u2, wide[r + 2]),
                             _mm256_mullo_epi32(u3, wide[r + 3])));
        v = _mm256_srai_epi32(_mm256_add_epi32(v, round), 14);
        // The clamp has to come before the difference, as in the plain form, or an overshoot of
        // the interpolation would count as a mismatch.
        v = _mm256_min_epi32(_mm256_max_epi32(v, zero), top);
        sum = _mm256_add_epi32(sum, _mm256_abs_epi32(_mm256_sub_epi32(Bytes8(own), v)));
        __m128i w = _mm_add_epi32(
            _mm_add_epi32(_mm_mullo_epi32(_mm256_castsi256_si128(u0), narrow[r]),
                          _mm_mullo_epi32(_mm256_castsi256_si128(u1), narrow[r + 1])),
            _mm_add_epi32(_mm_mullo_epi32(_mm256_castsi256_si128(u2), narrow[r + 2]),
                          _mm_mullo_epi32(_mm256_castsi256_si128(u3), narrow[r + 3])));
        w = _mm_srai_epi32(_mm_add_epi32(w, _mm256_castsi256_si128(round)), 14);
        w = _mm_min_epi32(_mm_max_epi32(w, _mm_setzero_si128()), _mm256_castsi256_si128(top));
        sum4 = _mm_add_epi32(sum4, _mm_abs_epi32(_mm_sub_epi32(Bytes4(own + 8), w)));
    }
    __m128i all = _mm_add_epi32(
        _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)), sum4);
    // Folds four lanes into one: the first shuffle swaps the 64-bit halves, the second the
    // neighbours within them. The total is at most 144 x 255 = 36720.
    all = _mm_add_epi32(all, _mm_shuffle_epi32(all, 0x4e));
    all = _mm_add_epi32(all, _mm_shuffle_epi32(all, 0xb1));
    return _mm_cvtsi128_si32(all);
}

#endif

}  // namespace

// Sum of absolute differences between a 12 x 12 window at Own and the reference interpolated at a
// sub-sample position. The caller passes Ref already moved one row up and one column left of the
// window's position, and 15 x 15 samples must be readable from there.
int SubWindowCostPlain(const uint8_t* Ref, ptrdiff_t RefStride, const uint8_t* Own,
                       ptrdiff_t OwnStride, const int* Tx, const int* Ty)
{
    constexpr int Window = 12;
    // Sums across, still scaled by 128 and unrounded. Rounding here as well as after the vertical
    // pass would give other integers than the vector form.
    int rows[Window + 3][Window];
    for (int r = 0; r < Window + 3; ++r) {
        const uint8_t* row = Ref + r * RefStride;
        for (int c = 0; c < Window; ++c)
            rows[r][c] =
                Tx[0] * row[c] + Tx[1] * row[c + 1] + Tx[2] * row[c + 2] + Tx[3] * row[c + 3];
    }
    int total = 0;
    for (int r = 0; r < Window; ++r) {
        const uint8_t* own = Own + r * OwnStride;
        for (int c = 0; c < Window; ++c) {
            const int v = (Ty[0] * rows[r][c] + Ty[1] * rows[r + 1][c] + Ty[2] * rows[r + 2][c] +
                           Ty[3] * rows[r + 3][c] + 8192) >>
                          14;
            // Negative taps can carry v below 0 or above 255 at a sharp edge, so it is brought
            // back to what a stored sample could be before it is compared.
            total += std::abs(own[c] - std::clamp(v, 0, 255));
        }
    }
    return total;
}

// Form must not be above what the processor supports, since it is taken on the caller's word. A
// build without the x86 forms uses the plain one whatever Form says.
int SubWindowCost(Vectorize::TLevel Form, const uint8_t* Ref, ptrdiff_t RefStride,
                  const uint8_t* Own, ptrdiff_t OwnStride, const int* Tx, const int* Ty)
{
#if defined(PICTOREL_KERNELS_X86)
    if (Form >= Vectorize::TLevel::Avx2)
        return SubWindowCostAvx2(Ref, RefStride, Own, OwnStride, Tx, Ty);
#endif
    return SubWindowCostPlain(Ref, RefStride, Own, OwnStride, Tx, Ty);
}

// Measures how far rows 1 to 4 depart from a straight run along one direction: moving down a row
// shifts the column by -2 D, and D = 0 is the vertical. Rows of 10, 20, 30, 40 at D = 0 give 0,
// and 0, 10, 10, 0 give 10 + 10 = 20. The rows must be readable 2 |D| samples beyond both ends.
void DirectionErrorsPlain(const int16_t* const* Rows, int D, int Count, int16_t* Out)
{
    const int16_t *r1 = Rows[1] + 2 * D, *r2 = Rows[2], *r2d = Rows[2] + 2 * D, *r3 = Rows[3],
                  *r3d = Rows[3] - 2 * D, *r4 = Rows[4] - 2 * D;
    for (int i = 0; i < Count; ++i)
        Out[i] = static_cast<int16_t>(std::abs(2 * r2[i] - r1[i] - r3d[i]) +
                                      std::abs(2 * r3[i] - r2d[i] - r4[i]));
}

// Tests the four-row kernel on known rows: rows 2 and 3 are predicted from the two rows on either
// side of them, and the misses are added. The weights total 2 x (5077 - 981) = 8192 = 2^13, so a
// flat area is predicted exactly.
void SharpenedErrorsPlain(const int16_t* const* Rows, int Count, int16_t* Out)
{
    const int16_t* const* r = Rows;
    for (int i = 0; i < Count; ++i) {
        const int above = (5077 * (r[1][i] + r[3][i]) - 981 * (r[0][i] + r[4][i]) + 4096) >> 13;
        const int below = (5077 * (r[2][i] + r[4][i]) - 981 * (r[1][i] + r[5][i]) + 4096) >> 13;
        // The doubling puts the result on the scale of DirectionErrors, where |2 b - a - c| is
        // twice the miss of the mean of a and c. Rows 0, 0, 10, 10, 0, 0 predict 6 for both middle
        // rows, so the error is 2 x (4 + 4) = 16, against 20 for the straight direction.
        Out[i] = static_cast<int16_t>(2 * (std::abs(r[2][i] - above) + std::abs(r[3][i] - below)));
    }
}

// Picks a kernel code per sample from errors summed over three columns. Entry x reads errors x to
// x + 2, so the arrays need Count + 2 entries, and the middle one of choice x is at x + 1. Returns
// whether a diagonal was chosen at all.
bool ChooseInterpolationPlain(const int16_t* LeftErrors, const int16_t* StraightErrors,
                              const int16_t* RightErrors, const int16_t* SharpenedErrors, int Count,
                              uint8_t* Choice)
{
    bool directed = false;
    for (int x = 0; x < Count; ++x) {
        auto sum3 = [x](const int16_t* t) { return t[x] + t[x + 1] + t[x + 2]; };
        const int straight = sum3(StraightErrors), cl = sum3(LeftErrors), cr = sum3(RightErrors),
                  cs = sum3(SharpenedErrors);
        // A diagonal has to beat the vertical by more than half, which keeps chance matches out.
        // With straight 60, left 25 and right 20, both pass (50 and 40 are below 60) and the
        // smaller one, Right, wins; on a tie Left stays. An equal straight and cs gives Keep.
        const bool l = 2 * cl < straight;
        const bool r = 2 * cr < straight && cr < (l ? cl : straight);
        const uint8_t c = r ? Right : (l ? Left : (straight < cs ? Mean : Keep));
        Choice[x] = c;
        // Relies on the values of the codes: Left and Right must be numbered above Mean and Keep.
        directed |= c >= Left;
    }
    return directed;
}

// Writes Out just where the code is Mean and leaves the other samples as they were, so Out must
// already hold the row to be kept. Halves round up: 10 and 13 give 12.
void MeanWhereChosenPlain(const uint8_t* Choice, const uint8_t* A, const uint8_t* B, int Count,
                          uint8_t* Out)
{
    for (int i = 0; i < Count; ++i)
        if (Choice[i] == Mean)
            Out[i] = static_cast<uint8_t>((A[i] + B[i] + 1) >> 1);
}

namespace {

#if defined(__SSE2__)
// The SSE2 forms: eight columns at a time in 16 bits (sixteen in bytes for
// the mean), the same integers, then the plain loop for the rest.
inline __m128i Absolute16(__m128i V)
{
    // SSE2 has no absolute value for 16-bit lanes, so it is the larger of V and -V.
    return _mm_max_epi16(V, _mm_sub_epi16(_mm_setzero_si128(), V));
}

// Unaligned, because the rows are also read at shifted starts such as t + 1 or 2 D.
inline __m128i Load(const void* At)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(At));
}

// Same sums as the plain form, in 16-bit lanes. For row samples from 0 to M an error can reach 4
// M, so M must stay at or below 8191 to fit.
void DirectionErrorsSse2(const int16_t* const* Rows, int D, int Count, int16_t* Out)
{
    const int16_t *r1 = Rows[1] + 2 * D, *r2 = Rows[2], *r2d = Rows[2] + 2 * D, *r3 = Rows[3],
                  *r3d = Rows[3] - 2 * D, *r4 = Rows[4] - 2 * D;
    int i = 0;
    for (; i + 8 <= Count; i += 8) {
        const __m128i up = _mm_sub_epi16(_mm_add_epi16(Load(r2 + i), Load(r2 + i)),
                                         _mm_add_epi16(Load(r1 + i), Load(r3d + i)));
        const __m128i down = _mm_sub_epi16(_mm_add_epi16(Load(r3 + i), Load(r3 + i)),
                                           _mm_add_epi16(Load(r2d + i), Load(r4 + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i),
                         _mm_add_epi16(Absolute16(up), Absolute16(down)));
    }
    // The plain form adds the 2 D shifts itself, so it is handed the unshifted row starts moved on
    // by i. Passing r1 or r3d would shift them twice.
    const int16_t* rest[6];
    for (int k = 0; k < 6; ++k)
        rest[k] = Rows[k] + i;
    DirectionErrorsPlain(rest, D, Count - i, Out + i);
}

void SharpenedErrorsSse2(const int16_t* const* Rows, int Count, int16_t* Out)
{
    // 5077 a - 981 b in 32 bits from the 16-bit pairs (a, b).
    const __m128i taps = _mm_set1_epi32(static_cast<int>((uint32_t(uint16_t(-981)) << 16) | 5077u));
    const __m128i round = _mm_set1_epi32(4096);
    // Takes the sum of the near rows as a and of the far rows as b. The low and high halves are
    // computed apart and packed again in the same order, so the columns stay in place.
    auto kernel = [&](__m128i a, __m128i b) {
        const __m128i lo = _mm_madd_epi16(_mm_unpacklo_epi16(a, b), taps);
        const __m128i hi = _mm_madd_epi16(_mm_unpackhi_epi16(a, b), taps);
        return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, round), 13),
                               _mm_srai_epi32(_mm_add_epi32(hi, round), 13));
    };
    int i = 0;
    for (; i + 8 <= Count; i += 8) {
        __m128i v[6];
        for (int k = 0; k < 6; ++k)
            v[k] = Load(Rows[k] + i);
        const __m128i above = kernel(_mm_add_epi16(v[1], v[3]), _mm_add_epi16(v[0], v[4]));
        const __m128i below = kernel(_mm_add_epi16(v[2], v[4]), _mm_add_epi16(v[1], v[5]));
        const __m128i sum = _mm_add_epi16(Absolute16(_mm_sub_epi16(v[2], above)),
                                          Absolute16(_mm_sub_epi16(v[3], below)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), _mm_add_epi16(sum, sum));
    }
    const int16_t* rest[6];
    for (int k = 0; k < 6; ++k)
        rest[k] = Rows[k] + i;
    SharpenedErrorsPlain(rest, Count - i, Out + i);
}

// Compares in signed 16-bit lanes, where the plain form has full integers. Twice a sum of three
// direction errors must therefore fit: errors up to 5461 give 6 x 5461 = 32766, the last that
// does.
bool ChooseInterpolationSse2(const int16_t* LeftErrors, const int16_t* StraightErrors,
                             const int16_t* RightErrors, const int16_t* SharpenedErrors, int Count,
                             uint8_t* Choice)
{
    auto sum3 = [](const int16_t* t) {
        return _mm_add_epi16(_mm_add_epi16(Load(t), Load(t + 1)), Load(t + 2));
    };
    // A bitwise choice, as SSE2 has no blend instruction. It needs masks whose lanes are all ones
    // or all zeros, which the comparisons deliver.
    auto select = [](__m128i mask, __m128i yes, __m128i no) {
        return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
    };
    const __m128i one = _mm_set1_epi16(Mean), two = _mm_set1_epi16(Left),
                  three = _mm_set1_epi16(Right);
    __m128i anyDirected = _mm_setzero_si128();
    int x = 0;
    for (; x + 8 <= Count; x += 8) {
        const __m128i straight = sum3(StraightErrors + x), cl = sum3(LeftErrors + x),
                      cr = sum3(RightErrors + x), cs = sum3(SharpenedErrors + x);
        const __m128i l = _mm_cmplt_epi16(_mm_add_epi16(cl, cl), straight);
        const __m128i r = _mm_and_si128(_mm_cmplt_epi16(_mm_add_epi16(cr, cr), straight),
                                        _mm_cmplt_epi16(cr, select(l, cl, straight)));
        // Lanes that fail the comparison stay 0, so this agrees with the plain form as long as
        // Keep is 0.
        __m128i c = _mm_and_si128(_mm_cmplt_epi16(straight, cs), one);
        // The order matters: r has been tested against the left sum but l not against the right
        // one, so Right must be written last to win where both hold.
        c = select(l, two, c);
        c = select(r, three, c);
        anyDirected = _mm_or_si128(anyDirected, _mm_or_si128(l, r));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Choice + x), _mm_packus_epi16(c, c));
    }
    const bool directed = _mm_movemask_epi8(anyDirected) != 0;
    // Called before the two results are joined. Placed inside the || it would be skipped once a
    // diagonal had been found, and the last choices of the row would stay unset.
    const bool restDirected =
        ChooseInterpolationPlain(LeftErrors + x, StraightErrors + x, RightErrors + x,
                                 SharpenedErrors + x, Count - x, Choice + x);
    return directed || restDirected;
}

// The byte average rounds halves up exactly as (a + b + 1) >> 1 does. Blocks of 16 are written
// back whole, with the old value of Out merged in where another code than Mean stands.
void MeanWhereChosenSse2(const uint8_t* Choice, const uint8_t* A, const uint8_t* B, int Count,
                         uint8_t* Out)
{
    const __m128i mean = _mm_set1_epi8(Mean);
    int i = 0;
    for (; i + 16 <= Count; i += 16) {
        const __m128i m = _mm_cmpeq_epi8(Load(Choice + i), mean);
        const __m128i v = _mm_or_si128(_mm_and_si128(m, _mm_avg_epu8(Load(A + i), Load(B + i))),
                                       _mm_andnot_si128(m, Load(Out + i)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + i), v);
    }
    MeanWhereChosenPlain(Choice + i, A + i, B + i, Count - i, Out + i);
}
#endif

}  // namespace

// Building for SSE2 is enough to make the vector form callable. The run-time question remains so
// that the plain form can be asked for, and the three entries below choose in the same way.
void DirectionErrors(const int16_t* const* Rows, int D, int Count, int16_t* Out)
{
#if defined(__SSE2__)
    if (Vectorize::Vectors())
        return DirectionErrorsSse2(Rows, D, Count, Out);
#endif
    DirectionErrorsPlain(Rows, D, Count, Out);
}

void SharpenedErrors(const int16_t* const* Rows, int Count, int16_t* Out)
{
#if defined(__SSE2__)
    if (Vectorize::Vectors())
        return SharpenedErrorsSse2(Rows, Count, Out);
#endif
    SharpenedErrorsPlain(Rows, Count, Out);
}

bool ChooseInterpolation(const int16_t* LeftErrors, const int16_t* StraightErrors,
                         const int16_t* RightErrors, const int16_t* SharpenedErrors, int Count,
                         uint8_t* Choice)
{
#if defined(__SSE2__)
    if (Vectorize::Vectors())
        return ChooseInterpolationSse2(LeftErrors, StraightErrors, RightErrors, SharpenedErrors,
                                       Count, Choice);
#endif
    return ChooseInterpolationPlain(LeftErrors, StraightErrors, RightErrors, SharpenedErrors, Count,
                                    Choice);
}

void MeanWhereChosen(const uint8_t* Choice, const uint8_t* A, const uint8_t* B, int Count,
                     uint8_t* Out)
{
#if defined(__SSE2__)
    if (Vectorize::Vectors())
        return MeanWhereChosenSse2(Choice, A, B, Count, Out);
#endif
    MeanWhereChosenPlain(Choice, A, B, Count, Out);
}

// Both blocks are interpolated, with a fraction of their own in sixteenths, so two pictures can be
// compared at a point between their samples. Reads 9 x 9 samples of both, even at fraction 0, from
// planes that share one Stride.
int BilinearBlockDifferencePlain(const uint8_t* A, int AX, int AY, const uint8_t* B, int BX, int BY,
                                 ptrdiff_t Stride)
{
    auto sample = [Stride](const uint8_t* p, int f, int g) {
        const int top = p[0] * (16 - f) + p[1] * f;
        const int bottom = p[Stride] * (16 - f) + p[Stride + 1] * f;
        return (top * (16 - g) + bottom * g + 128) >> 8;
    };
    int total = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
            total +=
                std::abs(sample(A + r * Stride + c, AX, AY) - sample(B + r * Stride + c, BX, BY));
    return total;
}

int BilinearBlockDifference(const uint8_t* A, int AX, int AY, const uint8_t* B, int BX, int BY,
                            ptrdiff_t Stride)
{
#if defined(PICTOREL_KERNELS_X86)
    if (Avx2())
        return BilinearBlockDifferenceAvx2(A, AX, AY, B, BX, BY, Stride);
#endif
    return BilinearBlockDifferencePlain(A, AX, AY, B, BX, BY, Stride);
}

// Sums all 16 products for a sample directly. As nothing is rounded before the end, the order of
// summing makes no difference, and the two-pass vector form matches it.
void InterpolateBlockPlain(const uint8_t* Src, ptrdiff_t SrcStride, const int* Tx, const int* Ty,
                           int Rows, uint8_t* Out, ptrdiff_t OutStride)
{
    for (int r = 0; r < Rows; ++r)
        for (int c = 0; c < 8; ++c) {
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                // Tap indices 0 to 3 stand for offsets -1 to 2, both down and across.
                const uint8_t* s = Src + (r + j - 1) * SrcStride + c - 1;
                sum += Ty[j] * (Tx[0] * s[0] + Tx[1] * s[1] + Tx[2] * s[2] + Tx[3] * s[3]);
            }
            Out[r * OutStride + c] = ClampByte((sum + 8192) >> 14);
        }
}

// Src points at the sample the block starts from, with one row and column before it and two after
// it needed by the taps. Out receives eight columns in every row.
void InterpolateBlock(Vectorize::TLevel Form, const uint8_t* Src, ptrdiff_t SrcStride,
                      const int* Tx, const int* Ty, int Rows, uint8_t* Out, ptrdiff_t OutStride)
{
    // Whole-sample motion (still backgrounds, pans of whole samples): taps
    // (0, 128, 0, 0) both ways give the source sample itself.
    if (Tx[0] == 0 && Tx[1] == 128 && Tx[2] == 0 && Tx[3] == 0 && Ty[0] == 0 && Ty[1] == 128 &&
        Ty[2] == 0 && Ty[3] == 0) {
        // The full sum would give (16384 v + 8192) >> 14 = v, so copying changes no byte and skips
        // the multiplications.
        for (int r = 0; r < Rows; ++r)
            std::memcpy(Out + r * OutStride, Src + r * SrcStride, 8);
        return;
    }
#if defined(PICTOREL_KERNELS_X86)
    if (Form >= Vectorize::TLevel::Avx2) {
        InterpolateBlockAvx2(Src, SrcStride, Tx, Ty, Rows, Out, OutStride);
        return;
    }
#endif
    InterpolateBlockPlain(Src, SrcStride, Tx, Ty, Rows, Out, OutStride);
}

namespace {

// The forced inlining puts this loop into the clones made further down, so that it is compiled for
// their instruction sets. Out must not overlap the four input rows: __restrict promises the
// compiler as much.
[[gnu::always_inline]] inline void MissingRowBody(const uint8_t* __restrict Above,
                                                  const uint8_t* __restrict Below,
                                                  const uint8_t* __restrict Above3,
                                                  const uint8_t* __restrict Below3, int Count,
                                                  uint8_t* __restrict Out)
{
    for (int x = 0; x < Count; ++x)
        Out[x] = ByteSamples::FourRowInterpolation(Above[x], Below[x], Above3[x], Below3[x]);
}

[[gnu::always_inline]] inline void LumaRowBody(const uint8_t* __restrict R,
                                               const uint8_t* __restrict G,
                                               const uint8_t* __restrict B, int Count,
                                               uint8_t* __restrict Luma)
{
    for (int x = 0; x < Count; ++x)
        Luma[x] = static_cast<uint8_t>(ByteSamples::Luma(R[x], G[x], B[x]));
}

// For a sample, the squared differences over the five columns around it, with the end values
// repeated past the ends. Squares 1, 4, 9 are padded to 1, 1, 1, 4, 9, 9, 9 and give 16, 24, 32.
// Padded is scratch room for Count + 4 values, and Count must be at least 1, as the ends are
// copied from real entries.
[[gnu::always_inline]] inline void SquareSumsAcrossBody(const uint8_t* A, const uint8_t* B,
                                                        int Count, int32_t* Padded, int32_t* Out)
{
    for (int x = 0; x < Count; ++x) {
        const int32_t d = A[x] - B[x];
        Padded[x + 2] = d * d;
    }
    Padded[0] = Padded[1] = Padded[2];
    Padded[Count + 2] = Padded[Count + 3] = Padded[Count + 1];
    for (int x = 0; x < Count; ++x)
        Out[x] = Padded[x] + Padded[x + 1] + Padded[x + 2] + Padded[x + 3] + Padded[x + 4];
}

// Turns five rows of those sums into the mean square difference of a 5 x 5 window, times 16.
// Multiplying before dividing keeps the fraction: a difference of 2 everywhere gives 100 x 16 / 25
// = 64. The largest sum, 25 x 65025, still fits 32 bits after the multiplication, and the result
// stays below the 2^21 that WeightsBody asks for.
[[gnu::always_inline]] inline void MeanOfFiveRowsBody(const int32_t* const* Rows, int Count,
                                                      int32_t* __restrict Out)
{
    const int32_t *a = Rows[0], *b = Rows[1], *c = Rows[2], *d = Rows[3], *e = Rows[4];
    for (int x = 0; x < Count; ++x)
        Out[x] = ((a[x] + b[x] + c[x] + d[x] + e[x]) * 16) / 25;
}

PICTOREL_VECTOR_CLONES(MissingRowForms, MissingRowBody, Avx512)
PICTOREL_VECTOR_CLONES(LumaRowForms, LumaRowBody, Avx512)
PICTOREL_VECTOR_CLONES(SquareSumsAcrossForms, SquareSumsAcrossBody, Avx512)
PICTOREL_VECTOR_CLONES(MeanOfFiveRowsForms, MeanOfFiveRowsBody, Avx512)

}  // namespace

void MissingRow(const uint8_t* Above, const uint8_t* Below, const uint8_t* Above3,
                const uint8_t* Below3, int Count, uint8_t* Out)
{
    MissingRowForms(Above, Below, Above3, Below3, Count, Out);
}

void LumaRow(const uint8_t* R, const uint8_t* G, const uint8_t* B, int Count, uint8_t* Luma)
{
    LumaRowForms(R, G, B, Count, Luma);
}

void SquareSumsAcross(const uint8_t* A, const uint8_t* B, int Count, int32_t* Padded, int32_t* Out)
{
    SquareSumsAcrossForms(A, B, Count, Padded, Out);
}

void MeanOfFiveRows(const int32_t* const* Rows, int Count, int32_t* Out)
{
    MeanOfFiveRowsForms(Rows, Count, Out);
}

// Finds the byte colour with the given differences R - Y and B - Y (in 1/256) whose luma comes
// closest to Luma65536 (in 1/65536). Red and blue come from the differences and green is solved
// from the luma. As a step of green moves the luma by 38470, rounding it can miss by up to 19235,
// so red within 1 and blue within 2 are tried for a closer fit.
void RebuildColour(int32_t Luma65536, int CrDifference, int CbDifference, uint8_t& R, uint8_t& G,
                   uint8_t& B)
{
    const int y256 = (Luma65536 + 128) >> 8;
    int r = ClampByte((y256 + CrDifference + 128) >> 8);
    int b = ClampByte((y256 + CbDifference + 128) >> 8);
    // Half the divisor is added to round to the nearest. Grey 100 gives (3847000 + 19235) / 38470
    // = 100, with no error left. The division truncates towards zero, but a negative quotient is
    // clamped to 0 in any case.
    int g = ClampByte((Luma65536 - 19595 * r - 7471 * b + 19235) / 38470);
    int32_t bestError = std::abs(Luma65536 - ExactLuma(r, g, b));
    int bestR = r, bestG = g, bestB = b;
    // The starting colour counts as the first candidate and a later one must be strictly better,
    // so ties keep the earlier. RebuildBody repeats this order; changing it here alone would make
    // the two disagree.
    for (int dr = -1; dr <= 1 && bestError > 0; ++dr)
        for (int db = -2; db <= 2; ++db) {
            const int rr = r + dr, bb = b + db;
            if (rr < 0 || rr > 255 || bb < 0 || bb > 255)
                continue;
            const int gg = ClampByte((Luma65536 - 19595 * rr - 7471 * bb + 19235) / 38470);
            const int32_t e = std::abs(Luma65536 - ExactLuma(rr, gg, bb));
            if (e < bestError) {
                bestError = e;
                bestR = rr;
                bestG = gg;
                bestB = bb;
            }
        }
    R = static_cast<uint8_t>(bestR);
    G = static_cast<uint8_t>(bestG);
    B = static_cast<uint8_t>(bestB);
}

// States sample by sample the result that CleanRowBody must reproduce. The two steps are
// independent switches; with both off the row is copied. Planes 0, 1 and 2 are red, green and
// blue, and Neighbours is at most 2.
void CleanRowPlain(const TCleanupRow& Row, int Count)
{
    const int32_t variance = Row.Variance;
    for (int x = 0; x < Count; ++x) {
        int out[3];
        for (int p = 0; p < 3; ++p)
            out[p] = Row.Current[p][x];
        if (Row.NoiseReduction) {
            int weights[2] = {0, 0};
            int total = 256;
            for (int n = 0; n < Row.Neighbours; ++n) {
                weights[n] = NeighbourWeight(Row.Difference[n][x], variance);
                total += weights[n];
            }
            for (int p = 0; p < 3; ++p) {
                int sum = 256 * Row.Current[p][x];
                for (int n = 0; n < Row.Neighbours; ++n)
                    sum += weights[n] * Row.Moved[n][p][x];
                // The unit itself weighs 256. A sample of 100 with one neighbour of 104 at weight
                // 256 gives (25600 + 26624 + 256) / 512 = 102.
                out[p] = (sum + total / 2) / total;
            }
        }
        if (Row.VHSCleanup) {
            // Colour differences R - Y and B - Y in 1/256 of the unit (after
            // the noise reduction) and of the moved neighbours; the luma of
            // the unit is what is kept.
            const int R = out[0], G = out[1], B = out[2];
            const int32_t luma = ExactLuma(R, G, B);
            const int y256 = (luma + 128) >> 8;
            // Time: the neighbours' colour where their luma matches.
            int crSum = 256 * (256 * R - y256), cbSum = 256 * (256 * B - y256), total = 256;
            for (int n = 0; n < Row.Neighbours; ++n) {
                const int nR = Row.Moved[n][0][x], nG = Row.Moved[n][1][x], nB = Row.Moved[n][2][x];
                // A neighbour's colour is taken relative to its own luma, so a grey sample of any
                // brightness contributes a difference of 0 and a change of light does not tint the
                // unit.
                const int ny256 = (ExactLuma(nR, nG, nB) + 128) >> 8;
                // Chroma noise does not show in luma, so the luma match
                // alone says whether the neighbour is the same surface.
                const int w = NeighbourWeight(Row.Difference[n][x], std::max(variance, 16 * 4));
                crSum += w * (256 * nR - ny256);
                cbSum += w * (256 * nB - ny256);
                total += w;
            }
            uint8_t r, g, b;
            RebuildColour(luma, crSum / total, cbSum / total, r, g, b);
            out[0] = r;
            out[1] = g;
            out[2] = b;
        }
        for (int p = 0; p < 3; ++p)
            Row.Out[p][x] = static_cast<uint8_t>(out[p]);
    }
}

namespace {

// The row in pieces of Chunk samples, each step a loop over the piece that
// the vectoriser takes whole. Divisions go through floating point where the
// quotient comes out exact: for integers n >= 0 and d > 0 with n + d below
// 2^24 (float) or 2^53 (double), the rounded quotient truncates to n / d.
constexpr int Chunk = 64;

// Weights of NeighbourWeight for a piece: Difference and Variance below
// 2^21, so 256 Variance and the divisor fit 32 bits and double divides
// exactly.
[[gnu::always_inline]] inline void WeightsBody(const int32_t* Difference, int32_t Variance,
                                               int Count, int32_t* Weight)
{
    // A difference up to twice the variance keeps the full weight of 256, and beyond that the
    // weight falls off. With Variance 32, a difference of 64 gives 256 and one of 96 gives 256 x
    // 32 / 64 = 128. Variance must be above 0, or the quotient could be 0 / 0; PieceWeights sees
    // to that.
    const double numerator = 256.0 * Variance;
    for (int k = 0; k < Count; ++k) {
        const int32_t excess = std::max(Difference[k] - 2 * Variance, 0);
        Weight[k] = static_cast<int32_t>(numerator / static_cast<double>(Variance + excess));
    }
}

// (256 c + w0 m0 + w1 m1 + total / 2) / total, total = 256 + w0 + w1: the
// dividend stays below 2^18, so float divides exactly.
[[gnu::always_inline]] inline void BlendBody(const uint8_t* Current, const uint8_t* Moved0,
                                             const uint8_t* Moved1, const int32_t* W0,
                                             const int32_t* W1, int Count, int32_t* Out)
{
    for (int k = 0; k < Count; ++k) {
        const int32_t total = 256 + W0[k] + W1[k];
        const int32_t sum = 256 * Current[k] + W0[k] * Moved0[k] + W1[k] * Moved1[k] + total / 2;
        Out[k] = static_cast<int32_t>(static_cast<float>(sum) / static_cast<float>(total));
    }
}

// Colour differences of the piece averaged in time: Cr = (R - Y), Cb = (B -
// Y) in 1/256, as CleanRowPlain sums and divides them (signed division,
// truncated; dividends below 2^26 in size, so double is exact). The loops
// are kept short, over pointers that do not overlap, for the vectoriser.
[[gnu::always_inline]] inline void ColourDifferencesBody(
    const int32_t* __restrict R, const int32_t* __restrict G, const int32_t* __restrict B,
    const uint8_t* const* Moved0, const uint8_t* const* Moved1, const int32_t* __restrict W0,
    const int32_t* __restrict W1, int Count, int32_t* __restrict Luma, int32_t* __restrict Cr,
    int32_t* __restrict Cb)
{
    // Sized for one piece, so Count must not exceed Chunk. The same holds for the arrays of
    // RebuildBody.
    int32_t crSum[Chunk], cbSum[Chunk];
    for (int k = 0; k < Count; ++k) {
        const int32_t luma = ExactLuma(R[k], G[k], B[k]);
        Luma[k] = luma;
        const int32_t y256 = (luma + 128) >> 8;
        crSum[k] = 256 * (256 * R[k] - y256);
        cbSum[k] = 256 * (256 * B[k] - y256);
    }
    // Both neighbours are added without asking whether they exist: a missing one arrives with
    // weight 0 and changes neither the sums nor the total.
    for (int n = 0; n < 2; ++n) {
        const uint8_t* __restrict r = (n == 0 ? Moved0 : Moved1)[0];
        const uint8_t* __restrict g = (n == 0 ? Moved0 : Moved1)[1];
        const uint8_t* __restrict b = (n == 0 ? Moved0 : Moved1)[2];
        const int32_t* __restrict w = n == 0 ? W0 : W1;
        for (int k = 0; k < Count; ++k) {
            const int32_t ny256 = (ExactLuma(r[k], g[k], b[k]) + 128) >> 8;
            crSum[k] += w[k] * (256 * r[k] - ny256);
            cbSum[k] += w[k] * (256 * b[k] - ny256);
        }
    }
    for (int k = 0; k < Count; ++k) {
        const double total = static_cast<double>(256 + W0[k] + W1[k]);
        Cr[k] = static_cast<int32_t>(static_cast<double>(crSum[k]) / total);
        Cb[k] = static_cast<int32_t>(static_cast<double>(cbSum[k]) / total);
    }
}

// RebuildColour over a piece. The green of a candidate (r + dr, b + db) is
// the green of (r, b) with its division's remainder moved by 19595 dr + 7471
// db, which is less than the divisor: one step up or down at most, no
// division per candidate. The candidates are tried in RebuildColour's order
// and the first strictly best one kept; RebuildColour stops early only once
// the error is 0, which no later candidate can beat.
[[gnu::always_inline]] inline void RebuildBody(const int32_t* Luma, const int32_t* Cr,
                                               const int32_t* Cb, int Count, uint8_t* OutR,
                                               uint8_t* OutG, uint8_t* OutB)
{
    // The weight of green in the luma, in 1/65536.
    constexpr int32_t Divisor = 38470;
    int32_t r0[Chunk], b0[Chunk], q0[Chunk], rest[Chunk];
    int32_t bestR[Chunk], bestG[Chunk], bestB[Chunk], bestError[Chunk];
    for (int k = 0; k < Count; ++k) {
        const int32_t luma = Luma[k];
        const int32_t y256 = (luma + 128) >> 8;
        const int32_t r = std::clamp((y256 + Cr[k] + 128) >> 8, 0, 255);
        const int32_t b = std::clamp((y256 + Cb[k] + 128) >> 8, 0, 255);
        // The green before clamping is floor(n / Divisor); beyond two
        // divisors either side every candidate clamps the same way, so n is
        // first kept within them, making it positive and below 2^24 once
        // shifted: float divides it exactly.
        const int32_t n =
            std::clamp(luma - 19595 * r - 7471 * b + 19235, -2 * Divisor, 258 * Divisor);
        // Shifting by two divisors makes the dividend positive, so that truncation acts as a
        // floor. For n = -10000, 66940 / 38470 truncates to 1 and q is -1, which leaves a rest of
        // 28470. The rest thus lies from 0 to Divisor - 1, as the single step below requires.
        const int32_t q = static_cast<int32_t>(static_cast<float>(n + 2 * Divisor) /
                                               static_cast<float>(Divisor)) -
                          2;
        r0[k] = r;
        b0[k] = b;
        q0[k] = q;
        rest[k] = n - q * Divisor;
        const int32_t g = std::clamp(q, 0, 255);
        bestR[k] = r;
        bestG[k] = g;
        bestB[k] = b;
        bestError[k] = std::abs(luma - ExactLuma(r, g, b));
    }
    // Where the first candidate is exact already (a colour left as it
    // was), no other is tried.
    int32_t anyError = 0;
    for (int k = 0; k < Count; ++k)
        anyError |= bestError[k];
    // One inexact sample sends the whole piece through all the candidates. The exact ones are
    // unaffected, since no error is below 0.
    for (int dr = -1; dr <= 1 && anyError != 0; ++dr)
        for (int db = -2; db <= 2; ++db) {
            // At most 19595 + 2 x 7471 = 34537 in size, less than the divisor, so a quotient moves
            // by one at most. With a rest of 1000 and blue raised by 1, t is -6471 and green drops
            // one step.
            const int32_t shift = 19595 * dr + 7471 * db;
            for (int k = 0; k < Count; ++k) {
                const int32_t rr = r0[k] + dr, bb = b0[k] + db;
                const int32_t t = rest[k] - shift;
                const int32_t q = q0[k] + (t < 0 ? -1 : 0) + (t >= Divisor ? 1 : 0);
                const int32_t gg = std::clamp(q, 0, 255);
                const int32_t e = std::abs(Luma[k] - ExactLuma(rr, gg, bb));
                // Candidates outside 0 to 255 are computed like the others and rejected here,
                // which keeps the loop free of branches for the vectoriser.
                const bool better =
                    rr >= 0 && rr <= 255 && bb >= 0 && bb <= 255 && e < bestError[k];
                bestError[k] = better ? e : bestError[k];
                bestR[k] = better ? rr : bestR[k];
                bestG[k] = better ? gg : bestG[k];
                bestB[k] = better ? bb : bestB[k];
            }
        }
    for (int k = 0; k < Count; ++k) {
        OutR[k] = static_cast<uint8_t>(bestR[k]);
        OutG[k] = static_cast<uint8_t>(bestG[k]);
        OutB[k] = static_cast<uint8_t>(bestB[k]);
    }
}

}  // namespace

namespace {

// The weights of both neighbours for a piece (0 for a missing one).
[[gnu::always_inline]] inline void PieceWeights(const TCleanupRow& Row,
                                                const int32_t* const (&Difference)[2], int Start,
                                                int Count, int32_t Variance, int32_t* W0,
                                                int32_t* W1)
{
    for (int n = 0; n < 2; ++n) {
        int32_t* w = n == 0 ? W0 : W1;
        // A variance of 0 gives weight 0, so a picture without measured noise passes through the
        // blend unchanged: (256 c + 128) / 256 = c. The test on Neighbours also comes before a
        // missing neighbour's null Difference could be used.
        if (n < Row.Neighbours && Variance > 0)
            WeightsBody(Difference[n] + Start, Variance, Count, w);
        else
            for (int k = 0; k < Count; ++k)
                w[k] = 0;
    }
}

// The whole row, built for each form at once: one choice of form per row.
[[gnu::always_inline]] inline void CleanRowBody(const TCleanupRow& Row, int Count)
{
    // A missing neighbour counts as one of weight 0 (adding nothing to the
    // sums and totals), read from the unit itself.
    const uint8_t* moved[2][3];
    const int32_t* difference[2];
    for (int n = 0; n < 2; ++n) {
        for (int p = 0; p < 3; ++p)
            moved[n][p] = n < Row.Neighbours ? Row.Moved[n][p] : Row.Current[p];
        difference[n] = n < Row.Neighbours ? Row.Difference[n] : nullptr;
    }
    int32_t w0[Chunk], w1[Chunk], rgb[3][Chunk], luma[Chunk], cr[Chunk], cb[Chunk];
    for (int start = 0; start < Count; start += Chunk) {
        // The last piece is the shorter one: a row of 720 takes eleven pieces of 64 and one of 16.
        const int count = std::min(Chunk, Count - start);
        if (Row.NoiseReduction) {
            PieceWeights(Row, difference, start, count, Row.Variance, w0, w1);
            for (int p = 0; p < 3; ++p)
                BlendBody(Row.Current[p] + start, moved[0][p] + start, moved[1][p] + start, w0, w1,
                          count, rgb[p]);
        } else {
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < count; ++k)
                    rgb[p][k] = Row.Current[p][start + k];
        }
        if (!Row.VHSCleanup) {
            for (int p = 0; p < 3; ++p)
                for (int k = 0; k < count; ++k)
                    Row.Out[p][start + k] = static_cast<uint8_t>(rgb[p][k]);
            continue;
        }
        // The weights are worked out again, over those of the blend, which is finished by now. The
        // floor of 64 stands for a mean square difference of 4 in the x 16 scale; without it a
        // measured variance of 0 would switch off the smoothing of colour in time.
        PieceWeights(Row, difference, start, count, std::max(Row.Variance, 16 * 4), w0, w1);
        const uint8_t* m0[3] = {moved[0][0] + start, moved[0][1] + start, moved[0][2] + start};
        const uint8_t* m1[3] = {moved[1][0] + start, moved[1][1] + start, moved[1][2] + start};
        ColourDifferencesBody(rgb[0], rgb[1], rgb[2], m0, m1, w0, w1, count, luma, cr, cb);
        RebuildBody(luma, cr, cb, count, Row.Out[0] + start, Row.Out[1] + start,
                    Row.Out[2] + start);
    }
}

// The helpers called by CleanRowBody are force-inlined as well, so a clone holds the complete row
// loop in its own instruction set and the form is not looked up again for a piece.
PICTOREL_VECTOR_CLONES(CleanRowForms, CleanRowBody, Avx512)

}  // namespace

// The rows of Current, Out and the neighbours in use must hold Count samples. Any Count works, as
// the pieces adapt to what is left, and 0 does nothing.
void CleanRow(const TCleanupRow& Row, int Count)
{
    CleanRowForms(Row, Count);
}

}  // namespace EnhancedKernels
