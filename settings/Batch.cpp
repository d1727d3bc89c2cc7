#include "Batch.h"

#include "Operations.h"

namespace {

constexpr int ConvolutionCode = 12;
constexpr int ResizeCropCode = 4;
constexpr int RotationCode = 5;

}  // namespace

TBatch::TBatch() : BatchSettings(MaxSteps) {}

bool TBatch::StartRecording(TActiveGUI& Current, bool Continue)
{
    if (Continue && !CanContinue())
        return false;
    if (!Continue)
        BatchCount = 0;
    FSessionStart = BatchCount;
    FStoredEnd = BatchCount;
    FUndoneBefore = 0;
    Current.BatchRecording = true;
    return true;
}

void TBatch::StopRecording(TActiveGUI& Current)
{
    Current.BatchRecording = false;
}

bool TBatch::StoreStep(int Code, const TActiveGUI& Current, const TConvolutionMatrix& Matrix)
{
    if (!Current.BatchRecording || BatchCount >= MaxSteps)
        return false;
    BatchCodes[BatchCount] = Code;
    BatchSettings[BatchCount].CopyFrom(Current);
    if (Code == ConvolutionCode)
        BatchMatrices[BatchCount] = Matrix;
    ++BatchCount;
    // A new step drops whatever could have been undeleted, as the picture's
    // new undo step drops its redo states.
    FStoredEnd = BatchCount;
    FUndoneBefore = 0;
    return BatchCount >= MaxSteps;
}

void TBatch::DeleteLastStep(const TActiveGUI& Current)
{
    if (!Current.BatchRecording)
        return;
    if (BatchCount > FSessionStart)
        --BatchCount;
    else
        ++FUndoneBefore;
}

void TBatch::UndeleteLastStep(const TActiveGUI& Current)
{
    if (!Current.BatchRecording)
        return;
    if (FUndoneBefore > 0)
        --FUndoneBefore;
    else if (BatchCount < FStoredEnd)
        ++BatchCount;
}

void TBatch::DispatchStep(TActiveImage& Document, int i) const
{
    if (i < 0 || i >= MaxSteps)
        return;
    const TOperation* operation = OperationOfCode(BatchCodes[i]);
    if (!operation || !operation->Recordable)
        return;
    RunOperation(*operation, Document, BatchSettings[i], BatchMatrices[i]);
}

void TBatch::Run(TActiveImage& Document, TActiveGUI* Current, const TRunEvents& Events) const
{
    const int count = BatchCount;
    for (int i = 0; i < count; ++i) {
        if (Events.OnStep)
            Events.OnStep(i, count);
        DispatchStep(Document, i);
        const int code = BatchCodes[i];
        if (code == ResizeCropCode || code == RotationCode) {
            if (Current && Document.FHeight > 0)
                Current->AspectRatio = static_cast<double>(Document.FWidth) / Document.FHeight;
            if (Events.OnSizeChanged)
                Events.OnSizeChanged();
        }
    }
}

void RunFrameSteps(TActiveImage& Document, const TBatch* Batch, const TFrameResize& Resize,
                   TActiveGUI* Current, const TFrameEvents& Events)
{
    if (Batch)
        Batch->Run(Document, Current, Events);
    if (Resize.Width <= 0)
        return;
    if (Events.OnResize)
        Events.OnResize();
    Document.ApplyResizeCrop(Resize.Width, Resize.Height, Resize.Mode, 0, 0, 0, 0);
    if (Events.OnResized)
        Events.OnResized();
}
