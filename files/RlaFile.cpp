// Wavefront RLA pictures (our own reader: the ImageMagick of Debian 12 refuses
// every RLA file of more than one row). A 740-byte big-endian header whose
// active window gives the size; a table with the offset of each scanline,
// the bottom one first; each scanline one run-length record per channel
// (red, green, blue, then matte): a byte count, then packets of a signed
// count c, c >= 0 a run of c + 1 copies of the next byte, c < 0 -c bytes.
#include "PictureBackends.h"

#include <algorithm>

namespace PictureFile::Detail {

namespace {

// Before the planes are made: every scanline's records must lie inside the
// file, each long enough to cover the width (a packet gives at most 128
// samples for 2 bytes), and no two scanlines may share bytes. A table that
// points every line at the same few bytes would otherwise make a file of a
// few kilobytes claim, and allocate, a picture at the pixel limit; this way
// the picture can be no larger than the data the file holds.
template <typename TDamaged>
void CheckScanlineData(const TByteReader& r, unsigned width, unsigned height, int channels,
                       const TDamaged& damaged)
{
    const size_t leastRecord = 2 + 2 * ((size_t(width) + 127) / 128);
    std::vector<std::pair<size_t, size_t>> extents(height);  // [start, end) of each line
    for (unsigned i = 0; i < height; ++i) {
        const size_t start = r.U32BE(740 + 4 * size_t(i));
        size_t at = start;
        for (int c = 0; c < channels; ++c) {
            if (!r.Has(at, 2))
                damaged("a scanline lies outside the file");
            const size_t length = r.U16BE(at);
            if (2 + length < leastRecord)
                damaged("a scanline does not match the picture's width");
            if (!r.Has(at + 2, length))
                damaged("a scanline ends early");
            at += 2 + length;
        }
        extents[i] = {start, at};
    }
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i)
        if (extents[i].first < extents[i - 1].second)
            damaged("two scanlines share their data");
}

}  // namespace

TDecoded DecodeRla(const std::string& fileName, const TBytes& data)
{
    auto damaged = [&](const std::string& what) {
        Fail(fileName, "is a damaged RLA file (" + what + ")");
    };
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 740))
        damaged("the header ends early");
    auto s16 = [&](size_t at) { return static_cast<int16_t>(r.U16BE(at)); };
    const int left = s16(8), right = s16(10), bottom = s16(12), top = s16(14);
    const int storage = s16(18);
    int colourChannels = s16(20);
    const int matteChannels = s16(22);
    const int bits = s16(658);
    if (right < left || top < bottom)
        damaged("an empty active window");
    if (colourChannels == 0)
        colourChannels = 3;
    if (storage != 0 || (colourChannels != 3 && colourChannels != 1) || matteChannels < 0 ||
        matteChannels > 1 || (bits != 8 && bits != 0))
        Fail(fileName, "is an RLA file of a kind Pictorel does not read (8-bit grey or RGB"
                       " with at most one matte channel)");
    const unsigned width = unsigned(right - left + 1), height = unsigned(top - bottom + 1);
    CheckDeclaredSize(fileName, width, height);
    if (!r.Has(740, size_t(height) * 4))
        damaged("the scanline table ends early");
    const int channels = colourChannels + matteChannels;
    CheckScanlineData(r, width, height, channels, damaged);

    TDecoded out;
    out.Format = "RLA";
    out.Width = static_cast<int>(width);
    out.Height = static_cast<int>(height);
    out.Planes.SetSize(out.Height, out.Width);
    std::vector<unsigned char> line(size_t(width) * channels);
    for (unsigned i = 0; i < height; ++i) {
        size_t at = r.U32BE(740 + 4 * size_t(i));
        for (int c = 0; c < channels; ++c) {
            if (!r.Has(at, 2))
                damaged("a scanline lies outside the file");
            const size_t length = r.U16BE(at);
            at += 2;
            if (!r.Has(at, length))
                damaged("a scanline ends early");
            const size_t end = at + length;
            unsigned char* samples = line.data() + size_t(c) * width;
            size_t done = 0;
            while (at < end) {
                // A signed count byte: 0..127 a run of count + 1, -128..-1
                // -count literal bytes.
                const int count = data[at] < 128 ? int(data[at]) : int(data[at]) - 256;
                ++at;
                const size_t n = count >= 0 ? size_t(count) + 1 : size_t(-count);
                if (done + n > width || at + (count >= 0 ? 1 : n) > end)
                    damaged("a scanline does not match the picture's width");
                if (count >= 0)
                    std::fill(samples + done, samples + done + n, data[at++]);
                else {
                    std::copy(data.data() + at, data.data() + at + n, samples + done);
                    at += n;
                }
                done += n;
            }
            if (done != width)
                damaged("a scanline does not match the picture's width");
        }
        const int y = out.Height - 1 - static_cast<int>(i);
        for (unsigned x = 0; x < width; ++x) {
            const unsigned alpha = matteChannels ? line[size_t(colourChannels) * width + x] : 255;
            for (int p = 0; p < 3; ++p) {
                const unsigned v = line[size_t(colourChannels == 3 ? p : 0) * width + x];
                // Over white where there is a matte, as every format.
                const unsigned over =
                    matteChannels ? (v * alpha + 255 * (255 - alpha) + 127) / 255 : v;
                out.Planes(p, y, static_cast<int>(x)) = Expand8To12(over);
            }
        }
    }
    return out;
}

}  // namespace PictureFile::Detail
