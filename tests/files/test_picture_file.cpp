// Bitmap conversions and picture files: exact round trips and error paths.
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks that pictures survive the trip between 8-bit bitmaps, 12-bit planes and files, and that
// bad input is refused with an EPictureError. A synthetic bitmap and a real photo go through
// PictureFile in both directions, and the results are compared sample by sample or byte by byte.
// Planes are indexed (plane, row, column) and sized (height, width), while the calls that save and
// export take width before height. Tests that write files share a fixture whose temporary folder
// is new for each test, so they can run in any order.
const std::string PhotoFile = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";

class PictureFileTest : public ::testing::Test {
protected:
    // Only joins the name to the folder; the file need not exist, which the tests of missing files
    // and missing folders rely on.
    std::string PathOf(const std::string& name) const
    {
        return QDir(folder.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    // Created with the fixture object and removed with it, so the folder must be writable again by
    // the end of a test.
    QTemporaryDir folder;
};

// A bitmap holding every 8-bit value in each channel.
QImage AllValuesBitmap()
{
    // Row 0 gives each channel a different sequence: 7 is odd, so x * 7 modulo 256 takes every
    // value once. Row 1 is a grey ramp. Row 2 starts with (0, 0, 255), whose unequal channels show
    // up a swapped byte order.
    QImage bitmap(256, 3, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        bitmap.setPixel(x, 0, qRgb(x, 255 - x, (x * 7) & 255));
        bitmap.setPixel(x, 1, qRgb(x, x, x));
        bitmap.setPixel(x, 2, qRgb(0, x, 255));
    }
    return bitmap;
}

// The mask drops the alpha byte, so bitmaps that differ only in alpha count as equal. Sizes are
// compared first because the loops read both images within the bounds of the first.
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
    // The expected samples follow v * 16 + (v >> 4): 16 gives 256 + 1 = 257, and 255 gives 4080 +
    // 15 = 4095. Repeating the top bits at the bottom makes 8-bit white land on 12-bit full scale,
    // which a plain shift would leave at 4080.
    const std::pair<unsigned, unsigned> cases[] = {{0, 0},      {1, 16},     {15, 240},  {16, 257},
                                                   {128, 2056}, {254, 4079}, {255, 4095}};
    for (auto [v, s] : cases)
        EXPECT_EQ(Expand8To12(v), s) << v;
    // Reducing must undo expanding for all 256 values; the exact round trips further down depend
    // on it.
    for (unsigned v = 0; v < 256; ++v)
        EXPECT_EQ(Reduce12To8(Expand8To12(v)), v);
}

TEST(BitmapConversionTest, RoundTripIsExactForEveryValueAndARealPhoto)
{
    const QImage bitmap = AllValuesBitmap();
    const TPixelArray planes = PictureFile::PlanesFromBitmap(bitmap);
    // Plane 0 is red, and row 0 ends at x = 255 with red 255, hence 4095. The next line reads
    // green in the grey row, where 128 becomes 128 * 16 + 8 = 2056.
    EXPECT_EQ(planes(0, 0, 255), 4095);
    EXPECT_EQ(planes(1, 1, 128), 2056);
    EXPECT_TRUE(SamePixels(PictureFile::BitmapFromPlanes(planes, 256, 3), bitmap));

    const QImage photo = PictureFile::LoadBitmap(PhotoFile);
    // The size is asserted because the same numbers are passed to BitmapFromPlanes below.
    ASSERT_EQ(photo.width(), 720);
    ASSERT_EQ(photo.height(), 477);
    const TPixelArray photoPlanes = PictureFile::PlanesFromBitmap(photo);
    EXPECT_TRUE(SamePixels(PictureFile::BitmapFromPlanes(photoPlanes, 720, 477), photo));

    // The smallest picture, cut from the end of row 0: red 255, green 0 and blue 1785 & 255 = 249,
    // which is the 0xff00f9 expected below.
    const TPixelArray one = PictureFile::PlanesFromBitmap(AllValuesBitmap().copy(255, 0, 1, 1));
    EXPECT_EQ(one(0, 0, 0), 4095);
    EXPECT_EQ(PictureFile::BitmapFromPlanes(one, 1, 1).pixel(0, 0) & 0xffffff, 0xff00f9u);
}

TEST(BitmapConversionTest, ExportUsesTheGivenSizeNotTheArrays)
{
    // Only one red sample is set; the expected pure red also relies on a new array starting at
    // zero. Exporting 2 x 2 from the 4 x 4 array must take its top-left corner, so (1, 1) becomes
    // the last pixel.
    TPixelArray planes(4, 4);
    planes(0, 1, 1) = 4095;
    const QImage bitmap = PictureFile::BitmapFromPlanes(planes, 2, 2);
    EXPECT_EQ(bitmap.size(), QSize(2, 2));
    EXPECT_EQ(bitmap.pixel(1, 1) & 0xffffff, 0xff0000u);
    // Empty input gives empty output in both directions: a zero width yields a null bitmap, and a
    // null bitmap yields an empty array.
    EXPECT_TRUE(PictureFile::BitmapFromPlanes(planes, 0, 2).isNull());
    EXPECT_TRUE(PictureFile::PlanesFromBitmap(QImage()).Empty());
}

TEST_F(PictureFileTest, LosslessFormatsRoundTripExactly)
{
    // The planes come from 8-bit values, so writing them at the default depth loses nothing and
    // the loaded planes can be compared for equality.
    const TPixelArray planes = PictureFile::PlanesFromBitmap(AllValuesBitmap());
    for (const char* name : {"a.bmp", "a.png", "a.ppm", "a.tif"}) {
        PictureFile::SavePlanes(planes, 256, 3, PathOf(name));
        // Starts empty with zero sizes, so the dimensions checked below can only come from
        // LoadPlanes.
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
    // 14 bytes of file header, 40 of info header and 3072 of pixels make 3126. Rows of 4-byte
    // pixels need no padding.
    ASSERT_EQ(bytes.size(), 54u + 256 * 3 * 4);
    EXPECT_EQ(bytes[28], 32);  // bits per pixel
    // Bottom-up rows: the first pixel stored is the bottom-left one, (0, 0, 255).
    EXPECT_EQ(bytes[54], 255);
    // Pixels are stored blue, green, red and then an unused byte, so after the blue 255 come three
    // zeros.
    EXPECT_EQ(bytes[55], 0);
    EXPECT_EQ(bytes[56], 0);
    EXPECT_EQ(bytes[57], 0);
}

// Video frames are read and written as BMP without a bitmap between: the
// same bytes as the general path, in every plain layout, and any other BMP
// left to it.
TEST_F(PictureFileTest, PlainBmpFramesReadAndWriteAsTheGeneralPath)
{
    const TPixelArray planes = PictureFile::PlanesFromBitmap(AllValuesBitmap());
    PictureFile::SaveBmp(PictureFile::BitmapFromPlanes(planes, 256, 3), PathOf("general.bmp"));
    PictureFile::SaveBmpPlanes(planes, 256, 3, PathOf("direct.bmp"), false);
    const auto bytes = [&](const std::string& name) {
        std::ifstream file(PathOf(name), std::ios::binary);
        return std::vector<char>((std::istreambuf_iterator<char>(file)), {});
    };
    // Compares whole files, so headers and the unused fourth bytes must agree as well as the
    // pixels.
    EXPECT_EQ(bytes("direct.bmp"), bytes("general.bmp"));

    // Hand-made BMPs of a 5 x 3 picture (24-bit rows padded to 16 bytes):
    // bits per pixel, top-down rows, any fourth byte, the info header's size
    // (12: OS/2 with 16-bit sizes), a gap before the pixels, and the
    // compression with colour masks in a 56-byte header.
    struct TLayout {
        int Bits;
        bool TopDown = false;
        uint8_t Fourth = 0;
        uint32_t HeaderSize = 40;
        uint32_t Gap = 0;
        uint32_t Compression = 0;
    };
    const auto plain = [&](const std::string& name, const TLayout& layout) {
        // Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, giving 16
        // bytes, and of 32 bits give 20.
        const int w = 5, h = 3, bits = layout.Bits, stride = ((w * bits + 31) / 32) * 4;
        const size_t offset = 14 + layout.HeaderSize + layout.Gap;
        // Filled with zeros, so header fields not set below, the gap and the row padding are all
        // zero.
        std::vector<uint8_t> file(offset + size_t(stride) * h, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                file[at + i] = uint8_t(v >> (8 * i));
        };
        file[0] = 'B';
        file[1] = 'M';
        put32(2, uint32_t(file.size()));
        put32(10, uint32_t(offset));
        put32(14, layout.HeaderSize);
        // The 12-byte header has 16-bit sizes at other offsets than the longer ones. Writing the
        // low bytes is enough, as 5 and 3 fit in one. TopDown has no effect in this branch.
        if (layout.HeaderSize == 12) {
            file[18] = uint8_t(w);
            file[20] = uint8_t(h);
            file[22] = 1;
            file[24] = uint8_t(bits);
        } else {
            put32(18, w);
            // A negative height marks rows stored from the top: -3 is written in two's complement
            // as 0xfffffffd.
            put32(22, layout.TopDown ? uint32_t(-h) : uint32_t(h));
            file[26] = 1;
            file[28] = uint8_t(bits);
            put32(30, layout.Compression);
        }
        if (layout.HeaderSize >= 56) {
            // Masks: red and blue swapped, alpha in the fourth byte (read
            // only with BI_BITFIELDS).
            put32(54, 0x0000ff);
            put32(58, 0x00ff00);
            put32(62, 0xff0000);
            put32(66, 0xff000000u);
        }
        // Here row counts in storage order, so a top-down file shows the same bytes as the
        // bottom-up picture flipped. The values depend on both x and row, which exposes a wrong
        // row order or stride.
        for (int row = 0; row < h; ++row)
            for (int x = 0; x < w; ++x) {
                uint8_t* pixel = file.data() + offset + size_t(row) * stride + x * (bits / 8);
                pixel[0] = uint8_t(40 * x + row);
                pixel[1] = uint8_t(200 - 30 * row);
                pixel[2] = uint8_t(17 * x * row + 3);
                if (bits == 32)
                    pixel[3] = layout.Fourth;
            }
        std::ofstream(PathOf(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    };
    plain("p32.bmp", {32});
    plain("p32alpha.bmp", {32, false, 128});
    plain("p32full.bmp", {32, true, 255});
    plain("p24.bmp", {24});
    plain("p24down.bmp", {24, true});
    plain("p24os2.bmp", {24, false, 0, 12});
    plain("p32v5gap.bmp", {32, true, 0, 124, 10});
    // Carries the swapped masks but compression 0, so a reader that applied them anyway would
    // exchange red and blue.
    plain("p32masksunused.bmp", {32, false, 128, 56});
    // The same header with compression 3 (BI_BITFIELDS), which makes the masks count; LoadPlainBmp
    // must decline this one.
    plain("bitfields.bmp", {32, false, 128, 56, 0, 3});
    QImage indexed = AllValuesBitmap().convertToFormat(QImage::Format_Indexed8);
    ASSERT_TRUE(indexed.save(QString::fromStdString(PathOf("indexed.bmp")), "BMP"));
    for (const char* name : {"p32.bmp", "p32alpha.bmp", "p32full.bmp", "p24.bmp", "p24down.bmp",
                             "p24os2.bmp", "p32v5gap.bmp", "p32masksunused.bmp", "general.bmp"})
        // Planes larger than the picture (black beyond it) and smaller (cut).
        for (const auto& [h, w] : {std::pair{4, 300}, std::pair{2, 3}}) {
            SCOPED_TRACE(std::string(name) + " into " + std::to_string(w) + " x " +
                         std::to_string(h));
            // Filled by LoadPlainBmp at the size the caller chose, not resized to the picture: 4 x
            // 300 exceeds every sample here in both directions, and 2 x 3 is smaller than all of
            // them.
            TByteImage direct(h, w);
            ASSERT_TRUE(PictureFile::LoadPlainBmp(PathOf(name), direct));
            const QImage picture = PictureFile::LoadBitmap(PathOf(name));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const bool inside = x < picture.width() && y < picture.height();
                    // The general loader is the reference inside the picture, and black is
                    // expected beyond it. The test on inside also keeps pixel() from being called
                    // out of range.
                    const QRgb rgb = inside ? picture.pixel(x, y) : 0;
                    ASSERT_EQ(direct(0, y, x), qRed(rgb)) << x << " " << y;
                    ASSERT_EQ(direct(1, y, x), qGreen(rgb)) << x << " " << y;
                    ASSERT_EQ(direct(2, y, x), qBlue(rgb)) << x << " " << y;
                }
        }
    // Not plain, cut short, missing, not a BMP: left to the general path,
    // the planes untouched.
    std::vector<char> cut = bytes("p24.bmp");
    // The byte lost is only padding, since the last row has 15 bytes of pixels and 1 of fill. The
    // file is still declined, although every pixel is present.
    cut.resize(cut.size() - 1);
    std::ofstream(PathOf("cut.bmp"), std::ios::binary)
        .write(cut.data(), std::streamsize(cut.size()));
    std::ofstream(PathOf("text.bmp")) << "not a picture";
    for (const char* name :
         {"indexed.bmp", "bitfields.bmp", "cut.bmp", "text.bmp", "missing.bmp"}) {
        // Filled with 7 so that a loader that cleared or partly wrote the planes before declining
        // could be told from one that left them alone.
        TByteImage untouched(2, 2);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 2; ++x)
                    untouched(p, y, x) = 7;
        EXPECT_FALSE(PictureFile::LoadPlainBmp(PathOf(name), untouched)) << name;
        EXPECT_EQ(untouched(1, 1, 1), 7) << name;
    }
}

TEST_F(PictureFileTest, TwelveBitPpmKeepsEverySample)
{
    TPixelArray planes(2, 3);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                planes(p, r, c) = static_cast<uint16_t>(4095 - (p * 677 + r * 131 + c * 17));
    // Depth 12 is what keeps these samples: 4078, for example, lies between 4063 and 4079, the
    // expansions of 253 and 254, so 8 bits could not hold it. Width 3 comes before height 2 here,
    // the reverse of the array's constructor.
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
    // The mean absolute difference per channel sample, in 8-bit steps. It must be above zero,
    // which shows that the pixels really went through lossy compression, and below a bound that a
    // wrong channel order or a shifted picture would be likely to break.
    const double meanError = double(total) / (3.0 * photo.width() * photo.height());
    EXPECT_GT(meanError, 0.0);
    EXPECT_LT(meanError, 4.0);  // quality 90
    // Baseline: the start-of-frame marker is SOF0.
    QFile file(QString::fromStdString(PathOf("photo.jpg")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Inside compressed JPEG data a 0xff byte is followed by a stuffed zero or a restart marker,
    // so this pair does not arise there by chance. A progressive file would have 0xff 0xc2
    // instead.
    EXPECT_TRUE(file.readAll().contains(QByteArray("\xff\xc0", 2)));
}

TEST_F(PictureFileTest, FailuresNameTheFileAndTheReason)
{
    // Turns the outcome of a call into text. Only EPictureError is caught, so an exception of
    // another type escapes and fails the test.
    auto messageOf = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const EPictureError& e) {
            return e.what();
        }
        return "no error";
    };
    // The file does not exist either, so this also fixes the order: the extension is judged before
    // the file is opened.
    EXPECT_EQ(messageOf([&] { PictureFile::LoadBitmap(PathOf("x.xyz")); }),
              "Unknown picture file extension (.xyz)");
    EXPECT_NE(
        messageOf([&] { PictureFile::LoadBitmap(PathOf("missing.jpg")); }).find("missing.jpg"),
        std::string::npos);

    // A JPEG cut in half is refused, not accepted half-decoded.
    QFile source(QString::fromStdString(PhotoFile));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray data = source.readAll();
    for (const char* name : {"cut.jpg", "garbage.png", "cut.ppm"}) {
        QFile cut(QString::fromStdString(PathOf(name)));
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
        // The PPM promises 100 x 100 pixels with a maximum of 4095, so two bytes per sample and
        // 60000 in all, but holds two bytes.
        if (std::string(name) == "cut.jpg")
            cut.write(data.left(data.size() / 2));
        else if (std::string(name) == "cut.ppm")
            cut.write("P6\n100 100\n4095\n\x01\x02");
        else
            cut.write("not a picture at all");
        // Closing flushes the data, so the loader sees the complete damaged file.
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
        // The inner block closes the stream, so the text is on disk before any save is tried.
        std::ofstream existing(target);
        existing << "precious";
    }
    // Into a folder that cannot be written (as root, permissions do not stop
    // us, so use a folder that does not exist for the temporary file instead).
    EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, PathOf("nofolder/out.jpg")),
                 EPictureError);
    std::filesystem::permissions(folder.path().toStdString(),
                                 std::filesystem::perms::owner_read |
                                     std::filesystem::perms::owner_exec);
    // Probes whether the read-only folder really stops writing. Root can still create files, and
    // then the check that depends on a refusal is skipped.
    const bool writable = QFile(QString::fromStdString(PathOf("probe"))).open(QIODevice::WriteOnly);
    if (!writable) {
        EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, target), EPictureError);
    }
    // A save that fails before the rename leaves the old file as it was.
    EXPECT_THROW(PictureFile::SavePlanes(planes, 0, 0, target), EPictureError);
    // An unknown extension fails before anything is written.
    EXPECT_THROW(PictureFile::SavePlanes(planes, 256, 3, PathOf("keep.xyz")), EPictureError);
    // Restored before the fixture ends, as a folder without write permission could not be emptied
    // and removed.
    std::filesystem::permissions(folder.path().toStdString(), std::filesystem::perms::owner_all);
    std::ifstream existing(target);
    std::string content;
    // Reads a single word, which is enough because the stored text has no spaces.
    existing >> content;
    EXPECT_EQ(content, "precious");
}

}  // namespace
