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
#include <limits>

namespace {

// Operation codes of the batch for the tools of these pages.
constexpr int DeNoiseCode = 7;
constexpr int ArtifactRemovalCode = 8;
constexpr int EqualizeCode = 9;
constexpr int AutoSharpnessCode = 10;
constexpr int AutoRegionCode = 11;

// The automatic region equalisation needs two cells of 32 columns.
constexpr int AutoRegionMinimumWidth = 64;

// The zoom bar position of 400 %, at which an eye is picked.
constexpr int EyeSelectionZoom = 4;

}  // namespace

void TMainWindow::RedEyeSelectButtonClick()
{
    // The zoom change runs GUIChange, which ends any earlier pick mode; it
    // leaves "Fit" also when the zoom bar already stood at 400 %.
    ChooseZoomStep(EyeSelectionZoom);
    if (ActiveImage->FWidth > 0) {
        WindowState.EyeSelection = true;
        ui->InfoPanel->setCaption("  Rigt click on the image to select the eye you want to fix.");
    }
}

void TMainWindow::PickRedEye(int X, int Y)
{
    TFilterSettings& g = *ActiveGUI;
    if (!WindowState.EyeSelection || ActiveImage->FWidth == 0 || WindowState.ZoomPercent <= 0)
        return;
    g.EyeX = X * 100 / WindowState.ZoomPercent;
    g.EyeY = Y * 100 / WindowState.ZoomPercent;
    // Each pick starts again from the working image.
    g.RenderTarget = 0;
    ActiveImage->PreviewRedEye(g.EyeX, g.EyeY);
    ShowPreviewMark(true);
    FitMainImageToPicture();
}

void TMainWindow::RedEyeApplyButtonClick()
{
    TFilterSettings& g = *ActiveGUI;
    if (!WindowState.EyeSelection || ActiveImage->FWidth == 0)
        return;
    // At the last picked position, whenever it was picked.
    RunApply([x = g.EyeX, y = g.EyeY](TImageDocument& Doc) { Doc.ApplyRedEye(x, y); },
             [this] {
                 Batch.UnrecordedApply();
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
    if (ActiveImage->FWidth > 0) {
        ActiveGUI->RenderTarget = 0;
        ActiveImage->Refresh();
        FitMainImageToPicture();
        ResetInfoPanel();
        WindowState.EyeSelection = false;
    }
    ResetImageAdjustmentsPages();
}

void TMainWindow::DeNoisePreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TImageDocument& Doc) { Doc.PreviewDeNoise(g.DeNoiseStrength); });
}

void TMainWindow::DeNoiseApplyButtonClick()
{
    RunToolApply(DeNoiseCode, [g = *ActiveGUI](TImageDocument& Doc) { Doc.ApplyDeNoise(g.DeNoiseStrength); });
}

void TMainWindow::RemoveArtifactPreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TImageDocument& Doc) {
        Doc.PreviewArtifactRemoval(g.Deblock, g.Dering, g.FixChrominance);
    });
}

void TMainWindow::RemoveArtifactApplyButtonClick()
{
    RunToolApply(ArtifactRemovalCode, [g = *ActiveGUI](TImageDocument& Doc) {
        Doc.ApplyArtifactRemoval(g.Deblock, g.Dering, g.FixChrominance);
    });
}

void TMainWindow::EqualizePreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TImageDocument& Doc) {
        Doc.PreviewEqualize(g.EqualizeMode, g.EqualizeStrength);
    });
}

void TMainWindow::EqualizeApplyButtonClick()
{
    RunToolApply(EqualizeCode, [g = *ActiveGUI](TImageDocument& Doc) {
        Doc.ApplyEqualize(g.EqualizeMode, g.EqualizeStrength);
    });
}

// The choice between the two is read from its combo box: the settings record
// has no field for it.
void TMainWindow::AutoProcessPreviewButtonClick()
{
    const int choice = ui->AutoProcessComboBox->currentIndex();
    RunToolPreview([g = *ActiveGUI, choice](TImageDocument& Doc) {
        const int strength = g.AutoProcessStrength;
        switch (choice) {
        case 0:
            Doc.PreviewAutoSharpness(strength);
            break;
        case 1:
            if (Doc.FWidth >= AutoRegionMinimumWidth)
                Doc.PreviewAutoRegion(strength);
            else
                Doc.Refresh();  // no preview: show the working image
            break;
        default:
            break;
        }
    });
}

void TMainWindow::AutoProcessApplyButtonClick()
{
    const int choice = ui->AutoProcessComboBox->currentIndex();
    const int code = choice == 0 ? AutoSharpnessCode : choice == 1 ? AutoRegionCode : -1;
    // A picture too narrow for the region equalisation keeps its samples, but
    // the step is still recorded: replay does not check the width.
    RunToolApply(code, [g = *ActiveGUI, choice](TImageDocument& Doc) {
        const int strength = g.AutoProcessStrength;
        if (choice == 0)
            Doc.ApplyAutoSharpness(strength);
        else if (choice == 1 && Doc.FWidth >= AutoRegionMinimumWidth)
            Doc.ApplyAutoRegion(strength);
        else
            Doc.Refresh();  // what the working image is, not a preview
    });
}
