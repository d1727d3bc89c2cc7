// Small things a user relies on: "Open Recent" never opens empty; a dropped
// picture file opens as Open does and a folder dropped on the video page
// becomes the frame folder; the video page says how many frames it found and
// where a render wrote its files; the status bar names the picture with its
// size after a video preview; a folder run says where its files went.
#include "Controls.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QDir>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class ReportsTest : public TWindowTest {
protected:
    QString MakeFrames(int Count)
    {
        const QString folder = Folder.filePath(QString("frames%1").arg(Count));
        QDir().mkpath(folder);
        for (int i = 0; i < Count; ++i)
            EXPECT_TRUE(
                RampPicture(32, 24, 20 * i).save(QDir(folder).filePath(QString("f%1.bmp").arg(i))));
        return folder;
    }
};

TEST_F(ReportsTest, OpenRecentNeverOpensEmpty)
{
    auto* recent = Control<QMenu>("Openrecent1");
    QAction* placeholder = Item("NoRecentFiles");
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_FALSE(placeholder->isEnabled());
    // Hovered while empty.
    recent->popup(QPoint(10, 10));
    recent->hide();
    OpenImage(RampPicture(40, 30), "first.png");
    EXPECT_FALSE(placeholder->isVisible());
    EXPECT_TRUE(Item("Recent1")->isVisible());
    EXPECT_TRUE(recent->menuAction()->isEnabled());
    OpenImage(RampPicture(50, 30), "second.png");
    Item("Recent2")->trigger();
    EXPECT_EQ(Form->ActiveImage->Width(), 40);

    // A filter run leaves every entry enabled, also those shown after it.
    Click("ImageAdjustmentsApplyButton");
    OpenImage(RampPicture(60, 30), "third.png");
    for (const char* entry : {"Recent1", "Recent2", "Recent3"}) {
        EXPECT_TRUE(Item(entry)->isVisible()) << entry;
        EXPECT_TRUE(Item(entry)->isEnabled()) << entry;
    }
}

TEST_F(ReportsTest, DroppedFilesOpenAndAFolderBecomesTheFrameFolder)
{
    const QString picture = Folder.filePath("dropped.png");
    ASSERT_TRUE(RampPicture(60, 40).save(picture));
    EXPECT_TRUE(Drop(picture));
    EXPECT_EQ(Form->ActiveImage->Width(), 60);
    EXPECT_EQ(Form->OpenPictureDialog.FileName, picture);
    EXPECT_EQ(Item("Recent1")->text(), picture);

    // A folder on the video page.
    const QString frames = MakeFrames(3);
    Control<QTabWidget>("MainPageControl")->setCurrentIndex(3);
    EXPECT_TRUE(Drop(frames));
    EXPECT_EQ(QDir(Form->DirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"))),
              QDir(frames));
    EXPECT_TRUE(Control<QPushButton>("VideoPreviewButton")->isEnabled());

    // While recording, as Open, a drop opens nothing.
    Item("Startbatchrecording1")->trigger();
    const QString other = Folder.filePath("other.png");
    ASSERT_TRUE(RampPicture(70, 40).save(other));
    Drop(other);
    EXPECT_EQ(Form->ActiveImage->Width(), 60);
    Item("Stopbatchrecording1")->trigger();
    // A file that is no picture is reported, the picture stays.
    const QString text = WriteFile("notes.txt", "text");
    Drop(text);
    EXPECT_EQ(Form->ActiveImage->Width(), 60);
    EXPECT_EQ(Dialogs.Messages.size(), 1);
    Dialogs.Messages.clear();
}

TEST_F(ReportsTest, TheVideoPageCountsFramesAndARenderSaysWhereFilesWent)
{
    auto* input = Control<QTreeView>("InputFolderDirectoryListBox");
    Form->SetDirectoryListFolder(input, MakeFrames(2));
    EXPECT_EQ(Title("InputFolderGroupBox"),
              "Input folder (BMP frames) - 2 frames found, at least 3 needed");
    Form->SetDirectoryListFolder(input, MakeFrames(3));
    EXPECT_EQ(Title("InputFolderGroupBox"), "Input folder (BMP frames) - 3 frames found");

    // A preview frame resized to PAL: the status bar gives the new size.
    Control<QRadioButton>("AutoResizeRadioButton0")->click();
    Click("VideoPreviewButton");
    Click("PreviewFrameButton");
    EXPECT_TRUE(Control<TPanel>("InfoPanel")->caption().endsWith("Size: 720x576"))
        << Control<TPanel>("InfoPanel")->caption().toStdString();

    const QString out = Folder.filePath("out");
    QDir().mkpath(out);
    Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"), out);
    Click("VideoApplyButton");
    ASSERT_EQ(Dialogs.Informations.size(), 1);
    EXPECT_EQ(Dialogs.Informations[0], "3 frames written to " + QDir::toNativeSeparators(out) +
                                           " (rendered00000000.bmp ...).");
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 3);
}

TEST_F(ReportsTest, AFolderRunSaysWhereItsFilesWent)
{
    OpenImage(RampPicture(40, 30), "picture.png");
    Dialogs.Answer.clear();
    Item("Startbatchrecording1")->trigger();
    Bar("BrightnessScrollBar")->setValue(130);
    Click("ImageAdjustmentsApplyButton");
    Item("Stopbatchrecording1")->trigger();
    const QString input = Folder.filePath("in");
    QDir().mkpath(input);
    for (const char* name : {"a.jpg", "b.jpg"})
        PictureFile::SaveJpeg(RampPicture(40, 30), (input + "/" + name).toStdString());
    Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
    Item("Applybatch1")->trigger();
    Form->SetDirectoryListFolder(Control<QTreeView>("InputDirectoryListBox"), input);
    Click("InputOkButton");
    Click("InputOkButton");  // the same folder: its "filtered" subfolder
    ASSERT_EQ(Dialogs.Informations.size(), 1);
    EXPECT_EQ(Dialogs.Informations[0],
              "2 pictures written to " + QDir::toNativeSeparators(input + "/filtered") + ".");
}

// The engine choice on the video page: a change sets the engine up anew,
// and the choice is kept for the next start.
TEST_F(ReportsTest, TheEngineChoiceIsKeptForTheNextStart)
{
    auto* choice = Control<QCheckBox>("VideoEnhancedEngineCheckBox");
    EXPECT_FALSE(choice->isChecked());
    EXPECT_EQ(choice->parentWidget()->objectName(), "ChooseFiltersTabSheet");
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"), MakeFrames(3));
    Click("VideoPreviewButton");
    Click("PreviewFrameButton");
    ASSERT_FALSE(Form->VideoProcessing->FFolder.empty());
    choice->setChecked(true);
    EXPECT_TRUE(Form->VideoProcessing->FFolder.empty());
    Click("PreviewFrameButton");
    EXPECT_EQ(Form->ActiveImage->Width(), 32);

    Form.reset();
    TWindowTest::SetUp();
    EXPECT_TRUE(Control<QCheckBox>("VideoEnhancedEngineCheckBox")->isChecked());
}

}  // namespace
