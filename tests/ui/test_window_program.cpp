// The window program's own command line: the picture it is started with (as
// a launcher's "Open with" or a file dropped on it passes it), the unattended
// check that opens one and exits, and the version.
#include "FolderTest.h"
#include "ProgramRun.h"
#include "Version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string Quoted(const fs::path& Path)
{
    return "'" + Path.string() + "'";
}

class TWindowProgram : public TFolderTest {
protected:
    TWindowProgram() : TFolderTest("pictorel_window_program") {}
};

TEST_F(TWindowProgram, OpensTheFileItIsGivenOrSaysWhyNot)
{
    const fs::path photo = fs::path(PICTOREL_TEST_DATA) / "photo.jpg";
    // A name that looks like an option, given after "--" and relative to
    // the folder the program starts in.
    fs::copy_file(photo, folder / "-photo.jpg");
    // The photo cut short, and a name that is no file.
    {
        std::ifstream in(photo, std::ios::binary);
        std::string head(2000, '\0');
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        std::ofstream(folder / "cut.jpg", std::ios::binary) << head;
    }
    const fs::path missing = folder / "missing.jpg";
    const std::string inFolder = "cd " + Quoted(folder) + " && QT_QPA_PLATFORM=offscreen";

    struct TCase {
        std::string arguments;
        int status;
        std::string said;  // a line or part of one the program prints
    };
    const TCase cases[] = {
        {"--quit-after-load " + Quoted(photo), 0,
         "pictorel: opened " + photo.string() + ", 720 x 477\n"},
        {Quoted(photo) + " --quit-after-load", 0, "opened " + photo.string() + ", 720 x 477"},
        {"--quit-after-load 'file://" + photo.string() + "'", 0, "opened " + photo.string()},
        {"--quit-after-load -- -photo.jpg", 0,
         "opened " + (folder / "-photo.jpg").string() + ", 720 x 477"},
        {"--quit-after-load cut.jpg", 2, (folder / "cut.jpg").string()},
        {"--quit-after-load " + Quoted(missing), 2, missing.string()},
        {"--quit-after-load", 1, "--quit-after-load needs a FILE"},
        {"--no-such-option " + Quoted(photo), 1, "unknown option \"--no-such-option\""},
    };
    for (const TCase& c : cases) {
        const TRun run = RunProgram(PICTOREL_WINDOW, c.arguments, inFolder);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << c.arguments << "\n" << run.output;
        if (c.status != 0) {
            EXPECT_EQ(run.output.find("pictorel: opened"), std::string::npos) << c.arguments;
        }
    }
}

TEST(WindowProgramVersion, BothProgramsPrintTheBuildsVersionWithoutADisplay)
{
    // Asked for Qt's X11 plug-in with no display to reach: only a program
    // that answers before it starts its window can say its version.
    const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb";
    const std::string version = PictorelVersion();
    const TRun window = RunProgram(PICTOREL_WINDOW, "--version", noDisplay);
    const TRun cli = RunProgram(PICTOREL_CLI, "--version", noDisplay);
    EXPECT_EQ(window.status, 0);
    EXPECT_EQ(window.output, "pictorel " + version + "\n");
    EXPECT_EQ(cli.status, 0);
    EXPECT_EQ(cli.output, "pictorel-cli " + version + "\n");

    // The project's version, then, unless this is the release's own commit,
    // the commit's count and hash in a form Debian versions sort by.
    std::string project = PICTOREL_PROJECT_VERSION;
    const std::regex form(std::regex_replace(project, std::regex("\\."), "\\.") +
                          "(\\+[0-9]+\\.g[0-9a-f]{7,}(\\.dirty)?)?");
    EXPECT_TRUE(std::regex_match(version, form)) << version;
}

}  // namespace
