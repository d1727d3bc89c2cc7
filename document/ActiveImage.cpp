/*
 * Keeps a working picture of three 16-bit planes with its size, and beside it a history of
 * whole-picture copies for undo and redo. LoadPlanes comes first, as it sets the history's depth;
 * StoreUndoStep then belongs before a change, because it copies the picture as it stands. Undo and
 * Redo exchange the working picture with one of those copies. The preview and small copies are
 * filled from the working picture, then handed to OnCompleted and emptied by CompletePreview and
 * CompleteSmall.
 */
#include "ActiveImage.h"

#include <algorithm>
#include <cmath>
#include <utility>

TActiveImage::TActiveImage()
{
    // Filters report through RelayProgress; the red-eye filter reports none.
    // (each filter issue points its filter's OnProgress here)
    BrightnessContrast.OnProgress = ProgressRelay();
    HueSaturation.OnProgress = ProgressRelay();
    Levels.OnProgress = ProgressRelay();
    Convolution.OnProgress = ProgressRelay();
    DiffuseGlow.OnProgress = ProgressRelay();
    EdgeDetect.OnProgress = ProgressRelay();
    Emboss.OnProgress = ProgressRelay();
    Icey.OnProgress = ProgressRelay();
    Light.OnProgress = ProgressRelay();
    Painting.OnProgress = ProgressRelay();
    AutoRegion.OnProgress = ProgressRelay();
    AutoSharpness.OnProgress = ProgressRelay();
    CAR.OnProgress = ProgressRelay();
    DeNoise.OnProgress = ProgressRelay();
    Equalize.OnProgress = ProgressRelay();
    ResizeCrop.OnProgress = ProgressRelay();
    Rotation.OnProgress = ProgressRelay();
    SharpenBlur.OnProgress = ProgressRelay();
}

TProgressEvent TActiveImage::ProgressRelay()
{
    // The closure holds this object's address, so it must not be called once the object has gone
    // or moved.
    return [this](const void* sender, double fraction) { RelayProgress(sender, fraction); };
}

void TActiveImage::RelayProgress(const void* /*Sender*/, double Fraction)
{
    // Tested at every report, so OnProgress may be set or removed after construction.
    if (OnProgress)
        OnProgress(Fraction);
}

// Planes must not be the working image itself, which is emptied before the copy is made.
void TActiveImage::LoadPlanes(const TPixelArray& Planes, int Width, int Height, int HistoryDepth)
{
    FWidth = Width;
    FHeight = Height;
    FPlanes.Clear();

    FHistoryDepth = HistoryDepth;
    FHistory.clear();
    FHistoryOrder.clear();
    FHistoryHeights.clear();
    FHistoryWidths.clear();
    FHistory.resize(HistoryDepth);
    // The order lists slot numbers from the newest step to the oldest, -1 marking a free place.
    // Its first FRedoCount places are the steps already undone.
    FHistoryOrder.assign(HistoryDepth, -1);
    FHistoryHeights.assign(HistoryDepth, 0);
    FHistoryWidths.assign(HistoryDepth, 0);
    FRedoCount = 0;

    FSmallPlanes.Clear();
    FSmallWidth = 0;
    FSmallHeight = 0;
    FPreviewPlanes.Clear();

    FPlanes.CopyFrom(Planes, Height, Width);
}

void TActiveImage::Refresh()
{
    if (OnCompleted)
        OnCompleted(this, FPlanes, FWidth, FHeight);
}

// Does nothing, and reports nothing, when the history depth is below 1.
void TActiveImage::StoreUndoStep()
{
    if (FHistoryDepth < 1)
        return;
    // Drop the redo steps.
    while (FRedoCount > 0) {
        // Undone steps stand at the front, so each pass drops the first place and moves the rest
        // up: with one redo step, 2, 1, 0, -1 becomes 1, 0, -1, -1.
        const int s = FHistoryOrder[0];
        FHistory[s].Clear();
        FHistoryWidths[s] = 0;
        FHistoryHeights[s] = 0;
        for (int i = 0; i + 1 < FHistoryDepth; ++i)
            FHistoryOrder[i] = FHistoryOrder[i + 1];
        FHistoryOrder[FHistoryDepth - 1] = -1;
        --FRedoCount;
    }
    // Make room at the front; the oldest entry falls off the back.
    for (int i = FHistoryDepth - 1; i >= 1; --i)
        FHistoryOrder[i] = FHistoryOrder[i - 1];
    // Slots are taken in turn 0, 1, 2, 3, 0, ...
    const int previous = FHistoryDepth > 1 ? FHistoryOrder[1] : -1;
    // In a full history of depth 4, the order 3, 2, 1, 0 has just become 3, 3, 2, 1, so slot 0 is
    // chosen: the one whose entry fell off the back. No step still listed is overwritten.
    const int slot = previous == -1 ? 0 : (previous + 1) % FHistoryDepth;
    FHistoryOrder[0] = slot;

    FHistoryWidths[slot] = FWidth;
    FHistoryHeights[slot] = FHeight;
    FHistory[slot].CopyFrom(FPlanes, FHeight, FWidth);

    FCanUndo = true;
    FCanRedo = false;
    if (OnUndo)
        OnUndo(this, true, false);
}

// Swaps the working image (with its size) and history slot s.
void TActiveImage::ExchangeWithSlot(int s)
{
    TPixelArray temporary;
    temporary.CopyFrom(FPlanes, FHeight, FWidth);
    const int temporaryWidth = FWidth;
    const int temporaryHeight = FHeight;

    FPlanes.Clear();
    // The size is taken over before the planes, since the copy below is measured by it.
    FWidth = FHistoryWidths[s];
    FHeight = FHistoryHeights[s];
    FPlanes.CopyFrom(FHistory[s], FHeight, FWidth);

    FHistoryWidths[s] = temporaryWidth;
    FHistoryHeights[s] = temporaryHeight;
    FHistory[s].Clear();
    FHistory[s].CopyFrom(temporary, temporaryHeight, temporaryWidth);
}

// The entry at FRedoCount is the newest not yet undone. After the exchange its slot holds the
// picture just left, which is what Redo brings back.
void TActiveImage::Undo()
{
    // Also covers a depth of 0, where the order has no entry to read.
    if (FRedoCount >= FHistoryDepth)
        return;
    const int s = FHistoryOrder[FRedoCount];
    if (s == -1)
        return;
    ExchangeWithSlot(s);
    ++FRedoCount;
    // OnCompleted runs before the two flags change; OnUndo, called last, gets the new values.
    Refresh();
    FCanUndo = FRedoCount < FHistoryDepth && FHistoryOrder[FRedoCount] != -1;
    FCanRedo = true;
    if (OnUndo)
        OnUndo(this, FCanUndo, true);
}

void TActiveImage::Redo()
{
    if (FRedoCount == 0)
        return;
    // The step undone last is the first to be redone.
    const int s = FHistoryOrder[FRedoCount - 1];
    if (s == -1)
        return;
    ExchangeWithSlot(s);
    --FRedoCount;
    Refresh();
    FCanRedo = FRedoCount > 0;
    FCanUndo = true;
    if (OnUndo)
        OnUndo(this, true, FCanRedo);
}

void TActiveImage::CopyToPreview()
{
    FPreviewPlanes.CopyFrom(FPlanes, FHeight, FWidth);
}

void TActiveImage::CopyToPreviewTransposed()
{
    // Rows come first in SetSize: the preview has FWidth rows of FHeight samples.
    FPreviewPlanes.SetSize(FWidth, FHeight);
    // In tiles, so that both the rows read and the rows written stay in cache.
    constexpr int Tile = 64;
    for (int p = 0; p < 3; ++p)
        for (int r0 = 0; r0 < FHeight; r0 += Tile)
            for (int c0 = 0; c0 < FWidth; c0 += Tile) {
                // The last tile is cut at the edge: 100 rows go as 0 to 63 and 64 to 99.
                const int r1 = std::min(r0 + Tile, FHeight);
                const int c1 = std::min(c0 + Tile, FWidth);
                for (int r = r0; r < r1; ++r) {
                    const uint16_t* from = FPlanes.Row(p, r);
                    for (int c = c0; c < c1; ++c)
                        FPreviewPlanes(p, c, r) = from[c];
                }
            }
}

namespace {

// Nearest-neighbour stepping in 16.16 fixed point. The positions are 64-bit
// so that sides of 32768 and more work; below that they equal the 32-bit
// formulas exactly.
int64_t FixedStep(int source, int target)
{
    // Rounding the step down keeps the last position inside the source. From 5 to 3 the step is
    // 109226, which reads 0, 1 and 3. Target must not be 0.
    return (static_cast<int64_t>(source) << 16) / target;
}

}  // namespace

// Sizes the small copy to Round(width x Scale) by Round(height x Scale) of the
// working image (Transposed: of its rows and columns exchanged) and fills it
// by nearest-neighbour stepping. Returns false, leaving the small copy empty,
// when a side rounds to 0.
bool TActiveImage::ScaleToSmallCopy(double Scale, bool Transposed)
{
    const int sourceWidth = Transposed ? FHeight : FWidth;
    const int sourceHeight = Transposed ? FWidth : FHeight;
    // Halves go to the even number in the default rounding mode: 5 x 0.5 gives 2, 7 x 0.5 gives 4.
    const int smallWidth = static_cast<int>(std::nearbyint(sourceWidth * Scale));
    const int smallHeight = static_cast<int>(std::nearbyint(sourceHeight * Scale));
    if (smallWidth <= 0 || smallHeight <= 0) {
        FSmallPlanes.Clear();
        FSmallWidth = 0;
        FSmallHeight = 0;
        return false;
    }
    FSmallWidth = smallWidth;
    FSmallHeight = smallHeight;
    FSmallPlanes.SetSize(FSmallHeight, FSmallWidth);
    const int64_t stepX = FixedStep(sourceWidth, FSmallWidth);
    const int64_t stepY = FixedStep(sourceHeight, FSmallHeight);
    // Worked out once, as every row of the three planes uses the same columns.
    std::vector<int> sourceColumns(FSmallWidth);
    for (int64_t j = 0, x = 0; j < FSmallWidth; ++j, x += stepX)
        sourceColumns[j] = static_cast<int>(x >> 16);
    for (int p = 0; p < 3; ++p) {
        int64_t y = 0;
        for (int i = 0; i < FSmallHeight; ++i, y += stepY) {
            const int sourceRow = static_cast<int>(y >> 16);
            uint16_t* to = FSmallPlanes.Row(p, i);
            if (Transposed) {
                // Here the two indexes change roles: sourceColumns picks the row of the working
                // image, and sourceRow its column.
                for (int j = 0; j < FSmallWidth; ++j)
                    to[j] = FPlanes(p, sourceColumns[j], sourceRow);
            } else {
                const uint16_t* from = FPlanes.Row(p, sourceRow);
                for (int j = 0; j < FSmallWidth; ++j)
                    to[j] = from[sourceColumns[j]];
            }
        }
    }
    return true;
}

bool TActiveImage::ScaleToSmall(double Scale) { return ScaleToSmallCopy(Scale, false); }

bool TActiveImage::ScaleToSmallTransposed(double Scale) { return ScaleToSmallCopy(Scale, true); }

// Fits a rectangle of the working image into the box, keeping its proportions. The rectangle must
// lie within the image, since the positions are not clipped here.
void TActiveImage::CropToSmall(int Left, int Top, int SourceWidth, int SourceHeight, int BoxWidth,
                               int BoxHeight)
{
    if (SourceWidth <= 0 || SourceHeight <= 0) {
        FSmallPlanes.Clear();
        FSmallWidth = 0;
        FSmallHeight = 0;
        return;
    }
    FSmallWidth = BoxWidth;
    // The full box width is tried first, then the full height if that is too tall: 400 x 300 in a
    // box of 100 x 50 gives 100 x 75, then 66 x 50.
    FSmallHeight = static_cast<int>(static_cast<int64_t>(BoxWidth) * SourceHeight / SourceWidth);
    if (FSmallHeight > BoxHeight) {
        FSmallHeight = BoxHeight;
        FSmallWidth = static_cast<int>(static_cast<int64_t>(BoxHeight) * SourceWidth / SourceHeight);
    }
    // A very thin rectangle can round to 0, as 1000 x 2 in a box of 100 x 100 does in height; one
    // sample is kept so that FixedStep can divide.
    if (FSmallWidth <= 0)
        FSmallWidth = 1;
    if (FSmallHeight <= 0)
        FSmallHeight = 1;
    FSmallPlanes.SetSize(FSmallHeight, FSmallWidth);
    const int64_t stepX = FixedStep(SourceWidth, FSmallWidth);
    const int64_t stepY = FixedStep(SourceHeight, FSmallHeight);
    for (int p = 0; p < 3; ++p) {
        int64_t y = static_cast<int64_t>(Top) << 16;
        for (int i = 0; i < FSmallHeight; ++i, y += stepY) {
            const uint16_t* from = FPlanes.Row(p, static_cast<int>(y >> 16));
            uint16_t* to = FSmallPlanes.Row(p, i);
            int64_t x = static_cast<int64_t>(Left) << 16;
            for (int j = 0; j < FSmallWidth; ++j, x += stepX)
                to[j] = from[x >> 16];
        }
    }
}

// The caller gives the size, which for a transposed preview is the working one with its sides
// exchanged. The planes are emptied after the call, so a handler must copy what it wants to keep.
void TActiveImage::CompletePreview(int Width, int Height)
{
    if (OnCompleted)
        OnCompleted(this, FPreviewPlanes, Width, Height);
    FPreviewPlanes.Clear();
}

// An empty small copy is reported too, with a size of 0 x 0.
void TActiveImage::CompleteSmall()
{
    if (OnCompleted)
        OnCompleted(this, FSmallPlanes, FSmallWidth, FSmallHeight);
    FSmallWidth = 0;
    FSmallHeight = 0;
    FSmallPlanes.Clear();
}
