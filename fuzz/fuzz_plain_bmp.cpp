// Plain BMP frames: any bytes read by the video frames' fast path either
// give exactly what the general reader gives (the picture at the planes'
// top-left corner, black beyond it), or are left to the general reader with
// the planes untouched. The last two bytes choose the planes' size, so both
// cutting and padding are exercised.
#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

namespace {

constexpr uint8_t Untouched = 7;

int FuzzPlainBmp(const uint8_t* Data, size_t Size)
{
    const int height = Size >= 1 ? 1 + Data[Size - 1] % 40 : 4;
    const int width = Size >= 2 ? 1 + Data[Size - 2] % 40 : 4;
    TByteImage planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < planes.AllocatedHeight(); ++y)
            for (int x = 0; x < planes.AllocatedWidth(); ++x)
                planes(p, y, x) = Untouched;
    const std::string input = FuzzFile("frame.bmp", Data, Size);
    if (!PictureFile::LoadPlainBmp(input, planes)) {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < planes.AllocatedHeight(); ++y)
                for (int x = 0; x < planes.AllocatedWidth(); ++x)
                    FUZZ_CHECK(planes(p, y, x) == Untouched);
        return 0;
    }
    // What the fast path took, the general reader must read the same.
    QImage picture;
    try {
        picture = PictureFile::LoadBitmap(input);
    } catch (const EPictureError&) {
        FUZZ_CHECK(!"the general reader refuses a plain BMP the fast path read");
    }
    for (int y = 0; y < planes.AllocatedHeight(); ++y)
        for (int x = 0; x < planes.AllocatedWidth(); ++x) {
            const bool inside = x < picture.width() && y < picture.height();
            const QRgb rgb = inside ? picture.pixel(x, y) : 0;
            FUZZ_CHECK(planes(0, y, x) == qRed(rgb));
            FUZZ_CHECK(planes(1, y, x) == qGreen(rgb));
            FUZZ_CHECK(planes(2, y, x) == qBlue(rgb));
        }
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("plain_bmp", FuzzPlainBmp)
