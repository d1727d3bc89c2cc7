// FFmpeg's libraries loaded on first use: a library that cannot be loaded, or
// lacks a function, makes every video file operation fail with a message
// naming it (no crash, nothing loaded half), and the variadic av_log reaches
// the library through its va_list form. A missing library is simulated in a
// fresh copy of the test program (a death test of the "threadsafe" style
// starts one and runs the test up to it, so nothing before it may load the
// libraries), since a process loads them once.
#include "FfmpegLibraries.h"
#include "FolderTest.h"
#include "VideoFile.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// In a fresh process with Library replaced by Replacement: opens a file for
// reading twice and one for writing, printing each failure's message on
// one line, and exits with 7 when every one failed with EVideoFileError and
// nothing is loaded, else 1.
void FailWithoutLibrary(const std::string& library, const std::string& replacement,
                        const std::string& read, const std::string& written)
{
    ReplaceFfmpegLibraryForTesting(library, replacement);
    int failures = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            TVideoFileReader reader(read);
        } catch (const EVideoFileError& e) {
            std::cerr << "reader: " << e.what() << " | ";
            ++failures;
        }
    }
    try {
        TVideoFileWriter writer(written, {});
        writer.WriteFrame(TPixelArray(6, 8), 8, 6);
        writer.Finish();
    } catch (const EVideoFileError& e) {
        std::cerr << "writer: " << e.what() << " | ";
        ++failures;
    }
    std::cerr << std::endl;
    const bool expected = failures == 3 && !FfmpegLibrariesLoaded() && !fs::exists(written);
    // The fresh process made the test's folder anew and ends without the
    // fixture's tear-down, so it removes that folder itself.
    std::error_code ignored;
    fs::remove_all(fs::path(written).parent_path(), ignored);
    std::exit(expected ? 7 : 1);
}

class FfmpegLibrariesTest : public TFolderTest {
protected:
    FfmpegLibrariesTest() : TFolderTest("pictorel_ffmpeg_libraries") {}
};

TEST_F(FfmpegLibrariesTest, AnUnloadableLibraryFailsEveryVideoFileNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A file that exists (not a video: the libraries are needed first).
    const std::string read = PICTOREL_TEST_DATA "/photo.jpg";
    const std::string written = (folder / "written.mkv").string();

    // Each library missing in turn, named by its own load even when a
    // library loaded after it needs it.
    for (const std::string& library : FfmpegLibraryNames()) {
        const std::string missing = "pictorel-missing-" + library;
        const std::string said = "cannot load FFmpeg's library " + missing +
                                 ", which video files need \\(" + missing + ": cannot open";
        EXPECT_EXIT(FailWithoutLibrary(library, missing, read, written),
                    ::testing::ExitedWithCode(7),
                    "reader: " + said + ".* \\| reader: " + said + ".* \\| writer: " + said)
            << library;
    }
    // A library that loads but is not the one expected: the first function
    // looked up in it is named.
    const std::string filter = FfmpegLibraryNames().back();
    ASSERT_EQ(filter.rfind("libavfilter.so.", 0), 0u);
    EXPECT_EXIT(FailWithoutLibrary(filter, "libz.so.1", read, written),
                ::testing::ExitedWithCode(7),
                "writer: FFmpeg's library libz.so.1, which video files need, has no function "
                "avfilter_get_by_name");
}

std::string Logged;
void KeepMessage(void*, int, const char* format, va_list arguments)
{
    char text[256];
    std::vsnprintf(text, sizeof text, format, arguments);
    Logged += text;
}

TEST(FfmpegLibraries, VariadicLogPassesItsArgumentsOn)
{
    av_log_set_callback(KeepMessage);
    av_log(nullptr, AV_LOG_ERROR, "%s has %d frames at %.2f", "clip.mkv", 25, 29.97);
    av_log(nullptr, AV_LOG_ERROR, " [%c%lld]", 'x', 1LL << 40);
    av_log_set_callback(av_log_default_callback);
    EXPECT_EQ(Logged, "clip.mkv has 25 frames at 29.97 [x1099511627776]");
    EXPECT_TRUE(FfmpegLibrariesLoaded());
}

}  // namespace
