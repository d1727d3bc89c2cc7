// The main window's video page: the frame folder and its file list, or a
// video file instead, the engine settings, previewing the selected source
// picture or one output frame, and the render run that writes every output
// frame as a numbered BMP file. Preview frame and the render run on the
// worker (see MainWindowRuns.cpp).
// The engine and the frame sequencing live in video/; this file reads the
// controls, shows each frame in MainImage, makes it the image document,
// replays the recorded batch and the PAL or NTSC resize on it, and writes it.
#include "MainWindow.h"

#include "Controls.h"
#include "PictureFile.h"
#include "VideoFile.h"
#include "VideoRender.h"
#include "ui_MainWindow.h"

#include <QFileInfo>
#include <QHBoxLayout>

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include <algorithm>
#include <mutex>
#include <new>
#include <stdexcept>

namespace {

// The frame files of a video folder.
const QString FrameMask = "*.bmp";

// A frame rate from its list and its custom edit. A custom text that is not
// a number becomes "25" in the edit, and 25 is used.
double FrameRate(const QComboBox* List, QLineEdit* CustomEdit)
{
    switch (List->currentIndex()) {
    case 0:
        return PalFrameRate;
    case 1:
        return NtscFrameRate;
    default:
        break;
    }
    bool isNumber = false;
    const double rate = CustomEdit->text().toDouble(&isNumber);
    if (isNumber)
        return rate;
    CustomEdit->setText("25");
    return PalFrameRate;
}

// The engine's field modes, as said on the video page.
QString FieldModeText(int32_t Mode)
{
    return Mode == UpperFieldFirst   ? "upper field first"
           : Mode == LowerFieldFirst ? "lower field first"
                                     : "progressive";
}

// A frame of the engine's 8-bit planes as a 32-bit picture.
QImage PictureFromBytes(const TByteImage& Planes, int Width, int Height)
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    if (picture.isNull())
        throw std::bad_alloc();  // Qt's answer to a lack of memory
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(picture.scanLine(y));
        const uint8_t* r = Planes.Row(0, y);
        const uint8_t* g = Planes.Row(1, y);
        const uint8_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x)
            row[x] = 0xFF000000u | uint32_t(r[x]) << 16 | uint32_t(g[x]) << 8 | b[x];
    }
    return picture;
}

}  // namespace

// The extensions the video file dialog offers.
const QStringList VideoFileExtensions = {"avi", "dv",   "mpg", "mpeg", "m2v", "vob",
                                         "ts",  "m2ts", "mts", "mkv",  "mp4", "m4v",
                                         "mov", "webm", "wmv", "flv",  "ogv", "3gp"};

bool IsVideoFileName(const QString& FileName)
{
    return VideoFileExtensions.contains(QFileInfo(FileName).suffix().toLower());
}

// A video file read by the video page. Pictures are read one at a time
// under the lock (a cancelled run's worker may still be reading).
struct TWindowVideoFile {
    QString Path;
    TVideoFileInfo Info;
    std::mutex Lock;
    std::unique_ptr<TVideoFileReader> Reader;

    void Read(int64_t Index, TByteImage& Planes)
    {
        std::lock_guard lock(Lock);
        Reader->ReadFrame(Index, Planes);
    }
};

// What a video run on the worker reads and does to each frame, taken from
// the window when the command starts.
struct TVideoJob {
    QStringList Names;  // the frame files, when the source is a folder
    QString Folder;
    std::shared_ptr<TWindowVideoFile> File;
    int Percent = 100;
    std::shared_ptr<TBatch> Batch;
    TFrameResize Resize{0, 0, AutoResizeMode};
    // The last frame processed became the run's document.
    bool TakenIn = false;
    bool SizeChanged = false;
};

namespace {

// The engine's events for one run on the worker, put back when it ends.
struct TEngineEvents {
    TVideoProcessing& Engine;
    decltype(Engine.OnLoadPicture) Load = Engine.OnLoadPicture;
    decltype(Engine.OnStatus) Status = Engine.OnStatus;
    decltype(Engine.Run) Context = Engine.Run;
    ~TEngineEvents()
    {
        Engine.OnLoadPicture = Load;
        Engine.OnStatus = Status;
        Engine.Run = Context;
    }
};

// Source picture Index of the job into Planes (of the engine's size); safe
// on several threads at once.
void ReadJobPicture(const TVideoJob& Job, int32_t Index, TByteImage& Planes)
{
    if (Job.File) {
        Job.File->Read(Index, Planes);
        return;
    }
    if (Index < 0 || Index >= Job.Names.size())
        throw std::runtime_error("Frame " + std::to_string(Index) + " is not in the frame list");
    const QImage picture =
        PictureFile::LoadBitmap(QDir(Job.Folder).filePath(Job.Names[Index]).toStdString())
            .convertToFormat(QImage::Format_RGB32);
    DrawPictureTopLeft(
        [&picture](int y) { return reinterpret_cast<const uint32_t*>(picture.constScanLine(y)); },
        picture.width(), picture.height(), Planes);
}

// Binds the engine and the render to the job: the source pictures read (and
// shown as the engine takes them; a render run reads them ahead, as the
// command line's does), the engine's status shown, and each frame made the
// run's document (when shown at least 16 x 16 at the zoom), with the
// recorded batch and the PAL or NTSC resize.
void BindVideoJob(TVideoProcessing& Engine, TVideoRender& Render, TImageDocument& Doc,
                  const std::shared_ptr<TVideoJob>& Job, const TShowFrame& Show,
                  const TFrameEvents& Events = {})
{
    Engine.Run = &Doc.RunContext();  // the run's threads and cancel
    const auto shown = [Show, &Engine](const TByteImage& Planes) {
        Show(PictureFromBytes(Planes, Engine.FWidth, Engine.FHeight), QString());
    };
    Engine.OnLoadPicture = [Job, shown](int32_t Index, int32_t, int32_t, TByteImage& Planes) {
        ReadJobPicture(*Job, Index, Planes);
        shown(Planes);
    };
    Render.ReadPicture = [Job](int32_t Index, TByteImage& Planes) {
        ReadJobPicture(*Job, Index, Planes);
    };
    Render.ReadThreads = Job->File ? 1 : 2;
    Render.OnPictureTaken = [shown](int32_t, const TByteImage& Planes) { shown(Planes); };
    Engine.OnStatus = [&Engine, Show](const char* Text) {
        Show(QImage(), QString::fromStdString(VideoStatusText(Engine, Text)));
    };
    Render.OnProcessFrame =
        [Job, Show, &Doc, Events](int32_t, TPixelArray& Planes, int& Width, int& Height) {
        Show(PictureFile::BitmapFromPlanes(Planes, Width, Height), QString());
        // A frame shown smaller than 16 x 16 goes on as the engine made it.
        Job->TakenIn = false;
        if (Width * Job->Percent / 100 < 16 || Height * Job->Percent / 100 < 16)
            return;
        Doc.LoadPlanes(Planes, Width, Height, 4);
        Job->TakenIn = true;
        TFrameEvents events = Events;
        events.OnSizeChanged = [Job, shown = Events.OnSizeChanged] {
            Job->SizeChanged = true;
            if (shown)
                shown();
        };
        if (Job->Batch || Job->Resize.Width > 0) {
            Job->SizeChanged = Job->Resize.Width > 0;
            RunFrameSteps(Doc, Job->Batch.get(), Job->Resize, events);
        }
        Width = Doc.Width();
        Height = Doc.Height();
        Planes.CopyFrom(Doc.Planes(), Height, Width);
    };
}

}  // namespace

// ---- Connections --------------------------------------------------------------

void TMainWindow::ConnectVideoHandlers()
{
    auto guarded = [this](void (TMainWindow::*Handler)()) {
        return [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); };
    };

    connect(ui->InputFolderDirectoryListBox->selectionModel(), &QItemSelectionModel::currentChanged,
            this, guarded(&TMainWindow::InputFolderDirectoryListBoxChange));
    // A drive box shows its root in the folder list it is bound to.
    for (auto [drives, folders] :
         {std::pair{ui->InputFolderDriveComboBox, ui->InputFolderDirectoryListBox},
          std::pair{ui->OutputFolderDriveComboBox, ui->OutputFolderDirectoryListBox}})
        connect(drives, &QComboBox::activated, this, [this, drives = drives, folders = folders] {
            Guard([&] {
                SetDirectoryListFolder(folders, QDir::fromNativeSeparators(drives->currentText()));
            });
        });

    connect(ui->VideoPreviewButton, &QPushButton::clicked, this,
            guarded(&TMainWindow::VideoPreviewButtonClick));
    ConnectMenuItem(ui->Enablevideopreview1, [this] { VideoPreviewButtonClick(); });
    connect(ui->SelectFrameScrollBar, &QScrollBar::valueChanged, this,
            guarded(&TMainWindow::SelectFrameScrollBarChange));
    connect(ui->PreviewFrameButton, &QPushButton::clicked, this,
            guarded(&TMainWindow::PreviewFrameButtonClick));
    connect(ui->VideoApplyButton, &QPushButton::clicked, this,
            guarded(&TMainWindow::VideoApplyButtonClick));
    connect(ui->VideoSpeedScrollBar, &QScrollBar::valueChanged, this,
            guarded(&TMainWindow::VideoSpeedScrollBarChange));
    ConnectMenuItem(ui->Setupfilterengine1, [this] { Setupfilterengine1Click(); });

    // Every engine setting: its change invalidates the set-up.
    const auto settingChanged = guarded(&TMainWindow::OriginalFieldModeComboBoxChange);
    for (QComboBox* list : {ui->OriginalFieldModeComboBox, ui->OutputFieldModeComboBox,
                            ui->SourceFrameRateComboBox, ui->DestinationFrameRateComboBox})
        connect(list, &QComboBox::activated, this, settingChanged);
    for (QLineEdit* edit : {ui->SourceCustomFramerateEdit, ui->DestinationCustomFramerateEdit})
        connect(edit, &QLineEdit::textChanged, this, settingChanged);
    connect(FAutoResizeRadioGroup, &QButtonGroup::idToggled, this,
            [settingChanged](int, bool Checked) {
        if (Checked)
            settingChanged();
    });
    // The engine choice, below the filters, kept for the next start.
    FEnhancedEngineCheckBox =
        new QCheckBox("Use the enhanced video engine", ui->ChooseFiltersTabSheet);
    FEnhancedEngineCheckBox->setObjectName("VideoEnhancedEngineCheckBox");
    FEnhancedEngineCheckBox->setToolTip(
        "Makes the output frames with the enhanced engine instead of the standard one");
    if (auto* box = qobject_cast<QBoxLayout*>(ui->ChooseFiltersTabSheet->layout()))
        box->insertWidget(box->indexOf(ui->VideoBatchCheckBox) + 1, FEnhancedEngineCheckBox);
    connect(FEnhancedEngineCheckBox, &QCheckBox::toggled, this,
            [this] { Guard([this] { WriteWindowSettings(); }); });
    for (QCheckBox* check :
         {ui->VideoNoiseReductionCheckBox, ui->VideoVHSCheckBox, FEnhancedEngineCheckBox})
        connect(check, &QCheckBox::toggled, this, settingChanged);

    // What the user chooses wins over a video file's stream.
    connect(ui->OriginalFieldModeComboBox, &QComboBox::activated, this,
            [this] { FSourceModeChosen = true; });
    connect(ui->SourceFrameRateComboBox, &QComboBox::activated, this,
            [this] { FSourceRateChosen = true; });
    connect(ui->SourceCustomFramerateEdit, &QLineEdit::textEdited, this,
            [this] { FSourceRateChosen = true; });
    connect(ui->DestinationFrameRateComboBox, &QComboBox::activated, this,
            [this] { FDestinationRateChosen = true; });
    connect(ui->DestinationCustomFramerateEdit, &QLineEdit::textEdited, this,
            [this] { FDestinationRateChosen = true; });

    // A video file instead of the frame folder: one button below the
    // folder's own controls.
    FVideoFileButton = new QPushButton("Video file...", ui->InputFolderGroupBox);
    FVideoFileButton->setObjectName("VideoFileButton");
    FVideoFileButton->setToolTip(
        "Reads the pictures of a video file (AVI, DV, MPEG-2, MKV, MP4, ...) instead of the "
        "BMP frames of a folder");
    if (auto* box = qobject_cast<QBoxLayout*>(ui->InputFolderGroupBox->layout()))
        box->addWidget(FVideoFileButton);
    connect(FVideoFileButton, &QPushButton::clicked, this,
            guarded(&TMainWindow::VideoFileButtonClick));
    // And a video file as the render's output.
    FVideoOutputFileButton = new QPushButton("Video file...", ui->OutputFolderGroupBox);
    FVideoOutputFileButton->setObjectName("VideoOutputFileButton");
    FVideoOutputFileButton->setToolTip(
        "Writes the rendered frames as one video file (.mkv: FFV1, lossless; .mp4: H.264) "
        "instead of numbered BMP files into the output folder");
    if (auto* box = qobject_cast<QBoxLayout*>(ui->OutputFolderGroupBox->layout()))
        box->addWidget(FVideoOutputFileButton);
    connect(FVideoOutputFileButton, &QPushButton::clicked, this,
            guarded(&TMainWindow::VideoOutputFileButtonClick));
    VideoOutputFileDialog.Kind = TFileDialog::Save;
    VideoOutputFileDialog.Title = "Render into a video file";
    VideoOutputFileDialog.Filter = "Matroska, FFV1 lossless (*.mkv);;MP4, H.264 (*.mp4)";
    // An output folder chosen: numbered BMP files again.
    connect(ui->OutputFolderDirectoryListBox->selectionModel(),
            &QItemSelectionModel::currentChanged, this, [this] {
                if (FVideoOutputFile.isEmpty())
                    return;
                FVideoOutputFile.clear();
                ui->OutputFolderGroupBox->setTitle("Output folder");
            });
    VideoFileDialog.Kind = TFileDialog::Open;
    VideoFileDialog.Title = "Choose a video file";
    VideoFileDialog.Filter =
        "Video files (*." + VideoFileExtensions.join(" *.") + ");;All files (*)";
}

// ---- A video file as the source ---------------------------------------------

void TMainWindow::VideoFileButtonClick()
{
    if (!FDialogs->Execute(VideoFileDialog))
        return;
    SetVideoFile(VideoFileDialog.FileName);
}

void TMainWindow::SetVideoFile(const QString& FileName)
{
    // A file that cannot be read leaves the source as it was.
    auto file = std::make_shared<TWindowVideoFile>();
    file->Path = FileName;
    file->Reader = std::make_unique<TVideoFileReader>(QFile::encodeName(FileName).toStdString());
    file->Info = file->Reader->Info();
    const TVideoFileInfo& info = file->Info;
    FVideoFile = file;
    VideoFileDialog.FileName = FileName;
    VideoProcessing->FFolder.clear();

    // The stream's field order and rate, shown in the controls; they stay
    // the stream's until the user chooses otherwise.
    FSourceModeChosen = FSourceRateChosen = FDestinationRateChosen = false;
    ui->OriginalFieldModeComboBox->setCurrentIndex(info.FieldMode);
    auto showRate = [&info](QComboBox* List, QLineEdit* Custom) {
        const QSignalBlocker blocker(Custom);
        if (info.FrameRate == PalFrameRate)
            List->setCurrentIndex(0);
        else if (std::abs(info.FrameRate - NtscFrameRate) < 0.01)
            List->setCurrentIndex(1);
        else {
            List->setCurrentIndex(2);
            Custom->setText(QString::number(info.FrameRate, 'f', 3));
        }
    };
    showRate(ui->SourceFrameRateComboBox, ui->SourceCustomFramerateEdit);
    showRate(ui->DestinationFrameRateComboBox, ui->DestinationCustomFramerateEdit);

    const int count = int(std::min<int64_t>(info.FrameCount, std::numeric_limits<int>::max() / 2));
    ShowVideoSourceCount(
        count,
        QString("Input video file - %1: %2 x %3, %4 fps, %5 - %6 picture%7 found%8")
            .arg(QFileInfo(FileName).fileName())
            .arg(info.Width)
            .arg(info.Height)
            .arg(info.FrameRate, 0, 'g', 6)
            .arg(FieldModeText(info.FieldMode))
            .arg(count)
            .arg(count == 1 ? "" : "s")
            .arg(count < MinimumVideoFrames ? QString(", at least 3 needed")
                 : info.EndsEarly ? QString(", the file ends early after frame %1").arg(count)
                                  : QString()));
}

void TMainWindow::VideoOutputFileButtonClick()
{
    QString name;
    for (;;) {
        if (!FDialogs->Execute(VideoOutputFileDialog))
            return;
        name = VideoOutputFileDialog.FileName;
        // A name without a video extension is written as Matroska.
        if (!IsVideoOutputName(QFile::encodeName(name).toStdString()))
            name += ".mkv";
        if (!QFileInfo::exists(name) ||
            FDialogs->AskYesNo(QDir::toNativeSeparators(name) + " already exists. Replace it?"))
            break;
    }
    FVideoOutputFile = name;
    ui->OutputFolderGroupBox->setTitle("Output video file - " + QFileInfo(name).fileName());
}

QString TMainWindow::VideoSourceName() const
{
    return FVideoFile ? FVideoFile->Path : VideoInputFolder();
}

int TMainWindow::VideoSourceCount() const
{
    if (FVideoFile)
        return int(
            std::min<int64_t>(FVideoFile->Info.FrameCount, std::numeric_limits<int>::max() / 2));
    return int(FileListNames(ui->VideoInputFileListBox).size());
}

QImage TMainWindow::VideoSourcePicture(int Index)
{
    if (FVideoFile) {
        const TVideoFileInfo& info = FVideoFile->Info;
        TByteImage planes(info.Height, info.Width);
        FVideoFile->Read(Index, planes);
        return PictureFromBytes(planes, info.Width, info.Height);
    }
    const QStringList names = FileListNames(ui->VideoInputFileListBox);
    if (Index < 0 || Index >= names.size())
        throw std::runtime_error("Frame " + std::to_string(Index) + " is not in the frame list");
    return PictureFile::LoadBitmap(QDir(VideoInputFolder()).filePath(names[Index]).toStdString())
        .convertToFormat(QImage::Format_RGB32);
}

// ---- The frame folder ---------------------------------------------------------

QString TMainWindow::VideoInputFolder() const
{
    return DirectoryListFolder(ui->InputFolderDirectoryListBox);
}

void TMainWindow::InputFolderDirectoryListBoxChange()
{
    // Chosen while a run goes: the engine and the commands are the run's;
    // the folder takes effect when it has ended, so that its states are the
    // ones restored.
    if (RunActive() || LiveRuns() > 0) {
        if (!FFolderChangeWaiting) {
            FFolderChangeWaiting = true;
            AfterWorkers([this] {
                FFolderChangeWaiting = false;
                InputFolderDirectoryListBoxChange();
            });
        }
        return;
    }
    // A folder chosen: its frames are the source again.
    if (FVideoFile) {
        FVideoFile.reset();
        VideoProcessing->FFolder.clear();
    }
    RefreshFileList(ui->VideoInputFileListBox, VideoInputFolder(), FrameMask);
    const int count = int(FileListNames(ui->VideoInputFileListBox).size());
    // How many frames the folder holds, and whether that is enough.
    ShowVideoSourceCount(
        count, QString("Input folder (BMP frames) - %1 frame%2 found%3")
                   .arg(count)
                   .arg(count == 1 ? "" : "s")
                   .arg(count >= MinimumVideoFrames ? QString() : QString(", at least 3 needed")));
}

void TMainWindow::ShowVideoSourceCount(int Count, const QString& Caption)
{
    ui->InputFolderGroupBox->setTitle(Caption);
    const bool enough = Count >= MinimumVideoFrames;
    for (QWidget* button : {static_cast<QWidget*>(ui->VideoApplyButton),
                            static_cast<QWidget*>(ui->VideoPreviewButton)})
        button->setEnabled(enough);
    for (QAction* item :
         {ui->Enablevideopreview1, ui->Applyfilterengine1, ui->Previewcurrentframe1})
        item->setEnabled(enough);
    if (!enough) {
        ui->PreviewFramePanel->hide();
        ui->Enablevideopreview1->setText("Enable video preview");
        SetCaption(ui->VideoPreviewButton, "Enable preview");
        return;
    }
    QScrollBar* frames = ui->SelectFrameScrollBar;
    const int previous = frames->value();
    // Position first, so that no frame of the new source is loaded under
    // the old position.
    SetScrollBarPosition(frames, 0);
    frames->setMaximum(Count - 1);
    frames->setPageStep(frames->maximum() / 50 + 1);
    // At the same position the preview still shows a frame of the old
    // source: show the new one's.
    if (previous == 0)
        SelectFrameScrollBarChange();
}

void TMainWindow::VideoPreviewButtonClick()
{
    if (ui->PreviewFramePanel->isHidden()) {
        ui->PreviewFramePanel->show();
        ui->PreviewFramePanel->raise();
        ui->Enablevideopreview1->setText("Disable video preview");
        SetCaption(ui->VideoPreviewButton, "Disable preview");
        SelectFrameScrollBarChange();
    } else {
        ui->PreviewFramePanel->hide();
        ui->Enablevideopreview1->setText("Enable video preview");
        SetCaption(ui->VideoPreviewButton, "Enable preview");
    }
}

void TMainWindow::SelectFrameScrollBarChange()
{
    if (ui->PreviewFramePanel->isHidden())
        return;
    const int count = VideoSourceCount();
    const int position = ui->SelectFrameScrollBar->value();
    if (position < 0 || position >= count)
        return;
    // The document keeps its own name until a frame becomes it.
    QString name;
    if (FVideoFile) {
        name = QFileInfo(FVideoFile->Path).fileName() + " picture " + QString::number(position);
        FBrowsedFrameName = FVideoFile->Path;
    } else {
        name = FileListNames(ui->VideoInputFileListBox)[position];
        FBrowsedFrameName = QDir(VideoInputFolder()).filePath(name);
    }
    ui->SelectFrameGroupBox->setTitle("Selected frame - " + name + " (" +
                                      QString::number(position + 1) + " of " +
                                      QString::number(count) + ")");
    ui->MainImage->SetPicture(VideoSourcePicture(position));
    ui->MainImage->SetStretch(true);
    SizeMainImage();
    CentreMainImage();
}

// ---- Settings -----------------------------------------------------------------

void TMainWindow::VideoSpeedScrollBarChange()
{
    ui->VideoSpeedGroupBox->setTitle("Output video speed - " +
                                     QString::number(ui->VideoSpeedScrollBar->value()) + " %");
    ForgetVideoSetUpAfterRun();
}

void TMainWindow::OriginalFieldModeComboBoxChange()
{
    ForgetVideoSetUpAfterRun();
}

void TMainWindow::Setupfilterengine1Click()
{
    // The page asked for is shown: with the toolbar hidden, the toolbar
    // comes back first, as "Show toolbar" would bring it.
    if (!WindowState.ToolbarVisible)
        GUIChange(ui->Showtoolbar1);
    ui->MainPageControl->setCurrentIndex(3);
}

void TMainWindow::SetUpVideoEngineIfNeeded()
{
    const QString source = VideoSourceName();
    if (VideoProcessing->FFolder == source.toStdString())
        return;
    TVideoSetup setup;
    setup.SourceFieldMode = ui->OriginalFieldModeComboBox->currentIndex();
    setup.OutputFieldMode = ui->OutputFieldModeComboBox->currentIndex();
    setup.SourceRate = FrameRate(ui->SourceFrameRateComboBox, ui->SourceCustomFramerateEdit);
    setup.DestinationRate =
        FrameRate(ui->DestinationFrameRateComboBox, ui->DestinationCustomFramerateEdit);
    setup.Speed = ui->VideoSpeedScrollBar->value();
    setup.NoiseReduction = ui->VideoNoiseReductionCheckBox->isChecked();
    setup.VHSCleanup = ui->VideoVHSCheckBox->isChecked();
    setup.Engine = FEnhancedEngineCheckBox->isChecked() ? TVideoEngineKind::Enhanced
                                                        : TVideoEngineKind::Specified;

    int count = 0, width = 0, height = 0;
    if (FVideoFile) {
        // What the user did not choose comes from the stream.
        const TVideoFileInfo& info = FVideoFile->Info;
        TakeSetupFromStream(info, {FSourceModeChosen, FSourceRateChosen, FDestinationRateChosen},
                            setup);
        count = VideoSourceCount();
        width = info.Width;
        height = info.Height;
    } else {
        // The engine's frame size is that of the selected frame file, not of
        // whatever MainImage shows: after a resized preview that would be the
        // PAL or NTSC size.
        const QStringList names = FileListNames(ui->VideoInputFileListBox);
        count = int(names.size());
        if (names.size() >= MinimumVideoFrames) {
            const int selected =
                std::clamp(ui->SelectFrameScrollBar->value(), 0, int(names.size()) - 1);
            const QImage frame =
                PictureFile::LoadBitmap(QDir(source).filePath(names[selected]).toStdString());
            width = frame.width();
            height = frame.height();
        }
    }
    SetUpVideoEngine(*VideoProcessing, source.toStdString(), int32_t(count), width, height, setup);
    FVideoSetup = setup;
}

// ---- One output frame -----------------------------------------------------------

std::shared_ptr<TVideoJob> TMainWindow::VideoJob(bool WithBatch)
{
    auto job = std::make_shared<TVideoJob>();
    job->File = FVideoFile;
    if (!FVideoFile) {
        job->Names = FileListNames(ui->VideoInputFileListBox);
        job->Folder = VideoInputFolder();
    }
    job->Percent = ShownSizePercent();
    if (WithBatch && ui->VideoBatchCheckBox->isChecked())
        job->Batch = std::make_shared<TBatch>(Batch);
    if (!AutoResizeSize(RadioGroupIndex(FAutoResizeRadioGroup), job->Resize.Width,
                        job->Resize.Height))
        job->Resize.Width = 0;
    return job;
}

TShowFrame TMainWindow::VideoShow()
{
    return [this, post = NextRunPost()](const QImage& Picture, const QString& Status) {
        post([this, Picture, Status] {
            if (!Picture.isNull()) {
                ui->MainImage->SetPicture(Picture);
                ui->MainImage->SetStretch(true);
                SizeMainImage();
                CentreMainImage();
            }
            if (!Status.isEmpty())
                ui->VideoInformationPanel->setCaption(Status);
        });
    };
}

void TMainWindow::TakeInVideoFrame(const TPixelArray& Planes, int Width, int Height,
                                   bool SizeChanged, const QString& SourceName)
{
    OpenPictureDialog.FileName = SourceName;
    // The frame, as the last step left it, becomes the document with its
    // own 12-bit samples, as an opened picture would.
    ui->MainImage->SetPicture(PictureFile::BitmapFromPlanes(Planes, Width, Height));
    ui->MainImage->SetStretch(true);
    SizeMainImage();
    CentreMainImage();
    TakeInShownPicture();
    ActiveImage->LoadPlanes(Planes, Width, Height, 4);
    // The resize edits and crop limits describe the frame as it is now.
    if (SizeChanged)
        ResetImageAdjustmentsPages();
    ResetInfoPanel();
}

void TMainWindow::PreviewFrameButtonClick()
{
    TVideoProcessing& engine = *VideoProcessing;
    // The frame becomes the document: unsaved work is asked about first.
    if (RunActive() || !KeepOrDropUnsavedWork())
        return;
    // A cancelled run's worker may still be using the engine.
    SettleWorkers();
    ui->VideoInformationPanel->show();
    ui->VideoInformationPanel->raise();
    int64_t number = 0;
    try {
        SetUpVideoEngineIfNeeded();
        number = SelectedOutputFrame();
    } catch (...) {
        // A frame that could not be read leaves the engine's caches
        // half filled: set it up anew next time.
        engine.FFolder.clear();
        ui->VideoInformationPanel->hide();
        throw;
    }

    // On the worker: the engine's frame, the recorded batch (its steps
    // counted in the progress panel) and the resize, on the run's document;
    // the window takes the frame in at the end.
    struct TPreview {
        std::shared_ptr<TVideoJob> Job;
        TPixelArray Planes;
        int Width = 0, Height = 0;
        bool Committed = false;
    };
    auto preview = std::make_shared<TPreview>();
    preview->Job = VideoJob(true);
    TFrameEvents events;
    const TRunPost post = NextRunPost();
    events.OnStep = [this, post](int Index, int Count) { ShowBatchStepLater(post, Index, Count); };
    events.OnResize = [this, post] {
        post([this] {
            ui->ProgressPanel->setCaption("Rendering filter");
            ShowProgressPanel();
        });
    };
    const QString frameName = FBrowsedFrameName;
    StartRun(
        [video = VideoProcessing.get(), preview, events, show = VideoShow(),
         number](TImageDocument& Doc) {
        TEngineEvents restore{*video};
        TVideoRender render(*video);
        BindVideoJob(*video, render, Doc, preview->Job, show, events);
        render.PipelineFrame(int32_t(number), preview->Planes, preview->Width, preview->Height);
        },
        [this, preview, frameName](TRun&) {
        preview->Committed = true;
        if (preview->Job->TakenIn) {
            TakeInVideoFrame(preview->Planes, preview->Width, preview->Height,
                             preview->Job->SizeChanged, frameName);
        } else {
            ui->MainImage->SetPicture(
                PictureFile::BitmapFromPlanes(preview->Planes, preview->Width, preview->Height));
            ui->MainImage->SetStretch(true);
            SizeMainImage();
            CentreMainImage();
        }
    },
        false, [this, preview] {
            // A preview that failed or was cancelled may leave the engine's
            // caches half filled: it is set up anew next time.
            if (!preview->Committed) {
                ForgetVideoSetUpAfterRun();
                ShowWorkingImage();
            }
            ui->VideoInformationPanel->hide();
            FinishBatchRun();
            update();
        });
}

void TMainWindow::ForgetVideoSetUpAfterRun()
{
    // While a run's worker goes (a cancelled one's too) the engine is the
    // worker's; the set-up is dropped when it has ended.
    AfterWorkers([this] { VideoProcessing->FFolder.clear(); });
}

int64_t TMainWindow::SelectedOutputFrame() const
{
    // The bar spans the whole output; at its maximum it selects the last
    // output frame, not the one past the end.
    const QScrollBar* frames = ui->SelectFrameScrollBar;
    const int64_t count = VideoProcessing->FOutputCount;
    const int64_t number = int64_t(frames->value()) * count / std::max(frames->maximum(), 1);
    return std::clamp<int64_t>(number, 0, std::max<int64_t>(count - 1, 0));
}

// ---- The render run -------------------------------------------------------------

void TMainWindow::VideoApplyButtonClick()
{
    TVideoProcessing& engine = *VideoProcessing;
    if (RunActive() || !KeepOrDropUnsavedWork())
        return;
    // A cancelled run's worker may still be using the engine.
    SettleWorkers();
    // A run that sets the engine up first shows the selected frame in the
    // preview; an engine already set up keeps the preview as it is.
    if (engine.FFolder != VideoSourceName().toStdString() && ui->PreviewFramePanel->isHidden())
        VideoPreviewButtonClick();
    const QDir output(DirectoryListFolder(ui->OutputFolderDirectoryListBox));
    try {
        SetUpVideoEngineIfNeeded();
        if (FVideoOutputFile.isEmpty() && (output.path().isEmpty() || !output.exists()))
            throw std::runtime_error("The output folder \"" + output.path().toStdString() +
                                     "\" does not exist");
    } catch (...) {
        engine.FFolder.clear();
        throw;
    }
    ui->VideoInformationPanel->show();
    ui->VideoInformationPanel->raise();

    // The render runs on the worker: the engine reads the source pictures,
    // each output frame becomes the run's document (when shown at least
    // 16 x 16 at the zoom), takes the recorded batch and the PAL or NTSC
    // resize, and is written. The window shows each frame and the engine's
    // status through queued calls; its own document takes the last frame at
    // the end.
    struct TRenderState {
        std::shared_ptr<TVideoJob> Job;
        QString Output;
        // A video file instead of the folder, and how it is written.
        QString OutputFile;
        TVideoFileWriter::TOptions Writing;
        std::string Encoder;
        bool Committed = false;
        int Written = 0;
        // The source picture the document is named after at the end.
        QString LastSourceName;
    };
    auto state = std::make_shared<TRenderState>();
    state->Job = VideoJob(true);
    state->LastSourceName = FVideoFile || state->Job->Names.isEmpty()
                                ? FBrowsedFrameName
                                : QDir(state->Job->Folder).filePath(state->Job->Names.back());
    state->Output = output.absolutePath();
    state->OutputFile = FVideoOutputFile;
    if (!FVideoOutputFile.isEmpty()) {
        const TVideoSetup& setup = FVideoSetup;
        state->Writing.FrameRate =
            setup.DestinationRate == 0 ? PalFrameRate : setup.DestinationRate;
        state->Writing.FieldMode = setup.OutputFieldMode;
        // The source's sound goes along, retimed with the speed.
        if (FVideoFile && FVideoFile->Info.HasAudio) {
            state->Writing.AudioSource = QFile::encodeName(FVideoFile->Path).toStdString();
            state->Writing.AudioTempo = SoundTempo(FVideoFile->Info, setup);
            state->Writing.PictureStart = FVideoFile->Info.StartTime;
        }
    }
    StartRun(
        [video = VideoProcessing.get(), state, show = VideoShow()](TImageDocument& Doc) {
        TEngineEvents restore{*video};
        TVideoRender render(*video);
        BindVideoJob(*video, render, Doc, state->Job, show);
        render.Cancelled = [&Doc] { return Doc.RunContext().Cancelled(); };
        if (!state->OutputFile.isEmpty()) {
            // One video file, written under a temporary name and put in
            // place at the end (a failed or cancelled render leaves none).
            TVideoFileWriter writer(QFile::encodeName(state->OutputFile).toStdString(),
                                    state->Writing);
            state->Encoder = writer.EncoderDescription();
            render.OnWriteFrame =
                [&writer, show](int32_t, const TPixelArray& Planes, int Width, int Height) {
                show(PictureFile::BitmapFromPlanes(Planes, Width, Height), QString());
                writer.WriteFrame(Planes, Width, Height);
            };
            render.Run();
            writer.Finish();
            state->Written = int(render.FileCount());
            return;
        }
        // Checked against the folder's free space before anything is
        // written.
        render.OutputFolder = QFile::encodeName(state->Output).toStdString();
        render.OnWriteFrame =
            [state, show](int32_t Number, const TPixelArray& Planes, int Width, int Height) {
            const QImage bitmap = PictureFile::BitmapFromPlanes(Planes, Width, Height);
            show(bitmap, QString());
            PictureFile::SaveBmp(bitmap,
                                 QDir(state->Output)
                                     .filePath(QString::fromStdString(RenderedFileName(Number)))
                                     .toStdString());
        };
        render.Run();
        state->Written = int(render.FileCount());
        },
        [this, state](TRun& Run) {
        state->Committed = true;
        TImageDocument& last = RunDocument(Run);
        // The last frame made a document: it becomes the window's.
        if (state->Job->TakenIn && last.Width() >= 1)
            TakeInVideoFrame(last.Planes(), last.Width(), last.Height(), state->Job->SizeChanged,
                             state->LastSourceName);
        if (!state->OutputFile.isEmpty())
            FDialogs->ShowInformation(QString("%1 frame%2 written to %3 (video %4).")
                                          .arg(state->Written)
                                          .arg(state->Written == 1 ? "" : "s")
                                          .arg(QDir::toNativeSeparators(state->OutputFile))
                                          .arg(QString::fromStdString(state->Encoder)));
        else
            FDialogs->ShowInformation(QString("%1 frame%2 written to %3 (rendered%4.bmp ...).")
                                          .arg(state->Written)
                                          .arg(state->Written == 1 ? "" : "s")
                                          .arg(QDir::toNativeSeparators(state->Output))
                                          .arg(0, 8, 10, QChar('0')));
    },
        false, [this, state] {
            // A render that failed or was cancelled leaves the engine's
            // caches half filled: it is set up anew next time, once the
            // worker has let go of the engine. Its frames leave the screen.
            const bool committed = state->Committed;
            AfterWorkers([this, committed] {
                if (!committed)
                    VideoProcessing->FFolder.clear();
                VideoProcessing->FRequestedFrame = -1;
            });
            if (!committed)
                ShowWorkingImage();
            ui->VideoInformationPanel->hide();
            FinishBatchRun();
            update();
        });
}

// ---- The video engine's events ----------------------------------------------------

void TMainWindow::VideoLoadImage(int32_t Index, int32_t Width, int32_t Height, TByteImage& Planes)
{
    if (FVideoFile) {
        FVideoFile->Read(Index, Planes);
        ui->MainImage->SetPicture(PictureFromBytes(Planes, Width, Height));
        return;
    }
    const QStringList names = FileListNames(ui->VideoInputFileListBox);
    if (Index < 0 || Index >= names.size())
        throw std::runtime_error("Frame " + std::to_string(Index) + " is not in the frame list");
    const QImage picture =
        PictureFile::LoadBitmap(QDir(VideoInputFolder()).filePath(names[Index]).toStdString());
    ui->MainImage->SetPicture(picture);
    // The planes have the engine's frame size; a frame file of another size
    // is drawn at their top-left corner.
    DrawPictureTopLeft(
        [&picture](int y) { return reinterpret_cast<const uint32_t*>(picture.constScanLine(y)); },
        picture.width(), picture.height(), Planes);
}

void TMainWindow::VideoStringOut(const char* Text)
{
    ui->VideoInformationPanel->setCaption(
        QString::fromStdString(VideoStatusText(*VideoProcessing, Text)));
    ui->VideoInformationPanel->RepaintNow();
}
