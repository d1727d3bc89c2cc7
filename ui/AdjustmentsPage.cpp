// The main window's live settings and the image adjustments page: the parts
// of GUIChange that copy the filter controls into the settings record and
// write back what changed, the quick previews beside the controls, putting
// the adjustment controls back to their defaults, and the Preview, Apply,
// Cancel, Undo and Redo handlers with their progress display.
#include "MainWindow.h"

#include "Controls.h"
#include "Operations.h"
#include "SettingsTable.h"
#include "ui_MainWindow.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QRubberBand>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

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

// The operations of the six adjustment pages, by page.
constexpr TOperationCode AdjustmentPageOperations[6] = {
    TOperationCode::BrightnessContrast, TOperationCode::SharpenBlur,
    TOperationCode::HueSaturation,      TOperationCode::Levels,
    TOperationCode::ResizeCrop,         TOperationCode::Rotation};

// The operation of adjustment page Page; nullptr for no page.
const TOperation* AdjustmentOperation(int Page)
{
    return Page >= 0 && Page < 6 ? &OperationOf(AdjustmentPageOperations[Page]) : nullptr;
}

// The smallest side the resize edits accept.
constexpr int MinimumResizeSide = 16;

// GUIChange reads the controls of the table from this field's on only after
// it has opened a recent file.
constexpr const char* FirstControlAfterRecentFiles = "ResizeMode";

}  // namespace

// ---- Connections --------------------------------------------------------------

void TMainWindow::ConnectAdjustmentHandlers()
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
    for (QAction* item : {ui->BrightnessContrast1, ui->SharpenBlur1, ui->HueSaturation1,
                          ui->LevelsGama1, ui->ResizeCrop1, ui->Rotation1, ui->Enhancementtools1,
                          ui->Convolution1, ui->Lightningeffects1, ui->DiffuseGlow1,
                          ui->EdgeDetect1, ui->Emboss1, ui->Icey1, ui->Painting1})
        ConnectToGUIChange(item);

    auto click = [this](QPushButton* Button, void (TMainWindow::*Handler)()) {
        connect(Button, &QPushButton::clicked, this,
                [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
    };
    click(ui->ImageAdjustmentsPreviewButton, &TMainWindow::ImageAdjustmentsPreviewButtonClick);
    click(ui->ImageAdjustmentsApplyButton, &TMainWindow::ImageAdjustmentsApplyButtonClick);
    click(ui->ImageAdjustmentsCancelButton, &TMainWindow::ImageAdjustmentsCancelButtonClick);
    click(ui->ArtisticCancelButton, &TMainWindow::ImageAdjustmentsCancelButtonClick);
    ConnectMenuItem(ui->Undo1, [this] { Undo1Click(); });
    ConnectMenuItem(ui->Redo1, [this] { Redo1Click(); });
}

// ---- Values beside the levels bars, typed crops, a crop dragged on the picture ---

void TMainWindow::BuildAdjustmentControls()
{
    // The six levels bars have no caption of their own: each shows its
    // value on its right (the gammas as the knee's place in percent).
    for (QScrollBar* bar : {ui->LevelsInputMinScrollBar, ui->LevelsInputMaxScrollBar,
                            ui->LevelsInputGamaScrollBar, ui->LevelsOutputMinScrollBar,
                            ui->LevelsOutputMaxScrollBar, ui->LevelsOutputGamaScrollBar}) {
        QBoxLayout* row = nullptr;
        for (QBoxLayout* box : ui->AdjustLevelsGroupBox->findChildren<QBoxLayout*>())
            if (box->indexOf(bar) >= 0)
                row = box;
        auto* value = new QLabel(ui->AdjustLevelsGroupBox);
        value->setObjectName(bar->objectName().replace("ScrollBar", "Value"));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance("255 %") + 4);
        const bool percent = bar->objectName().contains("Gama");
        auto show = [value, percent](int Value) {
            value->setText(QString::number(Value) + (percent ? " %" : ""));
        };
        show(bar->value());
        connect(bar, &QScrollBar::valueChanged, value, show);
        if (row)
            row->addWidget(value);
    }

    // Each crop bar has an edit beside it for a typed number of pixels; both
    // feed the same setting, limited alike.
    for (QScrollBar* bar : {ui->LeftCropScrollBar, ui->RightCropScrollBar, ui->TopCropScrollBar,
                            ui->BottomCropScrollBar}) {
        auto* group = qobject_cast<QGroupBox*>(bar->parentWidget());
        auto* column = group ? qobject_cast<QBoxLayout*>(group->layout()) : nullptr;
        auto* edit = new QSpinBox(group);
        edit->setObjectName(bar->objectName().replace("ScrollBar", "Edit"));
        edit->setKeyboardTracking(false);  // taken on Enter or when the focus leaves
        edit->setAccelerated(true);
        edit->setRange(bar->minimum(), bar->maximum());
        edit->setValue(bar->value());
        // Narrow: the group's caption says "pixels", and the page is narrow.
        edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance("00000") + 28);
        edit->setAccessibleName(bar->accessibleName());
        edit->setEnabled(bar->isEnabled());
        if (column) {
            auto* row = new QHBoxLayout;
            row->setSpacing(4);
            column->removeWidget(bar);
            row->addWidget(bar, 1);
            row->addWidget(edit);
            column->insertLayout(0, row);
        }
        connect(bar, &QScrollBar::rangeChanged, edit, [edit](int Min, int Max) {
            const QSignalBlocker blocker(edit);
            edit->setRange(Min, Max);
        });
        connect(bar, &QScrollBar::valueChanged, edit, [edit](int Value) {
            const QSignalBlocker blocker(edit);
            edit->setValue(Value);
        });
        connect(edit, &QSpinBox::valueChanged, this,
                [bar](int Value) { SetScrollBarPosition(bar, Value); });
        bar->installEventFilter(this);  // its enabled state goes to the edit
        bar->setProperty("cropEdit", QVariant::fromValue<QObject*>(edit));
    }
    FCropBand = new QRubberBand(QRubberBand::Rectangle, ui->MainImage);
    FCropBand->setObjectName("CropBand");
}

bool TMainWindow::CropPageShown() const
{
    return ui->MainPageControl->isVisible() && ui->MainPageControl->currentIndex() == 0 &&
           WindowState.AdjustmentPage == 4 && ActiveImage->Width() > 0 &&
           ui->LeftCropScrollBar->isEnabled();
}

void TMainWindow::CropDrag(int X, int Y, bool Done)
{
    const QRect band = QRect(FCropStart, QPoint(X, Y)).normalized();
    FCropBand->setGeometry(band);
    FCropBand->show();
    if (!Done)
        return;
    FCropBand->hide();
    FCropDragging = false;
    // Main image pixels to picture pixels; the bars limit each side.
    const int percent = std::max(WindowState.ZoomPercent, 1);
    const int w = ui->MainImage->PictureWidth();
    const int h = ui->MainImage->PictureHeight();
    const int left = std::clamp(band.left() * 100 / percent, 0, w);
    const int top = std::clamp(band.top() * 100 / percent, 0, h);
    const int right = std::clamp((band.right() + 1) * 100 / percent, 0, w);
    const int bottom = std::clamp((band.bottom() + 1) * 100 / percent, 0, h);
    if (right - left < 2 || bottom - top < 2)
        return;  // a click, not a rectangle
    WindowState.CropPreviewSuspended = true;
    SetScrollBarPosition(ui->LeftCropScrollBar, left);
    SetScrollBarPosition(ui->RightCropScrollBar, w - right);
    SetScrollBarPosition(ui->TopCropScrollBar, top);
    SetScrollBarPosition(ui->BottomCropScrollBar, h - bottom);
    WindowState.CropPreviewSuspended = false;
    DrawQuickPreview();
}

// ---- GUIChange: the controls into the settings record -------------------------

const std::vector<TMainWindow::TSettingControl>& TMainWindow::SettingControls()
{
    if (!FSettingControls.empty())
        return FSettingControls;
    for (const TSettingField& field : SettingFields()) {
        auto* control = findChild<QWidget*>(QString::fromLatin1(field.Control));
        if (!qobject_cast<QScrollBar*>(control) && !qobject_cast<QComboBox*>(control) &&
            !qobject_cast<QCheckBox*>(control) && !qobject_cast<QLineEdit*>(control))
            continue;  // fed by its own handler (the artistic filter, the eye position)
        QWidget* box = field.CaptionControl.empty()
                           ? nullptr
                           : findChild<QWidget*>(QString::fromStdString(field.CaptionControl));
        FSettingControls.push_back({&field, control, box});
    }
    return FSettingControls;
}

const TMainWindow::TSettingControl& TMainWindow::SettingControl(const char* FieldName)
{
    const TSettingField* field = &SettingField(FieldName);
    for (const TSettingControl& setting : SettingControls())
        if (setting.Field == field)
            return setting;
    throw std::logic_error(std::string("no control feeds ") + FieldName);
}

void TMainWindow::CopySettingControl(const TSettingControl& Setting, QObject* Sender)
{
    TFilterSettings& g = *ActiveGUI;
    const TSettingField& field = *Setting.Field;
    if (auto* edit = qobject_cast<QLineEdit*>(Setting.Control)) {
        // A text that is not a number is replaced by the last number (writing
        // it back runs GUIChange again, which then finds it). While the user
        // types into one, its text may be empty or partial: the record keeps
        // the last number, and the text is put right when editing ends.
        FeedSettingText(g, field, edit->text().toStdString());
        if (!EditInProgress(edit))
            edit->setText(Caption(g.*field.Caption));
        return;
    }
    int value = 0;
    if (auto* bar = qobject_cast<QScrollBar*>(Setting.Control))
        value = bar->value();
    else if (auto* box = qobject_cast<QComboBox*>(Setting.Control))
        value = box->currentIndex();
    else
        value = static_cast<QCheckBox*>(Setting.Control)->isChecked() ? 1 : 0;
    if (field.Kind == TSettingKind::LevelPair) {
        // A levels limit is read only from its own bar: the partner bar is
        // moved afterwards to the value the setter gave it. A limit not read
        // in this run has not changed in it, whatever an earlier run left in
        // its flag.
        g.*field.Changed = false;
        if (Sender != Setting.Control)
            return;
    }
    FeedSetting(g, field, value);
}

void TMainWindow::KeepResizeProportions(QObject* Sender)
{
    // In the picture's proportions; none before a picture is taken in.
    const TFilterSettings& g = *ActiveGUI;
    const double ratio = WindowState.AspectRatio;
    if (!(ratio > 0.0)) {
        // nothing to keep
    } else if (Sender == ui->NewHeightEdit) {
        if (RoundToInt(g.NewWidth / ratio) != g.NewHeight)
            ui->NewWidthEdit->setText(QString::number(RoundToInt(g.NewHeight * ratio)));
    } else if (Sender == ui->NewWidthEdit) {
        if (RoundToInt(g.NewHeight * ratio) != g.NewWidth)
            ui->NewHeightEdit->setText(QString::number(RoundToInt(g.NewWidth / ratio)));
    }
}

void TMainWindow::CopyFilterControls(QObject* Sender)
{
    // The controls before the resize mode; the other resize edit follows
    // right after the last edit is read.
    const TSettingField* rest = &SettingField(FirstControlAfterRecentFiles);
    for (const TSettingControl& setting : SettingControls()) {
        if (setting.Field == rest)
            break;
        CopySettingControl(setting, Sender);
        if (setting.Field->Value == &TFilterSettings::NewWidth)
            KeepResizeProportions(Sender);
    }
}

void TMainWindow::CopyMoreFilterControls()
{
    const TSettingField* rest = &SettingField(FirstControlAfterRecentFiles);
    bool reached = false;
    for (const TSettingControl& setting : SettingControls()) {
        reached = reached || setting.Field == rest;
        if (reached)
            CopySettingControl(setting, nullptr);
    }
}

// ---- GUIChange: filter pages chosen from the menu, changed values shown -------

bool TMainWindow::OperationSettingsChanged(const char* Operation) const
{
    const TFilterSettings& g = *ActiveGUI;
    for (const char* name : FindOperation(Operation)->Fields) {
        const TSettingField& field = SettingField(name);
        if (field.Changed && g.*field.Changed)
            return true;
    }
    return false;
}

void TMainWindow::SetToolTabsVisible()
{
    for (int i = 0; i < 3; ++i)
        ui->MainPageControl->setTabVisible(i, WindowState.ToolbarVisible);
}

void TMainWindow::ShowToolPageChosenFromMenu(QObject* Sender)
{
    TFilterSettings& g = *ActiveGUI;
    // "Filters" menu, enhancement tools and special effects.
    if (Sender == ui->Enhancementtools1) {
        SetToolTabsVisible();
        ui->MainPageControl->setCurrentIndex(1);
        ui->MainPageControl->setVisible(true);
    }
    const QAction* effectItems[7] = {ui->Convolution1, ui->Lightningeffects1, ui->DiffuseGlow1,
                                     ui->EdgeDetect1,  ui->Emboss1,           ui->Icey1,
                                     ui->Painting1};
    for (int i = 0; i < 7; ++i) {
        if (Sender != effectItems[i])
            continue;
        SetToolTabsVisible();
        for (int t = 0; t < 3; ++t)
            ui->SpecialEffectsPageControl->setTabVisible(t, WindowState.ToolbarVisible);
        ui->ArtisticRadioGroup->setVisible(WindowState.ToolbarVisible);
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
}

void TMainWindow::ShowFilterChanges(QObject* Sender)
{
    TFilterSettings& g = *ActiveGUI;

    // "Filters" menu, image adjustments: the page is shown further down.
    const QAction* adjustmentItems[6] = {ui->BrightnessContrast1, ui->SharpenBlur1,
                                         ui->HueSaturation1,      ui->LevelsGama1,
                                         ui->ResizeCrop1,         ui->Rotation1};
    for (int i = 0; i < 6; ++i)
        if (Sender == adjustmentItems[i])
            WindowState.ShowAdjustmentPage(i);

    // Every changed setting shows its new caption.
    for (const TSettingControl& setting : SettingControls()) {
        const TSettingField& field = *setting.Field;
        if (setting.CaptionBox && g.*field.Changed)
            static_cast<QGroupBox*>(setting.CaptionBox)->setTitle(Caption(g.*field.Caption));
    }

    if (OperationSettingsChanged("brightness-contrast"))
        DrawQuickPreview();

    // Crop: the proportions of what remains, and the resize edits follow.
    if (g.BottomCropChanged || g.LeftCropChanged || g.RightCropChanged || g.TopCropChanged) {
        const int keptWidth = ActiveImage->Width() - g.LeftCrop - g.RightCrop;
        const int keptHeight = ActiveImage->Height() - g.TopCrop - g.BottomCrop;
        // Without a picture nothing is kept and there are no proportions.
        if (keptWidth > 0 && keptHeight > 0) {
            WindowState.AspectRatio = double(keptWidth) / double(keptHeight);
            if (g.BottomCropChanged || g.TopCropChanged)
                ui->NewHeightEdit->setText(
                    QString::number(RoundToInt(g.NewWidth / WindowState.AspectRatio)));
            if (g.LeftCropChanged || g.RightCropChanged)
                ui->NewWidthEdit->setText(
                    QString::number(RoundToInt(g.NewHeight * WindowState.AspectRatio)));
        }
        DrawQuickPreview();
    }

    if (OperationSettingsChanged("hue-saturation"))
        DrawQuickPreview();

    ShowToolPageChosenFromMenu(Sender);

    // The adjustment page chosen in the selector or from the menu.
    if (WindowState.AdjustmentPageChanged) {
        ui->ImageAdjustmentsPageControl->setCurrentIndex(WindowState.AdjustmentPage);
        ui->ImageAdjustmentsComboBox->setCurrentIndex(WindowState.AdjustmentPage);
        SetToolTabsVisible();
        ui->ImageAdjustmentsUpperPanel->setVisible(WindowState.ToolbarVisible);
        ShowPane(true);
        ui->MainPageControl->setCurrentIndex(WindowState.MainPage);
        DrawQuickPreview();
    }

    // Levels: the partner of a moved limit follows on screen.
    if (OperationSettingsChanged("levels")) {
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

    if (OperationSettingsChanged("rotation"))
        DrawQuickPreview();

    // Sharpen and blur: the smart blur only blurs, and only it has a
    // tolerance.
    if (g.SharpenBlurTypeChanged) {
        ui->SmartSharpenBlurToleranceScrollBar->setEnabled(g.SharpenBlurType == 3);
        if (g.SharpenBlurType == 3) {
            if (ui->SharpnessScrollBar->value() > 0)
                SetScrollBarPosition(ui->SharpnessScrollBar, 0);
            ui->SharpnessScrollBar->setMaximum(0);
        } else {
            ui->SharpnessScrollBar->setMaximum(100);
        }
    }
}

// ---- Quick previews -------------------------------------------------------------

double TMainWindow::QuickPreviewScale(const QWidget* Control) const
{
    // The working image, which the quick previews reduce, fitted into the
    // control with a 2-pixel margin, never enlarged. (The main image may be
    // showing a preview of another size.)
    const double width = ActiveImage->Width();
    const double height = ActiveImage->Height();
    if (width <= 0 || height <= 0)
        return 0.0;
    const double scale = std::min((Control->height() - 4) / height, (Control->width() - 4) / width);
    return std::min(scale, 1.0);
}

void TMainWindow::DrawQuickPreview()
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

void TMainWindow::DrawQuickPreviewNow()
{
    FQuickPreviewPending = false;
    if (!ActiveImage || ui->MainImage->PictureWidth() < 1 || ActiveImage->Width() < 1)
        return;
    TFilterSettings& g = *ActiveGUI;
    // The page shown, whether or not the tabs are.
    if (ui->MainPageControl->currentIndex() == 0) {
        const int page = WindowState.AdjustmentPage;
        // Where the page's quick preview goes (sharpen/blur has none). The
        // crop preview is fitted into the picture control inside its frame,
        // so that the whole kept part is on screen.
        TImageControl* const controls[6] = {ui->BrightnessContrastPreviewImage,
                                            nullptr,
                                            ui->HueSaturationPreviewImage,
                                            ui->LevelsPreviewImage,
                                            ui->CropPreviewImage,
                                            ui->RotationPreviewImage};
        TImageControl* control = page >= 0 && page < 6 ? controls[page] : nullptr;
        // The levels page shows the histogram above its preview.
        if (page == 3)
            ActiveImage->DrawHistogram(g.LevelsChannel);
        if (page == 4 && WindowState.CropPreviewSuspended)
            control = nullptr;
        if (control)
            QuickPreviewOperation(
                *AdjustmentOperation(page), *ActiveImage, g,
                {QuickPreviewScale(control), control->width(), control->height()});
    }
    // Whatever the adjustment page, the lighting page's picture when shown.
    DrawLightPosition();
}

// ---- Back to the defaults -------------------------------------------------------

void TMainWindow::ResetSettingControls(std::initializer_list<const char*> FieldNames)
{
    for (const char* name : FieldNames) {
        const TSettingControl& setting = SettingControl(name);
        const int value = setting.Field->Default;
        if (auto* bar = qobject_cast<QScrollBar*>(setting.Control))
            SetScrollBarPosition(bar, value);
        else if (auto* box = qobject_cast<QComboBox*>(setting.Control))
            box->setCurrentIndex(value);
        else if (auto* check = qobject_cast<QCheckBox*>(setting.Control))
            check->setChecked(value != 0);
    }
}

void TMainWindow::ResetImageAdjustmentsPages()
{
    ShowPane(WindowState.ToolbarVisible);
    // In this order: each control raises its change as it moves (the crops
    // before their maxima change, the sharpen/blur type before the
    // sharpness, whose range it sets). The check boxes of the brightness and
    // hue pages, the levels channel and the resize mode keep their state.
    ResetSettingControls({"Brightness", "Contrast"});

    // The crop bars move together; the crop preview is drawn once, later.
    WindowState.CropPreviewSuspended = true;
    ResetSettingControls({"LeftCrop", "RightCrop", "TopCrop", "BottomCrop"});
    // Each crop's maximum for the picture shown; a side of 16 pixels or less
    // cannot be cropped.
    const int w = ui->MainImage->PictureWidth();
    const int h = ui->MainImage->PictureHeight();
    for (const TSettingControl& setting : SettingControls()) {
        const TPictureBound bound = setting.Field->Bound;
        if (bound == TPictureBound::None || bound == TPictureBound::X || bound == TPictureBound::Y)
            continue;
        auto* bar = static_cast<QScrollBar*>(setting.Control);
        const bool across = bound == TPictureBound::LeftCrop || bound == TPictureBound::RightCrop;
        const bool croppable = (across ? w : h) > 16;
        if (croppable)
            bar->setMaximum(PictureMaximum(*setting.Field, w, h));
        bar->setEnabled(croppable);
    }
    WindowState.CropPreviewSuspended = false;

    ResetSettingControls(
        {"Hue", "InputGamma", "InputMax", "InputMin", "OutputGamma", "OutputMax", "OutputMin"});

    if (ActiveImage->Width() > 0) {
        // The proportions of the picture as it is now (a turn or resize may
        // have changed them), so that the edits keep the two numbers given.
        WindowState.AspectRatio = double(ActiveImage->Width()) / double(ActiveImage->Height());
        ui->NewHeightEdit->setText(QString::number(ActiveImage->Height()));
        ui->NewWidthEdit->setText(QString::number(ActiveImage->Width()));
        ShowOriginalSize();
    }

    ResetSettingControls({"Saturation", "SharpenBlurRadius", "SmartTolerance", "SharpenBlurType",
                          "Sharpness", "RoughRotation", "PreciseRotation", "HorizontalMirror",
                          "VerticalMirror"});
    // The combo boxes raise no event when set from here: bring the record in
    // line with them now.
    GUIChange(nullptr);
}

void TMainWindow::ShowOriginalSize()
{
    ui->OriginalWidthPanel->setCaption("Original width: " + QString::number(ActiveImage->Width()));
    ui->OriginalHeightPanel->setCaption("Original height: " +
                                        QString::number(ActiveImage->Height()));
}

// ---- Preview, apply, cancel -------------------------------------------------------

void TMainWindow::ShowProgressPanel()
{
    ui->ProgressBar->setValue(0);
    ui->ProgressPanel->show();
    // On screen before the work starts: the filter holds the GUI thread.
    ui->ProgressPanel->RepaintNow();
    ui->ProgressBar->repaint();
}

void TMainWindow::HideProgressPanel()
{
    ui->ProgressPanel->hide();
}

void TMainWindow::RaiseResizeEditsToMinimum()
{
    // Each change runs GUIChange, which keeps the proportions.
    if (ActiveGUI->NewHeight < MinimumResizeSide)
        ui->NewHeightEdit->setText(QString::number(MinimumResizeSide));
    if (ActiveGUI->NewWidth < MinimumResizeSide)
        ui->NewWidthEdit->setText(QString::number(MinimumResizeSide));
}

void TMainWindow::ImageAdjustmentsPreviewButtonClick()
{
    if (ActiveImage->Width() == 0)
        return;
    RaiseResizeEditsToMinimum();
    RunPreview(OperationWork(AdjustmentOperation(WindowState.AdjustmentPage), false), [this] {
        // A preview of another size is shown whole.
        SizeMainImage();
        CentreMainImage();
    });
}

void TMainWindow::ImageAdjustmentsApplyButtonClick()
{
    if (ActiveImage->Width() == 0)
        return;
    RaiseResizeEditsToMinimum();
    const int page = WindowState.AdjustmentPage;
    const TOperation* operation = AdjustmentOperation(page);
    RunOperationApply(operation, OperationWork(operation, true), [this, page] {
        ResetImageAdjustmentsPages();
        SizeMainImage();
        if (page == 4 || page == 5) {
            // The size may have changed.
            CentreMainImage();
            WindowState.AspectRatio = double(ActiveImage->Width()) / double(ActiveImage->Height());
            ShowOriginalSize();
        }
    });
}

void TMainWindow::ImageAdjustmentsCancelButtonClick()
{
    // While a filter runs, Cancel stops it and nothing else.
    if (RunActive()) {
        CancelRun();
        return;
    }
    if (ActiveImage->Width() > 0) {
        ActiveImage->Refresh();
        SizeMainImage();
        CentreMainImage();
    }
    ResetImageAdjustmentsPages();
}

// ---- Undo and redo --------------------------------------------------------------

void TMainWindow::Undo1Click()
{
    if (ActiveImage->Width() == 0)
        return;
    const bool undone = ActiveImage->CanUndo();
    if (undone)
        NoteHistoryStep(-1);
    ActiveImage->Undo();
    AfterHistoryStep();
    // While recording, the undone filter leaves the batch too.
    if (undone)
        Batch.DeleteLastStep();
    UpdateRecordingIndicator();
}

void TMainWindow::Redo1Click()
{
    if (ActiveImage->Width() == 0)
        return;
    const bool redone = ActiveImage->CanRedo();
    if (redone)
        NoteHistoryStep(1);
    ActiveImage->Redo();
    AfterHistoryStep();
    if (redone)
        Batch.UndeleteLastStep();
    UpdateRecordingIndicator();
}

void TMainWindow::AfterHistoryStep()
{
    ResetImageAdjustmentsPages();
    SizeMainImage();
    CentreMainImage();
    HideProgressPanel();
    WindowState.AspectRatio = double(ActiveImage->Width()) / double(ActiveImage->Height());
    ShowOriginalSize();
    DrawQuickPreview();
}

// RecordBatchStep, storing a step while recording: BatchPage.cpp.
