#include "AutoSharpness.h"

#include "common/Blend.h"
#include "common/Passes.h"

#include <algorithm>
#include <cstdlib>

// Layout, with hw = Width div 2 and hh = Height div 2: a row of A holds its
// low-pass values in columns 0 .. hw - 1 and its details in hw .. Width - 1;
// a column of B holds its low-pass values in rows 0 .. hh - 1 and its
// details below. Only the top-left hh x hw quarter of B is not detail.
//
// Odd sizes: the forward transform of a row of odd width writes no
// coefficient into column 2 hw - 1 of A, and the inverse leaves column
// Width - 2 of the plane with its input samples. That column of A is cleared
// before each plane's vertical transform so that it counts as 0 detail for
// every plane. For an odd height, row 2 hh - 1 of A goes through the
// horizontal transforms only.

// Ranges: the forward transform gives low-pass values of 0..4095 and details
// of -8190..8190, the scaled details lie within -2047..2047, and the inverse
// columns stay within -14332..14332, so 16-bit coefficients hold every value
// (the arithmetic itself runs in int).

namespace {

// The vertical passes run over strips of this many columns, row by row.
constexpr int StripWidth = 256;

}  // namespace

void TAutoSharpness::Apply(TPixelArray& Planes, int Width, int Height, int Strength)
{
    if (Width < 2 || Height < 2)
        return;
    Strength = std::clamp(Strength, 0, 100);
    TProgressCounter progress(OnProgress, this, 42 * int64_t(Height) + 24 * int64_t(Width), *Run);

    const size_t count = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    TPlaneBuffer<uint16_t> backup(count);
    TCoefficients a(Height, Width);
    TCoefficients b(Height, Width);
    const int hw = Width / 2;

    for (int p = 0; p < 3; ++p) {
        ForEachRow(progress, Height, Width, [&](int y) {
            const uint16_t* from = Planes.Row(p, y);
            std::copy(from, from + Width, backup.data() + static_cast<size_t>(y) * Width);
        });
        ForwardRows(Planes, p, a, progress);
        if (Width % 2 != 0)
            ForEachRow(*Run, Height, 1, [&](int y) { a.Row(y)[2 * hw - 1] = 0; });
        ForwardColumns(a, b, progress);
        const int32_t largest = LargestDetail(b, progress);
        if (largest == 0) {
            // Nothing to scale: the plane keeps its input samples.
            progress.Step(2 * int64_t(Height) + 4 * int64_t(Width) + 5 * int64_t(Height));
            continue;
        }
        ScaleDetail(b, largest, progress);
        InverseColumns(b, a, progress);
        InverseRows(a, Planes, p, progress);

        ForEachRow(progress, Height, Width, [&](int y) {
            Blend::RowByPercent(Planes.Row(p, y), backup.data() + static_cast<size_t>(y) * Width,
                                Width, 100 - Strength);
        });
    }
}

// Lifting along each row: the low-pass is [1 2 1]/4 of the even samples'
// surroundings, the detail the odd sample minus the mean of its low-pass
// neighbours.
void TAutoSharpness::ForwardRows(const TPixelArray& Planes, int Plane, TCoefficients& A,
                                 TProgressCounter& Progress)
{
    const int width = A.AllocatedWidth();
    const int hw = width / 2;
    ForEachRowStepping(Progress, 4, A.AllocatedHeight(), width, [&](int y) {
        const uint16_t* p = Planes.Row(Plane, y);
        int16_t* a = A.Row(y);
        a[0] = static_cast<int16_t>((p[0] + p[1]) >> 1);
        for (int l = 1; l < hw; ++l)
            a[l] = static_cast<int16_t>((2 * p[2 * l] + p[2 * l + 1] + p[2 * l - 1]) >> 2);
        for (int l = 0; l + 1 < hw; ++l)
            a[hw + l] = static_cast<int16_t>(p[2 * l + 1] - ((a[l] + a[l + 1]) >> 1));
        a[width - 1] = static_cast<int16_t>(p[width - 1] - a[hw - 1]);
    });
}

// The same lifting down every column, on signed values (div truncates).
void TAutoSharpness::ForwardColumns(const TCoefficients& A, TCoefficients& B,
                                    TProgressCounter& Progress)
{
    const int height = A.AllocatedHeight();
    const int hh = height / 2;
    ForEachColumnStrip(Progress.Run(), A.AllocatedWidth(), height, StripWidth, [&](int x0, int x1) {
        const int n = x1 - x0;
        {
            const int16_t* a0 = A.Row(0) + x0;
            const int16_t* a1 = A.Row(1) + x0;
            int16_t* b = B.Row(0) + x0;
            for (int i = 0; i < n; ++i)
                b[i] = static_cast<int16_t>((a0[i] + a1[i]) / 2);
        }
        for (int m = 1; m < hh; ++m) {
            const int16_t* before = A.Row(2 * m - 1) + x0;
            const int16_t* even = A.Row(2 * m) + x0;
            const int16_t* after = A.Row(2 * m + 1) + x0;
            int16_t* b = B.Row(m) + x0;
            for (int i = 0; i < n; ++i)
                b[i] = static_cast<int16_t>((2 * even[i] + after[i] + before[i]) / 4);
        }
        for (int m = 0; m + 1 < hh; ++m) {
            const int16_t* odd = A.Row(2 * m + 1) + x0;
            const int16_t* low = B.Row(m) + x0;
            const int16_t* nextLow = B.Row(m + 1) + x0;
            int16_t* b = B.Row(hh + m) + x0;
            for (int i = 0; i < n; ++i)
                b[i] = static_cast<int16_t>(odd[i] - (low[i] + nextLow[i]) / 2);
        }
        {
            const int16_t* last = A.Row(height - 1) + x0;
            const int16_t* low = B.Row(hh - 1) + x0;
            int16_t* b = B.Row(height - 1) + x0;
            for (int i = 0; i < n; ++i)
                b[i] = static_cast<int16_t>(last[i] - low[i]);
        }
        for (int i = 0; i < n; ++i)
            Progress.Step(4);
    });
}

int32_t TAutoSharpness::LargestDetail(const TCoefficients& B, TProgressCounter& Progress)
{
    const int hw = B.AllocatedWidth() / 2;
    const int hh = B.AllocatedHeight() / 2;
    return ReduceRows(
        Progress.Run(), nullptr, B.AllocatedHeight(), B.AllocatedWidth(), int32_t(0),
        [&](int y, int32_t& largest) {
        const int16_t* b = B.Row(y);
        for (int x = y < hh ? hw : 0; x < B.AllocatedWidth(); ++x)
            largest = std::max(largest, std::abs(b[x]));
        Progress.Step(2);
        },
        [](int32_t& into, int32_t from) { into = std::max(into, from); });
}

void TAutoSharpness::ScaleDetail(TCoefficients& B, int32_t Largest, TProgressCounter& Progress)
{
    const int hw = B.AllocatedWidth() / 2;
    const int hh = B.AllocatedHeight() / 2;
    ForEachRowStepping(Progress, 2, B.AllocatedHeight(), B.AllocatedWidth(), [&](int y) {
        int16_t* b = B.Row(y);
        for (int x = y < hh ? hw : 0; x < B.AllocatedWidth(); ++x)
            b[x] = static_cast<int16_t>(b[x] * 2047 / Largest);
    });
}

void TAutoSharpness::InverseColumns(const TCoefficients& B, TCoefficients& A,
                                    TProgressCounter& Progress)
{
    const int height = B.AllocatedHeight();
    const int hh = height / 2;
    ForEachColumnStrip(Progress.Run(), B.AllocatedWidth(), height, StripWidth, [&](int x0, int x1) {
        const int n = x1 - x0;
        for (int c = 0; c + 1 < hh; ++c) {
            const int16_t* low = B.Row(c) + x0;
            const int16_t* nextLow = B.Row(c + 1) + x0;
            const int16_t* detail = B.Row(hh + c) + x0;
            int16_t* a = A.Row(2 * c + 1) + x0;
            for (int i = 0; i < n; ++i)
                a[i] = static_cast<int16_t>((low[i] + nextLow[i]) / 2 + detail[i]);
        }
        {
            const int16_t* low = B.Row(hh - 1) + x0;
            const int16_t* detail = B.Row(height - 1) + x0;
            int16_t* a = A.Row(height - 1) + x0;
            for (int i = 0; i < n; ++i)
                a[i] = static_cast<int16_t>(low[i] + detail[i]);
        }
        {
            const int16_t* low = B.Row(0) + x0;
            const int16_t* odd = A.Row(1) + x0;
            int16_t* a = A.Row(0) + x0;
            for (int i = 0; i < n; ++i)
                a[i] = static_cast<int16_t>(2 * low[i] - odd[i]);
        }
        for (int d = 1; d < hh; ++d) {
            const int16_t* low = B.Row(d) + x0;
            const int16_t* before = A.Row(2 * d - 1) + x0;
            const int16_t* after = A.Row(2 * d + 1) + x0;
            int16_t* a = A.Row(2 * d) + x0;
            for (int i = 0; i < n; ++i)
                a[i] = static_cast<int16_t>(2 * low[i] - (before[i] + after[i]) / 2);
        }
        for (int i = 0; i < n; ++i)
            Progress.Step(4);
    });
}

// The odd samples first, then the even ones from the already clamped odd
// neighbours.
void TAutoSharpness::InverseRows(const TCoefficients& A, TPixelArray& Planes, int Plane,
                                 TProgressCounter& Progress)
{
    const int width = A.AllocatedWidth();
    const int hw = width / 2;
    ForEachRowStepping(Progress, 4, A.AllocatedHeight(), width, [&](int y) {
        const int16_t* a = A.Row(y);
        uint16_t* p = Planes.Row(Plane, y);
        for (int d = 0; d + 1 < hw; ++d)
            p[2 * d + 1] = static_cast<uint16_t>(ClampSample((a[d] + a[d + 1]) / 2 + a[hw + d]));
        p[width - 1] = static_cast<uint16_t>(ClampSample(a[hw - 1] + a[width - 1]));
        p[0] = static_cast<uint16_t>(ClampSample(2 * a[0] - p[1]));
        for (int e = 1; e < hw; ++e)
            p[2 * e] =
                static_cast<uint16_t>(ClampSample(2 * a[e] - ((p[2 * e - 1] + p[2 * e + 1]) >> 1)));
    });
}
