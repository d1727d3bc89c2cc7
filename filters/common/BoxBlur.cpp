#include "common/BoxBlur.h"

#include "common/Blend.h"

#include "Vectorize.h"

#include <algorithm>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
        if ((Length & (Length - 1)) == 0)
            FPowerOfTwo = bits;
    }

    // log2 of the length when it is a power of two (a plain shift then
    // divides), else -1.
    int PowerOfTwo() const { return FPowerOfTwo; }

    bool Exact() const { return FMultiplier != 0; }
    uint32_t Length() const { return FLength; }
    uint64_t Multiplier() const { return FMultiplier; }
    int Shift() const { return FShift; }

private:
    uint32_t FLength;
    uint64_t FMultiplier = 0;
    int FShift = 0;
    int FPowerOfTwo = -1;
};

#ifdef __SSE2__
// Four window sums divided exactly as TWindowDivisor does (32 x 32 -> 64-bit
// products of the even and the odd lanes, shifted).
inline __m128i DivideFour(__m128i Sums, __m128i Multiplier, __m128i Shift)
{
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(Sums, Multiplier), Shift);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(Sums, 32), Multiplier), Shift);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}
#endif

// Target[x] = (Upper[x] - Lower[x]) div d for x < Count, the differences
// taken modulo 2^32 and their quotients below 65536. Lower may be null for
// plain sums.
void DivideDifferences(const uint32_t* Upper, const uint32_t* Lower, uint16_t* Target, int Count,
                       const TWindowDivisor& Divisor)
{
    int x = 0;
    auto difference = [&](int i) { return Lower ? Upper[i] - Lower[i] : Upper[i]; };
    if (!Divisor.Exact()) {
        for (; x < Count; ++x)
            Target[x] = static_cast<uint16_t>(difference(x) / Divisor.Length());
        return;
    }
    const uint64_t multiplier = Divisor.Multiplier();
    const int shift = Divisor.Shift();
#ifdef __SSE2__
    if (Vectorize::Vectors()) {
        const __m128i m = _mm_set1_epi32(static_cast<int>(multiplier));
        const __m128i count = _mm_cvtsi32_si128(shift);
        // Signed packing of values offset by 32768, then the offset back.
        const __m128i offset32 = _mm_set1_epi32(32768);
        const __m128i offset16 = _mm_set1_epi16(static_cast<short>(0x8000));
        auto load = [&](int i) {
            const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Upper + i));
            return Lower ? _mm_sub_epi32(
                               upper, _mm_loadu_si128(reinterpret_cast<const __m128i*>(Lower + i)))
                         : upper;
        };
        if (Divisor.PowerOfTwo() >= 0) {
            const __m128i power = _mm_cvtsi32_si128(Divisor.PowerOfTwo());
            for (; x + 8 <= Count; x += 8) {
                const __m128i low = _mm_srl_epi32(load(x), power);
                const __m128i high = _mm_srl_epi32(load(x + 4), power);
                const __m128i packed =
                    _mm_packs_epi32(_mm_sub_epi32(low, offset32), _mm_sub_epi32(high, offset32));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + x),
                                 _mm_xor_si128(packed, offset16));
            }
        }
        for (; x + 8 <= Count; x += 8) {
            const __m128i low = DivideFour(load(x), m, count);
            const __m128i high = DivideFour(load(x + 4), m, count);
            const __m128i packed =
                _mm_packs_epi32(_mm_sub_epi32(low, offset32), _mm_sub_epi32(high, offset32));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Target + x),
                             _mm_xor_si128(packed, offset16));
        }
    }
#endif
    for (; x < Count; ++x)
        Target[x] = static_cast<uint16_t>((difference(x) * multiplier) >> shift);
}

void DivideSums(const uint32_t* Sums, uint16_t* Target, int Count, const TWindowDivisor& Divisor)
{
    DivideDifferences(Sums, nullptr, Target, Count, Divisor);
}

// Prefix[0] = 0 and Prefix[i + 1] = Line[0] + .. + Line[i] (modulo 2^32),
// for i < Count.
void PrefixSums(const uint16_t* Line, uint32_t* Prefix, size_t Count)
{
    Prefix[0] = 0;
    size_t i = 0;
#ifdef __SSE2__
    if (Vectorize::Vectors()) {
        const __m128i zero = _mm_setzero_si128();
        __m128i carry = zero;
        for (; i + 8 <= Count; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Line + i));
            __m128i low = _mm_unpacklo_epi16(v, zero);
            __m128i high = _mm_unpackhi_epi16(v, zero);
            low = _mm_add_epi32(low, _mm_slli_si128(low, 4));
            low = _mm_add_epi32(low, _mm_slli_si128(low, 8));
            low = _mm_add_epi32(low, carry);
            carry = _mm_shuffle_epi32(low, 0xFF);
            high = _mm_add_epi32(high, _mm_slli_si128(high, 4));
            high = _mm_add_epi32(high, _mm_slli_si128(high, 8));
            high = _mm_add_epi32(high, carry);
            carry = _mm_shuffle_epi32(high, 0xFF);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Prefix + i + 1), low);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(Prefix + i + 5), high);
        }
    }
#endif
    for (; i < Count; ++i)
        Prefix[i + 1] = Prefix[i] + Line[i];
}

// Sums[x] += Entering[x] - Leaving[x]: the column windows move down a row.
void MoveSums(uint32_t* Sums, const uint16_t* Entering, const uint16_t* Leaving, size_t Count)
{
    size_t x = 0;
#ifdef __SSE2__
    if (Vectorize::Vectors()) {
        const __m128i zero = _mm_setzero_si128();
        for (; x + 8 <= Count; x += 8) {
            const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Entering + x));
            const __m128i out = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Leaving + x));
            __m128i* sums = reinterpret_cast<__m128i*>(Sums + x);
            const __m128i low =
                _mm_sub_epi32(_mm_unpacklo_epi16(in, zero), _mm_unpacklo_epi16(out, zero));
            const __m128i high =
                _mm_sub_epi32(_mm_unpackhi_epi16(in, zero), _mm_unpackhi_epi16(out, zero));
            _mm_storeu_si128(sums, _mm_add_epi32(_mm_loadu_si128(sums), low));
            _mm_storeu_si128(sums + 1, _mm_add_epi32(_mm_loadu_si128(sums + 1), high));
        }
    }
#endif
    for (; x < Count; ++x)
        Sums[x] += static_cast<uint32_t>(Entering[x]) - Leaving[x];
}

// One row: Line holds n + 2h samples (the row with h replicas at each end);
// Prefix has room for n + 2h + 1 sums. Window k is Prefix[k + 2h] - Prefix[k].
void BoxLine(const uint16_t* Line, uint16_t* Target, int Count, const TWindowDivisor& Divisor,
             uint32_t* Prefix)
{
    const uint32_t length = Divisor.Length();
    PrefixSums(Line, Prefix, static_cast<size_t>(Count) + length);
    DivideDifferences(Prefix + length, Prefix, Target, Count, Divisor);
}

// Rows per band of a sweep: a band starts its column sums afresh, which
// costs h + 1 rows of reading, so bands are several times that long.
int SweepBandRows(int Width, int HalfWidth)
{
    return std::max(RowsPerRange(Width), 4 * (HalfWidth + 1));
}

// The column window sums of output row y: h replicas of row 0 (for the rows
// above the picture), then rows y - h .. y + h - 1, each limited to the
// picture. Exact, so a band that starts here continues exactly as a sweep
// from the top would.
void StartColumnSums(const TPlaneView& Source, int Width, int Height, int HalfWidth, int y,
                     uint32_t* Sums)
{
    const int h = HalfWidth;
    std::fill(Sums, Sums + Width, 0u);
    for (int j = y - h; j < y + h; ++j) {
        const uint16_t* from = Source.Row(std::clamp(j, 0, Height - 1));
        for (int x = 0; x < Width; ++x)
            Sums[x] += from[x];
    }
}

// One box blur, the column pass and then the row pass, from Source into
// Target in a single sweep down the picture: each row leaves the column pass
// into a line buffer and goes through the row pass while it is in the cache.
// Source and Target must differ. With Blend the result is blended into
// Target by Strength (see BlendRow) instead of replacing it. Progress: 1 per
// column, 1 per row, and 1 per row for the blend.
//
// The running column sums make the sweep serial down the rows, so the rows
// are cut into bands that each start their sums afresh (StartColumnSums) and
// run on the threads of the progress's run context, with their own sums and
// line buffers. Sums are exact, so the bands give the bytes of one sweep.
void BoxBlurSweep(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                  int HalfWidth, bool Blend, int Strength, TProgressCounter& Progress)
{
    const int h = HalfWidth;
    const TWindowDivisor divisor(2u * static_cast<uint32_t>(h));
    const size_t width = static_cast<size_t>(Width);
    // At strength 100 the blend takes the blurred row as it is.
    const bool mix = Blend && Strength != 100;
    const TRunContext& run = Progress.Run();
    run.ParallelFor(Height, SweepBandRows(Width, h), [&](int begin, int end) {
        std::vector<uint32_t> sums(width);
        std::vector<uint16_t> line(width + 2 * static_cast<size_t>(h));
        std::vector<uint16_t> blurred(mix ? width : 0);
        std::vector<uint32_t> windows(line.size() + 1);
        StartColumnSums(Source, Width, Height, h, begin, sums.data());
        uint16_t* middle = line.data() + h;
        for (int y = begin; y < end; ++y) {
            run.CheckCancel();
            DivideSums(sums.data(), middle, Width, divisor);
            std::fill(line.data(), middle, middle[0]);
            std::fill(middle + Width, line.data() + line.size(), middle[Width - 1]);
            uint16_t* to = mix ? blurred.data() : Target.Row(y);
            BoxLine(line.data(), to, Width, divisor, windows.data());
            Progress.Step();
            if (mix)
                BlendRow(Target.Row(y), blurred.data(), Width, Strength);
            if (Blend)
                Progress.Step();
            if (y + 1 == end)
                break;
            const uint16_t* entering = Source.Row(std::min(y + h, Height - 1));
            const uint16_t* leaving = Source.Row(std::max(y - h, 0));
            MoveSums(sums.data(), entering, leaving, width);
        }
    });
    for (int x = 0; x < Width; ++x)
        Progress.Step();
}

void CopyRows(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
              TProgressCounter& Progress)
{
    ForEachRow(Progress, Height, Width, [&](int y) {
        const uint16_t* from = Source.Row(y);
        std::copy(from, from + Width, Target.Row(y));
    });
}

}  // namespace

TPlaneView View(TPixelArray& Planes, int Plane)
{
    return TPlaneView{Planes.Plane(Plane), Planes.AllocatedWidth()};
}

// Each row is read into its own line before its result is written, so the
// rows are independent and split across threads even in place.
void BoxPassRows(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                 int HalfWidth, TProgressCounter* Progress)
{
    if (Width <= 0 || Height <= 0 || HalfWidth <= 0)
        return;
    const int h = HalfWidth;
    const TWindowDivisor divisor(2u * static_cast<uint32_t>(h));
    struct TLine {
        std::vector<uint16_t> Samples;
        std::vector<uint32_t> Windows;
    };
    const auto makeLine = [&] {
        TLine line;
        line.Samples.resize(static_cast<size_t>(Width) + 2 * static_cast<size_t>(h));
        line.Windows.resize(line.Samples.size() + 1);
        return line;
    };
    const TRunContext& run = Progress ? Progress->Run() : TRunContext::Serial();
    ForEachRowWithScratch(run, Height, Width + 2 * int64_t(h), makeLine, [&](int y, TLine& line) {
        const uint16_t* from = Source.Row(y);
        std::fill(line.Samples.begin(), line.Samples.begin() + h, from[0]);
        std::copy(from, from + Width, line.Samples.begin() + h);
        std::fill(line.Samples.begin() + h + Width, line.Samples.end(), from[Width - 1]);
        BoxLine(line.Samples.data(), Target.Row(y), Width, divisor, line.Windows.data());
        if (Progress)
            Progress->Step();
    });
}

namespace {

// Columns per strip of a column pass: enough that a strip's rows are worth
// reading as runs (a few cache lines) and a strip is worth a thread.
int StripColumns(int Width, int Height)
{
    const int64_t byWork = (int64_t(1) << 16) / std::max(Height, 1);
    return static_cast<int>(std::clamp<int64_t>(byWork, 128, std::max(Width, 128)));
}

}  // namespace

void BoxPassColumns(const TPlaneView& Source, const TPlaneView& Target, int Width, int Height,
                    int HalfWidth, TProgressCounter* Progress)
{
    if (Width <= 0 || Height <= 0 || HalfWidth <= 0)
        return;
    const int h = HalfWidth;
    const TWindowDivisor divisor(2u * static_cast<uint32_t>(h));
    const bool inPlace = Source.Samples == Target.Samples;
    const TRunContext& run = Progress ? Progress->Run() : TRunContext::Serial();
    // The columns are cut into strips that run on their own threads; in a
    // strip all columns move down together, one row at a time, with one
    // running sum per column, so rows are read and written in runs. In
    // place, row y - h has been overwritten by the time it leaves the
    // window, so the strip's original rows y - h .. y are kept in a ring.
    run.ParallelFor(Width, StripColumns(Width, Height), [&](int first, int last) {
        const size_t width = static_cast<size_t>(last - first);
        const int ringRows = inPlace ? std::min(h + 1, Height) : 0;
        std::vector<uint16_t> ring(static_cast<size_t>(ringRows) * width);
        std::vector<uint32_t> sums(width);

        // Window of output row 0: h replicas of row 0, then rows 0 .. h - 1.
        const uint16_t* top = Source.Row(0) + first;
        for (size_t x = 0; x < width; ++x)
            sums[x] = static_cast<uint32_t>(h) * top[x];
        for (int j = 0; j < h; ++j) {
            const uint16_t* from = Source.Row(std::min(j, Height - 1)) + first;
            for (size_t x = 0; x < width; ++x)
                sums[x] += from[x];
        }
        for (int y = 0; y < Height; ++y) {
            run.CheckCancel();
            if (inPlace) {
                const uint16_t* from = Source.Row(y) + first;
                std::copy(from, from + width,
                          ring.data() + static_cast<size_t>(y % ringRows) * width);
            }
            DivideSums(sums.data(), Target.Row(y) + first, static_cast<int>(width), divisor);
            if (y + 1 == Height)
                break;
            // The window of row y + 1 gains source row y + h and loses row y - h.
            const uint16_t* entering = Source.Row(std::min(y + h, Height - 1)) + first;
            const int leavingRow = std::max(y - h, 0);
            const uint16_t* leaving =
                inPlace ? ring.data() + static_cast<size_t>(leavingRow % ringRows) * width
                        : Source.Row(leavingRow) + first;
            MoveSums(sums.data(), entering, leaving, width);
        }
        if (Progress)
            for (size_t x = 0; x < width; ++x)
                Progress->Step();
    });
}

void BlurredSums(const TPixelArray& Planes, int Width, int Height, int Radius,
                 TProgressCounter& Progress, uint16_t* Sums)
{
    if (Width <= 0 || Height <= 0 || Planes.Empty())
        return;
    const TRunContext& run = Progress.Run();
    if (Radius < 1) {
        ForEachRow(run, Height, 3 * int64_t(Width), [&](int y) {
            const uint16_t* r = Planes.Row(0, y);
            const uint16_t* g = Planes.Row(1, y);
            const uint16_t* b = Planes.Row(2, y);
            uint16_t* sums = Sums + static_cast<size_t>(y) * Width;
            for (int x = 0; x < Width; ++x)
                sums[x] = static_cast<uint16_t>(r[x] + g[x] + b[x]);
        });
        return;
    }
    const size_t samples = static_cast<size_t>(Width) * Height;
    TPlaneBuffer<uint16_t> blurredPlane(samples);
    TPlaneBuffer<uint16_t> work(samples);
    const TPlaneView blurred{blurredPlane.data(), Width};
    for (int p = 0; p < 3; ++p) {
        ForEachRow(run, Height, Width, [&](int y) {
            const uint16_t* from = Planes.Row(p, y);
            std::copy(from, from + Width, blurred.Row(y));
        });
        FourBoxBlur(&blurred, 1, Width, Height, Radius, 100, Progress,
                    TPlaneView{work.data(), Width});
        ForEachRow(run, Height, Width, [&](int y) {
            const uint16_t* from = blurred.Row(y);
            uint16_t* sums = Sums + static_cast<size_t>(y) * Width;
            if (p == 0)
                std::copy(from, from + Width, sums);
            else
                for (int x = 0; x < Width; ++x)
                    sums[x] = static_cast<uint16_t>(sums[x] + from[x]);
        });
    }
}

void BlendRow(uint16_t* Row, const uint16_t* Blurred, int Width, int Strength)
{
    Blend::RowByPercent(Row, Blurred, Width, Strength);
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
    // The planes blur independently, so one work plane serves them in turn.
    // The first phase of each cycle writes all of it.
    TPlaneBuffer<uint16_t> work(static_cast<size_t>(Width) * Height);
    FourBoxBlur(Planes, PlaneCount, Width, Height, Radius, Strength, Progress,
                TPlaneView{work.data(), Width});
}

void FourBoxBlur(const TPlaneView* Planes, int PlaneCount, int Width, int Height, int Radius,
                 int Strength, TProgressCounter& Progress, const TPlaneView& Work)
{
    if (Width <= 0 || Height <= 0 || PlaneCount <= 0)
        return;
    const TPlaneView& blurred = Work;
    for (int p = 0; p < PlaneCount; ++p) {
        int step = Radius - 1;
        for (int cycle = 0; cycle < 2; ++cycle) {
            // First phase: blur the plane into the work copy, or copy it.
            ++step;
            int h = step / 4;
            if (h > 0)
                BoxBlurSweep(Planes[p], blurred, Width, Height, h, false, 0, Progress);
            else
                CopyRows(Planes[p], blurred, Width, Height, Progress);
            // Second phase: blur the work copy further and blend it back. Its
            // own further blur is needed only for the blend, so the sweep
            // blends straight into the plane.
            ++step;
            h = step / 4;
            if (h > 0)
                BoxBlurSweep(blurred, Planes[p], Width, Height, h, true, Strength, Progress);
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
