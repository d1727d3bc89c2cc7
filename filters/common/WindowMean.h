// The range-weighted window mean of the edge-preserving filters (noise
// removal, the high-quality hue/saturation smoothing, smart blur): each
// output sample is the mean of the (2 Reach + 1)^2 samples S of the window
// around its centre C, each weighing
//   w = max(0, Limit - |C - S|),
// so neighbours far from the centre's value weigh little or nothing and
// edges stay. The centre weighs Limit itself, so the weight sum of a
// positive Limit is never 0. The caller divides (and blends) as it needs;
// the sums are exact, so any order of adding gives the same numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace WindowMean {

// Largest limit and reach the sums are exact for (weights within 16 bits,
// one window row of weighted samples within 32 bits, the weight sum within
// 32 bits).
constexpr int MaxLimit = 4096;
constexpr int MaxReach = 127;

// For the Count output samples i: Centres[i] is the centre, and the window
// sample (dy, dx), 0 <= dy, dx <= 2 Reach, is Window[dy x Stride + i + dx]
// (Window is the window's top-left sample of output 0). Samples are 0..4095,
// Limit 1..MaxLimit, Reach 0..MaxReach.
//   Weighted[i] = sum of w x S,  Weights[i] = sum of w.
void Sums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count, int Reach,
          int Limit, uint64_t* Weighted, uint32_t* Weights);

// The form used on machines without AVX2 (the compiler's vector code for
// the instruction set it finds), the same numbers.
void PortableSums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count,
                  int Reach, int Limit, uint64_t* Weighted, uint32_t* Weights);

// The same, one output at a time as the definition reads: the outputs left
// over after the vector groups.
void LiteralSums(const uint16_t* Window, ptrdiff_t Stride, const uint16_t* Centres, int Count,
                 int Reach, int Limit, uint64_t* Weighted, uint32_t* Weights);

// floor(Numerator / Denominator) for 0 <= Numerator < 2^53 and Denominator
// 1 .. 2^31 - 1, through one double division: both convert exactly, and the rounded
// quotient is off by less than 1 / Denominator, so it never reaches the next
// integer. Much faster than a 64-bit integer division.
inline int64_t Quotient(uint64_t Numerator, uint32_t Denominator)
{
    // Through the signed types, whose conversions are single instructions.
    return static_cast<int64_t>(static_cast<double>(static_cast<int64_t>(Numerator)) /
                                static_cast<double>(static_cast<int32_t>(Denominator)));
}

}  // namespace WindowMean
