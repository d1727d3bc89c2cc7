#include "common/Luminance.h"

#include "common/RowLoop.h"

#include <algorithm>
#include <vector>

// The plane is left uninitialised: the split writes every word before any
// is read, and skipping a zero-fill saves a full pass over the plane.
TLuminanceSplit::TLuminanceSplit(int Width, int Height) { FData.SetSizeForOverwrite(Height, Width); }

namespace {

PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void SplitRow(const uint16_t* __restrict red, const uint16_t* __restrict green,
              const uint16_t* __restrict blue, uint16_t* __restrict luminance, int Width)
{
    ForEachInRow(Width, [&](int x) {
        luminance[x] = static_cast<uint16_t>((red[x] + green[x] + blue[x]) / 3u);
    });
}

PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void RecombineRow(const uint16_t* __restrict luminance, uint16_t* __restrict red,
                  uint16_t* __restrict green, uint16_t* __restrict blue, int Width)
{
    ForEachInRow(Width, [&](int x) {
        // L3 - (sum - sample) = sample + change, the same for all three.
        const int r = red[x], g = green[x], b = blue[x];
        const int change = luminance[x] - (r + g + b);
        red[x] = static_cast<uint16_t>(std::clamp(r + change, 0, MaxSample));
        green[x] = static_cast<uint16_t>(std::clamp(g + change, 0, MaxSample));
        blue[x] = static_cast<uint16_t>(std::clamp(b + change, 0, MaxSample));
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

namespace {

PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void MapRow(uint16_t* __restrict luminance, const uint16_t* __restrict table,
                                  int Width)
{
    for (int x = 0; x < Width; ++x)
        luminance[x] = table[luminance[x]];
}

}  // namespace

void MapLuminance(TLuminanceSplit& Split, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress)
{
    const uint16_t* table = Table.data();
    ForEachRow(Progress, Height, Width, [&](int y) { MapRow(Split.Luminance(y), table, Width); });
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
        MapRow(luminance.data(), table, Width);
        RecombineRow(luminance.data(), red, green, blue, Width);
        for (int64_t step = 5 * int64_t(y); step < 5 * int64_t(y) + 5; ++step)
            Progress.Step(step < rows ? SplitStepPerRow : 1);
    });
}
