#include "VideoKernels.h"

#include "Vectorize.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace VideoKernels {

void SearchBlockPlain(const TBlock& Block, const uint8_t* const (&Origin)[3], ptrdiff_t Stride,
                      int32_t& Best, int& BestY, int& BestX)
{
    // An early exit of a candidate whose partial cost exceeds the best
    // cannot change which candidate wins, so every cost is summed in full.
    for (int vy = 0; vy <= SearchRange; ++vy)
        for (int vx = 0; vx <= SearchRange; ++vx) {
            const int32_t cost = BlockCostPlain(Block, Origin, vy * Stride + vx, Stride);
            if (cost < Best) {
                Best = cost;
                BestY = vy;
                BestX = vx;
            }
        }
}

void BlendRowPlain(const uint8_t* A, const uint8_t* B, uint8_t* Out, int Width, int Weight)
{
    for (int c = 0; c < Width; ++c)
        Out[c] = static_cast<uint8_t>(((256 - Weight) * A[c] + Weight * B[c]) >> 8);
}

#if defined(__SSE2__)
void SearchBlockSse2(const TBlock& Block, const uint8_t* const (&Origin)[3], ptrdiff_t Stride,
                     int32_t& Best, int& BestY, int& BestX)
{
    for (int vy = 0; vy <= SearchRange; ++vy)
        for (int vx = 0; vx <= SearchRange; ++vx) {
            const int32_t cost = BlockCostSse2(Block, Origin, vy * Stride + vx, Stride);
            if (cost < Best) {
                Best = cost;
                BestY = vy;
                BestX = vx;
            }
        }
}
#endif

namespace {

#if defined(__SSE2__)
// GCC at -O2 leaves the plain blend scalar (about 14 instructions a sample,
// most of a progressive frame's time), so the rows are blended 16 samples at
// a time in 16-bit lanes: the sum is at most 256 x 255 and the unsigned
// shift gives the same bytes.
void BlendRowSse2(const uint8_t* A, const uint8_t* B, uint8_t* Out, int Width, int Weight)
{
    int c = 0;
    const __m128i wa = _mm_set1_epi16(static_cast<int16_t>(256 - Weight));
    const __m128i wb = _mm_set1_epi16(static_cast<int16_t>(Weight));
    const __m128i zero = _mm_setzero_si128();
    for (; c + 16 <= Width; c += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A + c));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(B + c));
        const __m128i low =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(va, zero), wa),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(vb, zero), wb)),
                           8);
        const __m128i high =
            _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(va, zero), wa),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(vb, zero), wb)),
                           8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + c), _mm_packus_epi16(low, high));
    }
    BlendRowPlain(A + c, B + c, Out + c, Width - c, Weight);
}
#endif

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
// The same search with AVX2: _mm256_mpsadbw_epu8 gives the sums of absolute
// differences of a 4-sample block row at eight neighbouring offsets at once,
// two block rows per instruction (one per 128-bit lane), so one candidate
// row of 17 horizontal offsets costs three such sums per pair of block rows.
// Costs are at most 48 x 255 and fit 16-bit lanes; _mm_minpos_epu16 finds
// the lowest cost and the first lane holding it.
// Best, BestY, BestX may come in as any candidate with its exact cost (a
// hint, such as the vector of the block to the left): the winner is still
// the one of the full scan, the lowest cost with the zero vector first and
// then the earliest in scan order, but a good hint lets whole rows of
// candidates be dropped once their partial costs all exceed it.
__attribute__((target("avx2,sse4.1"))) void SearchBlockAvx2(const TBlock& Block,
                                                            const uint8_t* const (&Origin)[3],
                                                            ptrdiff_t Stride, int32_t& Best,
                                                            int& BestY, int& BestX)
{
    // Block rows in pairs: row 2q in the low lane, 2q + 1 in the high lane.
    __m256i rows[6];
    const uint8_t* pairStart[6];
    for (int q = 0; q < 6; ++q) {
        const int p = q >> 1, f = 2 * (q & 1);
        int32_t low, high;
        std::memcpy(&low, Block[p][f], 4);
        std::memcpy(&high, Block[p][f + 1], 4);
        rows[q] = _mm256_setr_epi32(low, low, low, low, high, high, high, high);
        pairStart[q] = Origin[p] + f * Stride;
    }
    // Scan rank of the best so far: the zero vector precedes every candidate.
    auto rank = [](int vy, int vx) {
        return vy == ZeroVector && vx == ZeroVector ? -1 : vy * (SearchRange + 1) + vx;
    };
    int bestRank = rank(BestY, BestX);
    auto offer = [&](int32_t cost, int vy, int vx) {
        const int r = rank(vy, vx);
        if (cost < Best || (cost == Best && r < bestRank)) {
            Best = cost;
            BestY = vy;
            BestX = vx;
            bestRank = r;
        }
    };
    for (int vy = 0; vy <= SearchRange; ++vy) {
        __m256i near = _mm256_setzero_si256(), middle = near, far = near;
        const ptrdiff_t down = vy * Stride;
        bool hopeless = false;
        for (int q = 0; q < 6; ++q) {
            const uint8_t* r0 = pairStart[q] + down;
            const uint8_t* r1 = r0 + Stride;
            const __m256i a = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1)), 1);
            const __m256i b = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 8))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 8)), 1);
            const __m256i c = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16)), 1);
            near = _mm256_add_epi16(near, _mm256_mpsadbw_epu8(a, rows[q], 0));
            middle = _mm256_add_epi16(middle, _mm256_mpsadbw_epu8(b, rows[q], 0));
            far = _mm256_add_epi16(far, _mm256_mpsadbw_epu8(c, rows[q], 0));
            // After each plane: partial costs only grow, so when every
            // candidate of this row already exceeds the best, none can win.
            if (q == 1 || q == 3) {
                // Lanes hold partial sums of half the rows each: compare the
                // lane sums, not the lanes.
                const __m128i sum0 =
                    _mm_add_epi16(_mm256_castsi256_si128(near), _mm256_extracti128_si256(near, 1));
                const __m128i sum8 = _mm_add_epi16(_mm256_castsi256_si128(middle),
                                                   _mm256_extracti128_si256(middle, 1));
                const __m128i sum16 =
                    _mm_add_epi16(_mm256_castsi256_si128(far), _mm256_extracti128_si256(far, 1));
                const __m128i limit128 = _mm_set1_epi16(static_cast<int16_t>(Best));
                const __m128i all =
                    _mm_and_si128(_mm_cmpgt_epi16(sum0, limit128), _mm_cmpgt_epi16(sum8, limit128));
                if (_mm_movemask_epi8(all) == 0xffff && _mm_extract_epi16(sum16, 0) > Best) {
                    hopeless = true;
                    break;
                }
            }
        }
        if (hopeless)
            continue;
        const __m128i costs0 =
            _mm_add_epi16(_mm256_castsi256_si128(near), _mm256_extracti128_si256(near, 1));
        const __m128i costs8 =
            _mm_add_epi16(_mm256_castsi256_si128(middle), _mm256_extracti128_si256(middle, 1));
        const __m128i costs16 =
            _mm_add_epi16(_mm256_castsi256_si128(far), _mm256_extracti128_si256(far, 1));
        const uint32_t min0 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(costs0)));
        const uint32_t min8 = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_minpos_epu16(costs8)));
        int32_t cost = static_cast<int32_t>(min0 & 0xffff);
        int vx = static_cast<int>((min0 >> 16) & 7);
        if (static_cast<int32_t>(min8 & 0xffff) < cost) {
            cost = static_cast<int32_t>(min8 & 0xffff);
            vx = 8 + static_cast<int>((min8 >> 16) & 7);
        }
        offer(cost, vy, vx);
        offer(_mm_extract_epi16(costs16, 0), vy, SearchRange);
    }
}
#endif

void BlendRow(const uint8_t* A, const uint8_t* B, uint8_t* Out, int Width, int Weight)
{
    if (Weight == 0) {
        std::memcpy(Out, A, static_cast<size_t>(Width));
        return;
    }
#if defined(__SSE2__)
    if (Vectorize::Vectors()) {
        BlendRowSse2(A, B, Out, Width, Weight);
        return;
    }
#endif
    BlendRowPlain(A, B, Out, Width, Weight);
}

}  // namespace VideoKernels
