// The document's sharpness and geometry operations: sharpen/blur, resize and
// crop, rotation and mirror, with the crop and rotation quick previews.
#include "ImageDocument.h"

#include <algorithm>
#include <utility>

// ---- Sharpen and blur
//
// The sign of Sharpness chooses sharpening (above 0) or blurring (0 or
// below, strength -Sharpness); Type chooses the kind. There is no smart
// sharpening: Type 3 with a positive Sharpness leaves the planes alone.

namespace {

void RunSharpenBlur(TSharpenBlur& Filter, TPixelArray& Planes, int Width, int Height, int Sharpness,
                    int Radius, int Type, int Tolerance)
{
    if (Sharpness > 0) {
        switch (Type) {
        case 0:
            Filter.Sharpen(Planes, Radius, Sharpness, Width, Height);
            break;
        case 1:
            Filter.SharpenHorizontal(Planes, Radius, Sharpness, Width, Height);
            break;
        case 2:
            Filter.SharpenVertical(Planes, Radius, Sharpness, Width, Height);
            break;
        default:
            break;
        }
        return;
    }
    const int strength = -Sharpness;
    switch (Type) {
    case 0:
        Filter.Blur(Planes, Radius, strength, Width, Height);
        break;
    case 1:
        Filter.BlurHorizontal(Planes, Radius, strength, Width, Height);
        break;
    case 2:
        Filter.BlurVertical(Planes, Radius, strength, Width, Height);
        break;
    case 3:
        Filter.SmartBlur(Planes, Radius, Tolerance, strength, Width, Height);
        break;
    default:
        break;
    }
}

}  // namespace

void TImageDocument::ApplySharpenBlur(int Sharpness, int Radius, int Type, int Tolerance)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        RunSharpenBlur(SharpenBlur, planes, width, height, Sharpness, Radius, Type, Tolerance);
    });
}

void TImageDocument::PreviewSharpenBlur(int Sharpness, int Radius, int Type, int Tolerance)
{
    if (Sharpness == 0)
        return;
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        RunSharpenBlur(SharpenBlur, planes, width, height, Sharpness, Radius, Type, Tolerance);
    });
}

// ---- Resize and crop
//
// The filter holds its own copy while it crops and resizes; the document
// takes the result and clears the filter.

bool TImageDocument::RunResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right,
                                   int Top, int Bottom, bool InPlace)
{
    if (NewWidth == FWidth && NewHeight == FHeight && Left == 0 && Right == 0 && Top == 0 &&
        Bottom == 0)
        return false;
    LendRunContext();
    try {
        FRun->CheckCancel();
        ResizeCrop.Width = FWidth;
        ResizeCrop.Height = FHeight;
        // Applying in place, the filter takes the working image itself
        // (what Load would copy); the result replaces it in any case.
        if (InPlace && FPlanes.AllocatedWidth() == FWidth && FPlanes.AllocatedHeight() == FHeight)
            ResizeCrop.Planes = std::move(FPlanes);
        else
            ResizeCrop.Load(FPlanes);
        ResizeCrop.Crop(Left, Right, Top, Bottom);
        ResizeCrop.Resize(NewWidth, NewHeight, Mode);
        FRun->CheckCancel();
    } catch (...) {
        ResizeCrop.Clear();
        if (InPlace && FPlanes.Empty()) {
            FWidth = 0;
            FHeight = 0;
        }
        throw;
    }
    return true;
}

// The filter's result becomes the working image only once it is complete.
void TImageDocument::ApplyResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right,
                                     int Top, int Bottom)
{
    if (!RunResizeCrop(NewWidth, NewHeight, Mode, Left, Right, Top, Bottom,
                       FApplyInPlace && !FRollback))
        return;
    const int width = ResizeCrop.Width;
    const int height = ResizeCrop.Height;
    if (ResizeCrop.Planes.AllocatedWidth() == width &&
        ResizeCrop.Planes.AllocatedHeight() == height)
        FWork = std::move(ResizeCrop.Planes);
    else
        FWork.CopyFrom(ResizeCrop.Planes, height, width, *FRun);
    ResizeCrop.Clear();
    CommitWork(width, height);
    Refresh();
}

void TImageDocument::PreviewResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right,
                                       int Top, int Bottom)
{
    if (!RunResizeCrop(NewWidth, NewHeight, Mode, Left, Right, Top, Bottom))
        return;
    const int width = ResizeCrop.Width;
    const int height = ResizeCrop.Height;
    FPreviewPlanes.CopyFrom(ResizeCrop.Planes, height, width, *FRun);
    ResizeCrop.Clear();
    if (OnCompleted)
        OnCompleted(this, TRenderTarget::Picture, FPreviewPlanes, width, height);
    FPreviewPlanes.Clear();
}

void TImageDocument::QuickPreviewCrop(int Left, int Right, int Top, int Bottom, int BoxWidth,
                                      int BoxHeight)
{
    if (FWidth <= 0 || FHeight <= 0)
        return;
    LendRunContext();
    // The scroll bars give amounts of 0 or more; other values would reach
    // outside the image.
    Left = std::max(Left, 0);
    Right = std::max(Right, 0);
    Top = std::max(Top, 0);
    Bottom = std::max(Bottom, 0);
    CropToSmall(Left, Top, FWidth - Left - Right, FHeight - Top - Bottom, BoxWidth, BoxHeight);
    if (FSmallWidth <= 0 || FSmallHeight <= 0)
        return;
    CompleteSmall(TRenderTarget::CropPreview);
}

// ---- Rotation and mirror
//
// A quarter turn is a transposed copy (rows become columns) followed by one
// mirror: clockwise the horizontal one, counter clockwise the vertical one.
// A half turn is both mirrors. Then come the mirrors that were asked for and
// the precise turn.

namespace {

// The mirrors that complete rough turn Rough on planes already transposed
// for a quarter turn.
void FinishRoughTurn(TRotation& Filter, TPixelArray& Planes, int Width, int Height, int Rough)
{
    if (Rough == 1 || Rough == 2)
        Filter.MirrorHorizontal(Planes, Width, Height);
    if (Rough == 2 || Rough == 3)
        Filter.MirrorVertical(Planes, Width, Height);
}

void MirrorAndRotate(TRotation& Filter, TPixelArray& Planes, int Width, int Height, int Angle,
                     bool HorizontalMirror, bool VerticalMirror)
{
    if (HorizontalMirror)
        Filter.MirrorHorizontal(Planes, Width, Height);
    if (VerticalMirror)
        Filter.MirrorVertical(Planes, Width, Height);
    Filter.Rotate(Planes, Width, Height, Angle);
}

bool QuarterTurn(int Rough)
{
    return Rough == 1 || Rough == 3;
}

}  // namespace

// The turn runs on a copy (transposed for a quarter turn), which then
// becomes the working image.
void TImageDocument::ApplyRotation(int Angle, int Rough, bool HorizontalMirror, bool VerticalMirror)
{
    if (FWidth < 1)
        return;
    LendRunContext();
    int width = FWidth, height = FHeight;
    TPixelArray* work = &FWork;
    if (QuarterTurn(Rough)) {
        TransposeTo(FWork);
        std::swap(width, height);
    } else if (FApplyInPlace && !FRollback) {
        work = &FPlanes;
    } else {
        work = &StartWork();
    }
    FinishRoughTurn(Rotation, *work, width, height, Rough);
    MirrorAndRotate(Rotation, *work, width, height, Angle, HorizontalMirror, VerticalMirror);
    FRun->CheckCancel();
    if (work != &FPlanes)
        CommitWork(width, height);
    Refresh();
}

void TImageDocument::PreviewRotation(int Angle, int Rough, bool HorizontalMirror,
                                     bool VerticalMirror)
{
    if (FWidth <= 0)
        return;
    LendRunContext();
    int width = FWidth, height = FHeight;
    try {
        if (QuarterTurn(Rough)) {
            CopyToPreviewTransposed();
            std::swap(width, height);
        } else {
            CopyToPreview();
        }
        FinishRoughTurn(Rotation, FPreviewPlanes, width, height, Rough);
        MirrorAndRotate(Rotation, FPreviewPlanes, width, height, Angle, HorizontalMirror,
                        VerticalMirror);
        FRun->CheckCancel();
    } catch (...) {
        FPreviewPlanes.Clear();
        throw;
    }
    CompletePreview(width, height);
}

void TImageDocument::QuickPreviewRotation(int Angle, int Rough, bool HorizontalMirror,
                                          bool VerticalMirror, int BoxWidth, int BoxHeight)
{
    if (FWidth <= 0)
        return;
    LendRunContext();
    // The turned image fills the box; unlike the other quick previews a small
    // picture is enlarged.
    const double boxWidth = BoxWidth, boxHeight = BoxHeight;
    try {
        const bool scaled =
            QuarterTurn(Rough)
                ? ScaleToSmallTransposed(std::min(boxWidth / FHeight, boxHeight / FWidth))
                : ScaleToSmall(std::min(boxHeight / FHeight, boxWidth / FWidth));
        if (!scaled)
            return;
        FinishRoughTurn(Rotation, FSmallPlanes, FSmallWidth, FSmallHeight, Rough);
        MirrorAndRotate(Rotation, FSmallPlanes, FSmallWidth, FSmallHeight, Angle, HorizontalMirror,
                        VerticalMirror);
        FRun->CheckCancel();
    } catch (...) {
        ReleaseSmall();
        throw;
    }
    CompleteSmall(TRenderTarget::RotationPreview);
}
