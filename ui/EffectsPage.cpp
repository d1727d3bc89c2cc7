// The "Special effects" page of the main window: the convolution kernel edits
// with their checking and the convolution files, the light position picture
// of the lighting page, and the choice of artistic filter, each with its
// Preview and Apply buttons.
#include "MainWindow.h"

#include "Controls.h"
#include "ConvolutionFile.h"
#include "SettingsTable.h"
#include "ui_MainWindow.h"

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

// The operation of the artistic filter Filter; nullptr for none.
const TOperation* ArtisticOperation(int Filter)
{
    constexpr TOperationCode filters[5] = {TOperationCode::DiffuseGlow, TOperationCode::EdgeDetect,
                                           TOperationCode::Emboss, TOperationCode::Icey,
                                           TOperationCode::Painting};
    return Filter >= 0 && Filter < 5 ? &OperationOf(filters[Filter]) : nullptr;
}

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
QLineEdit* TMainWindow::CoefficientEdit(int Index) const
{
    return findChild<QLineEdit*>(QString("C%1%2Edit").arg(Index / 5).arg(Index % 5));
}

// ---- Convolution ------------------------------------------------------------------

void TMainWindow::ConvolutionMatrixChange()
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
    if (ParseInteger(ui->CDivEdit->text(), parsed) && parsed == 0 && !EditInProgress(ui->CDivEdit))
        ui->CDivEdit->setText("1");
    if (ParseInteger(ui->CDivEdit->text(), parsed))
        divide = parsed;
    if (ParseInteger(ui->CAddEdit->text(), parsed))
        add = parsed;
    matrix.Divide = divide;
    matrix.Add = add;
    ConvolutionMatrix = matrix;
}

void TMainWindow::ConvolutionPreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::Convolution));
}

void TMainWindow::ConvolutionApplyButtonClick()
{
    // The step keeps its own copy of the kernel as it is now.
    RunToolApply(&OperationOf(TOperationCode::Convolution));
}

QString TMainWindow::ConvolutionFolder() const
{
    // Beside "Pictorel.ini": next to the executable, or the user's
    // configuration folder for an installed program.
    QString folder = QDir(QFileInfo(FConfigPath).absolutePath()).filePath("Convolutions");
    QDir().mkpath(folder);
    return folder;
}

void TMainWindow::LoadConvolutionButtonClick()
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

void TMainWindow::SaveConvolutionButtonClick()
{
    ConvolutionSaveDialog.FileName = QDir(ConvolutionFolder()).filePath("*.*");
    QString name;
    if (!ChooseSaveName(ConvolutionSaveDialog, QString(), name))
        return;
    ConvolutionMatrixChange();
    WriteConvolutionFile(QFile::encodeName(name).toStdString(), ConvolutionMatrix);
}

// ---- Lighting ---------------------------------------------------------------------

void TMainWindow::LightPreviewButtonClick()
{
    RunToolPreview(&OperationOf(TOperationCode::Lighting));
}

void TMainWindow::LightApplyButtonClick()
{
    RunToolApply(&OperationOf(TOperationCode::Lighting));
}

void TMainWindow::LightPositionImageMouseDown(Qt::MouseButton /*Button*/, int X, int Y)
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

void TMainWindow::DrawLightPosition()
{
    if (!ActiveImage || ActiveImage->Width() < 1 || ui->MainImage->PictureWidth() < 1)
        return;
    if (ui->MainPageControl->currentIndex() != 2 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
    ActiveImage->SetLightPosition(0, 0, QuickPreviewScale(ui->LightPositionImage));
}

void TMainWindow::SpecialEffectsPageControlChange()
{
    if (!ActiveImage || ActiveImage->Width() < 1 ||
        ui->SpecialEffectsPageControl->currentIndex() != 1)
        return;
    ActiveImage->SetLightPosition(0, 0, QuickPreviewScale(ui->LightPositionImage));
}

// ---- Artistic effects -------------------------------------------------------------

void TMainWindow::ArtisticRadioGroupClick()
{
    const int filter = RadioGroupIndex(FArtisticRadioGroup);
    if (filter < 0)
        return;
    ui->ArtisticPageControl->setCurrentIndex(filter);
    ActiveGUI->ArtisticFilter = filter;
}

void TMainWindow::ArtisticPreviewButtonClick()
{
    RunToolPreview(ArtisticOperation(ActiveGUI->ArtisticFilter));
}

void TMainWindow::ArtisticApplyButtonClick()
{
    RunToolApply(ArtisticOperation(ActiveGUI->ArtisticFilter));
}
