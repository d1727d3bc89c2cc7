// BMP: any bytes read as a BMP file (or a DIB without the file header) load
// or are refused with EPictureError;
// and a picture made from the bytes, written by our BMP writer, reads back
// pixel for pixel.
#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

namespace {

int64_t Little(const uint8_t* At, int Bytes)
{
    int64_t value = 0;
    for (int i = Bytes - 1; i >= 0; --i)
        value = (value << 8) | At[i];
    return value;
}

// Whether the header declares a picture larger than 1024 x 1024: such inputs
// are skipped, so the fuzzer explores the reader rather than the allocation
// and conversion of pictures the size of the reader's memory limit.
// A DIB without the file header starts with the info header.
bool DeclaresLargePicture(const uint8_t* Data, size_t Size)
{
    const size_t info = Size >= 2 && Data[0] == 'B' && Data[1] == 'M' ? 14 : 0;
    if (Size < info + 12)
        return false;
    const bool core = Little(Data + info, 4) == 12;  // OS/2 header: 16-bit sizes
    int64_t width =
        core ? Little(Data + info + 4, 2) : static_cast<int32_t>(Little(Data + info + 4, 4));
    int64_t height =
        core ? Little(Data + info + 6, 2) : static_cast<int32_t>(Little(Data + info + 8, 4));
    width = width < 0 ? -width : width;
    height = height < 0 ? -height : height;
    return width * height > 1024 * 1024;
}

void ReadAny(const uint8_t* Data, size_t Size)
{
    if (DeclaresLargePicture(Data, Size))
        return;
    const std::string input = FuzzFile("input.bmp", Data, Size);
    try {
        const QImage picture = PictureFile::LoadBitmap(input);
        FUZZ_CHECK(!picture.isNull());
        FUZZ_CHECK(picture.format() == QImage::Format_RGB32);
    } catch (const EPictureError&) {
    }
}

void RoundTrip(const uint8_t* Data, size_t Size)
{
    if (Size < 2)
        return;
    const int width = 1 + Data[0] % 64;
    const int height = 1 + Data[1] % 64;
    QImage picture(width, height, QImage::Format_RGB32);
    size_t at = 2;
    auto next = [&] { return Size > 2 ? Data[2 + (at++ - 2) % (Size - 2)] : uint8_t(0); };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(
                x, y, 0xff000000u | (uint32_t(next()) << 16) | (uint32_t(next()) << 8) | next());
    const std::string output = FuzzFolder() + "/output.bmp";
    PictureFile::SaveBmp(picture, output);
    const QImage again = PictureFile::LoadBitmap(output);
    FUZZ_CHECK(again.size() == picture.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            FUZZ_CHECK((again.pixel(x, y) & 0xffffff) == (picture.pixel(x, y) & 0xffffff));
}

int FuzzBmp(const uint8_t* Data, size_t Size)
{
    ReadAny(Data, Size);
    RoundTrip(Data, Size);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("bmp", FuzzBmp)
