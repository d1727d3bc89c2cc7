// The main window's live settings and the image adjustments page: the parts
// of GUIChange that copy the filter controls into the settings record and
// write back what changed, the quick previews beside the controls, putting
// the adjustment controls back to their defaults, and the Preview, Apply,
// Cancel, Undo and Redo handlers with their progress display.
#include "VCL_dependent.h"

#include "Controls.h"
#include "ui_VCL_dependent.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

QString Caption(const std::string& Text)
{
    return QString::fromStdString(Text);
}

// Round to nearest, ties to even, kept inside the range of an int.
int RoundToInt(double Value)
{
    if (!(Value == Value))
        return 0;
    return int(std::clamp(std::nearbyint(Value), double(INT_MIN), double(INT_MAX)));
}

// Operation codes of the batch for the six adjustment pages, by page.
constexpr int AdjustmentPageCodes[6] = {0, 2, 1, 3, 4, 5};

// The smallest side the resize edits accept.
constexpr int MinimumResizeSide = 16;

}  // namespace

// ---- Connections --------------------------------------------------------------

void TMainForm::ConnectAdjustmentHandlers()
{
    // Every scroll bar, combo box, edit and check box of the three tool pages
    // runs GUIChange, except the automatic process selector and the
    // convolution matrix edits, which have handlers of their own.
    const QStringList ownHandlers{"AutoProcessComboBox", "CDivEdit", "CAddEdit"};
    const QRegularExpression matrixEdit("^C[0-4][0-4]Edit$");
    for (QWidget* page :
         {ui->ImageAdjustmentsTabSheet, ui->EnhancementToolsTabSheet, ui->SpecialEffectsTabSheet}) {
        for (QWidget* control : page->findChildren<QWidget*>()) {
            const QString name = control->objectName();
            if (ownHandlers.contains(name) || matrixEdit.match(name).hasMatch())
                continue;
            // A setting bar grows to the right with the arrow keys and the
            // wheel, unlike a bar that scrolls a view.
            if (auto* bar = qobject_cast<QScrollBar*>(control))
                bar->setInvertedControls(false);
            if (qobject_cast<QScrollBar*>(control) || qobject_cast<QComboBox*>(control) ||
                qobject_cast<QCheckBox*>(control) || qobject_cast<QLineEdit*>(control))
                ConnectToGUIChange(control);
        }
    }
    for (QAction* item :
         {ui->BrightnessContrast1, ui->SharpenBlur1, ui->HueSaturation1, ui->LevelsGama1,
          ui->ResizeCrop1, ui->Rotation1, ui->Enhancementtools1, ui->Convolution1,
          ui->Lightningeffects1, ui->DiffuseGlow1, ui->EdgeDetect1, ui->Emboss1, ui->Icey1,
          ui->Painting1})
        ConnectToGUIChange(item);

    auto click = [this](QPushButton* Button, void (TMainForm::*Handler)()) {
        connect(Button, &QPushButton::clicked, this,
                [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
    };
    click(ui->ImageAdjustmentsPreviewButton, &TMainForm::ImageAdjustmentsPreviewButtonClick);
    click(ui->ImageAdjustmentsApplyButton, &TMainForm::ImageAdjustmentsApplyButtonClick);
    click(ui->ImageAdjustmentsCancelButton, &TMainForm::ImageAdjustmentsCancelButtonClick);
    click(ui->ArtisticCancelButton, &TMainForm::ImageAdjustmentsCancelButtonClick);
    ConnectMenuItem(ui->Undo1, [this] { Undo1Click(); });
    ConnectMenuItem(ui->Redo1, [this] { Redo1Click(); });
}

// ---- GUIChange: the controls into the settings record -------------------------

void TMainForm::CopyFilterControls(QObject* Sender)
{
    TActiveGUI& g = *ActiveGUI;

    // Every filter control into the record; the setters flag what changed.
    g.SetAmbienceIntensity(ui->AmbienceIntensityScrollBar->value());
    g.SetAutoProcessStrength(ui->AutoProcessStrengthScrollBar->value());
    g.SetMaximizeLuminance(ui->BrightnessContrastMaximizeLuminanceRangeCheckBox->isChecked());
    g.SetBrightness(ui->BrightnessScrollBar->value());
    g.SetBumpMapHeight(ui->BumpMapHeightScrollBar->value());
    g.SetContrast(ui->ContrastScrollBar->value());
    g.SetBottomCrop(ui->BottomCropScrollBar->value());
    g.SetLeftCrop(ui->LeftCropScrollBar->value());
    g.SetRightCrop(ui->RightCropScrollBar->value());
    g.SetTopCrop(ui->TopCropScrollBar->value());
    g.Deblock = ui->DeBlockCheckBox->isChecked();
    g.SetDeNoiseStrength(ui->DeNoiseScrollBar->value());
    g.Dering = ui->DeRingCheckBox->isChecked();
    g.SetClearAmount(ui->DGClearAmmountScrollBar->value());
    g.SetGlowAmount(ui->DGGlowAmmountScrollBar->value());
    g.SetGlowStrength(ui->DGGlowStrengthScrollBar->value());
    g.SetEdgeAmount(ui->EdgeAmmountScrollBar->value());
    g.SetEdgeRadius(ui->EdgeRadiusScrollBar->value());
    g.SetEdgeStrength(ui->EdgeStrengthScrollBar->value());
    g.SetEmbossRadius(ui->EmbossRadiusScrollBar->value());
    g.SetEmbossStrength(ui->EmbossStrengthScrollBar->value());
    g.EmbossType = ui->EmbossTypeComboBox->currentIndex();
    g.EqualizeMode = ui->EqualizeComboBox->currentIndex();
    g.SetEqualizeStrength(ui->EqualizeStrengthScrollBar->value());
    g.FixChrominance = ui->FixChrominanceCheckBox->isChecked();
    g.SetGlowIntensity(ui->GlowIntensityScrollBar->value());
    g.SetGlowRadius(ui->GlowRadiusScrollBar->value());
    g.SetHorizontalMirror(ui->HorizontalMirrorCheckBox->isChecked());
    g.SetMaximizeChrominance(ui->HueSaturationMaximizeChrominanceCheckBox->isChecked());
    g.HighQuality = ui->HueSaturationBlurChrominanceCheckBox->isChecked();
    g.SetHue(ui->HueScrollBar->value());
    g.SetAdjustmentPage(ui->ImageAdjustmentsComboBox->currentIndex());
    g.SetColorizationStrength(ui->IceyColorizationStrengthScrollBar->value());
    g.SetIceyRadius(ui->IceyRadiusScrollBar->value());
    g.SetLevelsChannel(ui->LevelsComboBox->currentIndex());
    g.SetInputGamma(ui->LevelsInputGamaScrollBar->value());
    g.SetLightIntensity(ui->LightIntensityScrollBar->value());
    g.SetLightRadius(ui->LightRadiusScrollBar->value());

    // A levels limit is read only from its own bar: the partner bar is moved
    // afterwards to the value the setter gave it. A limit not read in this
    // run has not changed in it, whatever an earlier run left in its flag.
    g.InputMaxChanged = false;
    g.InputMinChanged = false;
    g.OutputMaxChanged = false;
    g.OutputMinChanged = false;
    if (Sender == ui->LevelsInputMaxScrollBar)
        g.SetInputMax(ui->LevelsInputMaxScrollBar->value());
    if (Sender == ui->LevelsInputMinScrollBar)
        g.SetInputMin(ui->LevelsInputMinScrollBar->value());
    g.SetOutputGamma(ui->LevelsOutputGamaScrollBar->value());
    if (Sender == ui->LevelsOutputMaxScrollBar)
        g.SetOutputMax(ui->LevelsOutputMaxScrollBar->value());
    if (Sender == ui->LevelsOutputMinScrollBar)
        g.SetOutputMin(ui->LevelsOutputMinScrollBar->value());

    // The resize edits: a text that is not a number is replaced by the last
    // number (writing it back runs GUIChange again, which then finds it).
    // While the user types into one, its text may be empty or partial: the
    // record keeps the last number, and the text is put right when editing
    // ends.
    g.SetNewHeight(ui->NewHeightEdit->text().toStdString());
    if (!EditInProgress(ui->NewHeightEdit))
        ui->NewHeightEdit->setText(Caption(g.NewHeightText));
    g.SetNewWidth(ui->NewWidthEdit->text().toStdString());
    if (!EditInProgress(ui->NewWidthEdit))
        ui->NewWidthEdit->setText(Caption(g.NewWidthText));

    // The other edit follows the one the user typed into, in the picture's
    // proportions (none before a picture is taken in).
    if (!(g.AspectRatio > 0.0)) {
        // nothing to keep
    } else if (Sender == ui->NewHeightEdit) {
        if (RoundToInt(g.NewWidth / g.AspectRatio) != g.NewHeight)
            ui->NewWidthEdit->setText(QString::number(RoundToInt(g.NewHeight * g.AspectRatio)));
    } else if (Sender == ui->NewWidthEdit) {
        if (RoundToInt(g.NewHeight * g.AspectRatio) != g.NewWidth)
            ui->NewHeightEdit->setText(QString::number(RoundToInt(g.NewWidth / g.AspectRatio)));
    }

    g.SetPaintingBrushRadius(ui->PaintingBrushRadiusScrollBar->value());
    g.SetPreciseRotation(ui->PreciseRotationScrollBar->value());
}

void TMainForm::CopyMoreFilterControls()
{
    TActiveGUI& g = *ActiveGUI;
    g.ResizeMode = ui->ResizeModeComboBox->currentIndex();
    g.SetRoughRotation(ui->RoughRotationComboBox->currentIndex());
    g.SetSaturation(ui->SaturationScrollBar->value());
    g.SetSharpenBlurRadius(ui->SharpenBlurRadiusScrollBar->value());
    g.SetSmartTolerance(ui->SmartSharpenBlurToleranceScrollBar->value());
    g.SetSharpenBlurType(ui->SharpenBlurTypeComboBox->currentIndex());
    g.SetSharpness(ui->SharpnessScrollBar->value());
    g.SetVerticalMirror(ui->VerticalMirrorCheckBox->isChecked());
}

// ---- GUIChange: filter pages chosen from the menu, changed values shown -------

void TMainForm::ShowFilterChanges(QObject* Sender)
{
    TActiveGUI& g = *ActiveGUI;

    // "Filters" menu, image adjustments: the page is shown further down.
    const QAction* adjustmentItems[6] = {ui->BrightnessContrast1, ui->SharpenBlur1,
                                         ui->HueSaturation1, ui->LevelsGama1,
                                         ui->ResizeCrop1, ui->Rotation1};
    for (int i = 0; i < 6; ++i)
        if (Sender == adjustmentItems[i])
            g.ShowAdjustmentPage(i);

    const bool toolbar = g.ToolbarVisible;
    auto setToolTabsVisible = [this, toolbar] {
        for (int i = 0; i < 3; ++i)
            ui->MainPageControl->setTabVisible(i, toolbar);
    };

    // Lighting.
    if (g.AmbienceIntensityChanged || g.BumpMapHeightChanged || g.GlowIntensityChanged ||
        g.GlowRadiusChanged || g.LightIntensityChanged || g.LightRadiusChanged) {
        if (g.AmbienceIntensityChanged)
            ui->AmbienceIntensityGroupBox->setTitle(Caption(g.AmbienceIntensityCaption));
        if (g.BumpMapHeightChanged)
            ui->BumpMapHeightGroupBox->setTitle(Caption(g.BumpMapHeightCaption));
        if (g.GlowIntensityChanged)
            ui->GlowIntensityGroupBox->setTitle(Caption(g.GlowIntensityCaption));
        if (g.GlowRadiusChanged)
            ui->GlowRadiusGroupBox->setTitle(Caption(g.GlowRadiusCaption));
        if (g.LightIntensityChanged)
            ui->LightIntensityGroupBox->setTitle(Caption(g.LightIntensityCaption));
        if (g.LightRadiusChanged)
            ui->LightRadiusGroupBox->setTitle(Caption(g.LightRadiusCaption));
    }
    if (g.AutoProcessStrengthChanged)
        ui->AutoProcessStrengthGroupBox->setTitle(Caption(g.AutoProcessStrengthCaption));

    // Brightness and contrast.
    if (g.BrightnessChanged || g.ContrastChanged || g.MaximizeLuminanceChanged) {
        if (g.BrightnessChanged)
            ui->BrightnessGroupBox->setTitle(Caption(g.BrightnessCaption));
        if (g.ContrastChanged)
            ui->ContrastGroupBox->setTitle(Caption(g.ContrastCaption));
        DrawQuickPreview();
    }

    // Crop: the proportions of what remains, and the resize edits follow.
    if (g.BottomCropChanged || g.LeftCropChanged || g.RightCropChanged || g.TopCropChanged) {
        if (g.BottomCropChanged)
            ui->BottomCropGroupBox->setTitle(Caption(g.BottomCropCaption));
        if (g.LeftCropChanged)
            ui->LeftCropGroupBox->setTitle(Caption(g.LeftCropCaption));
        if (g.RightCropChanged)
            ui->RightCropGroupBox->setTitle(Caption(g.RightCropCaption));
        if (g.TopCropChanged)
            ui->TopCropGroupBox->setTitle(Caption(g.TopCropCaption));
        const int keptWidth = ActiveImage->FWidth - g.LeftCrop - g.RightCrop;
        const int keptHeight = ActiveImage->FHeight - g.TopCrop - g.BottomCrop;
        // Without a picture nothing is kept and there are no proportions.
        if (keptWidth > 0 && keptHeight > 0) {
            g.AspectRatio = double(keptWidth) / double(keptHeight);
            if (g.BottomCropChanged || g.TopCropChanged)
                ui->NewHeightEdit->setText(
                    QString::number(RoundToInt(g.NewWidth / g.AspectRatio)));
            if (g.LeftCropChanged || g.RightCropChanged)
                ui->NewWidthEdit->setText(
                    QString::number(RoundToInt(g.NewHeight * g.AspectRatio)));
        }
        DrawQuickPreview();
    }

    if (g.DeNoiseStrengthChanged)
        ui->DeNoiseStrengthGroupBox->setTitle(Caption(g.DeNoiseStrengthCaption));

    // Diffuse glow, edge detect, emboss, equalize.
    if (g.ClearAmountChanged)
        ui->DGClearAmmountGroupBox->setTitle(Caption(g.ClearAmountCaption));
    if (g.GlowAmountChanged)
        ui->DGGlowAmmountGroupBox->setTitle(Caption(g.GlowAmountCaption));
    if (g.GlowStrengthChanged)
        ui->DGGlowStrengthGroupBox->setTitle(Caption(g.GlowStrengthCaption));
    if (g.EdgeAmountChanged)
        ui->EdgeAmmountGroupBox->setTitle(Caption(g.EdgeAmountCaption));
    if (g.EdgeRadiusChanged)
        ui->EdgeRadiusGroupBox->setTitle(Caption(g.EdgeRadiusCaption));
    if (g.EdgeStrengthChanged)
        ui->EdgeStrengthGroupBox->setTitle(Caption(g.EdgeStrengthCaption));
    if (g.EmbossRadiusChanged)
        ui->EmbossRadiusGroupBox->setTitle(Caption(g.EmbossRadiusCaption));
    if (g.EmbossStrengthChanged)
        ui->EmbossStrengthGroupBox->setTitle(Caption(g.EmbossStrengthCaption));
    if (g.EqualizeStrengthChanged)
        ui->EqualizeStrengthGroupBox->setTitle(Caption(g.EqualizeStrengthCaption));

    // Hue and saturation.
    if (g.HueChanged || g.SaturationChanged || g.MaximizeChrominanceChanged) {
        if (g.HueChanged)
            ui->HueGroupBox->setTitle(Caption(g.HueCaption));
        if (g.SaturationChanged)
            ui->SaturationGroupBox->setTitle(Caption(g.SaturationCaption));
        DrawQuickPreview();
    }

    // "Filters" menu, enhancement tools and special effects.
    if (Sender == ui->Enhancementtools1) {
        setToolTabsVisible();
        ui->MainPageControl->setCurrentIndex(1);
        ui->MainPageControl->setVisible(true);
    }
    const QAction* effectItems[7] = {ui->Convolution1, ui->Lightningeffects1, ui->DiffuseGlow1,
                                     ui->EdgeDetect1,  ui->Emboss1,           ui->Icey1,
                                     ui->Painting1};
    for (int i = 0; i < 7; ++i) {
        if (Sender != effectItems[i])
            continue;
        setToolTabsVisible();
        for (int t = 0; t < 3; ++t)
            ui->SpecialEffectsPageControl->setTabVisible(t, toolbar);
        ui->ArtisticRadioGroup->setVisible(toolbar);
        ui->MainPageControl->setCurrentIndex(2);
        ui->MainPageControl->setVisible(true);
        if (i < 2) {
            ui->SpecialEffectsPageControl->setCurrentIndex(i);
        } else {
            const int k = i - 2;
            ui->SpecialEffectsPageControl->setCurrentIndex(2);
            SetRadioGroupIndex(FArtisticRadioGroup, k);
            g.ArtisticFilter = k;
            ui->ArtisticPageControl->setCurrentIndex(k);
        }
    }

    // The adjustment page chosen in the selector or from the menu.
    if (g.AdjustmentPageChanged) {
        ui->ImageAdjustmentsPageControl->setCurrentIndex(g.AdjustmentPage);
        ui->ImageAdjustmentsComboBox->setCurrentIndex(g.AdjustmentPage);
        setToolTabsVisible();
        ui->ImageAdjustmentsUpperPanel->setVisible(toolbar);
        ui->MainPageControl->setVisible(true);
        ui->MainPageControl->setCurrentIndex(g.MainPage);
        DrawQuickPreview();
    }

    // Icey.
    if (g.ColorizationStrengthChanged)
        ui->IceyColorizationStrengthGroupBox->setTitle(Caption(g.ColorizationStrengthCaption));
    if (g.IceyRadiusChanged)
        ui->IceyRadiusGroupBox->setTitle(Caption(g.IceyRadiusCaption));

    // Levels: the partner of a moved limit follows on screen.
    if (g.InputMaxChanged || g.InputMinChanged || g.OutputMaxChanged || g.OutputMinChanged ||
        g.LevelsChannelChanged || g.InputGammaChanged || g.OutputGammaChanged) {
        if (g.InputMaxChanged)
            SetScrollBarPosition(ui->LevelsInputMinScrollBar, g.InputMin);
        if (g.InputMinChanged)
            SetScrollBarPosition(ui->LevelsInputMaxScrollBar, g.InputMax);
        if (g.OutputMaxChanged)
            SetScrollBarPosition(ui->LevelsOutputMinScrollBar, g.OutputMin);
        if (g.OutputMinChanged)
            SetScrollBarPosition(ui->LevelsOutputMaxScrollBar, g.OutputMax);
        DrawQuickPreview();
    }

    if (g.PaintingBrushRadiusChanged)
        ui->PaintingBrushRadiusGroupBox->setTitle(Caption(g.PaintingBrushRadiusCaption));

    // Rotation and mirror.
    if (g.PreciseRotationChanged || g.RoughRotationChanged || g.VerticalMirrorChanged ||
        g.HorizontalMirrorChanged) {
        if (g.PreciseRotationChanged)
            ui->PreciseRotationGroupBox->setTitle(Caption(g.PreciseRotationCaption));
        DrawQuickPreview();
    }

    // Sharpen and blur: the smart blur only blurs, and only it has a
    // tolerance.
    if (g.SharpenBlurRadiusChanged || g.SmartToleranceChanged || g.SharpenBlurTypeChanged ||
        g.SharpnessChanged) {
        if (g.SharpenBlurRadiusChanged)
            ui->SharpenBlurRadiusGroupBox->setTitle(Caption(g.SharpenBlurRadiusCaption));
        if (g.SmartToleranceChanged)
            ui->SmartSharpenBlurToleranceGroupBox->setTitle(Caption(g.SmartToleranceCaption));
        if (g.SharpenBlurTypeChanged)
            ui->SmartSharpenBlurToleranceScrollBar->setEnabled(g.SmartBlurSelected);
        if (g.SharpnessChanged)
            ui->SharpnessGroupBox->setTitle(Caption(g.SharpnessCaption));
        if (g.SharpenBlurTypeChanged) {
            if (g.SharpenBlurType == 3) {
                if (ui->SharpnessScrollBar->value() > 0)
                    SetScrollBarPosition(ui->SharpnessScrollBar, 0);
                ui->SharpnessScrollBar->setMaximum(0);
            } else {
                ui->SharpnessScrollBar->setMaximum(100);
            }
        }
    }
}

// ---- Quick previews -------------------------------------------------------------

double TMainForm::QuickPreviewScale(const QWidget* Control) const
{
    // The working image, which the quick previews reduce, fitted into the
    // control with a 2-pixel margin, never enlarged. (The main image may be
    // showing a preview of another size.)
    const double width = ActiveImage->FWidth;
    const double height = ActiveImage->FHeight;
    if (width <= 0 || height <= 0)
        return 0.0;
    const double scale =
        std::min((Control->height() - 4) / height, (Control->width() - 4) / width);
    return std::min(scale, 1.0);
}

void TMainForm::DrawQuickPreview()
{
    // While a bar is dragged its positions come faster than previews can be
    // drawn: one preview is drawn when the queue is empty, with the position
    // reached by then, and the ones in between are dropped.
    if (FDraggedBars > 0) {
        if (!FQuickPreviewPending) {
            FQuickPreviewPending = true;
            QTimer::singleShot(0, this, [this] {
                if (FQuickPreviewPending)
                    Guard([this] { DrawQuickPreviewNow(); });
            });
        }
        return;
    }
    DrawQuickPreviewNow();
}

void TMainForm::DrawQuickPreviewNow()
{
    FQuickPreviewPending = false;
    if (!ActiveImage || ui->MainImage->PictureWidth() < 1 || ActiveImage->FWidth < 1)
        return;
    TActiveGUI& g = *ActiveGUI;
    // The page shown, whether or not the tabs are.
    if (ui->MainPageControl->currentIndex() == 0) {
        switch (g.AdjustmentPage) {
        case 0:
            g.RenderTarget = 1;
            ActiveImage->QuickPreviewBrightnessContrast(
                g.Brightness, g.Contrast, QuickPreviewScale(ui->BrightnessContrastPreviewImage),
                g.MaximizeLuminance);
            break;
        case 2:
            g.RenderTarget = 2;
            ActiveImage->QuickPreviewHueSaturation(g.Hue, g.Saturation,
                                                   QuickPreviewScale(ui->HueSaturationPreviewImage),
                                                   g.HighQuality, g.MaximizeChrominance);
            break;
        case 3:
            g.RenderTarget = 5;
            ActiveImage->DrawHistogram(g.LevelsChannel);
            g.RenderTarget = 6;
            ActiveImage->QuickPreviewLevels(g.InputMin, g.InputMax, g.InputGamma, g.OutputMin,
                                            g.OutputMax, g.OutputGamma, g.LevelsChannel,
                                            QuickPreviewScale(ui->LevelsPreviewImage));
            break;
        case 4:
            if (g.CropPreviewSuspended)
                break;
            g.RenderTarget = 3;
            // Fitted into the picture control inside the crop preview frame,
            // so that the whole kept part is on screen.
            ActiveImage->QuickPreviewCrop(g.LeftCrop, g.RightCrop, g.TopCrop, g.BottomCrop,
                                          ui->CropPreviewImage->width(),
                                          ui->CropPreviewImage->height());
            break;
        case 5:
            g.RenderTarget = 4;
            ActiveImage->QuickPreviewRotation(g.PreciseRotation, g.RoughRotation,
                                              g.HorizontalMirror, g.VerticalMirror,
                                              ui->RotationPreviewImage->width(),
                                              ui->RotationPreviewImage->height());
            break;
        default:
            break;  // sharpen/blur has no quick preview
        }
    }
    // Whatever the adjustment page, the lighting page's picture when shown.
    DrawLightPosition();
}

// ---- Back to the defaults -------------------------------------------------------

void TMainForm::ResetImageAdjustmentsPages()
{
    TActiveGUI& g = *ActiveGUI;
    ui->MainPageControl->setVisible(g.ToolbarVisible);
    SetScrollBarPosition(ui->BrightnessScrollBar, 100);
    SetScrollBarPosition(ui->ContrastScrollBar, 100);

    // The crop bars move together; the crop preview is drawn once, later.
    g.CropPreviewSuspended = true;
    for (QScrollBar* bar : {ui->LeftCropScrollBar, ui->RightCropScrollBar, ui->TopCropScrollBar,
                            ui->BottomCropScrollBar})
        SetScrollBarPosition(bar, 0);
    // The two maxima of a direction add up to the side less 16, so cropping
    // always leaves at least 16 pixels.
    const int w = ui->MainImage->PictureWidth();
    const int h = ui->MainImage->PictureHeight();
    if (w <= 16) {
        ui->LeftCropScrollBar->setEnabled(false);
        ui->RightCropScrollBar->setEnabled(false);
    } else {
        ui->LeftCropScrollBar->setMaximum((w - 15) / 2);
        ui->RightCropScrollBar->setMaximum((w - 16) / 2);
        ui->LeftCropScrollBar->setEnabled(true);
        ui->RightCropScrollBar->setEnabled(true);
    }
    if (h <= 16) {
        ui->TopCropScrollBar->setEnabled(false);
        ui->BottomCropScrollBar->setEnabled(false);
    } else {
        ui->TopCropScrollBar->setMaximum((h - 15) / 2);
        ui->BottomCropScrollBar->setMaximum((h - 16) / 2);
        ui->TopCropScrollBar->setEnabled(true);
        ui->BottomCropScrollBar->setEnabled(true);
    }
    g.CropPreviewSuspended = false;

    SetScrollBarPosition(ui->HueScrollBar, 0);
    SetScrollBarPosition(ui->LevelsInputGamaScrollBar, 50);
    SetScrollBarPosition(ui->LevelsInputMaxScrollBar, 255);
    SetScrollBarPosition(ui->LevelsInputMinScrollBar, 0);
    SetScrollBarPosition(ui->LevelsOutputGamaScrollBar, 50);
    SetScrollBarPosition(ui->LevelsOutputMaxScrollBar, 255);
    SetScrollBarPosition(ui->LevelsOutputMinScrollBar, 0);

    if (ActiveImage->FWidth > 0) {
        // The proportions of the picture as it is now (a turn or resize may
        // have changed them), so that the edits keep the two numbers given.
        g.AspectRatio = double(ActiveImage->FWidth) / double(ActiveImage->FHeight);
        ui->NewHeightEdit->setText(QString::number(ActiveImage->FHeight));
        ui->NewWidthEdit->setText(QString::number(ActiveImage->FWidth));
        ShowOriginalSize();
    }

    SetScrollBarPosition(ui->SaturationScrollBar, 100);
    SetScrollBarPosition(ui->SharpenBlurRadiusScrollBar, 1);
    SetScrollBarPosition(ui->SmartSharpenBlurToleranceScrollBar, 32);
    ui->SharpenBlurTypeComboBox->setCurrentIndex(0);
    SetScrollBarPosition(ui->SharpnessScrollBar, 0);
    ui->RoughRotationComboBox->setCurrentIndex(0);
    SetScrollBarPosition(ui->PreciseRotationScrollBar, 0);
    ui->HorizontalMirrorCheckBox->setChecked(false);
    ui->VerticalMirrorCheckBox->setChecked(false);
    // The combo boxes raise no event when set from here: bring the record in
    // line with them now.
    GUIChange(nullptr);
}

void TMainForm::ShowOriginalSize()
{
    ui->OriginalWidthPanel->setCaption("Original width: " + QString::number(ActiveImage->FWidth));
    ui->OriginalHeightPanel->setCaption("Original height: " +
                                        QString::number(ActiveImage->FHeight));
}

// ---- Preview, apply, cancel -------------------------------------------------------

void TMainForm::ShowProgressPanel()
{
    ui->ProgressBar->setValue(0);
    ui->ProgressPanel->show();
    // On screen before the work starts: the filter holds the GUI thread.
    ui->ProgressPanel->RepaintNow();
    ui->ProgressBar->repaint();
}

void TMainForm::HideProgressPanel()
{
    ui->ProgressPanel->hide();
}

void TMainForm::RaiseResizeEditsToMinimum()
{
    // Each change runs GUIChange, which keeps the proportions.
    if (ActiveGUI->NewHeight < MinimumResizeSide)
        ui->NewHeightEdit->setText(QString::number(MinimumResizeSide));
    if (ActiveGUI->NewWidth < MinimumResizeSide)
        ui->NewWidthEdit->setText(QString::number(MinimumResizeSide));
}

namespace {

// The Preview or Apply operation of an adjustment page with the settings
// record's values.
void RunAdjustment(TActiveImage& Doc, const TActiveGUI& g, int Page, bool Apply)
{
    switch (Page) {
    case 0:
        Apply ? Doc.ApplyBrightnessContrast(g.Brightness, g.Contrast, g.MaximizeLuminance)
              : Doc.PreviewBrightnessContrast(g.Brightness, g.Contrast, g.MaximizeLuminance);
        break;
    case 1:
        Apply ? Doc.ApplySharpenBlur(g.Sharpness, g.SharpenBlurRadius, g.SharpenBlurType,
                                     g.SmartTolerance)
              : Doc.PreviewSharpenBlur(g.Sharpness, g.SharpenBlurRadius, g.SharpenBlurType,
                                       g.SmartTolerance);
        break;
    case 2:
        Apply ? Doc.ApplyHueSaturation(g.Hue, g.Saturation, g.HighQuality, g.MaximizeChrominance)
              : Doc.PreviewHueSaturation(g.Hue, g.Saturation, g.HighQuality,
                                         g.MaximizeChrominance);
        break;
    case 3:
        Apply ? Doc.ApplyLevels(g.InputMin, g.InputMax, g.InputGamma, g.OutputMin, g.OutputMax,
                                g.OutputGamma, g.LevelsChannel)
              : Doc.PreviewLevels(g.InputMin, g.InputMax, g.InputGamma, g.OutputMin,
                                  g.OutputMax, g.OutputGamma, g.LevelsChannel);
        break;
    case 4:
        Apply ? Doc.ApplyResizeCrop(g.NewWidth, g.NewHeight, g.ResizeMode, g.LeftCrop,
                                    g.RightCrop, g.TopCrop, g.BottomCrop)
              : Doc.PreviewResizeCrop(g.NewWidth, g.NewHeight, g.ResizeMode, g.LeftCrop,
                                      g.RightCrop, g.TopCrop, g.BottomCrop);
        break;
    case 5:
        Apply ? Doc.ApplyRotation(g.PreciseRotation, g.RoughRotation, g.HorizontalMirror,
                                  g.VerticalMirror)
              : Doc.PreviewRotation(g.PreciseRotation, g.RoughRotation, g.HorizontalMirror,
                                    g.VerticalMirror);
        break;
    default:
        break;
    }
}

}  // namespace

void TMainForm::ImageAdjustmentsPreviewButtonClick()
{
    if (ActiveImage->FWidth == 0)
        return;
    RaiseResizeEditsToMinimum();
    const int page = ActiveGUI->AdjustmentPage;
    RunPreview([g = *ActiveGUI, page](TActiveImage& Doc) { RunAdjustment(Doc, g, page, false); },
               [this] {
                   // A preview of another size is shown whole.
                   SizeMainImage();
                   CentreMainImage();
               });
}

void TMainForm::ImageAdjustmentsApplyButtonClick()
{
    if (ActiveImage->FWidth == 0)
        return;
    RaiseResizeEditsToMinimum();
    const int page = ActiveGUI->AdjustmentPage;
    RunApply([g = *ActiveGUI, page](TActiveImage& Doc) { RunAdjustment(Doc, g, page, true); },
             [this, page, settings = *ActiveGUI] {
                 if (page >= 0 && page < 6)
                     RecordBatchStep(AdjustmentPageCodes[page], TConvolutionMatrix(), &settings);
                 else
                     Batch.UnrecordedApply();
                 ResetImageAdjustmentsPages();
                 SizeMainImage();
                 if (page == 4 || page == 5) {
                     // The size may have changed.
                     CentreMainImage();
                     ActiveGUI->AspectRatio =
                         double(ActiveImage->FWidth) / double(ActiveImage->FHeight);
                     ShowOriginalSize();
                 }
             });
}

void TMainForm::ImageAdjustmentsCancelButtonClick()
{
    // While a filter runs, Cancel stops it and nothing else.
    if (RunActive()) {
        CancelRun();
        return;
    }
    if (ActiveImage->FWidth > 0) {
        ActiveGUI->RenderTarget = 0;
        ActiveImage->Refresh();
        SizeMainImage();
        CentreMainImage();
    }
    ResetImageAdjustmentsPages();
}

// ---- Undo and redo --------------------------------------------------------------

void TMainForm::Undo1Click()
{
    if (ActiveImage->FWidth == 0)
        return;
    ActiveGUI->RenderTarget = 0;
    const bool undone = ActiveImage->FCanUndo;
    FUnsavedChanges = FUnsavedChanges || undone;
    ActiveImage->Undo();
    AfterHistoryStep();
    // While recording, the undone filter leaves the batch too.
    if (undone)
        Batch.DeleteLastStep(*ActiveGUI);
}

void TMainForm::Redo1Click()
{
    if (ActiveImage->FWidth == 0)
        return;
    ActiveGUI->RenderTarget = 0;
    const bool redone = ActiveImage->FCanRedo;
    FUnsavedChanges = FUnsavedChanges || redone;
    ActiveImage->Redo();
    AfterHistoryStep();
    if (redone)
        Batch.UndeleteLastStep(*ActiveGUI);
}

void TMainForm::AfterHistoryStep()
{
    ResetImageAdjustmentsPages();
    SizeMainImage();
    CentreMainImage();
    HideProgressPanel();
    ActiveGUI->AspectRatio = double(ActiveImage->FWidth) / double(ActiveImage->FHeight);
    ShowOriginalSize();
    DrawQuickPreview();
}

// RecordBatchStep, storing a step while recording: VCL_dependentBatch.cpp.
