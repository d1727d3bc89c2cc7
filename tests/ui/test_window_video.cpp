// The video page of the main window driven offscreen by control names: the
// frame folder and the enabled commands, previewing a frame file and an
// output frame, the render run into numbered BMP files, and the runs that
// are refused or end at an unreadable frame.
#include "Controls.h"
#include "Dialogs.h"
#include "ImageDocument.h"
#include "MainWindow.h"
#include "PictureFile.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

constexpr int FrameWidth = 32;
constexpr int FrameHeight = 24;

// Frame I: ramps that move with I, so every frame differs from its
// neighbours in every channel.
QImage Frame(int I, int Width = FrameWidth, int Height = FrameHeight)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y,
                           qRgb((x * 8 + I * 20) % 256, (y * 10 + I * 30) % 256, (I * 50) % 256));
    return image;
}

// Channel-wise (A + B) shr 1: the half-and-half blend of two frames.
QRgb Mean(QRgb A, QRgb B)
{
    return qRgb((qRed(A) + qRed(B)) >> 1, (qGreen(A) + qGreen(B)) >> 1, (qBlue(A) + qBlue(B)) >> 1);
}

class VideoPageTest : public TWindowTest {
protected:
    // Some runs here end with a message that the test itself checks.
    void TearDown() override {}
    void SetUp() override
    {
        TWindowTest::SetUp();
        QDir(Folder.path()).mkdir("out");
        SetFolder("OutputFolderDirectoryListBox", Folder.filePath("out"));
    }

    // A folder of Count frame files f000.bmp ... and one file that is no
    // frame; shown in the input folder list.
    QString MakeFrames(const QString& Name, int Count, QSize Size = {FrameWidth, FrameHeight})
    {
        QDir(Folder.path()).mkdir(Name);
        const QDir folder(Folder.filePath(Name));
        for (int i = 0; i < Count; ++i)
            EXPECT_TRUE(Frame(i, Size.width(), Size.height())
                            .save(folder.filePath(QString("f%1.bmp").arg(i, 3, 10, QChar('0')))));
        QFile note(folder.filePath("notes.txt"));
        EXPECT_TRUE(note.open(QIODevice::WriteOnly));
        SetFolder("InputFolderDirectoryListBox", folder.path());
        ShownFolder = QDir::toNativeSeparators(folder.path());
        return folder.path();
    }
    void SetFolder(const char* List, const QString& Path)
    {
        Form->SetDirectoryListFolder(Control<QTreeView>(List), Path);
    }

    QPushButton* Button(const char* Name) { return Control<QPushButton>(Name); }
    void ChooseResize(int Index)
    {
        Control<QRadioButton>(qPrintable(QString("AutoResizeRadioButton%1").arg(Index)))->click();
    }
    QStringList Rendered()
    {
        return QDir(Folder.filePath("out")).entryList({"*"}, QDir::Files, QDir::Name);
    }
    QImage Output(int Number)
    {
        return QImage(Folder.filePath(QString("out/rendered%1.bmp").arg(Number, 8, 10, QChar('0'))))
            .convertToFormat(QImage::Format_RGB32);
    }

    // Whether the engine is set up for the frame folder now shown.
    bool EngineSetUp()
    {
        return QString::fromStdString(Form->VideoProcessing->FFolder) == ShownFolder;
    }

    QString ShownFolder;
};

TEST_F(VideoPageTest, ThreeFrameFilesEnableTheVideoCommands)
{
    const char* buttons[] = {"VideoApplyButton", "VideoPreviewButton"};
    const char* items[] = {"Enablevideopreview1", "Applyfilterengine1", "Previewcurrentframe1"};
    struct {
        int Frames;
        bool Enabled;
    } cases[] = {{3, true}, {2, false}, {120, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Frames);
        MakeFrames(QString("video%1").arg(c.Frames), c.Frames);
        for (const char* name : buttons)
            EXPECT_EQ(Button(name)->isEnabled(), c.Enabled) << name;
        for (const char* name : items)
            EXPECT_EQ(Item(name)->isEnabled(), c.Enabled) << name;
        if (c.Enabled) {
            QScrollBar* frames = Control<QScrollBar>("SelectFrameScrollBar");
            EXPECT_EQ(frames->value(), 0);
            EXPECT_EQ(frames->maximum(), c.Frames - 1);
            EXPECT_EQ(frames->pageStep(), (c.Frames - 1) / 50 + 1);
        }
    }

    // A folder of too few frames also closes the preview.
    MakeFrames("three", 3);
    Button("VideoPreviewButton")->click();
    EXPECT_FALSE(Control<TPanel>("PreviewFramePanel")->isHidden());
    MakeFrames("two", 2);
    EXPECT_TRUE(Control<TPanel>("PreviewFramePanel")->isHidden());
    EXPECT_EQ(PlainCaption(Button("VideoPreviewButton")->text()), "Enable preview");
    EXPECT_EQ(PlainCaption(Item("Enablevideopreview1")->text()), "Enable video preview");
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
}

TEST_F(VideoPageTest, PreviewShowsTheSelectedFrameFile)
{
    const QString folder = MakeFrames("video", 3);
    EXPECT_EQ(Title("SelectFrameGroupBox"), "Selected frame - none (0 of 0)");
    Item("Enablevideopreview1")->trigger();
    EXPECT_EQ(PlainCaption(Button("VideoPreviewButton")->text()), "Disable preview");
    EXPECT_EQ(PlainCaption(Item("Enablevideopreview1")->text()), "Disable video preview");
    EXPECT_EQ(Title("SelectFrameGroupBox"), "Selected frame - f000.bmp (1 of 3)");
    EXPECT_EQ(MainPicture(), Frame(0));
    // Browsing names no document: the open dialog keeps the document's name.
    EXPECT_EQ(Form->OpenPictureDialog.FileName, QString());

    Control<QScrollBar>("SelectFrameScrollBar")->setValue(2);
    EXPECT_EQ(Title("SelectFrameGroupBox"), "Selected frame - f002.bmp (3 of 3)");
    EXPECT_EQ(MainPicture(), Frame(2));
    // The frame is only shown: the document stays empty.
    EXPECT_EQ(Form->ActiveImage->Width(), 0);

    Button("VideoPreviewButton")->click();
    EXPECT_TRUE(Control<TPanel>("PreviewFramePanel")->isHidden());
    EXPECT_EQ(PlainCaption(Button("VideoPreviewButton")->text()), "Enable preview");
    EXPECT_EQ(PlainCaption(Item("Enablevideopreview1")->text()), "Enable video preview");
}

TEST_F(VideoPageTest, PreviewFrameMakesTheOutputFrameTheDocument)
{
    MakeFrames("video", 4);
    Button("VideoPreviewButton")->click();
    // At double speed the 4 frames give 2 output frames; the bar at 2 of 3
    // asks for output frame 2 x 2 div 3 = 1, which is frame file 2.
    Control<QScrollBar>("SelectFrameScrollBar")->setValue(2);
    Control<QScrollBar>("VideoSpeedScrollBar")->setValue(200);
    EXPECT_EQ(Title("VideoSpeedGroupBox"), "Output video speed - 200 %");
    Button("PreviewFrameButton")->click();

    EXPECT_EQ(Form->VideoProcessing->FOutputCount, 2);
    EXPECT_EQ(MainPicture(), Frame(2));
    ASSERT_EQ(Form->ActiveImage->Width(), FrameWidth);
    ASSERT_EQ(Form->ActiveImage->Height(), FrameHeight);
    // Planes of the document: 8-bit v as (v x 257) shr 4.
    const QRgb pixel = Frame(2).pixel(5, 7);
    EXPECT_EQ(Form->ActiveImage->Planes()(0, 7, 5), (qRed(pixel) * 257) >> 4);
    EXPECT_EQ(Form->ActiveImage->Planes()(2, 7, 5), (qBlue(pixel) * 257) >> 4);
    EXPECT_EQ(Control<TPanel>("OriginalWidthPanel")->caption(), "Original width: 32");
    EXPECT_EQ(Control<TPanel>("VideoInformationPanel")->caption(), "Image 2 of 2 : Filtering");
    EXPECT_TRUE(Control<TPanel>("VideoInformationPanel")->isHidden());
    EXPECT_EQ(Form->VideoProcessing->FRequestedFrame, -1);

    // PAL resize on the frame; a setting changed afterwards sets the engine
    // up again at the size of the frame files, not at the size shown.
    ChooseResize(0);
    Button("PreviewFrameButton")->click();
    EXPECT_EQ(Form->ActiveImage->Width(), 720);
    EXPECT_EQ(Form->ActiveImage->Height(), 576);
    EXPECT_EQ(MainPicture().size(), QSize(720, 576));
    Control<QCheckBox>("VideoVHSCheckBox")->setChecked(true);
    Button("PreviewFrameButton")->click();
    EXPECT_EQ(Form->VideoProcessing->FWidth, FrameWidth);
    EXPECT_EQ(Form->VideoProcessing->FHeight, FrameHeight);
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
}

TEST_F(VideoPageTest, EveryVideoSettingSetsTheEngineUpAgain)
{
    MakeFrames("video", 3);
    const std::function<void()> changes[] = {
        [&] { Choose("OriginalFieldModeComboBox", 0); },
        [&] { Choose("OutputFieldModeComboBox", 1); },
        [&] { Choose("SourceFrameRateComboBox", 1); },
        [&] { Choose("DestinationFrameRateComboBox", 1); },
        [&] { Control<QLineEdit>("SourceCustomFramerateEdit")->setText("24"); },
        [&] { Control<QLineEdit>("DestinationCustomFramerateEdit")->setText("30"); },
        [&] { ChooseResize(1); },
        [&] { Control<QCheckBox>("VideoNoiseReductionCheckBox")->setChecked(true); },
        [&] { Control<QCheckBox>("VideoVHSCheckBox")->setChecked(true); },
        [&] { Control<QScrollBar>("VideoSpeedScrollBar")->setValue(150); },
        [&] { MakeFrames("other", 3); },
    };
    Button("VideoPreviewButton")->click();
    for (size_t i = 0; i < std::size(changes); ++i) {
        SCOPED_TRACE(i);
        Button("PreviewFrameButton")->click();
        ASSERT_TRUE(EngineSetUp());
        changes[i]();
        EXPECT_FALSE(EngineSetUp());
    }
    Item("Setupfilterengine1")->trigger();
    EXPECT_EQ(Control<QTabWidget>("MainPageControl")->currentIndex(), 3);
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
}

TEST_F(VideoPageTest, RenderWritesNumberedFramesOfTheOutputSize)
{
    struct {
        const char* Name;
        int Speed;
        int OutputMode;  // 0 upper field first, 2 progressive
        int Resize;      // 0 PAL, 1 NTSC, 2 keep
        int Files;
        QSize Size;
    } cases[] = {
        {"as it is", 100, 2, 2, 4, {FrameWidth, FrameHeight}},
        {"double speed", 200, 2, 2, 2, {FrameWidth, FrameHeight}},
        {"half speed", 50, 2, 2, 8, {FrameWidth, FrameHeight}},
        {"PAL", 100, 2, 0, 4, {720, 576}},
        {"NTSC", 100, 2, 1, 4, {720, 480}},
        {"interlaced", 100, 0, 2, 4, {FrameWidth, FrameHeight}},
    };
    MakeFrames("video", 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const QString& name : Rendered())
            QFile::remove(Folder.filePath("out/" + name));
        Control<QScrollBar>("VideoSpeedScrollBar")->setValue(c.Speed);
        Choose("OutputFieldModeComboBox", c.OutputMode);
        ChooseResize(c.Resize);
        Button("VideoApplyButton")->click();

        const QStringList files = Rendered();
        ASSERT_EQ(files.size(), c.Files);
        EXPECT_EQ(files.front(), "rendered00000000.bmp");
        for (int k = 0; k < c.Files; ++k)
            EXPECT_EQ(Output(k).size(), c.Size) << k;
        // The last frame stays the document and on screen.
        EXPECT_EQ(QSize(Form->ActiveImage->Width(), Form->ActiveImage->Height()), c.Size);
        EXPECT_EQ(MainPicture(), Output(c.Files - 1));
        EXPECT_TRUE(Control<TPanel>("VideoInformationPanel")->isHidden());
        EXPECT_EQ(Form->VideoProcessing->FRequestedFrame, -1);
    }
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();

    // 32 bits per pixel.
    QFile bmp(Folder.filePath("out/rendered00000000.bmp"));
    ASSERT_TRUE(bmp.open(QIODevice::ReadOnly));
    EXPECT_EQ(uint8_t(bmp.readAll().at(28)), 32);

    // The contents: each progressive frame as its file (through 12 bits and
    // back); each interlaced file with the upper field of frame k and the
    // lower field of the blend of frames k and k + 1 (the last frame alone).
    const auto renderedWith = [&](int OutputMode) {
        Control<QScrollBar>("VideoSpeedScrollBar")->setValue(100);
        Choose("OutputFieldModeComboBox", OutputMode);
        ChooseResize(2);
        Button("VideoApplyButton")->click();
    };
    renderedWith(2);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(Output(k), Frame(k)) << k;
    renderedWith(0);
    for (int k = 0; k < 4; ++k) {
        const QImage file = Output(k);
        const QImage later = Frame(std::min(k + 1, 3));
        for (int y : {0, 1, 22, 23})
            for (int x : {0, 13, 31}) {
                const QRgb expected = y % 2 == 0 ? Frame(k).pixel(x, y)
                                                 : Mean(Frame(k).pixel(x, y), later.pixel(x, y));
                EXPECT_EQ(file.pixel(x, y), expected) << k << " " << x << "," << y;
            }
    }
}

TEST_F(VideoPageTest, RenderShowsThePreviewPanelOnlyWhenItSetsTheEngineUp)
{
    MakeFrames("video", 3);
    TPanel* preview = Control<TPanel>("PreviewFramePanel");
    // The first run sets the engine up: the hidden preview is shown first.
    Button("VideoApplyButton")->click();
    EXPECT_FALSE(preview->isHidden());
    EXPECT_EQ(PlainCaption(Button("VideoPreviewButton")->text()), "Disable preview");

    // Set up already: a run leaves the hidden preview hidden.
    Button("VideoPreviewButton")->click();
    ASSERT_TRUE(preview->isHidden());
    Button("VideoApplyButton")->click();
    EXPECT_TRUE(preview->isHidden());
    EXPECT_EQ(PlainCaption(Button("VideoPreviewButton")->text()), "Enable preview");
    EXPECT_EQ(PlainCaption(Item("Enablevideopreview1")->text()), "Enable video preview");
    EXPECT_EQ(Rendered().size(), 3);
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
}

TEST_F(VideoPageTest, RunsWithoutOutputFramesAreRefused)
{
    MakeFrames("two", 2);
    Form->Guard([&] { Form->VideoApplyButtonClick(); });
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("at least 3")) << Dialogs.Messages[0].toStdString();

    // A custom rate that is not a number becomes 25; one that leaves no
    // output frame is refused.
    MakeFrames("video", 4);
    Choose("SourceFrameRateComboBox", 2);
    Control<QLineEdit>("SourceCustomFramerateEdit")->setText("fast");
    Button("VideoApplyButton")->click();
    EXPECT_EQ(Control<QLineEdit>("SourceCustomFramerateEdit")->text(), "25");
    EXPECT_EQ(Rendered().size(), 4);
    Choose("DestinationFrameRateComboBox", 2);
    Control<QLineEdit>("DestinationCustomFramerateEdit")->setText("1");
    Button("PreviewFrameButton")->click();
    ASSERT_EQ(Dialogs.Messages.size(), 2);
    EXPECT_TRUE(Dialogs.Messages[1].contains("no output frames"))
        << Dialogs.Messages[1].toStdString();
    EXPECT_TRUE(Control<TPanel>("VideoInformationPanel")->isHidden());
}

TEST_F(VideoPageTest, UnreadableFrameEndsTheRunAndKeepsWhatWasWritten)
{
    const QString folder = MakeFrames("video", 6);
    {
        QFile broken(QDir(folder).filePath("f004.bmp"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("not a bitmap");
    }
    Button("VideoApplyButton")->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("f004.bmp")) << Dialogs.Messages[0].toStdString();
    // Output frame 2 prepares frame file 3, which reads file 4 as its
    // successor.
    EXPECT_EQ(Rendered(), (QStringList{"rendered00000000.bmp", "rendered00000001.bmp"}));
    EXPECT_EQ(Output(1), Frame(1));
    EXPECT_TRUE(Control<TPanel>("VideoInformationPanel")->isHidden());
    EXPECT_EQ(Form->VideoProcessing->FRequestedFrame, -1);

    // Mended, the next run reads the frame anew.
    ASSERT_TRUE(Frame(4).save(QDir(folder).filePath("f004.bmp")));
    Button("VideoApplyButton")->click();
    EXPECT_EQ(Dialogs.Messages.size(), 1);
    ASSERT_EQ(Rendered().size(), 6);
    EXPECT_EQ(Output(4), Frame(4));
}

TEST_F(VideoPageTest, FramesShownBelowSixteenPixelsAreWrittenAsTheEngineMadeThem)
{
    // Too small to become the document: neither batch nor resize runs on
    // them, and no earlier document takes their place in the output.
    MakeFrames("tiny", 3, {12, 12});
    ChooseResize(0);
    Button("VideoApplyButton")->click();
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
    ASSERT_EQ(Rendered().size(), 3);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Output(k), Frame(k, 12, 12)) << k;
    EXPECT_EQ(Form->ActiveImage->Width(), 0);
}

TEST_F(VideoPageTest, RecordedBatchRunsOnEveryFrameWhileItsBoxIsChecked)
{
    // Record one brightness/contrast step on a previewed frame.
    MakeFrames("video", 3);
    Button("VideoPreviewButton")->click();
    Button("PreviewFrameButton")->click();
    Item("Startbatchrecording1")->trigger();
    Control<QScrollBar>("BrightnessScrollBar")->setValue(140);
    Control<QScrollBar>("ContrastScrollBar")->setValue(70);
    const int brightness = Form->ActiveGUI->Brightness;
    const int contrast = Form->ActiveGUI->Contrast;
    Button("ImageAdjustmentsApplyButton")->click();
    Item("Stopbatchrecording1")->trigger();
    ASSERT_EQ(Form->BatchCount, 1);
    QCheckBox* replay = Control<QCheckBox>("VideoBatchCheckBox");
    EXPECT_TRUE(replay->isEnabled());
    ASSERT_TRUE(replay->isChecked());

    Button("VideoApplyButton")->click();
    ASSERT_EQ(Rendered().size(), 3);
    for (int k = 0; k < 3; ++k) {
        TImageDocument expected;
        expected.LoadPlanes(PictureFile::PlanesFromBitmap(Frame(k)), FrameWidth, FrameHeight, 0);
        expected.ApplyBrightnessContrast(brightness, contrast, false);
        const QImage filtered =
            PictureFile::BitmapFromPlanes(expected.Planes(), FrameWidth, FrameHeight);
        ASSERT_NE(filtered, Frame(k));
        EXPECT_EQ(Output(k), filtered) << k;
    }

    replay->setChecked(false);
    Button("VideoApplyButton")->click();
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(Output(k), Frame(k)) << k;
    EXPECT_TRUE(Dialogs.Messages.isEmpty()) << Dialogs.Messages.join('\n').toStdString();
}

}  // namespace
