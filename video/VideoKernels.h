// The per-sample loops of the standard video engine (TVideoProcessing): the
// block search of its motion compensation and the row blend of its rate
// conversion. Each is written once as a plain loop and once with the
// processor's vector instructions (SSE2, AVX2 where the machine has it);
// Vectorize picks the form at run time, the plain one under
// PICTOREL_SIMD=plain. Every form gives the same integers for every input;
// the tests compare them.
#pragma once

#include "Vectorize.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace VideoKernels {

// Border of the padded reference images: every motion candidate (offsets
// -8..8) is read without a border test. A candidate is stored as (VY, VX),
// 0..SearchRange each, ZeroVector meaning no displacement.
constexpr int Border = 8;
constexpr int ZeroVector = Border;
constexpr int SearchRange = 2 * Border;

// A 4 x 4 block of the three planes.
using TBlock = uint8_t[3][4][4];

// Sum of absolute differences between Block and the reference samples at
// Origin + Offset (one pointer per plane, rows Stride apart). Called once or
// twice per block before its search, so both forms are inline and the caller
// picks one (Vectors: Vectorize::Vectors()).
inline int32_t BlockCostPlain(const TBlock& Block, const uint8_t* const (&Origin)[3],
                              ptrdiff_t Offset, ptrdiff_t Stride)
{
    int32_t cost = 0;
    for (int p = 0; p < 3; ++p)
        for (int f = 0; f < 4; ++f) {
            const uint8_t* r = Origin[p] + Offset + f * Stride;
            const uint8_t* c = Block[p][f];
            cost += std::abs(c[0] - r[0]) + std::abs(c[1] - r[1]) + std::abs(c[2] - r[2]) +
                    std::abs(c[3] - r[3]);
        }
    return cost;
}

#if defined(__SSE2__)
inline int32_t BlockCostSse2(const TBlock& Block, const uint8_t* const (&Origin)[3],
                             ptrdiff_t Offset, ptrdiff_t Stride)
{
    // The 48 block samples are contiguous; the reference rows are gathered
    // four bytes at a time.
    auto word = [](const uint8_t* At) {
        int32_t v;
        std::memcpy(&v, At, 4);
        return v;
    };
    __m128i sum = _mm_setzero_si128();
    for (int p = 0; p < 3; ++p) {
        const uint8_t* r = Origin[p] + Offset;
        const __m128i reference =
            _mm_setr_epi32(word(r), word(r + Stride), word(r + 2 * Stride), word(r + 3 * Stride));
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Block[p]));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(block, reference));
    }
    return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sum, sum));
}
#endif

inline int32_t BlockCost(bool Vectors, const TBlock& Block, const uint8_t* const (&Origin)[3],
                         ptrdiff_t Offset, ptrdiff_t Stride)
{
#if defined(__SSE2__)
    if (Vectors)
        return BlockCostSse2(Block, Origin, Offset, Stride);
#endif
    (void)Vectors;
    return BlockCostPlain(Block, Origin, Offset, Stride);
}

// The search of one block over every candidate (VY, VX), 0..SearchRange
// each, given Best, the cost of the zero vector (BestY = BestX =
// ZeroVector): the first strictly cheapest candidate in scan order
// (vertical offset outer, horizontal inner) replaces (BestY, BestX). Hint
// (HintY, HintX), such as the vector of the block to the left, only speeds
// the search up: a good one lets whole rows of candidates be dropped once
// their partial costs exceed it; the winner is the same. Form is
// Vectorize::Level(), read once for a whole search.
void SearchBlockPlain(const TBlock& Block, const uint8_t* const (&Origin)[3], ptrdiff_t Stride,
                      int32_t& Best, int& BestY, int& BestX);
// The same scan with the SSE2 block cost; and with AVX2, which takes any
// candidate with its exact cost as Best, BestY, BestX (the hint).
void SearchBlockSse2(const TBlock& Block, const uint8_t* const (&Origin)[3], ptrdiff_t Stride,
                     int32_t& Best, int& BestY, int& BestX);
#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2,sse4.1"))) void SearchBlockAvx2(const TBlock& Block,
                                                            const uint8_t* const (&Origin)[3],
                                                            ptrdiff_t Stride, int32_t& Best,
                                                            int& BestY, int& BestX);
#endif

// Inline, as the search runs for many blocks with little work each.
inline void SearchBlock(Vectorize::TLevel Form, const TBlock& Block,
                        const uint8_t* const (&Origin)[3], ptrdiff_t Stride, int HintY, int HintX,
                        int32_t& Best, int& BestY, int& BestX)
{
#if defined(__x86_64__) || defined(__i386__)
    if (Form >= Vectorize::TLevel::Avx2) {
        const int32_t hint = BlockCostSse2(Block, Origin, HintY * Stride + HintX, Stride);
        if (hint < Best) {
            Best = hint;
            BestY = HintY;
            BestX = HintX;
        }
        SearchBlockAvx2(Block, Origin, Stride, Best, BestY, BestX);
        return;
    }
#endif
    (void)HintY;
    (void)HintX;
#if defined(__SSE2__)
    if (Form != Vectorize::TLevel::Plain) {
        SearchBlockSse2(Block, Origin, Stride, Best, BestY, BestX);
        return;
    }
#endif
    SearchBlockPlain(Block, Origin, Stride, Best, BestY, BestX);
}

// Out = ((256 - Weight) x A + Weight x B) >> 8 over Width samples; Weight
// 0..256. Weight 0, every frame when the rate is unchanged, is a copy.
void BlendRowPlain(const uint8_t* A, const uint8_t* B, uint8_t* Out, int Width, int Weight);
void BlendRow(const uint8_t* A, const uint8_t* B, uint8_t* Out, int Width, int Weight);

}  // namespace VideoKernels
