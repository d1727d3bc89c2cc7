#include "common/Luminance.h"

#include "common/RowLoop.h"

#include <algorithm>
#include <vector>

// The plane is left uninitialised: the split writes every word before any
// is read, and skipping a zero-fill saves a full pass over the plane.
TLuminanceSplit::TLuminanceSplit(int Width, int Height)
    : FWidth(Width > 0 ? static_cast<size_t>(Width) : 0),
      FData(FWidth * (Height > 0 ? static_cast<size_t>(Height) : 0))
{
}

namespace {

PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void SplitRow(const uint16_t* __restrict red, const uint16_t* __restrict green,
              const uint16_t* __restrict blue, uint16_t* __restrict luminance, int Width)
{
    // The sum is at most 3 x 4095 and fits 16 bits, so the loop runs on
    // 16-bit lanes (the division by 3 becomes a multiply-high).
    ForEachInRow(Width, [&](int x) {
        const uint16_t sum = static_cast<uint16_t>(red[x] + green[x] + blue[x]);
        luminance[x] = static_cast<uint16_t>(sum / uint16_t{3});
    });
}

PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void RecombineRow(const uint16_t* __restrict luminance, uint16_t* __restrict red,
                  uint16_t* __restrict green, uint16_t* __restrict blue, int Width)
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

}  // namespace

// Every pass here reads one row and writes that row only, so the rows run on
// the threads of Progress's run context.

void SplitLuminance(const TPixelArray& Planes, int Width, int Height, TLuminanceSplit& Split,
                    TProgressCounter& Progress, int StepPerRow)
{
    ForEachRow(Progress.Run(), Height, 3 * int64_t(Width), [&](int y) {
        SplitRow(Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Split.Luminance(y), Width);
        Progress.Step(StepPerRow);
    });
}

void MapLuminance(TLuminanceSplit& Split, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress)
{
    const uint16_t* table = Table.data();
    ForEachRow(Progress, Height, Width, [&](int y) { MapRowThroughTable(Split.Luminance(y), table, Width); });
}

void RecombineLuminance(TPixelArray& Planes, int Width, int Height, const TLuminanceSplit& Split,
                        TProgressCounter& Progress)
{
    ForEachRow(Progress.Run(), Height, 4 * int64_t(Width), [&](int y) {
        RecombineRow(Split.Luminance(y), Planes.Row(0, y), Planes.Row(1, y), Planes.Row(2, y), Width);
        Progress.Step();
        Progress.Step();
        Progress.Step();
    });
}

void MapAndRecombineLuminance(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                              TProgressCounter& Progress, int SplitStepPerRow)
{
    // The three passes report 5 x Height steps: Height of SplitStepPerRow,
    // then 4 x Height of 1. Row y reports steps 5y .. 5y + 4 of that list.
    // Each range has one row of luminance, which stays in the cache between
    // the three steps of a row (each a loop that vectorises on its own).
    const int64_t rows = Height;
    const uint16_t* table = Table.data();
    const auto makeRow = [Width] { return std::vector<uint16_t>(static_cast<size_t>(std::max(Width, 0))); };
    ForEachRowWithScratch(Progress.Run(), Height, 3 * int64_t(Width), makeRow, [&](int y, std::vector<uint16_t>& luminance) {
        uint16_t* red = Planes.Row(0, y);
        uint16_t* green = Planes.Row(1, y);
        uint16_t* blue = Planes.Row(2, y);
        SplitRow(red, green, blue, luminance.data(), Width);
        MapRowThroughTable(luminance.data(), table, Width);
        RecombineRow(luminance.data(), red, green, blue, Width);
        for (int64_t step = 5 * int64_t(y); step < 5 * int64_t(y) + 5; ++step)
            Progress.Step(step < rows ? SplitStepPerRow : 1);
    });
}
