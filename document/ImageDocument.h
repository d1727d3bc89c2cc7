// The image document: the working image, its four-step undo/redo history,
// the preview and small copies on which previews are computed, the light
// position of the lighting filter, and one instance of every filter.
// It never touches the GUI; it reports through OnCompleted, OnProgress and
// OnUndo. Every operation is synchronous and leaves the preview copy and the
// small copy empty when it returns.
//
// Threads and cancel: every filter call runs on the document's run context
// (RunContext()), whose threads share the rows of each pass. An Apply works
// on a copy of the working image and replaces the working image only when
// the filter has finished, so a cancelled (TRunCancelled) or failed Apply
// leaves the picture as it was; RunCommand extends that to a whole command
// (its undo step, a batch of Applies), and TakeResult commits an Apply run
// on another document (the window's worker copy) the same way. The picture
// and its history are read through const members only: every change is one
// of the operations below. The document may be driven from a
// worker thread, one call at a time; OnProgress is then called on the
// context's threads, never two calls at once.
#pragma once

#include "Planes.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// Filter modules, alphabetical.
#include "ArtifactRemoval.h"
#include "AutoRegion.h"
#include "AutoSharpness.h"
#include "BrightnessContrast.h"
#include "Convolution.h"
#include "DeNoise.h"
#include "DiffuseGlow.h"
#include "EdgeDetect.h"
#include "Emboss.h"
#include "Equalize.h"
#include "HueSaturation.h"
#include "Icey.h"
#include "Levels.h"
#include "Light.h"
#include "Painting.h"
#include "RedEye.h"
#include "ResizeCrop.h"
#include "Rotation.h"
#include "SharpenBlur.h"

// What a completion event's picture is, and so where it is shown: the
// working image or a full-size preview (Picture), a quick preview of one of
// the tone or geometry operations, the levels histogram, or the small copy
// with the light position marked.
enum class TRenderTarget {
    Picture,
    BrightnessContrastPreview,
    HueSaturationPreview,
    CropPreview,
    RotationPreview,
    LevelsHistogram,
    LevelsPreview,
    LightPosition,
};

class TImageDocument {
public:
    using TCompletedEvent = std::function<void(TImageDocument* Sender, TRenderTarget Target,
                                               const TPixelArray& Planes, int Width, int Height)>;
    using TDocumentProgressEvent = std::function<void(double Fraction)>;
    using TUndoEvent = std::function<void(TImageDocument* Sender, bool CanUndo, bool CanRedo)>;

    TImageDocument();
    ~TImageDocument();
    TImageDocument(const TImageDocument&) = delete;
    TImageDocument& operator=(const TImageDocument&) = delete;

    // ---- Run context
    // The context of every filter call: the document's own (one thread, or
    // the environment's PICTOREL_THREADS, unless SetThreads changes it) or
    // one lent by SetRunContext, which must
    // outlive its use. Cancel() on it stops the running call at its next row;
    // the flag stays set until its owner calls ResetCancel(). Not to be
    // changed while a call runs.
    TRunContext& RunContext() const { return *FRun; }
    // The document's own context with Threads threads (0 = all cores), in
    // place of any lent one.
    void SetThreads(int Threads);
    // Lends Run (nullptr: back to the document's own context).
    void SetRunContext(TRunContext* Run);

    // When nothing needs the picture after a cancelled or failed Apply (the
    // command line, which then writes nothing and ends), Apply may work on
    // the working image itself instead of a copy: a copy's time and memory
    // saved. A failed Apply then leaves the working image half done (or, for
    // resize/crop, empty with a size of 0). Off by default; RunCommand always
    // works on copies.
    bool ApplyInPlace() const { return FApplyInPlace; }
    void SetApplyInPlace(bool InPlace) { FApplyInPlace = InPlace; }

    // Runs Command, a sequence of calls on this document (typically
    // StoreUndoStep and one Apply, or the steps of a batch), as one: when it
    // throws, the working image with its size, the history, the light
    // position and the preview copies are put back as they were before it,
    // the restored picture and undo state are reported (OnCompleted, OnUndo)
    // when they had been reported changed, and the exception is rethrown.
    // Nested calls join the outermost one.
    void RunCommand(const std::function<void()>& Command);

    // ---- Events
    TCompletedEvent OnCompleted;
    TDocumentProgressEvent OnProgress;
    TUndoEvent OnUndo;

    // ---- The picture and its history, read only (every change goes through
    // the operations below)
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // The working image, Height() x Width().
    const TPixelArray& Planes() const { return FPlanes; }
    bool HasPicture() const { return FWidth > 0; }
    bool CanUndo() const { return FCanUndo; }
    bool CanRedo() const { return FCanRedo; }
    int HistoryDepth() const { return FHistoryDepth; }
    // Steps undone that can be redone.
    int RedoCount() const { return FRedoCount; }
    // The history slots, and their use from the newest step on (-1: none).
    const std::vector<TPixelArray>& History() const { return FHistory; }
    const std::vector<int32_t>& HistoryOrder() const { return FHistoryOrder; }
    const std::vector<int32_t>& HistoryWidths() const { return FHistoryWidths; }
    const std::vector<int32_t>& HistoryHeights() const { return FHistoryHeights; }
    // The preview copy and the small copy: empty between operations.
    const TPixelArray& PreviewPlanes() const { return FPreviewPlanes; }
    const TPixelArray& SmallPlanes() const { return FSmallPlanes; }
    int SmallWidth() const { return FSmallWidth; }
    int SmallHeight() const { return FSmallHeight; }
    // No copy held between operations: the preview copy, the small copy and
    // the resize filter's result are all empty.
    bool CopiesReleased() const;
    // Whether the last operation handed Run to every filter.
    bool FiltersRunOn(const TRunContext& Run) const;
    // The light centre of the lighting filter, as batch files store it: the
    // centre sits at column 2 x LightX + Width / 2, row 2 x LightY + Height / 2.
    int LightX() const { return FLightX; }
    int LightY() const { return FLightY; }
    void SetLightCentre(int X, int Y)
    {
        FLightX = X;
        FLightY = Y;
    }

    // ---- Life and history
    void LoadPlanes(const TPixelArray& Planes, int Width, int Height, int HistoryDepth);
    // LoadPlanes that takes Planes over instead of copying them (a caller that
    // has no further use for them saves a copy and its memory).
    void TakePlanes(TPixelArray&& Planes, int Width, int Height, int HistoryDepth);
    // TakePlanes of Source's working image; Source is left without a picture.
    void TakePicture(TImageDocument& Source, int HistoryDepth);
    // Frees the planes an Apply keeps for the next Apply's copy (see
    // StartWork), before a long pause or the end of a run.
    void ReleaseSpare() { FWork.Clear(); }
    void Refresh();
    void StoreUndoStep();
    // Commits an Apply that ran on Source, a document loaded with a copy of
    // this one's picture (the window runs filters on such a copy, on a worker
    // thread), as one command: the undo step, then, when Changed (the Apply
    // produced a picture: an operation with nothing to change produces
    // none), Source's picture with its size becomes the working image and is
    // shown. Source's picture is taken over, not copied: Source is left
    // without one. When the command fails, picture and history stay as they
    // were (see RunCommand), and so does Source.
    void TakeResult(TImageDocument& Source, bool Changed);
    void Undo();
    void Redo();
    void RelayProgress(const void* Sender, double Fraction);
    // The relay as a filter's OnProgress event.
    TProgressEvent ProgressRelay();

    // ---- Copy and scaling helpers
    void CopyToPreview();
    void CopyToPreviewTransposed();
    // Both return false (and leave the small copy empty) when the scale rounds
    // a side to 0: the caller then skips its quick preview.
    bool ScaleToSmall(double Scale);
    bool ScaleToSmallTransposed(double Scale);
    void CropToSmall(int Left, int Top, int SourceWidth, int SourceHeight, int BoxWidth,
                     int BoxHeight);

    // ---- Filter dispatch: Apply, Preview and quick previews, one section
    // per group of filters

    // ---- Tone: brightness/contrast, hue/saturation, levels and histogram
    void ApplyBrightnessContrast(int Brightness, int Contrast, bool MaximizeLuminance);
    void PreviewBrightnessContrast(int Brightness, int Contrast, bool MaximizeLuminance);
    // The quick previews reduce the working image by Scale first.
    void QuickPreviewBrightnessContrast(int Brightness, int Contrast, bool MaximizeLuminance,
                                        double Scale);
    // The high-quality mode runs only when it can matter, with Saturation
    // above 100, and never in the quick preview.
    void ApplyHueSaturation(int Hue, int Saturation, bool HighQuality, bool MaximizeChrominance);
    void PreviewHueSaturation(int Hue, int Saturation, bool HighQuality, bool MaximizeChrominance);
    void QuickPreviewHueSaturation(int Hue, int Saturation, bool HighQuality,
                                   bool MaximizeChrominance, double Scale);
    void ApplyLevels(int InputMin, int InputMax, int InputGamma, int OutputMin, int OutputMax,
                     int OutputGamma, int Channel);
    void PreviewLevels(int InputMin, int InputMax, int InputGamma, int OutputMin, int OutputMax,
                       int OutputGamma, int Channel);
    void QuickPreviewLevels(int InputMin, int InputMax, int InputGamma, int OutputMin,
                            int OutputMax, int OutputGamma, int Channel, double Scale);
    // Shows the 128 x 64 histogram of the working image for Channel; nothing
    // without an image.
    void DrawHistogram(int Channel);

    // ---- Enhancement: red eye, noise removal, compression artifact removal,
    // equalize, automatic sharpness and automatic region equalisation
    // Red eye at the picked pixel (X column, Y row); a pick outside the
    // working image changes nothing.
    void ApplyRedEye(int X, int Y);
    void PreviewRedEye(int X, int Y);
    void ApplyDeNoise(int Strength);
    void PreviewDeNoise(int Strength);
    void ApplyArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance);
    void PreviewArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance);
    void ApplyEqualize(int Mode, int Strength);
    void PreviewEqualize(int Mode, int Strength);
    void ApplyAutoSharpness(int Strength);
    void PreviewAutoSharpness(int Strength);
    void ApplyAutoRegion(int Strength);
    void PreviewAutoRegion(int Strength);

    // ---- Special effects: convolution, lighting and the artistic filters
    void ApplyConvolution(TConvolutionMatrix Matrix);
    void PreviewConvolution(TConvolutionMatrix Matrix);
    void ApplyLight(int Ambience, int BumpHeight, int GlowIntensity, int GlowRadius,
                    int LightIntensity, int LightRadius);
    void PreviewLight(int Ambience, int BumpHeight, int GlowIntensity, int GlowRadius,
                      int LightIntensity, int LightRadius);
    // Stores the light centre from a point (X, Y) of the small copy at Scale
    // (small copy pixels per image pixel; 0 for X or Y keeps the stored
    // coordinate) and shows the small copy with a marker on that point.
    void SetLightPosition(int X, int Y, double Scale);
    void ApplyDiffuseGlow(int GlowAmount, int ClearAmount, int GlowStrength);
    void PreviewDiffuseGlow(int GlowAmount, int ClearAmount, int GlowStrength);
    void ApplyEdgeDetect(int EdgeAmount, int EdgeRadius, int EdgeStrength);
    void PreviewEdgeDetect(int EdgeAmount, int EdgeRadius, int EdgeStrength);
    void ApplyEmboss(int EmbossRadius, int EmbossStrength, int EmbossType);
    void PreviewEmboss(int EmbossRadius, int EmbossStrength, int EmbossType);
    void ApplyIcey(int IceyRadius, int Strength);
    void PreviewIcey(int IceyRadius, int Strength);
    void ApplyPainting(int BrushRadius);
    void PreviewPainting(int BrushRadius);

    // ---- Geometry and sharpness: sharpen/blur, resize/crop, rotation/mirror
    // Sharpness -100..100 chooses by its sign and Type (0 standard,
    // 1 horizontal, 2 vertical, 3 smart blur; smart sharpening does nothing)
    // with strength |Sharpness|. Preview with Sharpness 0 does nothing at all.
    void ApplySharpenBlur(int Sharpness, int Radius, int Type, int Tolerance);
    void PreviewSharpenBlur(int Sharpness, int Radius, int Type, int Tolerance);
    // Crops, then resizes; nothing at all when the size stays and no side is
    // cropped. Apply changes the working size.
    void ApplyResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right, int Top,
                         int Bottom);
    void PreviewResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right, int Top,
                           int Bottom);
    // Rough 0 none, 1 90 degrees clockwise, 2 180 degrees, 3 90 degrees
    // counter clockwise; then the mirrors, then the precise turn by Angle.
    // Nothing without an image.
    void ApplyRotation(int Angle, int Rough, bool HorizontalMirror, bool VerticalMirror);
    void PreviewRotation(int Angle, int Rough, bool HorizontalMirror, bool VerticalMirror);
    // The part of the image that cropping keeps, fitted into the box.
    void QuickPreviewCrop(int Left, int Right, int Top, int Bottom, int BoxWidth, int BoxHeight);
    // The turned image scaled to fill the box (enlarged too); skipped when the
    // scale leaves no pixel.
    void QuickPreviewRotation(int Angle, int Rough, bool HorizontalMirror, bool VerticalMirror,
                              int BoxWidth, int BoxHeight);

private:
    struct TRollback;

    // ---- Filter objects, one of each, in this order:
    // AutoRegion, AutoSharpness, BrightnessContrast, CAR, Convolution, DeNoise,
    // DiffuseGlow, EdgeDetect, Emboss, Equalize, HueSaturation, Icey, Levels,
    // Light, Painting, ResizeCrop, RedEye, Rotation, SharpenBlur.
    TAutoRegion AutoRegion;
    TAutoSharpness AutoSharpness;
    TBrightnessContrast BrightnessContrast;
    TArtifactRemoval CAR;
    TConvolution Convolution;
    TDeNoise DeNoise;
    TDiffuseGlow DiffuseGlow;
    TEdgeDetect EdgeDetect;
    TEmboss Emboss;
    TEqualize Equalize;
    THueSaturation HueSaturation;
    TIcey Icey;
    TLevels Levels;
    TLight Light;
    TPainting Painting;
    TResizeCrop ResizeCrop;
    TRedEye RedEye;
    TRotation Rotation;
    TSharpenBlur SharpenBlur;

    void ExchangeWithSlot(int Slot);
    void ReportUndo(bool CanUndo, bool CanRedo);
    // Target sized FHeight x FWidth and filled with the working image's
    // rows and columns exchanged.
    void TransposeTo(TPixelArray& Target);
    // Hands the context to every filter before a call.
    void LendRunContext();
    // Inside RunCommand: keeps what a change is about to overwrite, once.
    void KeepPictureForRollback(bool Copy);
    void KeepSlotForRollback(int Slot, bool Copy);
    // The working copy of an Apply: FWork sized Width x Height, holding the
    // working image (reusing its memory from the last Apply when the size
    // is the same).
    TPixelArray& StartWork();
    // Makes FWork (Width x Height) the working image; the old one becomes
    // the next Apply's spare (or is kept for a rollback).
    void CommitWork(int Width, int Height);
    bool ScaleToSmallCopy(double Scale, bool Transposed);
    // The common start of both resize/crop operations: unless the size stays
    // and nothing is cropped (then false, and nothing ran), the filter takes
    // the working image, crops and resizes it, and holds the result.
    // InPlace: the filter takes the working image instead of a copy (Apply
    // in place only).
    bool RunResizeCrop(int NewWidth, int NewHeight, int Mode, int Left, int Right, int Top,
                       int Bottom, bool InPlace = false);

    // The run of a pattern for a filter that takes plain settings:
    // Filter.Apply(Planes, Width, Height, Settings...).
    template <typename TFilter, typename... TSettings>
    static auto FilterRun(TFilter& Filter, TSettings... Settings)
    {
        return [&Filter, Settings...](TPixelArray& planes, int width, int height) {
            Filter.Apply(planes, width, height, Settings...);
        };
    }

    // The three dispatch patterns every plain filter operation follows.
    // Run is called as Run(Planes, Width, Height) on the target.
    //  Apply: the working image, then OnCompleted with it.
    //  Apply: a copy of the working image, which then replaces it, then
    //  OnCompleted with it.
    template <typename Run>
    void ApplyPattern(Run&& run)
    {
        LendRunContext();
        if (FApplyInPlace && !FRollback) {
            run(FPlanes, FWidth, FHeight);
            FRun->CheckCancel();
            Refresh();
            return;
        }
        TPixelArray& work = StartWork();
        run(work, FWidth, FHeight);
        // A cancel that came while the filter ran commits nothing, even
        // from a filter that finished regardless.
        FRun->CheckCancel();
        CommitWork(FWidth, FHeight);
        Refresh();
    }
    //  Preview: a full-size copy, shown through OnCompleted, then released.
    template <typename Run>
    void PreviewPattern(Run&& run)
    {
        LendRunContext();
        try {
            CopyToPreview();
            run(FPreviewPlanes, FWidth, FHeight);
            FRun->CheckCancel();
        } catch (...) {
            FPreviewPlanes.Clear();
            throw;
        }
        CompletePreview(FWidth, FHeight);
    }
    //  Quick preview: a reduced copy at Scale, shown, then released. Skipped
    //  when the scale leaves no pixel.
    template <typename Run>
    void QuickPreviewPattern(TRenderTarget Target, double Scale, Run&& run)
    {
        LendRunContext();
        try {
            if (!ScaleToSmall(Scale))
                return;
            run(FSmallPlanes, FSmallWidth, FSmallHeight);
            FRun->CheckCancel();
        } catch (...) {
            ReleaseSmall();
            throw;
        }
        CompleteSmall(Target);
    }

    // Hands the preview copy (Width x Height) to OnCompleted and releases it.
    void CompletePreview(int Width, int Height, TRenderTarget Target = TRenderTarget::Picture);
    // Hands the small copy to OnCompleted, then empties it and its size.
    void CompleteSmall(TRenderTarget Target);
    void ReleaseSmall();
    void FillSmall(const std::function<void(int Index)>& Fill);

    bool FApplyInPlace = false;
    bool FCanUndo = false;
    bool FCanRedo = false;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    int32_t FLightX = 0;
    int32_t FLightY = 0;
    TPixelArray FPlanes;
    TPixelArray FPreviewPlanes;
    TPixelArray FSmallPlanes;
    int32_t FSmallWidth = 0;
    int32_t FSmallHeight = 0;
    std::vector<TPixelArray> FHistory;
    int32_t FHistoryDepth = 0;
    std::vector<int32_t> FHistoryOrder;
    std::vector<int32_t> FHistoryWidths;
    std::vector<int32_t> FHistoryHeights;
    int32_t FRedoCount = 0;

    std::unique_ptr<TRunContext> FOwnRun;
    TRunContext* FRun = nullptr;
    // The spare planes of the next Apply's copy.
    TPixelArray FWork;
    // Open while RunCommand runs.
    std::unique_ptr<TRollback> FRollback;
    std::mutex FProgressLock;
};
