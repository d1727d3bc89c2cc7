// What a folder run tells the operator who runs it at scale: the exit status
// that tells a failed picture from a failed run, a manifest naming every
// picture (odd names as escaped text and as their bytes), log lines that name
// the shard and escape control characters, the JPEG names taken and the
// entries named like pictures that are not, an interrupted run that says what
// it wrote, and a resumed run that clears the temporary files a killed one
// left while leaving those of a running write alone.
#include "CliRun.h"
#include "FolderTest.h"

#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<nlohmann::json> ManifestLines(const fs::path& file)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class RunReportTest : public TFolderTest {
protected:
    RunReportTest() : TFolderTest("pictorel_run_report") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        fs::create_directories(folder / "in");
        fs::create_directories(folder / "out");
        std::ofstream(folder / "steps.json") << R"({"format": "pictorel-batch", "version": 1,
            "steps": [{"op": "hue-saturation", "Hue": 20}]})";
    }
    std::string Quoted(const fs::path& path) const { return "'" + path.string() + "'"; }
    void Picture(const std::string& name, const std::string& options = "--op icey")
    {
        ASSERT_EQ(RunCli("apply '" + std::string(PICTOREL_TEST_DATA) + "/photo.jpg' " +
                         Quoted(folder / "in" / name) + " " + options)
                      .status,
                  0)
            << name;
    }
    TRun Batch(const std::string& options)
    {
        return RunCli("batch --folder " + Quoted(folder / "in") + " " + Quoted(folder / "out") +
                      " --batch " + Quoted(folder / "steps.json") + " " + options);
    }
    // Runs pictorel-cli with arguments (its standard error into err.txt),
    // sends it SIGTERM (a scheduler's stop) once stopAt exists, and gives
    // the wait status of the shell that waited for it.
    int StopOnceThere(const std::string& arguments, const fs::path& stopAt)
    {
        const std::string script =
            "'" + std::string(PICTOREL_CLI) + "' " + arguments + " 2> " +
            Quoted(folder / "err.txt") + " & pid=$!; while kill -0 $pid 2> /dev/null && [ ! -e " +
            Quoted(stopAt) + " ]; do sleep 0.01; done; kill -TERM $pid; wait $pid";
        std::ofstream(folder / "stop.sh") << script << "\n";
        return std::system(("bash " + Quoted(folder / "stop.sh")).c_str());
    }
};

TEST_F(RunReportTest, ManifestAndLogNameEveryEntryOnce)
{
    // Every JPEG spelling, a name with a newline and one with an escape
    // character and a byte that is not UTF-8, a picture too small, one that
    // cannot be read, and a folder, a FIFO and a broken link named like
    // pictures.
    // (and a C1 control as UTF-8 and an overlong UTF-8 form).
    const std::string newline = "new\nline.jpg", odd = "esc\x1b[31m\xff.jpg",
                      c1 = "c1\xc2\x85\xc0\xaf.jpg";
    for (const std::string& name : {std::string("a.jpg"), std::string("b.JPEG"),
                                    std::string("c.jpe"), std::string("d.Jfif"), newline, odd, c1})
        Picture(name);
    {
        std::ofstream small(folder / "small.ppm", std::ios::binary);
        small << "P6 8 8 255\n" << std::string(8 * 8 * 3, '\x60');
    }
    ASSERT_EQ(RunCli("convert " + Quoted(folder / "small.ppm") + " " +
                     Quoted(folder / "in" / "small.jpg"))
                  .status,
              0);
    std::ofstream(folder / "in" / "broken.jpg") << "broken";
    fs::create_directories(folder / "in" / "folder.jpg");
    ASSERT_EQ(::mkfifo((folder / "in" / "fifo.jpg").c_str(), 0600), 0);
    fs::create_symlink(folder / "nowhere", folder / "in" / "link.jpg");
    std::ofstream(folder / "in" / "other.png") << "not taken";

    const TRun run = Batch("--jobs 3 --shard 0/1 --manifest " + Quoted(folder / "m.jsonl"));
    EXPECT_EQ(run.status, 3) << run.output;  // broken.jpg failed, the rest ran

    std::map<std::string, std::string> statuses;
    std::vector<nlohmann::json> lines = ManifestLines(folder / "m.jsonl");
    ASSERT_FALSE(lines.empty());
    const nlohmann::json summary = lines.back().at("summary");
    lines.pop_back();
    for (const nlohmann::json& line : lines) {
        const std::string name = line.at("name");
        const QByteArray raw =
            QByteArray::fromBase64(QByteArray::fromStdString(line.at("name_base64")));
        statuses[raw.toStdString()] = line.at("status");
        // The size of what was written, for the files written.
        if (line.at("status") == "written") {
            EXPECT_EQ(line.at("bytes"), fs::file_size(folder / "out" / raw.toStdString())) << name;
        }
    }
    const std::map<std::string, std::string> expected = {
        {"a.jpg", "written"},      {"b.JPEG", "written"},    {"c.jpe", "written"},
        {"d.Jfif", "written"},     {newline, "written"},     {odd, "written"},
        {c1, "written"},           {"small.jpg", "skipped"}, {"broken.jpg", "failed"},
        {"folder.jpg", "skipped"}, {"fifo.jpg", "skipped"},  {"link.jpg", "skipped"},
    };
    EXPECT_EQ(statuses, expected);
    // The escaped text of the names that need it.
    const std::map<std::string, std::string> escaped = {{odd, "esc\\x1b[31m\\xff.jpg"},
                                                        {c1, "c1\\u0085\\xc0\\xaf.jpg"}};
    for (const nlohmann::json& line : lines) {
        const std::string raw =
            QByteArray::fromBase64(QByteArray::fromStdString(line.at("name_base64"))).toStdString();
        if (escaped.count(raw)) {
            EXPECT_EQ(line.at("name"), escaped.at(raw));
        }
    }
    EXPECT_EQ(summary.at("shard"), "0/1");
    EXPECT_EQ(summary.at("pictures"), 12);
    EXPECT_EQ(summary.at("written"), 7);
    EXPECT_EQ(summary.at("skipped"), 4);
    EXPECT_EQ(summary.at("failed"), 1);
    EXPECT_EQ(summary.at("exit_code"), 3);
    EXPECT_FALSE(fs::exists(folder / "out" / "other.png"));

    // The log: one line per entry, names escaped, the shard named, skips and
    // failures saying so, the failed names one a line.
    for (const std::string& said :
         {std::string("shard 0/1, folder.jpg: skipped (is a folder, not a file)\n"),
          std::string("shard 0/1, link.jpg: skipped (is a broken symbolic link)\n"),
          std::string("shard 0/1, fifo.jpg: skipped (is not a regular file"),
          std::string(": new\\nline.jpg\n"), std::string(": esc\\x1b[31m\\xff.jpg\n"),
          std::string(": small.jpg: skipped (the picture is 8 x 8, smaller than 16 x 16)\n"),
          std::string(": broken.jpg: failed: "), std::string("1 failed:\n  broken.jpg\n"),
          std::string(": c1\\u0085\\xc0\\xaf.jpg\n"),
          std::string("7 written to " + (folder / "out").string() + ", 4 skipped, 1 failed")})
        EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(newline), std::string::npos) << run.output;
    // Any command's message naming a file escapes it too.
    const TRun missing = RunCli("info " + Quoted(folder / "gone\nname.jpg"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.output.find("gone\\nname.jpg"), std::string::npos) << missing.output;

    // All written: 0. A manifest that cannot be made stops the run before it
    // starts: 2.
    fs::remove(folder / "in" / "broken.jpg");
    EXPECT_EQ(Batch("--skip-existing").status, 0);
    const TRun noManifest = Batch("--manifest " + Quoted(folder / "none" / "m.jsonl"));
    EXPECT_EQ(noManifest.status, 2) << noManifest.output;
    EXPECT_NE(noManifest.output.find("the manifest"), std::string::npos) << noManifest.output;
}

TEST_F(RunReportTest, ASignalStopsTheRunThatSaysWhatItWrote)
{
    for (int i = 0; i < 40; ++i)
        Picture("p" + std::to_string(10 + i) + ".jpg");
    std::ofstream(folder / "steps.json") << R"({"format": "pictorel-batch", "version": 1,
        "steps": [{"op": "painting", "PaintingBrushRadius": 4}, {"op": "denoise"}]})";
    // SIGTERM once the first picture is there.
    const int status =
        StopOnceThere("batch --folder " + Quoted(folder / "in") + " " + Quoted(folder / "out") +
                          " --batch " + Quoted(folder / "steps.json") +
                          " --jobs 1 --threads 1 --manifest " + Quoted(folder / "m.jsonl"),
                      folder / "out" / "p10.jpg");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    int written = 0;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        EXPECT_EQ(entry.path().filename().string()[0], 'p') << entry.path();  // no temporary
        ++written;
    }
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 40);
    const std::string said = Bytes(folder / "err.txt");
    EXPECT_NE(said.find("interrupted after " + std::to_string(written) +
                        (written == 1 ? " file\n" : " files\n")),
              std::string::npos)
        << said;
    const nlohmann::json summary = ManifestLines(folder / "m.jsonl").back().at("summary");
    EXPECT_EQ(summary.at("interrupted"), true);
    EXPECT_EQ(summary.at("exit_code"), 143);
    EXPECT_EQ(summary.at("written"), written);
}

TEST_F(RunReportTest, ASignalStopsAFrameRenderThatSaysWhatItWrote)
{
    fs::create_directories(folder / "frames");
    ASSERT_EQ(RunCli("apply '" + std::string(PICTOREL_TEST_DATA) + "/photo.jpg' " +
                     Quoted(folder / "frames" / "f000.bmp") + " --op icey")
                  .status,
              0);
    for (int i = 1; i < 120; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.bmp", i);
        fs::copy_file(folder / "frames" / "f000.bmp", folder / "frames" / name);
    }
    const int status = StopOnceThere("video --in " + Quoted(folder / "frames") + " --out " +
                                         Quoted(folder / "out") +
                                         " --engine enhanced --noise-reduction --threads 1 --quiet",
                                     folder / "out" / "rendered00000001.bmp");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
    int written = 0;
    for (const auto& entry : fs::directory_iterator(folder / "out")) {
        EXPECT_EQ(entry.path().filename().string().rfind("rendered", 0), 0u) << entry.path();
        ++written;
    }
    EXPECT_GE(written, 2);
    EXPECT_LT(written, 120);
    const std::string said = Bytes(folder / "err.txt");
    EXPECT_NE(said.find("interrupted after " + std::to_string(written) + " files\n"),
              std::string::npos)
        << said;
}

TEST_F(RunReportTest, AResumeRemovesTheTemporariesOfAKilledRunOnly)
{
    Picture("p1.jpg");
    Picture("p2.jpg");
    const fs::path out = folder / "out";
    // Left by a killed run; held by a write under way (this test holds its
    // lock); not a temporary of this run's pictures; not of our pattern.
    const std::vector<std::string> stale = {".p1.jpg.Ab3xYz"};
    const std::vector<std::string> kept = {".p2.jpg.Held00", ".notes.txt.abc123", ".p1.jpg.part",
                                           ".p1.jpg.ab-123"};
    for (const std::string& name : stale)
        std::ofstream(out / name) << "half";
    for (const std::string& name : kept)
        std::ofstream(out / name) << "keep";
    const int held = ::open((out / ".p2.jpg.Held00").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    // A plain run leaves them all; a resumed one clears the stale one.
    ASSERT_EQ(Batch("").status, 0);
    EXPECT_TRUE(fs::exists(out / ".p1.jpg.Ab3xYz"));
    fs::remove(out / "p1.jpg");
    const TRun resumed = Batch("--skip-existing");
    ::close(held);
    EXPECT_EQ(resumed.status, 0) << resumed.output;
    EXPECT_NE(resumed.output.find("removed the stale temporary file .p1.jpg.Ab3xYz\n"),
              std::string::npos)
        << resumed.output;
    EXPECT_NE(resumed.output.find("2 of 2: p2.jpg: skipped (already there)\n"), std::string::npos)
        << resumed.output;
    for (const std::string& name : stale)
        EXPECT_FALSE(fs::exists(out / name)) << name;
    for (const std::string& name : kept)
        EXPECT_EQ(Bytes(out / name), "keep") << name;
    EXPECT_TRUE(fs::exists(out / "p1.jpg"));
}

}  // namespace
