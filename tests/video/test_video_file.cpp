// Video files read through FFmpeg: every pixel format a decoder gives comes
// out as the RGB that ffmpeg itself makes of it, pictures come in any order,
// and frame count, rate and field order come from the stream. The clips are
// made with the ffmpeg program at test time; without it the tests are skipped.
#include "FolderTest.h"
#include "VideoFile.h"
#include "VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool HaveFfmpeg()
{
    return std::system("ffmpeg -hide_banner -version > /dev/null 2>&1") == 0;
}

class VideoFileTest : public TFolderTest {
protected:
    VideoFileTest() : TFolderTest("pictorel_video_file") {}
    void SetUp() override
    {
        if (!HaveFfmpeg())
            GTEST_SKIP() << "the ffmpeg program is not installed";
        TFolderTest::SetUp();
    }

    // Runs ffmpeg with Arguments (quiet); true when it succeeded.
    bool Ffmpeg(const std::string& arguments)
    {
        return std::system(("ffmpeg -hide_banner -loglevel error -y " + arguments).c_str()) == 0;
    }
    std::string Path(const std::string& name) const { return "'" + (folder / name).string() + "'"; }
};

TEST_F(VideoFileTest, EveryPixelFormatReadsAsFfmpegsOwnRgb)
{
    struct TCase {
        const char* file;
        const char* encoding;  // codec and pixel format
    };
    const TCase cases[] = {
        {"yuv420p.mkv", "-c:v mpeg2video -q:v 2 -pix_fmt yuv420p"},
        {"yuv422p10.mkv", "-c:v ffv1 -pix_fmt yuv422p10le"},
        {"yuv444p.mkv", "-c:v ffv1 -pix_fmt yuv444p"},
        {"gbrp.mkv", "-c:v ffv1 -pix_fmt gbrp"},
        {"gray.mkv", "-c:v ffv1 -pix_fmt gray"},
        {"rgb24.mkv", "-c:v png -pix_fmt rgb24"},
        {"pal8.avi", "-c:v rawvideo -pix_fmt pal8"},
    };
    const int width = 34, height = 26, frames = 6;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=34x26:rate=25 -frames:v 6 " +
                           std::string(c.encoding) + " " + Path(c.file)));
        // ffmpeg's own conversion of the same pictures, with the scaler
        // settings the reader uses, as the reference.
        ASSERT_TRUE(
            Ffmpeg("-i " + Path(c.file) +
                   " -sws_flags bicubic+accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 " +
                   Path(std::string(c.file) + ".rgb")));
        std::ifstream in(folder / (std::string(c.file) + ".rgb"), std::ios::binary);
        const std::string reference{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
        ASSERT_EQ(reference.size(), size_t(3) * width * height * frames);

        TVideoFileReader reader((folder / c.file).string());
        EXPECT_EQ(reader.Info().Width, width);
        EXPECT_EQ(reader.Info().Height, height);
        EXPECT_EQ(reader.Info().FrameCount, frames);
        EXPECT_DOUBLE_EQ(reader.Info().FrameRate, 25.0);
        EXPECT_FALSE(reader.Info().HasAudio);
        // In order, a step back within the last few, and back to the start.
        for (int index : {0, 1, 2, 3, 4, 5, 3, 0, 5}) {
            TByteImage planes(height, width);
            reader.ReadFrame(index, planes);
            int64_t total = 0;
            int largest = 0;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int p = 0; p < 3; ++p) {
                        const int expected = static_cast<unsigned char>(
                            reference[((size_t(index) * height + y) * width + x) * 3 + p]);
                        const int difference = std::abs(planes(p, y, x) - expected);
                        total += difference;
                        largest = std::max(largest, difference);
                    }
            // With the same scaler settings the samples are ffmpeg's, but
            // for a rounding step of one in a palette's conversion; a wrong
            // plane, matrix, range, chroma siting or picture is far off.
            EXPECT_LT(static_cast<double>(total) / (3.0 * width * height), 0.5) << index;
            EXPECT_LE(largest, 1) << index;
        }
        EXPECT_THROW(
            {
                TByteImage planes(height, width);
                reader.ReadFrame(frames, planes);
            },
            EVideoFileError);
    }
}

TEST_F(VideoFileTest, FieldOrderAndRateComeFromTheStream)
{
    struct TCase {
        const char* file;
        const char* encoding;
        int fieldMode;
        double rate;
    };
    const TCase cases[] = {
        {"tt.mpg", "-r 25 -c:v mpeg2video -flags +ilme+ildct -top 1 -field_order tt",
         UpperFieldFirst, 25},
        {"bb.mkv", "-r 25 -c:v mpeg2video -flags +ilme+ildct -top 0 -field_order bb",
         LowerFieldFirst, 25},
        {"ntsc.mkv", "-r 30000/1001 -c:v ffv1", Progressive, 30000.0 / 1001},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_TRUE(Ffmpeg("-f lavfi -i testsrc2=size=32x24:rate=25 -frames:v 7 " +
                           std::string(c.encoding) + " " + Path(c.file)));
        TVideoFileReader reader((folder / c.file).string());
        EXPECT_EQ(reader.Info().FieldMode, c.fieldMode);
        EXPECT_NEAR(reader.Info().FrameRate, c.rate, 1e-9);
        EXPECT_EQ(reader.Info().FrameCount, 7);
    }
}

TEST_F(VideoFileTest, WrittenFfv1IsLosslessAndFailedWritesLeaveNoFile)
{
    const int width = 21, height = 15;  // odd sizes
    std::vector<TPixelArray> frames;
    for (int k = 0; k < 5; ++k) {
        TPixelArray planes(height, width);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    planes(p, y, x) = Expand8To12((37 * k + 11 * x + 5 * y + 80 * p) % 256);
        frames.push_back(planes);
    }
    const std::string name = (folder / "out.mkv").string();
    {
        TVideoFileWriter::TOptions options;
        options.FrameRate = 29.97;
        options.FieldMode = LowerFieldFirst;
        TVideoFileWriter writer(name, options);
        for (const TPixelArray& planes : frames)
            writer.WriteFrame(planes, width, height);
        EXPECT_FALSE(fs::exists(name));  // not before Finish
        writer.Finish();
        EXPECT_EQ(writer.EncoderDescription(), "FFV1 (lossless)");
        EXPECT_EQ(writer.AudioDescription(), "none");
    }
    TVideoFileReader reader(name);
    EXPECT_EQ(reader.Info().FrameCount, 5);
    EXPECT_NEAR(reader.Info().FrameRate, 29.97, 1e-9);
    EXPECT_EQ(reader.Info().FieldMode, LowerFieldFirst);
    for (int k = 0; k < 5; ++k) {
        TByteImage planes(height, width);
        reader.ReadFrame(k, planes);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(planes(p, y, x), Reduce12To8(frames[k](p, y, x)))
                        << k << " " << p << " " << y << " " << x;
    }

    // A writer dropped before Finish (a failed or cancelled render) leaves
    // neither the file nor its temporary.
    const std::string dropped = (folder / "dropped.mp4").string();
    {
        TVideoFileWriter writer(dropped, {});
        writer.WriteFrame(frames[0], width, height);
    }
    EXPECT_FALSE(fs::exists(dropped));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    EXPECT_THROW(TVideoFileWriter((folder / "out.avi").string(), {}), EVideoFileError);
    EXPECT_THROW(TVideoFileReader((folder / "none.mkv").string()), EVideoFileError);
    std::ofstream(folder / "text.mkv") << "not a video";
    EXPECT_THROW(TVideoFileReader((folder / "text.mkv").string()), EVideoFileError);
}

// Two renders to one output name each write a temporary file of their own
// (mkstemp in the target's folder), so the one finished last is the output,
// whole; the replaced file's mode carries over; and a name as long as the
// folder allows (255 bytes) is written, its temporary's stem shortened.
TEST_F(VideoFileTest, RendersToOneNameNeverMixAndKeepTheModeAndLongNames)
{
    const int width = 8, height = 6;
    auto frame = [&](int level) {
        TPixelArray planes(height, width);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    planes(p, y, x) = Expand8To12(level);
        return planes;
    };
    const std::string name = (folder / "out.mkv").string();
    std::ofstream(name) << "an older file";
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    {
        TVideoFileWriter first(name, {}), second(name, {});
        for (int k = 0; k < 3; ++k) {
            first.WriteFrame(frame(10), width, height);
            second.WriteFrame(frame(200), width, height);
            second.WriteFrame(frame(200), width, height);
        }
        first.Finish();
        second.Finish();
    }
    TVideoFileReader reader(name);
    EXPECT_EQ(reader.Info().FrameCount, 6);
    TByteImage planes(height, width);
    reader.ReadFrame(5, planes);
    EXPECT_EQ(planes(1, 2, 3), 200);
    struct stat info;
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    const std::string longest = (folder / (std::string(251, 'v') + ".mkv")).string();
    for (const std::string& target : {longest, longest.substr(0, longest.size() - 7) + ".mkv"}) {
        TVideoFileWriter writer(target, {});
        for (int k = 0; k < 3; ++k)
            writer.WriteFrame(frame(90), width, height);
        writer.Finish();
        EXPECT_EQ(TVideoFileReader(target).Info().FrameCount, 3) << target.size();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
}

// A fingerprint of a picture's bytes (FNV-1a), so that long clips need not
// be kept whole.
uint64_t Fingerprint(const TByteImage& planes)
{
    uint64_t hash = 14695981039346656037ull;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < planes.AllocatedHeight(); ++y)
            for (int x = 0; x < planes.AllocatedWidth(); ++x)
                hash = (hash ^ planes(p, y, x)) * 1099511628211ull;
    return hash;
}

// A pattern that moves in every picture, so that a picture off by one shows.
const char* const MovingPattern =
    "-f lavfi -i \"nullsrc=s=48x32:r=25,format=gbrp,geq="
    "r='mod(3*X+7*N,256)':g='mod(5*Y+3*N,256)':b='mod(X+Y+11*N,256)'\" ";

struct TClip {
    const char* file;
    const char* encoding;  // of the moving pattern, or of the clip named by remuxOf
    bool seekable;         // the path the reader takes: seek, or decode from the start
    const char* remuxOf = nullptr;
    // Bytes then cut off the file's start and end, as a capture started in
    // the middle of a stream or one that stopped short leaves it; and
    // whether some of its packets then give no picture (its first ones lack
    // what they are predicted from, its last one is cut short).
    int cutStart = 0;
    int cutEnd = 0;
    bool lostPictures = false;
};

// The containers and codecs capture users have: read by seeking, but for
// MPEG program streams (no timestamp for some pictures) and files without
// trustworthy timestamps, read from the start.
const TClip Clips[] = {
    {"gop.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", true},
    {"tt.mpg", "-c:v mpeg2video -g 15 -bf 2 -q:v 4 -flags +ilme+ildct -top 1", true},
    // The program stream copied into MKV, with the missing times made up.
    {"remux.mkv", "-c copy", true, "gop.mpg"},
    {"gop.mkv", "-c:v mpeg2video -g 9 -bf 3 -q:v 4 -flags +ilme+ildct -top 1", true},
    {"intra.mkv", "-c:v ffv1", true},
    {"h264.mp4", "-c:v libx264 -g 12 -bf 2 -crf 30", true},
    {"h264.mkv", "-c:v libx264 -g 12 -bf 3 -crf 30 -flags +ildct -x264-params tff=1", true},
    {"dv.avi", "-vf scale=720:576 -c:v dvvideo -pix_fmt yuv420p", true},
    {"h264.ts", "-c:v libx264 -g 12 -bf 2 -crf 30", true},
    {"mpeg2.ts", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", true},
    // No timestamps at all: a raw H.264 stream.
    {"raw.h264", "-c:v libx264 -g 12 -bf 2 -crf 30 -f h264", false},
    // Timestamps off the frame rate's grid.
    {"vfr.mkv", "-vf \"setpts='(N+0.3*mod(N,2))/25/TB'\" -fps_mode passthrough -c:v ffv1", false},
    // Cut in the middle of a group of pictures (at a pack or a transport
    // packet): the pictures before the first I picture and the B pictures
    // shown before it are not decoded; the H.264 one with open groups of
    // pictures, whose I pictures have leading pictures too.
    {"cut.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 4 -flags +ilme+ildct -top 1", true, nullptr, 2048,
     0, true},
    {"cut.ts", "-c:v libx264 -g 12 -bf 2 -crf 30 -x264-params open-gop=1", true, nullptr, 20 * 188,
     0, true},
    // Cut short at the end: the last packet is not decoded, or (at a pack)
    // the last P picture is there but not the B pictures shown before it.
    {"end.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", true, nullptr, 0, 1000, true},
    {"short.mpg", "-c:v mpeg2video -g 12 -bf 2 -q:v 4", true, nullptr, 0, 2 * 2048},
    {"end.mp4", "-c:v libx264 -g 12 -bf 2 -crf 30 -movflags +faststart", true, nullptr, 0, 100,
     true},
    // One group of pictures: no seek lands past the first picture, so it is
    // read from the start; counted without decoding it from the start to
    // its end twice; and the same cut short at the end.
    {"onegop.mp4", "-c:v libx264 -g 300 -bf 3 -crf 30", false},
    {"onegop-end.mp4", "-c:v libx264 -g 300 -bf 3 -crf 30 -movflags +faststart", false, nullptr, 0,
     100, true},
    // Cut at both ends, without timestamps: read from the start.
    {"cut.h264", "-c:v libx264 -g 12 -bf 2 -crf 30 -x264-params open-gop=1 -f h264", false, nullptr,
     1000, 150, true},
};

bool HaveEncoder(const char* encoding)
{
    for (const char* name : {"libx264", "dvvideo"})
        if (std::string(encoding).find(name) != std::string::npos &&
            std::system(("ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc2=size=720x576 "
                         "-frames:v 1 -c:v " +
                         std::string(name) + " -f null - > /dev/null 2>&1")
                            .c_str()) != 0)
            return false;
    return true;
}

// Makes clip C of 90 pictures (fewer when cut) in Folder (its source first,
// for a copy); false when ffmpeg could not.
bool MakeClip(const TClip& c, const std::function<bool(const std::string&)>& ffmpeg,
              const fs::path& folder)
{
    const auto path = [&](const std::string& name) { return "'" + (folder / name).string() + "'"; };
    if (!c.remuxOf) {
        if (!ffmpeg(MovingPattern + std::string("-frames:v 90 ") + c.encoding + " " + path(c.file)))
            return false;
    } else {
        const auto source = std::find_if(std::begin(Clips), std::end(Clips), [&](const TClip& s) {
            return std::string(s.file) == c.remuxOf;
        });
        if (!MakeClip(*source, ffmpeg, folder) || !ffmpeg("-fflags +genpts -i " + path(c.remuxOf) +
                                                          " " + c.encoding + " " + path(c.file)))
            return false;
    }
    if (c.cutStart == 0 && c.cutEnd == 0)
        return true;
    std::string bytes;
    {
        std::ifstream in(folder / c.file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (bytes.size() <= static_cast<size_t>(c.cutStart + c.cutEnd))
        return false;
    std::ofstream(folder / c.file, std::ios::binary | std::ios::trunc)
        << bytes.substr(static_cast<size_t>(c.cutStart), bytes.size() - c.cutStart - c.cutEnd);
    return true;
}

// The pictures ffmpeg decodes from File, every one as it comes, converted to
// 8-bit RGB with the reader's scaler settings.
std::vector<std::string> FfmpegPictures(const fs::path& file, int width, int height)
{
    const fs::path rgb = file.string() + ".rgb";
    std::vector<std::string> pictures;
    if (std::system(("ffmpeg -hide_banner -loglevel fatal -y -i '" + file.string() +
                     "' -fps_mode passthrough -sws_flags bicubic+accurate_rnd+full_chroma_int "
                     "-f rawvideo -pix_fmt rgb24 '" +
                     rgb.string() + "'")
                        .c_str()) != 0)
        return pictures;
    std::ifstream in(rgb, std::ios::binary);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const size_t size = size_t(3) * width * height;
    for (size_t at = 0; at + size <= all.size(); at += size)
        pictures.push_back(all.substr(at, size));
    return pictures;
}

// Mean absolute difference of Planes from an RGB picture of ffmpeg's.
double MeanDifference(const TByteImage& planes, const std::string& rgb)
{
    const int width = planes.AllocatedWidth(), height = planes.AllocatedHeight();
    int64_t total = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int p = 0; p < 3; ++p)
                total += std::abs(planes(p, y, x) -
                                  static_cast<unsigned char>(rgb[(size_t(y) * width + x) * 3 + p]));
    return static_cast<double>(total) / (3.0 * width * height);
}

// The number of video packets in File, as ffprobe counts them.
int CountPackets(const fs::path& file)
{
    const fs::path count = file.string() + ".packets";
    if (std::system(("ffprobe -v fatal -select_streams v:0 -count_packets -show_entries "
                     "stream=nb_read_packets -of csv=p=0 '" +
                     file.string() + "' > '" + count.string() + "'")
                        .c_str()) != 0)
        return -1;
    int packets = -1;
    std::ifstream(count) >> packets;
    return packets;
}

// The pictures of a file are those ffmpeg decodes from it, one for one, also
// when the file is cut and some packets give no picture; read in any order,
// far ahead (a seek where the file allows it) and back, they are the pictures
// read one after another from the start, byte for byte.
// One test per clip, so that ctest runs the clips side by side.
class VideoClipTest : public VideoFileTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(VideoClipTest, PicturesInAnyOrderAreThoseReadInOrder)
{
    const auto ffmpeg = [this](const std::string& arguments) { return Ffmpeg(arguments); };
    {
        const TClip& c = Clips[GetParam()];
        SCOPED_TRACE(c.file);
        if (!HaveEncoder(c.encoding))
            GTEST_SKIP() << "ffmpeg has no encoder for " << c.encoding;
        ASSERT_TRUE(MakeClip(c, ffmpeg, folder));
        std::vector<uint64_t> inOrder;
        int frames = 0, width = 0, height = 0;
        {
            TVideoFileReader reader((folder / c.file).string());
            frames = static_cast<int>(reader.Info().FrameCount);
            width = reader.Info().Width;
            height = reader.Info().Height;
            const std::vector<std::string> decoded = FfmpegPictures(folder / c.file, width, height);
            ASSERT_EQ(frames, static_cast<int>(decoded.size()));
            if (c.cutStart == 0 && c.cutEnd == 0) {
                ASSERT_EQ(frames, 90);
            } else {
                ASSERT_GT(frames, 60);
                ASSERT_LT(frames, 90);
            }
            if (c.lostPictures) {
                ASSERT_LT(frames, CountPackets(folder / c.file));
            }
            EXPECT_EQ(reader.Info().Seekable, c.seekable);
            TByteImage planes(height, width);
            for (int i = 0; i < frames; ++i) {
                reader.ReadFrame(i, planes);
                inOrder.push_back(Fingerprint(planes));
                ASSERT_LT(MeanDifference(planes, decoded[i]), 0.5) << i;
            }
            EXPECT_THROW(reader.ReadFrame(frames, planes), EVideoFileError);
        }
        for (int i = 1; i < frames; ++i)
            ASSERT_NE(inOrder[i - 1], inOrder[i]) << i;
        // Far ahead, a step on, back behind the last few, to the start, and
        // ahead again within one group of pictures (places in a clip of 90,
        // scaled to a cut one).
        TVideoFileReader reader((folder / c.file).string());
        TByteImage planes(height, width);
        for (int place : {70, 71, 5, 40, 89, 0, 33, 34, 31, 60, 17, 88, 52, 57, 63, 62}) {
            const int index = place * (frames - 1) / 89;
            reader.ReadFrame(index, planes);
            EXPECT_EQ(Fingerprint(planes), inOrder[index]) << index;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryClip, VideoClipTest, ::testing::Range(size_t{0}, std::size(Clips)),
                         [](const ::testing::TestParamInfo<size_t>& clip) {
    std::string name = Clips[clip.param].file;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Chunks of a render from a video file, each by its own reader and engine as
// separate processes would, in any order, give the frames of the whole
// render; the set-up (field order, rate) comes from the stream.
TEST_F(VideoFileTest, ChunksOfARenderFromAFileMakeTheWholeRender)
{
    struct TRender {
        TVideoFileReader Reader;
        TVideoProcessing Engine;
        TVideoRender Render{Engine};
        std::map<int, uint64_t> Files;

        TRender(const std::string& file, TVideoSetup setup) : Reader(file)
        {
            TakeSetupFromStream(Reader.Info(), {}, setup);
            Engine.OnLoadPicture = [this](int32_t index, int32_t, int32_t, TByteImage& planes) {
                Reader.ReadFrame(index, planes);
            };
            Render.OnWriteFrame = [this](int32_t number, const TPixelArray& planes, int w, int h) {
                TByteImage bytes(h, w);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            bytes(p, y, x) = Reduce12To8(planes(p, y, x));
                EXPECT_EQ(Files.count(number), 0u) << number;
                Files[number] = Fingerprint(bytes);
            };
            SetUpVideoEngine(Engine, file, static_cast<int32_t>(Reader.Info().FrameCount),
                             Reader.Info().Width, Reader.Info().Height, setup);
        }
    };
    const auto ffmpeg = [this](const std::string& arguments) { return Ffmpeg(arguments); };
    const char* const files[] = {"tt.mpg", "gop.mkv", "h264.mp4",  "h264.mkv", "cut.mpg",
                                 "cut.ts", "end.mpg", "short.mpg", "end.mp4",  "cut.h264"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const TClip& clip = *std::find_if(std::begin(Clips), std::end(Clips), [&](const TClip& c) {
            return std::string(c.file) == name;
        });
        if (!HaveEncoder(clip.encoding))
            continue;
        ASSERT_TRUE(MakeClip(clip, ffmpeg, folder));
        TVideoSetup setup;
        setup.NoiseReduction = setup.VHSCleanup = true;
        setup.OutputFieldMode = LowerFieldFirst;
        const std::string file = (folder / name).string();
        TRender whole(file, setup);
        EXPECT_EQ(whole.Reader.Info().Seekable, clip.seekable);
        whole.Render.Run();
        const int count = whole.Render.FileCount();
        ASSERT_EQ(static_cast<int>(whole.Files.size()), count);
        ASSERT_GT(count, 60);
        std::map<int, uint64_t> joined;
        for (const auto& [first, last] : std::vector<std::pair<int, int>>{
                 {count - 20, count - 1}, {0, 9}, {40, count - 21}, {10, 39}}) {
            TRender chunk(file, setup);
            chunk.Render.Run(first, last);
            ASSERT_EQ(static_cast<int>(chunk.Files.size()), last - first + 1);
            joined.insert(chunk.Files.begin(), chunk.Files.end());
        }
        EXPECT_EQ(joined, whole.Files);
    }
}

}  // namespace
