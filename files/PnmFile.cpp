// PBM, PGM and PPM, binary and plain, of any maxval up to 65535. A sample v
// of maxval M becomes the 16-bit value round(v x 65535 / M), then s shr 4:
// exact for maxval 4095 (the lossless 12-bit exchange), s shr 4 for 65535,
// and v x 257 shr 4 for 255, as every 8-bit source.
#include "PictureBackends.h"

#include <cctype>

namespace PictureFile::Detail {

namespace {

[[noreturn]] void Damaged(const std::string& fileName, const std::string& what)
{
    Fail(fileName, "is a damaged PNM file (" + what + ")");
}

// A cursor over the file, starting just past the two-byte magic. Header and pixel reading share
// it, so the position left by the header is where the pixels begin. It holds references, so both
// arguments must outlive it.
struct TPnmParser {
    const TBytes& data;
    const std::string& fileName;
    size_t at = 2;

    // Stops on a comment's newline, which the next round takes as white space, so any run of
    // blanks and comments is passed. Reaching the end of the data is no error here; callers test
    // for it.
    void SkipSpaceAndComments()
    {
        for (;;) {
            while (at < data.size() && std::isspace(data[at]))
                ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n')
                    ++at;
                continue;
            }
            return;
        }
    }
    // Leaves the first character after the digits unread, which lets the binary header check its
    // own terminator.
    uint32_t Number(const char* what)
    {
        SkipSpaceAndComments();
        if (at >= data.size() || !std::isdigit(data[at]))
            Damaged(fileName, std::string("the ") + what + " is missing");
        uint64_t v = 0;
        while (at < data.size() && std::isdigit(data[at])) {
            v = v * 10 + (data[at] - '0');
            // Tested after every digit, so v x 10 + 9 cannot overflow the 64 bits however long the
            // number is.
            if (v > 0xffffffffu)
                Damaged(fileName, std::string("the ") + what + " is too large");
            ++at;
        }
        return static_cast<uint32_t>(v);
    }
};

}  // namespace

TDecoded DecodePnm(const std::string& fileName, const TBytes& data)
{
    if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
        Damaged(fileName, "no PNM header");
    const int kind = data[1] - '0';
    const bool binary = kind >= 4;
    const bool bitmap = kind == 1 || kind == 4;
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;
    TPnmParser p{data, fileName};
    const uint32_t width = p.Number("width");
    const uint32_t height = p.Number("height");
    // Bitmaps store no maxval; 1 lets them share the checks and sizes below.
    const uint32_t maxval = bitmap ? 1 : p.Number("maxval");
    if (width == 0 || height == 0)
        Damaged(fileName, "a size of 0");
    if (maxval == 0 || maxval > 65535)
        Damaged(fileName, "a maxval of " + std::to_string(maxval));
    CheckDeclaredSize(fileName, width, height);
    if (binary) {
        // One whitespace character ends the header; a comment straight
        // after the maxval ends with its newline, which is that character
        // (Netpbm reads "255# made by ...\n" so).
        if (p.at < data.size() && data[p.at] == '#')
            while (p.at < data.size() && data[p.at] != '\n')
                ++p.at;
        // Exactly one byte is taken: a following byte such as 0x0a may already be a sample.
        if (p.at >= data.size() || !std::isspace(data[p.at]))
            Damaged(fileName, "the header ends early");
        ++p.at;
    }
    const size_t sampleBytes = maxval > 255 ? 2 : 1;
    // Bitmap rows are padded to whole bytes: a width of 10 takes 2.
    const uint64_t rowBytes =
        kind == 4 ? (uint64_t(width) + 7) / 8 : uint64_t(width) * channels * sampleBytes;
    // Dividing avoids an overflow of rowBytes x height. The binary branches of next() read without
    // bounds checks and rely on this test.
    if (binary && (data.size() - p.at) / rowBytes < height)
        Damaged(fileName, "the pixel data ends early");

    TDecoded out;
    out.Format = kind == 1 || kind == 4 ? "PBM" : channels == 1 ? "PGM" : "PPM";
    out.BitDepth = 1;
    // The fewest bits that hold maxval: 255 gives 8, 256 gives 9.
    while ((1u << out.BitDepth) - 1 < maxval)
        ++out.BitDepth;
    // Every possible sample value mapped once.
    std::vector<uint16_t> map(maxval + 1);
    // Adding maxval / 2 rounds to nearest: v 50 of maxval 100 gives 3276800 / 100 = 32768, then
    // 2048 in 12 bits.
    for (uint32_t v = 0; v <= maxval; ++v)
        map[v] = Reduce16To12(static_cast<unsigned>((uint64_t(v) * 65535 + maxval / 2) / maxval));
    out.Width = static_cast<int>(width);
    out.Height = static_cast<int>(height);
    out.Planes.SetSize(out.Height, out.Width);

    // Must be called in file order, since all but packed bitmaps advance the cursor; only those
    // use x.
    auto next = [&](uint32_t x) -> uint32_t {
        uint32_t v;
        if (binary) {
            if (kind == 4) {
                // The leftmost pixel is the highest bit: x = 10 reads bit 5 of the row's second
                // byte.
                v = (data[p.at + x / 8] >> (7 - x % 8)) & 1;
            } else if (sampleBytes == 2) {
                v = (uint32_t(data[p.at]) << 8) | data[p.at + 1];
                p.at += 2;
            } else {
                v = data[p.at++];
            }
        } else if (bitmap) {
            p.SkipSpaceAndComments();
            if (p.at >= data.size() || (data[p.at] != '0' && data[p.at] != '1'))
                Damaged(fileName, "the pixel data ends early");
            // Plain bitmap digits may stand unseparated, as in "0110", so one character is one
            // pixel.
            v = data[p.at++] - '0';
        } else {
            p.SkipSpaceAndComments();
            if (p.at >= data.size())
                Damaged(fileName, "the pixel data ends early");
            v = p.Number("sample");
        }
        // Keeps the index into map, which has maxval + 1 entries, in range.
        if (v > maxval)
            Damaged(fileName, "a sample above its maxval " + std::to_string(maxval));
        return v;
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint16_t* rows[3] = {out.Planes.Row(0, int(y)), out.Planes.Row(1, int(y)),
                             out.Planes.Row(2, int(y))};
        for (uint32_t x = 0; x < width; ++x) {
            if (bitmap) {
                const uint16_t s = next(x) ? 0 : MaxSample;  // 1 is black
                rows[0][x] = rows[1][x] = rows[2][x] = s;
            } else if (channels == 1) {
                rows[0][x] = rows[1][x] = rows[2][x] = map[next(x)];
            } else {
                for (uint16_t* row : rows)
                    row[x] = map[next(x)];
            }
        }
        // Packed bits are read relative to the row's start, so the cursor moves only here, past
        // any padding.
        if (kind == 4)
            p.at += rowBytes;
    }
    return out;
}

}  // namespace PictureFile::Detail
