// Arithmetic on 8-bit samples shared by the video engines and their kernels.
#pragma once

#include <algorithm>
#include <cstdint>

namespace ByteSamples {

// V clamped to 0..255.
constexpr uint8_t ClampByte(int V)
{
    return static_cast<uint8_t>(V < 0 ? 0 : (V > 255 ? 255 : V));
}

// BT.601 luma of 8-bit R, G, B, rounded: (77 R + 150 G + 29 B + 128) >> 8.
constexpr int Luma(int R, int G, int B)
{
    return (77 * R + 150 * G + 29 * B + 128) >> 8;
}

// The four-row interpolation of a missing sample from the samples A and B
// next to it on either side and A3 and B3 two rows further out:
//   (5077 (A + B) - 981 (A3 + B3) + 4096) >> 13,
// kept within half the gap of A and B beyond them, and to 0..255.
constexpr uint8_t FourRowInterpolation(int A, int B, int A3, int B3)
{
    const int v = (5077 * (A + B) - 981 * (A3 + B3) + 4096) >> 13;
    const int lo = std::min(A, B), hi = std::max(A, B);
    const int slack = (hi - lo) >> 1;
    return ClampByte(std::clamp(v, lo - slack, hi + slack));
}

}  // namespace ByteSamples
