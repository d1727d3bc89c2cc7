// The main window's batch: recording applied filters as steps (the Apply
// buttons read "Add filter" meanwhile, Undo and Redo delete and undelete the
// last step), replaying the batch on the picture as one undoable change or
// on every "*.jpg" picture of a folder, and keeping it in a batch file. The
// steps, their replay and the folder walk live in settings/; this file drives
// them from the menu and the folder page and keeps the window in step.
#include "MainWindow.h"

#include "BatchFile.h"
#include "Controls.h"
#include "FolderRun.h"
#include "PictureFile.h"
#include "ui_MainWindow.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeView>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// The folder batch page of MainPageControl and the filter pages whose tabs
// it hides.
constexpr int FolderBatchPage = 4;
constexpr int FilterPageCount = 3;

// The pictures a folder batch takes.
const QString FolderBatchMask = "*.jpg";

const QString BatchFileFilter = "Pictorel batch (*.json);;All files (*)";

// Whether a replay may change the picture's size (resize/crop, rotation):
// the resize edits, the proportions and the crop limits then follow.
bool ChangesSize(const TBatch& Batch)
{
    for (int i = 0; i < Batch.BatchCount; ++i)
        if (Batch.BatchCodes[i] == StoredCode(TOperationCode::ResizeCrop) ||
            Batch.BatchCodes[i] == StoredCode(TOperationCode::Rotation))
            return true;
    return false;
}

// The Apply button of every filter page: "Add filter" while a batch is
// recorded.
std::vector<QPushButton*> PageApplyButtons(const Ui::TMainWindow& ui)
{
    return {ui.ArtisticApplyButton, ui.AutoProcessApplyButton, ui.ConvolutionApplyButton,
            ui.DeNoiseApplyButton,  ui.EqualizeApplyButton,    ui.ImageAdjustmentsApplyButton,
            ui.LightApplyButton,    ui.RedEyeApplyButton,      ui.RemoveArtifactApplyButton};
}

}  // namespace

// ---- Connections --------------------------------------------------------------

void TMainWindow::ConnectBatchHandlers()
{
    // The batch file items follow the replay items in the Edit menu.
    Savebatch1 = new QAction("Save batch...", this);
    Savebatch1->setObjectName("Savebatch1");
    Savebatch1->setEnabled(false);
    Loadbatch1 = new QAction("Load batch...", this);
    Loadbatch1->setObjectName("Loadbatch1");
    ui->Edit1->addSeparator();
    ui->Edit1->addAction(Savebatch1);
    ui->Edit1->addAction(Loadbatch1);
    BatchSaveDialog.Kind = TFileDialog::Save;
    BatchSaveDialog.Filter = BatchFileFilter;
    BatchOpenDialog.Kind = TFileDialog::Open;
    BatchOpenDialog.Filter = BatchFileFilter;

    // The folder batch page's tab is never shown; it carries no text, which
    // Qt would otherwise draw in the window's corner while the page is current.
    ui->MainPageControl->setTabText(FolderBatchPage, QString());

    ConnectMenuItem(ui->Startbatchrecording1,
                    [this] { Startbatchrecording1Click(ui->Startbatchrecording1); });
    ConnectMenuItem(ui->Continuebatchrecording1,
                    [this] { Startbatchrecording1Click(ui->Continuebatchrecording1); });
    ConnectMenuItem(ui->Stopbatchrecording1, [this] { Stopbatchrecording1Click(); });
    ConnectMenuItem(ui->Applybatchonthisimage1, [this] { Applybatchonthisimage1Click(); });
    ConnectMenuItem(ui->Applybatch1, [this] { Applybatch1Click(); });
    ConnectMenuItem(Savebatch1, [this] { Savebatch1Click(); });
    ConnectMenuItem(Loadbatch1, [this] { Loadbatch1Click(); });

    connect(ui->InputOkButton, &QPushButton::clicked, this,
            [this] { Guard([this] { InputOkButtonClick(); }); });
    connect(ui->InputCancelButton, &QPushButton::clicked, this,
            [this] { Guard([this] { InputCancelButtonClick(); }); });
    // A folder can be typed (or pasted) above the list; the list's folder
    // shows there.
    FInputPathEdit = new QLineEdit(ui->SelectInputFolderTabSheet);
    FInputPathEdit->setObjectName("InputPathEdit");
    FInputPathEdit->setPlaceholderText("Type a folder and press Enter");
    FInputPathEdit->setToolTip("The folder chosen below; type another and press Enter");
    if (auto* box = qobject_cast<QBoxLayout*>(ui->SelectInputFolderTabSheet->layout()))
        box->insertWidget(box->indexOf(ui->InputDriveComboBox), FInputPathEdit);
    connect(FInputPathEdit, &QLineEdit::returnPressed, this, [this] {
        Guard([this] {
            const QString typed = QDir::fromNativeSeparators(FInputPathEdit->text().trimmed());
            const QString folder = typed.startsWith("~") ? QDir::homePath() + typed.mid(1) : typed;
            if (!QFileInfo(folder).isDir())
                throw std::runtime_error("The folder \"" + FInputPathEdit->text().toStdString() +
                                         "\" does not exist.");
            SetDirectoryListFolder(ui->InputDirectoryListBox, folder);
        });
    });
    connect(ui->InputDirectoryListBox->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { FInputPathEdit->setText(DirectoryListFolder(ui->InputDirectoryListBox)); });
    FInputPathEdit->setText(DirectoryListFolder(ui->InputDirectoryListBox));
    // The drive box shows its root in the folder list it is bound to.
    connect(ui->InputDriveComboBox, &QComboBox::activated, this, [this] {
        Guard([this] {
            SetDirectoryListFolder(
                ui->InputDirectoryListBox,
                QDir::fromNativeSeparators(ui->InputDriveComboBox->currentText()));
        });
    });
}

// ---- Recording ------------------------------------------------------------------

void TMainWindow::Startbatchrecording1Click(QAction* Sender)
{
    if (ActiveImage->Width() <= 0)
        return;
    // Continue appends to the stored steps; it is refused while all 256 are
    // stored (its item is disabled then).
    if (!Batch.StartRecording(Sender == ui->Continuebatchrecording1))
        return;

    for (QAction* item : {ui->Open1, ui->Openrecent1->menuAction(), ui->Saveas1, ui->Applybatch1,
                          ui->Applybatchonthisimage1, ui->Startbatchrecording1,
                          ui->Continuebatchrecording1, Savebatch1, Loadbatch1})
        item->setEnabled(false);
    ui->Stopbatchrecording1->setEnabled(true);

    for (QPushButton* button : PageApplyButtons(*ui))
        SetCaption(button, "Add filter");
    ui->Undo1->setText("Delete last filter");
    ui->Redo1->setText("Undelete last filter");

    // Red-eye removal is never a batch step: its group stays where it is,
    // disabled, so that the groups below do not move under the pointer.
    ui->RedEyeGroupBox->setEnabled(false);
    ui->RedEyeGroupBox->setToolTip("Red-eye removal is not recorded in a batch");
    ui->VideoBatchCheckBox->setEnabled(false);
    UpdateRecordingIndicator();
}

void TMainWindow::Stopbatchrecording1Click()
{
    for (QAction* item : {ui->Open1, ui->Openrecent1->menuAction(), ui->Saveas1, Loadbatch1})
        item->setEnabled(true);
    EnableBatchItems();
    ui->Stopbatchrecording1->setEnabled(false);
    ui->Startbatchrecording1->setEnabled(true);

    for (QPushButton* button : PageApplyButtons(*ui))
        SetCaption(button, "Apply");
    ui->Undo1->setText("Undo");
    ui->Redo1->setText("Redo");

    ui->RedEyeGroupBox->setEnabled(true);
    ui->RedEyeGroupBox->setToolTip(QString());
    Batch.StopRecording();
    UpdateRecordingIndicator();
}

void TMainWindow::EnableBatchItems()
{
    const bool stored = BatchCount > 0;
    ui->Applybatch1->setEnabled(stored);
    ui->Applybatchonthisimage1->setEnabled(stored);
    ui->VideoBatchCheckBox->setEnabled(stored);
    Savebatch1->setEnabled(stored);
    // A full table takes no further steps.
    ui->Continuebatchrecording1->setEnabled(stored && Batch.CanContinue());
}

void TMainWindow::RecordBatchStep(TOperationCode Code, const TConvolutionMatrix& Matrix,
                                  const TFilterSettings* Settings)
{
    // Also while idle: the batch notes that this Apply stored no step.
    if (Batch.StoreStep(StoredCode(Code), Settings ? *Settings : *ActiveGUI, Matrix))
        Stopbatchrecording1Click();
    UpdateRecordingIndicator();
}

// ---- Replay ---------------------------------------------------------------------

TBatch::TRunEvents TMainWindow::BatchRunEvents()
{
    TBatch::TRunEvents events;
    events.OnStep = [this](int Index, int Count) {
        ui->ProgressPanel->setCaption(QString::number(Index + 1) + " of " + QString::number(Count));
        ShowProgressPanel();
    };
    // The picture may have a new size: the main image and the size panels
    // follow (the run's result gives the new proportions).
    events.OnSizeChanged = [this] {
        SizeMainImage();
        CentreMainImage();
        ShowOriginalSize();
    };
    return events;
}

void TMainWindow::FinishBatchRun()
{
    ui->ProgressPanel->setCaption("Rendering filter");
    HideProgressPanel();
}

void TMainWindow::RunBatch()
{
    TBatch::TRunResult result;
    try {
        result = Batch.Run(*ActiveImage, BatchRunEvents());
    } catch (...) {
        FinishBatchRun();
        throw;
    }
    if (result.AspectRatio)
        WindowState.AspectRatio = *result.AspectRatio;
    FinishBatchRun();
    if (ChangesSize(Batch))
        ResetImageAdjustmentsPages();
}

// From the worker: shows "i of N" for the batch step about to run, once the
// GUI thread gets to it (dropped if the run has ended meanwhile).
void TMainWindow::ShowBatchStepLater(const TRunPost& Post, int Index, int Count)
{
    Post([this, Index, Count] {
        ui->ProgressPanel->setCaption(QString::number(Index + 1) + " of " + QString::number(Count));
        ShowProgressPanel();
    });
}

void TMainWindow::Applybatchonthisimage1Click()
{
    if (ActiveImage->Width() <= 0)
        return;
    // The steps run on the worker's copy, each announced in the progress
    // panel; the end stores one undo step before the whole batch, so a
    // single Undo takes it all back.
    auto events = std::make_shared<TBatch::TRunEvents>();
    events->OnStep = [this, post = NextRunPost()](int Index, int Count) {
        ShowBatchStepLater(post, Index, Count);
    };
    RunApply([batch = std::make_shared<TBatch>(Batch),
              events](TImageDocument& Doc) { batch->Run(Doc, *events); },
             [this] {
        Batch.UnrecordedApply();
        FinishBatchRun();
        WindowState.AspectRatio = double(ActiveImage->Width()) / double(ActiveImage->Height());
        SizeMainImage();
        CentreMainImage();
        ShowOriginalSize();
        if (ChangesSize(Batch))
            ResetImageAdjustmentsPages();
        DrawQuickPreview();
    });
}

// ---- The folder batch -----------------------------------------------------------

void TMainWindow::Applybatch1Click()
{
    // The run replaces the picture and its history.
    if (!KeepOrDropUnsavedWork())
        return;
    ui->MainPageControl->show();
    for (int i = 0; i < FilterPageCount; ++i)
        ui->MainPageControl->setTabVisible(i, false);
    ui->MainPageControl->setCurrentIndex(FolderBatchPage);
    SetCaption(ui->InputOkButton, "Next");
    ui->InputTextPanel->setCaption("Select input folder");
    BatchFolderStage = 0;
}

void TMainWindow::InputOkButtonClick()
{
    if (BatchFolderStage == 0) {
        SetCaption(ui->InputOkButton, "Start");
        ui->InputTextPanel->setCaption("Select output folder");
        BatchInputFolder = DirectoryListFolder(ui->InputDirectoryListBox);
        BatchFolderStage = 1;
        return;
    }
    // However the run ends (done, failed, cancelled), the window returns to
    // its normal state.
    try {
        RunBatchOnFolder();
    } catch (...) {
        InputCancelButtonClick();
        throw;
    }
    if (!RunActive())
        InputCancelButtonClick();
}

void TMainWindow::InputCancelButtonClick()
{
    // While the folder run goes, Cancel stops it; the window comes back when
    // the run has ended.
    if (RunActive()) {
        CancelRun();
        return;
    }
    // Back to the page that was shown, the pane and its tabs as "Show
    // toolbar" has them: with the toolbar hidden the pane goes away again.
    ShowPane(WindowState.ToolbarVisible);
    for (int i = 0; i < FilterPageCount; ++i)
        ui->MainPageControl->setTabVisible(i, WindowState.ToolbarVisible);
    ui->MainPageControl->setCurrentIndex(WindowState.MainPage);
    update();
}

// What a folder run's callbacks leave for the window: the messages, the last
// picture taken in, the result, and the counts a cancelled run reports.
struct TMainWindow::TFolderRunState {
    std::mutex Lock;
    QStringList Messages;
    std::string LastTakenIn;  // the last in file order
    TFolderRun::TResult Result;
    std::atomic<int> Reported{0};
    std::atomic<int> Written{0};
    int Count = 0;
    bool Committed = false;
};

void TMainWindow::ShowFolderPictureLater(const TRunPost& Post, const QImage& Picture)
{
    Post([this, Picture] {
        ui->MainImage->SetPicture(Picture);
        ui->MainImage->SetStretch(true);
        SizeMainImage();
        CentreMainImage();
    });
}

std::shared_ptr<TFolderRun> TMainWindow::MakeFolderRun(
    const std::shared_ptr<TFolderRunState>& State, const TRunPost& Post)
{
    const int percent = ShownSizePercent();
    auto run = std::make_shared<TFolderRun>();
    run->StopAtFailure = true;
    run->Jobs = FOptions.FolderJobs;
    // The size the picture is shown at by the zoom.
    run->ShownSize = [percent](int Width, int Height) {
        return std::pair<int, int>(Width * percent / 100, Height * percent / 100);
    };
    run->OnTakenIn =
        [this, state = State, post = Post](TImageDocument& Document, const std::string& Path) {
        {
            // Pictures are taken in side by side; the list is sorted by
            // name, so the greatest name is the last in file order.
            std::lock_guard lock(state->Lock);
            if (state->LastTakenIn.empty() || std::filesystem::path(state->LastTakenIn).filename() <
                                                  std::filesystem::path(Path).filename())
                state->LastTakenIn = Path;
        }
        const QString name = QString::fromStdString(Path);
        const int w = Document.Width(), h = Document.Height();
        post([this, name, w, h] {
            ui->InfoPanel->setCaption("  Image name: " + QFileInfo(name).fileName() +
                                      "  /  Size: " + QString::number(w) + "x" +
                                      QString::number(h));
        });
    };
    // The progress over the whole folder: the pictures finished so far.
    run->OnFileDone = [this, post = Post, done = FOptions.OnFolderFileDone](int Done, int Count,
                                                                            const std::string&) {
        post([this, Done, Count] {
            ui->ProgressPanel->setCaption(QString::number(Done) + " of " + QString::number(Count) +
                                          " pictures");
            ShowProgressPanel();
            OnProgress(double(Done) / double(Count));
        });
        if (done)
            done(Done, Count);
    };
    // Each result keeps the metadata of the picture it comes from.
    run->SaveFrom = [this, post = Post](const TPixelArray& Planes, int Width, int Height,
                                        const std::string& FileName, const std::string& Source) {
        ShowFolderPictureLater(post, PictureFile::BitmapFromPlanes(Planes, Width, Height));
        PictureFile::SavePlanes(Planes, Width, Height, FileName, 8, Source);
    };
    run->OnMessage = [state = State](const std::string& Message) {
        state->Messages << QString::fromStdString(Message);
    };
    // What the run has reported, in file order, for a run that Cancel ends
    // in the middle of a picture's load (the run's result never comes back).
    run->OnReport = [state = State](const TFolderRun::TFileReport& Report) {
        ++state->Reported;
        if (Report.Outcome == TFolderRun::Written)
            ++state->Written;
    };
    return run;
}

// On the worker, the pictures run side by side (one per core, each on a
// document of its own with one thread): each is loaded, made its document
// when it is large enough at the zoom, run through the batch and written as a
// JPEG. The files and the report are those of a run of one picture after
// another. The window follows through queued calls: the pictures loaded and
// written in MainImage, the name and size in the status bar, and the progress
// over the whole folder. The window's own document is replaced only at the
// end. Cancel stops the reading of a picture at once (a decoder program
// included) and the run with it; otherwise between pictures, where the
// pictures under way are finished and written and no other starts. What was
// written stays.
void TMainWindow::RunBatchOnFolder()
{
    // Results never go into the input folder: the same folder (by any
    // spelling) means its subfolder "filtered", created when missing.
    const QString outputFolder = DirectoryListFolder(ui->InputDirectoryListBox);
    const std::filesystem::path input = BatchInputFolder.toStdString();
    const std::filesystem::path output =
        TFolderRun::ResultFolder(input, outputFolder.toStdString());
    BatchOutputFolder = QDir::toNativeSeparators(QString::fromStdString(output.string()));

    // Back to the input folder and its pictures. The page stays, with its
    // Cancel, while the run goes on a worker.
    SetDirectoryListFolder(ui->InputDirectoryListBox, BatchInputFolder);
    RefreshFileList(ui->InputFileListBox, BatchInputFolder, FolderBatchMask);

    auto state = std::make_shared<TFolderRunState>();
    const TRunPost post = NextRunPost();
    auto run = MakeFolderRun(state, post);
    StartRun(
        [this, run, state, post, loading = FOptions.OnFolderFileLoad,
         batch = std::make_shared<TBatch>(Batch), input, output](TImageDocument& Doc) {
        // Cancel is asked between pictures and by each picture's load
        // (it ends a decoder program at once): the pictures' own batch
        // runs are not stopped (with one job the window's copy is the
        // picture's document, so it gets a context nobody cancels).
        TRunContext& window = Doc.RunContext();
        run->Load = [this, &window, post, loading](const std::string& FileName, TPixelArray& Planes,
                                                   int& Width, int& Height) {
            if (loading)
                loading(FileName);
            // The planes keep what the file holds up to 12 bits.
            PictureFile::LoadPlanes(FileName, Planes, Width, Height, nullptr, window);
            ShowFolderPictureLater(post, PictureFile::BitmapFromPlanes(Planes, Width, Height));
        };
        TRunContext pictures{ThreadsFromEnvironment(0)};
        struct TLent {
            TImageDocument& Doc;
            TRunContext& Window;
            ~TLent() { Doc.SetRunContext(&Window); }
        } lent{Doc, window};
        Doc.SetRunContext(&pictures);
        Doc.OnProgress = nullptr;
        Doc.OnCompleted = nullptr;
        run->Cancelled = [&window] { return window.Cancelled(); };
        state->Count = int(TFolderRun::PictureNames(input).size());
        state->Result = run->Run(*batch, Doc, input, output);
        },
        [this, state](TRun& Run) {
        state->Committed = true;
        FinishFolderRun(RunDocument(Run), state->LastTakenIn, state->Result, state->Messages);
    },
        false,
        [this, state] {
        // Cancelled or failed: the pictures of the run leave the screen.
        if (!state->Committed)
            ShowWorkingImage();
        InputCancelButtonClick();
        }, [this, state](TRun&) {
            // The cancelled run's worker has ended: what it wrote.
            if (RunActive())
                return;
            ui->InfoPanel->setCaption(
                QString("  Folder run cancelled after %1 of %2 pictures: %3 written to %4")
                    .arg(state->Reported.load())
                    .arg(state->Count)
                    .arg(state->Written.load())
                    .arg(BatchOutputFolder));
        });
}

void TMainWindow::FinishFolderRun(TImageDocument& Last, const std::string& LastPath,
                                  const TFolderRun::TResult& Result, const QStringList& Messages)
{
    const int written = int(Result.Written.size());
    // 4. The last picture taken in becomes the document, with no history,
    // also when the last file was skipped or failed; with none taken in the
    // document stays.
    if (!LastPath.empty() && Last.Width() > 0) {
        ui->MainImage->SetPicture(
            PictureFile::BitmapFromPlanes(Last.Planes(), Last.Width(), Last.Height()));
        WindowState.CropPreviewSuspended = true;
        ActiveImage->LoadPlanes(Last.Planes(), Last.Width(), Last.Height(), 4);
        Batch.ForgetHistory();
        FHistoryPosition = FSavedPosition = 0;
        WindowState.AspectRatio = Result.AspectRatio.value_or(WindowState.AspectRatio);
        OpenPictureDialog.FileName = QString::fromStdString(LastPath);
        FPictureSource = OpenPictureDialog.FileName;
        AttachPictureProfile(PictureFile::LoadedProfile(LastPath));
        ShowOriginalSize();
        ui->NewWidthEdit->setText(QString::number(Last.Width()));
        ui->NewHeightEdit->setText(QString::number(Last.Height()));
        WindowState.CropPreviewSuspended = false;
        ui->Saveas1->setEnabled(true);
        ui->Startbatchrecording1->setEnabled(true);
        ui->Undo1->setEnabled(false);
        ui->Redo1->setEnabled(false);
    }
    FinishBatchRun();
    if (ActiveImage->Width() > 0) {
        ActiveImage->Refresh();
        SizeMainImage();
        CentreMainImage();
        ResetInfoPanel();
        if (ChangesSize(Batch))
            ResetImageAdjustmentsPages();
        DrawQuickPreview();
    } else {
        ui->MainImage->ClearPicture();
    }
    // Where the pictures went; a failed file ended the run, it and the
    // skipped pictures are reported.
    FDialogs->ShowInformation(QString("%1 picture%2 written to %3.")
                                  .arg(written)
                                  .arg(written == 1 ? "" : "s")
                                  .arg(BatchOutputFolder));
    if (!Messages.isEmpty())
        throw std::runtime_error(Messages.join('\n').toStdString());
}

// ---- Batch files ------------------------------------------------------------------

void TMainWindow::Savebatch1Click()
{
    QString name;
    if (BatchCount <= 0 || !ChooseSaveName(BatchSaveDialog, ".json", name))
        return;
    SaveBatchFile(name.toStdString(), Batch, ActiveImage->LightX(), ActiveImage->LightY());
}

void TMainWindow::Loadbatch1Click()
{
    if (Batch.Recording || !FDialogs->Execute(BatchOpenDialog))
        return;
    // A file that is refused leaves the batch as it was.
    const TBatchFile file = LoadBatchFile(BatchOpenDialog.FileName.toStdString());
    Batch = file.Batch;
    ActiveImage->SetLightCentre(file.LightX, file.LightY);
    EnableBatchItems();
}
