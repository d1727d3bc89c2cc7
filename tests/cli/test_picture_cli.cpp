// pictorel-cli info and convert: sizes, formats, exit statuses.
#include "CliRun.h"
#include "QtCoreTestEnvironment.h"
#include "PictureFile.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string Photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";

class CliPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() /
                 ("pictorel_cli_picture_" +
                  std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                  "_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::string Path(const std::string& name) const { return (folder / name).string(); }
    fs::path folder;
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
            ASSERT_EQ(written.pixel(x, y) & 0xffffff, decoded.pixel(x, y) & 0xffffff) << x << "," << y;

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
        {"convert '" + Photo + "' '" + Path("out.xyz") + "'", 2, "Unknown picture file extension (.xyz)"},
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
    fs::copy_file(Photo, in);
    const TRun run = RunCli("convert '" + in + "' '" + out + "'");
    ASSERT_EQ(run.status, 0) << run.output;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"caf\xe9.jpg", "r\xe9sultat\xff.png"}));
    EXPECT_EQ(RunCli("info '" + out + "'").status, 0);
}

}  // namespace
