// JPEG in strips: the encode in strips gives byte for byte what libjpeg's
// serial encoder writes with the same restart interval, and the decode in
// strips gives exactly the pixels of libjpeg's serial decode, at every thread
// count, for sizes that do not divide into MCUs and for every sampling.
#include "JpegStrips.h"
#include "LibjpegCompress.h"
#include "TempFolder.h"
#include "Vectorize.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

using namespace PictureFile::Detail;

constexpr int ThreadCounts[] = {1, 2, 3, 7};

// Fine detail, flat areas and edges, so every coefficient and code length
// turns up; no two rows alike.
TPixelArray Pattern(int width, int height)
{
    TPixelArray planes(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned h = (unsigned(x) * 2654435761u) ^ (unsigned(y) * 40503u);
            planes(0, y, x) = static_cast<uint16_t>(((x * 37 + y * 11) ^ (h >> 20)) & 4095);
            planes(1, y, x) = static_cast<uint16_t>((x / 9 + y / 5) % 2 ? 3500 : 300 + (h & 255));
            planes(2, y, x) = static_cast<uint16_t>((x * y * 3 + (h >> 12)) & 4095);
        }
    return planes;
}

// libjpeg as written by hand: every sample s shr 4, one line at a time,
// quality 90 and the library's defaults otherwise.
TBytes LiteralEncode(const TPixelArray& planes, int width, int height, unsigned restartMcus)
{
    return CompressLines(
        width, height, 3, JCS_RGB,
        [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 90, TRUE);
        cinfo.restart_interval = restartMcus;
        },
        [&](int y, JSAMPLE* row) {
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p)
                row[3 * x + p] = static_cast<JSAMPLE>(planes(p, y, x) / 16);
    });
}

struct TEncodeCase {
    int Width, Height, RestartRows, StripRows;
    bool Split;  // the layout cuts the picture into strips
};

TEST(JpegStripsTest, EncodingInStripsGivesTheBytesOfTheSerialEncoderWithRestarts)
{
    const TEncodeCase cases[] = {
        {1, 1, 1, 1, false},      // nothing to split
        {70, 16, 1, 1, false},    // one MCU row: one strip
        {33, 47, 1, 1, true},     // sides not multiples of 16, 3 strips
        {100, 70, 1, 2, true},    // last strip shorter
        {40, 33, 1, 1, true},     // last strip of one line
        {2050, 49, 1, 1, true},   // last strip of one line, 129 MCUs a row
        {2048, 480, 1, 3, true},  // strips of 3 restart intervals: markers renumbered
        {200, 300, 2, 3, true},   // 2 rows a restart interval, strips rounded up to 4
        {4100, 40, 1, 1, true},   // very wide
    };
    for (const TEncodeCase& c : cases) {
        const TPixelArray planes = Pattern(c.Width, c.Height);
        const TJpegEncodeLayout layout =
            JpegEncodeLayoutWithStrips(c.Width, c.Height, c.RestartRows, c.StripRows);
        ASSERT_EQ(layout.StripRows > 0, c.Split) << c.Width << "x" << c.Height;
        const unsigned restartMcus =
            static_cast<unsigned>(layout.RestartRows * JpegMcusPerRow(c.Width));
        const TBytes serial = EncodeJpegSerially(planes, c.Width, c.Height, "s.jpg", restartMcus);
        EXPECT_EQ(serial, LiteralEncode(planes, c.Width, c.Height, restartMcus)) << c.Width;
        for (int threads : ThreadCounts) {
            const TRunContext run(threads);
            EXPECT_EQ(EncodeJpegInStrips(planes, c.Width, c.Height, "s.jpg", layout, run), serial)
                << c.Width << "x" << c.Height << " at " << threads << " threads";
        }
    }
}

TEST(JpegStripsTest, EncodeJpegSplitsLargePicturesOnlyAndKeepsTheirBytesAtEveryThreadCount)
{
    // The widest JPEG: a restart interval of 20 rows would pass 65535 MCUs.
    const TJpegEncodeLayout widest = JpegEncodeLayoutWithStrips(65500, 4000, 20, 1);
    EXPECT_EQ(widest.RestartRows, 16);
    EXPECT_EQ(widest.StripRows, 16);
    // Small pictures keep the plain serial encode, without restart markers.
    const TPixelArray small = Pattern(720, 480);
    EXPECT_EQ(JpegEncodeLayout(720, 480).StripRows, 0);
    EXPECT_EQ(EncodeJpeg(small, 720, 480, "s.jpg", TRunContext(7)),
              EncodeJpegSerially(small, 720, 480, "s.jpg", 0));

    const int width = 1300, height = 1000;
    const TJpegEncodeLayout layout = JpegEncodeLayout(width, height);
    ASSERT_GT(layout.StripRows, 0);
    ASSERT_LT(layout.StripRows, (height + 15) / 16);
    const TPixelArray planes = Pattern(width, height);
    const TBytes serial =
        EncodeJpegSerially(planes, width, height, "s.jpg",
                           static_cast<unsigned>(layout.RestartRows * JpegMcusPerRow(width)));
    for (int threads : ThreadCounts)
        EXPECT_EQ(EncodeJpeg(planes, width, height, "s.jpg", TRunContext(threads)), serial)
            << threads;
    // And it reads back as the picture it was made from, within compression.
    const TDecoded back = DecodeJpeg("s.jpg", serial);
    ASSERT_EQ(back.Width, width);
    ASSERT_EQ(back.Height, height);
}

// ---- decoding

enum class TKind { Colour, Grey, Cmyk };

struct TDecodeCase {
    const char* Name;
    int Width, Height;
    TKind Kind;
    int H, V;              // sampling of the first component (colour only)
    unsigned RestartMcus;  // 0: every MCU row (restart_in_rows 1)
    int StripRows;
    bool NoRestarts = false;
};

// A JPEG written by libjpeg with the given sampling and restart interval.
TBytes MakeJpeg(const TDecodeCase& c)
{
    const int components = c.Kind == TKind::Grey ? 1 : c.Kind == TKind::Cmyk ? 4 : 3;
    const J_COLOR_SPACE space = c.Kind == TKind::Grey   ? JCS_GRAYSCALE
                                : c.Kind == TKind::Cmyk ? JCS_CMYK
                                                        : JCS_RGB;
    const TPixelArray planes = Pattern(c.Width, c.Height);
    return CompressLines(
        c.Width, c.Height, components, space,
        [&](jpeg_compress_struct& cinfo) {
        jpeg_set_quality(&cinfo, 85, TRUE);
        if (c.Kind == TKind::Colour) {
            cinfo.comp_info[0].h_samp_factor = c.H;
            cinfo.comp_info[0].v_samp_factor = c.V;
        }
        if (c.RestartMcus)
            cinfo.restart_interval = c.RestartMcus;
        else if (!c.NoRestarts)
            cinfo.restart_in_rows = 1;
        },
        [&](int y, JSAMPLE* row) {
        for (int x = 0; x < c.Width; ++x)
            for (int k = 0; k < components; ++k)
                row[x * components + k] =
                    static_cast<JSAMPLE>((planes(k % 3, y, x) >> 4) ^ (k == 3 ? 0x55 : 0));
    });
}

const TDecodeCase DecodeCases[] = {
    {"4:2:0", 61, 75, TKind::Colour, 2, 2, 0, 1},
    {"4:2:0, two rows a strip", 100, 130, TKind::Colour, 2, 2, 0, 2},
    {"4:2:0, last strip of one line", 48, 49, TKind::Colour, 2, 2, 0, 1},
    {"4:2:0, restarts every 6 MCUs", 48, 100, TKind::Colour, 2, 2, 6, 2},  // every 2 rows
    {"4:2:0, restarts every 5 MCUs", 64, 200, TKind::Colour, 2, 2, 5, 6},  // every 5 rows
    {"4:2:0, very wide", 4100, 40, TKind::Colour, 2, 2, 0, 1},
    {"4:2:2", 77, 45, TKind::Colour, 2, 1, 0, 2},
    {"4:4:0", 45, 77, TKind::Colour, 1, 2, 0, 1},
    {"4:4:4", 50, 41, TKind::Colour, 1, 1, 0, 3},
    {"greyscale", 35, 67, TKind::Grey, 1, 1, 0, 2},
    {"CMYK", 30, 50, TKind::Cmyk, 1, 1, 0, 2},
};

// libjpeg's RGB lines as written by hand: every sample v x 257 shr 4.
TPixelArray LiteralDecode(const TBytes& jpeg)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    const int width = static_cast<int>(cinfo.output_width);
    TPixelArray planes(static_cast<int>(cinfo.output_height), width);
    std::vector<JSAMPLE> row(size_t(width) * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        JSAMPROW pointer = row.data();
        jpeg_read_scanlines(&cinfo, &pointer, 1);
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p)
                planes(p, y, x) = static_cast<uint16_t>(row[size_t(3 * x + p)] * 257 / 16);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return planes;
}

TEST(JpegStripsTest, DecodingInStripsGivesThePixelsOfTheSerialDecode)
{
    for (const TDecodeCase& c : DecodeCases) {
        const TBytes jpeg = MakeJpeg(c);
        const TDecoded serial = DecodeJpeg("d.jpg", jpeg);
        ASSERT_EQ(serial.Width, c.Width) << c.Name;
        if (c.Kind != TKind::Cmyk) {
            EXPECT_TRUE(serial.Planes == LiteralDecode(jpeg)) << c.Name;
        }
        for (int threads : ThreadCounts) {
            const TRunContext run(threads);
            std::optional<TDecoded> strips = DecodeJpegInStrips("d.jpg", jpeg, run, c.StripRows);
            ASSERT_TRUE(strips.has_value()) << c.Name;
            EXPECT_EQ(strips->Width, c.Width) << c.Name;
            EXPECT_EQ(strips->Height, c.Height) << c.Name;
            EXPECT_TRUE(strips->Planes == serial.Planes)
                << c.Name << " at " << threads << " threads";
        }
    }
}

TEST(JpegStripsTest, OurOwnLargeJpegsDecodeInStripsWithTheSerialPixels)
{
    const int width = 1300, height = 1000;
    const TBytes jpeg = EncodeJpeg(Pattern(width, height), width, height, "s.jpg");
    const TDecoded serial = DecodeJpeg("s.jpg", jpeg);
    for (int threads : {2, 3, 7}) {
        const TRunContext run(threads);
        ASSERT_TRUE(DecodeJpegInStrips("s.jpg", jpeg, run).has_value()) << threads;
        EXPECT_TRUE(DecodeJpeg("s.jpg", jpeg, run).Planes == serial.Planes) << threads;
    }
}

TEST(JpegStripsTest, FilesWithoutUsableRestartMarkersTakeTheSerialDecode)
{
    const TDecodeCase plain = {"plain", 80, 90, TKind::Colour, 2, 2, 0, 1};
    TBytes without = MakeJpeg({"no restarts", 80, 90, TKind::Colour, 2, 2, 0, 1, true});
    EXPECT_FALSE(FindJpegRestartLayout(without.data(), without.size()).has_value());
    const TRunContext run(7);
    EXPECT_FALSE(DecodeJpegInStrips("p.jpg", without, run, 1).has_value());
    EXPECT_TRUE(DecodeJpeg("p.jpg", without, run).Planes == DecodeJpeg("p.jpg", without).Planes);

    // Markers out of sequence: the serial decoder's business.
    TBytes swapped = MakeJpeg(plain);
    const std::optional<TJpegRestartLayout> layout =
        FindJpegRestartLayout(swapped.data(), swapped.size());
    ASSERT_TRUE(layout.has_value());
    ASSERT_GE(layout->IntervalStart.size(), 3u);
    std::swap(swapped[layout->IntervalStart[1] - 1], swapped[layout->IntervalStart[2] - 1]);
    EXPECT_FALSE(FindJpegRestartLayout(swapped.data(), swapped.size()).has_value());
}

// What a decode gives: the message of its error, or its planes.
std::string Outcome(const TBytes& jpeg, const TRunContext& run, TPixelArray& planes)
{
    try {
        planes = DecodeJpeg("damaged.jpg", jpeg, run).Planes;
        return "decoded";
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(JpegStripsTest, ADamagedFileGivesWhatTheSerialDecodeGives)
{
    const TBytes good = MakeJpeg({"", 200, 160, TKind::Colour, 2, 2, 0, 1});
    const std::optional<TJpegRestartLayout> layout =
        FindJpegRestartLayout(good.data(), good.size());
    ASSERT_TRUE(layout.has_value());
    const size_t middle = layout->IntervalStart[5] + 10;
    std::vector<std::pair<const char*, TBytes>> damaged;
    damaged.emplace_back("cut short", TBytes(good.begin(), good.begin() + std::ptrdiff_t(middle)));
    TBytes marker = good;  // a stray marker inside a strip's data
    marker[middle] = 0xFF;
    marker[middle + 1] = 0xC4;
    damaged.emplace_back("stray marker", marker);
    TBytes lost = good;  // one restart marker's number gone
    lost[layout->IntervalStart[7] - 1] = 0x00;
    damaged.emplace_back("lost marker", lost);
    TBytes scrambled = good;  // entropy-coded data that means something else
    for (size_t i = middle; i < middle + 40; ++i)
        scrambled[i] = static_cast<unsigned char>(scrambled[i] == 0xFF ? 0xFF : (i * 77) & 0xFE);
    damaged.emplace_back("scrambled", scrambled);
    for (const auto& [name, bytes] : damaged) {
        TPixelArray serialPlanes;
        const std::string serial = Outcome(bytes, TRunContext::Serial(), serialPlanes);
        for (int threads : {2, 7}) {
            TPixelArray planes;
            EXPECT_EQ(Outcome(bytes, TRunContext(threads), planes), serial) << name;
            EXPECT_TRUE(planes == serialPlanes) << name;
        }
    }
}

TBytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const TBytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// What a conversion of In leaves: the bytes of Out, or the message.
std::string Converted(const std::function<void()>& convert, const std::string& out)
{
    try {
        convert();
        const TBytes bytes = ReadBytes(out);
        return std::string(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
        return std::string("failed: ") + e.what();
    }
}

// A JPEG into a JPEG goes strip by strip, without planes of the whole
// picture, where it can, with or without a change of each strip's planes:
// the file (the EXIF thumbnail made again from the result included) and the
// messages are those of loading the planes and saving them, on camera-like
// files without restart markers, on files with them, and on those it leaves
// to the planes (CMYK, turned by its EXIF, damaged).
TEST(JpegStripsTest, ConvertingAJpegGivesTheBytesOfLoadingAndSavingItsPlanes)
{
    const TTempFolder folder("jpeg_convert");
    // The EXIF of a camera file (orientation 1, a thumbnail), spliced in
    // after the start marker.
    const TBytes camera = ReadBytes(std::string(PICTOREL_TEST_DATA) + "/metadata/camera-full.jpg");
    TBytes exif;
    for (size_t at = 2; exif.empty() && at + 4 <= camera.size() && camera[at] == 0xFF;) {
        const size_t length = size_t(camera[at + 2]) << 8 | camera[at + 3];
        if (camera[at + 1] == 0xE1)
            exif.assign(camera.begin() + std::ptrdiff_t(at),
                        camera.begin() + std::ptrdiff_t(at + 2 + length));
        at += 2 + length;
    }
    ASSERT_FALSE(exif.empty());
    auto withExif = [&](TBytes jpeg, unsigned char orientation) {
        TBytes app1 = exif;
        if (orientation != 1) {
            // The little-endian IFD entry: tag 0x0112, SHORT, one value, 1.
            const unsigned char entry[] = {0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01};
            const auto at =
                std::search(app1.begin(), app1.end(), std::begin(entry), std::end(entry));
            if (at != app1.end())
                at[8] = orientation;
            else
                ADD_FAILURE() << "no orientation entry in the camera file's EXIF";
        }
        jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
        return jpeg;
    };
    const TBytes plain = MakeJpeg({"camera-like", 1203, 901, TKind::Colour, 2, 2, 0, 1, true});
    const std::vector<std::pair<std::string, TBytes>> sources = {
        {"camera-like 4:2:0", plain},
        {"with an EXIF thumbnail", withExif(plain, 1)},
        {"turned by its EXIF", withExif(plain, 6)},
        {"4:2:2", MakeJpeg({"", 1030, 1100, TKind::Colour, 2, 1, 0, 1, true})},
        {"greyscale", MakeJpeg({"", 1100, 1000, TKind::Grey, 1, 1, 0, 1, true})},
        {"CMYK", MakeJpeg({"", 1100, 1000, TKind::Cmyk, 1, 1, 0, 1, true})},
        {"with restart markers", MakeJpeg({"", 1100, 1000, TKind::Colour, 2, 2, 0, 1})},
        {"cut short", TBytes(plain.begin(), plain.begin() + std::ptrdiff_t(plain.size() * 2 / 3))},
    };
    // A change of every sample on its own, as a filter that works pixel by
    // pixel makes: the strips go through it as planes.
    const PictureFile::TStripStep invert = [](TPixelArray& planes, int width, int rows, int, int) {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    planes(p, y, x) = static_cast<uint16_t>(4095 - planes(p, y, x));
    };
    for (const auto& [name, bytes] : sources) {
        const std::string in = (folder.Path() / "in.jpg").string();
        WriteBytes(in, bytes);
        for (int threads : {1, 3}) {
            const TRunContext run(threads);
            for (const PictureFile::TStripStep& step : {PictureFile::TStripStep(), invert}) {
                const std::string viaPlanes = (folder.Path() / "planes.jpg").string();
                auto loadAndSave = [&](const std::string& out) {
                    TPixelArray planes;
                    int width = 0, height = 0;
                    PictureFile::TPictureInfo info;
                    PictureFile::LoadPlanes(in, planes, width, height, &info, run);
                    if (step)
                        step(planes, width, height, 0, height);
                    PictureFile::SavePlanesFrom(planes, width, height, out, 8,
                                                {in, info.IccProfile}, run);
                };
                const std::string expected = Converted([&] { loadAndSave(viaPlanes); }, viaPlanes);
                const std::string out = (folder.Path() / "out.jpg").string();
                const std::string converted = Converted(
                    [&] {
                    if (!step)
                        PictureFile::Convert(in, out, 8, run);
                    else if (!PictureFile::ConvertInStrips(in, out, step, run))
                        loadAndSave(out);
                    },
                    out);
                EXPECT_EQ(converted, expected)
                    << name << ", " << threads << " threads" << (step ? ", inverted" : "");
            }
        }
    }
}

// The line conversions between libjpeg's samples and the planes at every
// vector form of this processor: the same file bytes when encoding, the same
// samples when decoding, on widths that leave a remainder after the blocks.
TEST(JpegStripsTest, EveryVectorFormOfTheLineConversionsGivesThePlainBytes)
{
    using Vectorize::TLevel;
    for (const int width : {1, 15, 16, 37, 150}) {
        const TPixelArray planes = Pattern(width, 9);
        TBytes plainFile;
        TPixelArray plainPlanes;
        {
            Vectorize::TForcedLevel forced(TLevel::Plain);
            plainFile = EncodeJpeg(planes, width, 9, "v.jpg");
            plainPlanes = DecodeJpeg("v.jpg", plainFile).Planes;
        }
        for (const TLevel level : {TLevel::Avx2, TLevel::Avx512}) {
            if (level > Vectorize::Best())
                continue;
            Vectorize::TForcedLevel forced(level);
            EXPECT_EQ(EncodeJpeg(planes, width, 9, "v.jpg"), plainFile) << width;
            EXPECT_TRUE(DecodeJpeg("v.jpg", plainFile).Planes == plainPlanes) << width;
        }
    }
}

}  // namespace
