// pictorel-cli batch --folder with several jobs, a list file, shards and a
// resumed run: every way of cutting the work writes the bytes and says the
// words of one whole run with one job.
#include "CliRun.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

// Binary mode and stream-buffer iterators take the bytes as they are, spaces and zero bytes
// included. A file that cannot be opened gives an empty string, not an error.
std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file of a folder with its bytes.
std::map<std::string, std::string> Folder(const fs::path& folder)
{
    // The map sorts by name, so comparing two folders does not depend on the order in which the
    // directory lists its entries.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files[entry.path().filename().string()] = Bytes(entry.path());
    return files;
}

class CliFolderTest : public TFolderTest {
protected:
    CliFolderTest() : TFolderTest("pictorel_cli_folder") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        fs::create_directories(folder / "in");
        // Pictures that differ, so that a mix-up of files shows.
        const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
        for (int i = 0; i < 7; ++i) {
            const std::string name = "p" + std::to_string(i) + ".jpg";
            RunCli("apply '" + photo + "' " + Quoted(folder / "in" / name) +
                   " --op brightness-contrast --set Brightness=" + std::to_string(80 + 10 * i));
        }
        std::ofstream(folder / "in" / "p3b.jpg") << "not a picture";
        std::ofstream(folder / "steps.json") << R"({"format": "pictorel-batch", "version": 1,
            "steps": [{"op": "hue-saturation", "Hue": 20, "Saturation": 130},
                      {"op": "sharpen-blur", "Sharpness": 40, "SharpenBlurRadius": 2}]})";
    }
    static std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
    std::string Batch(const std::string& out, const std::string& options)
    {
        fs::create_directories(folder / out);
        return "batch --folder " + Quoted(folder / "in") + " " + Quoted(folder / out) +
               " --batch " + Quoted(folder / "steps.json") + " " + options;
    }
};

TEST_F(CliFolderTest, JobsShardsAndListsWriteTheWholeRun)
{
    const TRun whole = RunCli(Batch("whole", "--jobs 1"));
    EXPECT_EQ(whole.status, 3);  // p3b.jpg cannot be read
    const std::map<std::string, std::string> expected = Folder(folder / "whole");
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_EQ(expected.count("p3b.jpg"), 0u);

    // Several jobs: the same files and the same report, word for word, but
    // for the output folder's name.
    for (const char* jobs : {"3", "16"}) {
        const std::string out = std::string("jobs") + jobs;
        const TRun run = RunCli(Batch(out, std::string("--jobs ") + jobs));
        EXPECT_EQ(run.status, 3);
        std::string said = run.output;
        said.replace(said.find(out), out.size(), "whole");
        EXPECT_EQ(said, whole.output);
        EXPECT_EQ(Folder(folder / out), expected) << jobs;
    }

    // Three shards, run in any order, into one folder; then the same from a
    // list file naming the pictures in another order.
    for (const char* shard : {"2/3", "0/3", "1/3"})
        RunCli(Batch("shards", std::string("--jobs 2 --shard ") + shard));
    EXPECT_EQ(Folder(folder / "shards"), expected);
    {
        std::ofstream list(folder / "list.txt");
        for (const char* name :
             {"p6.jpg", "p3b.jpg", "p0.jpg", "p5.jpg", "p1.jpg", "p4.jpg", "p2.jpg", "p3.jpg"})
            list << (folder / "in" / name).string() << "\n";
    }
    fs::create_directories(folder / "listed");
    for (const char* shard : {"1/2", "0/2"})
        RunCli("batch --list " + Quoted(folder / "list.txt") + " " + Quoted(folder / "listed") +
               " --batch " + Quoted(folder / "steps.json") + " --shard " + shard);
    EXPECT_EQ(Folder(folder / "listed"), expected);
}

TEST_F(CliFolderTest, SkipExistingResumesAStoppedRun)
{
    RunCli(Batch("out", ""));
    std::map<std::string, std::string> expected = Folder(folder / "out");
    // A stopped run: two outputs missing, one left as it was by hand.
    fs::remove(folder / "out" / "p1.jpg");
    fs::remove(folder / "out" / "p5.jpg");
    std::ofstream(folder / "out" / "p2.jpg") << "kept";
    expected["p2.jpg"] = "kept";
    const TRun run = RunCli(Batch("out", "--skip-existing --jobs 4"));
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.output.find("2 written to "), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 5 already there, 1 failed:\n  p3b.jpg\n"), std::string::npos)
        << run.output;
    // The files left alone say so.
    EXPECT_NE(run.output.find("3 of 8: p2.jpg: skipped (already there)\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("2 of 8: p1.jpg\n"), std::string::npos) << run.output;
    EXPECT_EQ(Folder(folder / "out"), expected);
}

TEST_F(CliFolderTest, BadFolderOptionsAreRefused)
{
    {
        std::ofstream list(folder / "twice.txt");
        list << (folder / "in" / "p1.jpg").string() << "\n";
        fs::create_directories(folder / "other");
        fs::copy_file(folder / "in" / "p1.jpg", folder / "other" / "p1.jpg");
        list << (folder / "other" / "p1.jpg").string() << "\n";
        std::ofstream(folder / "inside.txt") << (folder / "in" / "p1.jpg").string() << "\n";
    }
    const std::string steps = " --batch " + Quoted(folder / "steps.json");
    // Usage errors are 1; a list that cannot run is the run's input failing (2).
    const struct {
        std::string arguments;
        const char* said;
        int status = 1;
    } cases[] = {
        {Batch("out", "--shard 3/3"), "K must lie from 0 to N - 1"},
        {Batch("out", "--shard 1"), "--shard must be K/N"},
        {Batch("out", "--shard 0/0"), "--shard's N must be a whole number from 1"},
        {Batch("out", "--jobs -2"), "--jobs must be a whole number from 0"},
        {Batch("out", "--jobs"), "--jobs needs a value"},
        {"batch " + Quoted(folder / "in" / "p1.jpg") + " " + Quoted(folder / "x.jpg") + steps +
             " --jobs 2",
         "apply to a folder run"},
        {"batch --list " + Quoted(folder / "twice.txt") + " " + Quoted(folder) + steps,
         "the list names two pictures called \"p1.jpg\"", 2},
        {"batch --list " + Quoted(folder / "inside.txt") + " " + Quoted(folder / "in") + steps,
         "lies in the output folder", 2},
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.arguments << "\n" << run.output;
    }
    EXPECT_EQ(Folder(folder / "out").size(), 0u);
    EXPECT_FALSE(fs::exists(folder / "x.jpg"));
    const TRun missing = RunCli("batch --list " + Quoted(folder / "none.txt") + " " +
                                Quoted(folder / "out") + steps);
    EXPECT_EQ(missing.status, 2) << missing.output;

    // A list file is read as a batch file is: a FIFO (which would block) and
    // a device (which would never end) are refused unread, and so is a file
    // larger than any batch file.
    ASSERT_EQ(::mkfifo((folder / "pipe.txt").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.txt");
    std::ofstream(folder / "huge.txt") << std::string((4u << 20) + 1, '\n');
    const std::pair<const char*, const char*> unread[] = {
        {"pipe.txt", "is a FIFO (named pipe), not a regular file"},
        {"zero.txt", "is a device, not a regular file"},
        {"huge.txt", "is larger than 4194304 bytes"},
    };
    for (const auto& [list, said] : unread) {
        const TRun run =
            RunCli("batch --list " + Quoted(folder / list) + " " + Quoted(folder / "out") + steps);
        EXPECT_EQ(run.status, 2) << list << "\n" << run.output;
        EXPECT_NE(run.output.find(said), std::string::npos) << list << "\n" << run.output;
    }
}

// "--" ends the options: a picture whose name begins with "-" is read and
// written after it, and an option's name after it is a file name.
TEST_F(CliFolderTest, DoubleDashEndsTheOptions)
{
    fs::copy_file(folder / "in" / "p1.jpg", folder / "-in.jpg");
    const std::string cd = "cd " + Quoted(folder) + " && '" + PICTOREL_CLI + "' ";
    const struct {
        std::string command;
        int status;
        const char* made;  // the file the command writes, or nullptr
    } cases[] = {
        {cd + "convert -- -in.jpg -out.png", 0, "-out.png"},
        {cd + "convert --depth 12 -- -in.jpg -deep.png", 0, "-deep.png"},
        {cd + "apply --op brightness-contrast --set Brightness=120 -- -in.jpg -applied.jpg", 0,
         "-applied.jpg"},
        {cd + "batch --batch steps.json -- -in.jpg -batched.jpg", 0, "-batched.jpg"},
        {cd + "info -- -in.jpg", 0, nullptr},
        // Without "--" the name is an unknown option; after it, an option's
        // name is a file that does not exist.
        {cd + "convert -in.jpg -x.png", 1, nullptr},
        {cd + "info -- --threads", 2, nullptr},
        {cd + "convert -- -in.jpg --depth 12", 1, nullptr},  // three files
    };
    for (const auto& c : cases) {
        int status = -1;
        const std::string output = ShellOutput(c.command + " 2>&1", status);
        ASSERT_NE(status, -1) << c.command;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.command << "\n" << output;
        if (c.made) {
            EXPECT_TRUE(fs::is_regular_file(folder / c.made)) << c.command;
        }
    }
}

}  // namespace
