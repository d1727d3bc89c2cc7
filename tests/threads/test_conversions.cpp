// The 8 <-> 12-bit conversions of picture files give the same bytes at every
// thread count, on a real photo and on one-row and one-column pictures long
// enough to split.
#include "PictureFile.h"

#include "QtCoreTestEnvironment.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Builds a 32-bit test image in which x * 7 + y * 13 fills the three colour bytes and the top byte
// stays 0xff. The long pictures reach the highest colour byte too: at x = 70000, y = 0 the value
// is 490000, or 0x077a10.
QImage Pattern(int Width, int Height)
{
    QImage bitmap(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(bitmap.scanLine(y));
        for (int x = 0; x < Width; ++x)
            line[x] = 0xff000000u | uint32_t((x * 7 + y * 13) & 0xffffff);
    }
    return bitmap;
}

// Both images must use a 32-bit format, because each row is compared over width * 4 bytes, the top
// byte included.
bool SameBits(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.format() != b.format())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

TEST(ConversionThreads, BothWaysGiveTheSameBytesAtEveryThreadCount)
{
    const QImage photo = PictureFile::LoadBitmap(PICTOREL_TEST_DATA "/photo.jpg");
    for (const QImage& bitmap : {photo, Pattern(70001, 1), Pattern(1, 70001), Pattern(1, 1)}) {
        SCOPED_TRACE(std::to_string(bitmap.width()) + "x" + std::to_string(bitmap.height()));
        const TPixelArray serial = PictureFile::PlanesFromBitmap(bitmap);
        // Ties plane 1 to the green byte of the first pixel. Planes in a wrong order could still
        // survive the round trip and the thread comparisons below.
        ASSERT_EQ(serial(1, 0, 0), Expand8To12((bitmap.pixel(0, 0) >> 8) & 0xff));
        const QImage back = PictureFile::BitmapFromPlanes(serial, bitmap.width(), bitmap.height());
        EXPECT_TRUE(SameBits(back, bitmap));  // the exact round trip
        // Both directions start from serial data, so a difference in one cannot show up as a
        // failure of the other.
        for (int threads : {2, 3, 7}) {
            const TRunContext run(threads);
            EXPECT_TRUE(PictureFile::PlanesFromBitmap(bitmap, run) == serial) << threads;
            EXPECT_TRUE(SameBits(
                PictureFile::BitmapFromPlanes(serial, bitmap.width(), bitmap.height(), run), back))
                << threads;
        }
    }
}

}  // namespace
