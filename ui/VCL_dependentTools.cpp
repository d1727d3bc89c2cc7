// The "Enhancement tools" and "Special effects" pages of the main window: the
// red-eye pick on the zoomed main image, the Preview, Apply and Cancel buttons
// of every tool, the convolution kernel edits with their checking and the
// convolution files, the light position picture of the lighting page, and the
// choice of artistic filter.
#include "VCL_dependent.h"

#include "ConvolutionFile.h"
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
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

namespace {

// The operation of a choice of the automatic processing and of the artistic
// filters; nullptr for no choice.
const TOperation* ChoiceOperation(int Choice, std::initializer_list<TOperationCode> Codes)
{
    return Choice >= 0 && Choice < static_cast<int>(Codes.size())
               ? &OperationOf(Codes.begin()[Choice])
               : nullptr;
}

const TOperation* AutoProcessOperation(int Choice)
{
    return ChoiceOperation(Choice, {TOperationCode::AutoSharpness, TOperationCode::AutoRegion});
}

const TOperation* ArtisticOperation(int Filter)
{
    return ChoiceOperation(Filter, {TOperationCode::DiffuseGlow, TOperationCode::EdgeDetect,
                                    TOperationCode::Emboss, TOperationCode::Icey,
                                    TOperationCode::Painting});
}

// The automatic region equalisation needs two cells of 32 columns.
constexpr int AutoRegionMinimumWidth = 64;

// Work, the auto-region operation's, shows the working image instead on a
// picture too narrow for the equalisation.
std::function<void(TActiveImage&)> NarrowPictureWork(const TOperation* Operation,
                                                     std::function<void(TActiveImage&)> Work)
{
    if (Operation != &OperationOf(TOperationCode::AutoRegion))
        return Work;
    return [Work = std::move(Work)](TActiveImage& Doc) {
        if (Doc.Width() >= AutoRegionMinimumWidth)
            Work(Doc);
        else
            Doc.Refresh();  // what the working image is, not a preview
    };
}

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
    const int percent = ActiveGUI->ZoomPercent;
    const QSize size(ui->MainImage->PictureWidth() * percent / 100,
                     ui->MainImage->PictureHeight() * percent / 100);
    if (ui->MainImage->size() == size)
        return;  // kept where the user panned it
    SizeMainImage();
    CentreMainImage();
}

void TMainForm::RunToolPreview(const TOperation* Operation, TWork Work)
{
    RunPreview(Work ? std::move(Work) : OperationWork(Operation, false),
               [this] { FitMainImageToPicture(); });
}

void TMainForm::RunToolApply(const TOperation* Operation, TWork Work)
{
    RunOperationApply(Operation, Work ? std::move(Work) : OperationWork(Operation, true),
                      [this] { FitMainImageToPicture(); });
}

// ---- Red eye --------------------------------------------------------------------

void TMainForm::RedEyeSelectButtonClick()
{
    // The zoom change runs GUIChange, which ends any earlier pick mode; it
    // leaves "Fit" also when the zoom bar already stood at 400 %.
    ChooseZoomStep(EyeSelectionZoom);
    if (ActiveImage->Width() > 0) {
        ActiveGUI->EyeSelection = true;
        ui->InfoPanel->setCaption("  Rigt click on the image to select the eye you want to fix.");
    }
}

void TMainForm::PickRedEye(int X, int Y)
{
    TActiveGUI& g = *ActiveGUI;
    if (!g.EyeSelection || ActiveImage->Width() == 0 || g.ZoomPercent <= 0)
        return;
    g.EyeX = X * 100 / g.ZoomPercent;
    g.EyeY = Y * 100 / g.ZoomPercent;
    // Each pick starts again from the working image.
    PreviewOperation(OperationOf(TOperationCode::RedEye), *ActiveImage, g, ConvolutionMatrix);
    ShowPreviewMark(true);
    FitMainImageToPicture();
}

void TMainForm::RedEyeApplyButtonClick()
{
    TActiveGUI& g = *ActiveGUI;
    if (!g.EyeSelection || ActiveImage->Width() == 0)
        return;
    // At the last picked position, whenever it was picked; never recorded.
    const TOperation* redEye = &OperationOf(TOperationCode::RedEye);
    RunOperationApply(redEye, OperationWork(redEye, true), [this] {
        FitMainImageToPicture();
        ResetInfoPanel();
        ActiveGUI->EyeSelection = false;
    });
}

void TMainForm::RedEyeCancelButtonClick()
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
        ActiveGUI->EyeSelection = false;
    }
    ResetImageAdjustmentsPages();
}

// ---- Noise removal, artifact removal, equalize ----------------------------------

void TMainForm::DeNoisePreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::DeNoise));
}

void TMainForm::DeNoiseApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::DeNoise));
}

void TMainForm::RemoveArtifactPreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::ArtifactRemoval));
}

void TMainForm::RemoveArtifactApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::ArtifactRemoval));
}

void TMainForm::EqualizePreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::Equalize));
}

void TMainForm::EqualizeApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::Equalize));
}

// ---- Automatic sharpness and region equalisation --------------------------------

// The choice between the two is read from its combo box: the settings record
// has no field for it. A picture too narrow for the region equalisation
// keeps its samples (the working image is shown), but the Apply's step is
// still recorded: replay does not check the width.
void TMainForm::AutoProcessPreviewButtonClick()
{
    const TOperation* operation = AutoProcessOperation(ui->AutoProcessComboBox->currentIndex());
    RunToolPreview(operation, NarrowPictureWork(operation, OperationWork(operation, false)));
}

void TMainForm::AutoProcessApplyButtonClick()
{
    const TOperation* operation = AutoProcessOperation(ui->AutoProcessComboBox->currentIndex());
    RunToolApply(operation, NarrowPictureWork(operation, OperationWork(operation, true)));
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
    RunToolPreview(&OperationOf(TOperationCode::Convolution));
}

void TMainForm::ConvolutionApplyButtonClick()
{
    // The step keeps its own copy of the kernel as it is now.
    RunToolApply(&OperationOf(TOperationCode::Convolution));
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
    RunToolPreview(&OperationOf(TOperationCode::Lighting));
}

void TMainForm::LightApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::Lighting));
}

void TMainForm::LightPositionImageMouseDown(Qt::MouseButton /*Button*/, int X, int Y)
{
    // The small copy is made of the working image, so its sizes give the
    // scale and the copy's place in the control.
    const int width = ActiveImage->Width();
    const int height = ActiveImage->Height();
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
        ActiveImage->SetLightPosition(X, Y, scale);
    }
}

void TMainForm::DrawLightPosition()
{
    if (!ActiveImage || ActiveImage->Width() < 1 || ui->MainImage->PictureWidth() < 1)
        return;
    if (ui->MainPageControl->currentIndex() != 2 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
    ActiveImage->SetLightPosition(0, 0, QuickPreviewScale(ui->LightPositionImage));
}

void TMainForm::SpecialEffectsPageControlChange()
{
    if (!ActiveImage || ActiveImage->Width() < 1 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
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
    RunToolPreview(ArtisticOperation(ActiveGUI->ArtisticFilter));
}

void TMainForm::ArtisticApplyButtonClick()
{
    RunToolApply(ArtisticOperation(ActiveGUI->ArtisticFilter));
}
