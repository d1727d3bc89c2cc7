// pictorel-cli video: a folder of BMP frames rendered to numbered 32-bit BMP
// files, and the set-ups it refuses.
#include "FolderTest.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Renders small generated BMP sequences through pictorel-cli video and checks the exit status,
// standard error and the files written. A test fills the in folder with WriteFrame and calls
// Video, which waits for the program to end and refills Errors; the results are then read through
// Output, OutputFiles and ReadBmpHeader. Each Video call replaces Errors but does not clear the
// out folder, so a test that needs an empty start removes or renames out between runs.
class VideoCliTest : public TFolderTest {
protected:
    VideoCliTest() : TFolderTest("pictorel_video_cli") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        fs::create_directories(folder / "in");
    }

    // Runs pictorel-cli video with Options; returns the exit status, standard
    // error in Errors.
    int Video(const std::string& options)
    {
        // Kept beside in and out, not inside them, so it is neither offered as input nor counted
        // by OutputFiles.
        const fs::path errors = folder / "stderr.txt";
        // The options go to the shell unquoted and are split at spaces, so a path among them needs
        // its own quotes. The redirection empties stderr.txt first, so Errors holds the latest run
        // alone.
        const std::string command = std::string("\"") + PICTOREL_CLI + "\" video --in \"" +
                                    (folder / "in").string() + "\" --out \"" +
                                    (folder / "out").string() + "\" " + options + " 2> \"" +
                                    errors.string() + "\"";
        const int status = std::system(command.c_str());
        std::ifstream file(errors);
        Errors.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        // std::system gives a wait status, not an exit status; -1 stands for a shell that did not
        // exit normally.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void WriteFrame(const std::string& name, const QImage& picture)
    {
        PictureFile::SaveBmp(picture, (folder / "in" / name).string());
    }

    int OutputFiles() const
    {
        // A refused render may leave no out folder, and directory_iterator would throw on a
        // missing one.
        if (!fs::exists(folder / "out"))
            return 0;
        // Counts every entry whatever its name, so a stray temporary file would also upset the
        // expected number.
        return static_cast<int>(
            std::distance(fs::directory_iterator(folder / "out"), fs::directory_iterator()));
    }

    fs::path Output(const std::string& name) const { return folder / "out" / name; }

    std::string Errors;
};

// Frame k of a pan across a textured scene, two pixels further right each.
QImage PanFrame(int k, int width, int height)
{
    QImage frame(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // u is the column in the scene, so frame 1 shows at x = 0 what frame 0 shows at x = 2.
            // The green channel is a checkerboard of 4 x 4 blocks: on the top row u = 3 gives 20
            // and u = 4 gives 220.
            const int u = x + 2 * k;
            frame.setPixel(
                x, y,
                qRgb((u * 13 + y * 5) % 256, ((u / 4 + y / 4) % 2) * 200 + 20, (u * y) % 256));
        }
    return frame;
}

// Bits per pixel, width and height from a BMP file's header.
struct TBmpHeader {
    int Bits = 0, Width = 0, Height = 0;
};
TBmpHeader ReadBmpHeader(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // 54 bytes are the 14-byte file header and the 40-byte info header. The zero fill makes a
    // missing or short file read as zeros, which then fail the callers' checks.
    unsigned char h[54] = {};
    in.read(reinterpret_cast<char*>(h), sizeof h);
    // BMP stores numbers low byte first. The bytes are joined as unsigned values, so a shift into
    // the top bit is well defined, and the final cast brings back the sign.
    auto le32 = [&](int at) {
        return int32_t(uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 |
                       uint32_t(h[at + 3]) << 24);
    };
    // Bits per pixel stand at offset 28, width at 18 and height at 22. A negative height marks
    // rows stored from the top down, so -24 is reported as 24.
    return {h[28] | h[29] << 8, le32(18), std::abs(le32(22))};
}

TEST_F(VideoCliTest, RendersInterlacedPanWithBothFiltersAtNtscRate)
{
    for (int k = 0; k < 6; ++k)
        WriteFrame("pan" + std::to_string(k) + ".bmp", PanFrame(k, 40, 24));
    ASSERT_EQ(Video("--source-mode upper --output-mode lower --noise-reduction --vhs "
                    "--dest-rate 29.97 --verbose"),
              0)
        << Errors;
    // 6 x 29.97 / 25 = 7.19: 7 files, woven from 14 engine frames.
    EXPECT_EQ(OutputFiles(), 7);
    for (int k = 0; k < 7; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "rendered%08d.bmp", k);
        ASSERT_TRUE(fs::exists(Output(name))) << name;
        const TBmpHeader header = ReadBmpHeader(Output(name));
        EXPECT_EQ(header.Bits, 32) << name;
        EXPECT_EQ(header.Width, 40) << name;
        EXPECT_EQ(header.Height, 24) << name;
    }
    // The engine's lines count its own 14 frames, two to a file, while the line per file further
    // down counts to 7.
    EXPECT_NE(Errors.find("Image 1 of 14 : Interlace detected"), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("Image 14 of 14 : Filtering"), std::string::npos);
    EXPECT_NE(Errors.find("7 of 7: rendered00000006.bmp\n"), std::string::npos) << Errors;

    // Without --verbose a line per file written, none of the engine's; with
    // --quiet neither.
    ASSERT_EQ(Video("--source-mode upper --output-mode lower --dest-rate 29.97"), 0) << Errors;
    // The engine's status lines begin with this word, as the checks on the verbose run above show.
    EXPECT_EQ(Errors.find("Image "), std::string::npos) << Errors;
    EXPECT_NE(Errors.find("1 of 7: rendered00000000.bmp\n"), std::string::npos) << Errors;
    ASSERT_EQ(Video("--source-mode upper --output-mode lower --dest-rate 29.97 --quiet"), 0)
        << Errors;
    EXPECT_EQ(Errors.find("rendered0"), std::string::npos) << Errors;
}

TEST_F(VideoCliTest, SameRateGivesBackEachFrameAndSmallerFramesSitTopLeftOnBlack)
{
    const QImage first = PanFrame(0, 8, 6);
    QImage small(4, 3, QImage::Format_RGB32);
    small.fill(qRgb(255, 255, 255));
    WriteFrame("a.bmp", first);
    WriteFrame("b.bmp", small);
    // The capital extension must be accepted and notes.txt passed over: together they make the
    // three outputs asserted below.
    WriteFrame("c.BMP", PanFrame(2, 8, 6));
    std::ofstream(folder / "in" / "notes.txt") << "not a frame";
    ASSERT_EQ(Video(""), 0) << Errors;
    ASSERT_EQ(OutputFiles(), 3);

    const QImage again = PictureFile::LoadBitmap(Output("rendered00000000.bmp").string());
    ASSERT_EQ(again.size(), first.size());
    // The mask drops the top byte, so only red, green and blue are compared and the fourth byte of
    // a 32-bit pixel does not matter.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(again.pixel(x, y) & 0xffffff, first.pixel(x, y) & 0xffffff) << x << "," << y;

    // The second output comes from the 4 x 3 white picture but has the size of the first frame, 8
    // x 6; everything outside its top left corner must be black.
    const QImage drawn = PictureFile::LoadBitmap(Output("rendered00000001.bmp").string());
    ASSERT_EQ(drawn.size(), first.size());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(drawn.pixel(x, y) & 0xffffff, (x < 4 && y < 3) ? 0xffffffu : 0u)
                << x << "," << y;
}

TEST_F(VideoCliTest, RefusesBadSetUpsBeforeWritingAnything)
{
    for (int k = 0; k < 3; ++k)
        WriteFrame("f" + std::to_string(k) + ".bmp", PanFrame(k, 8, 8));
    // Each message is a fragment that standard error must contain. In the first case 3 x 0.01 / 25
    // = 0.0012, which is not one whole output frame.
    const struct {
        const char* options;
        const char* message;
    } cases[] = {
        {"--dest-rate 0.01", "no output frames"},
        // 30 million output frames: refused before any buffer is set up.
        {"--source-rate 0.001 --dest-rate 10000", "a render makes at most 10000000"},
        // Rates beyond any encoder's are refused as they are read.
        {"--dest-rate 1e9", "--dest-rate must lie from 0 to 10000 frames per second, not 1e9"},
        {"--source-rate 1e300", "--source-rate must lie from 0 to 10000 frames per second"},
        {"--source-rate -25", "--source-rate"},
        {"--dest-rate fast", "--dest-rate"},
        {"--speed 500", "--speed"},
        {"--speed 1x", "--speed"},
        {"--source-mode sideways", "--source-mode"},
        {"--resize huge", "--resize"},
        {"--frobnicate", "--frobnicate"},
        {"--engine better", "--engine"},
    };
    for (const auto& c : cases) {
        // Status 1 is for a set-up that is refused; a file that cannot be used gives 2 in the
        // tests further down.
        EXPECT_EQ(Video(c.options), 1) << c.options;
        EXPECT_NE(Errors.find(c.message), std::string::npos) << c.options << ": " << Errors;
        // No run in this test succeeds, so the folder is never cleared and a file from any earlier
        // case would show here too.
        EXPECT_EQ(OutputFiles(), 0) << c.options;
    }

    // Two pictures remain, one short of the least a render takes.
    fs::remove(folder / "in" / "f2.bmp");
    EXPECT_EQ(Video(""), 1);
    EXPECT_NE(Errors.find("at least 3"), std::string::npos) << Errors;
    EXPECT_EQ(OutputFiles(), 0);
}

TEST_F(VideoCliTest, BatchRunsOnEachFrameBeforeThePalOrNtscResize)
{
    for (int k = 0; k < 3; ++k)
        WriteFrame("f" + std::to_string(k) + ".bmp", PanFrame(k, 24, 18));
    const fs::path batch = folder / "shrink.json";
    // The temporary stream closes at the end of the statement, so the file is complete before
    // pictorel-cli opens it.
    std::ofstream(batch) << R"({ "format": "pictorel-batch", "version": 1, "LightX": 0, "LightY": 0,
        "steps": [ { "op": "resize-crop", "NewWidth": 20, "NewHeight": 16, "ResizeMode": 1 } ] })";
    // The last case proves the order: the batch makes 20 x 16 and the resize then 720 x 480. The
    // other way round, the files would end up 20 x 16.
    const struct {
        std::string options;
        int width, height;
    } cases[] = {
        {"--batch \"" + batch.string() + "\"", 20, 16},
        {"--resize pal", 720, 576},
        {"--batch \"" + batch.string() + "\" --resize ntsc --output-mode upper", 720, 480},
    };
    for (const auto& c : cases) {
        // Without this, the three files of the case before could satisfy the count.
        fs::remove_all(folder / "out");
        ASSERT_EQ(Video(c.options), 0) << c.options << ": " << Errors;
        EXPECT_EQ(OutputFiles(), 3) << c.options;
        const TBmpHeader header = ReadBmpHeader(Output("rendered00000002.bmp"));
        EXPECT_EQ(header.Bits, 32) << c.options;
        EXPECT_EQ(header.Width, c.width) << c.options;
        EXPECT_EQ(header.Height, c.height) << c.options;
    }

    // The last case left files here, and the final check expects none after both refusals.
    fs::remove_all(folder / "out");
    std::ofstream(folder / "bad.json") << R"({ "format": "something else" })";
    // The batch file is named by a valid option but its content is not accepted, hence status 2
    // and not 1.
    EXPECT_EQ(Video("--batch \"" + (folder / "bad.json").string() + "\""), 2);
    EXPECT_NE(Errors.find("bad.json"), std::string::npos) << Errors;
    EXPECT_EQ(Video("--batch \"" + (folder / "missing.json").string() + "\""), 2);
    EXPECT_EQ(OutputFiles(), 0);
}

TEST_F(VideoCliTest, EngineChoiceRendersTheSameFramesByOtherMeans)
{
    for (int k = 0; k < 4; ++k)
        WriteFrame("pan" + std::to_string(k) + ".bmp", PanFrame(k, 40, 24));
    std::map<std::string, std::vector<QImage>> frames;
    for (const char* engine : {"specified", "enhanced"}) {
        // Both engines write the same file names, so the first one's pictures are loaded into
        // memory before the second run starts from an empty folder.
        fs::remove_all(folder / "out");
        ASSERT_EQ(
            Video(std::string(
                      "--source-mode upper --dest-rate 50 --noise-reduction --vhs --engine ") +
                  engine),
            0)
            << Errors;
        // 4 frames x 50 / 25 = 8 files.
        ASSERT_EQ(OutputFiles(), 8) << engine;
        for (int k = 0; k < 8; ++k) {
            char name[32];
            std::snprintf(name, sizeof name, "rendered%08d.bmp", k);
            frames[engine].push_back(PictureFile::LoadBitmap(Output(name).string()));
        }
    }
    int differing = 0;
    // Comparing two QImages looks at their contents, and each unequal pair adds one.
    for (int k = 0; k < 8; ++k)
        differing += frames["specified"][k] != frames["enhanced"][k];
    // One differing frame is enough to show that the option changes the rendering; if --engine had
    // no effect, the sum would be 0.
    EXPECT_GT(differing, 0);
}

TEST_F(VideoCliTest, UnreadableFrameEndsTheRunWithStatus2)
{
    for (int k = 0; k < 3; ++k)
        WriteFrame("f" + std::to_string(k) + ".bmp", PanFrame(k, 8, 8));
    // The extension makes it count as a frame, and the name puts it fourth, so the render can
    // start before it is needed.
    std::ofstream(folder / "in" / "f3.bmp") << "not a bitmap";
    const fs::path manifest = folder / "manifest.jsonl";
    EXPECT_EQ(Video("--manifest \"" + manifest.string() + "\""), 2);
    EXPECT_NE(Errors.find("f3.bmp"), std::string::npos) << Errors;
    // Frame 1 already needs source picture 3 as the successor of unit 2;
    // what was written before stays.
    EXPECT_TRUE(fs::exists(Output("rendered00000000.bmp")));
    EXPECT_FALSE(fs::exists(Output("rendered00000001.bmp")));
    // The manifest: the frame written, the frame that failed and why, and the
    // render's status.
    std::ifstream in(manifest);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Frames 2 and 3 get no line: the render ends at the first failure, and the summary follows it
    // directly.
    ASSERT_EQ(lines.size(), 3u);
    // 310 bytes are 54 of headers and 8 x 8 pixels of 4 bytes each, 256. The search is on raw
    // text, so the order of the fields and the lack of spaces are checked as well.
    EXPECT_NE(
        lines[0].find("\"name\":\"rendered00000000.bmp\",\"name_base64\":"
                      "\"cmVuZGVyZWQwMDAwMDAwMC5ibXA=\",\"status\":\"written\",\"bytes\":310"),
        std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("\"name\":\"rendered00000001.bmp\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("\"status\":\"failed\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("f3.bmp"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"written\":1,\"failed\":1,\"interrupted\":false,\"exit_code\":2"),
              std::string::npos)
        << lines[2];
}

// A render long enough is run in parts side by side, an engine each (with
// more than one thread): its files are those of one engine, byte for byte;
// a frame that fails stops every part, and the manifest names it as one
// engine's render does.
TEST_F(VideoCliTest, ARenderInPartsIsTheRenderOfOneEngine)
{
    // Numbering from 100 gives every name three digits, so sorting by name keeps the order of the
    // pan; pan10 would sort before pan2.
    for (int k = 0; k < 60; ++k)
        WriteFrame("pan" + std::to_string(100 + k) + ".bmp", PanFrame(k, 16, 8));
    const fs::path manifest = folder / "manifest.jsonl";
    // Opens the manifest anew on each call, so the result belongs to the latest run and has to be
    // copied before the next one.
    auto lines = [&] {
        std::ifstream in(manifest);
        std::vector<std::string> all;
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    };
    auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string setup = "--noise-reduction --manifest \"" + manifest.string() + "\" ";
    ASSERT_EQ(Video(setup + "--threads 1"), 0) << Errors;
    // Moving the folder keeps the reference and leaves no out behind, so the files compared below
    // can only come from the second run.
    fs::rename(folder / "out", folder / "whole");
    ASSERT_EQ(Video(setup + "--threads 4"), 0) << Errors;
    ASSERT_EQ(OutputFiles(), 60);
    for (const auto& entry : fs::directory_iterator(folder / "whole"))
        EXPECT_EQ(bytes(Output(entry.path().filename().string())), bytes(entry.path()))
            << entry.path().filename();
    std::vector<std::string> written = lines();
    // 60 files and the summary. Two runs have used this manifest, so the count also shows that the
    // second replaced the first's lines instead of adding to them.
    ASSERT_EQ(written.size(), 61u);
    // Parts running side by side may finish their files in any order. The summary is kept out of
    // the sort so that it stays last.
    std::sort(written.begin(), written.end() - 1);
    auto name = [](int k) {
        char text[32];
        std::snprintf(text, sizeof text, "rendered%08d.bmp", k);
        return std::string(text);
    };
    for (int k = 0; k < 60; ++k)
        EXPECT_NE(written[k].find("\"" + name(k) + "\""), std::string::npos) << written[k];

    // Picture 45 (of the second part) unreadable.
    std::ofstream(folder / "in" / "pan145.bmp") << "not a bitmap";
    fs::remove_all(folder / "out");
    ASSERT_EQ(Video(setup + "--threads 1"), 2) << Errors;
    // Taken now because the next run writes to the same manifest.
    const std::vector<std::string> alone = lines();
    fs::remove_all(folder / "out");
    ASSERT_EQ(Video(setup + "--threads 4"), 2) << Errors;
    const std::vector<std::string> inParts = lines();
    ASSERT_GE(alone.size(), 2u);
    ASSERT_GE(inParts.size(), 2u);
    // The last line is the summary, so the failed frame is the one before it; the size checks
    // above keep this index valid.
    const std::string failed = alone[alone.size() - 2];
    ASSERT_NE(failed.find("\"status\":\"failed\""), std::string::npos) << failed;
    // The whole line must match, so the frame and the reason given cannot depend on the number of
    // threads.
    EXPECT_EQ(inParts[inParts.size() - 2], failed);
    // The word is 8 characters long and 8 digits follow it, so rendered00000044.bmp would give 44.
    const size_t at = failed.find("rendered");
    const int first = std::stoi(failed.substr(at + 8, 8));
    // Makes sure the loop below meets at least one file that must exist, number 30.
    EXPECT_GT(first, 30);
    // From 30 on, each file before the failed one must be there and none from it onwards. Lower
    // numbers are not looked at.
    for (int k = 30; k < 60; ++k)
        EXPECT_EQ(fs::exists(Output(name(k))), k < first) << name(k);
}

// Chunks of a render (--frames A-B), run as separate processes in any order
// into one folder, are the whole render byte for byte.
TEST_F(VideoCliTest, ChunksOfFramesMakeTheWholeRender)
{
    for (int k = 0; k < 7; ++k)
        WriteFrame("pan" + std::to_string(k) + ".bmp", PanFrame(k, 40, 24));
    const std::string setup = "--source-mode lower --output-mode upper --noise-reduction --vhs "
                              "--speed 75 ";
    ASSERT_EQ(Video(setup), 0) << Errors;
    const int files = OutputFiles();
    ASSERT_EQ(files, 9);  // 7 x 100 / 75 = 9.33
    fs::rename(folder / "out", folder / "whole");
    // Run out of order on purpose, the chunks cover frames 0 to 8 once each. 6-20 reaches past the
    // last frame and is cut to 6-8.
    for (const char* chunk : {"6-20", "0-2", "3-5"}) {
        ASSERT_EQ(Video(setup + "--verbose --frames " + chunk), 0) << chunk << Errors;
        // The status lines count the whole render's frames; the lines of the
        // files written name the chunk.
        EXPECT_NE(Errors.find(" of 18 : "), std::string::npos) << Errors;
        // The line names the range as cut, not as asked. The first digit of the chunk is also its
        // first file number, so 3-5 expects "frames 3-5, 1 of 3: rendered00000003.bmp".
        EXPECT_NE(Errors.find("frames " + std::string(chunk[0] == '6' ? "6-8" : chunk) +
                              ", 1 of 3: rendered0000000" + chunk[0] + ".bmp\n"),
                  std::string::npos)
            << Errors;
    }
    // Nothing was cleared between the chunks, so 9 files mean that none removed another's work or
    // wrote outside its range.
    ASSERT_EQ(OutputFiles(), files);
    auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const auto& entry : fs::directory_iterator(folder / "whole"))
        EXPECT_EQ(bytes(Output(entry.path().filename().string())), bytes(entry.path()))
            << entry.path().filename();

    // In turn: no range, an end before its start, a start that is no number, a missing start, and
    // a start past the last frame, 8. Only the end may lie beyond it, as 6-20 did above.
    for (const char* bad : {"5", "3-2", "a-4", "-4", "9-12"}) {
        EXPECT_EQ(Video(setup + "--frames " + bad), 1) << bad;
        EXPECT_NE(Errors.find("--frames"), std::string::npos) << Errors;
    }
}

}  // namespace
