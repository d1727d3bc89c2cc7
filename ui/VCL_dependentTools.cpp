// The "Enhancement tools" and "Special effects" pages of the main window: the
// red-eye pick on the zoomed main image, the Preview, Apply and Cancel buttons
// of every tool, the convolution kernel edits with their checking and the
// convolution files, the light position picture of the lighting page, and the
// choice of artistic filter.
#include "VCL_dependent.h"

#include "ConvolutionFile.h"
#include "SettingsTable.h"
#include "Controls.h"
#include "ui_VCL_dependent.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>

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
constexpr int ConvolutionCode = 12;
constexpr int LightCode = 13;
constexpr int FirstArtisticCode = 14;  // diffuse glow; then edge detect .. painting

// The automatic region equalisation needs two cells of 32 columns.
constexpr int AutoRegionMinimumWidth = 64;

// The zoom bar position of 400 %, at which an eye is picked.
constexpr int EyeSelectionZoom = 4;

// A decimal integer with an optional sign, within the 32-bit range; nothing
// else (no blanks, no other notations, not empty).
bool ParseInteger(const QString& Text, int32_t& Value)
{
    return ::ParseInteger(Text.toStdString(), Value);
}

int RoundToInt(double Value)
{
    return int(std::nearbyint(Value));
}

}  // namespace

// The edit of kernel coefficient Index (5 x row + column): C<row><column>Edit.
QLineEdit* TMainForm::CoefficientEdit(int Index) const
{
    return findChild<QLineEdit*>(QString("C%1%2Edit").arg(Index / 5).arg(Index % 5));
}

// ---- Connections --------------------------------------------------------------

void TMainForm::ConnectToolHandlers()
{
    auto click = [this](QPushButton* Button, void (TMainForm::*Handler)()) {
        connect(Button, &QPushButton::clicked, this,
                [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
    };
    click(ui->RedEyeSelectButton, &TMainForm::RedEyeSelectButtonClick);
    click(ui->RedEyeApplyButton, &TMainForm::RedEyeApplyButtonClick);
    for (QPushButton* cancel :
         {ui->RedEyeCancelButton, ui->DeNoiseCancelButton, ui->RemoveCompressionArtifactCancelButton,
          ui->EqualizeCancelButton, ui->AutoProcessCancelButton, ui->ConvolutionCancelButton,
          ui->LightCancelButton})
        click(cancel, &TMainForm::RedEyeCancelButtonClick);
    click(ui->DeNoisePreviewButton, &TMainForm::DeNoisePreviewButtonClick);
    click(ui->DeNoiseApplyButton, &TMainForm::DeNoiseApplyButtonClick);
    click(ui->RemoveArtifactPreviewButton, &TMainForm::RemoveArtifactPreviewButtonClick);
    click(ui->RemoveArtifactApplyButton, &TMainForm::RemoveArtifactApplyButtonClick);
    click(ui->EqualizePreviewButton, &TMainForm::EqualizePreviewButtonClick);
    click(ui->EqualizeApplyButton, &TMainForm::EqualizeApplyButtonClick);
    click(ui->AutoProcessPreviewButton, &TMainForm::AutoProcessPreviewButtonClick);
    click(ui->AutoProcessApplyButton, &TMainForm::AutoProcessApplyButtonClick);
    click(ui->ConvolutionPreviewButton, &TMainForm::ConvolutionPreviewButtonClick);
    click(ui->ConvolutionApplyButton, &TMainForm::ConvolutionApplyButtonClick);
    click(ui->LoadConvolutionButton, &TMainForm::LoadConvolutionButtonClick);
    click(ui->SaveConvolutionButton, &TMainForm::SaveConvolutionButtonClick);
    click(ui->LightPreviewButton, &TMainForm::LightPreviewButtonClick);
    click(ui->LightApplyButton, &TMainForm::LightApplyButtonClick);
    click(ui->ArtisticPreviewButton, &TMainForm::ArtisticPreviewButtonClick);
    click(ui->ArtisticApplyButton, &TMainForm::ArtisticApplyButtonClick);
    // (ArtisticCancelButton shares the image adjustments' Cancel.)

    // The kernel edits, the divisor and the addend are checked on every
    // change, typed or set from the program.
    QList<QLineEdit*> matrixEdits;
    for (int i = 0; i < 25; ++i)
        matrixEdits << CoefficientEdit(i);
    matrixEdits << ui->CDivEdit << ui->CAddEdit;
    for (QLineEdit* edit : matrixEdits)
        connect(edit, &QLineEdit::textChanged, this,
                [this] { Guard([this] { ConvolutionMatrixChange(); }); });

    // The light position: a click into the small copy, and a redraw when the
    // lighting page comes into view.
    ui->LightPositionImage->SetCenter(true);
    connect(ui->LightPositionImage, &TImageControl::MouseDown, this,
            [this](Qt::MouseButton b, int x, int y) {
                Guard([=, this] { LightPositionImageMouseDown(b, x, y); });
            });
    connect(ui->SpecialEffectsPageControl, &QTabWidget::currentChanged, this,
            [this] { Guard([this] { SpecialEffectsPageControlChange(); }); });
    // Reaching a page through the main tabs shows its quick preview or the
    // light position picture as the picture is now, not as it was when the
    // page was last drawn.
    connect(ui->MainPageControl, &QTabWidget::currentChanged, this,
            [this] { Guard([this] { DrawQuickPreview(); }); });

    connect(FArtisticRadioGroup, &QButtonGroup::idToggled, this, [this](int, bool Checked) {
        if (Checked)
            Guard([this] { ArtisticRadioGroupClick(); });
    });
}

// ---- The protocol of the tool pages -------------------------------------------

void TMainForm::FitMainImageToPicture()
{
    UpdateFitPercent();
    const int percent = WindowState.ZoomPercent;
    const QSize size(ui->MainImage->PictureWidth() * percent / 100,
                     ui->MainImage->PictureHeight() * percent / 100);
    if (ui->MainImage->size() == size)
        return;  // kept where the user panned it
    SizeMainImage();
    CentreMainImage();
}

void TMainForm::RunToolPreview(TWork Run)
{
    RunPreview(std::move(Run), [this] { FitMainImageToPicture(); });
}

void TMainForm::RunToolApply(int Code, TWork Run, const TConvolutionMatrix& Matrix)
{
    // The step records the settings the filter ran with, whatever the bars
    // show by the end of the run.
    RunApply(std::move(Run), [this, Code, Matrix, settings = *ActiveGUI] {
        if (Code >= 0)
            RecordBatchStep(Code, Matrix, &settings);
        else
            Batch.UnrecordedApply();
        FitMainImageToPicture();
    });
}

// ---- Red eye --------------------------------------------------------------------

void TMainForm::RedEyeSelectButtonClick()
{
    // The zoom change runs GUIChange, which ends any earlier pick mode; it
    // leaves "Fit" also when the zoom bar already stood at 400 %.
    ChooseZoomStep(EyeSelectionZoom);
    if (ActiveImage->FWidth > 0) {
        WindowState.EyeSelection = true;
        ui->InfoPanel->setCaption("  Rigt click on the image to select the eye you want to fix.");
    }
}

void TMainForm::PickRedEye(int X, int Y)
{
    TActiveGUI& g = *ActiveGUI;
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

void TMainForm::RedEyeApplyButtonClick()
{
    TActiveGUI& g = *ActiveGUI;
    if (!WindowState.EyeSelection || ActiveImage->FWidth == 0)
        return;
    // At the last picked position, whenever it was picked.
    RunApply([x = g.EyeX, y = g.EyeY](TActiveImage& Doc) { Doc.ApplyRedEye(x, y); },
             [this] {
                 Batch.UnrecordedApply();
                 FitMainImageToPicture();
                 ResetInfoPanel();
                 WindowState.EyeSelection = false;
             });
}

void TMainForm::RedEyeCancelButtonClick()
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

// ---- Noise removal, artifact removal, equalize ----------------------------------

void TMainForm::DeNoisePreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TActiveImage& Doc) { Doc.PreviewDeNoise(g.DeNoiseStrength); });
}

void TMainForm::DeNoiseApplyButtonClick()
{
    RunToolApply(DeNoiseCode, [g = *ActiveGUI](TActiveImage& Doc) { Doc.ApplyDeNoise(g.DeNoiseStrength); });
}

void TMainForm::RemoveArtifactPreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TActiveImage& Doc) {
        Doc.PreviewArtifactRemoval(g.Deblock, g.Dering, g.FixChrominance);
    });
}

void TMainForm::RemoveArtifactApplyButtonClick()
{
    RunToolApply(ArtifactRemovalCode, [g = *ActiveGUI](TActiveImage& Doc) {
        Doc.ApplyArtifactRemoval(g.Deblock, g.Dering, g.FixChrominance);
    });
}

void TMainForm::EqualizePreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TActiveImage& Doc) {
        Doc.PreviewEqualize(g.EqualizeMode, g.EqualizeStrength);
    });
}

void TMainForm::EqualizeApplyButtonClick()
{
    RunToolApply(EqualizeCode, [g = *ActiveGUI](TActiveImage& Doc) {
        Doc.ApplyEqualize(g.EqualizeMode, g.EqualizeStrength);
    });
}

// ---- Automatic sharpness and region equalisation --------------------------------

// The choice between the two is read from its combo box: the settings record
// has no field for it.
void TMainForm::AutoProcessPreviewButtonClick()
{
    const int choice = ui->AutoProcessComboBox->currentIndex();
    RunToolPreview([g = *ActiveGUI, choice](TActiveImage& Doc) {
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

void TMainForm::AutoProcessApplyButtonClick()
{
    const int choice = ui->AutoProcessComboBox->currentIndex();
    const int code = choice == 0 ? AutoSharpnessCode : choice == 1 ? AutoRegionCode : -1;
    // A picture too narrow for the region equalisation keeps its samples, but
    // the step is still recorded: replay does not check the width.
    RunToolApply(code, [g = *ActiveGUI, choice](TActiveImage& Doc) {
        const int strength = g.AutoProcessStrength;
        if (choice == 0)
            Doc.ApplyAutoSharpness(strength);
        else if (choice == 1 && Doc.FWidth >= AutoRegionMinimumWidth)
            Doc.ApplyAutoRegion(strength);
        else
            Doc.Refresh();  // what the working image is, not a preview
    });
}

// ---- Convolution ------------------------------------------------------------------

void TMainForm::ConvolutionMatrixChange()
{
    if (!ConvolutionChangeEnabled)
        return;
    // Correcting a text raises the edit's change again, which runs this
    // check once more on the corrected text; the nested run finds it valid.
    TConvolutionMatrix matrix = ConvolutionMatrix;  // the reserved words stay
    int64_t sum = 0;
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 5; ++column) {
            QLineEdit* edit = CoefficientEdit(5 * row + column);
            int32_t value = 0;
            if (!ParseInteger(edit->text(), value)) {
                // Being typed into: the kernel keeps the last number until
                // editing ends.
                if (EditInProgress(edit)) {
                    value = ConvolutionMatrix.Coefficients[5 * row + column];
                } else {
                    edit->setText("0");
                    value = 0;
                }
            }
            matrix.Coefficients[5 * row + column] = value;
            sum += value;
        }
    }
    int32_t divide = 0;
    if (!ParseInteger(ui->CDivEdit->text(), divide) && EditInProgress(ui->CDivEdit)) {
        divide = ConvolutionMatrix.Divide;
    } else if (!ParseInteger(ui->CDivEdit->text(), divide)) {
        // The sum of the kernel keeps the picture's brightness. A sum beyond
        // the 32-bit range is limited to it, so that the text set here is an
        // integer and the check comes to rest.
        const int64_t limited = std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max());
        ui->CDivEdit->setText(limited == 0 ? QString("1") : QString::number(limited));
    }
    int32_t add = ConvolutionMatrix.Add;
    if (!ParseInteger(ui->CAddEdit->text(), add) && !EditInProgress(ui->CAddEdit))
        ui->CAddEdit->setText("0");
    int32_t parsed = 0;
    if (ParseInteger(ui->CDivEdit->text(), parsed) && parsed == 0 &&
        !EditInProgress(ui->CDivEdit))
        ui->CDivEdit->setText("1");
    if (ParseInteger(ui->CDivEdit->text(), parsed))
        divide = parsed;
    if (ParseInteger(ui->CAddEdit->text(), parsed))
        add = parsed;
    matrix.Divide = divide;
    matrix.Add = add;
    ConvolutionMatrix = matrix;
}

void TMainForm::ConvolutionPreviewButtonClick()
{
    RunToolPreview([m = ConvolutionMatrix](TActiveImage& Doc) { Doc.PreviewConvolution(m); });
}

void TMainForm::ConvolutionApplyButtonClick()
{
    // The step keeps its own copy of the kernel as it is now.
    RunToolApply(
        ConvolutionCode, [m = ConvolutionMatrix](TActiveImage& Doc) { Doc.ApplyConvolution(m); },
        ConvolutionMatrix);
}

QString TMainForm::ConvolutionFolder() const
{
    // Beside "Pictorel.ini": next to the executable, or the user's
    // configuration folder for an installed program.
    const QString folder = QDir(QFileInfo(FConfigPath).absolutePath()).filePath("Convolutions");
    QDir().mkpath(folder);
    return folder;
}

void TMainForm::LoadConvolutionButtonClick()
{
    ConvolutionOpenDialog.FileName = QDir(ConvolutionFolder()).filePath("*.*");
    if (!Dialogs().Execute(ConvolutionOpenDialog))
        return;
    // Read first: a file that cannot be read, or is too short, ends here with
    // its message and leaves the kernel and the edits as they are.
    const TConvolutionMatrix loaded =
        ReadConvolutionFile(QFile::encodeName(ConvolutionOpenDialog.FileName).toStdString());
    // Shown as loaded, without checking: a stored divisor of 0 shows as "0"
    // (the filter takes it as 1) until the next edit corrects it.
    const bool enabled = ConvolutionChangeEnabled;
    ConvolutionChangeEnabled = false;
    for (int i = 0; i < 25; ++i)
        CoefficientEdit(i)->setText(QString::number(loaded.Coefficients[i]));
    ui->CDivEdit->setText(QString::number(loaded.Divide));
    ui->CAddEdit->setText(QString::number(loaded.Add));
    ConvolutionMatrix = loaded;
    ConvolutionChangeEnabled = enabled;
}

void TMainForm::SaveConvolutionButtonClick()
{
    ConvolutionSaveDialog.FileName = QDir(ConvolutionFolder()).filePath("*.*");
    QString name;
    if (!ChooseSaveName(ConvolutionSaveDialog, QString(), name))
        return;
    ConvolutionMatrixChange();
    WriteConvolutionFile(QFile::encodeName(name).toStdString(), ConvolutionMatrix);
}

// ---- Lighting ---------------------------------------------------------------------

void TMainForm::LightPreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TActiveImage& Doc) {
        Doc.PreviewLight(g.AmbienceIntensity, g.BumpMapHeight, g.GlowIntensity,
                                  g.GlowRadius, g.LightIntensity, g.LightRadius);
    });
}

void TMainForm::LightApplyButtonClick()
{
    RunToolApply(LightCode, [g = *ActiveGUI](TActiveImage& Doc) {
        Doc.ApplyLight(g.AmbienceIntensity, g.BumpMapHeight, g.GlowIntensity,
                                g.GlowRadius, g.LightIntensity, g.LightRadius);
    });
}

void TMainForm::LightPositionImageMouseDown(Qt::MouseButton /*Button*/, int X, int Y)
{
    // The small copy is made of the working image, so its sizes give the
    // scale and the copy's place in the control.
    const int width = ActiveImage->FWidth;
    const int height = ActiveImage->FHeight;
    if (ui->MainImage->PictureWidth() < 1 || width < 1 || height < 1)
        return;
    const double scale = QuickPreviewScale(ui->LightPositionImage);
    const int shownWidth = RoundToInt(width * scale);
    const int shownHeight = RoundToInt(height * scale);
    X -= (ui->LightPositionImage->width() - shownWidth) / 2;
    Y -= (ui->LightPositionImage->height() - shownHeight) / 2;
    // The outermost rows and columns are no choice: 0 asks to keep the
    // stored position.
    if (X > 0 && X < shownWidth - 1 && Y > 0 && Y < shownHeight - 1) {
        ActiveGUI->RenderTarget = 7;
        ActiveImage->SetLightPosition(X, Y, scale);
    }
}

void TMainForm::DrawLightPosition()
{
    if (!ActiveImage || ActiveImage->FWidth < 1 || ui->MainImage->PictureWidth() < 1)
        return;
    if (ui->MainPageControl->currentIndex() != 2 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
    ActiveGUI->RenderTarget = 7;
    ActiveImage->SetLightPosition(0, 0, QuickPreviewScale(ui->LightPositionImage));
}

void TMainForm::SpecialEffectsPageControlChange()
{
    if (!ActiveImage || ActiveImage->FWidth < 1 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
    ActiveGUI->RenderTarget = 7;
    ActiveImage->SetLightPosition(0, 0, QuickPreviewScale(ui->LightPositionImage));
}

// ---- Artistic effects -------------------------------------------------------------

void TMainForm::ArtisticRadioGroupClick()
{
    const int filter = RadioGroupIndex(FArtisticRadioGroup);
    if (filter < 0)
        return;
    ui->ArtisticPageControl->setCurrentIndex(filter);
    ActiveGUI->ArtisticFilter = filter;
}

void TMainForm::ArtisticPreviewButtonClick()
{
    RunToolPreview([g = *ActiveGUI](TActiveImage& Doc) {
        switch (g.ArtisticFilter) {
        case 0:
            Doc.PreviewDiffuseGlow(g.GlowAmount, g.ClearAmount, g.GlowStrength);
            break;
        case 1:
            Doc.PreviewEdgeDetect(g.EdgeAmount, g.EdgeRadius, g.EdgeStrength);
            break;
        case 2:
            Doc.PreviewEmboss(g.EmbossRadius, g.EmbossStrength, g.EmbossType);
            break;
        case 3:
            Doc.PreviewIcey(g.IceyRadius, g.ColorizationStrength);
            break;
        case 4:
            Doc.PreviewPainting(g.PaintingBrushRadius);
            break;
        default:
            break;
        }
    });
}

void TMainForm::ArtisticApplyButtonClick()
{
    const int filter = ActiveGUI->ArtisticFilter;
    const int code = filter >= 0 && filter <= 4 ? FirstArtisticCode + filter : -1;
    RunToolApply(code, [g = *ActiveGUI, filter](TActiveImage& Doc) {
        switch (filter) {
        case 0:
            Doc.ApplyDiffuseGlow(g.GlowAmount, g.ClearAmount, g.GlowStrength);
            break;
        case 1:
            Doc.ApplyEdgeDetect(g.EdgeAmount, g.EdgeRadius, g.EdgeStrength);
            break;
        case 2:
            Doc.ApplyEmboss(g.EmbossRadius, g.EmbossStrength, g.EmbossType);
            break;
        case 3:
            Doc.ApplyIcey(g.IceyRadius, g.ColorizationStrength);
            break;
        case 4:
            Doc.ApplyPainting(g.PaintingBrushRadius);
            break;
        default:
            break;
        }
    });
}
