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
#include <utility>
#include <vector>

#include "PictureLimits.h"
#include "PlaneMemory.h"
#include "RunContext.h"

// Two types hold samples in two dimensions:
//  - TPlanes<Sample, Count> owns Count planes of one size in one allocation:
//    TPixelArray and TByteImage are the three colour planes of a picture,
//    TPlane<Sample> (Count 1) the working plane of a pass that pads, turns or
//    smooths one plane at a time.
//  - TPlaneViewOf<Sample> (TPlaneView) sees one plane, of either kind or of
//    any other block, through its first sample and the distance between rows;
//    it owns nothing.
// TPlaneBuffer (PlaneMemory.h) is the flat block both are made from, also
// used directly for the working rows of a pass.

// One plane of samples seen through its first sample and the distance
// between rows: a plane of a TPlanes, a working plane of a pass, or a part of
// either. It owns nothing.
template <typename Sample>
struct TPlaneViewOf {
    Sample* Samples = nullptr;
    ptrdiff_t Stride = 0;

    Sample* Row(int r) const { return Samples + static_cast<ptrdiff_t>(r) * Stride; }
    Sample& operator()(int r, int c) const { return Row(r)[c]; }
};
using TPlaneView = TPlaneViewOf<uint16_t>;

// Count planes of samples (three by default) in one contiguous, zero-filled
// allocation. Row r of plane p starts at Row(p, r); rows are AllocatedWidth()
// words apart. A single plane (Count 1) is also indexed without the plane:
// Row(r), (r, c), View().
// Large arrays are mapped for transparent huge pages (PlaneMemory.h); an
// array resized to the size it already has keeps its memory, so the steps of
// a batch on one picture fault in no new pages.
template <typename Sample, int Count = 3>
class TPlanes {
    static_assert(Count >= 1, "a TPlanes holds at least one plane");

public:
    static constexpr int PlaneCount = Count;

    TPlanes() = default;
    TPlanes(int height, int width) { SetSize(height, width); }
    TPlanes(const TPlanes& other) { CopyFrom(other, other.FHeight, other.FWidth); }
    TPlanes(TPlanes&& other) noexcept { Swap(other); }
    TPlanes& operator=(const TPlanes& other)
    {
        if (this != &other)
            CopyFrom(other, other.FHeight, other.FWidth);
        return *this;
    }
    TPlanes& operator=(TPlanes&& other) noexcept
    {
        if (this != &other) {
            Clear();
            Swap(other);
        }
        return *this;
    }
    ~TPlanes() { PlaneMemory::Release(FData, FBytes); }

    void Swap(TPlanes& other) noexcept
    {
        std::swap(FData, other.FData);
        std::swap(FBytes, other.FBytes);
        std::swap(FHeight, other.FHeight);
        std::swap(FWidth, other.FWidth);
    }

    // Sizes the array to PlaneCount x height x width, all samples 0. A size of
    // 0 in either direction leaves an empty array. Throws EPictureTooLarge,
    // before allocating and leaving the array as it was, when the planes of
    // a picture are over MaxPicturePixels; a single working plane (PlaneCount
    // 1) is sized from a picture already held, with margins that may take it
    // past the limit, and is not checked.
    void SetSize(int height, int width) { Allocate(height, width, true); }

    // The same for a caller that writes every sample before reading any: the
    // samples are left as they happen to be (no clearing pass).
    void SetSizeForOverwrite(int height, int width) { Allocate(height, width, false); }

    // Releases the samples.
    void Clear()
    {
        PlaneMemory::Release(FData, FBytes);
        FData = nullptr;
        FBytes = 0;
        FHeight = 0;
        FWidth = 0;
    }

    bool Empty() const { return FData == nullptr; }
    int AllocatedHeight() const { return FHeight; }
    int AllocatedWidth() const { return FWidth; }

    Sample* Row(int plane, int row)
    {
        return FData + (static_cast<size_t>(plane) * FHeight + row) * FWidth;
    }
    const Sample* Row(int plane, int row) const
    {
        return FData + (static_cast<size_t>(plane) * FHeight + row) * FWidth;
    }
    Sample* Plane(int plane) { return Row(plane, 0); }
    const Sample* Plane(int plane) const { return Row(plane, 0); }
    TPlaneViewOf<Sample> View(int plane) { return {Plane(plane), FWidth}; }
    TPlaneViewOf<const Sample> View(int plane) const { return {Plane(plane), FWidth}; }

    Sample& operator()(int plane, int row, int column) { return Row(plane, row)[column]; }
    Sample operator()(int plane, int row, int column) const { return Row(plane, row)[column]; }

    // The single plane of a TPlane, without naming it.
    Sample* Row(int row) requires(Count == 1) { return Row(0, row); }
    const Sample* Row(int row) const requires(Count == 1) { return Row(0, row); }
    Sample& operator()(int row, int column) requires(Count == 1) { return Row(0, row)[column]; }
    Sample operator()(int row, int column) const requires(Count == 1)
    {
        return Row(0, row)[column];
    }
    TPlaneViewOf<Sample> View() requires(Count == 1) { return View(0); }
    TPlaneViewOf<const Sample> View() const requires(Count == 1) { return View(0); }

    // Element-by-element copy of the top-left height x width of every plane of
    // source into this array, which is sized to exactly that (keeping its
    // memory when it already has that size; nothing is cleared first). The
    // rows are copied on Run's threads.
    void CopyFrom(const TPlanes& source, int height, int width,
                  const TRunContext& Run = TRunContext::Serial())
    {
        if (height <= 0 || width <= 0) {
            Clear();
            return;
        }
        if (&source == this && height == FHeight && width == FWidth)
            return;
        TPlanes copy;
        TPlanes& target = &source == this ? copy : *this;
        target.SetSizeForOverwrite(height, width);
        ForEachRow(Run, PlaneCount * height, width, [&](int row) {
            const Sample* from = source.Row(row / height, row % height);
            std::copy(from, from + width, target.Row(row / height, row % height));
        });
        if (&source == this)
            Swap(copy);
    }

    bool operator==(const TPlanes& other) const
    {
        return FHeight == other.FHeight && FWidth == other.FWidth &&
               std::equal(FData, FData + SampleCount(), other.FData);
    }

private:
    size_t SampleCount() const
    {
        return static_cast<size_t>(PlaneCount) * static_cast<size_t>(FHeight) *
               static_cast<size_t>(FWidth);
    }

    void Allocate(int height, int width, bool zeroed)
    {
        if (height <= 0 || width <= 0) {
            Clear();
            return;
        }
        if constexpr (Count != 1)
            CheckPictureSize(width, height, "planes of");
        const size_t bytes = static_cast<size_t>(PlaneCount) * static_cast<size_t>(height) *
                             static_cast<size_t>(width) * sizeof(Sample);
        // The block is kept when it holds the new size and is not more than
        // twice as large.
        if (FData && bytes <= FBytes && 2 * bytes > FBytes) {
            FHeight = height;
            FWidth = width;
            if (zeroed)
                std::fill(FData, FData + SampleCount(), Sample(0));
            return;
        }
        Clear();
        FData = static_cast<Sample*>(PlaneMemory::Allocate(bytes, zeroed));
        FBytes = bytes;
        FHeight = height;
        FWidth = width;
    }

    Sample* FData = nullptr;
    size_t FBytes = 0;
    int FHeight = 0;
    int FWidth = 0;
};

// Whether A and B hold the same samples in the top-left Width x Height of
// every plane (the arrays may be larger than the picture they hold).
template <typename Sample, int Count>
bool SamePicture(const TPlanes<Sample, Count>& A, const TPlanes<Sample, Count>& B, int Width,
                 int Height)
{
    for (int p = 0; p < Count; ++p)
        for (int y = 0; y < Height; ++y)
            if (!std::equal(A.Row(p, y), A.Row(p, y) + Width, B.Row(p, y)))
                return false;
    return true;
}

// 12-bit working planes of every filter.
using TPixelArray = TPlanes<uint16_t>;
// 8-bit planes of the video engine.
using TByteImage = TPlanes<uint8_t>;
// One working plane of a pass.
template <typename Sample>
using TPlane = TPlanes<Sample, 1>;

constexpr int MaxSample = 4095;

// 8-bit to 12-bit: 0 -> 0, 1 -> 16, 128 -> 2056, 255 -> 4095.
constexpr uint16_t Expand8To12(unsigned v)
{
    return static_cast<uint16_t>((v * 257u) >> 4);
}
// 12-bit to 8-bit: s div 16. Together with Expand8To12 an exact round trip.
constexpr uint8_t Reduce12To8(unsigned s)
{
    return static_cast<uint8_t>(s >> 4);
}

constexpr int ClampSample(int v)
{
    return v < 0 ? 0 : (v > MaxSample ? MaxSample : v);
}

// A 5 x 5 convolution kernel with divisor and addend; also the exact content
// of a 120-byte convolution file (thirty little-endian signed 32-bit words).
struct TConvolutionMatrix {
    int32_t Coefficients[25] = {};  // row by row: index 5 x row + column
    int32_t Divide = 0;
    int32_t Add = 0;
    int32_t Reserved[3] = {};  // kept as loaded, written back unchanged

    bool operator==(const TConvolutionMatrix&) const = default;
};
static_assert(sizeof(TConvolutionMatrix) == 120);
