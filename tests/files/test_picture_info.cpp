// ReadInfo, which reads headers only, against LoadPlanes, which decodes: the
// same answers and the same refusals on every sample, and on JPEGs whose
// headers are long, cut short, or followed by a trailer.
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

using TBytes = std::vector<unsigned char>;

TBytes ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return TBytes((std::istreambuf_iterator<char>(file)), {});
}

void WriteBytes(const std::string& path, const TBytes& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// What LoadPlanes reports of a file, or its refusal, as one line.
std::string Decoded(const std::string& path)
{
    try {
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::TPictureInfo info;
        PictureFile::LoadPlanes(path, planes, width, height, &info);
        EXPECT_EQ(info.Width, width) << path;
        EXPECT_EQ(info.Height, height) << path;
        return info.Format + " " + std::to_string(width) + " x " + std::to_string(height) + ", " +
               std::to_string(info.BitDepth) + " bits, orientation " +
               std::to_string(info.Orientation);
    } catch (const EPictureError& e) {
        return e.what();
    }
}

// The same line from ReadInfo.
std::string FromHeader(const std::string& path)
{
    try {
        const PictureFile::TPictureInfo info = PictureFile::ReadInfo(path);
        return info.Format + " " + std::to_string(info.Width) + " x " +
               std::to_string(info.Height) + ", " + std::to_string(info.BitDepth) +
               " bits, orientation " + std::to_string(info.Orientation);
    } catch (const EPictureError& e) {
        return e.what();
    }
}

bool Refused(const std::string& line)
{
    return line.front() == '"';
}

// Every sample, good or damaged, in every format. The only files told apart
// are those whose damage lies inside their compressed pixels, which no
// header shows: their decode refuses them, their header is read.
TEST(PictureInfoTest, HeadersGiveWhatTheDecodeGivesForEverySample)
{
    const std::set<std::string> damagedPixelsOnly = {"fax-width.tif", "lzw-damaged.tif",
                                                     "lzw-damaged-alpha.tif"};
    const std::filesystem::path data(PICTOREL_TEST_DATA);
    std::set<std::string> formats;
    int refusals = 0;
    for (const std::filesystem::path& folder :
         {data, data / "formats", data / "formats" / "faults"})
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string path = entry.path().string();
            const std::string ext = PictureFile::Extension(path);
            if (!entry.is_regular_file() || ext == "py" || ext == "md" || ext == "gz")
                continue;
            const std::string decoded = Decoded(path);
            const std::string header = FromHeader(path);
            if (damagedPixelsOnly.count(entry.path().filename().string())) {
                EXPECT_TRUE(Refused(decoded)) << path;
                EXPECT_FALSE(Refused(header)) << path << ": " << header;
                continue;
            }
            EXPECT_EQ(header, decoded) << path;
            if (Refused(decoded))
                ++refusals;
            else
                formats.insert(decoded.substr(0, decoded.find(' ')));
        }
    // Every reader took part, and the damaged samples were there.
    EXPECT_GE(formats.size(), 18u);
    EXPECT_GE(refusals, 6);
}

// JPEGs built from tests/data/photo.jpg: a header longer than the first
// read, files cut inside the header and inside the compressed data, a
// trailer after the end marker (as motion photos carry), and a camera JPEG
// whose orientation turns its size.
TEST(PictureInfoTest, JpegHeadersOfEveryLengthAndEnding)
{
    const TBytes photo = ReadBytes(std::string(PICTOREL_TEST_DATA) + "/photo.jpg");
    ASSERT_GT(photo.size(), 4096u);
    TBytes longHeader(photo.begin(), photo.begin() + 2);
    for (int segment = 0; segment < 12; ++segment) {  // 12 APP15 segments of 60000 bytes
        const unsigned length = 60000;
        longHeader.insert(longHeader.end(), {0xff, 0xef, static_cast<unsigned char>(length >> 8),
                                             static_cast<unsigned char>(length & 0xff)});
        longHeader.insert(longHeader.end(), length - 2, static_cast<unsigned char>(segment));
    }
    longHeader.insert(longHeader.end(), photo.begin() + 2, photo.end());
    TBytes trailer = photo;
    for (int i = 0; i < 3 << 20; ++i)  // 3 MiB of something else, with 0xff bytes in it
        trailer.push_back(static_cast<unsigned char>(i * 37 + 1));
    const struct {
        const char* name;
        TBytes bytes;
        bool refused;
    } cases[] = {
        {"long-header.jpg", longHeader, false},
        {"cut-in-header.jpg", TBytes(longHeader.begin(), longHeader.begin() + 400000), true},
        {"cut-in-data.jpg", TBytes(photo.begin(), photo.end() - photo.size() / 3), true},
        {"cut-before-end-marker.jpg", TBytes(photo.begin(), photo.end() - 2), true},
        {"trailer.jpg", trailer, false},
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        const std::string path = folder.filePath(c.name).toStdString();
        WriteBytes(path, c.bytes);
        const std::string decoded = Decoded(path);
        EXPECT_EQ(Refused(decoded), c.refused) << c.name << ": " << decoded;
        EXPECT_EQ(FromHeader(path), decoded) << c.name;
    }
    const PictureFile::TPictureInfo turned =
        PictureFile::ReadInfo(std::string(PICTOREL_TEST_DATA) + "/formats/camera.jpg");
    EXPECT_EQ(turned.Orientation, 6);
    EXPECT_LT(turned.Width, turned.Height);  // stored 24 x 16, upright 16 x 24
}

// Files that are no pictures at all are refused as LoadPlanes refuses them.
TEST(PictureInfoTest, WhatIsNoPictureIsRefusedAlike)
{
    QTemporaryDir folder;
    const std::string empty = folder.filePath("empty.jpg").toStdString();
    WriteBytes(empty, {});
    const std::string text = folder.filePath("text.png").toStdString();
    WriteBytes(text, TBytes(100, 'a'));
    for (const std::string& path :
         {empty, text, folder.filePath("missing.jpg").toStdString(),
          folder.path().toStdString() + "/.jpg", folder.filePath("photo.xyz").toStdString()}) {
        const std::string decoded = Decoded(path);
        EXPECT_TRUE(Refused(decoded) || decoded.rfind("Unknown", 0) == 0) << path;
        EXPECT_EQ(FromHeader(path), decoded) << path;
    }
}

}  // namespace
