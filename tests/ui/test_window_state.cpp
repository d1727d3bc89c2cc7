// The window's state around the batch and the pages: delete and undelete
// after Continue, the menu states a video preview leaves while recording,
// the size controls after a replay that resizes, Save as on a panned
// picture, a configuration file that cannot be rewritten, the folder page's
// Cancel with the toolbar shown and hidden, the "Filters" menu items of the
// artistic filters, the replay's progress captions, the open dialog's
// preset, the frame bar at its end and the about picture over the video
// preview.
#include "Controls.h"
#include "PictureFile.h"
#include "WindowState.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// The window state's setters and the changed flags its control handler reads.
TEST(WindowState, SettersFlagWhatTheHandlerShows)
{
    TWindowState state;
    state.SetAdjustmentPage(0);
    EXPECT_FALSE(state.AdjustmentPageChanged);
    state.SetAdjustmentPage(3);
    EXPECT_TRUE(state.AdjustmentPageChanged);
    state.SetAdjustmentPage(3);
    EXPECT_FALSE(state.AdjustmentPageChanged);
    state.MainPage = 3;
    state.ShowAdjustmentPage(2);
    state.ShowAdjustmentPage(2);
    EXPECT_TRUE(state.AdjustmentPageChanged);
    EXPECT_EQ(state.AdjustmentPage, 2);
    EXPECT_EQ(state.MainPage, 0);

    state.SetToolbarToggle(true);
    EXPECT_TRUE(state.ToolbarVisible);
    EXPECT_TRUE(state.ToolbarToggled);
    state.SetToolbarToggle(false);
    EXPECT_TRUE(state.ToolbarVisible);
    EXPECT_FALSE(state.ToolbarToggled);
    state.SetToolbarToggle(true);
    EXPECT_FALSE(state.ToolbarVisible);

    const int percents[] = {25, 50, 100, 200, 400};
    for (int n : {1, 2, 3, 4, 0}) {
        state.SetZoom(n);
        EXPECT_TRUE(state.ZoomChanged);
        EXPECT_EQ(state.ZoomPercent, percents[n]);
    }
    state.SetZoom(0);
    EXPECT_FALSE(state.ZoomChanged);
    state.SetZoom(4);
    state.SetZoom(4);
    EXPECT_FALSE(state.ZoomChanged);
    EXPECT_EQ(state.ZoomPercent, 400);
}

class WindowStateTest : public TWindowTest {
protected:
    QString Caption(const char* Panel) { return Control<TPanel>(Panel)->caption(); }
    void ApplyAdjustment(int Page, const char* Bar, int Value)
    {
        Choose("ImageAdjustmentsComboBox", Page);
        Control<QScrollBar>(Bar)->setValue(Value);
        Click("ImageAdjustmentsApplyButton");
    }
    void ApplyBrightness(int Value) { ApplyAdjustment(0, "BrightnessScrollBar", Value); }
    void ApplyResize(int Width)
    {
        Choose("ImageAdjustmentsComboBox", 4);
        Edit("NewWidthEdit")->setText(QString::number(Width));
        Click("ImageAdjustmentsApplyButton");
    }
    // Three frame files of Size in the folder "video", shown on the video page.
    void MakeFrames(QSize Size = {32, 24})
    {
        QDir(Folder.path()).mkdir("video");
        const QDir folder(Folder.filePath("video"));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(RampPicture(Size.width(), Size.height(), 40 * i)
                            .save(folder.filePath(QString("f%1.bmp").arg(i))));
        QDir(Folder.path()).mkdir("out");
        Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"),
                                     Folder.filePath("out"));
        Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                     folder.path());
    }
};

// A Delete right after Continue removes the step it undoes (the range of
// deletable steps runs from the Start), so a replay does not bring it back;
// a filter applied while the recording was stopped is undone without taking
// a step.
TEST_F(WindowStateTest, DeleteAfterContinueTakesTheStepOutOfTheBatch)
{
    OpenPicture(40, 30);
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(130);
    const QImage first = MainPicture();
    ApplyAdjustment(2, "HueScrollBar", 40);
    Item("Stopbatchrecording1")->trigger();
    ApplyBrightness(80);  // while stopped: no batch step
    Item("Continuebatchrecording1")->trigger();
    ASSERT_EQ(Form->BatchCount, 2);

    Item("Undo1")->trigger();  // the stopped filter
    EXPECT_EQ(Form->BatchCount, 2);
    Item("Undo1")->trigger();  // the hue step
    EXPECT_EQ(Form->BatchCount, 1);
    EXPECT_EQ(MainPicture(), first);
    Item("Redo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 2);
    EXPECT_EQ(Form->BatchCodes[1], 1);
    Item("Undo1")->trigger();
    Item("Stopbatchrecording1")->trigger();

    // The replay on the picture before the batch gives exactly the first step.
    Item("Undo1")->trigger();
    ASSERT_EQ(Form->BatchCount, 1);
    const QImage before = MainPicture();
    Item("Applybatchonthisimage1")->trigger();
    EXPECT_EQ(MainPicture(), first);
    EXPECT_NE(MainPicture(), before);
}

// A video preview frame taken in while recording leaves "Start batch
// recording" and "Save as" disabled, so a second Start cannot clear the
// steps of the running recording.
TEST_F(WindowStateTest, AVideoPreviewWhileRecordingKeepsTheRecordingsMenuStates)
{
    OpenPicture(40, 30);
    MakeFrames();
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    Click("VideoPreviewButton");
    Click("PreviewFrameButton");
    ASSERT_EQ(Form->ActiveImage->Width(), 32);
    EXPECT_FALSE(Item("Startbatchrecording1")->isEnabled());
    EXPECT_FALSE(Item("Saveas1")->isEnabled());
    EXPECT_TRUE(Item("Stopbatchrecording1")->isEnabled());
    EXPECT_TRUE(Form->Batch.Recording);
    EXPECT_EQ(Form->BatchCount, 1);
    Item("Stopbatchrecording1")->trigger();
    EXPECT_TRUE(Item("Startbatchrecording1")->isEnabled());
    EXPECT_TRUE(Item("Saveas1")->isEnabled());
}

// After a replay that resizes, the resize edits, the proportions and the
// crop limits describe the new size, on the picture, in a folder run and on
// video frames.
TEST_F(WindowStateTest, AReplayThatResizesSetsTheSizeControlsFromTheNewSize)
{
    OpenPicture(200, 100);
    Item("Startbatchrecording1")->trigger();
    ApplyResize(100);
    Item("Stopbatchrecording1")->trigger();
    Item("Undo1")->trigger();
    ASSERT_EQ(Edit("NewWidthEdit")->text(), "200");

    auto expectSize = [this](int Width, int Height) {
        EXPECT_EQ(Form->ActiveImage->Width(), Width);
        EXPECT_EQ(Edit("NewWidthEdit")->text(), QString::number(Width));
        EXPECT_EQ(Edit("NewHeightEdit")->text(), QString::number(Height));
        EXPECT_DOUBLE_EQ(Form->WindowState.AspectRatio, double(Width) / Height);
        EXPECT_EQ(Bar("LeftCropScrollBar")->maximum(), (Width - 15) / 2);
        EXPECT_EQ(Bar("BottomCropScrollBar")->maximum(), (Height - 16) / 2);
        EXPECT_EQ(Caption("OriginalWidthPanel"), "Original width: " + QString::number(Width));
    };
    Item("Applybatchonthisimage1")->trigger();
    expectSize(100, 50);
    // A further Apply on the resize page keeps the replayed size.
    Choose("ImageAdjustmentsComboBox", 4);
    Click("ImageAdjustmentsApplyButton");
    EXPECT_EQ(Form->ActiveImage->Width(), 100);

    // A folder run: its pictures are 120 x 60 and come out 100 x 50.
    const QString input = Folder.filePath("in");
    ASSERT_TRUE(QDir().mkpath(input));
    PictureFile::SaveJpeg(RampPicture(120, 60), (input + "/a.jpg").toStdString());
    QTreeView* folders = Control<QTreeView>("InputDirectoryListBox");
    Item("Applybatch1")->trigger();
    Form->SetDirectoryListFolder(folders, input);
    Click("InputOkButton");
    Click("InputOkButton");  // into its "filtered" subfolder
    expectSize(100, 50);

    // Video frames of 120 x 60.
    MakeFrames({120, 60});
    Click("VideoPreviewButton");
    Click("PreviewFrameButton");
    expectSize(100, 50);
    // The PAL resize after the batch.
    Control<QRadioButton>("AutoResizeRadioButton0")->click();
    Click("PreviewFrameButton");
    expectSize(720, 576);
}

// Save as shows the working image but leaves a panned picture where the user
// put it.
TEST_F(WindowStateTest, SaveAsKeepsAPannedPictureWhereItIs)
{
    OpenPicture(100, 80);
    auto* image = Control<TImageControl>("MainImage");
    Form->MainImageMouseDown(Qt::LeftButton, 10, 10);
    Form->MainImageMouseMove(30, 25);
    Form->MainImageMouseUp(Qt::LeftButton, 30, 25);
    const QPoint panned = image->pos();
    Dialogs.Answer = Folder.filePath("saved.jpg");
    Item("Saveas1")->trigger();
    ASSERT_TRUE(QFile::exists(Folder.filePath("saved.jpg")));
    EXPECT_EQ(image->pos(), panned);
}

// A "Pictorel.ini" that cannot be rewritten is reported, and the picture
// opens anyway.
TEST_F(WindowStateTest, AConfigurationFileThatCannotBeWrittenDoesNotBlockOpen)
{
    const QString config = Form->ConfigPath();
    Form.reset();
    ASSERT_TRUE(QFile::remove(config));
    ASSERT_TRUE(QDir().mkdir(config));  // a folder where the file should be
    ShowWindow();
    // Start-up says that the configuration cannot be read; Open is what counts here.
    Dialogs.Messages.clear();

    Dialogs.Answer = Folder.filePath("new.png");
    ASSERT_TRUE(RampPicture(40, 30).save(Dialogs.Answer));
    Item("Open1")->trigger();
    EXPECT_EQ(Form->ActiveImage->Width(), 40);
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("Pictorel.ini")) << Dialogs.Messages[0].toStdString();
    EXPECT_EQ(Item("Recent1")->text(), Dialogs.Answer);
    Dialogs.Messages.clear();
}

// The folder page's Cancel goes back to the page that was shown, the pane
// and tabs as "Show toolbar" has them; "Set video preferences" shows the
// video page, bringing the toolbar back when it was hidden.
TEST_F(WindowStateTest, FolderCancelAndVideoPreferencesFollowTheToolbar)
{
    OpenPicture(40, 30);
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    Item("Stopbatchrecording1")->trigger();
    auto* pages = Control<QTabWidget>("MainPageControl");
    for (bool toolbar : {true, false}) {
        SCOPED_TRACE(toolbar ? "toolbar shown" : "toolbar hidden");
        if (Item("Showtoolbar1")->isChecked() != toolbar)
            Item("Showtoolbar1")->trigger();
        Item("Applybatch1")->trigger();
        EXPECT_TRUE(pages->isVisible());
        EXPECT_EQ(pages->currentIndex(), 4);
        Click("InputCancelButton");
        EXPECT_EQ(pages->isVisible(), toolbar);
        EXPECT_EQ(pages->currentIndex(), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(pages->isTabVisible(i), toolbar) << i;
    }
    // The toolbar is hidden now.
    Item("Setupfilterengine1")->trigger();
    EXPECT_TRUE(pages->isVisible());
    EXPECT_EQ(pages->currentIndex(), 3);
    EXPECT_TRUE(Item("Showtoolbar1")->isChecked());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pages->isTabVisible(i)) << i;
}

// Each artistic item of the "Filters" menu shows its page, checks its radio
// item, and the next Apply records that filter's code.
TEST_F(WindowStateTest, ArtisticFilterItemsChooseTheFilterTheNextApplyRecords)
{
    OpenPicture(40, 30);
    const char* items[] = {"DiffuseGlow1", "EdgeDetect1", "Emboss1", "Icey1", "Painting1"};
    Item("Startbatchrecording1")->trigger();
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(items[k]);
        Item(items[k])->trigger();
        EXPECT_EQ(Control<QTabWidget>("MainPageControl")->currentIndex(), 2);
        EXPECT_EQ(Control<QTabWidget>("SpecialEffectsPageControl")->currentIndex(), 2);
        EXPECT_EQ(Control<QStackedWidget>("ArtisticPageControl")->currentIndex(), k);
        EXPECT_TRUE(Control<QRadioButton>(qPrintable(QString("ArtisticRadioButton%1").arg(k)))
                        ->isChecked());
        EXPECT_EQ(Form->ActiveGUI->ArtisticFilter, k);
        Click("ArtisticApplyButton");
        ASSERT_EQ(Form->BatchCount, k + 1);
        EXPECT_EQ(Form->BatchCodes[k], 14 + k);
    }
    Item("Stopbatchrecording1")->trigger();
}

// The progress panel counts the steps of a replay, "i of N", and reads
// "Rendering filter" again afterwards.
TEST_F(WindowStateTest, AReplayCountsItsStepsInTheProgressPanel)
{
    OpenPicture(40, 30);
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    ApplyAdjustment(2, "HueScrollBar", 30);
    ApplyBrightness(90);
    Item("Stopbatchrecording1")->trigger();
    QStringList captions;
    QObject::connect(Control<TPanel>("ProgressPanel"), &TPanel::captionChanged,
                     [&](const QString& Text) { captions << Text; });
    Item("Applybatchonthisimage1")->trigger();
    EXPECT_EQ(captions, (QStringList{"1 of 3", "2 of 3", "3 of 3", "Rendering filter"}));
    EXPECT_EQ(Caption("ProgressPanel"), "Rendering filter");
    EXPECT_FALSE(Control<TPanel>("ProgressPanel")->isVisible());
}

// The open dialog starts at the newest recent file, and at the loaded
// picture when there is none.
TEST_F(WindowStateTest, OpenDialogStartsAtTheNewestRecentFile)
{
    Dialogs.Answer.clear();
    Item("Open1")->trigger();
    ASSERT_EQ(Dialogs.Presets.size(), 1);
    EXPECT_EQ(Dialogs.Presets[0], QString());
    OpenPicture(40, 30);
    OpenImage(RampPicture(30, 20), "second.png");
    Dialogs.Answer.clear();
    Item("Open1")->trigger();
    EXPECT_EQ(Dialogs.Presets.back(), Folder.filePath("second.png"));
}

// The frame bar at its maximum previews the last output frame, never the
// one past the end.
TEST_F(WindowStateTest, TheFrameBarAtItsMaximumPreviewsTheLastFrame)
{
    MakeFrames();
    Click("VideoPreviewButton");
    QScrollBar* frames = Bar("SelectFrameScrollBar");
    frames->setValue(frames->maximum());
    Click("PreviewFrameButton");
    ASSERT_EQ(Form->VideoProcessing->FOutputCount, 3);
    EXPECT_EQ(Form->SelectedOutputFrame(), 2);
    frames->setValue(1);
    EXPECT_EQ(Form->SelectedOutputFrame(), 1);
    frames->setValue(frames->maximum());
    Click("PreviewFrameButton");
    EXPECT_TRUE(Caption("VideoInformationPanel").startsWith("Image 3 of 3"))
        << Caption("VideoInformationPanel").toStdString();
}

// The about picture hides the frame preview panel too and brings it back.
TEST_F(WindowStateTest, AboutHidesTheFramePreviewPanel)
{
    MakeFrames();
    Click("VideoPreviewButton");
    auto* panel = Control<QWidget>("PreviewFramePanel");
    ASSERT_TRUE(panel->isVisible());
    Item("About1")->trigger();
    EXPECT_FALSE(panel->isVisible());
    Form->AboutImageClick();
    EXPECT_TRUE(panel->isVisible());
    Click("VideoPreviewButton");
    Item("About1")->trigger();
    Form->AboutImageClick();
    EXPECT_FALSE(panel->isVisible());
}

}  // namespace
