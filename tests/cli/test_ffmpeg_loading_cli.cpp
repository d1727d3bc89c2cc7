// FFmpeg's libraries are loaded only by commands that read or write a video
// file: linked or loaded by every command they would cost each one about
// 45 ms of start-up. The dynamic loader's own log (LD_DEBUG=files) lists
// every library a run maps, linked or loaded later.
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

struct TLoggedRun {
    int status;
    std::string log;  // the command's output and the dynamic loader's log
};

TLoggedRun RunLogged(const std::string& arguments)
{
    const std::string command =
        std::string("LD_DEBUG=files '") + PICTOREL_CLI + "' " + arguments + " 2>&1";
    TLoggedRun run{-1, ""};
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.log.append(buffer, n);
        const int status = pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return run;
}

// The lines of the loader's log about one of FFmpeg's libraries.
std::string FfmpegLines(const std::string& log)
{
    std::istringstream lines(log);
    std::string found, line;
    while (std::getline(lines, line))
        for (const char* library :
             {"avutil", "avcodec", "avformat", "avfilter", "swscale", "swresample"})
            if (line.find(std::string("file=lib") + library + ".so") != std::string::npos)
                found += line + "\n";
    return found;
}

TEST(CliFfmpegLoading, OnlyVideoFileCommandsLoadFfmpeg)
{
    TTempFolder folder("pictorel_cli_ffmpeg_loading");
    const std::string photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";
    const auto path = [&](const std::string& name) {
        return "'" + (folder.Path() / name).string() + "'";
    };
    fs::create_directories(folder.Path() / "frames");

    const std::string pictureCommands[] = {
        "--help",
        "formats",
        "info '" + photo + "'",
        "convert '" + photo + "' " + path("photo.png"),
        "apply '" + photo + "' " + path("frames/a.bmp") +
            " --op resize-crop --set NewWidth=48 --set NewHeight=32",
        "apply " + path("frames/a.bmp") + " " + path("frames/b.bmp") +
            " --op brightness-contrast --set Brightness=120",
        "convert " + path("frames/b.bmp") + " " + path("frames/c.bmp"),
        "video --in " + path("frames") + " --out " + path("rendered") + " --quiet",
    };
    for (const std::string& command : pictureCommands) {
        const TLoggedRun run = RunLogged(command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.log;
        // The log is there: the program itself and its C library are in it.
        EXPECT_NE(run.log.find("file=libc.so"), std::string::npos) << command;
        EXPECT_EQ(FfmpegLines(run.log), "") << command;
    }

    // A video file, written and read back, loads them, after start-up.
    for (const std::string& command :
         {"video --in " + path("frames") + " --out " + path("clip.mkv") + " --quiet",
          "video --in " + path("clip.mkv") + " --out " + path("again") + " --quiet"}) {
        const TLoggedRun run = RunLogged(command);
        EXPECT_EQ(run.status, 0) << command << "\n" << run.log;
        const std::string lines = FfmpegLines(run.log);
        EXPECT_NE(lines.find("file=libavformat.so."), std::string::npos) << command;
        EXPECT_EQ(lines.find(std::string("needed by ") + PICTOREL_CLI), std::string::npos)
            << command << "\n"
            << lines;
        EXPECT_NE(lines.find("dynamically loaded by"), std::string::npos) << command;
    }
    EXPECT_EQ(
        std::distance(fs::directory_iterator(folder.Path() / "again"), fs::directory_iterator()),
        3);
}

}  // namespace
