// The main window's video page: the frame folder and its file list, the
// engine settings, previewing the selected frame file or one output frame,
// and the render run that writes every output frame as a numbered BMP file.
// The engine and the frame sequencing live in video/; this file reads the
// controls, shows each frame in MainImage, makes it the image document,
// replays the recorded batch and the PAL or NTSC resize on it, and writes it.
#include "VCL_dependent.h"

#include "Controls.h"
#include "PictureFile.h"
#include "VideoRender.h"
#include "ui_VCL_dependent.h"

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
#include <stdexcept>

namespace {

// The frame files of a video folder.
const QString FrameMask = "*.bmp";

// A frame rate from its list and its custom edit. A custom text that is not
// a number becomes "25" in the edit, and 25 is used.
double FrameRate(const QComboBox* List, QLineEdit* CustomEdit)
{
    switch (List->currentIndex()) {
    case 0: return PalFrameRate;
    case 1: return NtscFrameRate;
    default: break;
    }
    bool isNumber = false;
    const double rate = CustomEdit->text().toDouble(&isNumber);
    if (isNumber)
        return rate;
    CustomEdit->setText("25");
    return PalFrameRate;
}

}  // namespace

// ---- Connections --------------------------------------------------------------

void TMainForm::ConnectVideoHandlers()
{
    auto guarded = [this](void (TMainForm::*Handler)()) {
        return [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); };
    };

    connect(ui->InputFolderDirectoryListBox->selectionModel(),
            &QItemSelectionModel::currentChanged, this,
            guarded(&TMainForm::InputFolderDirectoryListBoxChange));
    // A drive box shows its root in the folder list it is bound to.
    for (auto [drives, folders] :
         {std::pair{ui->InputFolderDriveComboBox, ui->InputFolderDirectoryListBox},
          std::pair{ui->OutputFolderDriveComboBox, ui->OutputFolderDirectoryListBox}})
        connect(drives, &QComboBox::activated, this, [this, drives = drives, folders = folders] {
            Guard([&] { SetDirectoryListFolder(folders, QDir::fromNativeSeparators(drives->currentText())); });
        });

    connect(ui->VideoPreviewButton, &QPushButton::clicked, this,
            guarded(&TMainForm::VideoPreviewButtonClick));
    ConnectMenuItem(ui->Enablevideopreview1, [this] { VideoPreviewButtonClick(); });
    connect(ui->SelectFrameScrollBar, &QScrollBar::valueChanged, this,
            guarded(&TMainForm::SelectFrameScrollBarChange));
    connect(ui->PreviewFrameButton, &QPushButton::clicked, this,
            guarded(&TMainForm::PreviewFrameButtonClick));
    connect(ui->VideoApplyButton, &QPushButton::clicked, this,
            guarded(&TMainForm::VideoApplyButtonClick));
    connect(ui->VideoSpeedScrollBar, &QScrollBar::valueChanged, this,
            guarded(&TMainForm::VideoSpeedScrollBarChange));
    ConnectMenuItem(ui->Setupfilterengine1, [this] { Setupfilterengine1Click(); });

    // Every engine setting: its change invalidates the set-up.
    const auto settingChanged = guarded(&TMainForm::OriginalFieldModeComboBoxChange);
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
    FEnhancedEngineCheckBox = new QCheckBox("Use the enhanced video engine", ui->ChooseFiltersTabSheet);
    FEnhancedEngineCheckBox->setObjectName("VideoEnhancedEngineCheckBox");
    FEnhancedEngineCheckBox->setToolTip(
        "Makes the output frames with the enhanced engine instead of the standard one");
    if (auto* box = qobject_cast<QBoxLayout*>(ui->ChooseFiltersTabSheet->layout()))
        box->insertWidget(box->indexOf(ui->VideoBatchCheckBox) + 1, FEnhancedEngineCheckBox);
    connect(FEnhancedEngineCheckBox, &QCheckBox::toggled, this, [this] {
        Guard([this] { WriteWindowSettings(); });
    });
    for (QCheckBox* check :
         {ui->VideoNoiseReductionCheckBox, ui->VideoVHSCheckBox, FEnhancedEngineCheckBox})
        connect(check, &QCheckBox::toggled, this, settingChanged);
}

// ---- The frame folder ---------------------------------------------------------

QString TMainForm::VideoInputFolder() const
{
    return DirectoryListFolder(ui->InputFolderDirectoryListBox);
}

void TMainForm::InputFolderDirectoryListBoxChange()
{
    RefreshFileList(ui->VideoInputFileListBox, VideoInputFolder(), FrameMask);
    const int count = int(FileListNames(ui->VideoInputFileListBox).size());
    // How many frames the folder holds, and whether that is enough.
    ui->InputFolderGroupBox->setTitle(
        QString("Input folder (BMP frames) - %1 frame%2 found%3")
            .arg(count)
            .arg(count == 1 ? "" : "s")
            .arg(count >= MinimumVideoFrames ? QString() : QString(", at least 3 needed")));
    const bool enough = count >= MinimumVideoFrames;
    for (QWidget* button : {static_cast<QWidget*>(ui->VideoApplyButton),
                            static_cast<QWidget*>(ui->VideoPreviewButton)})
        button->setEnabled(enough);
    for (QAction* item : {ui->Enablevideopreview1, ui->Applyfilterengine1, ui->Previewcurrentframe1})
        item->setEnabled(enough);
    if (!enough) {
        ui->PreviewFramePanel->hide();
        ui->Enablevideopreview1->setText("Enable video preview");
        ui->VideoPreviewButton->setText("Enable preview");
        return;
    }
    QScrollBar* frames = ui->SelectFrameScrollBar;
    const int previous = frames->value();
    // Position first, so that no frame of the new folder is loaded under
    // the old position.
    SetScrollBarPosition(frames, 0);
    frames->setMaximum(count - 1);
    frames->setPageStep(frames->maximum() / 50 + 1);
    // At the same position the preview still shows a frame of the old
    // folder: show the new folder's.
    if (previous == 0)
        SelectFrameScrollBarChange();
}

void TMainForm::VideoPreviewButtonClick()
{
    if (ui->PreviewFramePanel->isHidden()) {
        ui->PreviewFramePanel->show();
        ui->PreviewFramePanel->raise();
        ui->Enablevideopreview1->setText("Disable video preview");
        ui->VideoPreviewButton->setText("Disable preview");
        SelectFrameScrollBarChange();
    } else {
        ui->PreviewFramePanel->hide();
        ui->Enablevideopreview1->setText("Enable video preview");
        ui->VideoPreviewButton->setText("Enable preview");
    }
}

void TMainForm::SelectFrameScrollBarChange()
{
    if (ui->PreviewFramePanel->isHidden())
        return;
    const QStringList names = FileListNames(ui->VideoInputFileListBox);
    const int position = ui->SelectFrameScrollBar->value();
    if (position < 0 || position >= names.size())
        return;
    const QString& name = names[position];
    ui->SelectFrameGroupBox->setTitle("Selected frame - " + name + " (" +
                                      QString::number(position + 1) + " of " +
                                      QString::number(names.size()) + ")");
    OpenPictureDialog.FileName = QDir(VideoInputFolder()).filePath(name);
    const QImage picture = PictureFile::LoadBitmap(OpenPictureDialog.FileName.toStdString());
    ui->MainImage->SetPicture(picture);
    ui->MainImage->SetStretch(true);
    SizeMainImage();
    CentreMainImage();
}

// ---- Settings -----------------------------------------------------------------

void TMainForm::VideoSpeedScrollBarChange()
{
    ui->VideoSpeedGroupBox->setTitle("Output video speed - " +
                                     QString::number(ui->VideoSpeedScrollBar->value()) + " %");
    if (RunActive())
        return ForgetVideoSetUpAfterRun();
    VideoProcessing->FFolder.clear();
}

void TMainForm::OriginalFieldModeComboBoxChange()
{
    // (While a render runs the engine is the worker's; the set-up is
    // dropped when the run has ended.)
    if (RunActive())
        return ForgetVideoSetUpAfterRun();
    VideoProcessing->FFolder.clear();
}

void TMainForm::Setupfilterengine1Click()
{
    // The page asked for is shown: with the toolbar hidden, the toolbar
    // comes back first, as "Show toolbar" would bring it.
    if (!ActiveGUI->ToolbarVisible)
        GUIChange(ui->Showtoolbar1);
    ui->MainPageControl->setCurrentIndex(3);
}

void TMainForm::SetUpVideoEngineIfNeeded()
{
    const QString folder = VideoInputFolder();
    if (VideoProcessing->FFolder == folder.toStdString())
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

    // The engine's frame size is that of the selected frame file, not of
    // whatever MainImage shows: after a resized preview that would be the
    // PAL or NTSC size.
    const QStringList names = FileListNames(ui->VideoInputFileListBox);
    int width = 0, height = 0;
    if (names.size() >= MinimumVideoFrames) {
        const int selected = std::clamp(ui->SelectFrameScrollBar->value(), 0, int(names.size()) - 1);
        const QImage frame =
            PictureFile::LoadBitmap(QDir(folder).filePath(names[selected]).toStdString());
        width = frame.width();
        height = frame.height();
    }
    SetUpVideoEngine(*VideoProcessing, folder.toStdString(), int32_t(names.size()), width, height,
                     setup);
}

// ---- One output frame -----------------------------------------------------------

void TMainForm::ProcessVideoFrame(TPixelArray& Planes, int& Width, int& Height)
{
    TActiveGUI& g = *ActiveGUI;
    ui->MainImage->SetPicture(PictureFile::BitmapFromPlanes(Planes, Width, Height));
    SizeMainImage();
    CentreMainImage();
    ui->MainImage->repaint();
    // A frame shown smaller than 16 x 16 is not made the document; it goes
    // on as the engine made it, without batch or resize, rather than
    // carrying the previous frame's document into the output.
    if (ui->MainImage->width() < 16 || ui->MainImage->height() < 16)
        return;
    TakeInShownPicture();
    g.RenderTarget = 0;
    TFrameResize resize{0, 0, AutoResizeMode};
    if (!AutoResizeSize(RadioGroupIndex(FAutoResizeRadioGroup), resize.Width, resize.Height))
        resize.Width = 0;
    TFrameEvents events;
    static_cast<TBatch::TRunEvents&>(events) = BatchRunEvents();
    events.OnResize = [this] {
        ui->ProgressPanel->setCaption("Rendering filter");
        ShowProgressPanel();
    };
    events.OnResized = [this] {
        SizeMainImage();
        CentreMainImage();
    };
    // A batch step or the resize that changes the size resets the size
    // controls afterwards.
    bool sizeChanged = resize.Width > 0;
    events.OnSizeChanged = [&sizeChanged, shown = events.OnSizeChanged] {
        shown();
        sizeChanged = true;
    };
    const TBatch* batch = ui->VideoBatchCheckBox->isChecked() ? &Batch : nullptr;
    if (batch || resize.Width > 0) {
        try {
            RunFrameSteps(*ActiveImage, batch, resize, ActiveGUI.get(), events);
        } catch (...) {
            FinishBatchRun();
            throw;
        }
        FinishBatchRun();
    }
    // The resize edits and crop limits describe the resized frame.
    if (sizeChanged)
        ResetImageAdjustmentsPages();
    Width = ActiveImage->FWidth;
    Height = ActiveImage->FHeight;
    Planes.CopyFrom(ActiveImage->FPlanes, Height, Width);
    // The status bar names the frame with the size it has now.
    ResetInfoPanel();
}

void TMainForm::PreviewFrameButtonClick()
{
    TVideoProcessing& engine = *VideoProcessing;
    // The frame becomes the document: unsaved work is asked about first
    // (a render asks once, before its first frame).
    if (engine.FRequestedFrame == -1 && !KeepOrDropUnsavedWork())
        return;
    ui->VideoInformationPanel->show();
    ui->VideoInformationPanel->raise();
    try {
        SetUpVideoEngineIfNeeded();
        int64_t number = engine.FRequestedFrame;
        if (number == -1)
            number = SelectedOutputFrame();
        TVideoRender render(engine);
        render.OnProcessFrame = [this](int32_t, TPixelArray& Planes, int& Width, int& Height) {
            ProcessVideoFrame(Planes, Width, Height);
        };
        TPixelArray planes;
        int width = 0, height = 0;
        render.PipelineFrame(int32_t(number), planes, width, height);
    } catch (...) {
        // A frame that could not be read leaves the engine's caches
        // half filled: set it up anew next time.
        engine.FFolder.clear();
        ui->VideoInformationPanel->hide();
        HideProgressPanel();
        throw;
    }
    if (engine.FRequestedFrame == -1)
        ui->VideoInformationPanel->hide();
    update();
}

void TMainForm::ForgetVideoSetUpAfterRun()
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(this, &TMainForm::RunEnded, this, [this, connection] {
        disconnect(*connection);
        VideoProcessing->FFolder.clear();
    });
}

int64_t TMainForm::SelectedOutputFrame() const
{
    // The bar spans the whole output; at its maximum it selects the last
    // output frame, not the one past the end.
    const QScrollBar* frames = ui->SelectFrameScrollBar;
    const int64_t count = VideoProcessing->FOutputCount;
    const int64_t number = int64_t(frames->value()) * count / std::max(frames->maximum(), 1);
    return std::clamp<int64_t>(number, 0, std::max<int64_t>(count - 1, 0));
}

// ---- The render run -------------------------------------------------------------

void TMainForm::VideoApplyButtonClick()
{
    TVideoProcessing& engine = *VideoProcessing;
    if (!KeepOrDropUnsavedWork())
        return;
    // A run that sets the engine up first shows the selected frame in the
    // preview; an engine already set up keeps the preview as it is.
    if (engine.FFolder != VideoInputFolder().toStdString() && ui->PreviewFramePanel->isHidden())
        VideoPreviewButtonClick();
    const QDir output(DirectoryListFolder(ui->OutputFolderDirectoryListBox));
    try {
        SetUpVideoEngineIfNeeded();
        if (output.path().isEmpty() || !output.exists())
            throw std::runtime_error("The output folder \"" + output.path().toStdString() +
                                     "\" does not exist");
    } catch (...) {
        engine.FFolder.clear();
        throw;
    }
    ui->VideoInformationPanel->show();
    ui->VideoInformationPanel->raise();

    // The render runs on the worker: the engine reads the frame files, each
    // output frame becomes the run's document (when shown at least 16 x 16
    // at the zoom), takes the recorded batch and the PAL or NTSC resize, and
    // is written. The window shows each frame and the engine's status
    // through queued calls; its own document takes the last frame at the end.
    struct TRenderState {
        QStringList Names;
        QString Folder;
        int Percent = 100;
        std::shared_ptr<TBatch> Batch;
        TFrameResize Resize{0, 0, AutoResizeMode};
        QString Output;
        bool Committed = false;
        int Written = 0;
    };
    auto state = std::make_shared<TRenderState>();
    state->Names = FileListNames(ui->VideoInputFileListBox);
    state->Folder = VideoInputFolder();
    state->Percent = ActiveGUI->ZoomPercent;
    if (ui->VideoBatchCheckBox->isChecked())
        state->Batch = std::make_shared<TBatch>(Batch);
    if (!AutoResizeSize(RadioGroupIndex(FAutoResizeRadioGroup), state->Resize.Width,
                        state->Resize.Height))
        state->Resize.Width = 0;
    state->Output = output.absolutePath();

    auto show = [this](const QImage& Picture, const QString& Status) {
        QMetaObject::invokeMethod(
            this,
            [this, Picture, Status] {
                if (!RunActive())
                    return;
                if (!Picture.isNull()) {
                    ui->MainImage->SetPicture(Picture);
                    ui->MainImage->SetStretch(true);
                    SizeMainImage();
                    CentreMainImage();
                }
                if (!Status.isEmpty())
                    ui->VideoInformationPanel->setCaption(Status);
            },
            Qt::QueuedConnection);
    };
    StartRun(
        [video = VideoProcessing.get(), state, show](TActiveImage& Doc) {
            TVideoProcessing& videoEngine = *video;
            // The engine's events, for this run, on the worker.
            struct TEvents {
                TVideoProcessing& Engine;
                decltype(Engine.OnLoadPicture) Load = Engine.OnLoadPicture;
                decltype(Engine.OnStatus) Status = Engine.OnStatus;
                decltype(Engine.Run) Context = Engine.Run;
                ~TEvents()
                {
                    Engine.OnLoadPicture = Load;
                    Engine.OnStatus = Status;
                    Engine.Run = Context;
                }
            } restore{videoEngine};
            videoEngine.Run = &Doc.RunContext();  // the run's threads and cancel
            videoEngine.OnLoadPicture = [state, show](int32_t Index, int32_t, int32_t,
                                                 TByteImage& Planes) {
                if (Index < 0 || Index >= state->Names.size())
                    throw std::runtime_error("Frame " + std::to_string(Index) +
                                             " is not in the frame list");
                const QImage picture =
                    PictureFile::LoadBitmap(
                        QDir(state->Folder).filePath(state->Names[Index]).toStdString())
                        .convertToFormat(QImage::Format_RGB32);
                show(picture, QString());
                DrawPictureTopLeft(
                    [&picture](int y) {
                        return reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
                    },
                    picture.width(), picture.height(), Planes);
            };
            videoEngine.OnStatus = [&videoEngine, show](const char* Text) {
                show(QImage(), QString::fromStdString(VideoStatusText(videoEngine, Text)));
            };
            TVideoRender render(videoEngine);
            // Checked against the folder's free space before anything is
            // written.
            render.OutputFolder = QFile::encodeName(state->Output).toStdString();
            render.Cancelled = [&Doc] { return Doc.RunContext().Cancelled(); };
            render.OnProcessFrame = [state, show, &Doc](int32_t, TPixelArray& Planes, int& Width,
                                                        int& Height) {
                show(PictureFile::BitmapFromPlanes(Planes, Width, Height), QString());
                // A frame shown smaller than 16 x 16 goes on as the videoEngine
                // made it.
                if (Width * state->Percent / 100 < 16 || Height * state->Percent / 100 < 16)
                    return;
                Doc.LoadPlanes(Planes, Width, Height, 4);
                if (state->Batch || state->Resize.Width > 0)
                    RunFrameSteps(Doc, state->Batch.get(), state->Resize);
                Width = Doc.FWidth;
                Height = Doc.FHeight;
                Planes.CopyFrom(Doc.FPlanes, Height, Width);
            };
            render.OnWriteFrame = [state, show](int32_t Number, const TPixelArray& Planes,
                                                int Width, int Height) {
                const QImage bitmap = PictureFile::BitmapFromPlanes(Planes, Width, Height);
                show(bitmap, QString());
                PictureFile::SaveBmp(bitmap, QDir(state->Output)
                                                 .filePath(QString::fromStdString(
                                                     RenderedFileName(Number)))
                                                 .toStdString());
            };
            render.Run();
            state->Written = int(render.FileCount());
        },
        [this, state](TRun& Run) {
            state->Committed = true;
            TActiveImage& last = RunDocument(Run);
            if (last.FWidth >= 1 && last.FHistoryDepth > 0) {
                // The last frame made a document: it becomes the window's.
                ui->MainImage->SetPicture(
                    PictureFile::BitmapFromPlanes(last.FPlanes, last.FWidth, last.FHeight));
                ui->MainImage->SetStretch(true);
                SizeMainImage();
                CentreMainImage();
                TakeInShownPicture();
                // The frame's own 12-bit samples, not their 8-bit picture.
                ActiveImage->LoadPlanes(last.FPlanes, last.FWidth, last.FHeight, 4);
                ActiveGUI->RenderTarget = 0;
            }
            FDialogs->ShowInformation(QString("%1 frame%2 written to %3 (rendered%4.bmp ...).")
                                          .arg(state->Written)
                                          .arg(state->Written == 1 ? "" : "s")
                                          .arg(QDir::toNativeSeparators(state->Output))
                                          .arg(0, 8, 10, QChar('0')));
        },
        false,
        [this, state] {
            // A render that failed or was cancelled leaves the engine's
            // caches half filled: it is set up anew next time.
            if (!state->Committed)
                VideoProcessing->FFolder.clear();
            VideoProcessing->FRequestedFrame = -1;
            ui->VideoInformationPanel->hide();
            FinishBatchRun();
            update();
        });
}

// ---- The video engine's events ----------------------------------------------------

void TMainForm::VideoLoadImage(int32_t Index, int32_t /*Width*/, int32_t /*Height*/,
                               TByteImage& Planes)
{
    const QStringList names = FileListNames(ui->VideoInputFileListBox);
    if (Index < 0 || Index >= names.size())
        throw std::runtime_error("Frame " + std::to_string(Index) + " is not in the frame list");
    const QImage picture = PictureFile::LoadBitmap(
        QDir(VideoInputFolder()).filePath(names[Index]).toStdString());
    ui->MainImage->SetPicture(picture);
    // The planes have the engine's frame size; a frame file of another size
    // is drawn at their top-left corner.
    DrawPictureTopLeft(
        [&picture](int y) { return reinterpret_cast<const uint32_t*>(picture.constScanLine(y)); },
        picture.width(), picture.height(), Planes);
}

void TMainForm::VideoStringOut(const char* Text)
{
    ui->VideoInformationPanel->setCaption(
        QString::fromStdString(VideoStatusText(*VideoProcessing, Text)));
    ui->VideoInformationPanel->RepaintNow();
}
