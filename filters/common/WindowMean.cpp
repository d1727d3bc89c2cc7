#include "common/WindowMean.h"

#include <algorithm>
#include <cstdlib>

namespace WindowMean {

namespace {

// Outputs handled together: their sums stay in vector registers while the
// window offsets pass, and the fixed count lets the compiler run the group
// as vector operations on 16-bit weights with 32-bit sums.
constexpr int Group = 32;

// One group of outputs. With Fold the 32-bit sums are added into 64-bit
// ones after every window row, which keeps them exact for any limit and
// reach; without it the whole window fits 32 bits.
template <bool Fold>
[[gnu::always_inline]] inline void GroupSums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Reach,
                      uint16_t Limit, uint64_t* Weighted, uint32_t* Weights)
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
                                           const uint16_t* Centres, int Count, int Reach,
                                           int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    int i = 0;
    for (; i + Group <= Count; i += Group)
        GroupSums<Fold>(Window + i, Stride, Centres + i, Reach, uint16_t(Limit), Weighted + i,
                        Weights + i);
    if (i < Count)
        LiteralSums(Window + i, Stride, Centres + i, Count - i, Reach, Limit, Weighted + i,
                    Weights + i);
}

// The machine's best instruction set is picked when the program starts.
#define PICTOREL_BEST_VECTORS \
    [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]

PICTOREL_BEST_VECTORS void SumsWithin32Bits(const uint16_t* Window, ptrdiff_t Stride,
                                            const uint16_t* Centres, int Count, int Reach,
                                            int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    AllSums<false>(Window, Stride, Centres, Count, Reach, Limit, Weighted, Weights);
}

PICTOREL_BEST_VECTORS void SumsFoldedPerRow(const uint16_t* Window, ptrdiff_t Stride,
                                            const uint16_t* Centres, int Count, int Reach,
                                            int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    AllSums<true>(Window, Stride, Centres, Count, Reach, Limit, Weighted, Weights);
}

}  // namespace

void Sums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count, int Reach,
          int Limit, uint64_t* Weighted, uint32_t* Weights)
{
    const uint64_t side = 2 * static_cast<uint64_t>(Reach) + 1;
    const bool fits = side * side * static_cast<uint64_t>(Limit) * 4095u <= UINT32_MAX;
    if (fits)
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
