// Every format of tests/data/formats against the patterns its samples were
// made from (make_samples.py), damaged and oversized variants of each, the
// orientation and metadata of a camera JPEG, and 12 bits kept in and out.
#include "Fixtures.h"
#include "LibjpegCompress.h"
#include "LoadedPicture.h"
#include "MakePng.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <QImage>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string Samples = std::string(PICTOREL_TEST_DATA) + "/formats/";

std::vector<unsigned char> ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), {});
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

constexpr auto Load = &LoadPicture;

// The message of the EPictureError that a call throws, or "no error".
constexpr auto Refusal = &Fixture::Refusal<EPictureError>;

constexpr int W = 24, H = 16;

// The patterns of make_samples.py, as 12-bit planes.
TPixelArray Pattern8()
{
    TPixelArray p(H, W);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            p(0, y, x) = Expand8To12((11 * x + 3 * y) & 255);
            p(1, y, x) = Expand8To12((5 * x + 13 * y + 40) & 255);
            p(2, y, x) = Expand8To12((255 - 7 * x - 9 * y) & 255);
        }
    return p;
}

// A 16-bit ramp: exactly v shr 4 in the planes.
TPixelArray Pattern16()
{
    TPixelArray p(H, W);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            p(0, y, x) = static_cast<uint16_t>(((2731 * x + 977 * y) & 65535) >> 4);
            p(1, y, x) = static_cast<uint16_t>(((1567 * x + 3301 * y + 12345) & 65535) >> 4);
            p(2, y, x) = static_cast<uint16_t>(((65535 - 2003 * x - 1409 * y) & 65535) >> 4);
        }
    return p;
}

int GreyIndex(int x, int y)
{
    const int column = x >= 12 && x <= 14 ? 12 : x;
    return (16 + 9 * column + 5 * y) & 255;
}

// CUT without a palette file: the index is the grey level.
TPixelArray GreyPattern()
{
    TPixelArray p(H, W);
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                p(plane, y, x) = Expand8To12(GreyIndex(x, y));
    return p;
}

// The CEL sample's palette: colour i is (i & 63, (i >> 2) & 63, 63 - (i & 63))
// in 6-bit values, v x 65 in 12 bits.
TPixelArray CelPattern()
{
    TPixelArray p(H, W);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const int i = GreyIndex(x, y);
            p(0, y, x) = static_cast<uint16_t>((i & 63) * 65);
            p(1, y, x) = static_cast<uint16_t>(((i >> 2) & 63) * 65);
            p(2, y, x) = static_cast<uint16_t>((63 - (i & 63)) * 65);
        }
    return p;
}

// layers.pspimage: the pattern, and over it a red layer at (4, 2), 8 x 4,
// whose mask shows its left half.
TPixelArray LayeredPattern()
{
    TPixelArray p = Pattern8();
    for (int y = 2; y < 6; ++y)
        for (int x = 4; x < 8; ++x) {
            p(0, y, x) = MaxSample;
            p(1, y, x) = 0;
            p(2, y, x) = 0;
        }
    return p;
}

class PictureFormatsTest : public ::testing::Test {
protected:
    void TearDown() override { PictureFile::SetMaxMegapixels(PictureFile::DefaultMaxMegapixels); }
    std::string PathOf(const std::string& name) const
    {
        return (std::filesystem::path(folder.path().toStdString()) / name).string();
    }
    QTemporaryDir folder;
};

TEST_F(PictureFormatsTest, EveryLosslessSampleHoldsItsPatternExactly)
{
    const struct {
        const char* file;
        TPixelArray expected;
        const char* format;
        int bitDepth;
    } cases[] = {
        {"pattern.bmp", Pattern8(), "BMP", 8},
        {"pattern.png", Pattern8(), "PNG", 8},
        {"pattern.tga", Pattern8(), "Targa", 8},
        {"pattern.webp", Pattern8(), "WebP", 8},
        {"pattern.psd", Pattern8(), "Photoshop", 8},
        {"pattern.pcx", Pattern8(), "PCX", 8},
        {"pattern.sgi", Pattern8(), "SGI", 8},
        {"pattern.rgb", Pattern8(), "SGI", 8},
        {"pattern.rla", Pattern8(), "RLA", 8},
        {"pattern.cut", GreyPattern(), "CUT", 8},
        {"pattern.cel", CelPattern(), "Autodesk Animator", 6},
        {"pattern.psp", Pattern8(), "Paint Shop Pro", 8},
        {"layers.pspimage", LayeredPattern(), "Paint Shop Pro", 8},
        {"ramp16.png", Pattern16(), "PNG", 16},
        {"ramp16.tif", Pattern16(), "TIFF", 16},
        {"ramp16.psd", Pattern16(), "Photoshop", 16},
        {"ramp16.ppm", Pattern16(), "PPM", 16},
    };
    for (const auto& c : cases) {
        const TLoaded l = Load(Samples + c.file);
        EXPECT_EQ(l.Width, W) << c.file;
        EXPECT_EQ(l.Height, H) << c.file;
        EXPECT_EQ(l.Info.Format, c.format) << c.file;
        EXPECT_EQ(l.Info.BitDepth, c.bitDepth) << c.file;
        EXPECT_TRUE(l.Planes == c.expected) << c.file;
    }
}

TEST_F(PictureFormatsTest, LossyAndRenderedSamplesMatchTheirReferences)
{
    // HEIC: exactly what libheif's own heif-convert made of it.
    const TLoaded heic = Load(Samples + "pattern.heic");
    EXPECT_EQ(heic.Info.Format, "HEIF");
    EXPECT_TRUE(heic.Planes == Load(Samples + "pattern.heic.png").Planes);

    // EPS at 72 dpi: its 40 x 30 bounding box, red left, blue right, a green
    // square in the middle (PostScript's y runs upwards).
    const TLoaded eps = Load(Samples + "pattern.eps");
    ASSERT_EQ(eps.Width, 40);
    ASSERT_EQ(eps.Height, 30);
    auto pixel = [&](int x, int y) {
        return std::array<int, 3>{eps.Planes(0, y, x), eps.Planes(1, y, x), eps.Planes(2, y, x)};
    };
    EXPECT_EQ(pixel(2, 2), (std::array<int, 3>{4095, 0, 0}));
    EXPECT_EQ(pixel(37, 27), (std::array<int, 3>{0, 0, 4095}));
    EXPECT_EQ(pixel(20, 15), (std::array<int, 3>{0, 4095, 0}));
    // The same PostScript inside a DOS EPS wrapper (offset 30, no preview).
    const std::vector<unsigned char> postScript = ReadBytes(Samples + "pattern.eps");
    std::vector<unsigned char> wrapped = {0xc5, 0xd0, 0xd3, 0xc6, 30, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        wrapped.push_back(static_cast<unsigned char>(postScript.size() >> (8 * i)));
    wrapped.resize(28, 0);
    wrapped.push_back(0xff);
    wrapped.push_back(0xff);
    wrapped.insert(wrapped.end(), postScript.begin(), postScript.end());
    WriteBytes(PathOf("dos.eps"), wrapped);
    EXPECT_TRUE(Load(PathOf("dos.eps")).Planes == eps.Planes);

    // Photo CD holds only its base size here: a vertical gradient from
    // #204080 to #e0c020, through Photo YCC (which ImageMagick's writer and
    // reader do not carry exactly): blue at the top, yellow at the bottom,
    // red rising all the way down.
    const std::vector<unsigned char> packed = ReadBytes(Samples + "photo.pcd.gz");
    std::vector<unsigned char> pcd(1 << 20);
    uLongf size = static_cast<uLongf>(pcd.size());
    z_stream stream{};
    stream.next_in = const_cast<unsigned char*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = pcd.data();
    stream.avail_out = static_cast<uInt>(size);
    ASSERT_EQ(inflateInit2(&stream, 16 + MAX_WBITS), Z_OK);
    ASSERT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    pcd.resize(stream.total_out);
    inflateEnd(&stream);
    WriteBytes(PathOf("photo.pcd"), pcd);
    const TLoaded photo = Load(PathOf("photo.pcd"));
    ASSERT_EQ(photo.Width, 768);
    ASSERT_EQ(photo.Height, 512);
    // Below its base size's 0.39 megapixels it is refused before decoding.
    PictureFile::SetMaxMegapixels(0.3);
    EXPECT_NE(
        Refusal([&] { Load(PathOf("photo.pcd")); }).find("768 x 512 pixels, more than the limit"),
        std::string::npos);
    PictureFile::SetMaxMegapixels(PictureFile::DefaultMaxMegapixels);
    EXPECT_GT(photo.Planes(2, 4, 384), photo.Planes(0, 4, 384) + 1000);
    EXPECT_GT(photo.Planes(0, 507, 384), photo.Planes(2, 507, 384) + 1000);
    for (int y = 16; y < 512; y += 16)
        EXPECT_GE(photo.Planes(0, y, 384) + 16, photo.Planes(0, y - 16, 384)) << y;
}

TEST_F(PictureFormatsTest, CameraRawOpensWithItsWhiteBalanceAt16Bits)
{
    // A flat mosaic, brighter on the right, with a neutral white balance:
    // grey on both halves.
    const TLoaded raw = Load(Samples + "camera.dng");
    EXPECT_EQ(raw.Info.Format, "camera raw");
    EXPECT_EQ(raw.Info.BitDepth, 16);
    ASSERT_EQ(raw.Width, 32);
    ASSERT_EQ(raw.Height, 24);
    for (int x : {4, 27}) {
        const int r = raw.Planes(0, 12, x), g = raw.Planes(1, 12, x), b = raw.Planes(2, 12, x);
        EXPECT_NEAR(r, g, g / 50 + 1) << x;
        EXPECT_NEAR(b, g, g / 50 + 1) << x;
    }
    EXPECT_GT(raw.Planes(1, 12, 27), raw.Planes(1, 12, 4) + 500);
}

// Upright holds Stored turned a quarter clockwise (orientation 6) or
// anticlockwise (8): the stored top-left pixel lands top right, or bottom left.
void ExpectTurned(const TLoaded& stored, const TLoaded& upright, bool clockwise, const char* what)
{
    ASSERT_EQ(upright.Width, stored.Height) << what;
    ASSERT_EQ(upright.Height, stored.Width) << what;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < stored.Height; ++y)
            for (int x = 0; x < stored.Width; ++x) {
                const int ux = clockwise ? stored.Height - 1 - y : y;
                const int uy = clockwise ? x : stored.Width - 1 - x;
                ASSERT_EQ(upright.Planes(p, uy, ux), stored.Planes(p, y, x))
                    << what << " " << x << "," << y;
            }
}

TEST_F(PictureFormatsTest, TurnedCameraPicturesOpenUpright)
{
    // camera.jpg holds plain.jpg's pixels with EXIF orientation 6.
    const TLoaded jpeg = Load(Samples + "camera.jpg");
    EXPECT_EQ(jpeg.Info.Orientation, 6);
    ExpectTurned(Load(Samples + "plain.jpg"), jpeg, true, "JPEG");
    // turned.tif holds the 8-bit pattern with TIFF orientation 8.
    TLoaded stored;
    stored.Planes = Pattern8();
    stored.Width = W;
    stored.Height = H;
    const TLoaded tiff = Load(Samples + "turned.tif");
    EXPECT_EQ(tiff.Info.Orientation, 8);
    ExpectTurned(stored, tiff, false, "TIFF");
    // turned.dng is camera.dng with orientation 6, turned by LibRaw.
    const TLoaded raw = Load(Samples + "turned.dng");
    EXPECT_EQ(raw.Info.Orientation, 6);
    ExpectTurned(Load(Samples + "camera.dng"), raw, true, "DNG");
}

TEST_F(PictureFormatsTest, ASavedJpegKeepsTheCamerasMetadata)
{
    // camera.heic holds camera.jpg's EXIF and ICC profile (HEIF turns
    // pictures by boxes of its own, so it opens as stored).
    for (const char* camera : {"camera.jpg", "camera.heic"}) {
        const TLoaded upright = Load(Samples + camera);
        const std::string out = PathOf(std::string(camera) + ".jpg");
        PictureFile::SavePlanes(upright.Planes, upright.Width, upright.Height, out, 8,
                                Samples + camera);

        auto source = Exiv2::ImageFactory::open(Samples + "camera.jpg");
        source->readMetadata();
        auto saved = Exiv2::ImageFactory::open(out);
        saved->readMetadata();
        const Exiv2::ExifData& exif = saved->exifData();
        auto text = [&](const char* key) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            return it == exif.end() ? std::string("(missing)") : it->toString();
        };
        EXPECT_EQ(text("Exif.Photo.DateTimeOriginal"), "2024:05:17 10:20:30") << camera;
        EXPECT_EQ(text("Exif.Image.Model"), "Test camera") << camera;
        EXPECT_EQ(text("Exif.Image.Make"), "Pictorel") << camera;
        EXPECT_EQ(text("Exif.Image.Orientation"), "1") << camera;
        EXPECT_EQ(text("Exif.Photo.PixelXDimension"), std::to_string(upright.Width)) << camera;
        EXPECT_EQ(text("Exif.Photo.PixelYDimension"), std::to_string(upright.Height)) << camera;
        ASSERT_TRUE(source->iccProfileDefined());
        ASSERT_TRUE(saved->iccProfileDefined()) << camera;
        EXPECT_EQ(saved->iccProfile()->size_, source->iccProfile()->size_) << camera;
        EXPECT_EQ(std::memcmp(saved->iccProfile()->pData_, source->iccProfile()->pData_,
                              static_cast<size_t>(source->iccProfile()->size_)),
                  0)
            << camera;
        // It opens as it was saved, not turned once more.
        const TLoaded again = Load(out);
        EXPECT_EQ(again.Info.Orientation, 1) << camera;
        EXPECT_EQ(again.Width, upright.Width) << camera;
    }

    // Without a source nothing is carried over.
    const TLoaded plain = Load(Samples + "plain.jpg");
    PictureFile::SavePlanes(plain.Planes, plain.Width, plain.Height, PathOf("bare.jpg"));
    auto bare = Exiv2::ImageFactory::open(PathOf("bare.jpg"));
    bare->readMetadata();
    EXPECT_TRUE(bare->exifData().empty());
}

TEST_F(PictureFormatsTest, DamagedFilesAreRefusedAndTheCallersPictureStays)
{
    const char* files[] = {"pattern.bmp", "pattern.gif", "pattern.png",    "ramp16.png",
                           "ramp16.tif",  "pattern.tga", "pattern.webp",   "pattern.psd",
                           "pattern.pcx", "pattern.sgi", "pattern.cut",    "pattern.rla",
                           "pattern.cel", "ramp16.ppm",  "camera.jpg",     "pattern.heic",
                           "camera.dng",  "pattern.psp", "layers.pspimage"};
    for (const char* file : files) {
        const std::vector<unsigned char> whole = ReadBytes(Samples + file);
        for (const double kept : {0.5, 0.8, 0.97}) {
            TPixelArray planes = Pattern8();
            const std::string name = "cut_" + std::to_string(int(kept * 100)) + "_" + file;
            WriteBytes(PathOf(name), std::vector<unsigned char>(
                                         whole.begin(), whole.begin() + long(whole.size() * kept)));
            int width = 7, height = 5;
            const std::string message =
                Refusal([&] { PictureFile::LoadPlanes(PathOf(name), planes, width, height); });
            EXPECT_NE(message.find(name), std::string::npos) << message;
            EXPECT_EQ(width, 7) << name;
            EXPECT_EQ(height, 5) << name;
            EXPECT_TRUE(planes == Pattern8()) << name;
        }
    }
}

// Every strict prefix of these samples is refused (no reader invents the
// rest), and no byte value at any of
// their first 64 positions crashes a reader: it loads or is refused. Under
// the sanitizer build this walks the bounds checks of our own readers and
// structure checks. A low pixel limit keeps sizes blown up by a changed byte
// from allocating much.
// A Paint Shop Pro file of 1450 bytes (found by fuzzing) declares a 24 x
// 5505040 canvas and holds no layer pixels: it is refused before a canvas of
// that size is made, not shown as a white picture made up by the reader.
TEST_F(PictureFormatsTest, APaintShopProFileWithoutLayerPixelsIsRefused)
{
    EXPECT_NE(Refusal([&] {
                  Load(Samples + "no-layer-pixels.psp");
              }).find("no visible raster layer holds pixels"),
              std::string::npos);
}

TEST_F(PictureFormatsTest, EveryPrefixIsRefusedAndNoHeaderByteCrashes)
{
    PictureFile::SetMaxMegapixels(0.001);
    for (const char* file : {"pattern.psp", "layers.pspimage", "pattern.cel", "pattern.rla",
                             "ramp16.ppm", "pattern.bmp", "pattern.png", "pattern.psd",
                             "pattern.sgi", "pattern.tga", "camera.jpg"}) {
        const std::vector<unsigned char> whole = ReadBytes(Samples + file);
        // Each variant under a new name: rewriting one file over and over
        // makes the file system flush it every time.
        int variant = 0;
        auto write = [&](const std::vector<unsigned char>& bytes) {
            const std::string name = PathOf(std::to_string(variant++) + "_" + file);
            WriteBytes(name, bytes);
            return name;
        };
        for (size_t size = 0; size < whole.size(); ++size) {
            const std::string name =
                write(std::vector<unsigned char>(whole.begin(), whole.begin() + long(size)));
            ASSERT_NE(Refusal([&] { Load(name); }), "no error") << file << " cut to " << size;
            std::filesystem::remove(name);
        }
        for (size_t at = 0; at < std::min<size_t>(64, whole.size()); ++at)
            for (const unsigned char value : {0x00, 0x01, 0x7f, 0x80, 0xff}) {
                std::vector<unsigned char> changed = whole;
                changed[at] = value;
                const std::string name = write(changed);
                try {
                    Load(name);
                } catch (const EPictureError&) {
                }
                std::filesystem::remove(name);
            }
    }
}

TEST_F(PictureFormatsTest, PictureDataShorterThanItsHeaderIsRefused)
{
    // A complete 4 x 4 GIF whose LZW data holds 2 pixels (clear, 0, 1, end).
    const std::vector<unsigned char> gif = {
        'G', 'I',  'F', '8', '9', 'a', 4, 0, 4, 0, 0x80, 0, 0, 0,    0,    0, 255, 255,
        255, 0x2c, 0,   0,   0,   0,   4, 0, 4, 0, 0,    2, 2, 0x44, 0x0a, 0, 0x3b};
    WriteBytes(PathOf("short.gif"), gif);
    EXPECT_NE(Refusal([&] {
                  Load(PathOf("short.gif"));
              }).find("the picture data ends before its last pixel"),
              std::string::npos);
    // The same with the 16 pixels it promises (a run of the first colour
    // through codes 0, 6, 7, 8, 9: 1 + 2 + 3 + 4 + 5 pixels, then 0).
    std::vector<unsigned char> full = gif;
    full.resize(30);
    uint32_t bits = 0;
    unsigned count = 0;
    std::vector<unsigned char> lzw;
    auto put = [&](unsigned code, unsigned size) {
        bits |= code << count;
        count += size;
        while (count >= 8) {
            lzw.push_back(static_cast<unsigned char>(bits & 255));
            bits >>= 8;
            count -= 8;
        }
    };
    put(4, 3);
    put(0, 3);
    put(6, 3);
    put(7, 3);
    put(8, 4);
    put(9, 4);
    put(0, 4);
    put(5, 4);
    if (count)
        lzw.push_back(static_cast<unsigned char>(bits));
    full.push_back(static_cast<unsigned char>(lzw.size()));
    full.insert(full.end(), lzw.begin(), lzw.end());
    full.push_back(0);
    full.push_back(0x3b);
    WriteBytes(PathOf("full.gif"), full);
    const TLoaded whole = Load(PathOf("full.gif"));
    EXPECT_EQ(whole.Width, 4);
    EXPECT_EQ(whole.Planes(1, 3, 3), 0);
    // A GIF shows its first picture: one cut inside a second frame (an
    // animation cut short) opens as that first picture.
    std::vector<unsigned char> animation(full.begin(), full.end() - 1);  // without the trailer
    animation.insert(animation.end(), {0x2c, 0, 0, 0, 0, 4, 0, 4, 0, 0, 2, 2, 0x44});
    WriteBytes(PathOf("cut-animation.gif"), animation);
    const TLoaded first = Load(PathOf("cut-animation.gif"));
    EXPECT_EQ(first.Width, 4);
    EXPECT_TRUE(first.Planes == whole.Planes);
}

TEST_F(PictureFormatsTest, ThePixelLimitRefusesFromTheHeader)
{
    PictureFile::SetMaxMegapixels(0.0003);  // 300 pixels: every sample is larger
    for (const char* file :
         {"pattern.bmp", "pattern.gif", "pattern.png", "ramp16.tif", "pattern.tga", "pattern.webp",
          "pattern.psd", "pattern.pcx", "pattern.sgi", "pattern.cut", "pattern.rla", "pattern.cel",
          "ramp16.ppm", "camera.jpg", "pattern.heic", "camera.dng", "pattern.eps", "pattern.psp"}) {
        const std::string message = Refusal([&] { Load(Samples + file); });
        EXPECT_NE(message.find("more than the limit of 0.0003 megapixels"), std::string::npos)
            << file << ": " << message;
    }
    PictureFile::SetMaxMegapixels(0);
    EXPECT_EQ(PictureFile::MaxMegapixels(), PictureFile::DefaultMaxMegapixels);

    // A small JPEG whose header says 30000 x 30000 is refused before
    // anything is allocated for it (its planes would take 5.4 GB).
    std::vector<unsigned char> jpeg = ReadBytes(Samples + "plain.jpg");
    size_t sof = 2;
    while (sof + 9 < jpeg.size() &&
           !(jpeg[sof] == 0xff && (jpeg[sof + 1] == 0xc0 || jpeg[sof + 1] == 0xc2)))
        sof += 2 + ((jpeg[sof + 2] << 8) | jpeg[sof + 3]);
    ASSERT_LT(sof + 9, jpeg.size());
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = 30000 >> 8;
        jpeg[at + 1] = 30000 & 255;
    }
    WriteBytes(PathOf("huge.jpg"), jpeg);
    EXPECT_NE(Refusal([&] {
                  Load(PathOf("huge.jpg"));
              }).find("30000 x 30000 pixels, more than the limit of 400 megapixels"),
              std::string::npos);
}

// Small files whose headers claim pictures far larger than their data can
// hold: each is refused from its structure, before the picture's memory is
// allocated, not after (or instead of) a large allocation.
std::vector<unsigned char> BigEndian16(std::vector<unsigned char> bytes, size_t at, int value)
{
    bytes[at] = static_cast<unsigned char>((value >> 8) & 255);
    bytes[at + 1] = static_cast<unsigned char>(value & 255);
    return bytes;
}

// An RLA header for Width x Height 8-bit RGB, every scanline's offset
// pointing at the one record that follows the table (a run of the width).
std::vector<unsigned char> SharedScanlineRla(int width, int height)
{
    std::vector<unsigned char> rla(740);
    rla = BigEndian16(rla, 10, width - 1);
    rla = BigEndian16(rla, 14, height - 1);
    rla = BigEndian16(rla, 20, 3);
    rla = BigEndian16(rla, 658, 8);
    const uint32_t record = 740 + 4 * uint32_t(height);
    for (int i = 0; i < height; ++i)
        for (int k = 0; k < 4; ++k)
            rla.push_back(static_cast<unsigned char>(record >> (24 - 8 * k)));
    for (int c = 0; c < 3; ++c) {
        std::vector<unsigned char> packets;
        for (int left = width; left > 0; left -= 128) {
            packets.push_back(static_cast<unsigned char>(std::min(left, 128) - 1));
            packets.push_back(200);
        }
        rla.push_back(static_cast<unsigned char>(packets.size() >> 8));
        rla.push_back(static_cast<unsigned char>(packets.size() & 255));
        rla.insert(rla.end(), packets.begin(), packets.end());
    }
    return rla;
}

TEST_F(PictureFormatsTest, DataTooSmallForItsHeaderIsRefusedBeforeAllocating)
{
    // 20000 x 20000 (the whole default limit) from 80 KB: its planes would
    // take 2.4 GB.
    WriteBytes(PathOf("shared.rla"), SharedScanlineRla(20000, 20000));
    EXPECT_NE(Refusal([&] { Load(PathOf("shared.rla")); }).find("two scanlines share their data"),
              std::string::npos);
    // The same picture with one line is well formed and reads.
    WriteBytes(PathOf("one.rla"), SharedScanlineRla(300, 1));
    const TLoaded one = Load(PathOf("one.rla"));
    EXPECT_EQ(one.Width, 300);
    EXPECT_EQ(one.Planes(0, 0, 299), Expand8To12(200));
    // Records shorter than a scanline of the width can be.
    std::vector<unsigned char> thin = SharedScanlineRla(300, 1);
    thin = BigEndian16(thin, 10, 29999);
    WriteBytes(PathOf("thin.rla"), thin);
    EXPECT_NE(Refusal([&] { Load(PathOf("thin.rla")); }).find("does not match the picture's width"),
              std::string::npos);

    // A Paint Shop Pro layer may not be larger than its canvas, and a
    // compressed channel must be long enough to hold the layer's samples.
    const std::vector<unsigned char> psp = ReadBytes(Samples + "layers.pspimage");
    auto find =
        [&](const std::vector<unsigned char>& bytes, const std::vector<unsigned char>& what) {
        return size_t(std::search(bytes.begin(), bytes.end(), what.begin(), what.end()) -
                      bytes.begin());
    };
    // The second layer's saved rectangle follows its name and type: (4, 2)
    // to (12, 6); its right edge moved out, the rectangle outgrows the
    // 24 x 16 canvas.
    const std::vector<unsigned char> rect = {4, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 6, 0, 0, 0};
    const size_t first = find(psp, rect);
    ASSERT_LT(first, psp.size());
    std::vector<unsigned char> wide = psp;
    for (size_t at : {first + 8, first + 24}) {  // the image and saved rectangles
        wide[at] = 44;  // 40 wide: twice the canvas, a tenth of what was let through
    }
    WriteBytes(PathOf("wide.pspimage"), wide);
    EXPECT_NE(
        Refusal([&] { Load(PathOf("wide.pspimage")); }).find("a layer is larger than the picture"),
        std::string::npos);
    // 1450 bytes (found by fuzzing) claiming a 24 x 7733264 canvas under one
    // small layer: 1.6 GB of white picture, refused before it is made.
    EXPECT_NE(Refusal([&] {
                  Load(Samples + "huge-canvas.psp");
              }).find("its 24 x 7733264 canvas is far larger than its layers and its data"),
              std::string::npos);
}

// A little-endian 2 x 1 8-bit TIFF: grey, or palette with or without its
// colour map, and an X resolution (a RATIONAL) stored last, cut to Keep of
// its 8 bytes.
std::vector<unsigned char> SmallTiff(bool palette, bool colourMap, size_t keep)
{
    std::vector<std::array<uint32_t, 4>> entries = {{256, 3, 1, 2},
                                                    {257, 3, 1, 1},
                                                    {258, 3, 1, 8},
                                                    {259, 3, 1, 1},
                                                    {262, 3, 1, palette ? 3u : 1u},
                                                    {273, 4, 1, 0},
                                                    {277, 3, 1, 1},
                                                    {278, 3, 1, 1},
                                                    {279, 4, 1, 2},
                                                    {282, 5, 1, 0}};
    if (colourMap)
        entries.insert(entries.end() - 1, {320, 3, 768, 0});
    const uint32_t ifdBytes = 2 + 12 * uint32_t(entries.size()) + 4;
    const uint32_t pixels = 8 + ifdBytes, map = pixels + 2,
                   resolution = map + (colourMap ? 1536 : 0);
    std::vector<unsigned char> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            t.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    put(uint32_t(entries.size()), 2);
    for (auto [tag, type, count, value] : entries) {
        put(tag, 2);
        put(type, 2);
        put(count, 4);
        value = tag == 273 ? pixels : tag == 320 ? map : tag == 282 ? resolution : value;
        put(value, type == 3 && count == 1 ? 2 : 4);
        if (type == 3 && count == 1)
            put(0, 2);
    }
    put(0, 4);
    t.insert(t.end(), {7, 200});
    for (uint32_t i = 0; colourMap && i < 768; ++i)
        put((i % 256) * 257, 2);
    put(72, 4);
    put(1, 4);
    t.resize(t.size() - (8 - keep));
    return t;
}

TEST_F(PictureFormatsTest, TiffFieldsMustLieInsideTheFileAndPalettesNeedTheirColours)
{
    const struct {
        const char* name;
        bool palette, colourMap;
        size_t keep;
        const char* said;  // nullptr: it reads
    } cases[] = {
        {"grey.tif", false, false, 8, nullptr},
        {"cut-rational.tif", false, false, 5, "field 282 lies outside the file"},
        {"palette.tif", true, true, 8, nullptr},
        {"palette-without-colours.tif", true, false, 8, "a palette picture without its colour map"},
    };
    for (const auto& c : cases) {
        WriteBytes(PathOf(c.name), SmallTiff(c.palette, c.colourMap, c.keep));
        const std::string said = Refusal([&] { Load(PathOf(c.name)); });
        if (c.said)
            EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        else
            EXPECT_EQ(said, "no error") << c.name;
    }
    // The palette's entry 200 is grey 200 here, as the map was written.
    EXPECT_EQ(Load(PathOf("palette.tif")).Planes(1, 0, 1), Expand8To12(200));
}

// The ImageMagick of this system may refuse sizes below the pixel limit
// (Debian's policy.xml allows 16000 pixels a side and 128 megapixels): such
// a picture is refused naming the policy's limit, at once, and not with
// ImageMagick's "size 0 x 0" or "cache resources exhausted".
TEST_F(PictureFormatsTest, TheSystemsImageMagickPolicyIsNamedWhenItRefuses)
{
    // A 16-bit PNG (read by ImageMagick) of 17000 x 2.
    auto png16 = [](uint32_t width, uint32_t height) { return MakeZeroPng(width, height, 16, 2); };
    WriteBytes(PathOf("wide16.png"), png16(17000, 2));
    const std::string said = Refusal([&] { Load(PathOf("wide16.png")); });
    if (said.find("refused by the system's ImageMagick policy") == std::string::npos) {
        // No policy limits the width here: the picture reads.
        EXPECT_EQ(said, "no error");
        GTEST_SKIP() << "this system's ImageMagick allows 17000 pixels a side";
    }
    EXPECT_NE(said.find("refused by the system's ImageMagick policy: width 17000 exceeds "),
              std::string::npos)
        << said;
    // A picture within the policy reads as before.
    WriteBytes(PathOf("narrow16.png"), png16(300, 2));
    EXPECT_EQ(Load(PathOf("narrow16.png")).Info.BitDepth, 16);

    // 12000 x 11000 grey SGI, run-length rows (2 MB): within every side
    // limit, but its pixel cache (with ImageMagick's colour indices) passes
    // Debian's 1 GiB: the policy's cache limits are named, not "cache
    // resources exhausted" alone.
    const uint32_t width = 12000, height = 11000;
    std::vector<unsigned char> sgi(512, 0);
    const unsigned char header[] = {0x01,        0xda,         1, 1, 0, 2, width >> 8, width & 255,
                                    height >> 8, height & 255, 0, 1};
    std::copy(std::begin(header), std::end(header), sgi.begin());
    std::vector<unsigned char> row;
    for (uint32_t left = width; left > 0; left -= std::min<uint32_t>(left, 127))
        row.insert(row.end(), {static_cast<unsigned char>(std::min<uint32_t>(left, 127)), 0});
    row.push_back(0);
    auto put32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            sgi.push_back(static_cast<unsigned char>(v >> (24 - 8 * k)));
    };
    const uint32_t start = 512 + 8 * height;
    for (uint32_t i = 0; i < height; ++i)
        put32(start + i * uint32_t(row.size()));
    for (uint32_t i = 0; i < height; ++i)
        put32(uint32_t(row.size()));
    for (uint32_t i = 0; i < height; ++i)
        sgi.insert(sgi.end(), row.begin(), row.end());
    WriteBytes(PathOf("large.sgi"), sgi);
    const std::string cache = Refusal([&] { Load(PathOf("large.sgi")); });
    if (cache != "no error") {
        EXPECT_NE(cache.find("refused by the system's ImageMagick policy: a 12000 x 11000 picture "
                             "needs"),
                  std::string::npos)
            << cache;
    }
}

TEST_F(PictureFormatsTest, OnlyRegularFilesAreRead)
{
    ASSERT_EQ(::mkfifo(PathOf("pipe.jpg").c_str(), 0600), 0);
    std::filesystem::create_directory(PathOf("folder.png"));
    std::filesystem::create_symlink("/dev/zero", PathOf("device.bmp"));
    const std::pair<const char*, const char*> cases[] = {
        {"pipe.jpg", "is a FIFO (named pipe)"},
        {"folder.png", "is a folder"},
        {"device.bmp", "is a device"},
    };
    for (const auto& [name, said] : cases)
        EXPECT_NE(Refusal([&] { Load(PathOf(name)); }).find(said), std::string::npos) << name;
}

TEST_F(PictureFormatsTest, SixteenBitPngAndTiffCarryTwelveBitsBothWays)
{
    TPixelArray planes(3, 5);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                planes(p, y, x) =
                    static_cast<uint16_t>((p * 1361 + y * 977 + x * 401 + 4095) % 4096);
    planes(0, 0, 0) = 4095;
    planes(1, 0, 0) = 1;
    for (const char* name : {"deep.png", "deep.tif"}) {
        PictureFile::SavePlanes(planes, 5, 3, PathOf(name), 12);
        // Written as 16-bit samples s x 16 + s shr 8: 4095 is full scale.
        const QImage written(QString::fromStdString(PathOf(name)));
        ASSERT_EQ(written.depth(), 64) << name;
        EXPECT_EQ(written.pixelColor(0, 0).rgba64().red(), 65535) << name;
        EXPECT_EQ(written.pixelColor(0, 0).rgba64().green(), 16) << name;
        const TLoaded back = Load(PathOf(name));
        EXPECT_EQ(back.Info.BitDepth, 16) << name;
        EXPECT_TRUE(back.Planes == planes) << name;
    }
}

// libjpeg from a 32-bit bitmap, as the picture files encoded before they
// went straight from the planes.
std::vector<unsigned char> EncodeFromBitmap(const QImage& bitmap)
{
    const size_t rowBytes = size_t(bitmap.width()) * 4;
    return CompressLines(
        bitmap.width(), bitmap.height(), 4, JCS_EXT_BGRX,
        [](jpeg_compress_struct& cinfo) { jpeg_set_quality(&cinfo, 90, TRUE); },
        [&](int y, JSAMPLE* row) { std::memcpy(row, bitmap.constScanLine(y), rowBytes); });
}

TEST_F(PictureFormatsTest, JpegStraightFromThePlanesGivesTheBytesOfTheBitmapWay)
{
    const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
    const TLoaded l = Load(photo);
    PictureFile::SavePlanes(l.Planes, l.Width, l.Height, PathOf("direct.jpg"));
    EXPECT_EQ(ReadBytes(PathOf("direct.jpg")),
              EncodeFromBitmap(PictureFile::BitmapFromPlanes(l.Planes, l.Width, l.Height)));
    // And decoding went straight into the planes with the same pixels Qt's
    // own JPEG reader draws into a bitmap.
    EXPECT_TRUE(PictureFile::PlanesFromBitmap(
                    QImage(QString::fromStdString(photo)).convertToFormat(QImage::Format_RGB32)) ==
                l.Planes);
}

}  // namespace
