#include "RedEye.h"

#include "common/Interpolation.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The search region is reduced to a grid of this many cells each way; the
// region grows from the grid's centre.
constexpr int GridSize = 15;
constexpr int GridCentre = GridSize / 2;
// A grid cell joins the region when the sum of its three differences from
// the picked colour stays below this.
constexpr int ColourTolerance = 768;
constexpr uint8_t Selected = 255;

void NoProgress() {}

}  // namespace

void TRedEye::Apply(TPixelArray& Planes, int X, int Y, int Width, int Height)
{
    if (X < 0 || Y < 0 || X >= Width || Y >= Height)
        return;
    const int red = Planes(0, Y, X);
    const int green = Planes(1, Y, X);
    const int blue = Planes(2, Y, X);

    // The search region, clipped at the picture's border without shifting.
    const int dx = Width / 50;
    const int dy = Height / 50;
    const int left = std::max(0, X - dx);
    const int top = std::max(0, Y - dy);
    const int right = std::min(Width - 1, X + dx);
    const int bottom = std::min(Height - 1, Y + dy);
    const int regionWidth = right - left + 1;
    const int regionHeight = bottom - top + 1;
    // The region is at most 1/625 of the picture: handing its rows to other
    // threads would cost more than it saves, so its passes stay on this one.
    Run->CheckCancel();
    const TRunContext& run = TRunContext::Serial();

    TPixelArray grid(GridSize, GridSize);
    {
        TPixelArray region(regionHeight, regionWidth);
        for (int p = 0; p < 3; ++p)
            ForEachRow(run, regionHeight, regionWidth, [&](int y) {
                const uint16_t* from = Planes.Row(p, top + y) + left;
                std::copy(from, from + regionWidth, region.Row(p, y));
            });
        for (int p = 0; p < 3; ++p)
            Interpolation::Supersample(run, region, regionWidth, regionHeight, grid, GridSize,
                                       GridSize, p, NoProgress);
    }

    FMaskHeight = GridSize;
    FMaskWidth = GridSize;
    FMask.assign(static_cast<size_t>(FMaskHeight) * FMaskWidth, 0);
    GrowRegion(grid, red, green, blue);
    grid.Clear();
    Feather(false);
    Feather(false);
    Feather(true);
    Feather(true);

    std::vector<uint8_t> regionMask(static_cast<size_t>(regionWidth) * regionHeight, 0);
    Interpolation::Supersample(run, FMask.data(), FMaskWidth, FMaskWidth, FMaskHeight,
                               regionMask.data(), regionWidth, regionWidth, regionHeight,
                               NoProgress);
    FMask.clear();
    FMask.shrink_to_fit();
    FMaskHeight = 0;
    FMaskWidth = 0;

    // Only dominantly red pixels change: each component moves toward
    // A = (G + B) shr 1 by the mask's share.
    ForEachRow(run, regionHeight, 3 * int64_t(regionWidth), [&](int y) {
        uint16_t* r = Planes.Row(0, top + y) + left;
        uint16_t* g = Planes.Row(1, top + y) + left;
        uint16_t* b = Planes.Row(2, top + y) + left;
        const uint8_t* m = regionMask.data() + static_cast<size_t>(y) * regionWidth;
        for (int x = 0; x < regionWidth; ++x) {
            const int weight = m[x];
            if (weight == 0 || r[x] <= g[x] || r[x] <= b[x])
                continue;
            const int mean = (g[x] + b[x]) >> 1;
            r[x] = static_cast<uint16_t>(((256 - weight) * r[x] + weight * mean) >> 8);
            g[x] = static_cast<uint16_t>(((256 - weight) * g[x] + weight * mean) >> 8);
            b[x] = static_cast<uint16_t>(((256 - weight) * b[x] + weight * mean) >> 8);
        }
    });
}

// Starts from the centre cross and adds, pass after pass until a pass adds
// nothing, every inner cell next to a selected one whose colour is close to
// the picked colour. A cell selected in a pass can pull in later cells of
// the same pass. The outer ring of the grid is never selected.
void TRedEye::GrowRegion(const TPixelArray& Grid, int Red, int Green, int Blue)
{
    Mask(GridCentre - 1, GridCentre) = Selected;
    Mask(GridCentre, GridCentre - 1) = Selected;
    Mask(GridCentre, GridCentre) = Selected;
    Mask(GridCentre, GridCentre + 1) = Selected;
    Mask(GridCentre + 1, GridCentre) = Selected;

    bool added = true;
    while (added) {
        added = false;
        for (int row = 1; row < GridSize - 1; ++row)
            for (int column = 1; column < GridSize - 1; ++column) {
                if (Mask(row, column) != 0)
                    continue;
                bool besideSelected = false;
                for (int i = -1; i <= 1 && !besideSelected; ++i)
                    for (int j = -1; j <= 1; ++j)
                        if ((i != 0 || j != 0) && Mask(row + i, column + j) == Selected) {
                            besideSelected = true;
                            break;
                        }
                if (!besideSelected)
                    continue;
                const int difference = std::abs(Red - Grid(0, row, column)) +
                                       std::abs(Green - Grid(1, row, column)) +
                                       std::abs(Blue - Grid(2, row, column));
                if (difference < ColourTolerance) {
                    Mask(row, column) = Selected;
                    added = true;
                }
            }
    }
}

// One round of feathering: a forward pass averaging each cell with its
// right, lower and lower-right neighbours, then a backward pass with its
// left, upper and upper-left neighbours, both in place. Unless SelectedToo,
// fully selected cells are kept.
void TRedEye::Feather(bool SelectedToo)
{
    const int last = GridSize - 1;
    for (int row = 0; row < last; ++row)
        for (int column = 0; column < last; ++column) {
            uint8_t& cell = Mask(row, column);
            if (SelectedToo || cell < Selected)
                cell = static_cast<uint8_t>((cell + Mask(row, column + 1) + Mask(row + 1, column) +
                                             Mask(row + 1, column + 1)) >>
                                            2);
        }
    for (int row = last; row >= 1; --row)
        for (int column = last; column >= 1; --column) {
            uint8_t& cell = Mask(row, column);
            if (SelectedToo || cell < Selected)
                cell = static_cast<uint8_t>((cell + Mask(row, column - 1) + Mask(row - 1, column) +
                                             Mask(row - 1, column - 1)) >>
                                            2);
        }
}
