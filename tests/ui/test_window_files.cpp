// Picture files in the window: what Open reads into the document, what Save
// as writes beside the pixels, and the pixel limit of the window settings.
#include "WindowTestSupport.h"

#include "Controls.h"
#include "PictureFile.h"

#include <QAction>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QRgba64>
#include <QSettings>
#include <QTreeView>
#include <QUrl>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

const QString Samples = QString(PICTOREL_TEST_DATA) + "/formats/";

class WindowFilesTest : public TWindowTest {
protected:
    void TearDown() override
    {
        TWindowTest::TearDown();
        PictureFile::SetMaxMegapixels(PictureFile::DefaultMaxMegapixels);
    }
    QString SettingsFile() const { return Folder.filePath("Pictorel-window.ini"); }
};

TEST_F(WindowFilesTest, ASixteenBitPngKeepsTwelveBitsInTheDocument)
{
    const QString path = Samples + "ramp16.png";
    // Qt's own decoder gives the 16-bit samples to compare with.
    const QImage source = QImage(path).convertToFormat(QImage::Format_RGBX64);
    ASSERT_EQ(source.size(), QSize(24, 16));
    const QImage blank(32, 32, QImage::Format_RGB32);
    struct TWay {
        const char* Name;
        std::function<void()> Open;
    };
    // blank.png, then ramp16.png went into the recent list: ramp16.png is
    // its first entry from then on.
    const TWay ways[] = {
        {"Open", [&] { Open(path); }},
        {"Open Recent", [&] { Item("Recent1")->trigger(); }},
        {"a dropped file", [&] { EXPECT_TRUE(Drop(path)); }},
    };
    for (const TWay& way : ways) {
        SCOPED_TRACE(way.Name);
        OpenImage(blank, "blank.png");
        way.Open();
        const TImageDocument& document = *Form->ActiveImage;
        ASSERT_EQ(document.Width(), 24);
        ASSERT_EQ(document.Height(), 16);
        int beyondEightBits = 0;
        for (int y = 0; y < 16; ++y) {
            const auto* row = reinterpret_cast<const QRgba64*>(source.constScanLine(y));
            for (int x = 0; x < 24; ++x) {
                const int samples[3] = {row[x].red(), row[x].green(), row[x].blue()};
                for (int p = 0; p < 3; ++p) {
                    ASSERT_EQ(document.Planes()(p, y, x), samples[p] >> 4)
                        << "plane " << p << " at " << x << ", " << y;
                    // What the sample would have become through 8 bits.
                    beyondEightBits += ((samples[p] >> 8) * 257 >> 4) != samples[p] >> 4;
                }
            }
        }
        // The ramp has samples an 8-bit path would change.
        EXPECT_GT(beyondEightBits, 24 * 16);
    }
}

// The window opens and saves on the threads PICTOREL_THREADS names (every
// core without it), as the command line does, and writes the bytes a serial
// load and save give.
TEST_F(WindowFilesTest, OpenAndSaveFollowTheThreadCountOfTheEnvironment)
{
    const char* previous = std::getenv("PICTOREL_THREADS");
    const std::string kept = previous ? previous : "";
    unsetenv("PICTOREL_THREADS");
    Restart();
    EXPECT_EQ(Form->ActiveImage->RunContext().Threads(), HardwareThreads());
    setenv("PICTOREL_THREADS", "3", 1);
    Restart();
    if (previous)
        setenv("PICTOREL_THREADS", kept.c_str(), 1);
    else
        unsetenv("PICTOREL_THREADS");
    EXPECT_EQ(Form->ActiveImage->RunContext().Threads(), 3);

    const std::string photo = PICTOREL_TEST_DATA "/photo.jpg";
    Open(QString::fromStdString(photo));
    ASSERT_EQ(Form->ActiveImage->Width(), 720);
    Dialogs.Answer = Folder.filePath("threads");
    Item("Saveas1")->trigger();
    Dialogs.Answer.clear();

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(photo, planes, width, height);
    EXPECT_EQ(Form->ActiveImage->Planes(), planes);
    const std::string serial = Folder.filePath("serial.jpg").toStdString();
    PictureFile::SavePlanes(planes, width, height, serial, 8, photo);
    auto bytes = [](const std::string& Path) {
        QFile file(QString::fromStdString(Path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << Path;
        return file.readAll();
    };
    EXPECT_EQ(bytes(Folder.filePath("threads.jpg").toStdString()), bytes(serial));
}

TEST_F(WindowFilesTest, SaveAsKeepsTheMetadataOfTheOpenedFile)
{
    // camera.jpg: EXIF orientation 6, date taken, camera, an ICC profile.
    Open(Samples + "camera.jpg");
    ASSERT_EQ(Form->ActiveImage->Width(), 16);  // opened upright
    ASSERT_EQ(Form->ActiveImage->Height(), 24);
    Dialogs.Answer = Folder.filePath("saved");
    Item("Saveas1")->trigger();
    Dialogs.Answer.clear();

    auto source = Exiv2::ImageFactory::open((Samples + "camera.jpg").toStdString());
    source->readMetadata();
    auto saved = Exiv2::ImageFactory::open(Folder.filePath("saved.jpg").toStdString());
    saved->readMetadata();
    const Exiv2::ExifData& exif = saved->exifData();
    auto text = [&](const char* key) {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string("(missing)") : it->toString();
    };
    EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:05:17 10:20:30");
    EXPECT_EQ(text("Exif.Image.Model"), "Test camera");
    EXPECT_EQ(text("Exif.Image.Orientation"), "1");
    EXPECT_EQ(text("Exif.Photo.PixelXDimension"), "16");
    EXPECT_EQ(text("Exif.Photo.PixelYDimension"), "24");
    ASSERT_TRUE(source->iccProfileDefined());
    ASSERT_TRUE(saved->iccProfileDefined());
    ASSERT_EQ(saved->iccProfile()->size_, source->iccProfile()->size_);
    EXPECT_EQ(std::memcmp(saved->iccProfile()->pData_, source->iccProfile()->pData_,
                          static_cast<size_t>(source->iccProfile()->size_)),
              0);
    // It opens upright as saved, not turned once more.
    Open(Folder.filePath("saved.jpg"));
    EXPECT_EQ(Form->ActiveImage->Width(), 16);

    // Saved over the file it came from (Replace: yes): the metadata is read
    // before the file is replaced.
    const QString own = Folder.filePath("own.jpg");
    ASSERT_TRUE(QFile::copy(Samples + "camera.jpg", own));
    Open(own);
    Dialogs.Answer = own;
    Item("Saveas1")->trigger();
    Dialogs.Answer.clear();
    EXPECT_EQ(Dialogs.Questions.size(), 1);
    auto replaced = Exiv2::ImageFactory::open(own.toStdString());
    replaced->readMetadata();
    auto model = replaced->exifData().findKey(Exiv2::ExifKey("Exif.Image.Model"));
    ASSERT_NE(model, replaced->exifData().end());
    EXPECT_EQ(model->toString(), "Test camera");

    // A picture without metadata gives a file without any, not the
    // metadata of a picture opened before.
    OpenImage(QImage(32, 20, QImage::Format_RGB32), "plain.png");
    Dialogs.Answer = Folder.filePath("plain");
    Item("Saveas1")->trigger();
    Dialogs.Answer.clear();
    auto plain = Exiv2::ImageFactory::open(Folder.filePath("plain.jpg").toStdString());
    plain->readMetadata();
    EXPECT_TRUE(plain->exifData().empty());
    EXPECT_FALSE(plain->iccProfileDefined());
}

TEST_F(WindowFilesTest, PicturesOverTheConfiguredPixelLimitAreRefused)
{
    // Without an entry: 400 megapixels, written out for the user to find.
    EXPECT_EQ(PictureFile::MaxMegapixels(), 400);
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).value("MaxMegapixels").toDouble(),
              400);

    // 1000 pixels.
    Form.reset();
    QSettings(SettingsFile(), QSettings::IniFormat).setValue("MaxMegapixels", 0.001);
    Restart();
    EXPECT_EQ(PictureFile::MaxMegapixels(), 0.001);
    QImage small(30, 30, QImage::Format_RGB32);
    small.fill(QColor(40, 80, 120));
    OpenImage(small, "small.png");
    Form->ActiveImage->StoreUndoStep();

    QImage large(40, 40, QImage::Format_RGB32);
    large.fill(Qt::white);
    const QString largePath = Folder.filePath("large.png");
    ASSERT_TRUE(large.save(largePath));
    Open(largePath);
    ASSERT_EQ(Dialogs.Messages.size(), 1);
    EXPECT_TRUE(Dialogs.Messages[0].contains(largePath)) << Dialogs.Messages[0].toStdString();
    EXPECT_TRUE(Dialogs.Messages[0].contains("limit")) << Dialogs.Messages[0].toStdString();
    Dialogs.Messages.clear();
    EXPECT_EQ(Form->ActiveImage->Width(), 30);
    EXPECT_TRUE(Form->ActiveImage->CanUndo());
    EXPECT_EQ(Form->ActiveImage->Planes()(0, 0, 0), PictureFile::PlanesFromBitmap(small)(0, 0, 0));
    EXPECT_EQ(Control<TImageControl>("MainImage")->Picture().size(), QSize(30, 30));

    // A value that is not a number above 0 gives the default.
    Form.reset();
    QSettings(SettingsFile(), QSettings::IniFormat).setValue("MaxMegapixels", "none");
    Restart();
    EXPECT_EQ(PictureFile::MaxMegapixels(), 400);
    Open(largePath);
    EXPECT_EQ(Form->ActiveImage->Width(), 40);
}

TEST_F(WindowFilesTest, APictureFromVideoFramesIsSavedWithoutMetadata)
{
    Open(Samples + "camera.jpg");
    ASSERT_EQ(Form->ActiveImage->Width(), 16);
    QDir(Folder.path()).mkdir("frames");
    QImage frame(32, 24, QImage::Format_RGB32);
    frame.fill(QColor(90, 60, 30));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(frame.save(Folder.filePath(QString("frames/f%1.bmp").arg(i))));
    Form->SetDirectoryListFolder(Control<QTreeView>("InputFolderDirectoryListBox"),
                                 Folder.filePath("frames"));
    Click("VideoPreviewButton");
    Click("PreviewFrameButton");
    ASSERT_EQ(Form->ActiveImage->Width(), 32);
    Dialogs.Answer = Folder.filePath("frame");
    Item("Saveas1")->trigger();
    Dialogs.Answer.clear();
    auto saved = Exiv2::ImageFactory::open(Folder.filePath("frame.jpg").toStdString());
    saved->readMetadata();
    EXPECT_TRUE(saved->exifData().empty());
    EXPECT_FALSE(saved->iccProfileDefined());
}

}  // namespace
