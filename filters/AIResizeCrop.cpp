#include "AIResizeCrop.h"

#include "common/ColourDifference.h"
#include "common/DifferenceSmoothing.h"
#include "common/Interpolation.h"
#include "common/Sharpening.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

void TAIResizeCrop::Clear()
{
    Width = 0;
    Height = 0;
    Planes.Clear();
}

void TAIResizeCrop::Load(const TPixelArray& Source)
{
    Planes.CopyFrom(Source, Height, Width);
}

void TAIResizeCrop::Crop(int LeftCrop, int RightCrop, int TopCrop, int BottomCrop)
{
    if (Width <= 0 || Height <= 0 || Planes.Empty())
        return;
    // Recorded amounts may come from a larger picture; keep the rectangle
    // inside this one.
    const int left = std::clamp(LeftCrop, 0, Width - 1);
    const int right = std::clamp(RightCrop, 0, Width - 1 - left);
    const int top = std::clamp(TopCrop, 0, Height - 1);
    const int bottom = std::clamp(BottomCrop, 0, Height - 1 - top);
    const int width = Width - left - right;
    const int height = Height - top - bottom;
    TPixelArray kept(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y) {
            const uint16_t* from = Planes.Row(p, top + y) + left;
            std::copy(from, from + width, kept.Row(p, y));
        }
    Planes = std::move(kept);
    Width = width;
    Height = height;
}

void TAIResizeCrop::Resize(int NewWidth, int NewHeight, int Mode)
{
    if (Width <= 0 || Height <= 0 || Planes.Empty())
        return;
    NewWidth = std::max(NewWidth, 1);
    NewHeight = std::max(NewHeight, 1);
    if (Mode == 2 && NewWidth < Width)
        Mode = 1;
    if (NewWidth == Width && NewHeight == Height)
        return;
    // Before any pass changes the planes.
    CheckPictureSize(NewWidth, NewHeight, "a resize to");
    if (Mode == 0)
        ResizeNearest(NewWidth, NewHeight);
    else if (Mode == 1)
        ResizeInterpolated(NewWidth, NewHeight);
    else
        ResizeSmart(NewWidth, NewHeight);
    Width = NewWidth;
    Height = NewHeight;
}

// Output row r takes source row (r x sy) shr 16 and output column c source
// column (c x sx) shr 16, sx = (W shl 16) div NW, sy = (H shl 16) div NH.
void TAIResizeCrop::ResizeNearest(int NewWidth, int NewHeight)
{
    TProgressCounter progress(OnProgress, this, 9 * static_cast<int64_t>(NewHeight));
    const int64_t stepX = (static_cast<int64_t>(Width) << 16) / NewWidth;
    const int64_t stepY = (static_cast<int64_t>(Height) << 16) / NewHeight;
    std::vector<int> columns(NewWidth);
    for (int64_t c = 0, x = 0; c < NewWidth; ++c, x += stepX)
        columns[c] = static_cast<int>(x >> 16);
    TPixelArray resized(NewHeight, NewWidth);
    for (int p = 0; p < 3; ++p) {
        int64_t y = 0;
        for (int r = 0; r < NewHeight; ++r, y += stepY) {
            const uint16_t* from = Planes.Row(p, static_cast<int>(y >> 16));
            uint16_t* to = resized.Row(p, r);
            for (int c = 0; c < NewWidth; ++c)
                to[c] = from[columns[c]];
            progress.Step(2);
        }
    }
    // The result is taken over rather than copied once more; the copy's
    // steps (one per row and plane) are still counted so that the total
    // reads as the sum of the passes.
    Planes = std::move(resized);
    for (int i = 0; i < 3 * NewHeight; ++i)
        progress.Step();
}

void TAIResizeCrop::ResizeInterpolated(int NewWidth, int NewHeight)
{
    TProgressCounter progress(OnProgress, this,
                              3 * static_cast<int64_t>(Height) + 27 * static_cast<int64_t>(NewHeight));
    // Smooth only the colour: brightness keeps its detail.
    ColourDifference::Split(Planes, Width, Height);
    DifferenceSmoothing::Smooth(Planes, Width, Height);
    ColourDifference::Merge(Planes, Width, Height);
    // The smoothed planes become the source (taken over, their copy's steps
    // counted), and new planes receive the interpolation.
    TPixelArray source = std::move(Planes);
    for (int i = 0; i < 3 * Height; ++i)
        progress.Step();
    Planes.SetSize(NewHeight, NewWidth);
    for (int p = 0; p < 3; ++p)
        Interpolation::Supersample(source, Width, Height, Planes, NewWidth, NewHeight, p,
                                   [&] { progress.Step(9); });
}

void TAIResizeCrop::ResizeSmart(int NewWidth, int NewHeight)
{
    const int64_t h = Height, nh = NewHeight;
    const int64_t perPlane = h + 2 * std::max<int64_t>(h - 2, 0) + 15 * std::max<int64_t>(h - 1, 0) +
                             9 * nh + 3 * std::max<int64_t>(nh - 2, 0);
    TProgressCounter progress(OnProgress, this, 3 * perPlane);
    const int gridWidth = 2 * Width;
    const int gridHeight = 2 * Height;
    std::vector<uint16_t> grid(static_cast<size_t>(gridWidth) * gridHeight);
    TPixelArray resized(NewHeight, NewWidth);
    std::vector<uint16_t> sharpened(NewWidth);
    for (int p = 0; p < 3; ++p) {
        PlaceSharpened(Planes.Plane(p), Planes.AllocatedWidth(), Width, Height, grid, progress);
        FillGrid(grid, Width, Height, progress);
        Interpolation::Supersample(grid.data(), gridWidth, gridWidth, gridHeight, resized.Plane(p),
                                   NewWidth, NewWidth, NewHeight, [&] { progress.Step(9); });
    }
    Planes = std::move(resized);
    // Sharpening into a work set, then the inner samples back.
    TPixelArray work(NewHeight, NewWidth);
    for (int p = 0; p < 3; ++p) {
        Sharpening::SharpenInner(Planes.Plane(p), NewWidth, work.Plane(p), NewWidth, NewWidth,
                                 NewHeight, [&] { progress.Step(2); });
        for (int y = 1; y + 1 < NewHeight; ++y) {
            const uint16_t* from = work.Row(p, y);
            if (NewWidth > 2)
                std::copy(from + 1, from + NewWidth - 1, Planes.Row(p, y) + 1);
            progress.Step();
        }
    }
}

// Source samples go to the even cells (2y, 2x) of the doubled grid; inner
// ones sharpened to clamp(2 s - m), m the mean (shr 2) of their four direct
// neighbours in the source.
void TAIResizeCrop::PlaceSharpened(const uint16_t* Source, ptrdiff_t SourceStride, int Width,
                                   int Height, std::vector<uint16_t>& Grid, TProgressCounter& Progress)
{
    const size_t gridWidth = 2 * static_cast<size_t>(Width);
    for (int y = 0; y < Height; ++y) {
        const uint16_t* from = Source + y * SourceStride;
        uint16_t* to = Grid.data() + 2 * static_cast<size_t>(y) * gridWidth;
        for (int x = 0; x < Width; ++x)
            to[2 * x] = from[x];
        Progress.Step();
    }
    for (int y = 1; y + 1 < Height; ++y) {
        const uint16_t* row = Source + y * SourceStride;
        const uint16_t* above = row - SourceStride;
        const uint16_t* below = row + SourceStride;
        uint16_t* to = Grid.data() + 2 * static_cast<size_t>(y) * gridWidth;
        for (int x = 1; x + 1 < Width; ++x) {
            const int m = (above[x] + row[x - 1] + row[x + 1] + below[x]) >> 2;
            to[2 * x] = static_cast<uint16_t>(ClampSample(2 * row[x] - m));
        }
        Progress.Step(2);
    }
}

namespace {

// The mean of four cells moved halfway toward the middle value farther from it.
inline uint16_t EdgeDirected(int a, int b, int d, int e)
{
    const int average = (a + b + d + e) >> 2;
    const int low = std::max(std::min(a, b), std::min(d, e));
    const int high = std::min(std::max(a, b), std::max(d, e));
    return static_cast<uint16_t>(std::abs(average - high) >= std::abs(average - low)
                                     ? (average + high) >> 1
                                     : (average + low) >> 1);
}

}  // namespace

// Fills the odd cells of the grid (Width x Height source samples at the even
// cells): the centres of each square of four samples first, then the cells
// between two samples of a row, then those between two samples of a column.
// The last grid row and column repeat their neighbours.
void TAIResizeCrop::FillGrid(std::vector<uint16_t>& Grid, int Width, int Height,
                             TProgressCounter& Progress)
{
    const size_t gw = 2 * static_cast<size_t>(Width);
    auto row = [&](int y) { return Grid.data() + static_cast<size_t>(y) * gw; };
    const int lastRow = 2 * Height - 1;
    const size_t lastColumn = gw - 1;

    for (int y = 0; y + 1 < Height; ++y) {
        const uint16_t* top = row(2 * y);
        const uint16_t* bottom = row(2 * y + 2);
        uint16_t* to = row(2 * y + 1);
        for (int x = 0; x + 1 < Width; ++x)
            to[2 * x + 1] = EdgeDirected(top[2 * x], top[2 * x + 2], bottom[2 * x], bottom[2 * x + 2]);
        to[lastColumn] = top[lastColumn - 1];
        Progress.Step(5);
    }
    for (int x = 0; x < Width; ++x) {
        row(lastRow)[2 * x + 1] = row(lastRow - 1)[2 * x];
        row(0)[2 * x + 1] = row(0)[2 * x];
    }

    for (int y = 1; y < Height; ++y) {
        const uint16_t* above = row(2 * y - 1);
        const uint16_t* below = row(2 * y + 1);
        uint16_t* cells = row(2 * y);
        for (int x = 0; x + 1 < Width; ++x)
            cells[2 * x + 1] = EdgeDirected(above[2 * x + 1], cells[2 * x], cells[2 * x + 2], below[2 * x + 1]);
        cells[lastColumn] = cells[lastColumn - 1];
        Progress.Step(5);
    }

    for (int y = 0; y + 1 < Height; ++y) {
        const uint16_t* above = row(2 * y);
        const uint16_t* below = row(2 * y + 2);
        uint16_t* cells = row(2 * y + 1);
        for (int x = 1; x < Width; ++x)
            cells[2 * x] = EdgeDirected(above[2 * x], cells[2 * x - 1], cells[2 * x + 1], below[2 * x]);
        cells[0] = above[0];
        Progress.Step(5);
    }
    for (int x = 0; x < Width; ++x)
        row(lastRow)[2 * x] = row(lastRow - 1)[2 * x];
}
