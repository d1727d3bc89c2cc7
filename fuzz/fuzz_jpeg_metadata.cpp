// A JPEG as the source of a save's metadata: its EXIF, IPTC, XMP, profile,
// JFIF density and Photoshop resources are read from any bytes and carried
// into a small JPEG, which must still read back at its own size; a source
// that cannot be read gives a file without them, never a failed save.
#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

namespace {

int FuzzJpegMetadata(const uint8_t* Data, size_t Size)
{
    const std::string source = FuzzFile("source.jpg", Data, Size);
    TPixelArray planes(8, 12);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 12; ++x)
                planes(p, y, x) = static_cast<uint16_t>((x * 300 + y * 200 + p * 1000) % 4096);
    const std::string output = FuzzFolder() + "/carried.jpg";
    PictureFile::SavePlanes(planes, 12, 8, output, 8, source);
    TPixelArray again;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(output, again, width, height);
    FUZZ_CHECK(width == 12 && height == 8);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("jpeg_metadata", FuzzJpegMetadata)
