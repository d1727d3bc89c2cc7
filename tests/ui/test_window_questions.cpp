// Nothing lost without asking: the window asks before a file is replaced
// (the picture, a batch file, a convolution file), and before unsaved
// Applies are thrown away by Exit, closing the window, opening a picture or
// a recent file, a folder batch and a video preview or render; the answers
// are honoured, and a picture without unsaved change asks nothing.
#include "Controls.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTreeView>

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray Bytes(const QString& File)
{
    QFile file(File);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class QuestionsTest : public TWindowTest {
protected:
    void OpenPicture(const QString& Name = "photo.png")
    {
        OpenImage(RampPicture(40, 30), Name);
        Dialogs.Answer.clear();
    }
    void ApplyBrightness(int Value)
    {
        Choose("ImageAdjustmentsComboBox", 0);
        Bar("BrightnessScrollBar")->setValue(Value);
        Click("ImageAdjustmentsApplyButton");
    }
    QString Replace(const QString& Path)
    {
        return QDir::toNativeSeparators(Path) + " already exists. Replace it?";
    }
};

// Save as asks before replacing a file, also one that ".jpg" is added to;
// No goes back to the dialog; a free name asks nothing.
TEST_F(QuestionsTest, SaveAsAsksBeforeReplacingAFile)
{
    OpenPicture();
    const QString existing = Folder.filePath("existing.jpg");
    PictureFile::SaveJpeg(RampPicture(20, 20, 9), existing.toStdString());

    struct TCase {
        const char* Name;
        std::deque<QString> Answers;  // of the save dialog, in order
        std::deque<bool> Replies;     // to "Replace it?"
        int Questions;
        bool Replaced;
    };
    const TCase cases[] = {
        {"No, then the dialog is cancelled", {Folder.filePath("existing"), ""}, {false}, 1, false},
        {"No, then a new name", {existing, Folder.filePath("other.jpg")}, {false}, 1, false},
        {"No, then Yes", {existing, existing}, {false, true}, 2, true},
        {"a free name", {Folder.filePath("free")}, {}, 0, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray old = Bytes(existing);
        Dialogs.Questions.clear();
        Dialogs.Presets.clear();
        Dialogs.NextAnswers = c.Answers;
        Dialogs.YesNoAnswers = c.Replies;
        Item("Saveas1")->trigger();
        EXPECT_EQ(Dialogs.Presets.size(), int(c.Answers.size()));
        ASSERT_EQ(Dialogs.Questions.size(), c.Questions);
        for (const QString& question : Dialogs.Questions)
            EXPECT_EQ(question, Replace(existing));
        EXPECT_EQ(Bytes(existing) != old, c.Replaced);
    }
    EXPECT_EQ(QImage(Folder.filePath("other.jpg")).size(), QSize(40, 30));
    EXPECT_EQ(QImage(Folder.filePath("free.jpg")).size(), QSize(40, 30));
}

// Batch and convolution files ask the same way.
TEST_F(QuestionsTest, BatchAndConvolutionFilesAskBeforeReplacing)
{
    OpenPicture();
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(120);
    Item("Stopbatchrecording1")->trigger();
    const QString batch = Folder.filePath("steps.json");
    const QString kernel = Folder.filePath("kernel.cnv");
    for (const QString& file : {batch, kernel}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    Dialogs.NextAnswers = {Folder.filePath("steps"), ""};
    Dialogs.YesNoAnswers = {false};
    Item("Savebatch1")->trigger();
    Dialogs.NextAnswers = {kernel, ""};
    Dialogs.YesNoAnswers = {false};
    Click("SaveConvolutionButton");
    EXPECT_EQ(Dialogs.Questions, (QStringList{Replace(batch), Replace(kernel)}));
    EXPECT_EQ(Bytes(batch), "keep");
    EXPECT_EQ(Bytes(kernel), "keep");
    Dialogs.NextAnswers = {batch};
    Item("Savebatch1")->trigger();  // Yes
    EXPECT_NE(Bytes(batch), "keep");
}

// Every action that throws the picture and its history away asks first when
// Applies are unsaved: Cancel keeps everything, Discard goes on, Save saves
// first (and a cancelled save keeps everything). Nothing is asked without
// unsaved Applies, nor after a save.
TEST_F(QuestionsTest, UnsavedAppliesAreNotThrownAwayWithoutAsking)
{
    // A frame folder, a picture folder and a batch, so that every action can
    // go ahead.
    QDir(Folder.path()).mkdir("video");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            RampPicture(32, 24, 30 * i).save(Folder.filePath(QString("video/f%1.bmp").arg(i))));
    QDir(Folder.path()).mkdir("out");
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                 Folder.filePath("video"));
    Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"),
                                 Folder.filePath("out"));
    const QString other = Folder.filePath("other.png");
    ASSERT_TRUE(RampPicture(50, 40).save(other));
    OpenPicture();
    Item("Startbatchrecording1")->trigger();
    ApplyBrightness(110);
    Item("Stopbatchrecording1")->trigger();

    struct TAction {
        const char* Name;
        std::function<void()> Run;
        std::function<bool()> WentAhead;
    };
    const TAction actions[] =
        {
            {"Open",
             [&] {
        Dialogs.NextAnswers.push_back(other);
        Item("Open1")->trigger();
             },
             [&] { return Form->ActiveImage->Width() == 50; }},
            {"a recent file", [&] { Item("Recent1")->trigger(); },
             [&] { return !Form->HasUnsavedChanges(); }},
            {"Apply batch on a folder", [&] { Item("Applybatch1")->trigger(); },
             [&] { return Control<QTabWidget>("MainPageControl")->currentIndex() == 4; }},
            {"Preview frame", [&] { Click("PreviewFrameButton"); },
             [&] { return Form->ActiveImage->Width() == 32; }},
            {"Apply filter engine", [&] { Click("VideoApplyButton"); },
             [&] { return QFile::exists(Folder.filePath("out/rendered00000000.bmp")); }},
            {"Exit", [&] { Item("Exit1")->trigger(); }, [&] { return !Form->isVisible(); }},
    };
    const QString question = "Do you want to save the changes made to \"photo.png\"?";
    for (const TAction& action : actions) {
        SCOPED_TRACE(action.Name);
        // Unsaved Applies on photo.png.
        Click("InputCancelButton");
        Form->show();
        if (Form->ActiveImage->Width() != 40 ||
            Form->OpenPictureDialog.FileName != Folder.filePath("photo.png")) {
            Dialogs.NextAnswers = {Folder.filePath("photo.png")};
            Item("Open1")->trigger();
        }
        ApplyBrightness(130);
        ASSERT_TRUE(Form->HasUnsavedChanges());
        const QImage before = Control<TImageControl>("MainImage")->Picture();

        Dialogs.Questions.clear();
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Cancel};
        action.Run();
        EXPECT_EQ(Dialogs.Questions, QStringList{question});
        EXPECT_FALSE(action.WentAhead());
        EXPECT_EQ(Control<TImageControl>("MainImage")->Picture(), before);
        EXPECT_TRUE(Form->ActiveImage->CanUndo());

        // Save, but the save dialog is cancelled: as Cancel.
        Dialogs.Questions.clear();
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Save};
        Dialogs.NextAnswers = {""};
        action.Run();
        EXPECT_EQ(Dialogs.Questions.size(), 1);
        EXPECT_FALSE(action.WentAhead());
        Dialogs.NextAnswers.clear();

        // Save: written first, then the action goes ahead.
        const QString saved =
            Folder.filePath(QString("saved-%1.jpg").arg(action.Name).replace(' ', '-'));
        Dialogs.Questions.clear();
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Save};
        Dialogs.NextAnswers.push_front(saved);
        action.Run();
        EXPECT_EQ(Dialogs.Questions.size(), 1);
        EXPECT_TRUE(QFile::exists(saved));
        EXPECT_TRUE(action.WentAhead());
    }

    // Discard goes ahead at once; with nothing unsaved nothing is asked.
    Form->show();
    ApplyBrightness(90);
    Dialogs.Questions.clear();
    Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
    Dialogs.NextAnswers = {other};
    Item("Open1")->trigger();
    EXPECT_EQ(Dialogs.Questions.size(), 1);
    EXPECT_EQ(Form->ActiveImage->Width(), 50);
    Dialogs.Questions.clear();
    Dialogs.NextAnswers = {Folder.filePath("photo.png")};
    Item("Open1")->trigger();
    Click("PreviewFrameButton");
    Form->close();
    EXPECT_TRUE(Dialogs.Questions.isEmpty());
    EXPECT_FALSE(Form->isVisible());
}

// Browsing the frames of the video page leaves the document's name as it
// is: the status bar and the unsaved-work question name the picture that
// was opened; a frame names the document once it becomes it.
TEST_F(QuestionsTest, BrowsedFramesDoNotRenameTheDocument)
{
    QDir(Folder.path()).mkdir("video");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(
            RampPicture(32, 24, 30 * i).save(Folder.filePath(QString("video/f%1.bmp").arg(i))));
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                 Folder.filePath("video"));
    OpenPicture();
    ApplyBrightness(130);
    Click("VideoPreviewButton");
    Bar("SelectFrameScrollBar")->setValue(2);
    ASSERT_TRUE(Title("SelectFrameGroupBox").contains("f2.bmp"));
    EXPECT_TRUE(Control<TPanel>("InfoPanel")->caption().contains("photo.png"));

    Dialogs.UnsavedAnswers = {TUnsavedAnswer::Cancel};
    Dialogs.NextAnswers = {Folder.filePath("video/f0.bmp")};
    Item("Open1")->trigger();
    EXPECT_EQ(Dialogs.Questions,
              QStringList{"Do you want to save the changes made to \"photo.png\"?"});
    EXPECT_TRUE(Control<TPanel>("InfoPanel")->caption().contains("photo.png"));

    Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
    Click("PreviewFrameButton");
    ASSERT_EQ(Form->ActiveImage->Width(), 32);
    EXPECT_TRUE(Control<TPanel>("InfoPanel")->caption().contains("f2.bmp"))
        << Control<TPanel>("InfoPanel")->caption().toStdString();
}

}  // namespace
