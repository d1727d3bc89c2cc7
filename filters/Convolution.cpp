#include "Convolution.h"

#include "common/Padding.h"

#include <cstdlib>
#include <vector>

void TConvolution::Apply(TPixelArray& Planes, int Width, int Height, TConvolutionMatrix Matrix)
{
    if (Width <= 0 || Height <= 0)
        return;
    if (Matrix.Divide == 0)
        Matrix.Divide = 1;
    TProgressCounter progress(OnProgress, this, 27 * static_cast<int64_t>(Height), *Run);

    // One padded plane serves the three colour planes in turn.
    TPlane<uint16_t> padded;
    for (int plane = 0; plane < 3; ++plane) {
        Padding::Replicate(Planes, plane, Width, Height, 2, padded, *Run, &progress, 1);
        ConvolvePlane(padded, Planes, plane, Width, Height, Matrix, progress);
    }
}

namespace {

struct TTap {
    int Row;
    int Column;
    int32_t Weight;
};

// Sums one output row tap by tap, so the inner loops run over contiguous
// samples, in blocks of fixed length that the compiler turns into vector
// code. Accumulator is int32_t when the kernel cannot leave 32 bits, int64_t
// otherwise; both give the exact sum.
template <typename Accumulator>
void SumRow(const TPlane<uint16_t>& Padded, int y, int Width, const std::vector<TTap>& Taps,
            Accumulator* Sums)
{
    constexpr int Block = 16;
    std::fill(Sums, Sums + Width, Accumulator(0));
    for (const TTap& tap : Taps) {
        const uint16_t* source = Padded.Row(y + tap.Row) + tap.Column;
        const Accumulator weight = tap.Weight;
        int x = 0;
        for (; x + Block <= Width; x += Block)
            for (int i = 0; i < Block; ++i)
                Sums[x + i] += static_cast<Accumulator>(source[x + i]) * weight;
        for (; x < Width; ++x)
            Sums[x] += static_cast<Accumulator>(source[x]) * weight;
    }
}

// Divides, adds and clamps one row. Accumulator is the sum's type, so sums
// within 32 bits take the faster 32-bit division.
template <typename Accumulator>
void WriteRow(const Accumulator* Sums, int Width, int32_t Divide, int32_t Add, uint16_t* Target)
{
    const Accumulator divide = Divide;
    for (int x = 0; x < Width; ++x) {
        const int64_t value = static_cast<int64_t>(Sums[x] / divide) + Add;
        Target[x] = static_cast<uint16_t>(value < 0 ? 0 : (value > MaxSample ? MaxSample : value));
    }
}

}  // namespace

void TConvolution::ConvolvePlane(const TPlane<uint16_t>& Padded, TPixelArray& Planes, int Plane,
                                 int Width, int Height, const TConvolutionMatrix& Matrix,
                                 TProgressCounter& Progress)
{
    // Zero coefficients add nothing; leaving them out makes sparse kernels
    // (the identity, edge kernels) cheap.
    std::vector<TTap> taps;
    int64_t weightMagnitude = 0;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) {
            const int32_t weight = Matrix.Coefficients[5 * r + c];
            if (weight != 0) {
                taps.push_back({r, c, weight});
                weightMagnitude += std::abs(static_cast<int64_t>(weight));
            }
        }
    const bool fitsIn32Bits = weightMagnitude * MaxSample <= INT32_MAX;

    struct TSums {
        std::vector<int32_t> Sums32;
        std::vector<int64_t> Sums64;
    };
    auto makeSums = [&] {
        return TSums{std::vector<int32_t>(fitsIn32Bits ? Width : 0),
                     std::vector<int64_t>(fitsIn32Bits ? 0 : Width)};
    };
    ForEachRowWithScratch(Progress.Run(), Height, int64_t(taps.size() + 1) * Width, makeSums,
                          [&](int y, TSums& sums) {
        uint16_t* target = Planes.Row(Plane, y);
        if (fitsIn32Bits) {
            SumRow(Padded, y, Width, taps, sums.Sums32.data());
            WriteRow(sums.Sums32.data(), Width, Matrix.Divide, Matrix.Add, target);
        } else {
            SumRow(Padded, y, Width, taps, sums.Sums64.data());
            WriteRow(sums.Sums64.data(), Width, Matrix.Divide, Matrix.Add, target);
        }
        Progress.Step(8);
    });
}
