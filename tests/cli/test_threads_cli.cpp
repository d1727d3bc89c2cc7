// --threads on the computing commands, and SIGINT: an interrupted command
// writes no output file and leaves an existing one as it was.
#include "CliRun.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs pictorel-cli as a child process and judges it by its exit status, its messages and the
// files it leaves. The fixture gives each test a folder of its own, made in SetUp and removed in
// TearDown. The thread-count tests hand RunCli one command string, while the interrupt test uses
// RunInterrupted, which forks for itself because the signal state has to be set between fork and
// exec.
const std::string Photo = PICTOREL_TEST_DATA "/photo.jpg";

std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ThreadsCliTest : testing::Test {
    fs::path Folder;
    void SetUp() override { Folder = MakeTestFolder("pictorel_threads_cli"); }
    void TearDown() override { fs::remove_all(Folder); }
    std::string Path(const std::string& name) const { return (Folder / name).string(); }
};

TEST_F(ThreadsCliTest, EveryThreadCountWritesTheSameBytes)
{
    // The %s is a plain marker that the loop replaces with the output path; no printf reads it.
    const std::string apply = "apply '" + Photo +
                              "' '%s' --op sharpen-blur --set Sharpness=-60 "
                              "--set SharpenBlurRadius=9 --depth 12";
    std::string first;
    for (const char* threads : {"1", "0", "3", "16"}) {
        const std::string out = Path(std::string("out") + threads + ".ppm");
        std::string command = apply;
        command.replace(command.find("%s"), 2, out);
        const TRun run = RunCli(command + " --threads " + threads);
        ASSERT_EQ(run.status, 0) << run.output;
        const std::string bytes = ReadAll(out);
        ASSERT_FALSE(bytes.empty());
        // The first round, with one thread, sets the reference, so the comparison only tells
        // something from the second round on.
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << "--threads " << threads;
    }
}

TEST_F(ThreadsCliTest, BadThreadCountsAreUsageErrors)
{
    // The command puts quotes round the value, so the empty one still reaches the program as an
    // argument.
    for (const char* value : {"-1", "x", "2000", ""}) {
        const TRun run =
            RunCli("convert '" + Photo + "' '" + Path("o.png") + "' --threads '" + value + "'");
        EXPECT_EQ(run.status, 1) << value;
        EXPECT_NE(run.output.find("--threads"), std::string::npos) << run.output;
    }
    EXPECT_EQ(RunCli("ops --threads 2").status, 1);  // computes nothing, takes no thread count
}

// The child starts with SIGINT blocked and pending, so the interrupt arrives
// the moment pictorel-cli is ready for it, before any work: no timing.
int RunInterrupted(const std::vector<std::string>& arguments)
{
    const pid_t child = fork();
    if (child == 0) {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        // A blocked signal stays pending, and both the mask and the pending signal survive execv.
        // Unblocked, the kill below would end this child before pictorel-cli started.
        sigprocmask(SIG_BLOCK, &interrupt, nullptr);
        kill(getpid(), SIGINT);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(PICTOREL_CLI)};
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PICTOREL_CLI, argv.data());
        // Reached only when execv fails; 99 cannot be mistaken for the 130 the test expects.
        _exit(99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by the signal itself gives -1, so 130 can only come from a program that
    // exited by its own choice.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ThreadsCliTest, AnInterruptedCommandWritesNoOutput)
{
    std::ofstream(Path("batch.json"))
        << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "levels", "InputMin": 20}]})";
    {
        // The inner block closes the stream, so the old contents are in the file before any
        // command runs.
        std::ofstream existing(Path("kept.jpg"), std::ios::binary);
        existing << "old contents";
    }
    const std::vector<std::vector<std::string>> commands = {
        {"apply", Photo, Path("new.jpg"), "--op", "levels", "--set", "InputMin=20"},
        {"apply", Photo, Path("kept.jpg"), "--op", "rotation", "--set", "PreciseRotation=5"},
        {"batch", Photo, Path("new.png"), "--batch", Path("batch.json"), "--threads", "2"},
        {"convert", Photo, Path("new.bmp")},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + command[2]);
        // 130 is 128 plus 2, the number of SIGINT.
        EXPECT_EQ(RunInterrupted(command), 130);
    }
    EXPECT_EQ(ReadAll(Path("kept.jpg")), "old contents");
    // Any other name fails here, a leftover temporary file as much as a finished output.
    for (const auto& entry : fs::directory_iterator(Folder))
        EXPECT_TRUE(entry.path().filename() == "kept.jpg" ||
                    entry.path().filename() == "batch.json")
            << entry.path();
}

}  // namespace
