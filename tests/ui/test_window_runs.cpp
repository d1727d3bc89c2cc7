// Filters and loads off the GUI thread: while a run is held on its worker the
// window keeps processing events with the commands that would start another
// run, load, save or close disabled; Cancel and Esc leave the picture, its
// history and the batch exactly as they were (a decoder program reading a
// picture ends with them); clicks made meanwhile store nothing.
#include "Controls.h"
#include "WindowTestSupport.h"

#include "PictureFile.h"

#include <QDir>
#include <QKeyEvent>
#include <QMenu>
#include <QProgressBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeView>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// The decoder programs this process started that are still there (a
// zombie counts until it is reaped).
std::vector<pid_t> DecoderChildren()
{
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        const size_t open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && line.compare(open + 1, 15, "pictorel-decode") == 0)
            found.push_back(std::stoi(line.substr(0, open)));
    }
    return found;
}

// The test build of the decoder program misbehaving in Mode, for the life
// of the object (set and unset while no worker reads the environment).
struct TDecoderMode {
    explicit TDecoderMode(const char* Mode)
    {
        setenv("PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES, 1);
        setenv("PICTOREL_DECODER_TEST_MODE", Mode, 1);
        setenv("PICTOREL_DECODER_SECONDS", "60", 1);
    }
    ~TDecoderMode()
    {
        for (const char* name :
             {"PICTOREL_DECODER", "PICTOREL_DECODER_TEST_MODE", "PICTOREL_DECODER_SECONDS"})
            unsetenv(name);
    }
};

// Processes events until Done or Seconds have passed; Done's last answer.
bool ProcessEventsUntil(const std::function<bool()>& Done, double Seconds)
{
    const auto end =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(Seconds * 1000));
    while (!Done()) {
        if (std::chrono::steady_clock::now() > end)
            return Done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class WindowRunTest : public TGatedWindowTest {
protected:
    void OpenPicture()
    {
        Gate.Release();  // opening runs nothing, but keep the gate out of the way
        OpenImage(RampPicture(64, 48), "ramp.png");
        Dialogs.Answer.clear();
        Gate.Open = false;
    }
    // Esc pressed in the window.
    void PressEsc()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(Form.get(), &press);
    }
    // The ways a user cancels a run: the page's Cancel and Esc.
    struct TCancelWay {
        const char* Name;
        std::function<void()> Cancel;
    };
    std::vector<TCancelWay> CancelWays()
    {
        return {{"the page's Cancel", [this] { Click("ImageAdjustmentsCancelButton"); }},
                {"Esc", [this] { PressEsc(); }}};
    }
    void StartBrightnessApply(int Value)
    {
        Choose("ImageAdjustmentsComboBox", 0);
        Bar("BrightnessScrollBar")->setValue(Value);
        Click("ImageAdjustmentsApplyButton");
        Gate.WaitForWorker();
    }
    // An Apply of the Brightness page run to its end, with batch recording
    // started first when Recording.
    void ApplyToTheEnd(bool Recording = false)
    {
        Gate.Release();
        if (Recording)
            Form->Startbatchrecording1Click(Item("Startbatchrecording1"));
        StartBrightnessApply(120);
        Form->WaitForRun();
    }
    // Starts a run with Start and waits until its worker is held at the gate
    // (an unsaved picture is discarded when asked); every command a run
    // blocks is then off.
    void StartHeldRun(const std::function<void()>& Start)
    {
        Gate.Close();
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
        Start();
        Gate.WaitForWorker();
        ASSERT_TRUE(Form->RunActive());
        EXPECT_EQ(Commands(), std::vector<bool>(12, false));
    }
    // Ends the held run: cancelled by Cancel, which stops it at once, or,
    // with none, let go to its end; every worker has ended then.
    void EndHeldRun(const std::function<void()>& Cancel)
    {
        if (Cancel) {
            Cancel();
            EXPECT_FALSE(Form->RunActive());
            Gate.Release();
        } else {
            Gate.Release();
            Form->WaitForRun();
        }
        WaitForWorkers();
    }
    // A folder "frames" of ramp pictures f0.bmp, f1.bmp ... of the given
    // widths and height 24, chosen as the video page's input folder.
    QString FramesFolder(const std::vector<int>& Widths)
    {
        const QString frames = Folder.filePath("frames");
        EXPECT_TRUE(QDir().mkpath(frames));
        for (size_t i = 0; i < Widths.size(); ++i)
            EXPECT_TRUE(
                RampPicture(Widths[i], 24).save(QDir(frames).filePath(QString("f%1.bmp").arg(i))));
        Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"), frames);
        return frames;
    }
    // The commands a run blocks, as they stand.
    std::vector<bool> Commands()
    {
        std::vector<bool> states;
        for (const char* item : {"Open1", "Saveas1", "Exit1", "Undo1", "Applybatchonthisimage1",
                                 "Startbatchrecording1", "Loadbatch1"})
            states.push_back(Item(item)->isEnabled());
        states.push_back(Control<QMenu>("Openrecent1")->menuAction()->isEnabled());
        for (const char* button : {"ImageAdjustmentsApplyButton", "ImageAdjustmentsPreviewButton",
                                   "DeNoiseApplyButton", "ArtisticPreviewButton"})
            states.push_back(Control<QPushButton>(button)->isEnabled());
        return states;
    }
};

TEST_F(WindowRunTest, ALongApplyLeavesTheWindowResponsiveAndStoresOneStep)
{
    OpenPicture();
    const QImage original = MainPicture();
    int highest = 0;
    QObject::connect(Control<QProgressBar>("ProgressBar"), &QProgressBar::valueChanged,
                     [&](int Value) { highest = std::max(highest, Value); });

    StartBrightnessApply(150);
    ASSERT_TRUE(Form->RunActive());
    EXPECT_TRUE(Control<TPanel>("ProgressPanel")->isVisible());
    // Events are processed while the worker is held.
    bool timerRan = false;
    QTimer::singleShot(0, [&] { timerRan = true; });
    while (!timerRan)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(Form->RunActive());
    EXPECT_EQ(Commands(), std::vector<bool>(12, false));
    // A quick preview still follows its bar.
    auto* quick = Control<TImageControl>("BrightnessContrastPreviewImage");
    quick->ClearPicture();
    Bar("ContrastScrollBar")->setValue(140);
    EXPECT_FALSE(quick->Picture().isNull());
    // Clicks meanwhile do nothing, now or later.
    for (int i = 0; i < 3; ++i)
        Click("ImageAdjustmentsApplyButton");
    Item("Open1")->trigger();
    EXPECT_TRUE(Dialogs.Presets.size() == 1);  // only the open of the picture

    Gate.Release();
    Form->WaitForRun();
    WaitForWorkers();
    EXPECT_NE(MainPicture(), original);
    EXPECT_EQ(Form->ActiveGUI->Brightness, 100);  // the page was reset after the Apply
    EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
    EXPECT_GT(highest, 0);
    EXPECT_EQ(Commands(), (std::vector<bool>{true, true, true, true, false, true, true, true, true,
                                             true, true, true}));
    // One undo step: the first Undo gives the original, then there is none.
    Item("Undo1")->trigger();
    EXPECT_EQ(MainPicture(), original);
    EXPECT_FALSE(Form->ActiveImage->CanUndo());
}

TEST_F(WindowRunTest, CancelAndEscLeaveThePictureHistoryAndBatchAsTheyWere)
{
    OpenPicture();
    // A recorded step and an Apply in the history.
    ApplyToTheEnd(true);
    Gate.Close();
    const QImage before = MainPicture();
    ASSERT_EQ(Form->BatchCount, 1);
    ASSERT_TRUE(Form->ActiveImage->CanUndo());
    const TPixelArray planes = Form->ActiveImage->Planes();

    for (const TCancelWay& c : CancelWays()) {
        SCOPED_TRACE(c.Name);
        StartBrightnessApply(160);
        ASSERT_TRUE(Form->RunActive());
        c.Cancel();
        EXPECT_FALSE(Form->RunActive());
        EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
        // The held worker is let go; what it computes is never taken.
        Gate.Release();
        WaitForWorkers();
        EXPECT_EQ(MainPicture(), before);
        EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
        EXPECT_EQ(Form->BatchCount, 1);
        EXPECT_TRUE(Form->ActiveImage->CanUndo());
        EXPECT_TRUE(Item("Undo1")->isEnabled());
        EXPECT_TRUE(Control<QPushButton>("ImageAdjustmentsApplyButton")->isEnabled());
        EXPECT_FALSE(Item("Open1")->isEnabled());  // still recording
        Gate.Close();
    }
    // One Undo goes back before the recorded step, and takes it out.
    Gate.Release();
    Item("Undo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 0);
    EXPECT_FALSE(Form->ActiveImage->CanUndo());
}

// An Open reads the picture on a worker: the window goes on, the commands
// are blocked and the progress panel shows; the page's Cancel or Esc ends
// the decoder program at once (one that loops until its time limit here)
// and leaves the picture, its unsaved history and its name as they were.
TEST_F(WindowRunTest, CancelOfAnOpenEndsItsDecoderAndKeepsThePictureAndHistory)
{
    OpenPicture();
    const QImage opened = MainPicture();
    ApplyToTheEnd();
    const QImage before = MainPicture();
    const TPixelArray planes = Form->ActiveImage->Planes();
    const QString name = Form->OpenPictureDialog.FileName;
    const QString title = Form->windowTitle();
    const std::vector<bool> commands = Commands();
    ASSERT_TRUE(Form->HasUnsavedChanges());
    const QString stuck = Folder.filePath("stuck.png");
    ASSERT_TRUE(RampPicture(40, 30).save(stuck));

    for (const TCancelWay& c : CancelWays()) {
        SCOPED_TRACE(c.Name);
        const TDecoderMode loop("loop");
        Dialogs.Answer = stuck;
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
        const int questions = int(Dialogs.Questions.size());
        Item("Open1")->trigger();
        EXPECT_EQ(Dialogs.Questions.size(), questions + 1);  // the unsaved Apply
        ASSERT_TRUE(Form->RunActive());
        EXPECT_TRUE(Control<TPanel>("ProgressPanel")->isVisible());
        EXPECT_EQ(Commands(), std::vector<bool>(12, false));
        ASSERT_TRUE(ProcessEventsUntil([] { return !DecoderChildren().empty(); }, 20));

        c.Cancel();
        EXPECT_FALSE(Form->RunActive());
        EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
        EXPECT_TRUE(ProcessEventsUntil([] { return DecoderChildren().empty(); }, 1.0));
        WaitForWorkers();
        EXPECT_EQ(MainPicture(), before);
        EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
        EXPECT_EQ(Form->OpenPictureDialog.FileName, name);
        EXPECT_EQ(Form->windowTitle(), title);
        EXPECT_TRUE(Form->HasUnsavedChanges());
        EXPECT_EQ(Commands(), commands);
    }
    // The history is the one before: Undo gives the picture as opened.
    Item("Undo1")->trigger();
    EXPECT_EQ(MainPicture(), opened);
    EXPECT_FALSE(Form->ActiveImage->CanUndo());
}

// A decoder that fails (here it crashes) ends the load with its message;
// the picture, its history, its name and the recent list stay.
TEST_F(WindowRunTest, AFailedOpenShowsItsMessageAndKeepsThePicture)
{
    OpenPicture();
    ApplyToTheEnd();
    const TPixelArray planes = Form->ActiveImage->Planes();
    const QString name = Form->OpenPictureDialog.FileName;
    auto* recent = Control<QMenu>("Openrecent1");
    const int recentItems = int(recent->actions().size());
    QStringList recentNames;
    for (QAction* item : recent->actions())
        recentNames << item->text();
    const QString broken = Folder.filePath("broken.png");
    ASSERT_TRUE(RampPicture(40, 30).save(broken));
    {
        const TDecoderMode crash("crash");
        Dialogs.Answer = broken;
        Item("Open1")->trigger();
        ASSERT_TRUE(ProcessEventsUntil([this] { return !Form->RunActive(); }, 20));
        WaitForWorkers();
    }
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("broken.png")) << Dialogs.Messages[0].toStdString();
    EXPECT_TRUE(Dialogs.Messages[0].contains("the PNG decoder stopped: it crashed"))
        << Dialogs.Messages[0].toStdString();
    Dialogs.Messages.clear();
    EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
    EXPECT_TRUE(Form->ActiveImage->CanUndo());
    EXPECT_TRUE(Form->HasUnsavedChanges());
    EXPECT_EQ(Form->OpenPictureDialog.FileName, name);
    ASSERT_EQ(recent->actions().size(), recentItems);
    for (int i = 0; i < recentItems; ++i)
        EXPECT_EQ(recent->actions()[i]->text(), recentNames[i]);
    EXPECT_TRUE(Item("Open1")->isEnabled());
}

// A filter that fails on its worker: its message is shown and nothing is
// taken, so the picture, its history and the batch are as they were.
TEST_F(WindowRunTest, AFailedApplyShowsItsMessageAndKeepsThePictureAndHistory)
{
    OpenPicture();
    ApplyToTheEnd(true);
    const QImage before = MainPicture();
    const TPixelArray planes = Form->ActiveImage->Planes();
    ASSERT_EQ(Form->BatchCount, 1);
    Gate.Fail = true;
    StartBrightnessApply(140);
    Form->WaitForRun();
    Gate.Fail = false;
    EXPECT_EQ(Dialogs.Messages, QStringList{"not enough memory for the filter"});
    Dialogs.Messages.clear();
    EXPECT_EQ(MainPicture(), before);
    EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
    EXPECT_EQ(Form->BatchCount, 1);
    EXPECT_TRUE(Control<QPushButton>("ImageAdjustmentsApplyButton")->isEnabled());
    // One undo step, the first Apply's.
    Item("Undo1")->trigger();
    EXPECT_FALSE(Form->ActiveImage->CanUndo());
    EXPECT_EQ(Form->BatchCount, 0);
}

// Closing the window while a filter runs asks "Stop the running filter and
// close?": No leaves the run going, Yes stops it (the picture as it was)
// and closes.
TEST_F(WindowRunTest, ClosingWhileAFilterRunsAsksToStopIt)
{
    OpenPicture();
    const QImage before = MainPicture();
    StartBrightnessApply(150);
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Yes" : "No");
        Dialogs.Questions.clear();
        Dialogs.YesNoAnswers = {stop};
        EXPECT_EQ(Form->close(), stop);
        EXPECT_EQ(Dialogs.Questions, QStringList{"Stop the running filter and close?"});
        EXPECT_EQ(Form->isVisible(), !stop);
        EXPECT_EQ(Form->RunActive(), !stop);
    }
    Gate.Release();
    WaitForWorkers();
    EXPECT_EQ(MainPicture(), before);
    EXPECT_FALSE(Form->ActiveImage->CanUndo());
}

// While a bar is dragged, quick previews are not queued behind one another:
// the positions passed before the queue empties give one preview, of the
// last position; the release draws at once.
TEST_F(WindowRunTest, ADraggedBarDrawsOneQuickPreviewPerEmptyQueue)
{
    OpenPicture();
    int drawn = 0;
    auto* form = Form.get();
    Form->ActiveImage->OnCompleted = [&, form](TImageDocument* Sender, TRenderTarget Target,
                                               const TPixelArray& Planes, int Width, int Height) {
        if (Target == TRenderTarget::BrightnessContrastPreview)
            ++drawn;
        form->OnCompleted(Sender, Target, Planes, Width, Height);
    };
    QScrollBar* bar = Bar("BrightnessScrollBar");
    bar->setSliderDown(true);
    for (int value : {110, 120, 130, 140})
        bar->setValue(value);
    EXPECT_EQ(drawn, 0);
    EXPECT_EQ(Title("BrightnessGroupBox").toStdString(),
              "Brightness - 140%");  // captions follow at once
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, 1);
    bar->setValue(150);
    bar->setSliderDown(false);
    EXPECT_EQ(drawn, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(drawn, 2);
    bar->setValue(160);  // not dragged: drawn at once
    EXPECT_EQ(drawn, 3);
}

// A folder run goes on the worker too: the window stays usable, its
// commands are disabled, and the folder page's Cancel stops it with the
// picture and its history as they were; an uncancelled run ends with the
// last picture as the document.
TEST_F(WindowRunTest, AFolderRunRunsOnTheWorkerAndCancelKeepsThePicture)
{
    OpenPicture();
    ApplyToTheEnd(true);
    Item("Stopbatchrecording1")->trigger();
    const QImage before = MainPicture();
    const TPixelArray planes = Form->ActiveImage->Planes();
    const QString input = Folder.filePath("in");
    ASSERT_TRUE(QDir().mkpath(input));
    for (const char* name : {"a.jpg", "b.jpg"})
        PictureFile::SaveJpeg(RampPicture(30, 20), (input + "/" + name).toStdString());
    auto* folders = Control<QTreeView>("InputDirectoryListBox");
    auto* pages = Control<QTabWidget>("MainPageControl");

    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        ASSERT_NO_FATAL_FAILURE(StartHeldRun([&] {
            Item("Applybatch1")->trigger();
            Form->SetDirectoryListFolder(folders, input);
            Click("InputOkButton");
            Click("InputOkButton");
        }));
        EXPECT_FALSE(Control<QPushButton>("InputOkButton")->isEnabled());
        EndHeldRun(cancel ? std::function<void()>([this] { Click("InputCancelButton"); })
                          : nullptr);
        if (cancel) {
            EXPECT_EQ(MainPicture(), before);
            EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
            EXPECT_TRUE(Form->ActiveImage->CanUndo());
            EXPECT_EQ(Form->BatchCount, 1);
            EXPECT_TRUE(Dialogs.Informations.isEmpty());
        } else {
            EXPECT_EQ(Form->ActiveImage->Width(), 30);
            EXPECT_TRUE(Form->OpenPictureDialog.FileName.endsWith("b.jpg"));
            EXPECT_FALSE(Item("Undo1")->isEnabled());
            EXPECT_EQ(QDir(input + "/filtered").entryList(QDir::Files).size(), 2);
            ASSERT_EQ(Dialogs.Informations.size(), 1);
        }
        // Back on the page that was shown.
        EXPECT_EQ(pages->currentIndex(), 0);
        EXPECT_TRUE(pages->isTabVisible(0));
        EXPECT_TRUE(Item("Open1")->isEnabled());
        EXPECT_EQ(Item("Undo1")->isEnabled(), cancel);
    }
}

// Cancel reaches a folder run's picture while it is being read: the load
// stops (a decoder program reading it would end with it), so nothing of it
// is written, though it had started before Cancel; the run ends at once.
TEST_F(WindowRunTest, CancelOfAFolderRunStopsThePicturesBeingRead)
{
    OpenPicture();
    ApplyToTheEnd(true);
    Item("Stopbatchrecording1")->trigger();
    const TPixelArray planes = Form->ActiveImage->Planes();
    const QString input = Folder.filePath("in");
    ASSERT_TRUE(QDir().mkpath(input));
    for (const char* name : {"a.jpg", "b.jpg"})
        PictureFile::SaveJpeg(RampPicture(30, 20), (input + "/" + name).toStdString());

    LoadGate.Close();
    Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
    Item("Applybatch1")->trigger();
    Form->SetDirectoryListFolder(Control<QTreeView>("InputDirectoryListBox"), input);
    Click("InputOkButton");
    Click("InputOkButton");
    // A picture's reading has begun.
    ASSERT_TRUE(ProcessEventsUntil(
        [this] {
        std::lock_guard lock(LoadGate.Lock);
        return LoadGate.Waiting > 0;
        },
        20))
        << Dialogs.Messages.join('\n').toStdString();
    ASSERT_TRUE(Form->RunActive());
    Click("InputCancelButton");
    EXPECT_FALSE(Form->RunActive());
    LoadGate.Release();
    WaitForWorkers();
    QCoreApplication::processEvents();

    EXPECT_EQ(FilesDone, 0);
    EXPECT_TRUE(QDir(input + "/filtered").entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_EQ(Control<TPanel>("InfoPanel")->caption(),
              QString("  Folder run cancelled after 0 of 2 pictures: 0 written to %1")
                  .arg(QDir::toNativeSeparators(input + "/filtered")));
    EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
    EXPECT_TRUE(Form->ActiveImage->CanUndo());
    EXPECT_TRUE(Dialogs.Informations.isEmpty());
    EXPECT_TRUE(Item("Open1")->isEnabled());
}

// A video render goes on the worker: Esc stops it with the picture and its
// history as they were (frames written so far stay); run to its end, the
// last frame becomes the document.
TEST_F(WindowRunTest, AVideoRenderRunsOnTheWorkerAndEscKeepsThePicture)
{
    OpenPicture();
    ApplyToTheEnd();
    const TPixelArray planes = Form->ActiveImage->Planes();
    // Both folders there before the lists show either.
    const QString out = Folder.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    ASSERT_NO_FATAL_FAILURE(FramesFolder({32, 32, 32, 32}));
    Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"), out);

    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        ASSERT_NO_FATAL_FAILURE(StartHeldRun([this] { Click("VideoApplyButton"); }));
        EXPECT_FALSE(Control<QPushButton>("PreviewFrameButton")->isEnabled());
        EndHeldRun(cancel ? std::function<void()>([this] { PressEsc(); }) : nullptr);
        if (cancel) {
            EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
            EXPECT_EQ(Form->ActiveImage->Width(), 64);
            EXPECT_TRUE(Item("Undo1")->isEnabled());
            EXPECT_TRUE(Dialogs.Informations.isEmpty());
            EXPECT_TRUE(Form->VideoProcessing->FFolder.empty());  // set up anew next time
        } else {
            EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 4);
            EXPECT_EQ(Form->ActiveImage->Width(), 32);
            EXPECT_FALSE(Item("Undo1")->isEnabled());
            ASSERT_EQ(Dialogs.Informations.size(), 1);
        }
        EXPECT_FALSE(Control<TPanel>("VideoInformationPanel")->isVisible());
        EXPECT_TRUE(Item("Open1")->isEnabled());
    }
}

// "Preview frame" goes on the worker as well: the commands are off while it
// runs, Esc leaves the picture and its history as they were, and run to its
// end the output frame becomes the document.
TEST_F(WindowRunTest, PreviewFrameRunsOnTheWorkerAndEscKeepsThePicture)
{
    OpenPicture();
    ApplyToTheEnd();
    const TPixelArray planes = Form->ActiveImage->Planes();
    ASSERT_NO_FATAL_FAILURE(FramesFolder({32, 40, 48}));
    Click("VideoPreviewButton");

    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "to the end");
        ASSERT_NO_FATAL_FAILURE(StartHeldRun([this] { Click("PreviewFrameButton"); }));
        for (const char* name : {"PreviewFrameButton", "VideoApplyButton", "VideoFileButton"})
            EXPECT_FALSE(Control<QPushButton>(name)->isEnabled()) << name;
        EXPECT_FALSE(Control<QScrollBar>("SelectFrameScrollBar")->isEnabled());
        EndHeldRun(cancel ? std::function<void()>([this] { PressEsc(); }) : nullptr);
        if (cancel) {
            EXPECT_TRUE(Form->ActiveImage->Planes() == planes);
            EXPECT_TRUE(Item("Undo1")->isEnabled());
            EXPECT_TRUE(Form->VideoProcessing->FFolder.empty());  // set up anew next time
        } else {
            EXPECT_EQ(Form->ActiveImage->Width(), 32);
            EXPECT_EQ(Form->ActiveImage->Height(), 24);
            EXPECT_EQ(MainPicture(), RampPicture(32, 24));
            EXPECT_FALSE(Item("Undo1")->isEnabled());
        }
        EXPECT_FALSE(Control<TPanel>("VideoInformationPanel")->isVisible());
        EXPECT_TRUE(Control<QPushButton>("PreviewFrameButton")->isEnabled());
        EXPECT_TRUE(Item("Open1")->isEnabled());
    }
}

}  // namespace
