#include "Equalize.h"

#include "common/Passes.h"

#include <algorithm>
#include <array>

namespace {

constexpr int Levels = 4096;
// Colour differences in luminance mode are kept offset by this.
constexpr int DifferenceOffset = 4096;

// round(Level x Count / 4096), ties to even, from the exact product.
int64_t RankBoundary(int64_t Level, int64_t Count)
{
    const int64_t product = Level * Count;
    int64_t quotient = product >> 12;
    const int64_t remainder = product & (Levels - 1);
    if (remainder > Levels / 2 || (remainder == Levels / 2 && (quotient & 1) != 0))
        ++quotient;
    return quotient;
}

using THistogram = std::array<int32_t, Levels>;

}  // namespace

void TEqualize::Apply(TPixelArray& Planes, int Width, int Height, int Channels, int Strength)
{
    if (Width <= 0 || Height <= 0 || (Channels != 0 && Channels != 1))
        return;
    Strength = std::clamp(Strength, 0, 100);
    TProgressCounter progress(OnProgress, this, Channels == 0 ? Levels : 3 * Levels, *Run);

    if (Channels == 0) {
        SplitLuminance(Planes, Width, Height, *Run);
        EqualizePlane(Planes, 0, Width, Height, Strength, progress);
        RecombineLuminance(Planes, Width, Height, *Run);
    } else {
        for (int p = 0; p < 3; ++p)
            EqualizePlane(Planes, p, Width, Height, Strength, progress);
    }
}

// Plane 0 takes L = (r + g + b) div 3, planes 1 and 2 the differences
// L - r and L - g offset by 4096.
void TEqualize::SplitLuminance(TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int red = r[x];
            const int green = g[x];
            const int luminance = (red + green + b[x]) / 3;
            r[x] = static_cast<uint16_t>(luminance);
            g[x] = static_cast<uint16_t>(luminance - red + DifferenceOffset);
            b[x] = static_cast<uint16_t>(luminance - green + DifferenceOffset);
        }
    });
}

// A counting sort by rank. All pixels are ordered by rising value, equal
// values in reverse scan order; level l takes the ranks
// round(l N / 4096) .. round((l + 1) N / 4096) - 1.
//
// The ranks are found without sorting: a pixel of value v that is the j-th
// of the n_v pixels of that value in scan order has rank C_v + n_v - 1 - j,
// C_v the number of pixels below v. The picture is cut into blocks of rows;
// a histogram per block gives each block, for every value, how many pixels
// of that value come before it, so the blocks then rank their own pixels
// independently and in scan order, which keeps the memory walk sequential.
// As j rises the rank falls, so each value's level only ever steps down.
void TEqualize::EqualizePlane(TPixelArray& Planes, int Plane, int Width, int Height, int Strength,
                              TProgressCounter& Progress)
{
    const TRunContext& run = Progress.Run();
    const int64_t count = static_cast<int64_t>(Width) * Height;
    // At most 256 blocks, each worth a thread.
    const int blockRows = std::max(RowsPerRange(Width), (Height + 255) / 256);
    const int blocks = (Height + blockRows - 1) / blockRows;

    std::vector<THistogram> before(static_cast<size_t>(blocks) + 1);
    ForEachRow(run, blocks, int64_t(blockRows) * Width, [&](int block) {
        THistogram& histogram = before[static_cast<size_t>(block) + 1];
        histogram.fill(0);
        const int last = std::min(Height, (block + 1) * blockRows);
        for (int y = block * blockRows; y < last; ++y) {
            run.CheckCancel();
            const uint16_t* s = Planes.Row(Plane, y);
            for (int x = 0; x < Width; ++x)
                ++histogram[s[x]];
        }
    });
    // before[b][v]: pixels of value v in the blocks before b; before[blocks]
    // then holds the whole histogram.
    before[0].fill(0);
    for (int b = 1; b <= blocks; ++b)
        for (int v = 0; v < Levels; ++v)
            before[b][v] += before[b - 1][v];
    const THistogram& histogram = before[static_cast<size_t>(blocks)];
    std::vector<int64_t> below(Levels);
    for (int v = 0, sum = 0; v < Levels; ++v) {
        below[v] = sum;
        sum += histogram[v];
    }
    std::vector<int64_t> boundaries(Levels + 1);
    for (int level = 0; level <= Levels; ++level)
        boundaries[level] = RankBoundary(level, count);

    struct TRanking {
        std::vector<int64_t> Rank;   // the rank of the next pixel of each value
        std::vector<int32_t> Level;  // the level of that rank
    };
    auto makeRanking = [] {
        return TRanking{std::vector<int64_t>(Levels), std::vector<int32_t>(Levels)};
    };
    ForEachRowWithScratch(run, blocks, int64_t(blockRows) * Width, makeRanking,
                          [&](int block, TRanking& ranking) {
        for (int v = 0; v < Levels; ++v) {
            const int64_t rank =
                below[v] + histogram[v] - 1 - before[static_cast<size_t>(block)][v];
            ranking.Rank[v] = rank;
            // The level whose ranks hold this one: the last boundary at or
            // below it (values with no pixel left are never looked at).
            const auto above = std::upper_bound(boundaries.begin(), boundaries.end(), rank);
            ranking.Level[v] =
                static_cast<int32_t>(std::max<ptrdiff_t>(above - boundaries.begin() - 1, 0));
        }
        const int last = std::min(Height, (block + 1) * blockRows);
        for (int y = block * blockRows; y < last; ++y) {
            run.CheckCancel();
            uint16_t* s = Planes.Row(Plane, y);
            for (int x = 0; x < Width; ++x) {
                const int value = s[x];
                const int64_t rank = ranking.Rank[value]--;
                int32_t level = ranking.Level[value];
                while (boundaries[level] > rank)
                    --level;
                ranking.Level[value] = level;
                s[x] = static_cast<uint16_t>(((100 - Strength) * value + Strength * level) / 100);
            }
        }
        // One step per level, spread over the blocks in order.
        const int64_t steps =
            int64_t(block + 1) * Levels / blocks - int64_t(block) * Levels / blocks;
        for (int64_t i = 0; i < steps; ++i)
            Progress.Step(1);
    });
}

// r = clamp(L' - (plane 1 - 4096)), g likewise from plane 2, and
// b = clamp(3 L' - r - g) from the clamped r and g.
void TEqualize::RecombineLuminance(TPixelArray& Planes, int Width, int Height,
                                   const TRunContext& Run)
{
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        uint16_t* l = Planes.Row(0, y);
        uint16_t* dr = Planes.Row(1, y);
        uint16_t* dg = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int luminance = l[x];
            const int red = ClampSample(luminance - (dr[x] - DifferenceOffset));
            const int green = ClampSample(luminance - (dg[x] - DifferenceOffset));
            l[x] = static_cast<uint16_t>(red);
            dr[x] = static_cast<uint16_t>(green);
            dg[x] = static_cast<uint16_t>(ClampSample(3 * luminance - red - green));
        }
    });
}
