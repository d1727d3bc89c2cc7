// The command line's progress bar: drawn when standard error is a terminal
// (a pseudo-terminal here), never with --quiet, and never into a pipe, where
// the usual per-file and per-frame lines stand instead.
#include "CliRun.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs pictorel-cli with Arguments, its standard error (and output) on a
// pseudo-terminal; returns everything it wrote there.
std::string RunOnTerminal(const std::vector<std::string>& arguments)
{
    int terminal = -1;
    // The child gets the pseudo-terminal as its standard input, output and error; the parent keeps
    // the other end in terminal.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    // The text stands in for the output, so the caller's checks fail and print it.
    if (child < 0)
        return "forkpty failed";
    if (child == 0) {
        // execv wants pointers to char that are not const but does not change the strings. They
        // belong to arguments, which lives until the program is replaced.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PICTOREL_CLI));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        execv(PICTOREL_CLI, argv.data());
        // Reached when execv fails. _exit leaves out the exit handlers and the flushing of buffers
        // copied from the test process, which would otherwise run or print twice.
        _exit(127);
    }
    std::string said;
    char buffer[4096];
    // Reading comes before waiting: a child that fills the terminal's buffer blocks until someone
    // reads, and waitpid would then never return.
    for (;;) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the child has closed its side
        // A read may end in the middle of an escape sequence, so the pieces are joined before
        // anything is searched for.
        said.append(buffer, static_cast<size_t>(n));
    }
    int status = 0;
    // Collects the ended child so that no zombie stays. Its status is not handed on; callers judge
    // by the text.
    waitpid(child, &status, 0);
    close(terminal);
    return said;
}

class ProgressCliTest : public TFolderTest {
protected:
    ProgressCliTest() : TFolderTest("pictorel_progress") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        fs::create_directories(folder / "in");
        fs::create_directories(folder / "out");
        for (int i = 0; i < 3; ++i)
            fs::copy_file(std::string(PICTOREL_TEST_DATA) + "/photo.jpg",
                          folder / "in" / ("p" + std::to_string(i) + ".jpg"));
        std::ofstream(folder / "steps.json")
            << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "emboss"}]})";
    }
    std::vector<std::string> Folder(std::vector<std::string> more)
    {
        std::vector<std::string> arguments = {"batch",
                                              "--folder",
                                              (folder / "in").string(),
                                              (folder / "out").string(),
                                              "--batch",
                                              (folder / "steps.json").string(),
                                              "--jobs",
                                              "2"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    }
};

TEST_F(ProgressCliTest, ABarOnATerminalOnly)
{
    const std::string bar = RunOnTerminal(Folder({}));
    // The bar redraws its line, counts the files and says the rate and time left.
    EXPECT_NE(bar.find("\r\x1b[2K["), std::string::npos) << bar;
    EXPECT_NE(bar.find("] 3/3 "), std::string::npos) << bar;
    EXPECT_NE(bar.find(" files/s, "), std::string::npos) << bar;
    EXPECT_NE(bar.find(" left"), std::string::npos) << bar;
    // It stands for the per-file lines; the summary stays.
    EXPECT_EQ(bar.find("1 of 3: p0.jpg"), std::string::npos) << bar;
    EXPECT_NE(bar.find("3 written to "), std::string::npos) << bar;

    // --quiet: neither the bar nor the lines of the files written.
    const std::string quiet = RunOnTerminal(Folder({"--quiet"}));
    EXPECT_EQ(quiet.find('['), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("1 of 3: p0.jpg"), std::string::npos) << quiet;
    EXPECT_NE(quiet.find("3 written to "), std::string::npos) << quiet;

    // Into a pipe: the usual lines and nothing else.
    std::string command;
    for (const std::string& a : Folder({}))
        command += "'" + a + "' ";
    const TRun piped = RunCli(command);
    EXPECT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output.find('\r'), std::string::npos) << piped.output;
    EXPECT_EQ(piped.output.find('['), std::string::npos) << piped.output;
    EXPECT_NE(piped.output.find("3 of 3: p2.jpg"), std::string::npos) << piped.output;
}

TEST_F(ProgressCliTest, ApplyShowsTheFiltersProgress)
{
    const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
    const std::string out = (folder / "out.png").string();
    const std::string bar = RunOnTerminal({"apply", photo, out, "--op", "diffuse-glow"});
    // A single picture has no files to count, so the bar shows a percentage and the name of the
    // filter.
    EXPECT_NE(bar.find("] 100 % diffuse-glow"), std::string::npos) << bar;
    EXPECT_TRUE(fs::exists(out));
    // Here --quiet leaves nothing at all on the terminal, unlike in a folder run. The output from
    // the first run is in place, so this run writes over it.
    EXPECT_EQ(RunOnTerminal({"apply", photo, out, "--op", "diffuse-glow", "--quiet"}), "");
}

TEST_F(ProgressCliTest, AVideoRenderCountsFrames)
{
    for (int i = 0; i < 4; ++i)
        fs::copy_file(std::string(PICTOREL_TEST_DATA) + "/photo.jpg",
                      folder / ("f" + std::to_string(i) + ".jpg"));
    fs::create_directories(folder / "frames");
    // Frames are made as BMP files from the copies. With one digit in each name, the order of
    // names is the order of frames.
    for (int i = 0; i < 4; ++i)
        RunCli("convert '" + (folder / ("f" + std::to_string(i) + ".jpg")).string() + "' '" +
               (folder / "frames" / ("f" + std::to_string(i) + ".bmp")).string() + "'");
    const std::string bar = RunOnTerminal(
        {"video", "--in", (folder / "frames").string(), "--out", (folder / "rendered").string()});
    // Output frames take the name of their folder and count from zero, so the fourth of four ends
    // in 00000003.
    EXPECT_NE(bar.find("] 4/4 rendered00000003.bmp"), std::string::npos) << bar;
    EXPECT_NE(bar.find(" frames/s, "), std::string::npos) << bar;
    // The bar stands in for the lines about each frame.
    EXPECT_EQ(bar.find("Image 1 of 4 : "), std::string::npos) << bar;
}

}  // namespace
