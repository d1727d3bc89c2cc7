// pictorel-cli video with video files: an interlaced clip with sound in (made
// with the ffmpeg program at test time), FFV1 MKV or H.264 MP4 out, with the
// field order and rate taken from the stream, the frame count and timestamps
// of the render, and the sound carried over or retimed with the speed.
#include "CliRun.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Standard output of a shell command.
std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TStream {
    std::string Codec, FieldOrder;
    std::vector<double> Times;  // packet timestamps, in order of presentation
    double End = 0;             // last timestamp plus its duration
};

class VideoFileCliTest : public TFolderTest {
protected:
    VideoFileCliTest() : TFolderTest("pictorel_video_file_cli") {}
    void SetUp() override
    {
        if (std::system("ffmpeg -hide_banner -version > /dev/null 2>&1 && "
                        "ffprobe -hide_banner -version > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "the ffmpeg and ffprobe programs are not installed";
        TFolderTest::SetUp();
        // 1.2 s of interlaced MPEG-2, upper field first, 25 pictures a
        // second, with a 440 Hz tone.
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                               "testsrc2=size=64x48:rate=25 -f lavfi -i "
                               "sine=frequency=440:sample_rate=48000 -t 1.2 -c:v mpeg2video "
                               "-flags +ilme+ildct -top 1 -field_order tt -q:v 3 -c:a mp2 " +
                               Path("clip.mpg"))
                                  .c_str()),
                  0);
    }
    std::string Path(const std::string& name) const { return "'" + (folder / name).string() + "'"; }

    // The first stream of a kind ("v" or "a") of a file, as ffprobe sees it.
    TStream Probe(const std::string& name, const char* kind)
    {
        TStream stream;
        std::istringstream header(Output(
            "ffprobe -v error -select_streams " + std::string(kind) +
            ":0 -show_entries stream=codec_name,field_order -of default=nw=1 " + Path(name)));
        for (std::string line; std::getline(header, line);) {
            if (line.rfind("codec_name=", 0) == 0)
                stream.Codec = line.substr(11);
            if (line.rfind("field_order=", 0) == 0)
                stream.FieldOrder = line.substr(12);
        }
        std::istringstream packets(
            Output("ffprobe -v error -select_streams " + std::string(kind) +
                   ":0 -show_entries packet=pts_time,duration_time -of csv=p=0 " + Path(name)));
        for (std::string line; std::getline(packets, line);) {
            // "time,duration" and perhaps more fields; a sound encoder's
            // priming packet may start before 0.
            double time = 0, duration = 0;
            if (std::sscanf(line.c_str(), "%lf,%lf", &time, &duration) < 1)
                continue;
            stream.Times.push_back(time);
            stream.End = std::max(stream.End, time + duration);
        }
        std::sort(stream.Times.begin(), stream.Times.end());
        return stream;
    }
};

TEST_F(VideoFileCliTest, InterlacedClipToMkvWithSoundAtEverySpeed)
{
    const struct {
        const char* options;
        int frames;
        double seconds;
        const char* fieldOrder;
    } cases[] = {
        {"", 30, 1.2, "progressive"},
        {"--speed 200 --output-mode lower", 15, 0.6, "bb"},
        {"--speed 50 --output-mode upper --noise-reduction", 60, 2.4, "tt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const TRun run = RunCli("video --in " + Path("clip.mpg") + " --out " + Path("out.mkv") +
                                " " + c.options);
        ASSERT_EQ(run.status, 0) << run.output;
        // The field order and the rate come from the stream.
        EXPECT_NE(run.output.find("read as interlaced, upper field first at 25 fps"),
                  std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("video FFV1 (lossless); sound FLAC"), std::string::npos)
            << run.output;

        const TStream video = Probe("out.mkv", "v");
        EXPECT_EQ(video.Codec, "ffv1");
        EXPECT_EQ(video.FieldOrder, c.fieldOrder);
        ASSERT_EQ(static_cast<int>(video.Times.size()), c.frames);
        for (int k = 0; k < c.frames; ++k)
            EXPECT_NEAR(video.Times[k], k * 0.04, 0.0015) << k;
        const TStream sound = Probe("out.mkv", "a");
        EXPECT_EQ(sound.Codec, "flac");
        // The sound lasts as long as the video, within one sound packet.
        EXPECT_NEAR(sound.End, c.seconds, 0.05);
        EXPECT_NEAR(video.End, c.seconds, 0.0015);
    }
}

TEST_F(VideoFileCliTest, Mp4AndModesChosenOverTheStream)
{
    const TRun run = RunCli("video --in " + Path("clip.mpg") + " --out " + Path("out.mp4") +
                            " --source-mode progressive --source-rate 50 --dest-rate 25");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("read as progressive at 50 fps"), std::string::npos) << run.output;
    const bool x264 =
        Output("ffmpeg -hide_banner -encoders 2>/dev/null").find("libx264") != std::string::npos;
    if (x264) {
        EXPECT_NE(run.output.find("video H.264 (libx264, CRF 18); sound AAC"), std::string::npos)
            << run.output;
    }
    // 30 pictures at 50 fps to 25 fps: 15 frames, 0.6 s of sound.
    const TStream video = Probe("out.mp4", "v");
    EXPECT_EQ(video.Times.size(), 15u);
    EXPECT_NEAR(Probe("out.mp4", "a").End, 0.6, 0.05);
}

// A source whose sound starts 0.29 s after its first picture, with a white
// flash in picture 24 (0.96 s) and a beep at the same moment over a quiet
// tone: the output's sound starts as late, scaled by the speed, and the beep
// comes with the flash, in either container and with either engine.
TEST_F(VideoFileCliTest, SoundKeepsItsPlaceBesideThePictures)
{
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                           "\"color=black:size=64x48:rate=25:d=2,drawbox=w=64:h=48:color=white:"
                           "t=fill:enable='eq(n,24)'\" -itsoffset 0.29 -f lavfi -i "
                           "\"aevalsrc='0.1*sin(2*PI*440*t)+0.7*sin(2*PI*1000*t)*gte(t,0.67)*"
                           "lt(t,0.72)':s=48000:d=1.71\" -c:v ffv1 -c:a flac " +
                           Path("late.mkv"))
                              .c_str()),
              0);
    const struct {
        const char* out;
        const char* options;
        double tempo;
        double rate;  // of the output
        // How far the beep may be from the flash: 2 ms, or at another tempo
        // the onset smear of the pitch-keeping time stretch (up to half of
        // its 43 ms window).
        double beepTolerance;
    } cases[] = {
        {"sync.mkv", "", 1.0, 25, 0.002},
        {"sync.mp4", "", 1.0, 25, 0.002},
        {"sync.mkv", "--engine enhanced --noise-reduction", 1.0, 25, 0.002},
        {"sync.mp4", "--engine enhanced", 1.0, 25, 0.002},
        {"sync.mkv", "--speed 200", 2.0, 25, 0.025},
        {"sync.mp4", "--speed 50", 0.5, 25, 0.025},
        {"sync.mkv", "--source-rate 50", 2.0, 50, 0.025},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.out) + " " + c.options);
        const TRun run = RunCli("video --in " + Path("late.mkv") + " --out " + Path(c.out) + " " +
                                c.options + " --quiet");
        ASSERT_EQ(run.status, 0) << run.output;
        // The flash: the first frame mostly white, frames 1 / rate apart
        // from 0.
        const std::string luma = Output("ffmpeg -v error -i " + Path(c.out) +
                                        " -an -vf format=gray,scale=1:1:flags=area -f rawvideo -");
        const auto flash = std::find_if(luma.begin(), luma.end(),
                                        [](char v) { return static_cast<uint8_t>(v) > 200; }) -
                           luma.begin();
        EXPECT_EQ(flash, std::lround(24 * c.rate / 25 / c.tempo));
        // The sound from the output's time 0, silence put where the file's
        // sound starts later.
        const std::string pcm =
            Output("ffmpeg -v error -i " + Path(c.out) +
                   " -vn -af aresample=async=1:first_pts=0 -ac 1 -ar 48000 -f s16le -");
        std::vector<int16_t> samples(pcm.size() / 2);
        std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
        const auto firstAbove = [&](int level) {
            for (size_t i = 0; i < samples.size(); ++i)
                if (std::abs(samples[i]) > level)
                    return static_cast<double>(i) / 48000;
            return -1.0;
        };
        EXPECT_NEAR(firstAbove(1000), 0.29 / c.tempo, 0.002);
        EXPECT_NEAR(firstAbove(12000), static_cast<double>(flash) / c.rate, c.beepTolerance);
    }
}

TEST_F(VideoFileCliTest, Ffv1KeepsTheFramesOfTheBmpRenderAndChunksReadTheFile)
{
    // The same render as BMP frames and as FFV1, then the FFV1 file read
    // back into BMP frames: the same bytes.
    ASSERT_EQ(RunCli("video --in " + Path("clip.mpg") + " --out " + Path("bmp") + " --vhs").status,
              0);
    ASSERT_EQ(
        RunCli("video --in " + Path("clip.mpg") + " --out " + Path("out.mkv") + " --vhs").status,
        0);
    const TRun back = RunCli("video --in " + Path("out.mkv") + " --out " + Path("back"));
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_NE(back.output.find("read as progressive at 25 fps"), std::string::npos);
    // Chunks from the file, in any order.
    for (const char* chunk : {"20-29", "0-9", "10-19"})
        ASSERT_EQ(RunCli("video --in " + Path("clip.mpg") + " --out " + Path("chunks") +
                         " --vhs --frames " + chunk)
                      .status,
                  0);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(folder / "bmp")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(Bytes(folder / "back" / name), Bytes(entry.path())) << name;
        EXPECT_EQ(Bytes(folder / "chunks" / name), Bytes(entry.path())) << name;
        ++files;
    }
    EXPECT_EQ(files, 30);
}

// Chunks of clips long enough that a chunk reaches its frames by a seek (an
// H.264 MP4 with B-frames) or by passing packets (an interlaced MPEG-2
// program stream), run as separate processes in any order: the files of the
// whole render, byte for byte.
TEST_F(VideoFileCliTest, ChunksOfLongerFilesInAnyOrderMakeTheWholeRender)
{
    const bool x264 =
        Output("ffmpeg -hide_banner -encoders 2>/dev/null").find("libx264") != std::string::npos;
    const struct {
        const char* file;
        const char* encoding;
    } clips[] = {
        {"long.mp4", "-c:v libx264 -g 12 -bf 2 -crf 30"},
        {"long.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -flags +ilme+ildct -top 1"},
    };
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.file);
        if (std::string(clip.encoding).find("libx264") != std::string::npos && !x264)
            continue;
        ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                               "testsrc2=size=64x48:rate=25 -frames:v 80 " +
                               std::string(clip.encoding) + " " + Path(clip.file))
                                  .c_str()),
                  0);
        const std::string whole = std::string(clip.file) + ".whole";
        const std::string chunks = std::string(clip.file) + ".chunks";
        ASSERT_EQ(RunCli("video --in " + Path(clip.file) + " --out " + Path(whole) +
                         " --noise-reduction --quiet")
                      .status,
                  0);
        for (const char* chunk : {"60-79", "0-19", "40-59", "20-39"})
            ASSERT_EQ(RunCli("video --in " + Path(clip.file) + " --out " + Path(chunks) +
                             " --noise-reduction --quiet --frames " + chunk)
                          .status,
                      0)
                << chunk;
        int files = 0;
        for (const auto& entry : fs::directory_iterator(folder / whole)) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(Bytes(folder / chunks / name), Bytes(entry.path())) << name;
            ++files;
        }
        EXPECT_EQ(files, 80);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / chunks), fs::directory_iterator()),
                  80);
    }
}

// The chunk list made from --count (the output frames, which a new rate or
// speed changes), each chunk an FFV1 file, joined in any order: the frames
// and the sound of the whole render.
TEST_F(VideoFileCliTest, ChunksFromTheCountJoinIntoTheWholeRender)
{
    const struct {
        const char* options;
        int frames;
    } cases[] = {
        {"--dest-rate 30", 36},                  // 30 pictures at 25 fps to 30 fps
        {"--speed 80 --output-mode upper", 38},  // 37.5, rounded to even
    };
    auto decoded = [&](const std::string& name, const char* stream) {
        return Output("ffmpeg -v error -i " + Path(name) + " -map 0:" + stream +
                      (stream[0] == 'a' ? " -c:a pcm_s32le -f s32le -" : " -f framemd5 -"));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string in = "video --in " + Path("clip.mpg") + " " + c.options;
        const std::string count =
            Output("'" + std::string(PICTOREL_CLI) + "' " + in + " --count 2> /dev/null");
        ASSERT_EQ(count, std::to_string(c.frames) + "\n");
        ASSERT_EQ(RunCli(in + " --out " + Path("whole.mkv")).status, 0);
        std::vector<std::string> chunks;
        for (int first = 0; first < c.frames; first += 10) {
            chunks.push_back("c" + std::to_string(first) + ".mkv");
            const TRun chunk =
                RunCli(in + " --quiet --out " + Path(chunks.back()) + " --frames " +
                       std::to_string(first) + "-" + std::to_string(first + 9) + " --manifest " +
                       Path("m" + std::to_string(first) + ".jsonl"));
            ASSERT_EQ(chunk.status, 0) << chunk.output;
        }
        // The manifest of the last chunk: a line per frame and the summary.
        std::ifstream manifest(folder / "m30.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(manifest, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), static_cast<size_t>(c.frames - 30 + 1));
        EXPECT_NE(lines.front().find("\"name\":\"frame 30\""), std::string::npos) << lines.front();
        EXPECT_NE(lines.back().find("\"frames\":\"30-" + std::to_string(c.frames - 1) + "\""),
                  std::string::npos)
            << lines.back();
        EXPECT_NE(lines.back().find("\"exit_code\":0"), std::string::npos) << lines.back();

        std::string shuffled;
        for (size_t k = chunks.size(); k-- > 0;)
            shuffled += Path(chunks[(k * 3) % chunks.size()]) + " ";
        const TRun join = RunCli("join-video " + shuffled + "--out " + Path("joined.mkv"));
        ASSERT_EQ(join.status, 0) << join.output;
        const std::string frames = decoded("whole.mkv", "v");
        EXPECT_FALSE(frames.empty());
        EXPECT_EQ(decoded("joined.mkv", "v"), frames);
        const std::string sound = decoded("whole.mkv", "a");
        EXPECT_GT(sound.size(), 100000u);  // 1.2 s or more at 48 kHz, 4 bytes a sample
        EXPECT_EQ(decoded("joined.mkv", "a"), sound);
        EXPECT_EQ(Probe("joined.mkv", "v").Times.size(), static_cast<size_t>(c.frames));
    }

    // Chunks that leave frames out, or a file that is no chunk: refused,
    // nothing written.
    const struct {
        std::string chunks;
        const char* said;
    } refused[] = {
        {Path("c0.mkv") + " " + Path("c20.mkv") + " " + Path("c30.mkv"),
         "the chunks leave out frames 10-19 of 38"},
        {Path("c0.mkv") + " " + Path("c10.mkv") + " " + Path("c10.mkv"), "repeats frames 10-19"},
        {Path("whole.mkv"), "is not a chunk of a render"},
    };
    for (const auto& r : refused) {
        const TRun run = RunCli("join-video " + r.chunks + " --out " + Path("bad.mkv"));
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(r.said), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(folder / "bad.mkv"));
}

TEST_F(VideoFileCliTest, FilesThatCannotBeReadOrWritten)
{
    std::ofstream(folder / "text.mpg") << "not a video";
    // A FIFO would block FFmpeg and a device never end: refused unread.
    ASSERT_EQ(::mkfifo((folder / "pipe.mkv").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder / "zero.mkv");
    // Two pictures are too few for a video: the file's fault (2).
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                           "testsrc2=size=32x24:rate=25 -frames:v 2 -c:v ffv1 " +
                           Path("two.mkv"))
                              .c_str()),
              0);
    // Twenty FFV1 pictures cut in the middle: the header still says 0.8 s.
    ASSERT_EQ(std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i "
                           "testsrc2=size=64x48:rate=25 -frames:v 20 -c:v ffv1 " +
                           Path("whole.mkv"))
                              .c_str()),
              0);
    const std::string whole = Bytes(folder / "whole.mkv");
    std::ofstream(folder / "cut.mkv", std::ios::binary) << whole.substr(0, whole.size() / 2);
    const struct {
        std::string arguments;
        int status;
        const char* said;
    } cases[] = {
        {"video --in " + Path("none.mkv") + " --out " + Path("o"), 2, "file not found"},
        {"video --in " + Path("text.mpg") + " --out " + Path("o"), 2, "cannot be read as a video"},
        {"video --in " + Path("clip.mpg") + " --out " + Path("o.mp4") + " --frames 0-4", 1,
         "--frames writes a chunk into a folder of frames or an .mkv file"},
        {"video --in " + Path("clip.mpg") + " --out " + Path("o.avi"), 1, "written as .mkv"},
        {"video --in " + Path("pipe.mkv") + " --out " + Path("o"), 2, "is a FIFO (named pipe)"},
        {"video --in " + Path("zero.mkv") + " --out " + Path("o"), 2, "is a device"},
        {"video --in " + Path("two.mkv") + " --out " + Path("o"), 2,
         "a video needs at least 3 frames, found 2"},
        {"video --in " + Path("clip.mpg") + " --out " + Path("o") + " -- " + Path("x"), 1,
         "video takes its files with --in and --out"},
        // What the cut file holds is rendered, and the run fails saying so,
        // unless the cut is accepted.
        {"video --in " + Path("cut.mkv") + " --out " + Path("cut-out.mkv"), 2,
         "cut.mkv\": the file ends early after frame "},
        {"video --in " + Path("cut.mkv") + " --out " + Path("allowed.mkv") + " --allow-truncated",
         0, "cut.mkv\": the file ends early after frame "},
    };
    for (const auto& c : cases) {
        const TRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << run.output;
        EXPECT_NE(run.output.find(c.said), std::string::npos) << run.output;
    }
    EXPECT_FALSE(fs::exists(folder / "o.mp4"));
    EXPECT_FALSE(fs::exists(folder / "o.avi"));
    EXPECT_FALSE(fs::exists(folder / "o"));
    // The whole file says nothing of an early end; the cut one rendered
    // every picture it holds, fewer than 20.
    const TRun complete =
        RunCli("video --in " + Path("whole.mkv") + " --out " + Path("whole-out.mkv"));
    EXPECT_EQ(complete.status, 0) << complete.output;
    EXPECT_NE(complete.output.find("whole-out.mkv: 20 frames"), std::string::npos)
        << complete.output;
    EXPECT_EQ(complete.output.find("ends early"), std::string::npos) << complete.output;
    const size_t frames = Probe("allowed.mkv", "v").Times.size();
    EXPECT_GT(frames, 2u);
    EXPECT_LT(frames, 20u);
    EXPECT_EQ(Probe("cut-out.mkv", "v").Times.size(), frames);
}

}  // namespace
