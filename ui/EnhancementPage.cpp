// The "Enhancement tools" page of the main window: the red-eye pick on the
// zoomed main image and the Preview, Apply and Cancel buttons of the noise
// reduction, artifact removal, equalisation and automatic processing tools.
#include "MainWindow.h"

#include "Controls.h"
#include "ConvolutionFile.h"
#include "ui_MainWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

namespace {

// The operation of a choice of the automatic processing; nullptr for none.
const TOperation* AutoProcessOperation(int Choice)
{
    return Choice == 0   ? &OperationOf(TOperationCode::AutoSharpness)
           : Choice == 1 ? &OperationOf(TOperationCode::AutoRegion)
                         : nullptr;
}

// The automatic region equalisation needs two cells of 32 columns.
constexpr int AutoRegionMinimumWidth = 64;

// Work, the auto-region operation's, shows the working image instead on a
// picture too narrow for the equalisation.
std::function<void(TImageDocument&)> NarrowPictureWork(const TOperation* Operation,
                                                       std::function<void(TImageDocument&)> Work)
{
    if (Operation != &OperationOf(TOperationCode::AutoRegion))
        return Work;
    return [Work = std::move(Work)](TImageDocument& Doc) {
        if (Doc.Width() >= AutoRegionMinimumWidth)
            Work(Doc);
        else
            Doc.Refresh();  // what the working image is, not a preview
    };
}

// The zoom bar position of 400 %, at which an eye is picked.
constexpr int EyeSelectionZoom = 4;

}  // namespace

void TMainWindow::RedEyeSelectButtonClick()
{
    // The zoom change runs GUIChange, which ends any earlier pick mode; it
    // leaves "Fit" also when the zoom bar already stood at 400 %.
    ChooseZoomStep(EyeSelectionZoom);
    if (ActiveImage->Width() > 0) {
        WindowState.EyeSelection = true;
        ui->InfoPanel->setCaption("  Rigt click on the image to select the eye you want to fix.");
    }
}

void TMainWindow::PickRedEye(int X, int Y)
{
    TFilterSettings& g = *ActiveGUI;
    if (!WindowState.EyeSelection || ActiveImage->Width() == 0 || WindowState.ZoomPercent <= 0)
        return;
    g.EyeX = X * 100 / WindowState.ZoomPercent;
    g.EyeY = Y * 100 / WindowState.ZoomPercent;
    // Each pick starts again from the working image.
    PreviewOperation(OperationOf(TOperationCode::RedEye), *ActiveImage, g, ConvolutionMatrix);
    ShowPreviewMark(true);
    FitMainImageToPicture();
}

void TMainWindow::RedEyeApplyButtonClick()
{
    if (!WindowState.EyeSelection || ActiveImage->Width() == 0)
        return;
    // At the last picked position, whenever it was picked; never recorded.
    const TOperation* redEye = &OperationOf(TOperationCode::RedEye);
    RunOperationApply(redEye, OperationWork(redEye, true), [this] {
        FitMainImageToPicture();
        ResetInfoPanel();
        WindowState.EyeSelection = false;
    });
}

void TMainWindow::RedEyeCancelButtonClick()
{
    // While a filter runs, Cancel stops it and nothing else.
    if (RunActive()) {
        CancelRun();
        return;
    }
    if (ActiveImage->Width() > 0) {
        ActiveImage->Refresh();
        FitMainImageToPicture();
        ResetInfoPanel();
        WindowState.EyeSelection = false;
    }
    ResetImageAdjustmentsPages();
}

void TMainWindow::DeNoisePreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::DeNoise));
}

void TMainWindow::DeNoiseApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::DeNoise));
}

void TMainWindow::RemoveArtifactPreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::ArtifactRemoval));
}

void TMainWindow::RemoveArtifactApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::ArtifactRemoval));
}

void TMainWindow::EqualizePreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::Equalize));
}

void TMainWindow::EqualizeApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::Equalize));
}

// The choice between the two is read from its combo box: the settings record
// has no field for it. A picture too narrow for the region equalisation
// keeps its samples (the working image is shown), but the Apply's step is
// still recorded: replay does not check the width.
void TMainWindow::AutoProcessPreviewButtonClick()
{
    const TOperation* operation = AutoProcessOperation(ui->AutoProcessComboBox->currentIndex());
    RunToolPreview(operation, NarrowPictureWork(operation, OperationWork(operation, false)));
}

void TMainWindow::AutoProcessApplyButtonClick()
{
    const TOperation* operation = AutoProcessOperation(ui->AutoProcessComboBox->currentIndex());
    RunToolApply(operation, NarrowPictureWork(operation, OperationWork(operation, true)));
}
