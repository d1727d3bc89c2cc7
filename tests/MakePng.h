// Builds PNG files of any size whose samples are all 0, deflated as they go:
// a picture of hundreds of megapixels in a few hundred kilobytes, for tests
// of the pixel limit and of a lack of memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

// ColourType 0 grey, 2 RGB; BitDepth 8 or 16.
inline std::vector<unsigned char> MakeZeroPng(uint32_t Width, uint32_t Height, int BitDepth,
                                              int ColourType)
{
    const size_t channels = ColourType == 2 ? 3 : 1;
    std::vector<unsigned char> row(1 + size_t(Width) * channels * size_t(BitDepth / 8), 0);
    std::vector<unsigned char> packed, out(1 << 16);
    z_stream z{};
    deflateInit(&z, 9);
    for (uint32_t y = 0; y <= Height; ++y) {
        z.next_in = row.data();
        z.avail_in = y < Height ? static_cast<uInt>(row.size()) : 0;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, y < Height ? Z_NO_FLUSH : Z_FINISH);
            packed.insert(packed.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto put32 = [&](std::vector<unsigned char>& to, uint32_t v) {
        for (int k = 0; k < 4; ++k)
            to.push_back(static_cast<unsigned char>(v >> (24 - 8 * k)));
    };
    auto chunk = [&](const char* type, const std::vector<unsigned char>& body) {
        put32(png, static_cast<uint32_t>(body.size()));
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        put32(png, static_cast<uint32_t>(
                       crc32(0, png.data() + start, static_cast<uInt>(body.size() + 4))));
    };
    std::vector<unsigned char> header;
    put32(header, Width);
    put32(header, Height);
    header.insert(header.end(), {static_cast<unsigned char>(BitDepth),
                                 static_cast<unsigned char>(ColourType), 0, 0, 0});
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}
