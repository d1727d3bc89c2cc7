// pictorel-cli info and convert: sizes, formats, exit statuses.
#include "CliRun.h"
#include "FolderTest.h"
#include "MakePng.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string Photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";

class CliPictureTest : public TFolderTest {
protected:
    CliPictureTest() : TFolderTest("pictorel_cli_picture") {}
    std::string Path(const std::string& name) const { return (folder / name).string(); }
};

TEST_F(CliPictureTest, ConvertToBmpKeepsTheDecodedJpegPixels)
{
    const TRun run = RunCli("convert '" + Photo + "' '" + Path("out.bmp") + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    const QImage decoded = PictureFile::LoadBitmap(Photo);
    const QImage written = PictureFile::LoadBitmap(Path("out.bmp"));
    ASSERT_EQ(written.size(), decoded.size());
    for (int y = 0; y < decoded.height(); ++y)
        for (int x = 0; x < decoded.width(); ++x)
            ASSERT_EQ(written.pixel(x, y) & 0xffffff, decoded.pixel(x, y) & 0xffffff)
                << x << "," << y;

    const TRun info = RunCli("info '" + Path("out.bmp") + "'");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("width 720"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("height 477"), std::string::npos) << info.output;
}

TEST_F(CliPictureTest, ExitStatusesTellUsageFromFileErrors)
{
    const struct {
        std::string arguments;
        int status;
        std::string said;
    } cases[] = {
        {"", 1, "Usage"},
        {"frobnicate", 1, "unknown command"},
        {"convert '" + Photo + "'", 1, "usage"},
        {"convert '" + Photo + "' x.ppm --depth 10", 1, "--depth"},
        {"info '" + Path("missing.jpg") + "'", 2, "missing.jpg"},
        {"convert '" + Photo + "' '" + Path("out.xyz") + "'", 2,
         "Unknown picture file extension (.xyz)"},
        {"convert '" + Photo + "' '" + Path("no/such/folder/out.jpg") + "'", 2, "out.jpg"},
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.arguments << ": " << run.output;
    }
}

TEST_F(CliPictureTest, NamesThatAreNotUtf8AreReadAndWrittenUnderTheirBytes)
{
    // Read as "file not found" and written under U+FFFD before names were kept as bytes.
    const std::string in = Path("caf\xe9.jpg"), out = Path("r\xe9sultat\xff.png");
    // The byte 0xe9 followed by a plain letter or a dot is not valid UTF-8, and 0xff never occurs
    // in it, so a trip through Unicode text would change these names.
    fs::copy_file(Photo, in);
    const TRun run = RunCli("convert '" + in + "' '" + out + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    // The names are compared as raw bytes. A replaced character gives another name and a second
    // copy gives a third entry; either one fails the comparison.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The order of a directory listing is not fixed, so the names are sorted to match the expected
    // list.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xe9.jpg", "r\xe9sultat\xff.png"}));
    // The name that was written must also be found again when it is given as input.
    EXPECT_EQ(RunCli("info '" + out + "'").status, 0);
}

TEST_F(CliPictureTest, InfoFormatsAndThePixelLimit)
{
    const std::string samples = std::string(PICTOREL_TEST_DATA) + "/formats/";
    const TRun info = RunCli("info '" + samples + "camera.jpg'");
    EXPECT_EQ(info.status, 0) << info.output;
    EXPECT_EQ(info.output, "format JPEG\nwidth 16\nheight 24\nbit-depth 8\norientation 6\n");
    const TRun deep = RunCli("info '" + samples + "ramp16.tif'");
    EXPECT_NE(deep.output.find("format TIFF\nwidth 24\nheight 16\nbit-depth 16\n"),
              std::string::npos)
        << deep.output;

    const TRun formats = RunCli("formats");
    EXPECT_EQ(formats.status, 0);
    for (const char* said :
         {"Photoshop\t.psd", "Paint Shop Pro\t.psp .pspimage", "Photo CD\t.pcd",
          "Autodesk Animator\t.cel .pic", "Camera raw\t.dng", "HEIF\t.heic",
          "PNG\t.png\treads (Qt; ImageMagick for 16 bits)\twrites 8-bit, 16-bit"})
        EXPECT_NE(formats.output.find(said), std::string::npos) << said << "\n" << formats.output;

    const TRun limited = RunCli("convert '" + samples + "camera.jpg' '" + Path("x.png") +
                                "' --max-megapixels 0.0002");
    EXPECT_EQ(limited.status, 2);
    EXPECT_NE(limited.output.find("more than the limit of 0.0002 megapixels"), std::string::npos)
        << limited.output;
    EXPECT_FALSE(fs::exists(Path("x.png")));
    EXPECT_EQ(RunCli("info '" + samples + "camera.jpg' --max-megapixels none").status, 1);

    // convert keeps the camera's metadata in a JPEG, and 12 bits in a
    // 16-bit PNG.
    ASSERT_EQ(RunCli("convert '" + samples + "camera.jpg' '" + Path("out.jpg") + "'").status, 0);
    EXPECT_EQ(RunCli("info '" + Path("out.jpg") + "'").output,
              "format JPEG\nwidth 16\nheight 24\nbit-depth 8\norientation 1\n");
    ASSERT_EQ(
        RunCli("convert '" + samples + "ramp16.psd' '" + Path("deep.png") + "' --depth 12").status,
        0);
    TPixelArray a, b;
    int w = 0, h = 0;
    PictureFile::LoadPlanes(samples + "ramp16.psd", a, w, h);
    PictureFile::LoadPlanes(Path("deep.png"), b, w, h);
    EXPECT_TRUE(a == b);
}

// A 389 KB PNG of 20000 x 20000 grey pixels: within the default limit, but
// more than a process held to 3 GB of address space can decode (Qt answers
// with a null image, a plane allocation with std::bad_alloc, depending on
// which comes first). Both end in exit status 2 naming the file, never in a
// crash; a larger limit moves the failure from one to the other.
TEST_F(CliPictureTest, APictureTooLargeForTheMemoryIsRefusedNamingTheFile)
{
#if defined(PICTOREL_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer's shadow memory needs more address space than the test allows";
#else
    const std::vector<unsigned char> png = MakeZeroPng(20000, 20000, 8, 0);
    ASSERT_LT(png.size(), 500u * 1024);
    std::ofstream(Path("huge.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // The whole command's output and exit status under a memory limit.
    auto run = [&](const char* kilobytes, const std::string& arguments, int& status) {
        return ShellOutput(std::string("ulimit -v ") + kilobytes + "; exec '" + PICTOREL_CLI +
                               "' " + arguments + " 2>&1",
                           status);
    };
    for (const char* kilobytes : {"2500000", "3300000"}) {
        int status = -1;
        const std::string output =
            run(kilobytes, "convert '" + Path("huge.png") + "' '" + Path("huge.jpg") + "'", status);
        ASSERT_TRUE(WIFEXITED(status)) << kilobytes << " KB: " << output;
        EXPECT_EQ(WEXITSTATUS(status), 2) << output;
        // The PNG decoder runs in pictorel-decode, under the lower of its own
        // memory limit and the program's: either it runs out, or the
        // program does when it takes the planes in.
        const std::string named = "\"" + Path("huge.png") + "\": cannot be read: ";
        EXPECT_TRUE(output.find(named + "not enough memory") != std::string::npos ||
                    output.find(named + "the PNG decoder stopped: out of memory (limit ") !=
                        std::string::npos)
            << kilobytes << " KB: " << output;
        EXPECT_FALSE(fs::exists(Path("huge.jpg")));
        // info reads the header alone, so it describes the picture within
        // the same limit.
        const std::string info = run(kilobytes, "info '" + Path("huge.png") + "'", status);
        ASSERT_TRUE(WIFEXITED(status)) << kilobytes << " KB: " << info;
        EXPECT_EQ(WEXITSTATUS(status), 0) << info;
        EXPECT_NE(info.find("width 20000\nheight 20000\n"), std::string::npos) << info;
    }
#endif
}

TEST_F(CliPictureTest, FolderRunsKeepEachPicturesMetadata)
{
    const std::string samples = std::string(PICTOREL_TEST_DATA) + "/formats/";
    fs::create_directories(folder / "in");
    fs::create_directories(folder / "out");
    fs::copy_file(samples + "camera.jpg", folder / "in" / "a.jpg");
    fs::copy_file(samples + "plain.jpg", folder / "in" / "b.jpg");
    std::ofstream(folder / "steps.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "brightness-contrast", "Brightness": 110}]})";
    for (const char* jobs : {"1", "2"}) {
        const TRun run = RunCli("batch --folder '" + Path("in") + "' '" + Path("out") +
                                "' --batch '" + Path("steps.json") + "' --jobs " + jobs);
        ASSERT_EQ(run.status, 0) << run.output;
        // Upright, with the camera's date taken; the plain picture stays bare.
        EXPECT_EQ(RunCli("info '" + Path("out/a.jpg") + "'").output,
                  "format JPEG\nwidth 16\nheight 24\nbit-depth 8\norientation 1\n");
        std::ifstream a(folder / "out" / "a.jpg", std::ios::binary),
            b(folder / "out" / "b.jpg", std::ios::binary);
        const std::string withMetadata((std::istreambuf_iterator<char>(a)), {});
        const std::string without((std::istreambuf_iterator<char>(b)), {});
        EXPECT_NE(withMetadata.find("2024:05:17 10:20:30"), std::string::npos) << jobs;
        EXPECT_EQ(without.find("Exif"), std::string::npos) << jobs;
    }
}

}  // namespace
