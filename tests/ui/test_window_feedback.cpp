// What the window tells the user about the picture: its name and "*" for
// unsaved Applies in the title (undoing back to the picture opened or saved
// clears it, and closing then asks nothing), Save as naming the picture
// after the file written and starting at the picture's own name, a mark in
// the status bar while a preview is on screen and while a batch is being
// recorded, and an open that fails or is refused leaving Open Recent alone.
#include "Controls.h"
#include "WindowTestSupport.h"

#include <QFile>
#include <QLabel>

#include <gtest/gtest.h>

#include <functional>

namespace {

class FeedbackTest : public TWindowTest {
protected:
    void OpenPicture(const QString& Name = "photo.png", QSize Size = {40, 30})
    {
        OpenImage(RampPicture(Size.width(), Size.height()), Name);
        Dialogs.Answer.clear();
    }
    void ApplyBrightness(int Value)
    {
        Choose("ImageAdjustmentsComboBox", 0);
        Bar("BrightnessScrollBar")->setValue(Value);
        Click("ImageAdjustmentsApplyButton");
    }
    QString Status() { return Control<TPanel>("InfoPanel")->caption(); }
    QByteArray Config()
    {
        QFile file(Form->ConfigPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(FeedbackTest, TheTitleNamesThePictureAndMarksUnsavedApplies)
{
    EXPECT_EQ(Form->windowTitle(), "Pictorel v0.27.112 (beta)");
    OpenPicture();
    struct TStep {
        const char* Name;
        std::function<void()> Run;
        const char* Picture;  // named in the title and the status bar
        bool Modified;
    };
    const TStep steps[] =
        {
            {"opened", [] {}, "photo.png", false},
            {"an Apply", [this] { ApplyBrightness(130); }, "photo.png", true},
            {"undone to the picture opened", [this] { Item("Undo1")->trigger(); }, "photo.png",
             false},
            {"redone", [this] { Item("Redo1")->trigger(); }, "photo.png", true},
            {"saved as",
             [this] {
        Dialogs.NextAnswers = {Folder.filePath("saved.jpg")};
        Item("Saveas1")->trigger();
             },
             "saved.jpg", false},
            {"undone past the save", [this] { Item("Undo1")->trigger(); }, "saved.jpg", true},
            {"another Apply there", [this] { ApplyBrightness(80); }, "saved.jpg", true},
            {"undone again: the saved state is gone", [this] { Item("Undo1")->trigger(); },
             "saved.jpg", true},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Run();
        EXPECT_EQ(Form->windowTitle(), QString(step.Picture) + "[*] - Pictorel v0.27.112 (beta)");
        EXPECT_EQ(Form->isWindowModified(), step.Modified);
        EXPECT_EQ(Form->HasUnsavedChanges(), step.Modified);
        EXPECT_TRUE(Status().startsWith("  Image name: " + QString(step.Picture)))
            << Status().toStdString();
    }
    // Undone back to the picture opened: closing asks nothing.
    OpenPicture("other.png");
    ApplyBrightness(120);
    ApplyBrightness(140);
    Item("Undo1")->trigger();
    Item("Undo1")->trigger();
    Dialogs.Questions.clear();
    EXPECT_TRUE(Form->close());
    EXPECT_TRUE(Dialogs.Questions.isEmpty());
}

// Save as starts at the picture's own name as a JPEG beside it, and after a
// save at the file written.
TEST_F(FeedbackTest, SaveAsStartsAtThePicturesName)
{
    OpenPicture();
    Dialogs.NextAnswers = {Folder.filePath("first")};
    Item("Saveas1")->trigger();
    ASSERT_TRUE(QFile::exists(Folder.filePath("first.jpg")));
    Dialogs.NextAnswers = {QString()};
    Item("Saveas1")->trigger();
    EXPECT_EQ(Dialogs.Presets.mid(1),
              (QStringList{Folder.filePath("photo.jpg"), Folder.filePath("first.jpg")}));
}

// The status bar marks a preview on screen, and a batch being recorded with
// its step count.
TEST_F(FeedbackTest, TheStatusBarMarksAPreviewAndARecording)
{
    OpenPicture();
    auto* preview = Control<QLabel>("PreviewMark");
    auto* recording = Control<QLabel>("RecordingIndicator");
    EXPECT_FALSE(preview->isVisible());
    EXPECT_FALSE(recording->isVisible());
    struct TStep {
        const char* Name;
        std::function<void()> Run;
        bool Preview;
        QString Recording;  // empty: not shown
    };
    const TStep steps[] =
        {
            {"Preview", [this] { Click("ImageAdjustmentsPreviewButton"); }, true, ""},
            {"Cancel", [this] { Click("ImageAdjustmentsCancelButton"); }, false, ""},
            {"a tool's Preview", [this] { Click("DeNoisePreviewButton"); }, true, ""},
            {"its Apply", [this] { Click("DeNoiseApplyButton"); }, false, ""},
            {"Start batch recording", [this] { Item("Startbatchrecording1")->trigger(); }, false,
             "Recording batch: 0 steps"},
            {"a step", [this] { ApplyBrightness(120); }, false, "Recording batch: 1 step"},
            {"another", [this] { ApplyBrightness(90); }, false, "Recording batch: 2 steps"},
            {"deleted", [this] { Item("Undo1")->trigger(); }, false, "Recording batch: 1 step"},
            {"Stop batch recording", [this] { Item("Stopbatchrecording1")->trigger(); }, false, ""},
            {"Select eye and a pick",
             [this] {
        Click("RedEyeSelectButton");
        Form->MainImageMouseDown(Qt::RightButton, 40, 40);
             },
             true, ""},
            {"Undo", [this] { Item("Undo1")->trigger(); }, false, ""},
    };
    for (const TStep& step : steps) {
        SCOPED_TRACE(step.Name);
        step.Run();
        EXPECT_EQ(preview->isVisible(), step.Preview);
        EXPECT_EQ(recording->isVisible(), !step.Recording.isEmpty());
        if (!step.Recording.isEmpty()) {
            EXPECT_EQ(recording->text(), step.Recording);
        }
    }
}

// A file that cannot be read, or is refused as too small at the zoom, does
// not join Open Recent and pushes no good file out of it.
TEST_F(FeedbackTest, AFailedOpenLeavesOpenRecentAlone)
{
    for (int i = 0; i < 5; ++i)
        OpenPicture(QString("good%1.png").arg(i));
    const QByteArray config = Config();
    QFile broken(Folder.filePath("broken.jpg"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();
    ASSERT_TRUE(RampPicture(60, 60).save(Folder.filePath("small.png")));
    struct TCase {
        const char* Name;
        QString File;
        int Messages;
    };
    const TCase cases[] = {{"cannot be read", broken.fileName(), 1},
                           {"too small at 25 %", Folder.filePath("small.png"), 0}};
    Item("N251")->trigger();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Dialogs.Messages.clear();
        Dialogs.NextAnswers = {c.File};
        Item("Open1")->trigger();
        EXPECT_EQ(Dialogs.Messages.size(), c.Messages);
        EXPECT_EQ(Config(), config);
        EXPECT_EQ(Item("Recent1")->text(), Folder.filePath("good4.png"));
        EXPECT_EQ(Item("Recent5")->text(), Folder.filePath("good0.png"));
        EXPECT_TRUE(Status().contains("good4.png"));
    }
    Dialogs.Messages.clear();
}

}  // namespace
