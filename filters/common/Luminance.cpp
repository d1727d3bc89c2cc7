#include "common/Luminance.h"

#include "common/RowLoop.h"

#include "Vectorize.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

[[gnu::always_inline]] inline void SplitRowBody(const uint16_t* __restrict red,
                                                const uint16_t* __restrict green,
                                                const uint16_t* __restrict blue,
                                                uint16_t* __restrict luminance, int Width)
{
    // The sum is at most 3 x 4095 and fits 16 bits, so the loop runs on
    // 16-bit lanes (the division by 3 becomes a multiply-high).
    ForEachInRow(Width, [&](int x) {
        const uint16_t sum = static_cast<uint16_t>(red[x] + green[x] + blue[x]);
        luminance[x] = static_cast<uint16_t>(sum / uint16_t{3});
    });
}

[[gnu::always_inline]] inline void RecombineRowBody(const uint16_t* __restrict luminance,
                                                    uint16_t* __restrict red,
                                                    uint16_t* __restrict green,
                                                    uint16_t* __restrict blue, int Width)
{
    ForEachInRow(Width, [&](int x) {
        // L3 - (sum - sample) = sample + change, the same for all three.
        // The tripled luminance and the sum are both below 2^14, so the
        // change and each moved sample fit a signed 16-bit lane.
        const int16_t r = static_cast<int16_t>(red[x]), g = static_cast<int16_t>(green[x]),
                      b = static_cast<int16_t>(blue[x]);
        const int16_t change = static_cast<int16_t>(luminance[x] - (r + g + b));
        const auto move = [change](int16_t sample) {
            const int16_t moved = static_cast<int16_t>(sample + change);
            return static_cast<uint16_t>(
                std::min<int16_t>(std::max<int16_t>(moved, 0), static_cast<int16_t>(MaxSample)));
        };
        red[x] = move(r);
        green[x] = move(g);
        blue[x] = move(b);
    });
}

PICTOREL_VECTOR_CLONES(SplitRow, SplitRowBody, Avx2)
PICTOREL_VECTOR_CLONES(RecombineRow, RecombineRowBody, Avx2)

}  // namespace

// Every pass here reads one row and writes that row only, so the rows run on
// the threads of Progress's run context.

namespace {

// Widens Minimum..Maximum to take in the sum r + g + b of every pixel of the
// row. Each lane of a block keeps its own extremes, so the loop vectorises
// (see RowLoop.h).
[[gnu::always_inline]] inline void WidenSumRangeBody(const uint16_t* __restrict red,
                                                     const uint16_t* __restrict green,
                                                     const uint16_t* __restrict blue, int Width,
                                                     int& Minimum, int& Maximum)
{
    uint16_t low[RowBlock], high[RowBlock];
    std::fill(std::begin(low), std::end(low), static_cast<uint16_t>(Minimum));
    std::fill(std::begin(high), std::end(high), static_cast<uint16_t>(Maximum));
    int x = 0;
    for (; x + RowBlock <= Width; x += RowBlock)
        for (int k = 0; k < RowBlock; ++k) {
            const uint16_t v = static_cast<uint16_t>(red[x + k] + green[x + k] + blue[x + k]);
            low[k] = v < low[k] ? v : low[k];
            high[k] = v > high[k] ? v : high[k];
        }
    for (; x < Width; ++x) {
        const uint16_t v = static_cast<uint16_t>(red[x] + green[x] + blue[x]);
        low[0] = std::min(low[0], v);
        high[0] = std::max(high[0], v);
    }
    Minimum = *std::min_element(std::begin(low), std::end(low));
    Maximum = *std::max_element(std::begin(high), std::end(high));
}

PICTOREL_VECTOR_CLONES(WidenSumRange, WidenSumRangeBody, Avx2)

// Steps First .. First + Count - 1 of the list of ScanLuminance and
// MapAndRecombineLuminance.
void StepList(TProgressCounter& Progress, int64_t First, int Count, int64_t Rows, int SplitStep)
{
    for (int64_t step = First; step < First + Count; ++step)
        Progress.Step(step < Rows ? SplitStep : 1);
}

}  // namespace

TLuminanceRange ScanLuminance(const TPixelArray& Planes, int Width, int Height,
                              TProgressCounter& Progress, int StepsPerRow)
{
    // Sums, whose extremes give those of the luminance (the division by 3
    // never reorders); they combine exactly in any order.
    constexpr int Top = 3 * MaxSample;
    const TLuminanceRange sums = ReduceRows(
        Progress.Run(), nullptr, Height, 3 * int64_t(Width), TLuminanceRange{Top, 0},
        [&](int y, TLuminanceRange& range) {
        WidenSumRange(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Width, range.Minimum,
                      range.Maximum);
        StepList(Progress, int64_t(StepsPerRow) * y, StepsPerRow, Height, 3);
        },
        [](TLuminanceRange& into, const TLuminanceRange& from) {
        into.Minimum = std::min(into.Minimum, from.Minimum);
        into.Maximum = std::max(into.Maximum, from.Maximum);
    });
    if (sums.Minimum > sums.Maximum)
        return TLuminanceRange{1, 0};
    return TLuminanceRange{sums.Minimum / 3, sums.Maximum / 3};
}

void MapAndRecombineLuminance(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                              TProgressCounter& Progress, int SplitStepPerRow, int StepsPerRow)
{
    // Each range has one row of luminance, which stays in the cache between
    // the three steps of a row (each a loop that vectorises on its own).
    const int64_t rows = Height;
    const uint16_t* table = Table.data();
    const auto makeRow = [Width] {
        return std::vector<uint16_t>(static_cast<size_t>(std::max(Width, 0)));
    };
    ForEachRowWithScratch(Progress.Run(), Height, 3 * int64_t(Width), makeRow,
                          [&](int y, std::vector<uint16_t>& luminance) {
        uint16_t* red = Planes.Row(0, y);
        uint16_t* green = Planes.Row(1, y);
        uint16_t* blue = Planes.Row(2, y);
        SplitRow(red, green, blue, luminance.data(), Width);
        MapRowThroughTable(luminance.data(), table, Width);
        RecombineRow(luminance.data(), red, green, blue, Width);
        StepList(Progress, int64_t(StepsPerRow) * y, StepsPerRow, rows, SplitStepPerRow);
    });
}
