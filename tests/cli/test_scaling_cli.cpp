// Shards and chunks through GNU parallel on this machine: four shards of a
// folder and four chunks of a video render, run side by side, write every
// byte that one whole run writes. (scripts/try-scaling.sh runs the recipes of
// docs/scaling.md themselves, over several hosts and Slurm.)
#include "CliRun.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> Folder(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Subfolders are passed over, since they have no bytes to read as a file.
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in),
                                                   std::istreambuf_iterator<char>()};
    }
    return files;
}

class ScalingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::system("parallel --version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "GNU parallel is not installed";
        shared = MakeTestFolder("pictorel_scaling");
        // The shell runs the documented commands with pictorel-cli on its path.
        const fs::path bin = shared / "bin";
        fs::create_directories(bin);
        fs::create_symlink(PICTOREL_CLI, bin / "pictorel-cli");
        path = "PATH='" + bin.string() + "':\"$PATH\"; cd '" + shared.string() + "' && ";
    }
    void TearDown() override { fs::remove_all(shared); }
    int Shell(const std::string& command) { return std::system((path + command).c_str()); }

    fs::path shared;
    std::string path;
};

TEST_F(ScalingTest, FourShardsAndFourChunksThroughGnuParallel)
{
    // Ten pictures, one that cannot be read, and twelve video frames.
    fs::create_directories(shared / "in");
    fs::create_directories(shared / "frames");
    const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
    for (int i = 0; i < 12; ++i) {
        const std::string n = std::to_string(i);
        if (i < 10) {
            ASSERT_EQ(RunCli("apply '" + photo + "' '" +
                             (shared / "in" / ("p" + n + ".jpg")).string() +
                             "' --op hue-saturation --set Hue=" + std::to_string(10 * i))
                          .status,
                      0);
        }
        ASSERT_EQ(
            RunCli(
                "apply '" + photo + "' '" +
                (shared / "frames" / ("f" + std::string(i < 10 ? "0" : "") + n + ".bmp")).string() +
                "' --op resize-crop --set NewWidth=96 --set NewHeight=64 "
                "--set LeftCrop=" +
                std::to_string(8 * i))
                .status,
            0);
    }
    std::ofstream(shared / "in" / "broken.jpg") << "broken";
    std::ofstream(shared / "steps.json") << R"({"format": "pictorel-batch", "version": 1,
        "steps": [{"op": "sharpen-blur", "Sharpness": 30}, {"op": "icey"}]})";
    fs::create_directories(shared / "whole");
    fs::create_directories(shared / "out");

    // One whole run of each.
    ASSERT_EQ(Shell("pictorel-cli batch --folder in whole --batch steps.json --jobs 1 "
                    "--quiet 2> /dev/null"),
              768);  // exit status 3: broken.jpg failed
    ASSERT_EQ(Shell("pictorel-cli video --in frames --out whole-video --noise-reduction --quiet "
                    "2> /dev/null"),
              0);

    // The documented commands, /shared being this test's folder, chunks of
    // three frames instead of 250.
    Shell("parallel --sshlogin 4/: pictorel-cli batch --folder in out --batch steps.json "
          "--jobs 2 --quiet --shard {}/4 ::: 0 1 2 3 2> /dev/null");
    ASSERT_EQ(Shell("N=$(ls frames/*.bmp | wc -l); "
                    "seq 0 3 $((N - 1)) | awk '{ print $1 \"-\" $1 + 2 }' > chunks.txt"),
              0);
    {
        std::ifstream chunks(shared / "chunks.txt");
        const std::string text{std::istreambuf_iterator<char>(chunks),
                               std::istreambuf_iterator<char>()};
        EXPECT_EQ(text, "0-2\n3-5\n6-8\n9-11\n");
    }
    ASSERT_EQ(Shell("parallel --sshlogin 4/: pictorel-cli video --in frames --out rendered "
                    "--noise-reduction --quiet --frames {} :::: chunks.txt 2> /dev/null"),
              0);

    const auto pictures = Folder(shared / "whole");
    EXPECT_EQ(pictures.size(), 10u);
    EXPECT_EQ(Folder(shared / "out"), pictures);
    const auto frames = Folder(shared / "whole-video");
    EXPECT_EQ(frames.size(), 12u);
    EXPECT_EQ(Folder(shared / "rendered"), frames);
}

}  // namespace
