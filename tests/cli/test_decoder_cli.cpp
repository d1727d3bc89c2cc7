// The command line when a decoder stops: exit status 2 with a message that
// names the file and the reason; Ctrl-C ends a decoder at once; and a
// decoder never outlives the program, even one killed with SIGKILL.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

const std::string Png = std::string(PICTOREL_TEST_DATA) + "/formats/pattern.png";

class DecoderCliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES, 1);
        setenv("PICTOREL_DECODER_SECONDS", "60", 1);
    }
    void TearDown() override
    {
        for (const char* name :
             {"PICTOREL_DECODER", "PICTOREL_DECODER_SECONDS", "PICTOREL_DECODER_TEST_MODE"})
            unsetenv(name);
    }
};

// The children of Pid, from every one of its threads.
std::vector<pid_t> Children(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    return children;
}

// Whether Pid still runs (a zombie waiting for its reaper does not).
bool Running(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' &&
           line[close + 2] != 'X';
}

// The parent process of pid (0 when it is gone).
pid_t ParentOf(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size())
        return 0;
    return static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
}

// Starts "pictorel-cli convert <PNG> <output>" with the looping decoder,
// and returns the program's process id and those of the processes it
// started (the zygote, where it has one, and the looping decoder it forked,
// both children of the program) once the decoder runs.
std::pair<pid_t, std::vector<pid_t>> StartLoopingDecoder()
{
    setenv("PICTOREL_DECODER_TEST_MODE", "loop", 1);
    const std::string output =
        (std::filesystem::temp_directory_path() / "pictorel-never-written.png").string();
    const char* argv[] = {PICTOREL_CLI, "convert", Png.c_str(), output.c_str(), nullptr};
    pid_t cli = -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    EXPECT_EQ(posix_spawn(&cli, PICTOREL_CLI, &actions, nullptr, const_cast<char**>(argv), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    // The first child may be the zygote: the decoder comes beside it.
    std::vector<pid_t> children;
    for (int i = 0; i < 200 && children.size() < 2; ++i) {
        if (!children.empty() && i >= 40)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        children = Children(cli);
    }
    return {cli, children};
}

// Waits up to Seconds for Pid to end; its wait status, or -1.
int WaitFor(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

bool EndsWithin(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 50; ++i) {
        if (!Running(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(DecoderCliTest, ADecoderThatCrashesOrRunsOutOfTimeIsExitTwoWithTheFileAndTheReason)
{
    setenv("PICTOREL_DECODER_TEST_MODE", "crash", 1);
    TRun run = RunCli("convert '" + Png + "' /dev/null/never.png");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find(
                  "\"" + Png +
                  "\": cannot be read: the PNG decoder stopped: it crashed (segmentation fault)"),
              std::string::npos)
        << run.output;

    setenv("PICTOREL_DECODER_TEST_MODE", "loop", 1);
    setenv("PICTOREL_DECODER_SECONDS", "1", 1);
    run = RunCli("convert '" + Png + "' /dev/null/never.png");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("the PNG decoder stopped: out of time (limit 1 s)"),
              std::string::npos)
        << run.output;
}

TEST_F(DecoderCliTest, CtrlCEndsTheDecoderAndTheProgram)
{
    const auto [cli, started] = StartLoopingDecoder();
    ASSERT_FALSE(started.empty());
    for (const pid_t pid : started)
        EXPECT_TRUE(Running(pid));
    kill(cli, SIGINT);
    const int status = WaitFor(cli, 10);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    for (const pid_t pid : started)
        EXPECT_TRUE(EndsWithin(pid, 1)) << pid;
}

// The processes now running the build's decoder program, or pictorel-cli
// (the zygote it forks from itself, and the decoders that forks).
std::vector<pid_t> RunningDecoders()
{
    std::vector<pid_t> found;
    std::error_code error;
    const std::filesystem::path program =
        std::filesystem::canonical(PICTOREL_DECODER_PROGRAM, error);
    const std::filesystem::path cli = std::filesystem::canonical(PICTOREL_CLI, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ignored;
        const std::filesystem::path exe =
            std::filesystem::read_symlink(entry.path() / "exe", ignored);
        if ((exe == program || exe == cli) && Running(std::stoi(name)))
            found.push_back(std::stoi(name));
    }
    return found;
}

TEST_F(DecoderCliTest, TheDecodersZygoteForAFolderRunEndsWithTheProgram)
{
    unsetenv("PICTOREL_DECODER");  // the zygote pictorel-cli forks from itself
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("pictorel_decoders_ahead_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "out");
    std::ofstream list(folder / "list.txt");
    for (int i = 0; i < 6; ++i) {
        const std::filesystem::path copy = folder / ("p" + std::to_string(i) + ".png");
        std::filesystem::copy_file(Png, copy);
        list << copy.string() << "\n";
    }
    list.close();
    std::ofstream(folder / "steps.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "brightness-contrast", "Brightness": 120}]})";
    // Decoders the run leaves behind are handed to this process, not to init,
    // so that they can be told from those of tests running beside this one.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const std::vector<pid_t> before = RunningDecoders();
    const TRun run = RunCli("batch --list '" + (folder / "list.txt").string() + "' '" +
                            (folder / "out").string() + "' --batch '" +
                            (folder / "steps.json").string() + "' --jobs 2");
    EXPECT_EQ(run.status, 0) << run.output;
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(std::filesystem::exists(folder / "out" / ("p" + std::to_string(i) + ".png")))
            << i;
    // Other programs' decoders may come and go meanwhile; none of the run's
    // is left (the death signal may take a moment to arrive).
    std::vector<pid_t> after;
    for (int i = 0; i < 250; ++i) {
        after = RunningDecoders();
        std::erase_if(after, [&](pid_t p) {
            return std::find(before.begin(), before.end(), p) != before.end() ||
                   ParentOf(p) != getpid();
        });
        if (after.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(after.empty()) << after.size() << " decoders left";
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    std::filesystem::remove_all(folder);
}

TEST_F(DecoderCliTest, ADecoderDoesNotOutliveAProgramKilledOutright)
{
    const auto [cli, started] = StartLoopingDecoder();
    ASSERT_FALSE(started.empty());
    kill(cli, SIGKILL);
    WaitFor(cli, 10);
    for (const pid_t pid : started)
        EXPECT_TRUE(EndsWithin(pid, 10)) << pid;
}

}  // namespace
