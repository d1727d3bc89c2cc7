#include "common/WindowMean.h"

#include "common/RowLoop.h"

#include "Vectorize.h"

#include <algorithm>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace WindowMean {

namespace {

// Whether the weighted sums of a whole window stay within 32 bits.
bool FitsIn32Bits(int Reach, int Limit)
{
    const uint64_t side = 2 * static_cast<uint64_t>(Reach) + 1;
    return side * side * static_cast<uint64_t>(Limit) * 4095u <= UINT32_MAX;
}

// Outputs handled together: their sums stay in vector registers while the
// window offsets pass, and the fixed count lets the compiler run the group
// as vector operations on 16-bit weights with 32-bit sums.
constexpr int Group = 32;

// One group of outputs. With Fold the 32-bit sums are added into 64-bit
// ones after every window row, which keeps them exact for any limit and
// reach; without it the whole window fits 32 bits.
template <bool Fold>
[[gnu::always_inline]] inline void GroupSums(const uint16_t* Window, ptrdiff_t Stride,
                                             const uint16_t* Centres, int Reach, uint16_t Limit,
                                             uint64_t* Weighted, uint32_t* Weights)
{
    const int side = 2 * Reach + 1;
    uint16_t centre[Group];
    uint32_t sum[Group] = {};
    uint32_t weight[Group] = {};
    uint64_t total[Group] = {};
    std::copy(Centres, Centres + Group, centre);
    const uint16_t* row = Window;
    for (int dy = 0; dy < side; ++dy, row += Stride) {
        for (int dx = 0; dx < side; ++dx) {
            const uint16_t* __restrict s = row + dx;
            for (int i = 0; i < Group; ++i) {
                const uint16_t sample = s[i];
                const uint16_t difference =
                    uint16_t(std::max(sample, centre[i]) - std::min(sample, centre[i]));
                const uint16_t w = uint16_t(Limit - std::min(difference, Limit));
                sum[i] += uint32_t(sample) * w;
                weight[i] += w;
            }
        }
        if constexpr (Fold)
            for (int i = 0; i < Group; ++i) {
                total[i] += sum[i];
                sum[i] = 0;
            }
    }
    for (int i = 0; i < Group; ++i) {
        Weighted[i] = Fold ? total[i] : sum[i];
        Weights[i] = weight[i];
    }
}

template <bool Fold>
[[gnu::always_inline]] inline void AllSums(const uint16_t* Window, ptrdiff_t Stride,
                                           const uint16_t* Centres, int Count, int Reach, int Limit,
                                           uint64_t* Weighted, uint32_t* Weights)
{
    int i = 0;
    for (; i + Group <= Count; i += Group)
        GroupSums<Fold>(Window + i, Stride, Centres + i, Reach, uint16_t(Limit), Weighted + i,
                        Weights + i);
    if (i < Count)
        LiteralSums(Window + i, Stride, Centres + i, Count - i, Reach, Limit, Weighted + i,
                    Weights + i);
}

PICTOREL_VECTOR_CLONES(SumsWithin32Bits, AllSums<false>, Avx512)
PICTOREL_VECTOR_CLONES(SumsFoldedPerRow, AllSums<true>, Avx512)

#if defined(__x86_64__)
// The AVX2 form, 16 outputs at a time. Weights are formed on 16-bit lanes
// (|C - S| as a saturated difference either way, Limit minus it saturated at
// 0) and summed on 16 bits for as many offsets as cannot overflow them; the
// weighted samples of two neighbouring offsets go through one multiply-add
// of interleaved (sample, sample') and (weight, weight') pairs, which gives
// s w + s' w' in 32 bits (samples below 4096 and weights up to 4096 are
// positive as signed 16-bit values). The interleaving works within 128-bit
// halves, so the 32-bit sums hold outputs 0-3 and 8-11 (Low) and 4-7 and
// 12-15 (High) until they are put back in order.
// max(0, Limit - |Centre - Sample|) on 16-bit lanes.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i WeightOf(__m256i Sample, __m256i Centre,
                                                                    __m256i Limit)
{
    const __m256i distance =
        _mm256_or_si256(_mm256_subs_epu16(Sample, Centre), _mm256_subs_epu16(Centre, Sample));
    return _mm256_subs_epu16(Limit, distance);
}

[[gnu::target("avx2")]] void SumsAvx2(const uint16_t* Window, ptrdiff_t Stride,
                                      const uint16_t* Centres, int Count, int Reach, int Limit,
                                      bool Fold, uint64_t* Weighted, uint32_t* Weights)
{
    constexpr int Lanes = 16;
    const int side = 2 * Reach + 1;
    // Offsets whose weights a 16-bit sum takes without overflow (at least 15).
    const int perWeightSum = 65535 / Limit;
    const __m256i limit = _mm256_set1_epi16(static_cast<short>(Limit));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + Lanes <= Count; i += Lanes) {
        const __m256i centre = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Centres + i));
        __m256i low = zero, high = zero;                // weighted sums, interleaved order
        __m256i weightsLow = zero, weightsHigh = zero;  // weight sums, outputs 0-7, 8-15
        __m256i weights16 = zero;
        int inWeights16 = 0;
        __m256i total[4] = {zero, zero, zero, zero};  // 64-bit weighted sums when folding
#define PICTOREL_FLUSH_WEIGHTS                                                                     \
    do {                                                                                           \
        weightsLow = _mm256_add_epi32(weightsLow,                                                  \
                                      _mm256_cvtepu16_epi32(_mm256_castsi256_si128(weights16)));   \
        weightsHigh = _mm256_add_epi32(                                                            \
            weightsHigh, _mm256_cvtepu16_epi32(_mm256_extracti128_si256(weights16, 1)));           \
        weights16 = zero;                                                                          \
        inWeights16 = 0;                                                                           \
    } while (false)
        const uint16_t* row = Window + i;
        for (int dy = 0; dy < side; ++dy, row += Stride) {
            int dx = 0;
            for (; dx + 1 < side; dx += 2) {
                const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + dx));
                const __m256i s1 =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + dx + 1));
                const __m256i w0 = WeightOf(s0, centre, limit);
                const __m256i w1 = WeightOf(s1, centre, limit);
                if (inWeights16 + 2 > perWeightSum)
                    PICTOREL_FLUSH_WEIGHTS;
                weights16 = _mm256_add_epi16(weights16, _mm256_add_epi16(w0, w1));
                inWeights16 += 2;
                low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(s0, s1),
                                                              _mm256_unpacklo_epi16(w0, w1)));
                high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(s0, s1),
                                                                _mm256_unpackhi_epi16(w0, w1)));
            }
            if (dx < side) {
                const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + dx));
                const __m256i w0 = WeightOf(s0, centre, limit);
                if (inWeights16 + 1 > perWeightSum)
                    PICTOREL_FLUSH_WEIGHTS;
                weights16 = _mm256_add_epi16(weights16, w0);
                inWeights16 += 1;
                low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(s0, zero),
                                                              _mm256_unpacklo_epi16(w0, zero)));
                high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(s0, zero),
                                                                _mm256_unpackhi_epi16(w0, zero)));
            }
            if (Fold) {
                const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);   // 0-7
                const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);  // 8-15
                total[0] = _mm256_add_epi64(total[0],
                                            _mm256_cvtepu32_epi64(_mm256_castsi256_si128(first)));
                total[1] = _mm256_add_epi64(
                    total[1], _mm256_cvtepu32_epi64(_mm256_extracti128_si256(first, 1)));
                total[2] = _mm256_add_epi64(total[2],
                                            _mm256_cvtepu32_epi64(_mm256_castsi256_si128(second)));
                total[3] = _mm256_add_epi64(
                    total[3], _mm256_cvtepu32_epi64(_mm256_extracti128_si256(second, 1)));
                low = high = zero;
            }
        }
        PICTOREL_FLUSH_WEIGHTS;
#undef PICTOREL_FLUSH_WEIGHTS
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Weights + i), weightsLow);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(Weights + i + 8), weightsHigh);
        if (!Fold) {
            const __m256i first = _mm256_permute2x128_si256(low, high, 0x20);
            const __m256i second = _mm256_permute2x128_si256(low, high, 0x31);
            total[0] = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(first));
            total[1] = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(first, 1));
            total[2] = _mm256_cvtepu32_epi64(_mm256_castsi256_si128(second));
            total[3] = _mm256_cvtepu32_epi64(_mm256_extracti128_si256(second, 1));
        }
        for (int k = 0; k < 4; ++k)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(Weighted + i + 4 * k), total[k]);
    }
    if (i < Count)
        LiteralSums(Window + i, Stride, Centres + i, Count - i, Reach, Limit, Weighted + i,
                    Weights + i);
}
#endif

}  // namespace

void Sums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count, int Reach,
          int Limit, uint64_t* Weighted, uint32_t* Weights)
{
#if defined(__x86_64__)
    if (Vectorize::Level() >= Vectorize::TLevel::Avx2) {
        SumsAvx2(Window, Stride, Centres, Count, Reach, Limit, !FitsIn32Bits(Reach, Limit),
                 Weighted, Weights);
        return;
    }
#endif
    PortableSums(Window, Stride, Centres, Count, Reach, Limit, Weighted, Weights);
}

void PortableSums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count,
                  int Reach, int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    if (FitsIn32Bits(Reach, Limit))
        SumsWithin32Bits(Window, Stride, Centres, Count, Reach, Limit, Weighted, Weights);
    else
        SumsFoldedPerRow(Window, Stride, Centres, Count, Reach, Limit, Weighted, Weights);
}

void LiteralSums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count,
                 int Reach, int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    for (int i = 0; i < Count; ++i) {
        const int c = Centres[i];
        uint64_t weighted = 0;
        uint32_t weights = 0;
        for (int dy = 0; dy <= 2 * Reach; ++dy)
            for (int dx = 0; dx <= 2 * Reach; ++dx) {
                const int s = Window[dy * Stride + i + dx];
                const int w = std::max(0, Limit - std::abs(c - s));
                weighted += static_cast<uint64_t>(s) * w;
                weights += static_cast<uint32_t>(w);
            }
        Weighted[i] = weighted;
        Weights[i] = weights;
    }
}

}  // namespace WindowMean
