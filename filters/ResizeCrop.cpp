#include "ResizeCrop.h"

#include "common/ColourDifference.h"
#include "common/DifferenceSmoothing.h"
#include "common/EdgeDirectedDoubling.h"
#include "common/Interpolation.h"
#include "common/Sharpening.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

void TResizeCrop::Clear()
{
    Width = 0;
    Height = 0;
    Planes.Clear();
}

void TResizeCrop::Load(const TPixelArray& Source)
{
    Planes.CopyFrom(Source, Height, Width, *Run);
}

void TResizeCrop::Crop(int LeftCrop, int RightCrop, int TopCrop, int BottomCrop)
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
        ForEachRow(*Run, height, width, [&](int y) {
            const uint16_t* from = Planes.Row(p, top + y) + left;
            std::copy(from, from + width, kept.Row(p, y));
        });
    Planes = std::move(kept);
    Width = width;
    Height = height;
}

void TResizeCrop::Resize(int NewWidth, int NewHeight, int Mode)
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
void TResizeCrop::ResizeNearest(int NewWidth, int NewHeight)
{
    TProgressCounter progress(OnProgress, this, 9 * static_cast<int64_t>(NewHeight), *Run);
    const int64_t stepX = (static_cast<int64_t>(Width) << 16) / NewWidth;
    const int64_t stepY = (static_cast<int64_t>(Height) << 16) / NewHeight;
    std::vector<int> columns(NewWidth);
    for (int64_t c = 0, x = 0; c < NewWidth; ++c, x += stepX)
        columns[c] = static_cast<int>(x >> 16);
    TPixelArray resized(NewHeight, NewWidth);
    for (int p = 0; p < 3; ++p)
        ForEachRow(*Run, NewHeight, NewWidth, [&](int r) {
            const uint16_t* from = Planes.Row(p, static_cast<int>((r * stepY) >> 16));
            uint16_t* to = resized.Row(p, r);
            for (int c = 0; c < NewWidth; ++c)
                to[c] = from[columns[c]];
            progress.Step(2);
        });
    // The result is taken over rather than copied once more; the copy's
    // steps (one per row and plane) are still counted so that the total
    // reads as the sum of the passes.
    Planes = std::move(resized);
    for (int i = 0; i < 3 * NewHeight; ++i)
        progress.Step();
}

void TResizeCrop::ResizeInterpolated(int NewWidth, int NewHeight)
{
    TProgressCounter progress(
        OnProgress, this, 3 * static_cast<int64_t>(Height) + 27 * static_cast<int64_t>(NewHeight),
        *Run);
    // Smooth only the colour: brightness keeps its detail.
    ColourDifference::Split(Planes, Width, Height, *Run);
    DifferenceSmoothing::Smooth(Planes, Width, Height, *Run);
    ColourDifference::Merge(Planes, Width, Height, *Run);
    // The smoothed planes become the source (taken over, their copy's steps
    // counted), and new planes receive the interpolation.
    TPixelArray source = std::move(Planes);
    for (int i = 0; i < 3 * Height; ++i)
        progress.Step();
    Planes.SetSizeForOverwrite(NewHeight, NewWidth);
    for (int p = 0; p < 3; ++p)
        Interpolation::Supersample(*Run, source, Width, Height, Planes, NewWidth, NewHeight, p,
                                   [&] { progress.Step(9); });
}

void TResizeCrop::ResizeSmart(int NewWidth, int NewHeight)
{
    const int64_t h = Height, nh = NewHeight;
    const int64_t perPlane = h + 2 * std::max<int64_t>(h - 2, 0) +
                             15 * std::max<int64_t>(h - 1, 0) + 9 * nh +
                             3 * std::max<int64_t>(nh - 2, 0);
    TProgressCounter progress(OnProgress, this, 3 * perPlane, *Run);
    const int gridWidth = 2 * Width;
    const int gridHeight = 2 * Height;
    TPixelArray resized;
    resized.SetSizeForOverwrite(NewHeight, NewWidth);
    {
        // Every cell of the grid and every sample of the result is written
        // before it is read.
        TPlaneBuffer<uint16_t> grid(static_cast<size_t>(gridWidth) * gridHeight);
        for (int p = 0; p < 3; ++p) {
            EdgeDirectedDoubling::PlaceSharpened(Planes.Plane(p), Planes.AllocatedWidth(), Width,
                                                 Height, grid.data(), gridWidth, *Run, &progress, 1,
                                                 2);
            EdgeDirectedDoubling::FillOddCells(grid.data(), gridWidth, Width, Height, *Run,
                                               &progress, 5);
            Interpolation::Supersample(*Run, grid.data(), gridWidth, gridWidth, gridHeight,
                                       resized.Plane(p), NewWidth, NewWidth, NewHeight,
                                       [&] { progress.Step(9); });
        }
    }
    Planes = std::move(resized);
    // Sharpening of each plane into one working plane, then its inner
    // samples back (the outermost rows and columns of the working plane are
    // never written nor read).
    TPlaneBuffer<uint16_t> work(static_cast<size_t>(NewWidth) * NewHeight);
    for (int p = 0; p < 3; ++p) {
        Sharpening::SharpenInner(*Run, Planes.Plane(p), NewWidth, work.data(), NewWidth, NewWidth,
                                 NewHeight, [&] { progress.Step(2); });
        ForEachRow(progress, std::max(NewHeight - 2, 0), NewWidth, [&](int inner) {
            const int y = inner + 1;
            const uint16_t* from = work.data() + static_cast<size_t>(y) * NewWidth;
            if (NewWidth > 2)
                std::copy(from + 1, from + NewWidth - 1, Planes.Row(p, y) + 1);
        });
    }
}
