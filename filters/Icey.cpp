#include "Icey.h"

#include "common/Padding.h"

#include <algorithm>

void TIcey::Apply(TPixelArray& Planes, int Width, int Height, int IceyRadius, int Strength)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int r = std::max(IceyRadius, 0);
    TProgressCounter progress(OnProgress, this, 3 * static_cast<int64_t>(Height), *Run);

    // One padded plane serves the three colour planes in turn.
    TPlane<uint16_t> padded;
    padded.SetSize(Height + 2 * r, Width + 2 * r);
    for (int plane = 0; plane < 3; ++plane) {
        SharpenIntoPadded(*Run, Planes, plane, Width, Height, r, padded);
        Padding::ReplicateMargins(padded, Width, Height, r, *Run);
        SmearDiagonal(padded, Planes, plane, Width, Height, r, progress);
    }
    Tint(*Run, Planes, Width, Height, Strength);
}

// Copies the plane to offset (r, r) and sharpens the inner samples with
// P x F - (r x N) div 2, N the sum of the four direct neighbours; the
// outermost rows and columns stay as copied.
void TIcey::SharpenIntoPadded(const TRunContext& Run, const TPixelArray& Planes, int Plane,
                              int Width, int Height, int Radius, TPlane<uint16_t>& Padded)
{
    const int f = 2 * Radius + 1;
    ForEachRow(Run, Height, 2 * int64_t(Width), [&](int y) {
        const uint16_t* from = Planes.Row(Plane, y);
        uint16_t* to = Padded.Row(Radius + y) + Radius;
        if (y == 0 || y + 1 == Height) {
            std::copy(from, from + Width, to);
            return;
        }
        const uint16_t* above = Planes.Row(Plane, y - 1);
        const uint16_t* row = Planes.Row(Plane, y);
        const uint16_t* below = Planes.Row(Plane, y + 1);
        to[0] = row[0];
        for (int x = 1; x + 1 < Width; ++x) {
            const int n = above[x] + row[x - 1] + row[x + 1] + below[x];
            to[x] = static_cast<uint16_t>(ClampSample(row[x] * f - (Radius * n) / 2));
        }
        to[Width - 1] = row[Width - 1];
    });
}

// Each sample becomes the mean of the 2r + 1 sharpened samples on the
// diagonal from (y - r, x - r) to (y + r, x + r). The diagonal sums are kept
// per column and moved one step down-right per row, which gives the same
// exact sums as adding the 2r + 1 samples anew; each range of rows starts
// with sums added anew, so the ranges are independent.
void TIcey::SmearDiagonal(const TPlane<uint16_t>& Padded, TPixelArray& Planes, int Plane, int Width,
                          int Height, int Radius, TProgressCounter& Progress)
{
    struct TDiagonalSums {
        std::vector<int32_t> Sums;
        int Row = -2;  // the row the sums belong to
    };
    auto makeSums = [&] { return TDiagonalSums{std::vector<int32_t>(Width), -2}; };
    const int f = 2 * Radius + 1;
    auto fullSum = [&](int y, int x) {
        int32_t sum = 0;
        for (int k = 0; k < f; ++k)
            sum += Padded(y + k, x + k);
        return sum;
    };
    ForEachRowWithScratch(Progress, Height, 2 * int64_t(Width), makeSums,
                          [&](int y, TDiagonalSums& diagonal) {
        std::vector<int32_t>& Sums = diagonal.Sums;
        if (diagonal.Row != y - 1) {
            for (int x = 0; x < Width; ++x)
                Sums[x] = fullSum(y, x);
        } else {
            // Sums[x - 1] of the row above is the diagonal through (y, x)
            // without its new lower end and with its old upper end.
            const uint16_t* leaving = Padded.Row(y - 1);
            const uint16_t* entering = Padded.Row(y + 2 * Radius) + 2 * Radius;
            for (int x = Width - 1; x >= 1; --x)
                Sums[x] = Sums[x - 1] + entering[x] - leaving[x - 1];
            Sums[0] = fullSum(y, 0);
        }
        uint16_t* to = Planes.Row(Plane, y);
        for (int x = 0; x < Width; ++x)
            to[x] = static_cast<uint16_t>(Sums[x] / f);
        diagonal.Row = y;
    });
}

void TIcey::Tint(const TRunContext& Run, TPixelArray& Planes, int Width, int Height, int Strength)
{
    const int t = Strength / 2;
    const int k = 100 - t;
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int grey = (r[x] + g[x] + b[x]) / 3;
            r[x] = static_cast<uint16_t>(r[x] * k / 100);
            g[x] = static_cast<uint16_t>((g[x] * k + grey * t) / 100);
            b[x] = static_cast<uint16_t>(std::min((b[x] * k + 4 * grey * t) / 100, MaxSample));
        }
    });
}
