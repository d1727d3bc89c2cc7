// Resize and crop: cuts a number of pixels off each side, then scales the
// picture to a new width and height by nearest pixel, by interpolation (with
// colour-difference smoothing) or by smart interpolation (an edge-directed
// doubling, the interpolation, then a mild sharpening).
//
// Unlike the other filters it keeps the picture it works on: the caller sets
// Width and Height, calls Load, Crop and Resize, reads Planes, Width and
// Height, and calls Clear.
#pragma once

#include "Planes.h"

#include <vector>

class TResizeCrop {
public:
    int32_t Height = 0;
    TPixelArray Planes;
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();
    int32_t Width = 0;

    // Width and Height become 0, Planes is released.
    void Clear();
    // Takes a copy of the top-left Width x Height of Source.
    void Load(const TPixelArray& Source);
    // Keeps columns LeftCrop .. Width - RightCrop - 1 and rows TopCrop ..
    // Height - BottomCrop - 1 (always into new planes). Amounts below 0 count
    // as 0, and amounts that would leave no column or row are reduced so
    // that one remains. No progress.
    void Crop(int LeftCrop, int RightCrop, int TopCrop, int BottomCrop);
    // Mode 0 nearest pixel, 1 interpolation, 2 smart interpolation (which
    // falls back to 1 when NewWidth < Width). Sizes below 1 become 1; the
    // current size changes nothing and reports nothing. Progress totals:
    // 9 NH (mode 0), 3 H + 27 NH (mode 1), 54 H + 36 NH - 75 (mode 2; for a
    // source or result of one row, the steps actually taken).
    // Throws EPictureTooLarge, before anything changes, for a new size over
    // MaxPicturePixels.
    void Resize(int NewWidth, int NewHeight, int Mode);

private:
    void ResizeNearest(int NewWidth, int NewHeight);
    void ResizeInterpolated(int NewWidth, int NewHeight);
    void ResizeSmart(int NewWidth, int NewHeight);
};
