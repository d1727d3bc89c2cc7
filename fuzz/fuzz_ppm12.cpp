// PPM with maxval 4095, read straight into the planes: any bytes load (with
// every sample within 0..4095, and a 12-bit file writing back to the same
// planes) or are refused with EPictureError; and planes made from the bytes
// survive a 12-bit write and read exactly.
#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

namespace {

// Writes the planes as a 12-bit PPM and reads them back: the same size and
// the same samples.
void CheckWritesBack(const TPixelArray& Planes, int Width, int Height, const char* Name)
{
    const std::string output = FuzzFolder() + "/" + Name;
    PictureFile::SavePpm(Planes, Width, Height, 12, output);
    TPixelArray again;
    int againWidth = 0, againHeight = 0;
    PictureFile::LoadPlanes(output, again, againWidth, againHeight);
    FUZZ_CHECK(againWidth == Width && againHeight == Height);
    FUZZ_CHECK(SamePicture(Planes, again, Width, Height));
}

void ReadAny(const uint8_t* Data, size_t Size)
{
    const std::string input = FuzzFile("input.ppm", Data, Size);
    TPixelArray planes;
    int width = 0, height = 0;
    try {
        PictureFile::LoadPlanes(input, planes, width, height);
    } catch (const EPictureError&) {
        return;
    }
    FUZZ_CHECK(width > 0 && height > 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                FUZZ_CHECK(planes(p, y, x) <= MaxSample);
    CheckWritesBack(planes, width, height, "output.ppm");
}

void RoundTrip(const uint8_t* Data, size_t Size)
{
    if (Size < 2)
        return;
    const int width = 1 + Data[0] % 32;
    const int height = 1 + Data[1] % 32;
    TPixelArray planes(height, width);
    size_t at = 0;
    auto next = [&] {
        if (Size <= 2)
            return uint16_t(0);
        const uint16_t high = Data[2 + at++ % (Size - 2)];
        const uint16_t low = Data[2 + at++ % (Size - 2)];
        return static_cast<uint16_t>(((high << 8) | low) & 0x0fff);
    };
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = next();
    CheckWritesBack(planes, width, height, "built.ppm");
}

// Both halves get the same bytes, and the built picture is tested even when the bytes are refused
// as a file.
int FuzzPpm12(const uint8_t* Data, size_t Size)
{
    ReadAny(Data, Size);
    RoundTrip(Data, Size);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("ppm12", FuzzPpm12)
