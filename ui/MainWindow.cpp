#include "MainWindow.h"

#include "AboutPicture.h"
#include "ConfigFile.h"
#include "Controls.h"
#include "FileAccess.h"
#include "PictureFile.h"
#include "SettingsTable.h"
#include "ui_MainWindow.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProgressBar>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStringListModel>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>

#include <QPushButton>
#include <cmath>
#include <map>
#include <stdexcept>

namespace {

QString FromStd(const std::string& Text)
{
    return QString::fromStdString(Text);
}

std::string ToStd(const QString& Text)
{
    return Text.toStdString();
}

// A menu caption shows "&" only when doubled.
QString MenuCaption(const QString& Text)
{
    QString caption = Text;
    return caption.replace('&', "&&");
}

// Where "Pictorel.ini" lives: beside the executable when that folder can be
// written to, otherwise in the user's configuration folder. An installed
// program (share/pictorel beside its bin folder) always uses the user's
// folder: root can write to /usr/bin, which is the package's, not a user's.
QString DefaultConfigFolder()
{
    QString exeFolder = QCoreApplication::applicationDirPath();
    const bool installed = QFileInfo(exeFolder + "/../share/pictorel").isDir();
    if (!installed && QFileInfo(exeFolder).isWritable())
        return exeFolder;
    QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QDir().mkpath(userFolder);
    return userFolder;
}

// The picture formats the loaders read, as an open dialog filter.
QString PictureFilter()
{
    // Every format the picture files read, each by name, after one entry
    // for all of them.
    QStringList all, named;
    for (const PictureFile::TFileFormat& format : PictureFile::FileFormats()) {
        QStringList patterns;
        for (const std::string& ext : format.Extensions)
            patterns << "*." + QString::fromStdString(ext);
        all << patterns;
        named << QString::fromStdString(format.Name) + " (" + patterns.join(' ') + ")";
    }
    return "All pictures (" + all.join(' ') + ");;" + named.join(";;") + ";;All files (*)";
}

}  // namespace

TMainWindow::TMainWindow(const TOptions& Options, QWidget* Parent)
    : QMainWindow(Parent), ui(std::make_unique<Ui::TMainWindow>()), FOptions(Options)
{
    if (FOptions.Dialogs) {
        FDialogs = FOptions.Dialogs;
    } else {
        FOwnDialogs = std::make_unique<TStandardDialogs>(this);
        FDialogs = FOwnDialogs.get();
    }
    ui->setupUi(this);
    BuildControls();
    ConnectHandlers();
    // Once every control is there (the handlers add a few).
    BuildKeyboard();
    SetPageTabOrder();
    Guard([this] { FormCreate(); });
}

TMainWindow::~TMainWindow()
{
    WaitForAllRuns();
    // The controls are destroyed after this form's members: an edit losing
    // the focus then still signals editingFinished, and its handler must not
    // run on a form that is gone.
    for (QObject* child : findChildren<QObject*>())
        QObject::disconnect(child, nullptr, this, nullptr);
}

void TMainWindow::closeEvent(QCloseEvent* Event)
{
    // While a filter runs the user is asked whether to stop it; unsaved work
    // is saved or dropped as the user says, or the window stays.
    bool keep = false;
    if (RunActive()) {
        keep = !FDialogs->AskYesNo("Stop the running filter and close?");
        if (!keep)
            CancelRun();
    }
    if (!keep)
        Guard([&] { keep = !KeepOrDropUnsavedWork(); });
    if (keep) {
        Event->ignore();
        return;
    }
    // The place and size for the next start.
    Guard([this] { WriteWindowSettings(); });
    QMainWindow::closeEvent(Event);
}

// ---- Form set-up that the Designer cannot express ---------------------------

void TMainWindow::BuildControls()
{
    // Radio groups: the item index is the id of the checked button.
    FArtisticRadioGroup = new QButtonGroup(this);
    FArtisticRadioGroup->setObjectName("ArtisticRadioGroupButtons");
    for (int i = 0; i < 5; ++i)
        FArtisticRadioGroup->addButton(
            findChild<QRadioButton*>(QString("ArtisticRadioButton%1").arg(i)), i);
    FAutoResizeRadioGroup = new QButtonGroup(this);
    FAutoResizeRadioGroup->setObjectName("AutoResizeRadioGroupButtons");
    for (int i = 0; i < 3; ++i)
        FAutoResizeRadioGroup->addButton(
            findChild<QRadioButton*>(QString("AutoResizeRadioButton%1").arg(i)), i);

    // The zoom items: exactly one is checked.
    FZoomActions = {ui->N251, ui->N501, ui->N1001, ui->N2001, ui->N4001};
    FZoomItems = new QActionGroup(this);
    FZoomItems->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    for (QAction* item : FZoomActions)
        FZoomItems->addAction(item);

    // The picture area: black, MainImage stretched, the about picture ready.
    ui->ImagePanel->SetColor(Qt::black);
    ui->ImagePanel->setFrameStyle(QFrame::NoFrame);
    ui->ImagePanel->installEventFilter(this);
    ui->MainImage->SetStretch(true);
    ui->AboutImage->SetPicture(MakeAboutPicture());
    ui->MinimumSizePanel->setFrameStyle(QFrame::NoFrame);
    ui->InfoPanel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    ui->ProgressPanel->setFrameStyle(QFrame::NoFrame);
    ui->ZoomPanel->setFrameStyle(QFrame::NoFrame);
    ui->ImageAdjustmentsUpperPanel->setFrameStyle(QFrame::NoFrame);
    ui->PreviewFramePanel->SetColor(palette().color(QPalette::Window));
    ui->VideoInformationPanel->SetColor(palette().color(QPalette::Window));

    // The quick-preview and histogram pictures fill their controls.
    for (TImageControl* image :
         {ui->BrightnessContrastPreviewImage, ui->HueSaturationPreviewImage, ui->CropPreviewImage,
          ui->RotationPreviewImage, ui->LevelsHistogramImage, ui->LevelsPreviewImage,
          ui->LightPositionImage})
        image->SetStretch(false);
    // Quick previews are fitted into their controls; they sit in the middle.
    for (TImageControl* image :
         {ui->BrightnessContrastPreviewImage, ui->HueSaturationPreviewImage, ui->CropPreviewImage,
          ui->RotationPreviewImage, ui->LevelsPreviewImage})
        image->SetCenter(true);

    // The tab of the folder batch page is never shown.
    ui->MainPageControl->setTabVisible(4, false);

    // Folder lists share one model of the folders; drive boxes list the
    // filesystem roots.
    FFolderModel = new QFileSystemModel(this);
    FFolderModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FFolderModel->setRootPath(QDir::rootPath());
    for (QTreeView* list : {ui->InputDirectoryListBox, ui->InputFolderDirectoryListBox,
                            ui->OutputFolderDirectoryListBox}) {
        list->setModel(FFolderModel);
        for (int column = 1; column < FFolderModel->columnCount(); ++column)
            list->hideColumn(column);
        // The user's home folder to start with.
        SetDirectoryListFolder(list, QDir::homePath());
    }
    for (QComboBox* drives :
         {ui->InputDriveComboBox, ui->InputFolderDriveComboBox, ui->OutputFolderDriveComboBox}) {
        for (const QFileInfo& root : QDir::drives())
            drives->addItem(QDir::toNativeSeparators(root.absoluteFilePath()));
    }
    for (QListView* files : {ui->InputFileListBox, ui->VideoInputFileListBox})
        files->setModel(new QStringListModel(files));

    OpenPictureDialog.Kind = TFileDialog::Open;
    OpenPictureDialog.Filter = PictureFilter();
    SavePictureDialog.Kind = TFileDialog::Save;
    ConvolutionOpenDialog.Kind = TFileDialog::Open;
    ConvolutionOpenDialog.InitialDir = "convolutions";
    ConvolutionSaveDialog.Kind = TFileDialog::Save;
    ConvolutionSaveDialog.InitialDir = "convolutions";

    // Every setting bar is reached with Tab and moved with the arrow keys and
    // Page Up/Down; its name and value can be read (the group caption shows
    // most values; the tool tip and the accessible value show every one).
    for (QScrollBar* bar : findChildren<QScrollBar*>()) {
        if (!bar->objectName().endsWith("ScrollBar"))
            continue;  // the lists' own
        bar->setFocusPolicy(Qt::StrongFocus);
        QString name = bar->objectName();
        name.remove("ScrollBar");
        if (auto* label = findChild<QLabel*>(bar->objectName().replace("ScrollBar", "Label"))) {
            // A bar beside a label (the levels): the label names it.
            name = label->text();
            label->setBuddy(bar);
        } else if (auto* group = qobject_cast<QGroupBox*>(bar->parentWidget())) {
            const QString title = group->title();
            name = title.left(title.indexOf(" - ")).trimmed();
        }
        bar->setAccessibleName(name);
        auto showValue = [bar, name](int Value) {
            bar->setToolTip(name + ": " + QString::number(Value));
        };
        showValue(bar->value());
        connect(bar, &QScrollBar::valueChanged, bar, showValue);
    }
    // F1 opens the user guide.
    ui->Help2->setShortcut(QKeySequence::HelpContents);

    // A dragged bar's quick previews are drawn once the queue is empty; its
    // release draws the last position at once.
    for (QScrollBar* bar : findChildren<QScrollBar*>()) {
        connect(bar, &QScrollBar::sliderPressed, this, [this] { ++FDraggedBars; });
        connect(bar, &QScrollBar::sliderReleased, this, [this] {
            FDraggedBars = std::max(FDraggedBars - 1, 0);
            if (FQuickPreviewPending)
                Guard([this] { DrawQuickPreviewNow(); });
        });
    }

    // The number edits take empty or partial text while typed into; when
    // editing ends their handler runs once more and puts the text right.
    QList<QLineEdit*> numberEdits{ui->NewWidthEdit, ui->NewHeightEdit, ui->CDivEdit, ui->CAddEdit};
    for (int i = 0; i < 25; ++i)
        numberEdits << CoefficientEdit(i);
    for (QLineEdit* edit : numberEdits)
        connect(edit, &QLineEdit::editingFinished, this, [this, edit] {
            Guard([this, edit] {
                int32_t value = 0;
                if (ParseInteger(edit->text().toStdString(), value))
                    return;
                if (edit == ui->NewWidthEdit) {
                    edit->setText(FromStd(ActiveGUI->NewWidthText));
                } else if (edit == ui->NewHeightEdit) {
                    edit->setText(FromStd(ActiveGUI->NewHeightText));
                } else {
                    FEndingEdit = true;
                    struct TEnd {
                        bool& Flag;
                        ~TEnd() { Flag = false; }
                    } end{FEndingEdit};
                    ConvolutionMatrixChange();
                }
            });
        });

    BuildPane();
    BuildViewControls();
    BuildColourMenu();
    BuildStatusMarks();
    BuildAdjustmentControls();
    FNoRecentItem = new QAction("(no recent files)", this);
    FNoRecentItem->setObjectName("NoRecentFiles");
    FNoRecentItem->setEnabled(false);
    ui->Openrecent1->addAction(FNoRecentItem);
    setAcceptDrops(true);

    // Centred on the desktop at the designed size.
    resize(795, 606);
}

void TMainWindow::ConnectToGUIChange(QObject* Control)
{
    auto run = [this, Control] { Guard([this, Control] { GUIChange(Control); }); };
    if (auto* bar = qobject_cast<QScrollBar*>(Control))
        connect(bar, &QScrollBar::valueChanged, this, run);
    else if (auto* box = qobject_cast<QComboBox*>(Control))
        connect(box, &QComboBox::activated, this, run);
    else if (auto* check = qobject_cast<QCheckBox*>(Control))
        connect(check, &QCheckBox::toggled, this, run);
    else if (auto* edit = qobject_cast<QLineEdit*>(Control))
        connect(edit, &QLineEdit::textChanged, this, run);
    else if (auto* item = qobject_cast<QAction*>(Control))
        ConnectMenuItem(item, [this, Control] { GUIChange(Control); });
    else
        throw std::logic_error("GUIChange cannot follow " + Control->objectName().toStdString());
}

bool TMainWindow::EditInProgress(const QLineEdit* Edit) const
{
    return !FEndingEdit && Edit->hasFocus();
}

void TMainWindow::ConnectMenuItem(QAction* Item, const std::function<void()>& Handler)
{
    connect(Item, &QAction::triggered, this, [this, Handler] {
        if (FAboutShown)
            return;
        Guard(Handler);
    });
}

void TMainWindow::ConnectHandlers()
{
    ConnectMenuItem(ui->Open1, [this] { Open1Click(); });
    ConnectMenuItem(ui->Saveas1, [this] { Saveas1Click(); });
    ConnectMenuItem(ui->Exit1, [this] { Exit1Click(); });
    ConnectMenuItem(ui->Showstatusbar1, [this] { Showstatusbar1Click(); });
    ConnectMenuItem(ui->About1, [this] { About1Click(); });
    ConnectMenuItem(ui->Help2, [this] { Help2Click(); });
    for (int i = 1; i <= 5; ++i)
        ConnectToGUIChange(RecentItem(i));
    for (QAction* item : FZoomActions)
        ConnectToGUIChange(item);
    ConnectToGUIChange(ui->Showtoolbar1);
    ConnectToGUIChange(ui->ZoomScrollBar);
    ConnectToGUIChange(ui->ZoomComboBox);
    ConnectAdjustmentHandlers();
    ConnectVideoHandlers();
    ConnectBatchHandlers();
    ConnectToolHandlers();

    connect(ui->MainImage, &TImageControl::MouseDown, this,
            [this](Qt::MouseButton b, int x, int y) {
        Guard([=, this] { MainImageMouseDown(b, x, y); });
    });
    connect(ui->MainImage, &TImageControl::MouseMove, this,
            [this](int x, int y) { Guard([=, this] { MainImageMouseMove(x, y); }); });
    connect(ui->MainImage, &TImageControl::MouseUp, this, [this](Qt::MouseButton b, int x, int y) {
        Guard([=, this] { MainImageMouseUp(b, x, y); });
    });
    connect(ui->AboutImage, &TImageControl::Clicked, this,
            [this] { Guard([this] { AboutImageClick(); }); });
}

void TMainWindow::Guard(const std::function<void()>& Handler)
{
    try {
        Handler();
    } catch (const std::exception& error) {
        FDialogs->ShowMessage(QString::fromStdString(error.what()));
    }
}

// ---- The tool pane ------------------------------------------------------------

namespace {

// Captions a tab bar falls back to when its full captions do not fit; the
// full caption is always the tab's tool tip.
const std::map<QString, QString> ShortTabCaptions{
    {"Image adjustments", "Adjust"},      {"Enhancement tools", "Tools"},
    {"Special effects", "Effects"},       {"Video processing", "Video"},
    {"Lightning effects", "Lighting"},    {"Artistic effects", "Artistic"},
    {"Framerate settings", "Frame rate"}, {"Field settings", "Fields"},
    {"Choose filters", "Filters"},
};

}  // namespace

void TMainWindow::BuildPane()
{
    // A splitter between the tool pane and the picture: the pane starts 256
    // pixels wide, the user may widen it, and a larger window gives the
    // picture the room.
    auto* body = qobject_cast<QBoxLayout*>(ui->CentralLayout->itemAt(0)->layout());
    FPaneSplitter = new QSplitter(Qt::Horizontal, ui->CentralWidget);
    FPaneSplitter->setObjectName("PaneSplitter");
    FPaneSplitter->setChildrenCollapsible(false);
    body->removeWidget(ui->MainPageControl);
    body->removeWidget(ui->ImagePanel);
    ui->MainPageControl->setMaximumWidth(QWIDGETSIZE_MAX);
    FPaneSplitter->addWidget(ui->MainPageControl);
    FPaneSplitter->addWidget(ui->ImagePanel);
    FPaneSplitter->setStretchFactor(0, 0);
    FPaneSplitter->setStretchFactor(1, 1);
    body->addWidget(FPaneSplitter);
    FPaneSplitter->setSizes({PaneStartWidth, 795 - PaneStartWidth});
    connect(FPaneSplitter, &QSplitter::splitterMoved, this, [this] {
        FPaneChosenWidth = FPaneSplitter->sizes().value(0);
        Guard([this] { WriteWindowSettings(); });
    });

    // Every tab bar shows all its tabs without scroll arrows: full captions
    // when they fit, shorter ones otherwise, the full caption as tool tip.
    for (QTabWidget* pages :
         {ui->MainPageControl, ui->SpecialEffectsPageControl, ui->VideoSettingsPageControl}) {
        pages->setUsesScrollButtons(false);
        pages->tabBar()->setElideMode(Qt::ElideRight);
        pages->tabBar()->setExpanding(false);
        for (int i = 0; i < pages->count(); ++i) {
            pages->tabBar()->setTabData(i, pages->tabText(i));
            pages->setTabToolTip(i, pages->tabText(i));
        }
        pages->installEventFilter(this);
    }
    for (QScrollArea* box : ui->MainPageControl->findChildren<QScrollArea*>())
        if (box->widget()) {
            box->widget()->setProperty("paneContents", true);
            box->widget()->installEventFilter(this);
        }
    ui->MainPageControl->setProperty("paneContents", true);
    // A page stack asks for the room of the page it shows, not of its
    // tallest page, so that its scroll box scrolls only when that page needs
    // it.
    for (QStackedWidget* stack : {ui->ImageAdjustmentsPageControl, ui->ArtisticPageControl}) {
        auto fitShown = [stack] {
            for (int i = 0; i < stack->count(); ++i) {
                const auto policy =
                    i == stack->currentIndex() ? QSizePolicy::Preferred : QSizePolicy::Ignored;
                stack->widget(i)->setSizePolicy(policy, policy);
            }
            stack->updateGeometry();
        };
        fitShown();
        connect(stack, &QStackedWidget::currentChanged, this, fitShown);
    }
    connect(ui->MainPageControl, &QTabWidget::currentChanged, this, [this] { FitPaneWidth(); });
}

void TMainWindow::FitTabCaptions(QTabWidget* Pages)
{
    QTabBar* bar = Pages->tabBar();
    auto setCaptions = [&](bool Short) {
        for (int i = 0; i < Pages->count(); ++i) {
            const QString full = bar->tabData(i).toString();
            if (full.isEmpty())
                continue;  // the folder page's, never shown
            const auto shorter = ShortTabCaptions.find(full);
            const QString caption =
                Short && shorter != ShortTabCaptions.end() ? shorter->second : full;
            if (Pages->tabText(i) != caption)
                Pages->setTabText(i, caption);
        }
    };
    setCaptions(false);
    if (bar->sizeHint().width() > Pages->width())
        setCaptions(true);
}

QString TMainWindow::WindowSettingsPath() const
{
    return QFileInfo(FConfigPath).absoluteDir().filePath("Pictorel-window.ini");
}

void TMainWindow::ReadWindowSettings()
{
    const QSettings settings(WindowSettingsPath(), QSettings::IniFormat);
    {
        const QSignalBlocker blocker(FEnhancedEngineCheckBox);
        FEnhancedEngineCheckBox->setChecked(settings.value("EnhancedVideoEngine", false).toBool());
    }
    const int width = settings.value("PaneWidth", PaneStartWidth).toInt();
    if (width >= PaneStartWidth) {
        FPaneChosenWidth = width;
        FPaneSplitter->setSizes({width, std::max(FPaneSplitter->width() - width, 1)});
    }
    FRememberedGeometry = settings.value("WindowGeometry").toRect();
}

int TMainWindow::PaneNaturalWidth() const
{
    // What the pages ask for; a scroll box asks for what its contents do
    // (its own hint keeps the contents' first size), with its scroll bar.
    int width = ui->MainPageControl->sizeHint().width();
    const int frame = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 16;
    for (QScrollArea* box : ui->MainPageControl->findChildren<QScrollArea*>())
        if (box->widget())
            width = std::max(width, box->widget()->sizeHint().width() + frame);
    return width;
}

void TMainWindow::FitPaneWidth()
{
    // The pane takes half of what the window has beyond its designed width
    // until the pages have their natural width (the video page's captions
    // whole), never less than the user chose, never more than half the
    // window.
    if (!FPaneSplitter)
        return;
    const int total = FPaneSplitter->width();
    const int natural = PaneNaturalWidth();
    const int grown = PaneStartWidth + std::max(width() - 795, 0) / 2;
    const int target = std::max(FPaneChosenWidth, std::min({natural, grown, total / 2}));
    if (total > target && FPaneSplitter->sizes().value(0) != target)
        FPaneSplitter->setSizes({target, total - target});
}

void TMainWindow::FitToScreen(const QRect& Available, QSize Frame)
{
    // The remembered place and size, or the designed size in the middle of
    // the screen; never larger than the screen, and wholly on it.
    // A window on screen knows its frame.
    if (isVisible())
        Frame = Frame.expandedTo(frameGeometry().size() - size());
    QRect place = FRememberedGeometry;
    if (!place.isValid()) {
        place = QRect(QPoint(), QSize(795, 606));
        place.moveCenter(Available.center() - QPoint(Frame.width() / 2, Frame.height() / 2));
    }
    const QSize room = (Available.size() - Frame).expandedTo(minimumSizeHint());
    place.setSize(place.size().boundedTo(room));
    const QPoint least = Available.topLeft();
    const QPoint most = Available.bottomRight() -
                        QPoint(place.width() + Frame.width(), place.height() + Frame.height()) +
                        QPoint(1, 1);
    place.moveTopLeft(QPoint(std::clamp(place.x(), least.x(), std::max(most.x(), least.x())),
                             std::clamp(place.y(), least.y(), std::max(most.y(), least.y()))));
    resize(place.size());
    move(place.topLeft());
}

void TMainWindow::WriteWindowSettings()
{
    QSettings settings(WindowSettingsPath(), QSettings::IniFormat);
    settings.setValue("PaneWidth", FPaneChosenWidth);
    if (isVisible())
        settings.setValue("WindowGeometry",
                          isMaximized() || isFullScreen() ? normalGeometry() : geometry());
    settings.setValue("EnhancedVideoEngine", FEnhancedEngineCheckBox->isChecked());
}

// ---- Start-up ---------------------------------------------------------------

void TMainWindow::FormCreate()
{
    // 1. The video engine, reading frames and reporting through the window.
    VideoProcessing = std::make_unique<TVideoProcessing>();
    VideoProcessing->OnLoadPicture =
        [this](int32_t Index, int32_t Width, int32_t Height, TByteImage& Planes) {
        VideoLoadImage(Index, Width, Height, Planes);
    };
    VideoProcessing->OnStatus = [this](const char* Text) { VideoStringOut(Text); };
    // 2. The folder batch starts at its first step.
    BatchFolderStage = 0;
    // 3.
    ui->MainPageControl->setCurrentIndex(0);
    // 4. The current settings record (the batch slots are the batch's own).
    ActiveGUI = std::make_unique<TFilterSettings>();
    // 5.
    for (int i = 1; i <= 5; ++i) {
        RecentFile(i) = NoRecentFile;
        RecentItem(i)->setVisible(false);
    }
    // 6.-10. The configuration file and the recent menu. A file that cannot
    // be created is reported, and start-up goes on without recent files:
    // leaving the window half built would break every later handler.
    FConfigPath =
        QDir(FOptions.ConfigFolder.isEmpty() ? DefaultConfigFolder() : FOptions.ConfigFolder)
            .filePath("Pictorel.ini");
    Guard([this] { ReadConfigFile(); });
    ReadWindowSettings();
    ReadPictureLimit();
    ReadColourPolicy();
    // 11.
    ConvolutionChangeEnabled = true;
    ui->SmartSharpenBlurToleranceScrollBar->setEnabled(false);
    // 12. The image document, reporting to the window.
    ActiveImage = std::make_unique<TImageDocument>();
    // The window's own work (opening, saving, quick previews) on every core,
    // or on the count PICTOREL_THREADS names, as the command line does.
    ActiveImage->SetThreads(ThreadsFromEnvironment(0));
    ActiveImage->OnCompleted = [this](TImageDocument* Sender, TRenderTarget Target,
                                      const TPixelArray& Planes, int Width, int Height) {
        OnCompleted(Sender, Target, Planes, Width, Height);
    };
    ActiveImage->OnProgress = [this](double Fraction) { OnProgress(Fraction); };
    ActiveImage->OnUndo = [this](TImageDocument* Sender, bool CanUndo, bool CanRedo) {
        OnUndo(Sender, CanUndo, CanRedo);
    };
    // 13.
    TFilterSettings& g = *ActiveGUI;
    WindowState.CropPreviewSuspended = false;
    FeedSetting(g, "InputMax", ui->LevelsInputMaxScrollBar->value());
    FeedSetting(g, "InputMin", ui->LevelsInputMinScrollBar->value());
    FeedSetting(g, "OutputMax", ui->LevelsOutputMaxScrollBar->value());
    FeedSetting(g, "OutputMin", ui->LevelsOutputMinScrollBar->value());
    FeedSettingText(g, SettingField("NewHeight"), ToStd(ui->NewHeightEdit->text()));
    FeedSettingText(g, SettingField("NewWidth"), ToStd(ui->NewWidthEdit->text()));
    WindowState.SetToolbarToggle(true);
    WindowState.SetZoom(ui->ZoomScrollBar->value());
    g.ArtisticFilter = 0;
    // 14.
    ui->ArtisticPageControl->setCurrentIndex(0);
    ui->ImageAdjustmentsPageControl->setCurrentIndex(0);
    // 15.
    ConvolutionMatrixChange();
    // 16.
    Batch.Recording = false;
    // 17. Fill the whole record from the controls.
    GUIChange(nullptr);
}

// ---- Recent files and the configuration file --------------------------------

std::string& TMainWindow::RecentFile(int Index)
{
    return WindowState.RecentFiles[Index >= 1 && Index <= 4 ? Index - 1 : 4];
}

QAction* TMainWindow::RecentItem(int Index) const
{
    QAction* items[] = {ui->Recent1, ui->Recent2, ui->Recent3, ui->Recent4, ui->Recent5};
    return items[Index - 1];
}

void TMainWindow::SetRecentCaptions()
{
    for (int i = 1; i <= 5; ++i)
        RecentItem(i)->setText(MenuCaption(FromStd(RecentFile(i))));
}

void TMainWindow::ReadConfigFile()
{
    // By its name's bytes; only a regular file of a sensible size is read
    // (a FIFO would block the start, a device never end).
    const std::string path = QFile::encodeName(FConfigPath).toStdString();
    if (!QFileInfo::exists(FConfigPath) && !QFileInfo(FConfigPath).isSymLink()) {
        std::string content = "0\r\n";
        for (int i = 0; i < 5; ++i)
            content += std::string(NoRecentFile) + "\r\n";
        try {
            FileAccess::WriteFileSoundly(path, content);
        } catch (const EFileAccessError& e) {
            throw std::runtime_error("Cannot create file \"" + ToStd(FConfigPath) + "\". " +
                                     e.what());
        }
    }
    std::string text;
    try {
        text = FileAccess::ReadRegularFile(path, MaxConfigFileBytes);
    } catch (const EFileAccessError& e) {
        throw std::runtime_error("Cannot read file \"" + ToStd(FConfigPath) + "\". " + e.what());
    }
    const TConfigContent content = ParseConfigText(text, NoRecentFile);
    for (int i = 1; i <= 5; ++i)
        RecentItem(i)->setVisible(content.Count > i - 1);
    UpdateRecentPlaceholder();
    WindowState.RecentCount = content.Count;
    for (int i = 1; i <= 5; ++i)
        RecentFile(i) = content.Files[i - 1];
    SetRecentCaptions();
}

void TMainWindow::WriteConfigFile()
{
    std::string content = std::to_string(WindowState.RecentCount) + "\r\n";
    for (int i = 1; i <= 5; ++i)
        content += RecentFile(i) + "\r\n";
    try {
        FileAccess::WriteFileSoundly(QFile::encodeName(FConfigPath).toStdString(), content);
    } catch (const EFileAccessError& e) {
        throw std::runtime_error("Cannot write file \"" + ToStd(FConfigPath) + "\". " + e.what());
    }
}

void TMainWindow::UpdateRecentList(const QString& FileName)
{
    const std::string name = ToStd(FileName);
    for (int i = 1; i <= 5; ++i)
        if (RecentFile(i) == name)
            return;
    for (int i = 5; i >= 2; --i)
        RecentFile(i) = RecentFile(i - 1);
    RecentFile(1) = name;
    SetRecentCaptions();
    if (WindowState.RecentCount >= 0 && WindowState.RecentCount <= 4)
        RecentItem(WindowState.RecentCount + 1)->setVisible(true);
    if (WindowState.RecentCount < 5)
        ++WindowState.RecentCount;
    UpdateRecentPlaceholder();
    // A configuration file that cannot be rewritten is reported; the
    // picture is opened all the same.
    Guard([this] { WriteConfigFile(); });
}

void TMainWindow::UpdateRecentPlaceholder()
{
    bool any = false;
    for (int i = 1; i <= 5; ++i)
        any = any || RecentItem(i)->isVisible();
    FNoRecentItem->setVisible(!any);
}

void TMainWindow::OpenPictureFile(const QString& FileName)
{
    if (RunActive() || !KeepOrDropUnsavedWork())
        return;
    LoadPictureFile(FileName, true);
}

void TMainWindow::OpenPicture(const QString& FileName)
{
    Guard([&] { OpenPictureFile(FileName); });
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* Event)
{
    if (Event->mimeData()->hasUrls() && !Event->mimeData()->urls().isEmpty() &&
        Event->mimeData()->urls().front().isLocalFile())
        Event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* Event)
{
    const QList<QUrl> urls = Event->mimeData()->urls();
    if (urls.isEmpty() || !urls.front().isLocalFile())
        return;
    const QString path = urls.front().toLocalFile();
    Event->acceptProposedAction();
    Guard([&] {
        const bool videoPage =
            ui->MainPageControl->isVisible() && ui->MainPageControl->currentIndex() == 3;
        if (QFileInfo(path).isDir()) {
            // A folder on the video page: its frame folder.
            if (videoPage)
                SetDirectoryListFolder(ui->InputFolderDirectoryListBox, path);
            return;
        }
        // A video file on the video page: the video's source.
        if (videoPage && IsVideoFileName(path)) {
            if (!RunActive())
                SetVideoFile(path);
            return;
        }
        // Only when Open itself could run (not while recording, a run or
        // the about picture).
        if (FAboutShown || !ui->Open1->isEnabled())
            return;
        OpenPictureFile(path);
    });
}

void TMainWindow::OpenRecentFile(int Index)
{
    if (RunActive() || !KeepOrDropUnsavedWork())
        return;
    OpenPictureDialog.InitialDir.clear();
    LoadPictureFile(FromStd(RecentFile(Index)), false);
}

// ---- Taking in, showing and saving the picture ------------------------------

void TMainWindow::Open1Click()
{
    // The information panel names the picture through the dialog's file
    // name: it goes back to the picture that stays loaded until the chosen
    // one is taken in.
    if (RunActive() || !KeepOrDropUnsavedWork())
        return;
    const QString loadedName = OpenPictureDialog.FileName;
    if (RecentFile(1) != NoRecentFile)
        OpenPictureDialog.FileName = FromStd(RecentFile(1));
    bool chosen = false;
    try {
        chosen = FDialogs->Execute(OpenPictureDialog);
    } catch (...) {
        OpenPictureDialog.FileName = loadedName;
        throw;
    }
    const QString fileName = OpenPictureDialog.FileName;
    OpenPictureDialog.FileName = loadedName;
    if (chosen)
        LoadPictureFile(fileName, true);
}

void TMainWindow::LoadPictureFile(const QString& FileName, bool AddToRecent)
{
    if (RunActive())
        return;
    // The planes keep what the file holds up to 12 bits; the bitmap shows
    // them. Both are made on the worker with the run's threads, and its
    // cancel reaches the decoder.
    struct TLoaded {
        TPixelArray Planes;
        int Width = 0;
        int Height = 0;
        PictureFile::TPictureInfo Info;
        QImage Picture;
    };
    auto loaded = std::make_shared<TLoaded>();
    ui->ProgressPanel->setCaption("Opening picture");
    StartRun(
        [loaded, name = ToStd(FileName)](TImageDocument& Copy) {
        const TRunContext& run = Copy.RunContext();
        PictureFile::LoadPlanes(name, loaded->Planes, loaded->Width, loaded->Height, &loaded->Info,
                                run);
        run.CheckCancel();
        loaded->Picture =
            PictureFile::BitmapFromPlanes(loaded->Planes, loaded->Width, loaded->Height, run);
        },
        [this, loaded, FileName, AddToRecent](TRun&) {
        if (!TakeInPicture(FileName, loaded->Planes, loaded->Picture, loaded->Info.IccProfile)) {
            ResetInfoPanel();
            return;
        }
        if (AddToRecent)
            UpdateRecentList(FileName);
    },
        false, {}, {}, TRunKind::Load);
}

bool TMainWindow::TakeInPicture(const QString& FileName, const TPixelArray& Planes,
                                const QImage& Picture, const std::vector<unsigned char>& Profile)
{
    ui->MainImage->SetPicture(Picture);
    ui->MainImage->SetStretch(true);
    // A picture larger than the image area is shown whole.
    if (Picture.width() > ui->ImagePanel->width() || Picture.height() > ui->ImagePanel->height())
        ChooseFitZoom();
    SizeMainImage();
    CentreMainImage();

    if (ui->MainImage->width() < 16 || ui->MainImage->height() < 16) {
        // Too small to work on at this zoom: the document stays as it was.
        if (ActiveImage->Width() < 16) {
            ui->MainImage->ClearPicture();
        } else {
            ActiveImage->Refresh();
            // Show the kept picture at its own size again, not squeezed into
            // the refused picture's.
            SizeMainImage();
            CentreMainImage();
        }
        return false;
    }
    OpenPictureDialog.FileName = FileName;
    TakeInShownPicture(&Planes, FileName, Profile);
    return true;
}

void TMainWindow::TakeInShownPicture(const TPixelArray* Planes, const QString& SourceFile,
                                     const std::vector<unsigned char>& Profile)
{
    const QImage& picture = ui->MainImage->Picture();
    WindowState.CropPreviewSuspended = true;
    ActivateImage(Planes);
    FPictureSource = SourceFile;
    AttachPictureProfile(Profile);
    WindowState.AspectRatio = double(picture.width()) / double(picture.height());
    const int w = ActiveImage->Width();
    const int h = ActiveImage->Height();
    ui->OriginalWidthPanel->setCaption("Original width: " + QString::number(w));
    ui->OriginalHeightPanel->setCaption("Original height: " + QString::number(h));
    ui->NewWidthEdit->setText(QString::number(w));
    ui->NewHeightEdit->setText(QString::number(h));
    ResetInfoPanel();
    ResetImageAdjustmentsPages();
    WindowState.CropPreviewSuspended = false;
    DrawQuickPreview();
    ui->Undo1->setEnabled(false);
    ui->Redo1->setEnabled(false);
}

void TMainWindow::ActivateImage(const TPixelArray* Planes)
{
    const QImage& picture = ui->MainImage->Picture();
    if (picture.width() > 0 && picture.height() > 0) {
        if (Planes)
            ActiveImage->LoadPlanes(*Planes, picture.width(), picture.height(), 4);
        else
            ActiveImage->LoadPlanes(PictureFile::PlanesFromBitmap(picture), picture.width(),
                                    picture.height(), 4);
        Batch.ForgetHistory();
        FHistoryPosition = FSavedPosition = 0;
    }
    // While recording, the recording's menu states stay as it set them.
    if (!Batch.Recording) {
        ui->Saveas1->setEnabled(true);
        ui->Startbatchrecording1->setEnabled(true);
    }
}

void TMainWindow::UpdateTitle()
{
    static const QString Caption = "Pictorel v0.27.112 (beta)";
    const QString name = QFileInfo(OpenPictureDialog.FileName).fileName();
    if (ActiveImage->Width() == 0 || name.isEmpty())
        setWindowTitle(Caption);
    else
        setWindowTitle(name + "[*] - " + Caption);
    setWindowModified(HasUnsavedChanges());
}

void TMainWindow::ResetInfoPanel()
{
    UpdateTitle();
    if (ActiveImage->Width() == 0) {
        ui->InfoPanel->setCaption("  No image loaded");
        ui->InfoPanel->setToolTip(QString());
        return;
    }
    const QString fullName = OpenPictureDialog.FileName;
    const QString name = fullName.mid(
        std::max(fullName.lastIndexOf('/'), fullName.lastIndexOf(QDir::separator())) + 1);
    ui->InfoPanel->setCaption("  Image name: " + name +
                              "  /  Size: " + QString::number(ActiveImage->Width()) + "x" +
                              QString::number(ActiveImage->Height()));
    ui->InfoPanel->setToolTip(fullName);
}

bool TMainWindow::ChooseSaveName(TFileDialog& Dialog, const QString& Extension, QString& Name,
                                 Qt::CaseSensitivity ExtensionCase)
{
    for (;;) {
        if (!FDialogs->Execute(Dialog))
            return false;
        Name = Dialog.FileName;
        if (!Extension.isEmpty() && !Name.endsWith(Extension, ExtensionCase))
            Name += Extension;
        if (!QFileInfo::exists(Name) ||
            FDialogs->AskYesNo(QDir::toNativeSeparators(Name) + " already exists. Replace it?"))
            return true;
        // No: back to the dialog, at the name given.
    }
}

bool TMainWindow::KeepOrDropUnsavedWork()
{
    if (!HasUnsavedChanges() || ActiveImage->Width() == 0)
        return true;
    const QString fullName = OpenPictureDialog.FileName;
    const QString name =
        fullName.isEmpty() ? QString("the picture") : "\"" + QFileInfo(fullName).fileName() + "\"";
    switch (FDialogs->AskUnsaved("Do you want to save the changes made to " + name + "?")) {
    case TUnsavedAnswer::Save:
        return SavePicture();
    case TUnsavedAnswer::Discard:
        return true;
    default:
        return false;
    }
}

void TMainWindow::Saveas1Click()
{
    SavePicture();
}

bool TMainWindow::SavePicture()
{
    if (ActiveImage->Width() == 0)
        return false;
    // Save the working image, not a preview that may be on screen. A picture
    // the user panned stays where it is unless a preview of another size
    // was on screen.
    const QSize shownSize = ui->MainImage->size();
    ActiveImage->Refresh();
    SizeMainImage();
    if (ui->MainImage->size() != shownSize)
        CentreMainImage();
    SavePictureDialog.Filter = "JPEG image (*.jpg)";
    // The dialog starts at the picture's own name, as a JPEG beside it.
    if (!OpenPictureDialog.FileName.isEmpty()) {
        const QFileInfo current(OpenPictureDialog.FileName);
        SavePictureDialog.FileName = current.dir().filePath(current.completeBaseName() + ".jpg");
    }
    QString name;
    if (!ChooseSaveName(SavePictureDialog, ".jpg", name, Qt::CaseSensitive))
        return false;
    // Encoded from the working image's planes, with the metadata of the file
    // it was read from (orientation 1, the pixel size it has now) and the
    // profile the planes are in.
    PictureFile::SavePlanesFrom(ActiveImage->Planes(), ActiveImage->Width(), ActiveImage->Height(),
                                ToStd(name), 8, {ToStd(FPictureSource), FPictureProfile},
                                ActiveImage->RunContext());
    // The picture is now the file it was saved as.
    FSavedPosition = FHistoryPosition;
    OpenPictureDialog.FileName = name;
    ResetInfoPanel();
    return true;
}

void TMainWindow::Exit1Click()
{
    close();
}

void TMainWindow::Showstatusbar1Click()
{
    // The item's check mark has already been toggled by the click.
    ui->InfoPanel->setVisible(ui->Showstatusbar1->isChecked());
}

void TMainWindow::About1Click()
{
    FSavedMenuStates.clear();
    for (QAction* item : ui->MainMenu->actions()) {
        FSavedMenuStates.emplace_back(item, item->isEnabled());
        item->setEnabled(false);
    }
    FAboutShown = true;
    ui->InfoPanel->hide();
    ui->MainPageControl->hide();
    ui->MainImage->hide();
    // The frame preview panel would float over the picture.
    FFramePanelBeforeAbout = !ui->PreviewFramePanel->isHidden();
    ui->PreviewFramePanel->hide();
    ui->ImagePanel->SetColor(Qt::white);
    ui->AboutImage->move(ui->ImagePanel->width() / 2 - 256, ui->ImagePanel->height() / 2 - 256);
    ui->MinimumSizePanel->hide();
    ui->AboutImage->show();
    ui->AboutImage->raise();
}

void TMainWindow::AboutImageClick()
{
    for (const auto& [item, enabled] : FSavedMenuStates)
        item->setEnabled(enabled);
    FSavedMenuStates.clear();
    FAboutShown = false;
    if (ui->Showstatusbar1->isChecked())
        ui->InfoPanel->show();
    if (ui->Showtoolbar1->isChecked())
        ui->MainPageControl->show();
    ui->MainImage->show();
    if (FFramePanelBeforeAbout)
        ui->PreviewFramePanel->show();
    ui->ImagePanel->SetColor(Qt::black);
    ui->AboutImage->hide();
    ui->MinimumSizePanel->show();
}

QStringList TMainWindow::HelpPageCandidates()
{
    // Beside the program (docs/), in the build tree it runs from (../docs),
    // or where it is installed (../share/pictorel/docs).
    const QString exeFolder = QCoreApplication::applicationDirPath();
    QStringList pages;
    for (const QString& folder :
         {exeFolder + "/docs", exeFolder + "/../docs", exeFolder + "/../share/pictorel/docs"})
        pages << QDir::cleanPath(QDir(folder).filePath("guide.html"));
    return pages;
}

QUrl TMainWindow::HelpPageUrl()
{
    for (const QString& page : HelpPageCandidates())
        if (QFileInfo::exists(page))
            return QUrl::fromLocalFile(QFileInfo(page).absoluteFilePath());
    return QUrl();
}

void TMainWindow::Help2Click()
{
    const QUrl page = HelpPageUrl();
    if (page.isEmpty())
        throw std::runtime_error("The user guide was not found. It is looked for as " +
                                 ToStd(QDir::toNativeSeparators(HelpPageCandidates().join(", "))) +
                                 ".");
    const bool opened = FOptions.OpenUrl ? FOptions.OpenUrl(page) : QDesktopServices::openUrl(page);
    if (!opened)
        throw std::runtime_error("No browser could open the user guide. It is at " +
                                 ToStd(QDir::toNativeSeparators(page.toLocalFile())) + ".");
}

void TMainWindow::resizeEvent(QResizeEvent* Event)
{
    QMainWindow::resizeEvent(Event);
    FitPaneWidth();
    if (ActiveImage)
        Guard([this] { FormResize(); });
}

bool TMainWindow::eventFilter(QObject* Watched, QEvent* Event)
{
    if (PictureAreaEvent(Watched, Event))
        return true;
    if (Event->type() == QEvent::Resize)
        if (auto* pages = qobject_cast<QTabWidget*>(Watched))
            FitTabCaptions(pages);
    // A page's contents asking for another width (a longer caption, another
    // page shown): the pane follows.
    if (Event->type() == QEvent::LayoutRequest && Watched->property("paneContents").toBool())
        FitPaneWidth();
    if (Event->type() == QEvent::EnabledChange)
        if (auto* edit = qobject_cast<QWidget*>(Watched->property("cropEdit").value<QObject*>()))
            edit->setEnabled(static_cast<QWidget*>(Watched)->isEnabled());
    if (Watched == ui->ImagePanel && Event->type() == QEvent::Resize && ActiveImage) {
        Guard([this] { ImagePanelResize(); });
        UpdatePictureBars();
    }
    return QMainWindow::eventFilter(Watched, Event);
}

void TMainWindow::FormResize()
{
    DrawQuickPreview();
    ui->AboutImage->move(ui->ImagePanel->width() / 2 - 256, ui->ImagePanel->height() / 2 - 256);
}

void TMainWindow::ImagePanelResize()
{
    // With "Fit" the picture is fitted into the new area.
    if (FFitZoom)
        SizeMainImage();
    CentreMainImage();
    // The about picture stays centred in the panel too.
    ui->AboutImage->move(ui->ImagePanel->width() / 2 - 256, ui->ImagePanel->height() / 2 - 256);
}

void TMainWindow::SizeMainImage()
{
    // "Fit" follows every new picture, whatever its size.
    UpdateFitPercent();
    const int percent = WindowState.ZoomPercent;
    ui->MainImage->resize(ui->MainImage->PictureWidth() * percent / 100,
                          ui->MainImage->PictureHeight() * percent / 100);
}

void TMainWindow::ShowWorkingImage()
{
    if (ActiveImage->Width() < 1) {
        ui->MainImage->ClearPicture();
        return;
    }
    ActiveImage->Refresh();
    SizeMainImage();
    CentreMainImage();
}

void TMainWindow::ShowPane(bool Visible)
{
    if (!FAboutShown)
        ui->MainPageControl->setVisible(Visible);
}

void TMainWindow::CentreMainImage()
{
    ui->MainImage->move((ui->ImagePanel->width() - ui->MainImage->width()) / 2,
                        (ui->ImagePanel->height() - ui->MainImage->height()) / 2);
}

// ---- Panning ----------------------------------------------------------------

void TMainWindow::MainImageMouseDown(Qt::MouseButton Button, int X, int Y)
{
    if (Button == Qt::LeftButton && CropPageShown()) {
        FCropStart = QPoint(X, Y);
        FCropDragging = true;
    } else if (Button == Qt::LeftButton) {
        FDragX = X;
        FDragY = Y;
        FDragging = true;
    } else if (Button == Qt::RightButton) {
        PickRedEye(X, Y);
    }
}

void TMainWindow::MainImageMouseMove(int X, int Y)
{
    if (FCropDragging)
        return CropDrag(X, Y, false);
    if (!FDragging)
        return;
    ScrollPicture(X - FDragX, Y - FDragY);
}

void TMainWindow::MainImageMouseUp(Qt::MouseButton /*Button*/, int X, int Y)
{
    if (FCropDragging)
        CropDrag(X, Y, true);
    FDragging = false;
}

// ---- The generic control-change handler -------------------------------------

void TMainWindow::GUIChange(QObject* Sender)
{
    if (!ActiveGUI || !ActiveImage)
        return;  // a control moved while the window is being built

    // 1. Any control change ends the red-eye pick mode.
    ResetInfoPanel();
    WindowState.EyeSelection = false;

    // 2.-6. Copy the filter controls into the record, and the page the
    // adjustments selector shows into the window's state.
    CopyFilterControls(Sender);
    WindowState.SetAdjustmentPage(ui->ImageAdjustmentsComboBox->currentIndex());

    // 7. A recent file.
    for (int i = 1; i <= 5; ++i)
        if (Sender == RecentItem(i))
            OpenRecentFile(i);

    // 8. (with the vertical mirror of 9)
    CopyMoreFilterControls();

    // 9.
    WindowState.SetToolbarToggle(Sender == ui->Showtoolbar1);

    // 10. Zoom. "Fit" in the combo box fits the picture into the image area;
    // a step chosen after it always takes effect.
    WindowState.ZoomChanged = false;
    const bool fitChosen =
        Sender == ui->ZoomComboBox && ui->ZoomComboBox->currentIndex() == FitZoomItem;
    if (fitChosen) {
        ChooseFitZoom();
    } else {
        if (FFitZoom && IsZoomStepControl(Sender))
            LeaveFitZoom();
        if (Sender == ui->ZoomScrollBar)
            WindowState.SetZoom(ui->ZoomScrollBar->value());
        else if (Sender == ui->ZoomComboBox)
            WindowState.SetZoom(ui->ZoomComboBox->currentIndex());
        for (int i = 0; i < 5; ++i)
            if (Sender == FZoomActions[i])
                WindowState.SetZoom(i);
    }

    // 11. "Filters" menu, image adjustments, and
    // 12. Captions and previews of what changed.
    //  1.-18.
    ShowFilterChanges(Sender);
    //  19. Toolbar.
    if (WindowState.ToolbarToggled) {
        const bool visible = WindowState.ToolbarVisible;
        // Hiding the current tab would show another page: the pages shown
        // stay the same.
        const int page = ui->MainPageControl->currentIndex();
        const int effects = ui->SpecialEffectsPageControl->currentIndex();
        ui->Showtoolbar1->setChecked(visible);
        ui->MainPageControl->setVisible(visible);
        ui->ImageAdjustmentsUpperPanel->setVisible(visible);
        ui->ArtisticRadioGroup->setVisible(visible);
        for (int i = 0; i < 3; ++i) {
            ui->MainPageControl->setTabVisible(i, visible);
            ui->SpecialEffectsPageControl->setTabVisible(i, visible);
        }
        ui->MainPageControl->setCurrentIndex(page);
        ui->SpecialEffectsPageControl->setCurrentIndex(effects);
    }
    //  20. Zoom: the three zoom controls follow, the image takes its new size.
    if (WindowState.ZoomChanged) {
        SetScrollBarPosition(ui->ZoomScrollBar, WindowState.ZoomIndex);
        ui->ZoomComboBox->setCurrentIndex(WindowState.ZoomIndex);
        for (int i = 0; i < 5; ++i)
            FZoomActions[i]->setChecked(i == WindowState.ZoomIndex);
        SizeMainImage();
        CentreMainImage();
    }
}

// ---- Live settings ------------------------------------------------------------

// DrawQuickPreview and ResetImageAdjustmentsPages: AdjustmentsPage.cpp.

// ConvolutionMatrixChange, the convolution edits' handler: EffectsPage.cpp.

// ---- The image document's events --------------------------------------------

TImageControl* TMainWindow::RenderTargetControl(TRenderTarget Target) const
{
    switch (Target) {
    case TRenderTarget::Picture:
        return ui->MainImage;
    case TRenderTarget::BrightnessContrastPreview:
        return ui->BrightnessContrastPreviewImage;
    case TRenderTarget::HueSaturationPreview:
        return ui->HueSaturationPreviewImage;
    case TRenderTarget::CropPreview:
        return ui->CropPreviewImage;
    case TRenderTarget::RotationPreview:
        return ui->RotationPreviewImage;
    case TRenderTarget::LevelsHistogram:
        return ui->LevelsHistogramImage;
    case TRenderTarget::LevelsPreview:
        return ui->LevelsPreviewImage;
    case TRenderTarget::LightPosition:
        return ui->LightPositionImage;
    }
    return nullptr;
}

void TMainWindow::OnCompleted(TImageDocument* /*Sender*/, TRenderTarget Target,
                              const TPixelArray& Planes, int Width, int Height)
{
    RenderTargetControl(Target)->SetPicture(PictureFile::BitmapFromPlanes(Planes, Width, Height));
    // The main image shows the working image (a preview marks itself after).
    if (Target == TRenderTarget::Picture)
        ShowPreviewMark(false);
    update();
}

void TMainWindow::OnProgress(double Fraction)
{
    if (!ui->ProgressPanel->isVisible())
        return;
    const int position = int(std::nearbyint(Fraction * 64.0));
    if (position == ui->ProgressBar->value())
        return;
    ui->ProgressBar->setValue(position);
    ui->ProgressBar->repaint();
}

void TMainWindow::OnUndo(TImageDocument* /*Sender*/, bool CanUndo, bool CanRedo)
{
    ui->Undo1->setEnabled(CanUndo);
    ui->Redo1->setEnabled(CanRedo);
}

// VideoLoadImage and VideoStringOut, the video engine's events: VideoPage.cpp.

// ---- Drive, folder and file lists -------------------------------------------

QString TMainWindow::DirectoryListFolder(const QTreeView* List) const
{
    return QDir::toNativeSeparators(FFolderModel->filePath(List->currentIndex()));
}

void TMainWindow::SetDirectoryListFolder(QTreeView* List, const QString& Folder)
{
    const QModelIndex index = FFolderModel->index(QDir(Folder).absolutePath());
    List->setCurrentIndex(index);
    // Opened down to the folder, so that it is in view and not just chosen.
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent())
        List->expand(parent);
    List->scrollTo(index);
}

void TMainWindow::RefreshFileList(QListView* List, const QString& Folder, const QString& Mask)
{
    const QStringList names = QDir(Folder).entryList(QStringList{Mask}, QDir::Files, QDir::Name);
    static_cast<QStringListModel*>(List->model())->setStringList(names);
}

QStringList TMainWindow::FileListNames(const QListView* List) const
{
    return static_cast<const QStringListModel*>(List->model())->stringList();
}

void TMainWindow::ConnectToolHandlers()
{
    auto click = [this](QPushButton* Button, void (TMainWindow::*Handler)()) {
        connect(Button, &QPushButton::clicked, this,
                [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); });
    };
    click(ui->RedEyeSelectButton, &TMainWindow::RedEyeSelectButtonClick);
    click(ui->RedEyeApplyButton, &TMainWindow::RedEyeApplyButtonClick);
    for (QPushButton* cancel :
         {ui->RedEyeCancelButton, ui->DeNoiseCancelButton,
          ui->RemoveCompressionArtifactCancelButton, ui->EqualizeCancelButton,
          ui->AutoProcessCancelButton, ui->ConvolutionCancelButton, ui->LightCancelButton})
        click(cancel, &TMainWindow::RedEyeCancelButtonClick);
    click(ui->DeNoisePreviewButton, &TMainWindow::DeNoisePreviewButtonClick);
    click(ui->DeNoiseApplyButton, &TMainWindow::DeNoiseApplyButtonClick);
    click(ui->RemoveArtifactPreviewButton, &TMainWindow::RemoveArtifactPreviewButtonClick);
    click(ui->RemoveArtifactApplyButton, &TMainWindow::RemoveArtifactApplyButtonClick);
    click(ui->EqualizePreviewButton, &TMainWindow::EqualizePreviewButtonClick);
    click(ui->EqualizeApplyButton, &TMainWindow::EqualizeApplyButtonClick);
    click(ui->AutoProcessPreviewButton, &TMainWindow::AutoProcessPreviewButtonClick);
    click(ui->AutoProcessApplyButton, &TMainWindow::AutoProcessApplyButtonClick);
    click(ui->ConvolutionPreviewButton, &TMainWindow::ConvolutionPreviewButtonClick);
    click(ui->ConvolutionApplyButton, &TMainWindow::ConvolutionApplyButtonClick);
    click(ui->LoadConvolutionButton, &TMainWindow::LoadConvolutionButtonClick);
    click(ui->SaveConvolutionButton, &TMainWindow::SaveConvolutionButtonClick);
    click(ui->LightPreviewButton, &TMainWindow::LightPreviewButtonClick);
    click(ui->LightApplyButton, &TMainWindow::LightApplyButtonClick);
    click(ui->ArtisticPreviewButton, &TMainWindow::ArtisticPreviewButtonClick);
    click(ui->ArtisticApplyButton, &TMainWindow::ArtisticApplyButtonClick);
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
