// Every command that writes, on a full disk: exit status 2 with the system's
// reason, the file that was there untouched, no temporary file left behind.
#include "CliRun.h"
#include "FullDisk.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

namespace fs = std::filesystem;

namespace {

// Runs pictorel-cli against a disk with no room left and checks what it reports and what stays on
// the disk. Each test writes its inputs to a source folder and puts old files on the disk under
// test. Only then does it fill that disk and run the commands, since the set-up itself needs room
// there. The fixture is parameterised by the kind of full disk, so both tests run once for each
// kind.
const std::string Photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
const std::string Kept = "the picture that was here";

class CliFullDiskTest : public ::testing::TestWithParam<TFullDiskKind> {
protected:
    void SetUp() override
    {
        source = MakeTempFolder("pictorel_full_disk_source");
        fs::remove_all(source);
        fs::create_directories(source);
        std::string why;
        // When this kind of disk cannot be set up, the skip in SetUp keeps the test body from
        // running, while TearDown still removes the source folder.
        if (!disk.Prepare(GetParam(), "cli", why))
            GTEST_SKIP() << why;
    }
    void TearDown() override { fs::remove_all(source); }

    // The folder holds exactly these names (and the tmpfs filler).
    void ExpectOnly(const fs::path& folder, std::set<std::string> names)
    {
        // Comparing whole sets catches a missing file as well as a left-over one. The listing does
        // not go into subfolders, so a folder counts as one name and its contents need a call of
        // their own.
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != "filler")
                found.insert(entry.path().filename().string());
        EXPECT_EQ(found, names);
    }

    fs::path source;
    TFullDisk disk;
};

TEST_P(CliFullDiskTest, PictureCommandsFailWithTheReasonAndKeepTheOldFile)
{
    std::ofstream(source / "batch.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "icey"}]})";
    const std::string batch = (source / "batch.json").string();
    // Output name, the command before it, the options after it.
    const struct {
        std::string name, command, options;
    } commands[] = {
        {"out.jpg", "convert '" + Photo + "'", ""},
        {"out.bmp", "convert '" + Photo + "'", ""},
        {"out.png", "convert '" + Photo + "'", ""},
        {"out.ppm", "convert '" + Photo + "'", "--depth 12"},
        {"applied.jpg", "apply '" + Photo + "'", "--op icey"},
        {"batched.png", "batch '" + Photo + "'", "--batch '" + batch + "'"},
    };
    // Each temporary stream closes at the end of its statement, so the old bytes are on the disk
    // before Fill takes the remaining room.
    for (const auto& c : commands)
        std::ofstream(disk.Path(c.name)) << Kept;
    disk.Fill();
    for (const auto& c : commands) {
        const std::string line = c.command + " '" + disk.Path(c.name) + "' " + c.options;
        const TRun run = RunCli(line);
        EXPECT_EQ(run.status, 2) << line << "\n" << run.output;
        EXPECT_NE(run.output.find("No space left on device"), std::string::npos) << run.output;
        // A command that truncated its output before writing would leave an empty or partial file
        // here, even with the right status and message.
        EXPECT_EQ(FileBytes(disk.Path(c.name)), Kept) << c.name;
    }
    std::set<std::string> names;
    for (const auto& c : commands)
        names.insert(c.name);
    ExpectOnly(disk.Folder(), names);
}

TEST_P(CliFullDiskTest, FolderRunAndVideoReportEveryFailedWrite)
{
    fs::create_directories(source / "in");
    fs::copy_file(Photo, source / "in" / "a.jpg");
    fs::copy_file(Photo, source / "in" / "b.jpg");
    std::ofstream(source / "empty.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": []})";
    fs::create_directories(source / "frames");
    // The frame size gives the figures expected below: 8 x 8 pixels at 4 bytes are 256, and with
    // 54 bytes of BMP headers 310 a file, so 930 for three.
    QImage frame(8, 8, QImage::Format_RGB32);
    frame.fill(0xff336699u);
    for (const char* name : {"f1.bmp", "f2.bmp", "f3.bmp"})
        PictureFile::SaveBmp(frame, (source / "frames" / name).string());
    // Only a.jpg has an older file. b.jpg has none, so its failed write must leave no file at all,
    // which the last listing of the folder checks.
    std::ofstream(disk.Path("a.jpg")) << Kept;
    fs::create_directories(disk.Folder() / "video");
    disk.Fill();

    const TRun folder =
        RunCli("batch --folder '" + (source / "in").string() + "' '" + disk.Folder().string() +
               "' --batch '" + (source / "empty.json").string() + "'");
    // The run went through its pictures, which failed: exit 3.
    EXPECT_EQ(folder.status, 3) << folder.output;
    EXPECT_NE(folder.output.find("a.jpg: failed: \"" + disk.Path("a.jpg") +
                                 "\": cannot be written (No space left on device)"),
              std::string::npos)
        << folder.output;
    EXPECT_NE(folder.output.find("0 written to"), std::string::npos) << folder.output;
    EXPECT_EQ(FileBytes(disk.Path("a.jpg")), Kept);

    const TRun video = RunCli("video --in '" + (source / "frames").string() + "' --out '" +
                              (disk.Folder() / "video").string() + "'");
    EXPECT_EQ(video.status, 2) << video.output;
    // A tmpfs shows its free space, so the render is refused up front; past
    // the shim the first write fails.
    if (GetParam() == TFullDiskKind::Tmpfs)
        EXPECT_NE(video.output.find("the render needs 930 bytes for 3 frame files of 310 bytes"),
                  std::string::npos)
            << video.output;
    else
        EXPECT_NE(video.output.find("No space left on device"), std::string::npos) << video.output;
    ExpectOnly(disk.Folder(), {"a.jpg", "video"});
    ExpectOnly(disk.Folder() / "video", {});
}

// The generator names each test after its disk kind instead of a bare index.
INSTANTIATE_TEST_SUITE_P(, CliFullDiskTest,
                         ::testing::Values(TFullDiskKind::Tmpfs, TFullDiskKind::Shim),
                         [](const auto& param) { return FullDiskKindName(param.param); });

}  // namespace
