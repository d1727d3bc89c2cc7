// The layouts of tests/data/formats/faults (make_fault_samples.py) that
// readers get wrong: each readable one against the picture beside it (a
// 16-bit PPM checked against ImageMagick and Pillow when it was made), the
// others refused with the reason.
#include "Fixtures.h"
#include "LoadedPicture.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <unistd.h>

namespace {

const std::filesystem::path Faults =
    std::filesystem::path(PICTOREL_TEST_DATA) / "formats" / "faults";

TLoaded Load(const std::filesystem::path& path)
{
    return LoadPicture(path.string());
}

// The message of the EPictureError that a call throws, or "no error".
constexpr auto Refusal = &Fixture::Refusal<EPictureError>;

// Every fault sample with a picture beside it reads as that picture, sample
// for sample (the readers and the PPM scale n-bit samples the same way).
TEST(FormatFaultsTest, EverySampleHoldsThePictureItsReferencesRead)
{
    int samples = 0;
    for (const auto& entry : std::filesystem::directory_iterator(Faults)) {
        const std::filesystem::path file = entry.path();
        if (file.extension() == ".ppm")
            continue;
        std::filesystem::path reference = file;
        reference.replace_extension(".ppm");
        if (!std::filesystem::exists(reference))
            continue;
        const TLoaded expected = Load(reference);
        TLoaded got;
        ASSERT_EQ(Refusal([&] { got = Load(file); }), "no error") << file;
        EXPECT_EQ(got.Width, expected.Width) << file;
        EXPECT_EQ(got.Height, expected.Height) << file;
        int worst = 0;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < std::min(got.Height, expected.Height); ++y)
                for (int x = 0; x < std::min(got.Width, expected.Width); ++x)
                    worst =
                        std::max(worst, std::abs(got.Planes(p, y, x) - expected.Planes(p, y, x)));
        EXPECT_EQ(worst, 0) << file;
        ++samples;
    }
    EXPECT_GE(samples, 15);
}

TEST(FormatFaultsTest, WhatTheFileHeldIsReported)
{
    const struct {
        const char* file;
        const char* format;
        int bitDepth;
    } cases[] = {
        {"rgb555.bmp", "BMP", 5},       {"rgb111110.bmp", "BMP", 11},
        {"headerless.dib", "BMP", 8},   {"grey-alpha.tga", "Targa", 8},
        {"rle-mapped.tga", "Targa", 5}, {"alpha-grey4.tif", "TIFF", 4},
        {"float64.tif", "TIFF", 64},    {"grey16-gamma.png", "PNG", 16},
    };
    for (const auto& c : cases) {
        const TLoaded l = Load(Faults / c.file);
        EXPECT_EQ(l.Info.Format, c.format) << c.file;
        EXPECT_EQ(l.Info.BitDepth, c.bitDepth) << c.file;
    }
}

// Files that ImageMagick refuses and Pillow shows as what is left of them
// (an index past the palette as grey, a fax as libtiff decoded it).
TEST(FormatFaultsTest, BrokenLayoutsAreRefusedWithTheReason)
{
    const struct {
        const char* file;
        const char* reason;
    } cases[] = {
        {"index-past-palette.bmp", "index lies past the end of its palette of 4 colours"},
        {"planar-grey-alpha.tif",
         "of a kind Pictorel does not read (2 samples in separate planes, 1 of them extra)"},
        {"fax-width.tif", "is not a readable TIFF picture or is damaged (ImageMagick: Bad code "
                          "word at line 5 of strip 0"},
    };
    for (const auto& c : cases) {
        const std::string message = Refusal([&] { Load(Faults / c.file); });
        EXPECT_NE(message.find(c.file), std::string::npos) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// What a call printed on standard error (the libraries' own printing).
std::string StandardErrorOf(const std::function<void()>& call, const std::filesystem::path& capture)
{
    std::fflush(stderr);
    const int saved = ::dup(2);
    FILE* file = std::fopen(capture.c_str(), "w");
    ::dup2(::fileno(file), 2);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(file);
    std::ifstream in(capture);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Messages name the file, say in our words what is wrong, then give the
// library's reason without another file's name, a made-up errno or the
// library's source position; nothing is printed on standard error. Qt's
// TIFF reader and ImageMagick's take turns, so that each finds the other's
// libtiff message handlers in place.
TEST(FormatFaultsTest, MessagesNameTheFileAndGiveTheLibrarysReasonAfterOurs)
{
    const struct {
        const char* file;
        const char* said;
    } cases[] = {
        {"lzw-damaged.tif",
         "is not a readable TIFF picture or is damaged (libtiff: Using code not yet in table)"},
        {"lzw-damaged-alpha.tif",
         "is not a readable TIFF picture or is damaged (ImageMagick: Using code not yet in table)"},
        {"chunk-name.png", "is a damaged PNG file (chunk ID\\x01\\xFF fails its check sum)"},
        {"text-header.pcx",
         "is not a readable PCX picture or is damaged (ImageMagick: improper image header)"},
        {"truncated.jpg", "is not a readable JPEG file (libjpeg: Premature end of JPEG file)"},
    };
    const std::filesystem::path capture =
        std::filesystem::temp_directory_path() / ("pictorel-stderr-" + std::to_string(::getpid()));
    for (int round = 0; round < 2; ++round)
        for (const auto& c : cases) {
            std::string message;
            const std::string printed = StandardErrorOf(
                [&] { message = Refusal([&] { Load(Faults / c.file); }); }, capture);
            EXPECT_EQ(message, "\"" + (Faults / c.file).string() + "\": " + c.said);
            EXPECT_EQ(printed, "") << c.file;
        }
    std::filesystem::remove(capture);
}

}  // namespace
