// The byte-level side of JPEG strips: where a strip's entropy-coded data
// begins and ends, how strips join into one file, and where a file's restart
// intervals begin. See JpegStrips.h.
#include "JpegStrips.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace PictureFile::Detail {

namespace {

// Pictures below this many pixels are saved by one serial encode, without
// restart markers: a strip would be most of the picture anyway.
constexpr int64_t MinStripPictureSamples = int64_t(1) << 20;
// A restart interval spans at least this many MCUs, so that a narrow
// picture does not pay a marker for every few blocks.
constexpr int MinRestartMcus = 128;
// About this many pixels a strip: enough that a compressor's set-up (tables,
// buffers) is small beside the strip's work, few enough that the strips of
// a 24-megapixel photo keep 15 cores busy to the end.
constexpr int64_t StripPixels = int64_t(1) << 18;

constexpr unsigned char Marker = 0xFF;
constexpr unsigned char Rst0 = 0xD0;
constexpr unsigned char Eoi = 0xD9;

unsigned Be16(const unsigned char* at)
{
    return (unsigned(at[0]) << 8) | at[1];
}

void PutBe16(unsigned char* at, unsigned value)
{
    at[0] = static_cast<unsigned char>(value >> 8);
    at[1] = static_cast<unsigned char>(value & 0xFF);
}

// Copies entropy-coded data, adding Add (mod 8) to the number of every
// restart marker in it. Data bytes 0xFF are always followed by a stuffed 0
// (or more fill bytes 0xFF before a marker), so FF D0..D7 is always a marker.
void CopyRenumbered(const unsigned char* from, size_t size, int add, TJpegBytes& out)
{
    if ((add & 7) == 0) {
        out.insert(out.end(), from, from + size);
        return;
    }
    const unsigned char* const end = from + size;
    while (from < end) {
        const auto* ff =
            static_cast<const unsigned char*>(std::memchr(from, Marker, size_t(end - from)));
        if (!ff || ff + 1 >= end) {
            out.insert(out.end(), from, end);
            return;
        }
        out.insert(out.end(), from, ff + 1);
        const unsigned char next = ff[1];
        if (next >= Rst0 && next <= Rst0 + 7) {
            out.push_back(static_cast<unsigned char>(Rst0 + ((next - Rst0 + add) & 7)));
            from = ff + 2;
        } else {
            from = ff + 1;
        }
    }
}

int RestartRowsFor(int width)
{
    const int mcus = JpegMcusPerRow(width);
    return std::max(1, (MinRestartMcus + mcus - 1) / mcus);
}

}  // namespace

TJpegEncodeLayout JpegEncodeLayoutWithStrips(int Width, int Height, int RestartRows, int StripRows)
{
    if (Width <= 0 || Height <= 0 || RestartRows <= 0 || StripRows <= 0)
        return {};
    // A JPEG restart interval is at most 65535 MCUs; a row is at most 4094.
    const int restartRows = std::min(RestartRows, std::max(1, 65535 / JpegMcusPerRow(Width)));
    const int stripRows = (StripRows + restartRows - 1) / restartRows * restartRows;
    const int mcuRows = (Height + 15) / 16;
    if (stripRows >= mcuRows)
        return {};
    return {restartRows, stripRows};
}

TJpegEncodeLayout JpegEncodeLayout(int Width, int Height)
{
    if (int64_t(Width) * Height < MinStripPictureSamples)
        return {};
    const int64_t rowPixels = int64_t(Width) * 16;
    const int64_t rows = std::max<int64_t>(1, (StripPixels + rowPixels / 2) / rowPixels);
    return JpegEncodeLayoutWithStrips(Width, Height, RestartRowsFor(Width),
                                      static_cast<int>(std::min<int64_t>(rows, 1 << 16)));
}

bool FindJpegStripParts(const TJpegBytes& Jpeg, TJpegStripParts& Parts)
{
    const size_t size = Jpeg.size();
    if (size < 6 || Jpeg[0] != Marker || Jpeg[1] != 0xD8 || Jpeg[size - 2] != Marker ||
        Jpeg[size - 1] != Eoi)
        return false;
    size_t at = 2;
    Parts.SofHeightAt = 0;
    while (at + 4 <= size) {
        if (Jpeg[at] != Marker)
            return false;
        const unsigned char marker = Jpeg[at + 1];
        const size_t length = Be16(&Jpeg[at + 2]);
        if (length < 2 || at + 2 + length > size - 2)
            return false;
        if (marker == 0xC0 || marker == 0xC1)
            Parts.SofHeightAt = at + 5;
        if (marker == 0xDA) {
            Parts.HeaderEnd = at + 2 + length;
            Parts.EntropyEnd = size - 2;
            return Parts.SofHeightAt != 0;
        }
        at += 2 + length;
    }
    return false;
}

bool AssembleJpegStrips(std::vector<TJpegBytes>& Strips, int Height, int IntervalsPerStrip,
                        TJpegBytes& Out)
{
    if (Strips.empty() || Height <= 0 || Height > 65535)
        return false;
    std::vector<TJpegStripParts> parts(Strips.size());
    size_t total = 2;
    for (size_t k = 0; k < Strips.size(); ++k) {
        if (!FindJpegStripParts(Strips[k], parts[k]))
            return false;
        total += parts[k].EntropyEnd - parts[k].HeaderEnd + 2;
    }
    Out.clear();
    Out.reserve(total + parts[0].HeaderEnd);
    Out.insert(Out.end(), Strips[0].begin(),
               Strips[0].begin() + std::ptrdiff_t(parts[0].HeaderEnd));
    PutBe16(&Out[parts[0].SofHeightAt], static_cast<unsigned>(Height));
    for (size_t k = 0; k < Strips.size(); ++k) {
        // Strip k begins with restart interval k x IntervalsPerStrip; the
        // marker before interval j is RST(j - 1) mod 8, and a strip's own
        // markers count from RST0.
        const int64_t firstInterval = int64_t(k) * IntervalsPerStrip;
        if (k > 0) {
            Out.push_back(Marker);
            Out.push_back(static_cast<unsigned char>(Rst0 + ((firstInterval - 1) & 7)));
        }
        CopyRenumbered(Strips[k].data() + parts[k].HeaderEnd,
                       parts[k].EntropyEnd - parts[k].HeaderEnd,
                       static_cast<int>(firstInterval & 7), Out);
        TJpegBytes().swap(Strips[k]);
    }
    Out.push_back(Marker);
    Out.push_back(Eoi);
    return true;
}

std::optional<TJpegRestartLayout> FindJpegRestartLayout(const unsigned char* Data, size_t Size)
{
    if (Size < 4 || Data[0] != Marker || Data[1] != 0xD8)
        return std::nullopt;
    TJpegRestartLayout layout;
    layout.Header = {Marker, 0xD8};
    int components = 0, maxH = 0, maxV = 0;
    bool sof = false;
    size_t entropy = 0;
    size_t at = 2;
    while (!entropy) {
        if (at + 4 > Size || Data[at] != Marker)
            return std::nullopt;
        while (at + 4 <= Size && Data[at + 1] == Marker)  // fill bytes
            ++at;
        if (at + 4 > Size)
            return std::nullopt;
        const unsigned char marker = Data[at + 1];
        const size_t length = Be16(Data + at + 2);
        if (length < 2 || at + 2 + length > Size)
            return std::nullopt;
        const unsigned char* segment = Data + at + 4;  // after the length
        bool keep = true;
        switch (marker) {
        case 0xC0:
        case 0xC1: {  // baseline and extended sequential, Huffman
            if (sof || length < 8 || segment[0] != 8)
                return std::nullopt;
            layout.Height = static_cast<int>(Be16(segment + 1));
            layout.Width = static_cast<int>(Be16(segment + 3));
            components = segment[5];
            if (layout.Width == 0 || layout.Height == 0 ||
                (components != 1 && components != 3 && components != 4) ||
                length != 8 + 3 * size_t(components))
                return std::nullopt;
            for (int c = 0; c < components; ++c) {
                const int h = segment[6 + 3 * c + 1] >> 4, v = segment[6 + 3 * c + 1] & 15;
                if (h < 1 || h > 4 || v < 1 || v > 4)
                    return std::nullopt;
                maxH = std::max(maxH, h);
                maxV = std::max(maxV, v);
            }
            layout.SofHeightAt = layout.Header.size() + 5;
            sof = true;
            break;
        }
        case 0xC4:  // Huffman tables
        case 0xDB:  // quantisation tables
        case 0xE0:  // JFIF: tells YCbCr from RGB
        case 0xEE:  // Adobe: colour transform, inverted CMYK
            break;
        case 0xDD:  // restart interval
            if (length != 4)
                return std::nullopt;
            layout.RestartInterval = Be16(segment);
            break;
        case 0xDA: {  // start of scan: all components at once, whole spectrum
            if (!sof || length < 6 || segment[0] != components ||
                length != 6 + 2 * size_t(components))
                return std::nullopt;
            const unsigned char* tail = segment + 1 + 2 * components;
            if (tail[0] != 0 || tail[1] != 63 || tail[2] != 0)
                return std::nullopt;
            entropy = at + 2 + length;
            break;
        }
        default:
            // Other application segments and comments mean nothing to the
            // decode; any other marker (progressive, arithmetic, DNL, ...)
            // is left to the serial decoder.
            if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE)
                keep = false;
            else
                return std::nullopt;
        }
        if (keep)
            layout.Header.insert(layout.Header.end(), Data + at, Data + at + 2 + length);
        at += 2 + length;
    }
    if (layout.RestartInterval == 0)
        return std::nullopt;
    if (components == 1) {  // one component's scan: an MCU is one block
        layout.McuWidth = layout.McuHeight = 8;
    } else {
        layout.McuWidth = 8 * maxH;
        layout.McuHeight = 8 * maxV;
    }
    layout.McusPerRow = (layout.Width + layout.McuWidth - 1) / layout.McuWidth;
    layout.McuRows = (layout.Height + layout.McuHeight - 1) / layout.McuHeight;
    const int64_t mcus = int64_t(layout.McusPerRow) * layout.McuRows;
    const int64_t intervals = (mcus + layout.RestartInterval - 1) / layout.RestartInterval;
    // Each interval after the first needs a 2-byte marker: a header that
    // promises more than the data can hold allocates nothing.
    if (intervals - 1 > int64_t((Size - entropy) / 2))
        return std::nullopt;
    layout.IntervalStart.reserve(static_cast<size_t>(intervals));
    layout.IntervalStart.push_back(entropy);
    const unsigned char* const end = Data + Size;
    const unsigned char* from = Data + entropy;
    int expected = 0;
    while (true) {
        const auto* ff =
            static_cast<const unsigned char*>(std::memchr(from, Marker, size_t(end - from)));
        if (!ff || ff + 1 >= end)
            return std::nullopt;  // no EOI: data ends early
        const unsigned char next = ff[1];
        if (next == 0 || next == Marker) {
            from = ff + 1 + (next == 0);
            continue;
        }
        if (next == Eoi) {
            layout.EntropyEnd = size_t(ff - Data);
            break;
        }
        if (next < Rst0 || next > Rst0 + 7 || next - Rst0 != expected ||
            int64_t(layout.IntervalStart.size()) >= intervals)
            return std::nullopt;
        expected = (expected + 1) & 7;
        layout.IntervalStart.push_back(size_t(ff + 2 - Data));
        from = ff + 2;
    }
    if (int64_t(layout.IntervalStart.size()) != intervals)
        return std::nullopt;
    return layout;
}

std::vector<TJpegDecodeStrip> JpegDecodeStrips(const TJpegRestartLayout& Layout, int StripRows)
{
    std::vector<TJpegDecodeStrip> strips;
    if (Layout.McuRows <= 0 || Layout.RestartInterval == 0 || StripRows <= 0)
        return strips;
    // MCU row r begins a restart interval when r x McusPerRow is a multiple
    // of the interval.
    const int64_t interval = Layout.RestartInterval;
    const int64_t step = interval / std::gcd(interval, int64_t(Layout.McusPerRow));
    if (step > StripRows)
        return strips;
    const int rows = static_cast<int>((StripRows + step - 1) / step * step);
    if (rows >= Layout.McuRows)
        return strips;
    for (int first = 0; first < Layout.McuRows; first += rows) {
        TJpegDecodeStrip strip;
        strip.First = first;
        strip.Begin = first == 0 ? 0 : first - static_cast<int>(step);
        strip.End = std::min(first + rows, Layout.McuRows);
        strip.Last = std::min(strip.End + 1, Layout.McuRows);
        strips.push_back(strip);
    }
    return strips;
}

TJpegBytes JpegStripStream(const unsigned char* Data, const TJpegRestartLayout& Layout,
                           const TJpegDecodeStrip& Strip)
{
    const int64_t interval = Layout.RestartInterval;
    const int64_t firstInterval = int64_t(Strip.Begin) * Layout.McusPerRow / interval;
    const int64_t endInterval = (int64_t(Strip.Last) * Layout.McusPerRow + interval - 1) / interval;
    const size_t from = Layout.IntervalStart[static_cast<size_t>(firstInterval)];
    // The data of the last interval ends where the next one's marker starts.
    const size_t to = endInterval < int64_t(Layout.IntervalStart.size())
                          ? Layout.IntervalStart[static_cast<size_t>(endInterval)] - 2
                          : Layout.EntropyEnd;
    TJpegBytes stream;
    stream.reserve(Layout.Header.size() + (to - from) + 2);
    stream = Layout.Header;
    const int lines =
        std::min(Strip.Last * Layout.McuHeight, Layout.Height) - Strip.Begin * Layout.McuHeight;
    PutBe16(&stream[Layout.SofHeightAt], static_cast<unsigned>(lines));
    CopyRenumbered(Data + from, to - from, static_cast<int>((8 - (firstInterval & 7)) & 7), stream);
    stream.push_back(Marker);
    stream.push_back(Eoi);
    return stream;
}

}  // namespace PictureFile::Detail
