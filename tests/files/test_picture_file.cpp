// Bitmap conversions and picture files: exact round trips and error paths.
#include "QtCoreTestEnvironment.h"
#include "PictureFile.h"

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// The tests only read this photo. Whatever they write goes to the fixture's temporary folder, even
// when the name is again photo.jpg.
const std::string PhotoFile = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";

// Each test gets its own fixture object and so its own folder, which QTemporaryDir deletes with
// its contents. Tests can therefore reuse names such as a.bmp.
class PictureFileTest : public ::testing::Test {
protected:
    std::string PathOf(const std::string& name) const
    {
        return QDir(folder.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    QTemporaryDir folder;
};

// A bitmap holding every 8-bit value in each channel.
QImage AllValuesBitmap()
{
    QImage bitmap(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        // Since 7 is odd, x * 7 modulo 256 takes all 256 values once, in an order unlike red's or
        // green's, so exchanged channels show up.
        bitmap.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) & 255));
        bitmap.setPixel(x, 1, qRgb(x, x, x));
        bitmap.setPixel(x, 2, qRgb(0, x, 255));
    }
    return bitmap;
}

// The mask drops the alpha byte, so only colour counts. Sizes are compared first, which keeps
// pixel() within both images.
bool SamePixels(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if ((a.pixel(x, y) & 0xffffff) != (b.pixel(x, y) & 0xffffff))
                return false;
    return true;
}

TEST(SampleMappingTest, EightToTwelveBitsAndBack)
{
    // The pairs fit 16 v + (v shr 4): 128 gives 2048 + 8 = 2056, and 255 gives 4080 + 15 = 4095,
    // so full scale maps to full scale.
    const std::pair<unsigned, unsigned> cases[] = {
        {0, 0}, {1, 16}, {15, 240}, {16, 257}, {128, 2056}, {254, 4079}, {255, 4095}};
    for (auto [v, s] : cases)
        EXPECT_EQ(Expand8To12(v), s) << v;
    // The exact bitmap and file round trips below rest on this: no 8-bit value may change on its
    // way through 12 bits.
    for (unsigned v = 0; v < 256; ++v)
        EXPECT_EQ(Reduce12To8(Expand8To12(v)), v);
}

TEST(BitmapConversionTest, RoundTripIsExactForEveryValueAndARealPhoto)
{
    const QImage bitmap = AllValuesBitmap();
    const TPixelArray planes = PictureFile::PlanesFromBitmap(bitmap);
    // Indices are plane, row, column: red of the pixel at x = 255, y = 0.
    EXPECT_EQ(planes(0, 0, 255), 4095);
    EXPECT_EQ(planes(1, 1, 128), 2056);
    EXPECT_TRUE(SamePixels(PictureFile::BitmapFromPlanes(planes, 256, 3), bitmap));

    const QImage photo = PictureFile::LoadBitmap(PhotoFile);
    ASSERT_EQ(photo.width(), 720);
    ASSERT_EQ(photo.height(), 477);
    const TPixelArray photoPlanes = PictureFile::PlanesFromBitmap(photo);
    EXPECT_TRUE(SamePixels(PictureFile::BitmapFromPlanes(photoPlanes, 720, 477), photo));

    // A single pixel, the smallest picture. At x = 255 the top row holds red 255, green 0 and blue
    // 1785 & 255 = 249, hence 0xff00f9.
    const TPixelArray one = PictureFile::PlanesFromBitmap(AllValuesBitmap().copy(255, 0, 1, 1));
    EXPECT_EQ(one(0, 0, 0), 4095);
    EXPECT_EQ(PictureFile::BitmapFromPlanes(one, 1, 1).pixel(0, 0) & 0xffffff, 0xff00f9u);
}

TEST(BitmapConversionTest, ExportUsesTheGivenSizeNotTheArrays)
{
    // Only the top left 2 x 2 of the 4 x 4 array is exported. Green and blue at (1, 1) are not set
    // here, so the expected pure red also needs a new array to start at zero.
    TPixelArray planes(4, 4);
    planes(0, 1, 1) = 4095;
    const QImage bitmap = PictureFile::BitmapFromPlanes(planes, 2, 2);
    EXPECT_EQ(bitmap.size(), QSize(2, 2));
    EXPECT_EQ(bitmap.pixel(1, 1) & 0xffffff, 0xff0000u);
    // Empty input is not an error in either direction: a zero width gives a null bitmap, and a
    // null bitmap gives an empty array.
    EXPECT_TRUE(PictureFile::BitmapFromPlanes(planes, 0, 2).isNull());
    EXPECT_TRUE(PictureFile::PlanesFromBitmap(QImage()).Empty());
}

TEST_F(PictureFileTest, LosslessFormatsRoundTripExactly)
{
    // Every sample comes from an 8-bit value, so a file with 8 bits per channel can give back
    // exactly the same 12-bit planes.
    const TPixelArray planes = PictureFile::PlanesFromBitmap(AllValuesBitmap());
    for (const char* name : {"a.bmp", "a.png", "a.ppm", "a.tif"}) {
        PictureFile::SavePlanes(planes, 256, 3, PathOf(name));
        TPixelArray loaded;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(PathOf(name), loaded, width, height);
        EXPECT_EQ(width, 256) << name;
        EXPECT_EQ(height, 3) << name;
        EXPECT_EQ(loaded, planes) << name;
    }
}

TEST_F(PictureFileTest, BmpIsWrittenWith32BitsPerPixel)
{
    const TPixelArray planes = PictureFile::PlanesFromBitmap(AllValuesBitmap());
    PictureFile::SavePlanes(planes, 256, 3, PathOf("a.bmp"));
    std::ifstream file(PathOf("a.bmp"), std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), {});
    // 14 bytes of file header and 40 of info header, then 3072 bytes of pixels. Four-byte pixels
    // need no row padding. The assertion also guards the indexing below.
    ASSERT_EQ(bytes.size(), 54u + 256 * 3 * 4);
    EXPECT_EQ(bytes[28], 32);  // bits per pixel
    // Bottom-up rows: the first pixel stored is the bottom-left one, (0, 0, 255).
    EXPECT_EQ(bytes[54], 255);
    // Bytes are stored as blue, green, red and a filler, so 255 comes first and the rest are 0.
    EXPECT_EQ(bytes[55], 0);
    EXPECT_EQ(bytes[56], 0);
    EXPECT_EQ(bytes[57], 0);
}

TEST_F(PictureFileTest, TwelveBitPpmKeepsEverySample)
{
    // The array takes rows before columns, while SavePlanes and LoadPlanes take width before
    // height.
    TPixelArray planes(2, 3);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                planes(p, r, c) = static_cast<uint16_t>(4095 - (p * 677 + r * 131 + c * 17));
    // All 18 samples differ, so a swapped plane, row or column is noticed. Many have no 8-bit
    // equivalent: 4078 lies just below 4079, the expansion of 254, and would not survive a save at
    // 8 bits.
    PictureFile::SavePlanes(planes, 3, 2, PathOf("deep.ppm"), 12);
    TPixelArray loaded;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(PathOf("deep.ppm"), loaded, width, height);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_EQ(loaded, planes);
}

TEST_F(PictureFileTest, JpegRoundTripDiffersOnlyByCompression)
{
    const QImage photo = PictureFile::LoadBitmap(PhotoFile);
    PictureFile::SaveJpeg(photo, PathOf("photo.jpg"));
    const QImage again = PictureFile::LoadBitmap(PathOf("photo.jpg"));
    ASSERT_EQ(again.size(), photo.size());
    long long total = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb a = photo.pixel(x, y), b = again.pixel(x, y);
            total += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                     std::abs(qBlue(a) - qBlue(b));
        }
    const double meanError = double(total) / (3.0 * photo.width() * photo.height());
    // A mean of exactly zero would mean that the pixels never went through lossy coding.
    EXPECT_GT(meanError, 0.0);
    EXPECT_LT(meanError, 4.0);  // quality 90
    // Baseline: the start-of-frame marker is SOF0.
    QFile file(QString::fromStdString(PathOf("photo.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Coded scan data cannot imitate this marker, because JPEG follows an 0xff data byte with a
    // zero byte.
    EXPECT_TRUE(file.readAll().contains(QByteArray("\xff\xc0", 2)));
}

TEST_F(PictureFileTest, FailuresNameTheFileAndTheReason)
{
    // Only EPictureError is turned into text. Another exception type escapes and fails the test.
    auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const EPictureError& e) {
            return e.what();
        }
        return "no error";
    };
    // The file does not exist either, so the extension has to be checked before the file is
    // opened.
    EXPECT_EQ(messageOf([&] { PictureFile::LoadBitmap(PathOf("x.xyz")); }),
              "Unknown picture file extension (.xyz)");
    EXPECT_NE(messageOf([&] { PictureFile::LoadBitmap(PathOf("missing.jpg")); }).find("missing.jpg"),
              std::string::npos);

    // A JPEG cut in half is refused, not accepted half-decoded.
    QFile source(QString::fromStdString(PhotoFile));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray data = source.readAll();
    // The PPM header promises 100 x 100 pixels at two bytes per sample, 60000 bytes, but only two
    // follow.
    for (const char* name : {"cut.jpg", "garbage.png", "cut.ppm"}) {
        QFile cut(QString::fromStdString(PathOf(name)));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        if (std::string(name) == "cut.jpg")
            cut.write(data.left(data.size() / 2));
        else if (std::string(name) == "cut.ppm")
            cut.write("P6\n100 100\n4095\n\x01\x02");
        else
            cut.write("not a picture at all");
        // Closing flushes the buffered bytes before the loader opens the file by its path.
        cut.close();
        const std::string message = messageOf([&] {
            TPixelArray planes;
            int w, h;
            PictureFile::LoadPlanes(PathOf(name), planes, w, h);
        });
        EXPECT_NE(message, "no error") << name;
        EXPECT_NE(message.find(name), std::string::npos) << message;
    }
}

TEST_F(PictureFileTest, AFailedSaveLeavesTheExistingFileIntact)
{
    const TPixelArray planes = PictureFile::PlanesFromBitmap(AllValuesBitmap());
    const std::string target = PathOf("keep.jpg");
    {
        // The inner block closes the stream, so the text is on disk before the first save is
        // tried.
        std::ofstream existing(target);
        existing << "precious";
    }
    // Into a folder that cannot be written (as root, permissions do not stop
    // us, so use a folder that does not exist for the temporary file instead).
    EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, PathOf("nofolder/out.jpg")), EPictureError);
    std::filesystem::permissions(folder.path().toStdString(), std::filesystem::perms::owner_read |
                                                                   std::filesystem::perms::owner_exec);
    // If the probe can be created, permissions do not bind this user and the next check is
    // skipped.
    const bool writable = QFile(QString::fromStdString(PathOf("probe"))).open(QIODevice::WriteOnly);
    if (!writable) {
        // The existing file could still be opened for writing in a read-only folder. The save
        // fails because it needs a new entry there for its temporary file.
        EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, target), EPictureError);
    }
    // A save that fails before the rename leaves the old file as it was.
    EXPECT_THROW(PictureFile::SavePlanes(planes, 0, 0, target), EPictureError);
    // An unknown extension fails before anything is written.
    EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, PathOf("keep.xyz")), EPictureError);
    // Write permission must return before the fixture ends, or QTemporaryDir could not delete the
    // folder's contents.
    std::filesystem::permissions(folder.path().toStdString(), std::filesystem::perms::owner_all);
    std::ifstream existing(target);
    std::string content;
    existing >> content;
    EXPECT_EQ(content, "precious");
}

}  // namespace
