// The main window: every control of the program (built in the Designer form
// MainWindow.ui, each named as the handlers refer to it), the objects that
// live as long as the process (video engine, settings record and batch slots,
// image document), the recent-file list in "Pictorel.ini", and the handlers
// that open, show, zoom, pan and save the picture.
//
// Handlers are plain member functions named after control and event; every
// one that Qt calls runs inside Guard(), which turns an exception into a
// message box, so an error ends the handler and the window goes on.
#pragma once

#include "Batch.h"
#include "Dialogs.h"
#include "FilterSettings.h"
#include "FolderRun.h"
#include "ImageDocument.h"
#include "Operations.h"
#include "Planes.h"
#include "RunContext.h"
#include "VideoProcessing.h"
#include "VideoRender.h"
#include "WindowState.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TMainWindow;
}
struct TWindowVideoFile;
struct TVideoJob;
class QImage;
// Shows a picture and a status text of a video run's worker in the window.
using TShowFrame = std::function<void(const QImage& Picture, const QString& Status)>;
// Whether a file's name ends like a video file's (.avi, .mkv, .mp4, ...).
bool IsVideoFileName(const QString& FileName);
class QAbstractButton;
class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QFileSystemModel;
class QLineEdit;
class QListView;
class QMenu;
class QPushButton;
class QScrollBar;
class QSplitter;
class QTabWidget;
class QTreeView;
class TImageControl;
struct TSettingField;

struct TMainWindowOptions {
    // Folder of "Pictorel.ini"; empty: beside the executable when that
    // folder is writable, else the per-user configuration folder.
    QString ConfigFolder;
    // Dialogs to run; null: the desktop's own.
    TDialogs* Dialogs = nullptr;
    // Opens the help page, true when it could; empty: the desktop's browser.
    std::function<bool(const QUrl&)> OpenUrl;
    // Each filter run returns only when it has ended (the worker's progress
    // reaches the window on the way; other events wait): for scripted use
    // and tests that check the result right after the click.
    bool WaitForRuns = false;
    // Called on the worker thread as each filter run starts, before the
    // filter (not for the load of an Open).
    std::function<void()> OnWorkerStart;
    // Pictures a folder batch runs at once: 0 = one per core.
    int FolderJobs = 0;
    // Called on a worker thread after each picture of a folder batch is
    // finished (Done of Count so far).
    std::function<void(int Done, int Count)> OnFolderFileDone;
    // Called on a worker thread as each picture of a folder batch is about
    // to be read (FileName: its path).
    std::function<void(const std::string& FileName)> OnFolderFileLoad;
};

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    using TOptions = TMainWindowOptions;
    // A call carried from a run's worker to the GUI thread (NextRunPost).
    using TRunPost = std::function<void(std::function<void()> Call)>;

    static constexpr const char* NoRecentFile = "  ";
    // The largest "Pictorel.ini" read: a count and five paths.
    static constexpr uint64_t MaxConfigFileBytes = 64 * 1024;

    explicit TMainWindow(const TOptions& Options = TOptions(), QWidget* Parent = nullptr);
    ~TMainWindow() override;

    // ---- Objects kept for the life of the process, created by FormCreate
    std::unique_ptr<TVideoProcessing> VideoProcessing;
    std::unique_ptr<TFilterSettings> ActiveGUI;  // the current settings record
    // Pages, zoom, toolbar, recent files and the other state of the window.
    TWindowState WindowState;
    // The recorded batch with its 256 slots; the handlers read its arrays
    // under their own names.
    TBatch Batch;
    int32_t& BatchCount = Batch.BatchCount;
    std::array<int32_t, TBatch::MaxSteps>& BatchCodes = Batch.BatchCodes;
    std::vector<TFilterSettings>& BatchSettings = Batch.BatchSettings;
    std::array<TConvolutionMatrix, TBatch::MaxSteps>& BatchMatrices = Batch.BatchMatrices;
    std::unique_ptr<TImageDocument> ActiveImage;
    // The folder batch: 0 while the input folder is chosen, 1 for the
    // output folder; the folders as chosen (the output one possibly its
    // "filtered" subfolder).
    int32_t BatchFolderStage = 0;
    QString BatchInputFolder;
    QString BatchOutputFolder;
    // Set at the end of start-up: from then on the convolution edits take
    // effect.
    bool ConvolutionChangeEnabled = false;
    // The kernel the convolution page edits (all zero until the first
    // validation at the end of start-up).
    TConvolutionMatrix ConvolutionMatrix;

    // ---- Dialog records
    TFileDialog OpenPictureDialog;
    TFileDialog SavePictureDialog;
    TFileDialog ConvolutionOpenDialog;
    TFileDialog ConvolutionSaveDialog;

    // The full path of "Pictorel.ini".
    QString ConfigPath() const { return FConfigPath; }
    // The user guide that "Help" opens (empty when it is in none of the
    // places it is looked for), and those places.
    static QUrl HelpPageUrl();
    static QStringList HelpPageCandidates();
    // Opens a picture as a dropped file is opened (the command line's FILE);
    // a failure is reported as any failed open is.
    void OpenPicture(const QString& FileName);

    // ---- Start-up
    void FormCreate();

    // ---- The generic control-change handler: Sender is the control or menu
    // item that fired, or null.
    void GUIChange(QObject* Sender);

    // ---- Open, save and view
    void Open1Click();
    void Saveas1Click();
    void Exit1Click();
    void Showstatusbar1Click();
    void About1Click();
    void AboutImageClick();
    void Help2Click();
    void FormResize();
    void ImagePanelResize();
    void MainImageMouseDown(Qt::MouseButton Button, int X, int Y);
    void MainImageMouseMove(int X, int Y);
    void MainImageMouseUp(Qt::MouseButton Button, int X, int Y);
    void ResetInfoPanel();
    // Makes the picture MainImage shows the document; Planes, when given,
    // are its samples as read (up to 12 bits), taken instead of the bitmap's.
    void ActivateImage(const TPixelArray* Planes = nullptr);

    // ---- Live settings (completed with the quick previews)
    void DrawQuickPreview();
    void DrawQuickPreviewNow();
    void ResetImageAdjustmentsPages();
    void ConvolutionMatrixChange();

    // ---- Image adjustments page: preview, apply, cancel; undo and redo
    void ImageAdjustmentsPreviewButtonClick();
    void ImageAdjustmentsApplyButtonClick();
    void ImageAdjustmentsCancelButtonClick();
    void Undo1Click();
    void Redo1Click();
    // The progress display, on screen at once so that it shows while a
    // filter holds the GUI thread.
    void ShowProgressPanel();
    // "i of N" for a replay's step; Post carries it from the worker.
    void ShowBatchStepLater(const TRunPost& Post, int Index, int Count);
    void HideProgressPanel();

    // ---- The image document's events
    void OnCompleted(TImageDocument* Sender, TRenderTarget Target, const TPixelArray& Planes,
                     int Width, int Height);
    void OnProgress(double Fraction);
    void OnUndo(TImageDocument* Sender, bool CanUndo, bool CanRedo);
    // Applies not saved: the picture is not the one taken in or last saved
    // (undoing back to it leaves nothing unsaved).
    bool HasUnsavedChanges() const { return FHistoryPosition != FSavedPosition; }

    // ---- The video engine's events
    void VideoLoadImage(int32_t Index, int32_t Width, int32_t Height, TByteImage& Planes);
    void VideoStringOut(const char* Text);

    // ---- Enhancement tools and special effects pages
    // (EnhancementPage.cpp and EffectsPage.cpp)
    void RedEyeSelectButtonClick();
    void RedEyeApplyButtonClick();
    // Serves every "Cancel" of the enhancement tools, the convolution and
    // the lighting page.
    void RedEyeCancelButtonClick();
    void DeNoisePreviewButtonClick();
    void DeNoiseApplyButtonClick();
    void RemoveArtifactPreviewButtonClick();
    void RemoveArtifactApplyButtonClick();
    void EqualizePreviewButtonClick();
    void EqualizeApplyButtonClick();
    void AutoProcessPreviewButtonClick();
    void AutoProcessApplyButtonClick();
    void ConvolutionPreviewButtonClick();
    void ConvolutionApplyButtonClick();
    void LoadConvolutionButtonClick();
    void SaveConvolutionButtonClick();
    void LightPreviewButtonClick();
    void LightApplyButtonClick();
    void LightPositionImageMouseDown(Qt::MouseButton Button, int X, int Y);
    void SpecialEffectsPageControlChange();
    void ArtisticRadioGroupClick();
    void ArtisticPreviewButtonClick();
    void ArtisticApplyButtonClick();

    // ---- Batch recording and replay (BatchPage.cpp)
    // Start and Continue share one handler; Sender tells them apart.
    void Startbatchrecording1Click(QAction* Sender);
    void Stopbatchrecording1Click();
    void Applybatchonthisimage1Click();
    void Applybatch1Click();
    void InputOkButtonClick();
    void InputCancelButtonClick();
    // The batch as a batch file, for the command line or a later session.
    void Savebatch1Click();
    void Loadbatch1Click();
    // Runs the recorded batch on the working image with the progress panel
    // counting the steps, the main image following size changes; no undo
    // step is stored.
    void RunBatch();

    // ---- Video page: frame folder, preview and render run
    // (VideoPage.cpp)
    void InputFolderDirectoryListBoxChange();
    void VideoPreviewButtonClick();
    void SelectFrameScrollBarChange();
    void PreviewFrameButtonClick();
    // "Video file...": a video file instead of the frame folder.
    void VideoFileButtonClick();
    // Makes FileName the video page's source (its pictures, size, rate and
    // field order read from its header); a file that cannot be read is
    // refused with its message and the source stays as it was.
    void SetVideoFile(const QString& FileName);
    TFileDialog VideoFileDialog;
    // "Video file..." of the output: the render writes a .mkv (FFV1,
    // lossless) or .mp4 (H.264) file instead of numbered BMP files.
    void VideoOutputFileButtonClick();
    TFileDialog VideoOutputFileDialog;
    void VideoApplyButtonClick();
    void VideoSpeedScrollBarChange();
    // Shared by every video setting: the next preview or render sets the
    // engine up again.
    void OriginalFieldModeComboBoxChange();
    void Setupfilterengine1Click();
    // The output frame "Preview frame" renders for the frame bar's position.
    int64_t SelectedOutputFrame() const;
    // A video setting changed while a render runs: the engine is set up
    // anew after it.
    void ForgetVideoSetUpAfterRun();
    // Source name: the document's name once the frame becomes it.
    void TakeInVideoFrame(const TPixelArray& Planes, int Width, int Height, bool SizeChanged,
                          const QString& SourceName);

    // ---- Seeing the picture (MainWindowView.cpp): "Fit", zoom steps
    // around a point, the image area's scroll bars and wheel, panning kept
    // within the picture.
    static constexpr int FitZoomItem = 5;  // in ZoomComboBox, after the steps
    // "Fit" stays chosen, and is worked out again for every picture shown
    // (opened, resized, undone, a video frame), until a step is chosen.
    void ChooseFitZoom();
    bool FitZoomChosen() const { return FFitZoom; }
    // The zoom step Index (0 .. 4) chosen as from the zoom bar, also when
    // the bar already stands there under "Fit".
    void ChooseZoomStep(int Index);
    // The percent of the minimum-size rule for pictures shown by a run (a
    // folder run's, a video frame): the zoom, or 100 under "Fit".
    int ShownSizePercent() const;
    // The zoom percent that shows the picture whole in the image area (at
    // most 100, and never below 16 pixels a side).
    int FitPercent() const;
    // The next zoom step above (Direction 1) or below (-1) the shown zoom,
    // with Around (image area coordinates) staying on the same picture point.
    void ZoomStep(int Direction, QPoint Around);
    // Moves the picture by Dx, Dy within the limits of ClampMainImage.
    void ScrollPicture(int Dx, int Dy);
    // A picture larger than the image area covers it; a smaller one stays
    // inside it.
    void ClampMainImage();

    // ---- Helpers the handlers share
    // Sizes MainImage to its picture times the zoom and centres it in
    // ImagePanel (an image larger than the panel gets a negative position).
    void SizeMainImage();
    void CentreMainImage();
    // The image control that shows the pictures of a render target.
    TImageControl* RenderTargetControl(TRenderTarget Target) const;
    // A button's new caption, keeping its mnemonic letter when it holds it.
    void SetCaption(QAbstractButton* Button, const QString& Caption);
    // Sizes and places the window for a screen whose free area is
    // Available (Frame: what the window manager adds around it): the
    // remembered place and size, else the designed size in the middle,
    // limited to the screen and moved wholly onto it.
    void FitToScreen(const QRect& Available, QSize Frame = QSize());
    // The width at which every page of the tool pane shows its controls
    // whole; the pane widens to it as the window grows.
    int PaneNaturalWidth() const;
    // Runs Handler; an exception ends it with its message in a message box.
    void Guard(const std::function<void()>& Handler);

    // ---- Drive, folder and file lists
    // The folder a folder list shows, and setting it.
    QString DirectoryListFolder(const QTreeView* List) const;
    void SetDirectoryListFolder(QTreeView* List, const QString& Folder);
    // Fills an invisible file list with the names in Folder that match Mask,
    // sorted by name; FileListNames reads them back.
    void RefreshFileList(QListView* List, const QString& Folder, const QString& Mask);
    QStringList FileListNames(const QListView* List) const;

    Ui::TMainWindow* Form() const { return ui.get(); }
    TDialogs& Dialogs() const { return *FDialogs; }

    // ---- Filter runs off the GUI thread (MainWindowRuns.cpp)
    struct TRun;
    using TWork = std::function<void(TImageDocument& Copy)>;
    using TCommit = std::function<void(TRun& Run)>;
    bool RunActive() const { return FRun != nullptr; }
    // Stops the run; the picture, its history and the batch stay as they
    // were before the command.
    void CancelRun();
    // Waits for the run to end, delivering the worker's calls to the window
    // (progress, replay steps, the end) in order.
    void WaitForRun();
    // Runs whose worker has not ended yet (a cancelled one ends by itself).
    int LiveRuns() const { return int(FLiveRuns.size()); }
    // Posts a call from a worker to the GUI thread for the run that StartRun
    // starts next: it runs only while that run is the one in progress, so a
    // cancelled run's late calls never reach a later run.
    TRunPost NextRunPost();
    // Runs Call once no worker is going (at once when none is): what touches
    // the video engine waits for a cancelled run's worker.
    void AfterWorkers(std::function<void()> Call);

signals:
    // A run ended: committed, failed or cancelled.
    void RunEnded();

public:
protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    // Esc cancels a run or closes the about picture.
    void keyPressEvent(QKeyEvent* Event) override;
    // A picture file dropped on the window opens; a folder dropped on the
    // video page becomes its frame folder.
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    // The calls runs' workers post (NextRunPost).
    void customEvent(QEvent* Event) override;

private:
    // Runs Work on a worker thread on a copy of the working image; Commit
    // follows on the GUI thread when it ended without error or cancel.
    // Preview: the copy's shown picture is kept for Commit.
    // Ended, when given, runs on the GUI thread however the run ends
    // (committed, failed, cancelled), after the commands are back.
    // Abandoned, when given, runs on the GUI thread when the worker of a
    // cancelled run has ended (a folder run reports what it wrote).
    // A load's copy starts empty (it needs no picture) and its worker does
    // not call OnWorkerStart.
    enum class TRunKind { Filter, Load };
    void StartRun(TWork Work, TCommit Commit, bool Preview, std::function<void()> Ended = {},
                  TCommit Abandoned = {}, TRunKind Kind = TRunKind::Filter);
    // A Preview shown in the main image, an Apply taken into the document
    // with its undo step; After runs on the GUI thread at the end.
    void RunPreview(TWork Work, std::function<void()> After = {});
    void RunApply(TWork Work, std::function<void()> After = {});
    // The Preview (Apply false) or the Apply of Operation on a run's copy,
    // with the settings and the convolution kernel as they are now; nothing
    // for no operation (nullptr).
    TWork OperationWork(const TOperation* Operation, bool Apply) const;
    // RunApply of Work, the Apply of Operation, that at its end records
    // Operation's batch step with the settings it ran with (an operation that
    // is never recorded, or none, notes an Apply without a step), then runs
    // After.
    void RunOperationApply(const TOperation* Operation, TWork Work, std::function<void()> After);
    void FinishRun(std::shared_ptr<TRun> Run);
    // The copy a run worked on.
    static TImageDocument& RunDocument(TRun& Run);
    void EndRunState();
    void WaitForAllRuns();
    TRunPost RunPost(uint64_t Serial);
    void RunAfterWorkers();
    // Waits for the workers of cancelled runs and finishes them.
    void SettleWorkers();
    // The working image in the main image again, sized and centred (after a
    // run that showed other pictures there was cancelled or failed).
    void ShowWorkingImage();
    // The tool pane shown or hidden; under the about picture it stays hidden
    // and comes back with the picture's click as "Show toolbar" says.
    void ShowPane(bool Visible);
    QList<QObject*> RunBlockedCommands() const;

    void BuildControls();
    // Mnemonics, F10, the focus mark of the setting bars
    // (MainWindowKeyboard.cpp).
    void BuildKeyboard();
    void AssignMenuMnemonics(QMenu* Menu);
    // Tab goes through each page top to bottom, its buttons last.
    void SetPageTabOrder();
    void BuildViewControls();
    bool IsZoomStepControl(const QObject* Sender) const;
    void LeaveFitZoom();
    // Under "Fit", the zoom percent for the picture MainImage shows now.
    void UpdateFitPercent();
    // The image area's scroll bars follow the picture's place and size.
    void UpdatePictureBars();
    // The image area's and the picture's events: wheel, moves and sizes.
    bool PictureAreaEvent(QObject* Watched, QEvent* Event);
    // The splitter between the tool pane and the picture, and the tab bars
    // that show every tab.
    void BuildPane();
    void FitTabCaptions(QTabWidget* Pages);
    // The pane's width for the window's width (FitToScreen, resizes).
    void FitPaneWidth();
    int FPaneChosenWidth = 256;
    QRect FRememberedGeometry;
    // Window settings beside "Pictorel.ini" (the pane's width, the pixel
    // limit), kept apart so that the recent-file format stays as it is.
    QString WindowSettingsPath() const;
    void ReadWindowSettings();
    void WriteWindowSettings();
    // The pixel limit of picture files ("MaxMegapixels" in the window
    // settings, 400 when missing or not a number above 0), given to
    // PictureFile at start; a missing entry is written with its default.
    void ReadPictureLimit();
    // What loading does with ICC profiles ("Colour" in the window settings:
    // keep or srgb), shown by the View menu's "Colour on open" items.
    void ReadColourPolicy();
    // "Colour on open" at the end of the View menu: "Keep the file's
    // profile" or "Convert to sRGB", the setting's two values; a choice
    // applies from the next picture opened and is written to the window
    // settings at once.
    void BuildColourMenu();
    void ChooseColourPolicy(bool Srgb);
    void ConnectHandlers();
    // The filter controls, the "Filters" menu, the adjustment buttons, Undo
    // and Redo.
    void ConnectAdjustmentHandlers();
    // The levels values, the crop edits and the crop dragged on the picture.
    void BuildAdjustmentControls();
    // The resize and crop page is on screen with a picture that can be
    // cropped: a left drag on the picture then draws the crop.
    bool CropPageShown() const;
    void CropDrag(int X, int Y, bool Done);
    bool FCropDragging = false;
    QPoint FCropStart;
    class QRubberBand* FCropBand = nullptr;
    // The image area's corner between its two scroll bars.
    QWidget* FPictureCorner = nullptr;
    // The video page's controls and the "Video processing" menu.
    void ConnectVideoHandlers();
    // The batch menu items and the folder batch page.
    void ConnectBatchHandlers();
    // The buttons, edits and pictures of the enhancement tools and special
    // effects pages.
    void ConnectToolHandlers();
    // A right click on the main image while an eye is being selected.
    void PickRedEye(int X, int Y);
    // The light position picture of the lighting page, redrawn with its
    // marker when that page is the one shown.
    void DrawLightPosition();
    // The "Convolutions" folder beside "Pictorel.ini", created when missing.
    QString ConvolutionFolder() const;
    // The edit of kernel coefficient Index (5 x row + column).
    QLineEdit* CoefficientEdit(int Index) const;
    // After a tool's Preview, Apply or Cancel: a main image sized for a
    // picture of another size (an earlier resize preview) takes the size of
    // the one it now shows.
    void FitMainImageToPicture();
    // The Preview and Apply protocol of the tool pages around Operation
    // (nullptr: none): nothing without a picture; Apply stores the undo step
    // and, while recording, the operation's batch step. Work, when given,
    // runs in place of the operation's own call.
    void RunToolPreview(const TOperation* Operation, TWork Work = {});
    void RunToolApply(const TOperation* Operation, TWork Work = {});
    // What GUIChange does with the filter controls: each control of the
    // settings table into the record, in table order (those before the
    // resize mode, with the resize edits' proportions, then, after a recent
    // file is opened, the rest), and then the "Filters" menu pages, captions,
    // dependent controls and quick previews of what changed.
    void CopyFilterControls(QObject* Sender);
    void CopyMoreFilterControls();
    void ShowFilterChanges(QObject* Sender);
    // The window's control of each settings table field that one feeds (a
    // scroll bar, combo box, check box or edit), with the group box showing
    // its caption, in table order; found on first use.
    struct TSettingControl {
        const TSettingField* Field;
        QWidget* Control;
        QWidget* CaptionBox;
    };
    const std::vector<TSettingControl>& SettingControls();
    const TSettingControl& SettingControl(const char* FieldName);
    // Control into the record through the field's setter (a levels limit
    // only when it is the Sender; an edit shows the stored text again).
    void CopySettingControl(const TSettingControl& Setting, QObject* Sender);
    // The other resize edit follows the one the user typed into.
    void KeepResizeProportions(QObject* Sender);
    // The enhancement tools or a special effects page chosen from the
    // "Filters" menu; the three tool tabs shown as the toolbar is.
    void ShowToolPageChosenFromMenu(QObject* Sender);
    void SetToolTabsVisible();
    // Whether a field of the operation that flags changes changed.
    bool OperationSettingsChanged(const char* Operation) const;
    // Puts the controls of the fields named back to their table defaults,
    // in that order (each raising its change event).
    void ResetSettingControls(std::initializer_list<const char*> FieldNames);
    // The scale that fits the working image into a quick-preview control,
    // at most 1.
    double QuickPreviewScale(const QWidget* Control) const;
    void ShowOriginalSize();
    // Resize edits below 16 become 16.
    void RaiseResizeEditsToMinimum();
    // What Undo and Redo do after the document changed its image.
    void AfterHistoryStep();
    // Stores the applied filter as the next batch step while recording,
    // with Matrix for a convolution step; a full table stops the recording.
    // Settings: the record the filter ran with (null: the current one).
    void RecordBatchStep(TOperationCode Code,
                         const TConvolutionMatrix& Matrix = TConvolutionMatrix(),
                         const TFilterSettings* Settings = nullptr);
    // Batch parts: the menu items that depend on a stored batch, the events
    // of a run, the end of a folder run.
    void EnableBatchItems();
    TBatch::TRunEvents BatchRunEvents();
    void FinishBatchRun();
    void RunBatchOnFolder();
    // The folder run's parts: what its callbacks leave for the window, the
    // run with those callbacks (Post carries their calls to the GUI thread),
    // and a picture loaded or written shown in MainImage.
    struct TFolderRunState;
    std::shared_ptr<TFolderRun> MakeFolderRun(const std::shared_ptr<TFolderRunState>& State,
                                              const TRunPost& Post);
    void ShowFolderPictureLater(const TRunPost& Post, const QImage& Picture);
    // The end of a folder run on the GUI thread: the last picture taken in
    // (Last, from LastPath) becomes the document, with the proportions the
    // run's Result gives; the report.
    void FinishFolderRun(TImageDocument& Last, const std::string& LastPath,
                         const TFolderRun::TResult& Result, const QStringList& Messages);
    // Connects a control to GUIChange with the event that stands for its
    // change (combo boxes only on the user's choice).
    void ConnectToGUIChange(QObject* Control);
    // Whether the user is typing into Edit: its text may then be empty or
    // partial and is put right when editing ends (Return, focus leaves).
    bool EditInProgress(const QLineEdit* Edit) const;
    // Menu items are ignored while the about picture is shown.
    void ConnectMenuItem(QAction* Item, const std::function<void()>& Handler);

    // Recent files
    std::string& RecentFile(int Index);  // 1..5
    QAction* RecentItem(int Index) const;
    void SetRecentCaptions();
    void ReadConfigFile();
    void WriteConfigFile();
    void UpdateRecentList(const QString& FileName);
    void OpenRecentFile(int Index);
    // Runs the save dialog until it gives a name that is free or that the
    // user agrees to replace; Extension (".jpg") is added when missing.
    // False: the user cancelled.
    bool ChooseSaveName(TFileDialog& Dialog, const QString& Extension, QString& Name,
                        Qt::CaseSensitivity ExtensionCase = Qt::CaseInsensitive);
    // Save as: true when the picture was written.
    bool SavePicture();
    // Before the picture and its history are replaced or the window closes:
    // with Applies not saved, asks Save / Discard / Cancel. True: go on.
    bool KeepOrDropUnsavedWork();
    // Opens a picture file as Open does after its dialog (a dropped file).
    void OpenPictureFile(const QString& FileName);
    // The "Open Recent" menu shows a disabled placeholder while it holds no
    // file, so it never opens empty.
    void UpdateRecentPlaceholder();
    // Steps after the load: size, then refuse (false) or take in (true),
    // naming FileName in the open dialog; Profile: the file's ICC profile.
    bool TakeInPicture(const QString& FileName, const TPixelArray& Planes, const QImage& Picture,
                       const std::vector<unsigned char>& Profile);
    // Reads FileName on a run's worker (the progress panel's Cancel and Esc
    // stop it, the decoder program with it) and then takes it in on the GUI
    // thread. Until a picture is taken in nothing changes: a load that fails,
    // is refused or cancelled leaves the picture, its history, its name and
    // the recent list as they were. A file taken in joins the recent list
    // when AddToRecent, so a bad file never pushes a good one out.
    void LoadPictureFile(const QString& FileName, bool AddToRecent);
    // Makes the picture MainImage shows the image document, as an opened
    // picture becomes it: planes, original size panels, resize edits, reset
    // filter pages, no history. Planes: as ActivateImage. SourceFile: the
    // file the picture was read from, whose metadata Save as carries (empty
    // for a video frame). Profile: the ICC profile the planes are in (empty:
    // sRGB), which Save as writes and the drawing goes through.
    void TakeInShownPicture(const TPixelArray* Planes = nullptr,
                            const QString& SourceFile = QString(),
                            const std::vector<unsigned char>& Profile = {});
    // MainImage draws the document's pictures in FPictureProfile through
    // the screen's profile (DisplayColour.h).
    void AttachPictureProfile(const std::vector<unsigned char>& Profile);

    // Video driver parts
    QString VideoInputFolder() const;
    // The video's source as the engine's set-up names it: the chosen video
    // file, else the input folder.
    QString VideoSourceName() const;
    // Pictures of the source: the video file's, else the frame files.
    int VideoSourceCount() const;
    // The enabled states, the frame bar and the input group's caption for a
    // source of Count pictures.
    void ShowVideoSourceCount(int Count, const QString& Caption);
    // Source picture Index as a 32-bit picture at its own size.
    QImage VideoSourcePicture(int Index);
    // Sets the engine up when it is not set up for the shown input folder.
    void SetUpVideoEngineIfNeeded();
    // What a video run reads and does to each frame, from the controls now
    // (the recorded batch only when WithBatch and its box is checked).
    std::shared_ptr<TVideoJob> VideoJob(bool WithBatch);
    // Shows a picture and a status text of a video run's worker in the window.
    TShowFrame VideoShow();

    std::unique_ptr<Ui::TMainWindow> ui;
    TOptions FOptions;
    std::unique_ptr<TDialogs> FOwnDialogs;
    TDialogs* FDialogs = nullptr;
    QString FConfigPath;

    QActionGroup* FZoomItems = nullptr;
    QAction* FKeepProfileItem = nullptr;
    QAction* FConvertToSrgbItem = nullptr;
    std::array<QAction*, 5> FZoomActions{};
    QButtonGroup* FArtisticRadioGroup = nullptr;
    QButtonGroup* FAutoResizeRadioGroup = nullptr;
    QFileSystemModel* FFolderModel = nullptr;
    std::vector<TSettingControl> FSettingControls;
    QSplitter* FPaneSplitter = nullptr;
    QAction* FFitItem = nullptr;
    QAction* FNoRecentItem = nullptr;
    QCheckBox* FEnhancedEngineCheckBox = nullptr;
    // The video file the video page reads instead of the frame folder; null
    // while the frame folder is the source.
    std::shared_ptr<TWindowVideoFile> FVideoFile;
    QPushButton* FVideoFileButton = nullptr;
    // The video file a render writes instead of numbered BMP files into the
    // output folder; empty: the folder.
    QString FVideoOutputFile;
    QPushButton* FVideoOutputFileButton = nullptr;
    // The set-up the engine was last set up with.
    TVideoSetup FVideoSetup;
    // Source settings the user chose on the video page since the video file
    // was chosen; the others come from the file's stream.
    bool FSourceModeChosen = false;
    bool FSourceRateChosen = false;
    bool FDestinationRateChosen = false;
    QAction* FZoomInItem = nullptr;
    QAction* FZoomOutItem = nullptr;
    bool FFitZoom = false;
    QScrollBar* FPictureHorizontalBar = nullptr;
    QScrollBar* FPictureVerticalBar = nullptr;
    static constexpr int PaneStartWidth = 256;

    // The picture's place in its history: Applies and Redos count up, Undos
    // down; where it was taken in or last saved (-1: a state no longer in
    // the history, dropped by an Apply after an Undo).
    int FHistoryPosition = 0;
    int FSavedPosition = 0;
    // A history step: Apply, Undo (-1) or Redo (+1).
    void NoteApply();
    void NoteHistoryStep(int Step);
    // The window's title: the document's name, "*" for unsaved Applies.
    void UpdateTitle();
    // The status bar's mark of a preview on screen and the batch recording
    // indicator.
    void ShowPreviewMark(bool Shown);
    void UpdateRecordingIndicator();
    void BuildStatusMarks();
    class QLabel* FPreviewMark = nullptr;
    class QLabel* FRecordingIndicator = nullptr;
    // The picture file the document was read from (empty: none, such as a
    // video frame): Save as carries its EXIF, IPTC and XMP.
    QString FPictureSource;
    // The ICC profile the document's planes are in (empty: sRGB).
    std::vector<unsigned char> FPictureProfile;

    // Panning
    bool FDragging = false;
    int FDragX = 0;
    int FDragY = 0;
    // About picture: the Enabled state of each top-level menu while shown.
    std::vector<std::pair<QAction*, bool>> FSavedMenuStates;
    bool FAboutShown = false;
    bool FFramePanelBeforeAbout = false;
    // Setting bars held by the mouse, and a quick preview waiting for the
    // event queue to empty.
    int FDraggedBars = 0;
    // Set while an edit's end of editing puts its text right.
    bool FEndingEdit = false;
    bool FQuickPreviewPending = false;

    // The run in progress (null: none), every run whose worker is still
    // going (a cancelled one ends by itself), and the commands a run blocks
    // with the states they return to.
    std::shared_ptr<TRun> FRun;
    std::vector<std::shared_ptr<TRun>> FLiveRuns;
    std::vector<std::pair<QObject*, bool>> FRunBlocked;
    uint64_t FRunSerial = 0;
    std::vector<std::function<void()>> FAfterWorkers;
    // Where the focus was when the run started.
    QPointer<QWidget> FFocusBeforeRun;
    // The selected frame's file, named by the document once the frame
    // becomes it.
    QString FBrowsedFrameName;
    // A frame folder chosen during a run, taken when the run has ended.
    bool FFolderChangeWaiting = false;

    // Batch file items of the Edit menu and their dialogs.
    QAction* Savebatch1 = nullptr;
    QLineEdit* FInputPathEdit = nullptr;
    QAction* Loadbatch1 = nullptr;
    TFileDialog BatchOpenDialog;
    TFileDialog BatchSaveDialog;
};
