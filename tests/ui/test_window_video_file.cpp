// A video file on the video page instead of a folder of BMP frames: chosen
// with "Video file..." or dropped on the page, its pictures previewed, its
// field order and rate taken from the stream unless the user chose others,
// and rendered into the numbered BMP files that the video engine makes of
// the same file without a window. The clip is made with the ffmpeg program
// at test time.
#include "Controls.h"
#include "PictureFile.h"
#include "VideoFile.h"
#include "VideoRender.h"
#include "WindowTestSupport.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTabWidget>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class VideoFilePageTest : public TWindowTest {
protected:
    void SetUp() override
    {
        if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "the ffmpeg program is not installed";
        TWindowTest::SetUp();
        // 0.4 s of interlaced MPEG-2, upper field first, 25 pictures a second.
        Clip = Folder.filePath("clip.mpg");
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                               "testsrc2=size=64x48:rate=25 -t 0.4 -c:v mpeg2video "
                               "-flags +ilme+ildct -top 1 -field_order tt -q:v 3 '" +
                               QFile::encodeName(Clip).toStdString() + "'")
                                  .c_str()),
                  0);
        QDir(Folder.path()).mkdir("out");
        Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"),
                                     Folder.filePath("out"));
    }

    // The render of the clip by the video engine alone, with the set-up the
    // stream gives and the user's choices.
    std::vector<QImage> EngineRender(const TChosenSetup& Chosen, TVideoSetup Setup = {})
    {
        TVideoFileReader reader(QFile::encodeName(Clip).toStdString());
        const TVideoFileInfo& info = reader.Info();
        TakeSetupFromStream(info, Chosen, Setup);
        TVideoProcessing engine;
        SetUpVideoEngine(engine, "clip", int32_t(info.FrameCount), info.Width, info.Height, Setup);
        engine.OnLoadPicture = [&](int32_t Index, int32_t, int32_t, TByteImage& Planes) {
            reader.ReadFrame(Index, Planes);
        };
        TVideoRender render(engine);
        std::vector<QImage> frames;
        render.OnWriteFrame = [&](int32_t, const TPixelArray& Planes, int Width, int Height) {
            frames.push_back(PictureFile::BitmapFromPlanes(Planes, Width, Height));
        };
        render.Run();
        return frames;
    }
    std::vector<QImage> Rendered()
    {
        std::vector<QImage> frames;
        const QDir out(Folder.filePath("out"));
        for (const QString& name : out.entryList({"rendered*.bmp"}, QDir::Files, QDir::Name))
            frames.push_back(QImage(out.filePath(name)).convertToFormat(QImage::Format_RGB32));
        return frames;
    }
    void Clear()
    {
        QDir out(Folder.filePath("out"));
        for (const QString& name : out.entryList(QDir::Files))
            out.remove(name);
    }
    QPushButton* Button(const char* Name) { return Control<QPushButton>(Name); }

    QString Clip;
};

TEST_F(VideoFilePageTest, AChosenFileIsPreviewedAndRenderedAsTheEngineRendersIt)
{
    // Without a frame folder the commands are off; the file turns them on.
    EXPECT_FALSE(Button("VideoApplyButton")->isEnabled());
    Dialogs.Answer = Clip;
    Button("VideoFileButton")->click();
    EXPECT_TRUE(Title("InputFolderGroupBox").startsWith("Input video file - clip.mpg: 64 x 48"))
        << Title("InputFolderGroupBox").toStdString();
    EXPECT_TRUE(Title("InputFolderGroupBox").endsWith("upper field first - 10 pictures found"))
        << Title("InputFolderGroupBox").toStdString();
    EXPECT_TRUE(Button("VideoApplyButton")->isEnabled());
    EXPECT_EQ(Bar("SelectFrameScrollBar")->maximum(), 9);
    // The stream's field order is shown as the source mode.
    EXPECT_EQ(Control<QComboBox>("OriginalFieldModeComboBox")->currentIndex(), UpperFieldFirst);

    // The selected picture, as the file holds it.
    Button("VideoPreviewButton")->click();
    Bar("SelectFrameScrollBar")->setValue(3);
    {
        TVideoFileReader reader(QFile::encodeName(Clip).toStdString());
        TByteImage planes(48, 64);
        reader.ReadFrame(3, planes);
        EXPECT_EQ(MainPicture().pixel(10, 9) & 0xFFFFFF, uint32_t(planes(0, 9, 10)) << 16 |
                                                             uint32_t(planes(1, 9, 10)) << 8 |
                                                             planes(2, 9, 10));
        EXPECT_EQ(Title("SelectFrameGroupBox"), "Selected frame - clip.mpg picture 3 (4 of 10)");
    }

    // Output frame 0 through the pipeline becomes the document.
    const std::vector<QImage> expected = EngineRender({});
    ASSERT_EQ(expected.size(), 10u);
    Bar("SelectFrameScrollBar")->setValue(0);
    Button("PreviewFrameButton")->click();
    EXPECT_EQ(Form->VideoProcessing->FSourceFieldMode, UpperFieldFirst);
    EXPECT_TRUE(Form->VideoProcessing->FSourceInterlaced);
    EXPECT_EQ(Form->ActiveImage->Width(), 64);
    EXPECT_EQ(MainPicture(), expected[0]);

    // The render writes what the engine makes of the file.
    Button("VideoApplyButton")->click();
    EXPECT_EQ(Rendered(), expected);
    ASSERT_EQ(Dialogs.Informations.size(), 1);
    EXPECT_TRUE(Dialogs.Informations[0].startsWith("10 frames written to"));

    // A source mode the user chooses wins over the stream's.
    Clear();
    Choose("OriginalFieldModeComboBox", Progressive);
    Button("VideoApplyButton")->click();
    EXPECT_FALSE(Form->VideoProcessing->FSourceInterlaced);
    const std::vector<QImage> progressive = EngineRender({true, false, false});
    ASSERT_EQ(progressive.size(), 10u);
    EXPECT_NE(progressive, expected);
    EXPECT_EQ(Rendered(), progressive);

    // A frame folder chosen afterwards is the source again.
    QDir(Folder.path()).mkdir("frames");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(expected[i].save(Folder.filePath(QString("frames/f%1.bmp").arg(i))));
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                 Folder.filePath("frames"));
    EXPECT_TRUE(Title("InputFolderGroupBox").startsWith("Input folder (BMP frames) - 3 frames"));
    EXPECT_EQ(Bar("SelectFrameScrollBar")->maximum(), 2);
}

TEST_F(VideoFilePageTest, AFileDroppedOnTheVideoPageIsItsSourceAndABadOneIsRefused)
{
    Control<QTabWidget>("MainPageControl")->setCurrentIndex(3);
    Drop(Clip);
    EXPECT_TRUE(Title("InputFolderGroupBox").endsWith("10 pictures found"));
    EXPECT_TRUE(Button("VideoPreviewButton")->isEnabled());
    EXPECT_EQ(Form->ActiveImage->Width(), 0);  // not opened as a picture

    // A file that is no video: its message, and the clip stays the source.
    const QString broken = WriteFile("broken.mkv", "not a video");
    Drop(broken);
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains("broken.mkv")) << Dialogs.Messages[0].toStdString();
    Dialogs.Messages.clear();
    EXPECT_TRUE(Title("InputFolderGroupBox").endsWith("10 pictures found"));
    Button("VideoApplyButton")->click();
    EXPECT_EQ(Rendered().size(), 10u);

    // A file cut in the middle is the source for what it holds, and the page
    // says it ends early.
    const QString whole = Folder.filePath("whole.mkv"), cut = Folder.filePath("cut.mkv");
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                           "testsrc2=size=64x48:rate=25 -frames:v 20 -c:v ffv1 '" +
                           QFile::encodeName(whole).toStdString() + "'")
                              .c_str()),
              0);
    QFile wholeFile(whole), cutFile(cut);
    ASSERT_TRUE(wholeFile.open(QIODevice::ReadOnly) && cutFile.open(QIODevice::WriteOnly));
    const QByteArray bytes = wholeFile.readAll();
    cutFile.write(bytes.left(bytes.size() / 2));
    cutFile.close();
    Drop(whole);
    EXPECT_TRUE(Title("InputFolderGroupBox").endsWith("20 pictures found"))
        << Title("InputFolderGroupBox").toStdString();
    Drop(cut);
    EXPECT_TRUE(
        Title("InputFolderGroupBox").contains("pictures found, the file ends early after frame "))
        << Title("InputFolderGroupBox").toStdString();
    EXPECT_TRUE(Dialogs.Messages.empty());
}

// The render into a video file chosen by its extension: FFV1 in Matroska
// keeps every rendered frame exactly; a folder chosen afterwards takes the
// numbered BMP files again.
TEST_F(VideoFilePageTest, ARenderIntoAnMkvFileHoldsTheRenderedFrames)
{
    Dialogs.Answer = Clip;
    Button("VideoFileButton")->click();
    Dialogs.Answer = Folder.filePath("rendered");  // no extension: Matroska
    Button("VideoOutputFileButton")->click();
    EXPECT_EQ(Title("OutputFolderGroupBox"), "Output video file - rendered.mkv");
    Button("VideoApplyButton")->click();
    ASSERT_EQ(Dialogs.Informations.size(), 1);
    EXPECT_TRUE(Dialogs.Informations[0].startsWith("10 frames written to"))
        << Dialogs.Informations[0].toStdString();
    EXPECT_TRUE(Rendered().empty());

    const std::vector<QImage> expected = EngineRender({});
    TVideoFileReader written(QFile::encodeName(Folder.filePath("rendered.mkv")).toStdString());
    ASSERT_EQ(written.Info().FrameCount, 10);
    EXPECT_EQ(written.Info().FrameRate, 25);
    for (int k = 0; k < 10; ++k) {
        TByteImage planes(48, 64);
        written.ReadFrame(k, planes);
        const QImage& frame = expected[k];
        int differing = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const QRgb pixel = frame.pixel(x, y);
                differing += planes(0, y, x) != qRed(pixel) || planes(1, y, x) != qGreen(pixel) ||
                             planes(2, y, x) != qBlue(pixel);
            }
        EXPECT_EQ(differing, 0) << k;
    }

    // Replacing the file asks first; No keeps the file and the choice.
    Dialogs.YesNoAnswers = {false};
    Dialogs.NextAnswers = {Folder.filePath("rendered.mkv"), QString()};
    Button("VideoOutputFileButton")->click();
    EXPECT_TRUE(Dialogs.YesNoAnswers.empty());
    EXPECT_EQ(Title("OutputFolderGroupBox"), "Output video file - rendered.mkv");

    Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"), Folder.path());
    Form->SetDirectoryListFolder(Control<QTreeView>("OutputFolderDirectoryListBox"),
                                 Folder.filePath("out"));
    EXPECT_EQ(Title("OutputFolderGroupBox"), "Output folder");
    Button("VideoApplyButton")->click();
    EXPECT_EQ(Rendered(), expected);
}

}  // namespace
