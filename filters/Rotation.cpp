#include "Rotation.h"

#include "common/Sharpening.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

// The mirrors touch each row (or each pair of rows) alone, so rows and
// pairs split across the threads of Run.
void TRotation::MirrorHorizontal(TPixelArray& Planes, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    ForEachRow(*Run, 3 * Height, Width, [&](int index) {
        uint16_t* row = Planes.Row(index / Height, index % Height);
        std::reverse(row, row + Width);
    });
}

void TRotation::MirrorVertical(TPixelArray& Planes, int Width, int Height)
{
    const int pairs = Height / 2;
    if (Width <= 0 || pairs <= 0)
        return;
    ForEachRow(*Run, 3 * pairs, 2 * int64_t(Width), [&](int index) {
        const int p = index / pairs, j = index % pairs;
        uint16_t* top = Planes.Row(p, j);
        std::swap_ranges(top, top + Width, Planes.Row(p, Height - 1 - j));
    });
}

void TRotation::Rotate(TPixelArray& Planes, int Width, int Height, int Angle)
{
    if (Angle == 0 || Width <= 0 || Height <= 0)
        return;
    const TMapping mapping = Mapping(Width, Height, Angle);
    // Every sample of the work planes is written (the copy of PreSharpen,
    // then the resampling) before it is read.
    TPixelArray work;
    work.SetSizeForOverwrite(Height, Width);
    PreSharpen(Planes, work, Width, Height);
    Resample(Planes, work, Width, Height, mapping);
    if (Planes.AllocatedWidth() == Width && Planes.AllocatedHeight() == Height)
        Planes.Swap(work);
    else
        Planes.CopyFrom(work, Height, Width, *Run);
}

namespace {

struct TPoint {
    long double X, Y;
};

TPoint Turn(TPoint Corner, long double Cos, long double Sin)
{
    return {Corner.X * Cos - Corner.Y * Sin, Corner.X * Sin + Corner.Y * Cos};
}

int64_t Fixed(long double Value)
{
    return static_cast<int64_t>(std::nearbyint(Value * 65536.0L));
}

}  // namespace

// The zoom makes the turned frame fit inside the source: the smaller of the
// scales at which the turned top-left corner reaches the top edge and the
// turned top-right corner the right edge. The mapping turns the output frame
// back by the opposite angle.
TRotation::TMapping TRotation::Mapping(int Width, int Height, int Angle)
{
    const long double w = Width, h = Height;
    const long double pi = std::numbers::pi_v<long double>;
    const long double theta = std::abs(Angle) * pi / 180.0L;
    const TPoint topLeft{-w / 2, -h / 2}, topRight{w / 2, -h / 2}, bottomLeft{-w / 2, h / 2};

    const TPoint first = Turn(topLeft, std::cos(theta), std::sin(theta));
    const TPoint second = Turn(topRight, std::cos(theta), std::sin(theta));
    const long double z1 = -h / (2 * first.Y);
    const long double z2 = w / (2 * second.X);
    const long double zoom = z1 < z2 ? z1 : z2;

    const long double back = -Angle * pi / 180.0L;
    const long double c = std::cos(back), s = std::sin(back);
    const TPoint p1 = Turn(topLeft, c, s), p2 = Turn(topRight, c, s), p3 = Turn(bottomLeft, c, s);
    const long double x1 = p1.X * zoom, y1 = p1.Y * zoom;
    const long double x2 = p2.X * zoom, y2 = p2.Y * zoom;
    const long double x3 = p3.X * zoom, y3 = p3.Y * zoom;

    TMapping mapping;
    mapping.Zoom = static_cast<double>(zoom);
    mapping.StartX = Fixed(w / 2 + x1);
    mapping.StartY = Fixed(h / 2 + y1);
    mapping.DxColumn = Fixed((x2 - x1) / w);
    mapping.DyColumn = Fixed((y2 - y1) / w);
    mapping.DxRow = Fixed((x3 - x1) / h);
    mapping.DyRow = Fixed((y3 - y1) / h);
    return mapping;
}

// Inner samples become (3 s - m) div 2 from a copy; the border stays.
void TRotation::PreSharpen(TPixelArray& Planes, TPixelArray& Work, int Width, int Height)
{
    ForEachRow(*Run, 3 * Height, Width, [&](int index) {
        const uint16_t* from = Planes.Row(index / Height, index % Height);
        std::copy(from, from + Width, Work.Row(index / Height, index % Height));
    });
    for (int p = 0; p < 3; ++p)
        Sharpening::SharpenInner(*Run, Work.Plane(p), Work.AllocatedWidth(), Planes.Plane(p),
                                 Planes.AllocatedWidth(), Width, Height, [] {});
}

namespace {

// Index, next index and 8-bit fraction of a 16.16 position on an axis of
// Count samples. Rounding of the mapping can carry a position a fraction of
// a sample outside the picture near the tight corner: below 0 it takes the
// first sample, beyond the last the last, without a fraction.
struct TAxisSample {
    int Index, Next, Fraction;
};

inline TAxisSample AxisSample(int64_t Position, int Count)
{
    const int last = Count - 1;
    if (Position < 0)
        return {0, std::min(1, last), 0};
    int64_t index = Position >> 16;
    int fraction = static_cast<int>((Position >> 8) & 255);
    if (index > last) {
        index = last;
        fraction = 0;
    }
    const int i = static_cast<int>(index);
    return {i, std::min(i + 1, last), fraction};
}

}  // namespace

void TRotation::Resample(const TPixelArray& Planes, TPixelArray& Work, int Width, int Height,
                         const TMapping& Mapping)
{
    TProgressCounter progress(OnProgress, this, Height, *Run);
    // Each range of rows has its own positions; the start of row r is a
    // product, the same value the running sum of the rows above would give.
    struct TPositions {
        std::vector<TAxisSample> X, Y;
    };
    const auto positions = [Width] {
        return TPositions{std::vector<TAxisSample>(Width), std::vector<TAxisSample>(Width)};
    };
    ForEachRowWithScratch(progress, Height, 3 * int64_t(Width), positions,
                          [&](int r, TPositions& s) {
        std::vector<TAxisSample>& xs = s.X;
        std::vector<TAxisSample>& ys = s.Y;
        int64_t px = Mapping.StartX + r * Mapping.DxRow, py = Mapping.StartY + r * Mapping.DyRow;
        for (int c = 0; c < Width; ++c, px += Mapping.DxColumn, py += Mapping.DyColumn) {
            xs[c] = AxisSample(px, Width);
            ys[c] = AxisSample(py, Height);
        }
        for (int p = 0; p < 3; ++p) {
            uint16_t* to = Work.Row(p, r);
            for (int c = 0; c < Width; ++c) {
                const TAxisSample x = xs[c], y = ys[c];
                const uint16_t* top = Planes.Row(p, y.Index);
                const uint16_t* bottom = Planes.Row(p, y.Next);
                const uint32_t fx = x.Fraction, fy = y.Fraction;
                const uint32_t upper = top[x.Index] * (256 - fx) + top[x.Next] * fx;
                const uint32_t lower = bottom[x.Index] * (256 - fx) + bottom[x.Next] * fx;
                to[c] = static_cast<uint16_t>((upper * (256 - fy) + lower * fy) >> 16);
            }
        }
    });
}
