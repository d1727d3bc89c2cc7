// How a run's end meets the rest of the window: a cancelled folder run or
// render leaves the working image on screen and none of its late calls
// reach the next run; a frame folder chosen during a run takes effect when
// it has ended, with the states it calls for; a run ending under the about
// picture leaves the picture in place; the quick preview and the light
// position picture show the picture as an Apply left it.
#include "Controls.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QThread>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace {

class RunEndTest : public TGatedWindowTest {
protected:
    void OpenPicture()
    {
        Gate.Release();
        OpenImage(RampPicture(64, 48), "ramp.png");
        Dialogs.Answer.clear();
        Gate.Close();
    }
    const QImage& Shown(const char* Image = "MainImage")
    {
        return Control<TImageControl>(Image)->Picture();
    }
    void Finish()
    {
        Gate.Release();
        Form->WaitForRun();
        WaitForWorkers();
    }
    // A recorded brightness step, for the folder run.
    void RecordBatch()
    {
        Gate.Release();
        Item("Startbatchrecording1")->trigger();
        Choose("ImageAdjustmentsComboBox", 0);
        Bar("BrightnessScrollBar")->setValue(120);
        Click("ImageAdjustmentsApplyButton");
        Form->WaitForRun();
        Item("Stopbatchrecording1")->trigger();
        Gate.Close();
    }
    QString Frames(const char* Name, int Count, QSize Size = {32, 24})
    {
        const QString folder = Folder.filePath(Name);
        EXPECT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < Count; ++i)
            EXPECT_TRUE(RampPicture(Size.width(), Size.height(), 50 * i)
                            .save(QDir(folder).filePath(QString("f%1.bmp").arg(i))));
        return folder;
    }
    void StartFolderRun()
    {
        const QString input = Folder.filePath("in");
        ASSERT_TRUE(QDir().mkpath(input));
        for (const char* name : {"a.jpg", "b.jpg"})
            PictureFile::SaveJpeg(RampPicture(30, 20), (input + "/" + name).toStdString());
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
        Item("Applybatch1")->trigger();
        Form->SetDirectoryListFolder(Control<QTreeView>("InputDirectoryListBox"), input);
        Click("InputOkButton");
        Click("InputOkButton");
        Gate.WaitForWorker();
    }
    void StartRender()
    {
        const QString out = Folder.filePath("out");
        ASSERT_TRUE(QDir().mkpath(out));
        Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                     Frames("frames", 4));
        Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"), out);
        Dialogs.UnsavedAnswers = {TUnsavedAnswer::Discard};
        Click("VideoApplyButton");
        Gate.WaitForWorker();
    }
    void StartBrightnessApply()
    {
        Choose("ImageAdjustmentsComboBox", 0);
        Bar("BrightnessScrollBar")->setValue(150);
        Click("ImageAdjustmentsApplyButton");
        Gate.WaitForWorker();
    }
    // Waits, without taking any event, until Done says the worker has
    // posted something to the window.
    static void WaitWithoutEvents(const std::function<bool()>& Done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!Done() && std::chrono::steady_clock::now() < end)
            QThread::msleep(2);
        ASSERT_TRUE(Done());
    }
};

// A folder run or a render that showed its own pictures is cancelled with
// some of its calls still queued; a brightness Apply starts before they are
// delivered. None reaches the Apply (no "of 2 pictures" caption, no frame),
// and the main image shows the working image.
TEST_F(RunEndTest, ACancelledRunLeavesTheWorkingImageAndItsLateCallsAreDropped)
{
    struct TCase {
        const char* Name;
        std::function<void()> Start;
        std::function<bool()> Posted;
        std::function<void()> Cancel;
    };
    const TCase cases[] = {
        {"folder run", [this] { StartFolderRun(); }, [this] { return FilesDone >= 1; },
         [this] { Click("InputCancelButton"); }},
        {"render", [this] { StartRender(); },
         [this] { return QFile::exists(Folder.filePath("out/rendered00000001.bmp")); },
         [this] { Click("ImageAdjustmentsCancelButton"); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenPicture();
        RecordBatch();
        const QImage working = Shown();
        FilesDone = 0;
        c.Start();
        ASSERT_TRUE(Form->RunActive());
        Gate.Release();
        WaitWithoutEvents(c.Posted);
        Gate.Close();
        c.Cancel();
        ASSERT_FALSE(Form->RunActive());
        EXPECT_EQ(Shown(), working);

        StartBrightnessApply();
        QStringList captions;
        auto connection =
            QObject::connect(Control<TPanel>("ProgressPanel"), &TPanel::captionChanged,
                             [&](const QString& Text) { captions << Text; });
        QCoreApplication::processEvents();
        EXPECT_EQ(Shown(), working);
        EXPECT_EQ(Control<TPanel>("ProgressPanel")->caption(), "Rendering filter");
        Finish();
        QObject::disconnect(connection);
        EXPECT_TRUE(captions.filter("of").isEmpty()) << captions.join(", ").toStdString();
        EXPECT_NE(Shown(), working);  // the Apply's result
        EXPECT_EQ(Shown().size(), QSize(64, 48));
        Gate.Close();
    }
}

// A frame folder chosen during a render does not enable the render
// commands meanwhile; when the run has ended they are as that folder says.
TEST_F(RunEndTest, AFrameFolderChosenDuringARunTakesEffectWhenItEnds)
{
    OpenPicture();
    for (int count : {2, 3}) {
        SCOPED_TRACE(count);
        Gate.Close();
        StartRender();
        const QString chosen = Frames(count == 2 ? "two" : "three", count);
        Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"), chosen);
        EXPECT_FALSE(Control<QPushButton>("VideoApplyButton")->isEnabled());
        EXPECT_FALSE(Control<QPushButton>("VideoPreviewButton")->isEnabled());
        EXPECT_FALSE(Item("Enablevideopreview1")->isEnabled());
        Finish();
        EXPECT_EQ(Control<QPushButton>("VideoApplyButton")->isEnabled(), count >= 3);
        EXPECT_EQ(Control<QPushButton>("VideoPreviewButton")->isEnabled(), count >= 3);
        EXPECT_EQ(Item("Enablevideopreview1")->isEnabled(), count >= 3);
        EXPECT_TRUE(Title("InputFolderGroupBox").contains(QString("%1 frames found").arg(count)))
            << Title("InputFolderGroupBox").toStdString();
        EXPECT_TRUE(Control<QPushButton>("ImageAdjustmentsApplyButton")->isEnabled());
    }
}

// A run that ends while the about picture is shown leaves it in place; its
// click brings back the pane as "Show toolbar" says.
TEST_F(RunEndTest, ARunEndingUnderTheAboutPictureLeavesItInPlace)
{
    struct TCase {
        const char* Name;
        std::function<void()> Start;
    };
    const TCase cases[] =
        {
            {"folder run",
             [this] {
        RecordBatch();
        StartFolderRun();
             }},
            {"brightness Apply", [this] { StartBrightnessApply(); }},
            {"render", [this] { StartRender(); }},
    };
    auto* pane = Control<QTabWidget>("MainPageControl");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenPicture();
        c.Start();
        Item("About1")->trigger();
        Finish();
        EXPECT_TRUE(Control<TImageControl>("AboutImage")->isVisible());
        EXPECT_FALSE(pane->isVisible());
        EXPECT_FALSE(Control<TImageControl>("MainImage")->isVisible());
        Form->AboutImageClick();
        EXPECT_TRUE(pane->isVisible());
        EXPECT_TRUE(Control<TImageControl>("MainImage")->isVisible());
        Gate.Close();
    }
}

// The quick preview or the light position picture on screen when a tool's
// Apply commits is drawn again from the new picture.
TEST_F(RunEndTest, QuickPicturesShowThePictureAsTheApplyLeftIt)
{
    struct TCase {
        const char* Name;
        int Page, Effects;  // the page the Apply is started from
        const char* Apply;
        int ShownPage;  // the main page shown when it commits
        const char* Picture;
    };
    const TCase cases[] = {
        {"emboss, then the adjustments", 2, 2, "ArtisticApplyButton", 0,
         "BrightnessContrastPreviewImage"},
        {"lighting", 2, 1, "LightApplyButton", 2, "LightPositionImage"},
    };
    auto* pages = Control<QTabWidget>("MainPageControl");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        OpenPicture();
        Choose("ImageAdjustmentsComboBox", 0);
        pages->setCurrentIndex(c.Page);
        Control<QTabWidget>("SpecialEffectsPageControl")->setCurrentIndex(c.Effects);
        if (c.Effects == 2)
            Item("Emboss1")->trigger();
        Click(c.Apply);
        Gate.WaitForWorker();
        pages->setCurrentIndex(c.ShownPage);
        const QImage before = Shown(c.Picture);
        ASSERT_FALSE(before.isNull());
        Finish();
        const QImage after = Shown(c.Picture);
        EXPECT_NE(after, before);
        Form->DrawQuickPreviewNow();
        EXPECT_EQ(after, Shown(c.Picture));
        Gate.Close();
    }
}

}  // namespace
