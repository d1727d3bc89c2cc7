#include "ImageDocument.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

// What RunCommand puts back when its command throws: the small state as it
// was at the start, and the picture and history slots as they were before
// their first change (kept lazily, so a command that succeeds costs nothing).
struct TImageDocument::TRollback {
    int32_t Width = 0, Height = 0, LightX = 0, LightY = 0;
    bool CanUndo = false, CanRedo = false;
    int32_t HistoryDepth = 0, RedoCount = 0;
    std::vector<int32_t> Order, Widths, Heights;

    bool PictureKept = false;
    TPixelArray Planes;
    std::vector<bool> SlotKept;
    std::vector<TPixelArray> Slots;

    // What the command reported, to be reported again after the rollback.
    bool PictureShown = false;
    bool UndoReported = false;
};

TImageDocument::~TImageDocument() = default;

TImageDocument::TImageDocument()
    : FOwnRun(std::make_unique<TRunContext>(ThreadsFromEnvironment(1))), FRun(FOwnRun.get())
{
    // Filters report through RelayProgress; the red-eye filter reports none.
    // A new filter's OnProgress is pointed here too.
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

TProgressEvent TImageDocument::ProgressRelay()
{
    return [this](const void* sender, double fraction) { RelayProgress(sender, fraction); };
}

// Filters report from whichever thread finished a row; the lock keeps two
// reports from overlapping in OnProgress.
void TImageDocument::RelayProgress(const void* /*Sender*/, double Fraction)
{
    std::lock_guard lock(FProgressLock);
    if (OnProgress)
        OnProgress(Fraction);
}

// ---- Run context and commands

void TImageDocument::SetThreads(int Threads)
{
    FOwnRun = std::make_unique<TRunContext>(Threads);
    FRun = FOwnRun.get();
}

void TImageDocument::SetRunContext(TRunContext* Run)
{
    FRun = Run ? Run : FOwnRun.get();
}

void TImageDocument::LendRunContext()
{
    const TRunContext* run = FRun;
    AutoRegion.Run = run;
    AutoSharpness.Run = run;
    BrightnessContrast.Run = run;
    CAR.Run = run;
    Convolution.Run = run;
    DeNoise.Run = run;
    DiffuseGlow.Run = run;
    EdgeDetect.Run = run;
    Emboss.Run = run;
    Equalize.Run = run;
    HueSaturation.Run = run;
    Icey.Run = run;
    Levels.Run = run;
    Light.Run = run;
    Painting.Run = run;
    ResizeCrop.Run = run;
    RedEye.Run = run;
    Rotation.Run = run;
    SharpenBlur.Run = run;
}

bool TImageDocument::CopiesReleased() const
{
    return FPreviewPlanes.Empty() && FSmallPlanes.Empty() && FSmallWidth == 0 &&
           FSmallHeight == 0 && ResizeCrop.Planes.Empty() && ResizeCrop.Width == 0 &&
           ResizeCrop.Height == 0;
}

bool TImageDocument::FiltersRunOn(const TRunContext& Run) const
{
    const TRunContext* run = &Run;
    return AutoRegion.Run == run && AutoSharpness.Run == run && BrightnessContrast.Run == run &&
           CAR.Run == run && Convolution.Run == run && DeNoise.Run == run &&
           DiffuseGlow.Run == run && EdgeDetect.Run == run && Emboss.Run == run &&
           Equalize.Run == run && HueSaturation.Run == run && Icey.Run == run &&
           Levels.Run == run && Light.Run == run && Painting.Run == run && ResizeCrop.Run == run &&
           RedEye.Run == run && Rotation.Run == run && SharpenBlur.Run == run;
}

void TImageDocument::RunCommand(const std::function<void()>& Command)
{
    if (FRollback) {
        Command();
        return;
    }
    auto rollback = std::make_unique<TRollback>();
    rollback->Width = FWidth;
    rollback->Height = FHeight;
    rollback->LightX = FLightX;
    rollback->LightY = FLightY;
    rollback->CanUndo = FCanUndo;
    rollback->CanRedo = FCanRedo;
    rollback->HistoryDepth = FHistoryDepth;
    rollback->RedoCount = FRedoCount;
    rollback->Order = FHistoryOrder;
    rollback->Widths = FHistoryWidths;
    rollback->Heights = FHistoryHeights;
    rollback->SlotKept.assign(FHistory.size(), false);
    rollback->Slots.resize(FHistory.size());
    FRollback = std::move(rollback);
    try {
        Command();
    } catch (...) {
        std::unique_ptr<TRollback> r = std::move(FRollback);
        FPreviewPlanes.Clear();
        ReleaseSmall();
        ResizeCrop.Clear();
        FWidth = r->Width;
        FHeight = r->Height;
        FLightX = r->LightX;
        FLightY = r->LightY;
        if (r->PictureKept)
            FPlanes = std::move(r->Planes);
        FHistory.resize(r->Slots.size());
        for (size_t s = 0; s < r->Slots.size(); ++s)
            if (r->SlotKept[s])
                FHistory[s] = std::move(r->Slots[s]);
        FHistoryDepth = r->HistoryDepth;
        FRedoCount = r->RedoCount;
        FHistoryOrder = std::move(r->Order);
        FHistoryWidths = std::move(r->Widths);
        FHistoryHeights = std::move(r->Heights);
        FCanUndo = r->CanUndo;
        FCanRedo = r->CanRedo;
        if (r->PictureShown)
            Refresh();
        if (r->UndoReported && OnUndo)
            OnUndo(this, FCanUndo, FCanRedo);
        throw;
    }
    FRollback.reset();
}

void TImageDocument::KeepPictureForRollback(bool Copy)
{
    if (!FRollback || FRollback->PictureKept)
        return;
    if (Copy)
        FRollback->Planes.CopyFrom(FPlanes, FHeight, FWidth, *FRun);
    else
        FRollback->Planes = std::move(FPlanes);
    FRollback->PictureKept = true;
}

void TImageDocument::KeepSlotForRollback(int Slot, bool Copy)
{
    if (!FRollback || Slot < 0 || static_cast<size_t>(Slot) >= FRollback->SlotKept.size() ||
        FRollback->SlotKept[Slot])
        return;
    if (Copy)
        FRollback->Slots[Slot] = FHistory[Slot];
    else
        FRollback->Slots[Slot] = std::move(FHistory[Slot]);
    FRollback->SlotKept[Slot] = true;
}

TPixelArray& TImageDocument::StartWork()
{
    FWork.CopyFrom(FPlanes, FHeight, FWidth, *FRun);
    return FWork;
}

void TImageDocument::CommitWork(int Width, int Height)
{
    FPlanes.Swap(FWork);
    FWidth = Width;
    FHeight = Height;
    // The old picture: kept for a rollback, else the next Apply's spare.
    if (FRollback && !FRollback->PictureKept) {
        FRollback->Planes = std::move(FWork);
        FRollback->PictureKept = true;
    }
}

// ---- Life and history

void TImageDocument::LoadPlanes(const TPixelArray& Planes, int Width, int Height, int HistoryDepth)
{
    KeepPictureForRollback(false);
    for (int s = 0; s < static_cast<int>(FHistory.size()); ++s)
        KeepSlotForRollback(s, false);
    FWidth = Width;
    FHeight = Height;

    FHistoryDepth = HistoryDepth;
    FHistory.clear();
    FHistoryOrder.clear();
    FHistoryHeights.clear();
    FHistoryWidths.clear();
    FHistory.resize(HistoryDepth);
    FHistoryOrder.assign(HistoryDepth, -1);
    FHistoryHeights.assign(HistoryDepth, 0);
    FHistoryWidths.assign(HistoryDepth, 0);
    FRedoCount = 0;

    FSmallPlanes.Clear();
    FSmallWidth = 0;
    FSmallHeight = 0;
    FPreviewPlanes.Clear();
    // The working image and the spare keep their memory for a picture of
    // their size (the frames of a video, the pictures of a folder).
    if (FWork.AllocatedWidth() != Width || FWork.AllocatedHeight() != Height)
        FWork.Clear();

    FPlanes.CopyFrom(Planes, Height, Width, *FRun);
}

void TImageDocument::TakePlanes(TPixelArray&& Planes, int Width, int Height, int HistoryDepth)
{
    if (Planes.AllocatedWidth() != Width || Planes.AllocatedHeight() != Height) {
        LoadPlanes(Planes, Width, Height, HistoryDepth);
        return;
    }
    // Loading an empty picture sets up everything else and leaves the
    // working image empty; the planes then take its place.
    LoadPlanes(TPixelArray(), 0, 0, HistoryDepth);
    FPlanes = std::move(Planes);
    FWidth = Width;
    FHeight = Height;
}

void TImageDocument::TakePicture(TImageDocument& Source, int HistoryDepth)
{
    const int width = Source.FWidth;
    const int height = Source.FHeight;
    Source.FWidth = 0;
    Source.FHeight = 0;
    TakePlanes(std::move(Source.FPlanes), width, height, HistoryDepth);
}

void TImageDocument::Refresh()
{
    if (FRollback)
        FRollback->PictureShown = true;
    if (OnCompleted)
        OnCompleted(this, TRenderTarget::Picture, FPlanes, FWidth, FHeight);
}

void TImageDocument::StoreUndoStep()
{
    if (FHistoryDepth < 1)
        return;
    // Drop the redo steps.
    while (FRedoCount > 0) {
        const int s = FHistoryOrder[0];
        KeepSlotForRollback(s, false);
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
    const int slot = previous == -1 ? 0 : (previous + 1) % FHistoryDepth;
    FHistoryOrder[0] = slot;

    FHistoryWidths[slot] = FWidth;
    FHistoryHeights[slot] = FHeight;
    KeepSlotForRollback(slot, false);
    FHistory[slot].CopyFrom(FPlanes, FHeight, FWidth, *FRun);

    FCanUndo = true;
    FCanRedo = false;
    ReportUndo(true, false);
}

void TImageDocument::TakeResult(TImageDocument& Source, bool Changed)
{
    RunCommand([&] {
        StoreUndoStep();
        if (!Changed)
            return;
        FWork.Swap(Source.FPlanes);
        CommitWork(Source.FWidth, Source.FHeight);
        Source.FPlanes.Clear();
        Source.FWidth = 0;
        Source.FHeight = 0;
        Refresh();
    });
}

void TImageDocument::ReportUndo(bool CanUndo, bool CanRedo)
{
    if (FRollback)
        FRollback->UndoReported = true;
    if (OnUndo)
        OnUndo(this, CanUndo, CanRedo);
}

// Swaps the working image (with its size) and history slot s.
void TImageDocument::ExchangeWithSlot(int s)
{
    KeepPictureForRollback(true);
    KeepSlotForRollback(s, true);
    // Both hold exactly their picture's size (as they do unless a caller
    // sized the working image otherwise): the arrays trade places.
    if (FPlanes.AllocatedWidth() == FWidth && FPlanes.AllocatedHeight() == FHeight) {
        FPlanes.Swap(FHistory[s]);
        std::swap(FWidth, FHistoryWidths[s]);
        std::swap(FHeight, FHistoryHeights[s]);
        return;
    }
    TPixelArray exact;
    exact.CopyFrom(FPlanes, FHeight, FWidth, *FRun);
    exact.Swap(FHistory[s]);
    FPlanes = std::move(exact);
    std::swap(FWidth, FHistoryWidths[s]);
    std::swap(FHeight, FHistoryHeights[s]);
}

void TImageDocument::Undo()
{
    if (FRedoCount >= FHistoryDepth)
        return;
    const int s = FHistoryOrder[FRedoCount];
    if (s == -1)
        return;
    ExchangeWithSlot(s);
    ++FRedoCount;
    Refresh();
    FCanUndo = FRedoCount < FHistoryDepth && FHistoryOrder[FRedoCount] != -1;
    FCanRedo = true;
    ReportUndo(FCanUndo, true);
}

void TImageDocument::Redo()
{
    if (FRedoCount == 0)
        return;
    const int s = FHistoryOrder[FRedoCount - 1];
    if (s == -1)
        return;
    ExchangeWithSlot(s);
    --FRedoCount;
    Refresh();
    FCanRedo = FRedoCount > 0;
    FCanUndo = true;
    ReportUndo(true, FCanRedo);
}

void TImageDocument::CopyToPreview()
{
    FPreviewPlanes.CopyFrom(FPlanes, FHeight, FWidth, *FRun);
}

namespace {

// Target (Width x Height, rows and columns of Source exchanged) from Source
// (Height x Width of the source's own orientation: SourceWidth = Height of
// the target), on Run's threads: each range of target rows reads a band of
// source columns, in tiles so that both stay in cache.
void Transpose(const TPixelArray& Source, int SourceWidth, int SourceHeight, TPixelArray& Target,
               const TRunContext& Run)
{
    constexpr int Tile = 64;
    const int bands = (SourceWidth + Tile - 1) / Tile;
    ForEachRow(Run, 3 * bands, static_cast<int64_t>(Tile) * SourceHeight, [&](int index) {
        const int p = index / bands;
        const int c0 = (index % bands) * Tile;
        const int c1 = std::min(c0 + Tile, SourceWidth);
        for (int r0 = 0; r0 < SourceHeight; r0 += Tile) {
            const int r1 = std::min(r0 + Tile, SourceHeight);
            for (int r = r0; r < r1; ++r) {
                const uint16_t* from = Source.Row(p, r);
                for (int c = c0; c < c1; ++c)
                    Target(p, c, r) = from[c];
            }
        }
    });
}

}  // namespace

void TImageDocument::CopyToPreviewTransposed()
{
    TransposeTo(FPreviewPlanes);
}

void TImageDocument::TransposeTo(TPixelArray& Target)
{
    Target.SetSizeForOverwrite(FWidth, FHeight);
    Transpose(FPlanes, FWidth, FHeight, Target, *FRun);
}

namespace {

// Nearest-neighbour stepping in 16.16 fixed point. The positions are 64-bit
// so that sides of 32768 and more work; below that they equal the 32-bit
// formulas exactly.
int64_t FixedStep(int source, int target)
{
    return (static_cast<int64_t>(source) << 16) / target;
}

}  // namespace

// Sizes the small copy to Round(width x Scale) by Round(height x Scale) of the
// working image (Transposed: of its rows and columns exchanged) and fills it
// by nearest-neighbour stepping. Returns false, leaving the small copy empty,
// when a side rounds to 0.
bool TImageDocument::ScaleToSmallCopy(double Scale, bool Transposed)
{
    const int sourceWidth = Transposed ? FHeight : FWidth;
    const int sourceHeight = Transposed ? FWidth : FHeight;
    const int smallWidth = static_cast<int>(std::nearbyint(sourceWidth * Scale));
    const int smallHeight = static_cast<int>(std::nearbyint(sourceHeight * Scale));
    if (smallWidth <= 0 || smallHeight <= 0) {
        ReleaseSmall();
        return false;
    }
    FSmallWidth = smallWidth;
    FSmallHeight = smallHeight;
    FSmallPlanes.SetSizeForOverwrite(FSmallHeight, FSmallWidth);
    const int64_t stepX = FixedStep(sourceWidth, FSmallWidth);
    const int64_t stepY = FixedStep(sourceHeight, FSmallHeight);
    std::vector<int> sourceColumns(FSmallWidth);
    for (int64_t j = 0, x = 0; j < FSmallWidth; ++j, x += stepX)
        sourceColumns[j] = static_cast<int>(x >> 16);
    // Output row i reads source row (i x stepY) shr 16: the positions are
    // products, so rows are independent of each other.
    FillSmall([&](int index) {
        const int p = index / FSmallHeight;
        const int i = index % FSmallHeight;
        const int sourceRow = static_cast<int>((i * stepY) >> 16);
        uint16_t* to = FSmallPlanes.Row(p, i);
        if (Transposed) {
            for (int j = 0; j < FSmallWidth; ++j)
                to[j] = FPlanes(p, sourceColumns[j], sourceRow);
        } else {
            const uint16_t* from = FPlanes.Row(p, sourceRow);
            for (int j = 0; j < FSmallWidth; ++j)
                to[j] = from[sourceColumns[j]];
        }
    });
    return true;
}

bool TImageDocument::ScaleToSmall(double Scale)
{
    return ScaleToSmallCopy(Scale, false);
}

bool TImageDocument::ScaleToSmallTransposed(double Scale)
{
    return ScaleToSmallCopy(Scale, true);
}

void TImageDocument::CropToSmall(int Left, int Top, int SourceWidth, int SourceHeight, int BoxWidth,
                                 int BoxHeight)
{
    if (SourceWidth <= 0 || SourceHeight <= 0) {
        ReleaseSmall();
        return;
    }
    FSmallWidth = BoxWidth;
    FSmallHeight = static_cast<int>(static_cast<int64_t>(BoxWidth) * SourceHeight / SourceWidth);
    if (FSmallHeight > BoxHeight) {
        FSmallHeight = BoxHeight;
        FSmallWidth =
            static_cast<int>(static_cast<int64_t>(BoxHeight) * SourceWidth / SourceHeight);
    }
    if (FSmallWidth <= 0)
        FSmallWidth = 1;
    if (FSmallHeight <= 0)
        FSmallHeight = 1;
    FSmallPlanes.SetSizeForOverwrite(FSmallHeight, FSmallWidth);
    const int64_t stepX = FixedStep(SourceWidth, FSmallWidth);
    const int64_t stepY = FixedStep(SourceHeight, FSmallHeight);
    FillSmall([&](int index) {
        const int p = index / FSmallHeight;
        const int i = index % FSmallHeight;
        const int64_t y = (static_cast<int64_t>(Top) << 16) + i * stepY;
        const uint16_t* from = FPlanes.Row(p, static_cast<int>(y >> 16));
        uint16_t* to = FSmallPlanes.Row(p, i);
        int64_t x = static_cast<int64_t>(Left) << 16;
        for (int j = 0; j < FSmallWidth; ++j, x += stepX)
            to[j] = from[x >> 16];
    });
}

// Row Index of the small copy's 3 x FSmallHeight rows by Fill, on the
// context's threads; a cancel leaves the small copy empty.
void TImageDocument::FillSmall(const std::function<void(int Index)>& Fill)
{
    try {
        ForEachRow(*FRun, 3 * FSmallHeight, FSmallWidth, Fill);
    } catch (...) {
        ReleaseSmall();
        throw;
    }
}

void TImageDocument::CompletePreview(int Width, int Height, TRenderTarget Target)
{
    if (OnCompleted)
        OnCompleted(this, Target, FPreviewPlanes, Width, Height);
    FPreviewPlanes.Clear();
}

void TImageDocument::CompleteSmall(TRenderTarget Target)
{
    if (OnCompleted)
        OnCompleted(this, Target, FSmallPlanes, FSmallWidth, FSmallHeight);
    ReleaseSmall();
}

void TImageDocument::ReleaseSmall()
{
    FSmallWidth = 0;
    FSmallHeight = 0;
    FSmallPlanes.Clear();
}
