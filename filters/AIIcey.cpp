#include "AIIcey.h"

void TAIIcey::Apply(TPixelArray& Planes, int Width, int Height, int IceyRadius, int Strength)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int r = std::max(IceyRadius, 0);
    TProgressCounter progress(OnProgress, this, 3 * static_cast<int64_t>(Height));

    // One padded plane serves the three colour planes in turn.
    TSinglePlane padded;
    padded.SetSize(Height + 2 * r, Width + 2 * r);
    std::vector<int32_t> sums(Width);
    for (int plane = 0; plane < 3; ++plane) {
        SharpenIntoPadded(Planes, plane, Width, Height, r, padded);
        ReplicateMargins(Width, Height, r, padded);
        SmearDiagonal(padded, Planes, plane, Width, Height, r, sums, progress);
    }
    Tint(Planes, Width, Height, Strength);
}

// Copies the plane to offset (r, r) and sharpens the inner samples with
// P x F - (r x N) div 2, N the sum of the four direct neighbours; the
// outermost rows and columns stay as copied.
void TAIIcey::SharpenIntoPadded(const TPixelArray& Planes, int Plane, int Width, int Height,
                                int Radius, TSinglePlane& Padded)
{
    const int f = 2 * Radius + 1;
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Planes.Row(Plane, y);
        std::copy(from, from + Width, Padded.Row(Radius + y) + Radius);
    }
    for (int y = 1; y + 1 < Height; ++y) {
        const uint16_t* above = Planes.Row(Plane, y - 1);
        const uint16_t* row = Planes.Row(Plane, y);
        const uint16_t* below = Planes.Row(Plane, y + 1);
        uint16_t* to = Padded.Row(Radius + y) + Radius;
        for (int x = 1; x + 1 < Width; ++x) {
            const int n = above[x] + row[x - 1] + row[x + 1] + below[x];
            to[x] = static_cast<uint16_t>(ClampSample(row[x] * f - (Radius * n) / 2));
        }
    }
}

// Margins of r samples repeat the nearest image row or column, so the
// corners repeat the corner pixels.
void TAIIcey::ReplicateMargins(int Width, int Height, int Radius, TSinglePlane& Padded)
{
    const uint16_t* top = Padded.Row(Radius) + Radius;
    const uint16_t* bottom = Padded.Row(Height + Radius - 1) + Radius;
    for (int i = 0; i < Radius; ++i) {
        std::copy(top, top + Width, Padded.Row(i) + Radius);
        std::copy(bottom, bottom + Width, Padded.Row(Height + Radius + i) + Radius);
    }
    for (int row = 0; row < Height + 2 * Radius; ++row) {
        uint16_t* p = Padded.Row(row);
        std::fill(p, p + Radius, p[Radius]);
        std::fill(p + Width + Radius, p + Width + 2 * Radius, p[Width + Radius - 1]);
    }
}

// Each sample becomes the mean of the 2r + 1 sharpened samples on the
// diagonal from (y - r, x - r) to (y + r, x + r). The diagonal sums are kept
// per column and moved one step down-right per row, which gives the same
// exact sums as adding the 2r + 1 samples anew.
void TAIIcey::SmearDiagonal(const TSinglePlane& Padded, TPixelArray& Planes, int Plane,
                            int Width, int Height, int Radius, std::vector<int32_t>& Sums,
                            TProgressCounter& Progress)
{
    const int f = 2 * Radius + 1;
    auto fullSum = [&](int y, int x) {
        int32_t sum = 0;
        for (int k = 0; k < f; ++k)
            sum += Padded(y + k, x + k);
        return sum;
    };
    for (int y = 0; y < Height; ++y) {
        if (y == 0) {
            for (int x = 0; x < Width; ++x)
                Sums[x] = fullSum(0, x);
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
        Progress.Step();
    }
}

void TAIIcey::Tint(TPixelArray& Planes, int Width, int Height, int Strength)
{
    const int t = Strength / 2;
    const int k = 100 - t;
    for (int y = 0; y < Height; ++y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int grey = (r[x] + g[x] + b[x]) / 3;
            r[x] = static_cast<uint16_t>(r[x] * k / 100);
            g[x] = static_cast<uint16_t>((g[x] * k + grey * t) / 100);
            b[x] = static_cast<uint16_t>(std::min((b[x] * k + 4 * grey * t) / 100, MaxSample));
        }
    }
}
