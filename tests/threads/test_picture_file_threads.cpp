// Loading and saving picture files gives the same planes and the same file
// bytes at every thread count: JPEG in bands of lines (one picture tall
// enough for several bands), an upright-turned JPEG, 16-bit PNG both ways;
// our BMP and Targa readers; colour conversions on load (CMYK JPEG in
// strips and in bands, the srgb policy); a JPEG into a JPEG strip by strip.
#include "PictureFile.h"

#include "LibjpegCompress.h"

#include "QtCoreTestEnvironment.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct TLoaded {
    TPixelArray Planes;
    int Width = 0;
    int Height = 0;
};

TLoaded Load(const std::string& FileName, const TRunContext& Run)
{
    TLoaded loaded;
    PictureFile::LoadPlanes(FileName, loaded.Planes, loaded.Width, loaded.Height, nullptr, Run);
    return loaded;
}

std::vector<char> Bytes(const std::string& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PictureFileThreads, LoadAndSaveGiveTheSameBytesAtEveryThreadCount)
{
    const TTempFolder folder("pictorel_file_threads");
    const std::string dir = folder.Path().string() + "/";
    // Made serially: a JPEG of 30001 lines (several bands of lines at any
    // thread count) and the photo as a 16-bit PNG.
    TPixelArray tall(30001, 97);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 30001; ++y)
            for (int x = 0; x < 97; ++x)
                tall(p, y, x) = uint16_t((x * 97 + y * 13 + p * 1000) % 4096);
    PictureFile::SavePlanes(tall, 97, 30001, dir + "tall.jpg");
    const TLoaded photo = Load(PICTOREL_TEST_DATA "/photo.jpg", TRunContext::Serial());
    PictureFile::SavePlanes(photo.Planes, photo.Width, photo.Height, dir + "photo16.png", 12);

    struct TOutput {
        const char* Ext;
        int Depth;
    };
    const TOutput outputs[] = {{"jpg", 8},  {"ppm", 12}, {"png", 12}, {"png", 8},
                               {"tif", 12}, {"ppm", 8},  {"bmp", 8}};
    for (const std::string& source :
         {std::string(PICTOREL_TEST_DATA "/photo.jpg"), dir + "tall.jpg",
          std::string(PICTOREL_TEST_DATA "/formats/camera.jpg"),
          std::string(PICTOREL_TEST_DATA "/formats/ramp16.png"), dir + "photo16.png"}) {
        SCOPED_TRACE(source);
        // The tall picture only as JPEG and PPM: the other encoders take long
        // on it and split its lines no differently from the photo's.
        const size_t outputCount = source == dir + "tall.jpg" ? 2 : std::size(outputs);
        const TLoaded serial = Load(source, TRunContext::Serial());
        ASSERT_GT(serial.Width, 0);
        std::vector<std::vector<char>> serialBytes;
        for (size_t i = 0; i < outputCount; ++i) {
            const TOutput& o = outputs[i];
            const std::string name = dir + "serial." + o.Ext;
            PictureFile::SavePlanes(serial.Planes, serial.Width, serial.Height, name, o.Depth);
            serialBytes.push_back(Bytes(name));
            ASSERT_GT(serialBytes.back().size(), 100u);
        }
        for (int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(threads);
            const TRunContext run(threads);
            const TLoaded loaded = Load(source, run);
            EXPECT_EQ(loaded.Width, serial.Width);
            EXPECT_EQ(loaded.Height, serial.Height);
            EXPECT_TRUE(loaded.Planes == serial.Planes);
            for (size_t i = 0; i < outputCount; ++i) {
                const std::string name = dir + "threads." + outputs[i].Ext;
                PictureFile::SavePlanes(serial.Planes, serial.Width, serial.Height, name,
                                        outputs[i].Depth, {}, run);
                EXPECT_TRUE(Bytes(name) == serialBytes[i]) << outputs[i].Ext << outputs[i].Depth;
            }
        }
    }
}

// A JPEG into a JPEG strip by strip (without and with a change of each
// strip, without and with restart markers): the same file at every thread
// count.
TEST(PictureFileThreads, ConvertingAJpegInStripsGivesTheSameBytesAtEveryThreadCount)
{
    const TTempFolder folder("pictorel_convert_threads");
    const std::string dir = folder.Path().string() + "/";
    const PictureFile::TStripStep darken = [](TPixelArray& planes, int width, int rows, int, int) {
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < width; ++x)
                    planes(p, y, x) = static_cast<uint16_t>(planes(p, y, x) * 3 / 4);
    };
    for (const bool restarts : {false, true}) {
        const std::vector<unsigned char> jpeg = CompressLines(
            1030, 1207, 3, JCS_RGB,
            [&](jpeg_compress_struct& cinfo) { cinfo.restart_in_rows = restarts ? 1 : 0; },
            [](int y, JSAMPLE* row) {
            for (int x = 0; x < 1030; ++x)
                for (int c = 0; c < 3; ++c)
                    row[3 * x + c] = static_cast<JSAMPLE>(((x * 7) ^ (y * (c + 5))) & 255);
            });
        const std::string source = dir + "camera.jpg";
        std::ofstream(source, std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg.data()),
                   static_cast<std::streamsize>(jpeg.size()));
        for (const PictureFile::TStripStep& step : {PictureFile::TStripStep(), darken}) {
            SCOPED_TRACE(std::string(restarts ? "restart markers" : "none") +
                         (step ? ", darkened" : ""));
            auto convert = [&](const TRunContext& run) {
                const std::string out = dir + "out.jpg";
                if (!PictureFile::ConvertInStrips(source, out, step, run))
                    return std::vector<char>();  // left to the planes (restart markers, threads)
                return Bytes(out);
            };
            const std::vector<char> serial = convert(TRunContext::Serial());
            ASSERT_FALSE(serial.empty());
            for (int threads : {2, 3, 7}) {
                SCOPED_TRACE(threads);
                const std::vector<char> bytes = convert(TRunContext(threads));
                EXPECT_TRUE(bytes == serial || (restarts && bytes.empty()));
            }
        }
    }
}

TEST(PictureFileThreads, ColourConversionsOnLoadAreTheSameAtEveryThreadCount)
{
    const TTempFolder folder("pictorel_colour_threads");
    const std::string dir = folder.Path().string() + "/";
    // A CMYK JPEG tall enough for several bands, with restart markers (so
    // it is also decoded in strips), and one without.
    for (const bool restarts : {true, false}) {
        const std::vector<unsigned char> cmyk = CompressLines(
            203, 3001, 4, JCS_CMYK,
            [&](jpeg_compress_struct& cinfo) { cinfo.restart_in_rows = restarts ? 1 : 0; },
            [](int y, JSAMPLE* row) {
            for (int x = 0; x < 203; ++x)
                for (int c = 0; c < 4; ++c)
                    row[4 * x + c] = static_cast<JSAMPLE>((x * (c + 3) + y * (7 - c)) & 255);
            });
        std::ofstream(dir + "cmyk.jpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(cmyk.data()),
                   static_cast<std::streamsize>(cmyk.size()));
        for (const std::string& source :
             {dir + "cmyk.jpg", std::string(PICTOREL_TEST_DATA "/colour/cmyk.tif"),
              std::string(PICTOREL_TEST_DATA "/colour/lab.tif")}) {
            for (auto policy :
                 {PictureFile::TColourPolicy::Keep, PictureFile::TColourPolicy::Srgb}) {
                SCOPED_TRACE(source + PictureFile::ColourPolicyName(policy));
                PictureFile::SetColourPolicy(policy);
                const TLoaded serial = Load(source, TRunContext::Serial());
                for (int threads : {2, 3, 7}) {
                    SCOPED_TRACE(threads);
                    EXPECT_TRUE(Load(source, TRunContext(threads)).Planes == serial.Planes);
                }
            }
        }
    }
    // The srgb policy converts a tagged RGB picture's planes on the threads.
    PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Srgb);
    const TLoaded serial = Load(PICTOREL_TEST_DATA "/colour/wide.tif", TRunContext::Serial());
    for (int threads : {2, 3, 7})
        EXPECT_TRUE(Load(PICTOREL_TEST_DATA "/colour/wide.tif", TRunContext(threads)).Planes ==
                    serial.Planes);
    PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Keep);
}

// The photo as a 32-bit BMP (lines enough for every thread count) and every
// BMP, DIB and Targa layout of the fault samples.
TEST(PictureFileThreads, OurBmpAndTargaReadersGiveTheSamePlanesAtEveryThreadCount)
{
    const TTempFolder folder("pictorel_bmp_threads");
    const TLoaded photo = Load(PICTOREL_TEST_DATA "/photo.jpg", TRunContext::Serial());
    std::vector<std::string> sources = {folder.Path().string() + "/photo.bmp"};
    PictureFile::SavePlanes(photo.Planes, photo.Width, photo.Height, sources[0]);
    for (const auto& entry :
         std::filesystem::directory_iterator(PICTOREL_TEST_DATA "/formats/faults")) {
        const std::string ext = entry.path().extension().string();
        if (ext == ".bmp" || ext == ".dib" || ext == ".tga")
            sources.push_back(entry.path().string());
    }
    int compared = 0;
    for (const std::string& source : sources) {
        SCOPED_TRACE(source);
        TLoaded serial;
        try {
            serial = Load(source, TRunContext::Serial());
        } catch (const EPictureError&) {
            continue;  // the samples that are refused
        }
        for (int threads : {2, 3, 7}) {
            const TLoaded loaded = Load(source, TRunContext(threads));
            EXPECT_TRUE(loaded.Planes == serial.Planes) << threads;
        }
        ++compared;
    }
    EXPECT_GE(compared, 20);
}

}  // namespace
