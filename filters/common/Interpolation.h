// Supersampled bilinear interpolation: resamples a plane of SourceWidth x
// SourceHeight samples to TargetWidth x TargetHeight, each output sample the
// mean of four bilinear samples taken at two positions per axis.
//
// Along an axis of source length S and target length T the step is
// (S shl 16) div (2 T) (16.16 fixed point, 64-bit so that any size works;
// equal to the 32-bit form wherever that does not overflow); output k uses
// the positions 2k x step and (2k + 1) x step. A position P gives the index
// P shr 16, the fraction f = (P and 65535) shr 8 (0..255) and the next index
// min(index + 1, S - 1). A bilinear sample weighs its neighbours (256 - f) or
// f down and (256 - g) or g across; the output is the sum of the four
// bilinear samples shifted right by 18. The weights of each axis add up to
// 256, so a flat source comes out unchanged.
//
// Sums are 32-bit unsigned: source samples must be below 16384 (12-bit
// samples, 8-bit masks and cell values all are).
#pragma once

#include "Planes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Interpolation {

// One sub-sample position along an axis.
struct TSamplePosition {
    int Index = 0;
    int Next = 0;      // Index + 1, limited to the last source index
    int Fraction = 0;  // weight of Next, 0..255; Index weighs 256 - Fraction

    bool operator==(const TSamplePosition&) const = default;
};

// The 2 x TargetLength positions of an axis: entries 2k and 2k + 1 belong to
// output k. Empty when either length is below 1.
std::vector<TSamplePosition> SupersampledPositions(int SourceLength, int TargetLength);

// Resamples one plane. Source and Target are the first samples of row 0, the
// strides the distances between rows, in samples. AfterRow() runs after each
// output row (the callers count their progress there). Nothing happens when a
// size is below 1. The output rows are independent of each other: they run
// on the threads of Run, each range with its own working row, and AfterRow,
// called from any thread, must be thread-safe (a TProgressCounter step is);
// cancel is checked before each row.
template <typename TSource, typename TTarget, typename TAfterRow>
void Supersample(const TRunContext& Run, const TSource* Source, ptrdiff_t SourceStride,
                 int SourceWidth, int SourceHeight, TTarget* Target, ptrdiff_t TargetStride,
                 int TargetWidth, int TargetHeight, TAfterRow&& AfterRow)
{
    if (SourceWidth < 1 || SourceHeight < 1 || TargetWidth < 1 || TargetHeight < 1)
        return;
    const std::vector<TSamplePosition> columns = SupersampledPositions(SourceWidth, TargetWidth);
    const std::vector<TSamplePosition> rows = SupersampledPositions(SourceHeight, TargetHeight);
    // The two vertical interpolations of an output row, added: the four
    // bilinear samples then need only the horizontal weights.
    const auto makePair = [SourceWidth] {
        return std::vector<uint32_t>(static_cast<size_t>(SourceWidth));
    };
    ForEachRowWithScratch(Run, TargetHeight, int64_t(4) * SourceWidth + TargetWidth, makePair,
                          [&](int r, std::vector<uint32_t>& pair) {
        const TSamplePosition& y0 = rows[2 * static_cast<size_t>(r)];
        const TSamplePosition& y1 = rows[2 * static_cast<size_t>(r) + 1];
        const TSource* a0 = Source + y0.Index * SourceStride;
        const TSource* b0 = Source + y0.Next * SourceStride;
        const TSource* a1 = Source + y1.Index * SourceStride;
        const TSource* b1 = Source + y1.Next * SourceStride;
        const uint32_t wa0 = 256u - y0.Fraction, wb0 = y0.Fraction;
        const uint32_t wa1 = 256u - y1.Fraction, wb1 = y1.Fraction;
        for (int x = 0; x < SourceWidth; ++x)
            pair[x] = static_cast<uint32_t>(a0[x]) * wa0 + static_cast<uint32_t>(b0[x]) * wb0 +
                      static_cast<uint32_t>(a1[x]) * wa1 + static_cast<uint32_t>(b1[x]) * wb1;
        TTarget* to = Target + r * TargetStride;
        for (int c = 0; c < TargetWidth; ++c) {
            const TSamplePosition& x0 = columns[2 * static_cast<size_t>(c)];
            const TSamplePosition& x1 = columns[2 * static_cast<size_t>(c) + 1];
            const uint32_t sum =
                pair[x0.Index] * (256u - x0.Fraction) + pair[x0.Next] * x0.Fraction +
                pair[x1.Index] * (256u - x1.Fraction) + pair[x1.Next] * x1.Fraction;
            to[c] = static_cast<TTarget>(sum >> 18);
        }
        AfterRow();
    });
}

// The same on one thread.
template <typename TSource, typename TTarget, typename TAfterRow>
void Supersample(const TSource* Source, ptrdiff_t SourceStride, int SourceWidth, int SourceHeight,
                 TTarget* Target, ptrdiff_t TargetStride, int TargetWidth, int TargetHeight,
                 TAfterRow&& AfterRow)
{
    Supersample(TRunContext::Serial(), Source, SourceStride, SourceWidth, SourceHeight, Target,
                TargetStride, TargetWidth, TargetHeight, AfterRow);
}

// Plane Plane of Source (SourceWidth x SourceHeight) into plane Plane of
// Target (TargetWidth x TargetHeight, already allocated at least that large).
template <typename TAfterRow>
void Supersample(const TRunContext& Run, const TPixelArray& Source, int SourceWidth,
                 int SourceHeight, TPixelArray& Target, int TargetWidth, int TargetHeight,
                 int Plane, TAfterRow&& AfterRow)
{
    if (Source.Empty() || Target.Empty())
        return;
    Supersample(Run, Source.Plane(Plane), Source.AllocatedWidth(), SourceWidth, SourceHeight,
                Target.Plane(Plane), Target.AllocatedWidth(), TargetWidth, TargetHeight, AfterRow);
}
template <typename TAfterRow>
void Supersample(const TPixelArray& Source, int SourceWidth, int SourceHeight, TPixelArray& Target,
                 int TargetWidth, int TargetHeight, int Plane, TAfterRow&& AfterRow)
{
    Supersample(TRunContext::Serial(), Source, SourceWidth, SourceHeight, Target, TargetWidth,
                TargetHeight, Plane, AfterRow);
}

}  // namespace Interpolation
