// Video driver without a window: the per-frame pipeline, the interlacing
// weave of a render run, file names, status lines and frame drawing.
#include "VideoFixtures.h"
#include "VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

// The size is kept beside the planes because OnProcessFrame may change it, and tests compare it
// with the size they expect.
struct TWrittenFrame {
    TPixelArray Planes;
    int Width = 0, Height = 0;
};

// A render run over in-memory pictures, collecting the written files.
struct TRenderRun {
    std::vector<TByteImage> Pictures;
    TVideoProcessing Engine;
    // Render is built on Engine, so Engine has to stay declared above it: members are constructed
    // in declaration order and destroyed in reverse.
    TVideoRender Render{Engine};
    std::map<int, TWrittenFrame> Files;

    // Both handlers capture this, so a run must stay where it was constructed; a copy or move
    // would leave them pointing at the old object.
    TRenderRun(int count, int height, int width, const TVideoSetup& setup)
    {
        for (int i = 0; i < count; ++i)
            Pictures.push_back(MovingPicture(i, height, width, 40));
        Engine.OnLoadPicture = [this](int32_t index, int32_t, int32_t, TByteImage& planes) {
            planes = Pictures.at(index);
        };
        // The map forgets how often and in what order files came, so a repeated number is reported
        // here before the second frame replaces the first.
        Render.OnWriteFrame = [this](int32_t number, const TPixelArray& planes, int w, int h) {
            EXPECT_EQ(Files.count(number), 0u) << "file " << number << " written twice";
            Files[number] = {planes, w, h};
        };
        // Width comes before height here, the reverse of this constructor and of the picture
        // helpers.
        SetUpVideoEngine(Engine, "in", count, width, height, setup);
    }
    // Sample of a written file as the 8-bit bitmap would hold it.
    int Written(int file, int p, int r, int c) { return Files.at(file).Planes(p, r, c) >> 4; }
};

TEST(VideoRender, ProgressiveRunWritesEveryPictureThroughTwelveBits)
{
    TRenderRun run(4, 3, 5, TVideoSetup{});
    run.Render.Run();
    ASSERT_EQ(run.Files.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        const TWrittenFrame& file = run.Files.at(k);
        ASSERT_EQ(file.Width, 5);
        ASSERT_EQ(file.Height, 3);
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 5; ++c) {
                    // All twelve bits are compared, not the eight that Written returns, so a
                    // low-bit error shows too.
                    ASSERT_EQ(file.Planes(p, r, c), Expand8To12(run.Pictures[k](p, r, c)));
                }
    }
    // A finished run must leave no frame requested in the engine.
    EXPECT_EQ(run.Engine.FRequestedFrame, -1);
}

TEST(VideoRender, InterlacedOutputWeavesEachPairOfFrames)
{
    for (int mode : {UpperFieldFirst, LowerFieldFirst}) {
        TVideoSetup setup;
        setup.OutputFieldMode = mode;
        TRenderRun run(5, 5, 4, setup);
        // Five pictures give ten engine frames, and each file weaves two of them, which makes the
        // five files expected below.
        ASSERT_EQ(run.Engine.FOutputCount, 10);
        run.Render.Run();
        ASSERT_EQ(run.Files.size(), 5u);
        for (int k = 0; k < 5; ++k) {
            const TByteImage& now = run.Pictures[k];
            // The last picture has no successor and is blended with itself: (v + v) >> 1 is v
            // again, so file 4 equals picture 4 in every row.
            const TByteImage& next = run.Pictures[std::min(k + 1, 4)];
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 5; ++r)
                    for (int c = 0; c < 4; ++c) {
                        // Rows 2i + mode (i < 5 shr 1) come from engine frame
                        // 2k, picture k; the others from frame 2k + 1, the
                        // half-and-half blend of pictures k and k + 1.
                        const bool firstField = r < 4 && (r & 1) == mode;
                        // With five rows, i is 0 or 1. Mode 0 takes rows 0 and 2 from the first
                        // frame, and row 4, although even, comes from the second, which is why r <
                        // 4 is tested. The blend rounds down: 10 and 13 give 23 >> 1 = 11.
                        const int expected =
                            firstField ? now(p, r, c) : (now(p, r, c) + next(p, r, c)) >> 1;
                        ASSERT_EQ(run.Written(k, p, r, c), expected)
                            << "mode " << mode << " file " << k << " at " << p << "," << r << ","
                            << c;
                    }
        }
    }
}

TEST(VideoRender, ProcessingMayResizeTheFrame)
{
    TRenderRun run(3, 4, 6, TVideoSetup{});
    std::vector<int> numbers;
    // The hook runs between rendering and writing and gets everything by reference, so what it
    // leaves in planes, width and height is what OnWriteFrame receives.
    run.Render.OnProcessFrame = [&](int32_t number, TPixelArray& planes, int& width, int& height) {
        numbers.push_back(number);
        // The planes are already expanded to twelve bits when the hook sees them.
        EXPECT_EQ(planes(0, 1, 2), Expand8To12(run.Pictures[number](0, 1, 2)));
        TPixelArray smaller;
        // CopyFrom takes rows before columns, so this keeps 2 rows of 3 samples; width and height
        // are then changed to match the new array.
        smaller.CopyFrom(planes, 2, 3);
        planes = smaller;
        width = 3;
        height = 2;
    };
    run.Render.Run();
    // The hook is called once for each frame, in ascending order.
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(run.Files.size(), 3u);
    EXPECT_EQ(run.Files.at(2).Width, 3);
    EXPECT_EQ(run.Files.at(2).Height, 2);
}

TEST(VideoRender, OutputFrameCountsAndSizesAreCheckedBeforeAnythingIsSetUp)
{
    TVideoSetup setup;
    setup.SourceRate = 25;
    setup.DestinationRate = 2'500'000;  // 100,000 output frames per source frame
    // 100 pictures times 100,000 is 10,000,000, exactly the limit, so the limit itself is
    // accepted; one picture more gives 10,100,000 and is refused.
    EXPECT_EQ(VideoOutputCount(100, setup), MaxVideoOutputFrames);
    // The exception is caught by hand, since EXPECT_THROW would check its type but not the numbers
    // in its message.
    try {
        VideoOutputCount(101, setup);
        ADD_FAILURE() << "accepted";
    } catch (const EVideoSetupError& e) {
        EXPECT_NE(std::string(e.what()).find("give 10100000; a render makes at most 10000000"),
                  std::string::npos)
            << e.what();
    }
    TVideoProcessing engine;
    EXPECT_THROW(SetUpVideoEngine(engine, "in", 101, 8, 8, setup), EVideoSetupError);
    // A refused set-up leaves the engine's output count untouched at zero.
    EXPECT_EQ(engine.FOutputCount, 0);

    // A bitmap has 54 bytes of headers, then four bytes a pixel: 54 + 720 * 576 * 4 = 1,658,934.
    EXPECT_EQ(RenderedFileBytes(720, 576), 54u + 720u * 576u * 4u);
    EXPECT_NO_THROW(CheckOutputFits("/tmp", 3, RenderedFileBytes(8, 8)));
    try {
        // The cast comes before the shift because 1 << 40 overflows an int. The total, about
        // 1.1e19 bytes, is beyond a signed 64-bit integer but still fits an unsigned one.
        CheckOutputFits("/tmp", MaxVideoOutputFrames, uint64_t(1) << 40);
        ADD_FAILURE() << "ten million files of a terabyte fit";
    } catch (const EVideoSetupError& e) {
        EXPECT_NE(std::string(e.what()).find("for 10000000 frame files of 1099511627776 bytes, "
                                             "but \"/tmp\" has "),
                  std::string::npos)
            << e.what();
    }
}

TEST(VideoRender, ARenderThatDoesNotFitItsOutputFolderWritesNothing)
{
    TVideoSetup setup;
    TRenderRun run(3, 4, 6, setup);
    run.Render.OutputFolder = "/tmp";
    // Far more frames than any disk holds at this size.
    run.Engine.FOutputCount = MaxVideoOutputFrames;
    run.Render.OnProcessFrame = [](int32_t, TPixelArray& planes, int& width, int& height) {
        width = 20000;
        height = 1;
        planes.SetSize(height, width);
    };
    EXPECT_THROW(run.Render.Run(), EVideoSetupError);
    // Only OnWriteFrame fills Files, so an empty map shows that the refusal came before the first
    // frame was handed over.
    EXPECT_TRUE(run.Files.empty());
}

TEST(VideoRender, NamesAndStatusLines)
{
    // Numbers are padded with zeros to eight digits.
    EXPECT_EQ(RenderedFileName(0), "rendered00000000.bmp");
    EXPECT_EQ(RenderedFileName(12), "rendered00000012.bmp");
    // Beyond eight digits the number is kept whole, never cut.
    EXPECT_EQ(RenderedFileName(123456789), "rendered123456789.bmp");

    TVideoProcessing engine;
    // The engine counts frames from 0 and the status line from 1, so 11 is shown as 12.
    engine.FCurrentFrame = 11;
    engine.FOutputCount = 300;
    EXPECT_EQ(VideoStatusText(engine, "Filtering"), "Image 12 of 300 : Filtering");
}

TEST(VideoRender, PicturesOfAnotherSizeAreDrawnTopLeftOnBlack)
{
    // Each pixel holds plane 0 in bits 16 to 23, plane 1 in bits 8 to 15 and plane 2 in the low
    // byte: 0x040506 gives 4, 5 and 6.
    const uint32_t picture[2][3] = {{0x010203, 0x040506, 0x070809}, {0x0a0b0c, 0x0d0e0f, 0x101112}};
    auto row = [&](int y) { return picture[y]; };

    TByteImage larger(3, 4);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 3; ++r)
            std::fill_n(larger.Row(p, r), 4, uint8_t(99));  // what the last frame left
    DrawPictureTopLeft(row, 3, 2, larger);
    EXPECT_EQ(larger(0, 0, 0), 1);
    EXPECT_EQ(larger(1, 0, 1), 5);
    EXPECT_EQ(larger(2, 1, 2), 0x12);
    // Column 3 lies right of the picture and row 2 below it; both must be cleared to 0, not keep
    // the 99.
    EXPECT_EQ(larger(0, 0, 3), 0);
    EXPECT_EQ(larger(1, 2, 0), 0);
    EXPECT_EQ(larger(2, 2, 3), 0);

    // Only the first two pixels of the top row fit; the rest of the picture is cut off.
    TByteImage smaller(1, 2);
    DrawPictureTopLeft(row, 3, 2, smaller);
    EXPECT_EQ(smaller(0, 0, 1), 4);
    EXPECT_EQ(smaller(2, 0, 0), 3);
}

}  // namespace

namespace {

bool SameFile(const TWrittenFrame& a, const TWrittenFrame& b)
{
    // The sizes go first, since the loops use a's size to index both arrays.
    if (a.Width != b.Width || a.Height != b.Height)
        return false;
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < a.Height; ++r)
            for (int c = 0; c < a.Width; ++c)
                if (a.Planes(p, r, c) != b.Planes(p, r, c))
                    return false;
    return true;
}

}  // namespace

// Parts of a render run, each on an engine of its own as separate processes
// would run them, in any order, write exactly the whole run's files; each
// part reads only the pictures near its frames.
TEST(VideoRender, PartsOfARunInAnyOrderMakeTheWholeRun)
{
    struct TCase {
        int SourceMode, OutputMode, Speed;
        double SourceRate, DestinationRate;
        bool Clean;
        TVideoEngineKind Engine = TVideoEngineKind::Specified;
    };
    // The last two cases repeat the second and third with the enhanced engine.
    const TCase cases[] = {
        {Progressive, Progressive, 100, 25, 25, false},
        {UpperFieldFirst, Progressive, 100, 25, 25, true},
        {LowerFieldFirst, UpperFieldFirst, 150, 25, 29.97, true},
        {Progressive, LowerFieldFirst, 50, 29.97, 25, true},
        {UpperFieldFirst, Progressive, 100, 25, 25, true, TVideoEngineKind::Enhanced},
        {LowerFieldFirst, UpperFieldFirst, 150, 25, 29.97, true, TVideoEngineKind::Enhanced},
    };
    for (const TCase& c : cases) {
        TVideoSetup setup;
        setup.Engine = c.Engine;
        setup.SourceFieldMode = c.SourceMode;
        setup.OutputFieldMode = c.OutputMode;
        setup.Speed = c.Speed;
        setup.SourceRate = c.SourceRate;
        setup.DestinationRate = c.DestinationRate;
        setup.NoiseReduction = setup.VHSCleanup = c.Clean;
        const int pictures = 12;
        TRenderRun whole(pictures, 18, 20, setup);
        whole.Render.Run();
        const int files = whole.Render.FileCount();
        ASSERT_EQ(static_cast<int>(whole.Files.size()), files);
        // More than six files make third at least 2, so the part {1, third - 1} is never empty.
        ASSERT_GT(files, 6);

        const int third = files / 3;
        // Both ends are inclusive and the parts cover each file once. For 12 files they are 8-11,
        // 0, 4-7 and 1-3, so the end is rendered before the start.
        const std::pair<int, int> parts[] = {
            {2 * third, files - 1}, {0, 0}, {third, 2 * third - 1}, {1, third - 1}};
        std::map<int, TWrittenFrame> joined;
        for (const auto& [first, last] : parts) {
            // A fresh run for each part means no part can lean on pictures or fields an earlier
            // one left in the engine.
            TRenderRun part(pictures, 18, 20, setup);
            std::vector<int> read;
            // This replaces the loader set by the constructor, to note which pictures are asked
            // for.
            part.Engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
                read.push_back(index);
                planes = part.Pictures.at(index);
            };
            part.Render.Run(first, last);
            ASSERT_EQ(static_cast<int>(part.Files.size()), last - first + 1);
            for (auto& [number, file] : part.Files) {
                EXPECT_TRUE(number >= first && number <= last);
                joined[number] = std::move(file);
            }
            // The pictures read lie around the part's frames: never all of them
            // for the first part alone.
            if (last == 0) {
                // File 0 alone may look ahead as far as picture 3 of the twelve, but no further.
                EXPECT_LE(*std::max_element(read.begin(), read.end()), 3);
            }
        }
        ASSERT_EQ(joined.size(), whole.Files.size());
        for (const auto& [number, file] : whole.Files)
            EXPECT_TRUE(SameFile(joined.at(number), file))
                << "file " << number << " source mode " << c.SourceMode << " output mode "
                << c.OutputMode;
    }
}

TEST(VideoRender, PartsBeyondTheEndAndCancelBetweenFrames)
{
    TRenderRun run(5, 4, 4, TVideoSetup{});
    // The range is cut at the last file, 4, without an error.
    run.Render.Run(3, 100);
    EXPECT_EQ(run.Files.size(), 2u);  // files 3 and 4
    // A range that starts past the end, or ends before it starts, writes nothing and does not
    // throw.
    run.Render.Run(7, 9);
    run.Render.Run(2, 1);
    EXPECT_EQ(run.Files.size(), 2u);

    TRenderRun cancelled(5, 4, 4, TVideoSetup{});
    int asked = 0;
    // The third question is answered yes. Two files exist by then, so the question comes before
    // each frame is written, and finished files are kept.
    cancelled.Render.Cancelled = [&] { return ++asked == 3; };
    EXPECT_THROW(cancelled.Render.Run(), TRunCancelled);
    EXPECT_EQ(cancelled.Files.size(), 2u);
    // A cancelled run resets the request just as a completed one does.
    EXPECT_EQ(cancelled.Engine.FRequestedFrame, -1);
}
