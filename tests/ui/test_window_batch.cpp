// The batch in the main window, driven offscreen by control names: recording
// with its captions and menu states, delete and undelete, the full table,
// replay on the picture as one undoable change, the folder batch page and its
// run, and batch files.
#include "Controls.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeView>

#include <QFileInfo>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace {

// A colour ramp, so that every filter changes it visibly.
QByteArray Bytes(const QString& File)
{
    QFile file(File);
    // EXPECT and not ASSERT, because ASSERT can be used only in functions that return nothing. If
    // the file does not open, the failure is noted and the result is empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << File.toStdString();
    return file.readAll();
}

// Drives the adjustment pages as a user would and reads captions and enabled states back as lists,
// so one comparison covers a whole group of controls. Each recorded step goes through the real
// Apply button.
class BatchWindowTest : public TWindowTest {
protected:
    QString Caption(const char* Panel) { return Control<TPanel>(Panel)->caption(); }
    // The user picks an adjustment page, moves one bar and applies.
    void ApplyAdjustment(int Page, const char* Bar, int Value)
    {
        QComboBox* pages = Control<QComboBox>("ImageAdjustmentsComboBox");
        pages->setCurrentIndex(Page);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the signal is sent by hand.
        emit pages->activated(Page);
        Control<QScrollBar>(Bar)->setValue(Value);
        Click("ImageAdjustmentsApplyButton");
    }
    void ApplyBrightness(int Value) { ApplyAdjustment(0, "BrightnessScrollBar", Value); }
    // Sets only the width; the height follows from the picture's proportions, so 40 x 30 with 24
    // columns becomes 24 x 18.
    void ApplyResize(int Width)
    {
        QComboBox* pages = Control<QComboBox>("ImageAdjustmentsComboBox");
        pages->setCurrentIndex(4);
        emit pages->activated(4);
        Control<QLineEdit>("NewWidthEdit")->setText(QString::number(Width));
        Click("ImageAdjustmentsApplyButton");
    }
    bool Recording() { return Form->Batch.Recording; }

    // Whether the items named are enabled, in order.
    std::vector<bool> Enabled(std::initializer_list<const char*> Names)
    {
        std::vector<bool> states;
        // The names belong to three kinds of object: a submenu, whose state sits in its menu
        // action, a check box, and plain menu items. They are turned into std::string because
        // comparing two char pointers would compare addresses.
        for (const char* name : Names)
            states.push_back(
                std::string(name) == "Openrecent1" ? Control<QMenu>(name)->menuAction()->isEnabled()
                : std::string(name) == "VideoBatchCheckBox" ? Control<QCheckBox>(name)->isEnabled()
                                                            : Item(name)->isEnabled());
        return states;
    }
    // The controls that depend on a stored batch. The order matters to the callers: "Continue" is
    // third, the one place that becomes false when the table is full.
    std::vector<bool> ReplayItems()
    {
        return Enabled({"Applybatch1", "Applybatchonthisimage1", "Continuebatchrecording1",
                        "VideoBatchCheckBox", "Savebatch1"});
    }
    // Nine apply buttons come first, then undo and redo. The expected lists in this file are built
    // in that order, so a new button here needs a longer list there.
    QStringList ApplyCaptions()
    {
        QStringList captions;
        for (const char* name :
             {"ArtisticApplyButton", "AutoProcessApplyButton", "ConvolutionApplyButton",
              "DeNoiseApplyButton", "EqualizeApplyButton", "ImageAdjustmentsApplyButton",
              "LightApplyButton", "RedEyeApplyButton", "RemoveArtifactApplyButton"})
            captions << PlainCaption(Control<QPushButton>(name)->text());
        captions << PlainCaption(Item("Undo1")->text()) << PlainCaption(Item("Redo1")->text());
        return captions;
    }
    // The window with no recording under way. The replay items are left out on purpose of the
    // check, as they depend on whether the batch holds steps; callers compare them separately.
    void ExpectIdleWindow()
    {
        EXPECT_FALSE(Recording());
        EXPECT_EQ(ApplyCaptions(), (QStringList(9, "Apply") + QStringList{"Undo", "Redo"}));
        // "Stop" is the single false in the list, since there is nothing to stop.
        EXPECT_EQ(Enabled({"Open1", "Openrecent1", "Saveas1", "Startbatchrecording1",
                           "Stopbatchrecording1", "Loadbatch1"}),
                  (std::vector<bool>{true, true, true, true, false, true}));
        // isHidden asks about the group itself, while isVisible would also be false when the tab
        // around it is not in front.
        EXPECT_FALSE(Control<QGroupBox>("RedEyeGroupBox")->isHidden());
        EXPECT_TRUE(Control<QGroupBox>("RedEyeGroupBox")->isEnabled());
    }
};

TEST_F(BatchWindowTest, RecordingSwitchesCaptionsAndItemsAndStoresEachApply)
{
    OpenPicture(40, 30);
    // Before any recording there is no step to replay, continue or save.
    EXPECT_EQ(ReplayItems(), std::vector<bool>(5, false));

    Item("Startbatchrecording1")->trigger();
    EXPECT_TRUE(Recording());
    EXPECT_EQ(ApplyCaptions(), (QStringList(9, "Add filter") +
                                QStringList{"Delete last filter", "Undelete last filter"}));
    // While recording, "Stop" is the single command of this list left open; files cannot be
    // changed and no replay can start in the middle.
    EXPECT_EQ(
        Enabled({"Open1", "Openrecent1", "Saveas1", "Applybatch1", "Applybatchonthisimage1",
                 "Startbatchrecording1", "Continuebatchrecording1", "Stopbatchrecording1",
                 "VideoBatchCheckBox", "Loadbatch1"}),
        (std::vector<bool>{false, false, false, false, false, false, false, true, false, false}));
    // Red-eye removal is no batch step: its group is disabled, in its place.
    EXPECT_FALSE(Control<QGroupBox>("RedEyeGroupBox")->isHidden());
    EXPECT_FALSE(Control<QGroupBox>("RedEyeGroupBox")->isEnabled());

    // Stop with nothing stored: nothing to replay.
    Item("Stopbatchrecording1")->trigger();
    ExpectIdleWindow();
    EXPECT_EQ(Form->BatchCount, 0);
    EXPECT_EQ(ReplayItems(), std::vector<bool>(5, false));

    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    ApplyAdjustment(1, "SharpnessScrollBar", 30);
    Item("Stopbatchrecording1")->trigger();
    ExpectIdleWindow();
    ASSERT_EQ(Form->BatchCount, 2);
    // Codes and page numbers differ: page 0 stores code 0, page 1 stores code 2 and page 2 stores
    // code 1.
    EXPECT_EQ(Form->BatchCodes[0], 0);
    EXPECT_EQ(Form->BatchSettings[0].Brightness, 120);
    EXPECT_EQ(Form->BatchCodes[1], 2);  // sharpen/blur
    EXPECT_EQ(Form->BatchSettings[1].Sharpness, 30);
    EXPECT_EQ(ReplayItems(), std::vector<bool>(5, true));
    // Applying while idle stores nothing.
    ApplyBrightness(90);
    EXPECT_EQ(Form->BatchCount, 2);

    // Continue appends; Start begins a new batch.
    Item("Continuebatchrecording1")->trigger();
    ApplyAdjustment(2, "HueScrollBar", 45);
    EXPECT_EQ(Form->BatchCount, 3);
    EXPECT_EQ(Form->BatchCodes[2], 1);  // hue/saturation
    Item("Stopbatchrecording1")->trigger();
    // Starting anew empties the batch at once, before the first filter is added.
    Item("Startbatchrecording1")->trigger();
    EXPECT_EQ(Form->BatchCount, 0);
}

TEST_F(BatchWindowTest, DeleteAndUndeleteFollowThePictureAndStayInRange)
{
    OpenPicture(40, 30);
    ApplyBrightness(80);  // before the recording: in the picture's history only
    const QImage beforeRecording = MainPicture();
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    const QImage first = MainPicture();
    ApplyAdjustment(2, "HueScrollBar", 30);
    const QImage second = MainPicture();

    // While recording, this item reads "Delete last filter": it takes the picture one step back
    // and drops the last stored step with it.
    Item("Undo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 1);
    EXPECT_EQ(MainPicture(), first);
    // Undelete brings back the picture together with the code and the settings of the step, not
    // just the count.
    Item("Redo1")->trigger();
    ASSERT_EQ(Form->BatchCount, 2);
    EXPECT_EQ(MainPicture(), second);
    EXPECT_EQ(Form->BatchCodes[1], 1);
    EXPECT_EQ(Form->BatchSettings[1].Hue, 30);

    // Undoing into the history from before the recording leaves the count
    // at 0, and redoing it back does not invent a step.
    for (int i = 0; i < 3; ++i)
        Item("Undo1")->trigger();
    // The three undos cover hue, brightness 120 and the earlier brightness 80, so the count goes
    // from 2 to 1, to 0, and stays there.
    EXPECT_EQ(Form->BatchCount, 0);
    // This redo repeats the brightness 80 from before the recording, which is no batch step.
    Item("Redo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 0);
    EXPECT_EQ(MainPicture(), beforeRecording);
    // The next redo reaches the first recorded filter, and from here the count rises again.
    Item("Redo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 1);
    EXPECT_EQ(MainPicture(), first);
}

TEST_F(BatchWindowTest, TheTwoHundredFiftySixthStepEndsTheRecording)
{
    OpenPicture(16, 16);
    Item("Startbatchrecording1")->trigger();
    // The values alternate between 101 and 102, so none is the neutral 100. After 255 rounds one
    // place is left and the recording is still on.
    for (int i = 0; i < 255; ++i)
        ApplyBrightness(101 + i % 2);
    EXPECT_TRUE(Recording());
    // Fills the last place, index 255. The recording then ends by itself, without "Stop".
    ApplyBrightness(130);
    EXPECT_EQ(Form->BatchCount, 256);
    EXPECT_EQ(Form->BatchSettings[255].Brightness, 130);
    ExpectIdleWindow();
    // A full table cannot be continued.
    EXPECT_EQ(ReplayItems(), (std::vector<bool>{true, true, false, true, true}));
    // The menu item is disabled, and triggering a disabled action does nothing. The handler is
    // therefore called directly, to check that it refuses a full table itself.
    Form->Startbatchrecording1Click(Item("Continuebatchrecording1"));
    EXPECT_FALSE(Recording());
    // One more apply must not write a step past the end of the table.
    ApplyBrightness(140);
    EXPECT_EQ(Form->BatchCount, 256);
}

TEST_F(BatchWindowTest, ReplayOnThePictureMatchesTheAppliesAndUndoesAtOnce)
{
    OpenPicture(48, 36);
    const QImage original = MainPicture();
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(130);
    ApplyAdjustment(1, "SharpnessScrollBar", 40);
    ApplyResize(24);
    Item("Stopbatchrecording1")->trigger();
    // The outcome of the three single applies, against which the replay is compared.
    const QImage result = MainPicture();
    ASSERT_EQ(result.width(), 24);
    for (int i = 0; i < 3; ++i)
        Item("Undo1")->trigger();
    // The replay has to start from the same pixels as the applies did, or the comparison would
    // mean nothing.
    ASSERT_EQ(MainPicture(), original);

    Item("Applybatchonthisimage1")->trigger();
    EXPECT_EQ(MainPicture(), result);
    EXPECT_EQ(Form->ActiveImage->Width(), 24);
    EXPECT_EQ(Caption("OriginalWidthPanel"), "Original width: 24");
    // The window's ratio must follow the replayed size, as later resize edits depend on it.
    EXPECT_DOUBLE_EQ(Form->WindowState.AspectRatio, 24.0 / result.height());
    EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
    EXPECT_EQ(Caption("ProgressPanel"), "Rendering filter");
    EXPECT_EQ(Form->BatchCount, 3);  // replay leaves the batch as it is

    // Three steps were replayed, yet one undo leads from 24 columns back to 48.
    Item("Undo1")->trigger();
    EXPECT_EQ(MainPicture(), original);
    EXPECT_EQ(Form->ActiveImage->Width(), 48);
}

// Adds an input folder with two JPEG pictures and a text file, and the way through the folder
// page. Results are checked against the same batch run on a document of the test's own.
class FolderBatchTest : public BatchWindowTest {
protected:
    void SetUp() override
    {
        BatchWindowTest::SetUp();
        Input = Folder.filePath("in");
        ASSERT_TRUE(QDir().mkpath(Input));
        PictureFile::SaveJpeg(RampPicture(40, 30), (Input + "/a.jpg").toStdString());
        PictureFile::SaveJpeg(RampPicture(32, 32, 50), (Input + "/b.jpg").toStdString());
        // A file that is no picture, which the folder run must pass over without a message or an
        // output.
        QFile notes(Input + "/notes.txt");
        ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
        notes.write("not a picture");
    }

    // Records brightness and a resize to 24 columns on an opened picture.
    void RecordBatch()
    {
        OpenPicture(40, 30);
        Item("Startbatchrecording1")->trigger();
        ApplyBrightness(130);
        ApplyResize(24);
        Item("Stopbatchrecording1")->trigger();
        // A failed ASSERT leaves this helper and not the test that called it.
        ASSERT_EQ(Form->BatchCount, 2);
    }

    // Maps file names to contents, so two folders can be compared at once. QDir::Files leaves out
    // subfolders, which matters when the results go into "filtered" inside the input folder.
    std::map<QString, QByteArray> Files(const QString& Where)
    {
        std::map<QString, QByteArray> files;
        for (const QString& name : QDir(Where).entryList(QDir::Files))
            files[name] = Bytes(Where + "/" + name);
        return files;
    }

    // Through the page as the user goes: input folder, Next, output folder,
    // Start.
    void RunOnFolder(const QString& Output)
    {
        Item("Applybatch1")->trigger();
        auto* pages = Control<QTabWidget>("MainPageControl");
        EXPECT_TRUE(pages->isVisible());
        EXPECT_EQ(pages->currentIndex(), 4);
        // The first three tabs are hidden while the folder page is in use; ExpectNormalWindow
        // checks that they return.
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(pages->isTabVisible(i)) << i;
        EXPECT_EQ(PlainCaption(Control<QPushButton>("InputOkButton")->text()), "Next");
        EXPECT_EQ(Caption("InputTextPanel"), "Select input folder");
        QTreeView* folders = Control<QTreeView>("InputDirectoryListBox");
        Form->SetDirectoryListFolder(folders, Input);
        // The same button serves both stages: the first press takes the input folder and moves to
        // the choice of output, the second starts the run.
        Click("InputOkButton");
        EXPECT_EQ(Form->BatchFolderStage, 1);
        EXPECT_EQ(PlainCaption(Control<QPushButton>("InputOkButton")->text()), "Start");
        EXPECT_EQ(Caption("InputTextPanel"), "Select output folder");
        Form->SetDirectoryListFolder(folders, Output);
        // Whether the run is over when this returns depends on the window's WaitForRuns option;
        // the cancel test switches it off and has to wait by itself.
        Click("InputOkButton");
    }

    // The state expected after a run, whether it came to its end, stopped at a broken file or was
    // cancelled.
    void ExpectNormalWindow()
    {
        auto* pages = Control<QTabWidget>("MainPageControl");
        EXPECT_TRUE(pages->isVisible());
        EXPECT_EQ(pages->currentIndex(), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(pages->isTabVisible(i)) << i;
        EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
    }

    // The batch's result for one input picture, as the JPEG bytes written.
    QByteArray Expected(const QString& Name)
    {
        // Goes the way of a folder run by hand: load the planes, run the window's batch on a
        // separate document, save as JPEG and read the bytes. It uses the batch now held by the
        // window, so the steps must still be recorded there when it is called.
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes((Input + "/" + Name).toStdString(), planes, width, height);
        TImageDocument document;
        document.LoadPlanes(planes, width, height, 0);
        Form->Batch.Run(document);
        // Lies beside the input and output folders and not in them, so it does not turn up in
        // their file lists. Each call overwrites it.
        const QString file = Folder.filePath("expected.jpg");
        PictureFile::SaveJpeg(
            PictureFile::BitmapFromPlanes(document.Planes(), document.Width(), document.Height()),
            file.toStdString());
        return Bytes(file);
    }

    QString Input;
};

TEST_F(FolderBatchTest, EveryJpegGoesThroughTheBatchIntoTheOutputFolder)
{
    RecordBatch();
    // Kept to prove that the run leaves the source pictures as they were, above all when the
    // output is the same folder.
    const std::map<QString, QByteArray> inputFiles = Files(Input);
    const QString other = Folder.filePath("out");
    ASSERT_TRUE(QDir().mkpath(other));
    struct TCase {
        QString Chosen, Written;
    };
    // The same folder as output writes into its "filtered" subfolder.
    for (const TCase& c : {TCase{other, other}, TCase{Input, Input + "/filtered"}}) {
        SCOPED_TRACE(c.Chosen.toStdString());
        RunOnFolder(c.Chosen);
        // Compared as QDir, so that a different spelling of the same path does not count as a
        // difference.
        EXPECT_EQ(QDir(Form->BatchOutputFolder), QDir(c.Written));
        const std::map<QString, QByteArray> written = Files(c.Written);
        ASSERT_EQ(written.size(), 2u);
        for (const QString name : {"a.jpg", "b.jpg"}) {
            // Checked first, because at() throws when the name is missing.
            ASSERT_TRUE(written.count(name)) << name.toStdString();
            EXPECT_EQ(written.at(name), Expected(name)) << name.toStdString();
            EXPECT_EQ(QImage(c.Written + "/" + name).width(), 24);
        }
        EXPECT_EQ(Files(Input), inputFiles);
        ExpectNormalWindow();
        // The last picture stays the document, with no history.
        EXPECT_EQ(Form->ActiveImage->Width(), 24);
        // The pictures are taken in the order of their names, so b.jpg is the last.
        EXPECT_TRUE(Form->OpenPictureDialog.FileName.endsWith("b.jpg"));
        EXPECT_FALSE(Item("Undo1")->isEnabled());
    }
}

TEST_F(FolderBatchTest, AFileThatCannotBeReadEndsTheRunThere)
{
    RecordBatch();
    // The name sorts between a.jpg and b.jpg, so one good picture comes before the broken file and
    // one after it.
    QFile broken(Input + "/aa.jpg");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a JPEG");
    // Closing writes the buffered bytes to disk before the run reads the file.
    broken.close();
    const QString output = Folder.filePath("out");
    ASSERT_TRUE(QDir().mkpath(output));

    RunOnFolder(output);
    const std::map<QString, QByteArray> written = Files(output);
    // a.jpg was finished before the failure and stays; b.jpg is not reached.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "a.jpg");
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].startsWith("aa.jpg: ")) << Dialogs.Messages[0].toStdString();
    Dialogs.Messages.clear();
    ExpectNormalWindow();
}

TEST_F(FolderBatchTest, APictureShownTooSmallAtTheZoomIsSkippedWithItsShownSize)
{
    RecordBatch();
    // At 50 % a.jpg (40 x 30) is shown 20 x 15 and b.jpg (32 x 32) 16 x 16.
    Item("N501")->trigger();
    const QString output = Folder.filePath("out");
    ASSERT_TRUE(QDir().mkpath(output));

    RunOnFolder(output);
    const std::map<QString, QByteArray> written = Files(output);
    // The skip does not end the run, unlike a file that cannot be read. a.jpg fails because 15
    // rows are fewer than 16, while b.jpg with exactly 16 x 16 still passes.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.begin()->first, "b.jpg");
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_EQ(Dialogs.Messages[0].toStdString(),
              "a.jpg: the picture is 40 x 30, shown at 20 x 15, smaller than 16 x 16; skipped");
    Dialogs.Messages.clear();
    ExpectNormalWindow();
}

// The folder batch runs its pictures side by side: one job and several
// write the same bytes and say the same; Cancel stops between pictures, the
// pictures under way are finished, and the status bar says what was written.
class FolderJobsTest : public FolderBatchTest {
protected:
    // Replaces the fixture's window by one with its own job count. Wait decides whether a run is
    // finished before the call that started it returns, and Done is called as the pictures of a
    // folder run are finished.
    void NewWindow(int Jobs, bool Wait, std::function<void(int, int)> Done = {})
    {
        // The old window is destroyed before the new one is built, as both use the same settings
        // folder and dialogs. A plain assignment would build the new one while the old still
        // exists.
        Form.reset();
        TMainWindowOptions options;
        options.ConfigFolder = Folder.path();
        options.Dialogs = &Dialogs;
        options.WaitForRuns = Wait;
        options.FolderJobs = Jobs;
        options.OnFolderFileDone = std::move(Done);
        Form = std::make_unique<TMainWindow>(options);
        Form->show();
    }
    void AddPictures()
    {
        // Widths 40 to 44 make the five pictures differ, so results exchanged between jobs would
        // show in the bytes.
        for (int i = 0; i < 5; ++i)
            PictureFile::SaveJpeg(RampPicture(40 + i, 30, i * 7),
                                  (Input + QString("/c%1.jpg").arg(i)).toStdString());
        // Too small at any zoom: skipped with a message.
        PictureFile::SaveJpeg(RampPicture(8, 8), (Input + "/c2small.jpg").toStdString());
    }
};

TEST_F(FolderJobsTest, OneJobAndSeveralWriteTheSameFilesAndReport)
{
    AddPictures();
    // What a run leaves behind for the user: the files, the messages, and the picture that remains
    // open.
    struct TOutcome {
        std::map<QString, QByteArray> Files;
        QStringList Said, Errors;
        int Width = 0;
        QString Last;
    };
    std::vector<TOutcome> outcomes;
    // One job comes first, as its outcome is the measure for the others.
    for (int jobs : {1, 4, 0}) {
        SCOPED_TRACE(jobs);
        NewWindow(jobs, true);
        // A new window starts with an empty batch, so the steps are recorded again in each round.
        RecordBatch();
        const QString output = Folder.filePath(QString("out%1").arg(jobs));
        ASSERT_TRUE(QDir().mkpath(output));
        RunOnFolder(output);
        TOutcome outcome;
        outcome.Files = Files(output);
        // The output folder differs in each round, so its path is replaced by a fixed word before
        // the texts are compared.
        for (const QString& text : Dialogs.Informations)
            outcome.Said << QString(text).replace(QDir::toNativeSeparators(output), "OUT");
        outcome.Errors = Dialogs.Messages;
        outcome.Width = Form->ActiveImage->Width();
        outcome.Last = QFileInfo(Form->OpenPictureDialog.FileName).fileName();
        // The dialogs object outlives the windows, so its texts are cleared or they would be
        // counted again in the next round.
        Dialogs.Informations.clear();
        Dialogs.Messages.clear();
        ExpectNormalWindow();
        outcomes.push_back(outcome);
    }
    const TOutcome& one = outcomes[0];
    // Two pictures from the set-up and five added here; the 8 x 8 one is skipped.
    EXPECT_EQ(one.Files.size(), 7u);
    EXPECT_EQ(one.Files.at("c3.jpg"), Expected("c3.jpg"));
    EXPECT_EQ(one.Said, QStringList{"7 pictures written to OUT."});
    ASSERT_EQ(one.Errors.size(), 1);
    EXPECT_TRUE(one.Errors[0].startsWith("c2small.jpg: the picture is 8 x 8"));
    // The last picture by name stays open, even if with several jobs another one is finished
    // later.
    EXPECT_EQ(one.Last, "c4.jpg");
    for (size_t i = 1; i < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].Files, one.Files) << i;
        EXPECT_EQ(outcomes[i].Said, one.Said) << i;
        EXPECT_EQ(outcomes[i].Errors, one.Errors) << i;
        EXPECT_EQ(outcomes[i].Width, one.Width) << i;
        EXPECT_EQ(outcomes[i].Last, one.Last) << i;
    }
}

TEST_F(FolderJobsTest, CancelStopsBetweenPicturesAndSaysWhatWasWritten)
{
    AddPictures();
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        // The first picture finished holds the worker until Cancel was
        // pressed.
        std::mutex lock;
        // These locals are used by the callback through references, so the test must not leave the
        // loop body before the run has ended; the wait for LiveRuns further down sees to that.
        std::condition_variable changed;
        // "reached" is set by the worker and "cancelled" by the test, both under the lock.
        bool reached = false, cancelled = false;
        // The window does not wait for its runs here, so that Cancel can be pressed while one is
        // under way.
        NewWindow(jobs, false, [&](int Done, int) {
            // Only the first finished picture is held back; later calls return at once.
            if (Done != 1)
                return;
            std::unique_lock held(lock);
            reached = true;
            changed.notify_all();
            // Waiting releases the lock, so the test can take it to read "reached" and later to
            // set "cancelled". The condition guards against waking without a signal.
            changed.wait(held, [&] { return cancelled; });
        });
        OpenPicture(40, 30);
        Item("Startbatchrecording1")->trigger();
        ApplyBrightness(130);
        // A run may still be under way when Apply returns, so its result is awaited before the
        // next change is made.
        Form->WaitForRun();
        ApplyResize(24);
        Form->WaitForRun();
        Item("Stopbatchrecording1")->trigger();
        ASSERT_EQ(Form->BatchCount, 2);
        const QString output = Folder.filePath(QString("cancel%1").arg(jobs));
        ASSERT_TRUE(QDir().mkpath(output));
        RunOnFolder(output);
        {
            // Blocks until the first picture is finished. The braces release the lock before
            // Cancel is pressed.
            std::unique_lock held(lock);
            changed.wait(held, [&] { return reached; });
        }
        ASSERT_TRUE(Form->RunActive());
        Click("InputCancelButton");
        // The window is free at once, although the worker is still held in the callback.
        EXPECT_FALSE(Form->RunActive());
        ExpectNormalWindow();
        {
            // Only now may the worker go on, which proves that Cancel did not wait for it.
            std::lock_guard held(lock);
            cancelled = true;
            changed.notify_all();
        }
        // The cancelled run still finishes the pictures it has in hand. Events are processed until
        // it is gone, sleeping in between.
        while (Form->LiveRuns() > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::processEvents();

        // Every file written is whole; with one job exactly the first.
        const std::map<QString, QByteArray> written = Files(output);
        // At least the picture that held the worker was written. ASSERT protects the use of
        // begin() below.
        ASSERT_GE(written.size(), 1u);
        // Each job finishes no more than the picture it was working on, so four jobs may leave up
        // to four files.
        EXPECT_LE(int(written.size()), std::max(jobs, 1));
        if (jobs == 1) {
            EXPECT_EQ(written.begin()->first, "a.jpg");
        }
        for (const auto& [name, bytes] : written)
            EXPECT_EQ(bytes, Expected(name)) << name.toStdString();
        // The folder holds 8 pictures, the one that is too small included. QString::arg replaces
        // both places marked %1 with the count, and the next call fills %2 with the folder.
        EXPECT_EQ(Caption("InfoPanel").toStdString(),
                  QString("  Folder run cancelled after %1 of 8 pictures: %1 written to %2")
                      .arg(written.size())
                      .arg(QDir::toNativeSeparators(output))
                      .toStdString());
        // A cancelled run reports in the status bar alone and opens no message.
        EXPECT_TRUE(Dialogs.Informations.isEmpty());
        EXPECT_TRUE(Dialogs.Messages.isEmpty());
    }
}

TEST_F(BatchWindowTest, ABatchFileBringsTheStepsBack)
{
    OpenPicture(40, 30);
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    ApplyAdjustment(2, "HueScrollBar", 30);
    Item("Stopbatchrecording1")->trigger();
    // The light centre is saved with the steps. It is set to 7 here and to 0 before loading, so
    // the 7 found at the end must come from the file.
    Form->ActiveImage->SetLightCentre(7, Form->ActiveImage->LightY());
    // The name is given without an ending; the file is expected with ".json" added.
    Dialogs.Answer = Folder.filePath("steps");
    Item("Savebatch1")->trigger();
    const QString file = Folder.filePath("steps.json");
    ASSERT_TRUE(QFile::exists(file));

    // A new empty batch, then the file.
    Item("Startbatchrecording1")->trigger();
    // Starting and stopping at once leaves an empty batch, so the steps found later can come only
    // from the file.
    Item("Stopbatchrecording1")->trigger();
    ASSERT_EQ(Form->BatchCount, 0);
    Form->ActiveImage->SetLightCentre(0, Form->ActiveImage->LightY());
    Dialogs.Answer = file;
    Item("Loadbatch1")->trigger();
    ASSERT_EQ(Form->BatchCount, 2);
    EXPECT_EQ(Form->BatchCodes[0], 0);
    EXPECT_EQ(Form->BatchSettings[0].Brightness, 120);
    EXPECT_EQ(Form->BatchCodes[1], 1);
    EXPECT_EQ(Form->BatchSettings[1].Hue, 30);
    EXPECT_EQ(Form->ActiveImage->LightX(), 7);
    EXPECT_EQ(ReplayItems(), std::vector<bool>(5, true));

    // A file of another kind is refused with a message; the batch stays.
    QFile other(Folder.filePath("other.json"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    // Valid JSON with a foreign format name, so the refusal rests on the content and not on a
    // syntax error.
    other.write(R"({ "format": "something else" })");
    other.close();
    Dialogs.Answer = other.fileName();
    Item("Loadbatch1")->trigger();
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("other.json")) << Dialogs.Messages[0].toStdString();
    Dialogs.Messages.clear();
    // The two steps loaded before are still there, as a refused file must not empty or half
    // replace the batch.
    EXPECT_EQ(Form->BatchCount, 2);
}

TEST_F(FolderBatchTest, ResultsKeepTheMetadataOfTheirPictures)
{
    RecordBatch();
    // camera.jpg: EXIF orientation 6 (16 x 24 upright), date taken, camera.
    ASSERT_TRUE(QFile::copy(QString(PICTOREL_TEST_DATA) + "/formats/camera.jpg", Input + "/c.jpg"));
    const QString out = Folder.filePath("out");
    ASSERT_TRUE(QDir().mkpath(out));
    RunOnFolder(out);
    // Reads the written files directly with Exiv2 and not through the program, so the check does
    // not depend on the code under test.
    auto exif = [](const QString& File) {
        auto image = Exiv2::ImageFactory::open(File.toStdString());
        image->readMetadata();
        return image->exifData();
    };
    // Gives a readable text for a missing key, since using the end iterator would be undefined;
    // the failed comparison then shows what was absent.
    auto text = [](const Exiv2::ExifData& Exif, const char* Key) {
        auto it = Exif.findKey(Exiv2::ExifKey(Key));
        return it == Exif.end() ? std::string("(missing)") : it->toString();
    };
    const QImage result(out + "/c.jpg");
    ASSERT_EQ(result.width(), 24);
    const Exiv2::ExifData kept = exif(out + "/c.jpg");
    EXPECT_EQ(text(kept, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:20:30");
    EXPECT_EQ(text(kept, "Exif.Image.Model"), "Test camera");
    // The pixels are stored upright, so the orientation must be 1. With the 6 of the source kept,
    // viewers would turn the picture a second time.
    EXPECT_EQ(text(kept, "Exif.Image.Orientation"), "1");
    // The size tag must describe the resized picture, not the one it was made from.
    EXPECT_EQ(text(kept, "Exif.Photo.PixelYDimension"), std::to_string(result.height()));
    // A picture without metadata gives none.
    EXPECT_TRUE(exif(out + "/a.jpg").empty());

    // The last picture stays the document, and Save as keeps its metadata.
    ASSERT_TRUE(Form->OpenPictureDialog.FileName.endsWith("c.jpg"));
    Dialogs.Answer = Folder.filePath("last.jpg");
    // Saving from the window takes a different way than the folder run, so the camera name is
    // checked here once more.
    Item("Saveas1")->trigger();
    EXPECT_EQ(text(exif(Folder.filePath("last.jpg")), "Exif.Image.Model"), "Test camera");
}

}  // namespace
