#include "AIConvolution.h"

#include <cstdlib>
#include <vector>

void TAIConvolution::Apply(TPixelArray& Planes, int Width, int Height, TConvolutionMatrix Matrix)
{
    if (Width <= 0 || Height <= 0)
        return;
    if (Matrix.Divide == 0)
        Matrix.Divide = 1;
    TProgressCounter progress(OnProgress, this, 27 * static_cast<int64_t>(Height));

    // One padded plane serves the three colour planes in turn.
    TSinglePlane padded;
    padded.SetSize(Height + 4, Width + 4);
    for (int plane = 0; plane < 3; ++plane) {
        PadPlane(Planes, plane, Width, Height, padded, progress);
        ConvolvePlane(padded, Planes, plane, Width, Height, Matrix, progress);
    }
}

// Copies the plane into padded rows 2 .. Height + 1 with two replicated
// samples on either side, then replicates the first and last row twice.
void TAIConvolution::PadPlane(const TPixelArray& Planes, int Plane, int Width, int Height,
                              TSinglePlane& Padded, TProgressCounter& Progress)
{
    const int paddedWidth = Width + 4;
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Planes.Row(Plane, y);
        uint16_t* to = Padded.Row(y + 2);
        to[0] = to[1] = from[0];
        std::copy(from, from + Width, to + 2);
        to[Width + 2] = to[Width + 3] = from[Width - 1];
        Progress.Step();
    }
    const uint16_t* first = Padded.Row(2);
    const uint16_t* last = Padded.Row(Height + 1);
    std::copy(first, first + paddedWidth, Padded.Row(0));
    std::copy(first, first + paddedWidth, Padded.Row(1));
    std::copy(last, last + paddedWidth, Padded.Row(Height + 2));
    std::copy(last, last + paddedWidth, Padded.Row(Height + 3));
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
void SumRow(const TSinglePlane& Padded, int y, int Width, const std::vector<TTap>& Taps,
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

void TAIConvolution::ConvolvePlane(const TSinglePlane& Padded, TPixelArray& Planes, int Plane,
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

    std::vector<int32_t> sums32(fitsIn32Bits ? Width : 0);
    std::vector<int64_t> sums64(fitsIn32Bits ? 0 : Width);
    for (int y = 0; y < Height; ++y) {
        uint16_t* target = Planes.Row(Plane, y);
        if (fitsIn32Bits) {
            SumRow(Padded, y, Width, taps, sums32.data());
            WriteRow(sums32.data(), Width, Matrix.Divide, Matrix.Add, target);
        } else {
            SumRow(Padded, y, Width, taps, sums64.data());
            WriteRow(sums64.data(), Width, Matrix.Divide, Matrix.Add, target);
        }
        Progress.Step(8);
    }
}
