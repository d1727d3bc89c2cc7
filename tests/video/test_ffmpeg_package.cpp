// The Debian package depends on FFmpeg's libraries by the sonames the build
// takes from their pkg-config versions (CMakeLists.txt); the loader opens
// those of the headers it was compiled with. A library added to the loader,
// or headers of another FFmpeg than the libraries found, would leave the
// package without a library the program opens.
#include "FfmpegLibraries.h"

#include <gtest/gtest.h>

#include <string>

TEST(FfmpegPackage, DependsOnEveryLibraryTheLoaderOpens)
{
    std::string opened;
    for (const std::string& name : FfmpegLibraryNames())
        opened += (opened.empty() ? "" : " ") + name;
    EXPECT_EQ(opened, PICTOREL_PACKAGED_FFMPEG_SONAMES);
}
