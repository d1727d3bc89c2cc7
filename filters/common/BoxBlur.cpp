#include "common/BoxBlur.h"

#include <algorithm>
#include <vector>

namespace BoxBlur {

namespace {

// Exact truncating division of a window sum by the window length 2h through
// a multiply and a shift. With 2^Shift >= d^2 x 2^16 and Multiplier =
// ceil(2^Shift / d) the error stays below one for every sum of 16-bit
// samples, and Multiplier fits 32 bits for windows up to 16384; longer
// windows divide plainly.
class TWindowDivisor {
public:
    explicit TWindowDivisor(uint32_t Length) : FLength(Length)
    {
        int bits = 0;
        while ((1u << bits) < Length)
            ++bits;
        if (bits <= 14) {
            FShift = 16 + 2 * bits;
            FMultiplier = ((uint64_t(1) << FShift) + Length - 1) / Length;
        }
    }

    bool Exact() const { return FMultiplier != 0; }
    uint32_t Length() const { return FLength; }
    uint64_t Multiplier() const { return FMultiplier; }
    int Shift() const { return FShift; }

private:
    uint32_t FLength;
    uint64_t FMultiplier = 0;
    int FShift = 0;
};

// One row: Line holds n + 2h samples (the row with h replicas at each end).
template <bool Fast>
void BoxLine(const uint16_t* Line, uint16_t* Target, int Count, const TWindowDivisor& Divisor)
{
    const uint32_t length = Divisor.Length();
    uint32_t sum = 0;
    for (uint32_t i = 0; i < length; ++i)
        sum += Line[i];
    const uint64_t multiplier = Divisor.Multiplier();
    const int shift = Divisor.Shift();
    for (int k = 0; k < Count; ++k) {
        if constexpr (Fast)
            Target[k] = static_cast<uint16_t>((sum * multiplier) >> shift);
        else
            Target[k] = static_cast<uint16_t>(sum / length);
        sum += static_cast<uint32_t>(Line[k + length]) - Line[k];
    }
}

// One output row of a strip of columns from its running sums.
template <bool Fast>
void DivideSums(const uint32_t* Sums, uint16_t* Target, int Count, const TWindowDivisor& Divisor)
{
    const uint32_t multiplier = static_cast<uint32_t>(Divisor.Multiplier());
    const int shift = Divisor.Shift();
    const uint32_t length = Divisor.Length();
    for (int x = 0; x < Count; ++x) {
        if constexpr (Fast)
            Target[x] = static_cast<uint16_t>((static_cast<uint64_t>(Sums[x]) * multiplier) >> shift);
        else
            Target[x] = static_cast<uint16_t>(Sums[x] / length);
    }
}

// Columns worked together in one sweep down the picture: wide enough for
// whole cache lines and vector loops, narrow enough to keep the sums and the
// saved rows in the first-level cache.
constexpr int StripWidth = 512;

void CopyRows(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
              TProgressCounter& Progress)
{
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Source.Row(y);
        std::copy(from, from + Width, Target.Row(y));
        Progress.Step();
    }
}

}  // namespace

TPlaneView View(TPixelArray& Planes, int Plane)
{
    return TPlaneView{Planes.Plane(Plane), Planes.AllocatedWidth()};
}

void BoxPassRows(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                 int HalfWidth, TProgressCounter* Progress)
{
    if (Width <= 0 || Height <= 0 || HalfWidth <= 0)
        return;
    const int h = HalfWidth;
    const TWindowDivisor divisor(2u * static_cast<uint32_t>(h));
    // The line is copied first, so Target may be Source.
    std::vector<uint16_t> line(static_cast<size_t>(Width) + 2 * static_cast<size_t>(h));
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Source.Row(y);
        std::fill(line.begin(), line.begin() + h, from[0]);
        std::copy(from, from + Width, line.begin() + h);
        std::fill(line.begin() + h + Width, line.end(), from[Width - 1]);
        if (divisor.Exact())
            BoxLine<true>(line.data(), Target.Row(y), Width, divisor);
        else
            BoxLine<false>(line.data(), Target.Row(y), Width, divisor);
        if (Progress)
            Progress->Step();
    }
}

void BoxPassColumns(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                    int HalfWidth, TProgressCounter* Progress)
{
    if (Width <= 0 || Height <= 0 || HalfWidth <= 0)
        return;
    const int h = HalfWidth;
    const TWindowDivisor divisor(2u * static_cast<uint32_t>(h));
    const bool inPlace = Source.Samples == Target.Samples;
    // In place, row y - h has been overwritten by the time it leaves the
    // window: the original rows y - h .. y are kept in a ring.
    const int ringRows = inPlace ? std::min(h + 1, Height) : 0;
    std::vector<uint16_t> ring(static_cast<size_t>(ringRows) * StripWidth);
    std::vector<uint32_t> sums(StripWidth);

    for (int first = 0; first < Width; first += StripWidth) {
        const int count = std::min(StripWidth, Width - first);
        // Window of output row 0: h replicas of row 0, then rows 0 .. h - 1.
        {
            const uint16_t* top = Source.Row(0) + first;
            for (int x = 0; x < count; ++x)
                sums[x] = static_cast<uint32_t>(h) * top[x];
            for (int j = 0; j < h; ++j) {
                const uint16_t* from = Source.Row(std::min(j, Height - 1)) + first;
                for (int x = 0; x < count; ++x)
                    sums[x] += from[x];
            }
        }
        for (int y = 0; y < Height; ++y) {
            if (inPlace) {
                const uint16_t* from = Source.Row(y) + first;
                std::copy(from, from + count, ring.data() + static_cast<size_t>(y % ringRows) * StripWidth);
            }
            uint16_t* to = Target.Row(y) + first;
            if (divisor.Exact())
                DivideSums<true>(sums.data(), to, count, divisor);
            else
                DivideSums<false>(sums.data(), to, count, divisor);
            if (y + 1 == Height)
                break;
            // The window of row y + 1 gains source row y + h and loses row y - h.
            const uint16_t* entering = Source.Row(std::min(y + h, Height - 1)) + first;
            const int leavingRow = std::max(y - h, 0);
            const uint16_t* leaving =
                inPlace ? ring.data() + static_cast<size_t>(leavingRow % ringRows) * StripWidth
                        : Source.Row(leavingRow) + first;
            for (int x = 0; x < count; ++x)
                sums[x] += static_cast<uint32_t>(entering[x]) - leaving[x];
        }
        if (Progress)
            for (int x = 0; x < count; ++x)
                Progress->Step();
    }
}

void BlendRow(uint16_t* Row, const uint16_t* Blurred, int Width, int Strength)
{
    const int keep = 100 - Strength;
    for (int x = 0; x < Width; ++x)
        Row[x] = static_cast<uint16_t>((keep * Row[x] + Strength * Blurred[x]) / 100);
}

int64_t FourBoxBlurSteps(int PlaneCount, int Width, int Height, int Radius)
{
    int64_t perPlane = 0;
    int step = Radius - 1;
    for (int cycle = 0; cycle < 2; ++cycle) {
        ++step;
        perPlane += step / 4 > 0 ? int64_t(Width) + Height : Height;
        ++step;
        if (step / 4 > 0)
            perPlane += int64_t(Width) + 2 * int64_t(Height);
    }
    return PlaneCount * perPlane;
}

void FourBoxBlur(const TPlaneView* Planes, int PlaneCount, int Width, int Height, int Radius,
                 int Strength, TProgressCounter& Progress)
{
    if (Width <= 0 || Height <= 0 || PlaneCount <= 0)
        return;
    const size_t planeSize = static_cast<size_t>(Width) * Height;
    std::vector<uint16_t> work(planeSize * PlaneCount);
    auto workPlane = [&](int p) { return TPlaneView{work.data() + planeSize * p, Width}; };

    int step = Radius - 1;
    for (int cycle = 0; cycle < 2; ++cycle) {
        // First phase: blur the planes into the work copy, or copy them.
        ++step;
        int h = step / 4;
        for (int p = 0; p < PlaneCount; ++p) {
            const TPlaneView blurred = workPlane(p);
            if (h > 0) {
                BoxPassColumns(Planes[p], blurred, Width, Height, h, &Progress);
                BoxPassRows(blurred, blurred, Width, Height, h, &Progress);
            } else {
                CopyRows(Planes[p], blurred, Width, Height, Progress);
            }
        }
        // Second phase: blur the work copy further and blend it back.
        ++step;
        h = step / 4;
        if (h <= 0)
            continue;
        for (int p = 0; p < PlaneCount; ++p) {
            const TPlaneView blurred = workPlane(p);
            BoxPassColumns(blurred, blurred, Width, Height, h, &Progress);
            BoxPassRows(blurred, blurred, Width, Height, h, &Progress);
            for (int y = 0; y < Height; ++y) {
                BlendRow(Planes[p].Row(y), blurred.Row(y), Width, Strength);
                Progress.Step();
            }
        }
    }
}

void FourBoxBlur(TPixelArray& Planes, int Width, int Height, int Radius, int Strength,
                 TProgressCounter& Progress)
{
    if (Planes.Empty())
        return;
    const TPlaneView views[3] = {View(Planes, 0), View(Planes, 1), View(Planes, 2)};
    FourBoxBlur(views, 3, Width, Height, Radius, Strength, Progress);
}

}  // namespace BoxBlur
