#include "Batch.h"

#include "Operations.h"
#include "SettingsTable.h"

#include <algorithm>

TBatch::TBatch() : BatchSettings(MaxSteps) {}

bool TBatch::StartRecording(bool Continue)
{
    if (Continue && !CanContinue())
        return false;
    if (!Continue) {
        BatchCount = 0;
        // The history from before a new batch holds none of its steps.
        for (std::vector<int32_t>* steps : {&FUndoSteps, &FRedoSteps})
            std::fill(steps->begin(), steps->end(), -1);
    }
    Recording = true;
    return true;
}

void TBatch::StopRecording()
{
    Recording = false;
}

void TBatch::NoteHistoryState(int32_t Step)
{
    // More states than the picture's history can ever hold back are dropped.
    constexpr size_t MaxStates = 2 * MaxSteps;
    if (FUndoSteps.size() >= MaxStates)
        FUndoSteps.erase(FUndoSteps.begin());
    FUndoSteps.push_back(Step);
    // A new state drops whatever could have been redone, as the picture's
    // new undo step drops its redo states.
    FRedoSteps.clear();
}

bool TBatch::StoreStep(int Code, const TFilterSettings& Current, const TConvolutionMatrix& Matrix)
{
    if (!Recording || BatchCount >= MaxSteps) {
        NoteHistoryState(-1);
        return false;
    }
    BatchCodes[BatchCount] = Code;
    CopyStepSettings(BatchSettings[BatchCount], Current);
    if (Code == StoredCode(TOperationCode::Convolution))
        BatchMatrices[BatchCount] = Matrix;
    NoteHistoryState(BatchCount);
    ++BatchCount;
    return BatchCount >= MaxSteps;
}

void TBatch::UnrecordedApply()
{
    NoteHistoryState(-1);
}

void TBatch::DeleteLastStep()
{
    // A state beyond what the batch noted (an older history) stored no step.
    const int32_t step = FUndoSteps.empty() ? -1 : FUndoSteps.back();
    if (!FUndoSteps.empty())
        FUndoSteps.pop_back();
    FRedoSteps.push_back(step);
    if (Recording && step >= 0 && step == BatchCount - 1)
        --BatchCount;
}

void TBatch::UndeleteLastStep()
{
    // Every undo noted its state here; with none noted there is nothing the
    // batch could bring back.
    if (FRedoSteps.empty())
        return;
    const int32_t step = FRedoSteps.back();
    FRedoSteps.pop_back();
    FUndoSteps.push_back(step);
    if (Recording && step >= 0 && step == BatchCount && BatchCount < MaxSteps)
        ++BatchCount;
}

void TBatch::ForgetHistory()
{
    FUndoSteps.clear();
    FRedoSteps.clear();
}

void TBatch::DispatchStep(TImageDocument& Document, int i) const
{
    if (i < 0 || i >= MaxSteps)
        return;
    const TOperation* operation = OperationOfCode(BatchCodes[i]);
    if (!operation || !operation->Recordable)
        return;
    RunOperation(*operation, Document, BatchSettings[i], BatchMatrices[i]);
}

TBatch::TRunResult TBatch::Run(TImageDocument& Document, const TRunEvents& Events) const
{
    TRunResult result;
    const int count = BatchCount;
    for (int i = 0; i < count; ++i) {
        if (Events.OnStep)
            Events.OnStep(i, count);
        DispatchStep(Document, i);
        const int code = BatchCodes[i];
        if (code == StoredCode(TOperationCode::ResizeCrop) ||
            code == StoredCode(TOperationCode::Rotation)) {
            if (Document.Height() > 0)
                result.AspectRatio = static_cast<double>(Document.Width()) / Document.Height();
            if (Events.OnSizeChanged)
                Events.OnSizeChanged();
        }
    }
    return result;
}

void RunFrameSteps(TImageDocument& Document, const TBatch* Batch, const TFrameResize& Resize,
                   const TFrameEvents& Events)
{
    if (Batch)
        Batch->Run(Document, Events);
    if (Resize.Width <= 0)
        return;
    if (Events.OnResize)
        Events.OnResize();
    Document.ApplyResizeCrop(Resize.Width, Resize.Height, Resize.Mode, 0, 0, 0, 0);
    if (Events.OnResized)
        Events.OnResized();
}
