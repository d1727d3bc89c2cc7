// The shared image form of Pictorel and the contract every filter keeps.
//
// Every filter works on TPixelArray: three planes (0 red, 1 green, 2 blue) of
// unsigned 16-bit words, indexed plane, row, column, each word one 12-bit
// sample 0..4095 (the upper four bits are always zero).
//
// What every filter may assume and must keep:
//  - Planes are lent for the call and changed in place. A filter never keeps
//    them and never resizes them, unless its own header says otherwise
//    (resize/crop holds its own copy).
//  - Width (columns) and Height (rows) travel beside the planes as arguments;
//    the array is at least that large. A width or height of 0 means "no
//    image": the filter then touches nothing, and reports only the progress its
//    own header names.
//  - Every sample written stays within 0..4095.
//  - Progress: each call computes a total for the call and reports
//    counter / total through OnProgress after each row (or column, or level)
//    of each pass, with TProgressCounter. An empty OnProgress is skipped.
//  - Threads and cancel: a filter's Run context (RunContext.h) says how many
//    threads its passes may use and whether to stop; its results are the same
//    bytes for every thread count. A cancelled call throws TRunCancelled and
//    leaves its planes half-done: the caller runs it on a copy.
//  - Working arrays are allocated zero-filled at the start of a call and freed
//    before it returns; nothing is cached between calls.
//  - div is C++ '/' on signed integers (truncation toward zero); shr is '>>'
//    on non-negative values; Round is std::nearbyint (ties to even).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "PictureLimits.h"
#include "RunContext.h"

// Three planes of samples in one contiguous, zero-filled allocation.
// Row r of plane p starts at Row(p, r); rows are AllocatedWidth() words apart.
template <typename Sample>
class TPlanes {
public:
    static constexpr int PlaneCount = 3;

    TPlanes() = default;
    TPlanes(int height, int width) { SetSize(height, width); }

    // Sizes the array to 3 x height x width, all samples 0. A size of 0 in
    // either direction leaves an empty array. Throws EPictureTooLarge, before
    // allocating and leaving the array as it was, over MaxPicturePixels.
    void SetSize(int height, int width)
    {
        if (height <= 0 || width <= 0) {
            Clear();
            return;
        }
        CheckPictureSize(width, height, "planes of");
        FHeight = height;
        FWidth = width;
        FData.assign(static_cast<size_t>(PlaneCount) * static_cast<size_t>(height) *
                         static_cast<size_t>(width),
                     Sample(0));
    }

    // Releases the samples.
    void Clear()
    {
        FData.clear();
        FData.shrink_to_fit();
        FHeight = 0;
        FWidth = 0;
    }

    bool Empty() const { return FData.empty(); }
    int AllocatedHeight() const { return FHeight; }
    int AllocatedWidth() const { return FWidth; }

    Sample* Row(int plane, int row)
    {
        return FData.data() + (static_cast<size_t>(plane) * FHeight + row) * FWidth;
    }
    const Sample* Row(int plane, int row) const
    {
        return FData.data() + (static_cast<size_t>(plane) * FHeight + row) * FWidth;
    }
    Sample* Plane(int plane) { return Row(plane, 0); }
    const Sample* Plane(int plane) const { return Row(plane, 0); }

    Sample& operator()(int plane, int row, int column) { return Row(plane, row)[column]; }
    Sample operator()(int plane, int row, int column) const { return Row(plane, row)[column]; }

    // Element-by-element copy of the top-left height x width of every plane of
    // source into this array, which is sized to exactly that. (An array that
    // already has that size is overwritten without being cleared first.)
    void CopyFrom(const TPlanes& source, int height, int width)
    {
        if (height <= 0 || width <= 0) {
            Clear();
            return;
        }
        FHeight = height;
        FWidth = width;
        FData.resize(static_cast<size_t>(PlaneCount) * static_cast<size_t>(height) *
                     static_cast<size_t>(width));
        for (int p = 0; p < PlaneCount; ++p)
            for (int r = 0; r < FHeight; ++r) {
                const Sample* from = source.Row(p, r);
                std::copy(from, from + FWidth, Row(p, r));
            }
    }

    bool operator==(const TPlanes& other) const = default;

private:
    std::vector<Sample> FData;
    int FHeight = 0;
    int FWidth = 0;
};

// 12-bit working planes of every filter.
using TPixelArray = TPlanes<uint16_t>;
// 8-bit planes of the video engine.
using TByteImage = TPlanes<uint8_t>;

constexpr int MaxSample = 4095;

// 8-bit to 12-bit: 0 -> 0, 1 -> 16, 128 -> 2056, 255 -> 4095.
constexpr uint16_t Expand8To12(unsigned v) { return static_cast<uint16_t>((v * 257u) >> 4); }
// 12-bit to 8-bit: s div 16. Together with Expand8To12 an exact round trip.
constexpr uint8_t Reduce12To8(unsigned s) { return static_cast<uint8_t>(s >> 4); }

constexpr int ClampSample(int v) { return v < 0 ? 0 : (v > MaxSample ? MaxSample : v); }

// A 5 x 5 convolution kernel with divisor and addend; also the exact content
// of a 120-byte convolution file (thirty little-endian signed 32-bit words).
struct TConvolutionMatrix {
    int32_t Coefficients[25] = {};  // row by row: index 5 x row + column
    int32_t Divide = 0;
    int32_t Add = 0;
    int32_t Reserved[3] = {};       // kept as loaded, written back unchanged

    bool operator==(const TConvolutionMatrix&) const = default;
};
static_assert(sizeof(TConvolutionMatrix) == 120);
