// Autodesk Animator CEL and PIC pictures: a 32-byte header (0x9119, width,
// height, position, depth 8, no compression, data size), a 256-colour
// palette and one byte per pixel, rows from the top.
#include "PictureBackends.h"

namespace PictureFile::Detail {

TDecoded DecodeCel(const std::string& fileName, const TBytes& data)
{
    auto damaged = [&](const std::string& what) {
        Fail(fileName, "is a damaged Autodesk Animator picture (" + what + ")");
    };
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 32) || r.U16LE(0) != 0x9119)
        damaged("no CEL/PIC header");
    const unsigned width = r.U16LE(2), height = r.U16LE(4);
    const unsigned depth = r.U8(10), compression = r.U8(11);
    const uint32_t dataSize = r.U32LE(12);
    if (width == 0 || height == 0)
        damaged("a size of 0");
    if (depth != 8 || compression != 0)
        Fail(fileName, "is an Autodesk Animator picture of a kind Pictorel does not read (depth " +
                           std::to_string(depth) + ", compression " + std::to_string(compression) +
                           ")");
    CheckDeclaredSize(fileName, width, height);
    const uint64_t pixels = uint64_t(width) * height;
    if (dataSize != 0 && dataSize != pixels)
        damaged("its data size does not match its picture size");
    if (!r.Has(32, 768 + pixels))
        damaged("the data ends early");

    // Animator stores 6-bit palette values 0..63, which map to 12 bits as
    // v x 65 (63 -> 4095); a palette with larger values holds 8-bit ones.
    const unsigned char* palette = data.data() + 32;
    bool eightBit = false;
    for (int i = 0; i < 768; ++i)
        eightBit |= palette[i] > 63;
    uint16_t colours[256][3];
    for (int i = 0; i < 256; ++i)
        for (int p = 0; p < 3; ++p) {
            const unsigned v = palette[3 * i + p];
            colours[i][p] = eightBit ? Expand8To12(v) : static_cast<uint16_t>(v * 65);
        }

    TDecoded out;
    out.Format = "Autodesk Animator";
    out.BitDepth = eightBit ? 8 : 6;
    out.Width = static_cast<int>(width);
    out.Height = static_cast<int>(height);
    out.Planes.SetSize(out.Height, out.Width);
    const unsigned char* in = data.data() + 32 + 768;
    for (int y = 0; y < out.Height; ++y)
        for (int x = 0; x < out.Width; ++x, ++in)
            for (int p = 0; p < 3; ++p)
                out.Planes(p, y, x) = colours[*in][p];
    return out;
}

}  // namespace PictureFile::Detail
