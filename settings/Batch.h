// A recorded batch: up to 256 steps, each an operation code with a copy of
// the settings record (and, for a convolution step, the kernel), stored while
// recording is on and replayed through the image document's Apply operations.
// The window owns one batch; the command line reads one from a batch file.
#pragma once

#include "FilterSettings.h"
#include "ImageDocument.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TBatch {
public:
    static constexpr int MaxSteps = 256;

    TBatch();

    // Steps 0 .. BatchCount - 1 are in use; entries above keep what was last
    // stored in them, which lets "Undelete last filter" bring a step back.
    int32_t BatchCount = 0;
    std::array<int32_t, MaxSteps> BatchCodes{};
    std::vector<TFilterSettings> BatchSettings;  // MaxSteps records
    std::array<TConvolutionMatrix, MaxSteps> BatchMatrices{};

    // ---- Recording
    // On between StartRecording and StopRecording: Applies are stored as steps.
    bool Recording = false;
    // Start (Continue false: BatchCount := 0) or continue recording. Continue
    // is refused (returns false, nothing changes) while all 256 steps are
    // stored; CanContinue says so first.
    bool StartRecording(bool Continue);
    bool CanContinue() const { return BatchCount < MaxSteps; }
    void StopRecording();

    // Stores the applied operation as the next step while recording: its
    // code, Current's settings copy and, for code 12, Matrix.
    // Returns true when this step filled the table; the caller then stops
    // recording as "Stop batch recording" does.
    bool StoreStep(int Code, const TFilterSettings& Current, const TConvolutionMatrix& Matrix);

    // Delete and undelete follow the picture's Undo and Redo. The batch keeps,
    // for each state of the picture's history, which step (if any) the Apply
    // that made it stored; StoreStep notes its own, UnrecordedApply notes an
    // Apply that stored no step. An undo (DeleteLastStep) removes the last
    // step only while recording and only when the undone state is that step;
    // a redo (UndeleteLastStep) brings it back the same way. So a Delete right
    // after Continue removes the step it undoes, while filters applied with
    // the recording stopped, or from before the Start, are never batch steps.
    // Call them only when the picture really undid or redid a state.
    void UnrecordedApply();
    void DeleteLastStep();
    void UndeleteLastStep();
    // A picture taken in starts with an empty history.
    void ForgetHistory();

    // ---- Replay
    // Runs step i through the document's Apply operation with its stored
    // values; red-eye and unknown codes are skipped.
    void DispatchStep(TImageDocument& Document, int i) const;

    // What a run leaves for its caller to show.
    struct TRunResult {
        // Width / height of the picture after the last resize/crop or
        // rotation step (of a picture with rows); none without such a step.
        std::optional<double> AspectRatio;
    };
    struct TRunEvents {
        // Before step Index (0-based) of Count.
        std::function<void(int Index, int Count)> OnStep;
        // After a resize/crop or rotation step, which may change the size.
        std::function<void()> OnSizeChanged;
    };
    // Runs steps 0 .. BatchCount - 1 in order, with no undo step between
    // them.
    TRunResult Run(TImageDocument& Document, const TRunEvents& Events = {}) const;

private:
    // The step each history state stored (-1: none), newest last; undone
    // states move to FRedoSteps.
    std::vector<int32_t> FUndoSteps;
    std::vector<int32_t> FRedoSteps;
    void NoteHistoryState(int32_t Step);
};

// The resize a video frame gets after its batch: to Width x Height in Mode,
// without cropping; a Width of 0 keeps the frame's size.
struct TFrameResize {
    int Width = 0;
    int Height = 0;
    int Mode = 0;
};

struct TFrameEvents : TBatch::TRunEvents {
    // Before and after the frame's resize, when there is one.
    std::function<void()> OnResize;
    std::function<void()> OnResized;
};

// What a video frame goes through once it is the document, the same in the
// window and on the command line: the batch, when given (with the events as
// in TBatch::Run), then the resize.
void RunFrameSteps(TImageDocument& Document, const TBatch* Batch, const TFrameResize& Resize,
                   const TFrameEvents& Events = {});
