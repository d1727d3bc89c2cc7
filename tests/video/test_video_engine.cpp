// Video engine: frame-rate and speed conversion, source caching, field split,
// deinterlacing, noise reduction, VHS chrominance cleanup and status texts.
#include "VideoFixtures.h"
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Stands in for the host: hands out in-memory pictures and records what the
// engine asks for and reports.
struct TFakeHost {
    std::vector<TByteImage> Pictures;
    std::vector<int> Loads;
    std::vector<std::string> Statuses;

    // Both callbacks capture this, so the host must stay at its address for as long as the engine
    // may call them. TVideo keeps the two side by side and is neither copied nor moved in the
    // tests.
    void Attach(TVideoProcessing& engine)
    {
        engine.OnLoadPicture =
            [this](int32_t index, int32_t width, int32_t height, TByteImage& planes) {
            // Recorded before the picture is fetched, so Loads shows how often and in which order
            // the engine reads pictures. The caching tests compare it with exact sequences.
            Loads.push_back(index);
            // at() throws for an index outside the list, so a request for a picture before the
            // first or past the last ends the test instead of reading stray memory.
            const TByteImage& picture = Pictures.at(index);
            DrawPictureTopLeft(
                [&](int y) {
                // The caller gets a bare pointer to this row after the lambda has returned, so the
                // storage has to outlive the call. It stays valid only until the next row is asked
                // for on the same thread.
                static thread_local std::vector<uint32_t> row;
                row.assign(picture.AllocatedWidth(), 0);
                // Packs planes 0, 1 and 2 into bits 16-23, 8-15 and 0-7. Samples 1, 2 and 3, for
                // example, become 0x010203, with the top byte left at 0.
                for (int x = 0; x < picture.AllocatedWidth(); ++x)
                    row[x] = (uint32_t(picture(0, y, x)) << 16) |
                             (uint32_t(picture(1, y, x)) << 8) | picture(2, y, x);
                return row.data();
                },
                picture.AllocatedWidth(), picture.AllocatedHeight(), planes);
            // The size the engine announces must be that of the planes it passes in.
            EXPECT_EQ(width, planes.AllocatedWidth());
            EXPECT_EQ(height, planes.AllocatedHeight());
        };
        engine.OnStatus = [this](const char* text) { Statuses.emplace_back(text); };
    }
};

// An engine wired to its own fake host and set up for in-memory pictures. The constructor fills
// and attaches the host first, then sets up the engine with the number of pictures and the size of
// the first one, so the list must not be empty and the pictures should share one size.
struct TVideo {
    TVideoProcessing Engine;
    TFakeHost Host;

    TVideo(std::vector<TByteImage> pictures, const TVideoSetup& setup)
    {
        Host.Pictures = std::move(pictures);
        Host.Attach(Engine);
        const TByteImage& first = Host.Pictures.front();
        SetUpVideoEngine(Engine, "frames", static_cast<int32_t>(Host.Pictures.size()),
                         first.AllocatedWidth(), first.AllocatedHeight(), setup);
    }
    // The result refers to the engine's single output picture, which the next Render overwrites. A
    // test that needs an earlier frame later on has to copy it, as the backwards preview test does
    // with push_back.
    const TByteImage& Render(int frame)
    {
        Engine.RenderFrame(frame);
        return Engine.FOutput;
    }
};

std::vector<TByteImage> MakePictures(int count, int height, int width)
{
    std::vector<TByteImage> pictures;
    for (int i = 0; i < count; ++i)
        pictures.push_back(MovingPicture(i, height, width));
    return pictures;
}

// (wa x a + wb x b) shr 8 sample by sample.
TByteImage Blend(const TByteImage& a, int wa, const TByteImage& b, int wb)
{
    // The weights are parts of 256 and the shift rounds down. Weights 192 and 64 on samples 10 and
    // 20 give (1920 + 1280) >> 8 = 12. Two equal pictures with weights that add up to 256 come
    // back unchanged.
    TByteImage out(a.AllocatedHeight(), a.AllocatedWidth());
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < a.AllocatedHeight(); ++r)
            for (int c = 0; c < a.AllocatedWidth(); ++c)
                out(p, r, c) = static_cast<uint8_t>((wa * a(p, r, c) + wb * b(p, r, c)) >> 8);
    return out;
}

TVideoSetup Rates(double source, double destination, int speed)
{
    // The fields not set here keep the defaults of TVideoSetup, so tests switch on fields and
    // filters on the returned value.
    TVideoSetup setup;
    setup.SourceRate = source;
    setup.DestinationRate = destination;
    setup.Speed = speed;
    return setup;
}

TEST(VideoSetUp, OutputCountRoundsHalfToEven)
{
    // The expected count is frames x destination / source x 100 / speed, rounded. 5 frames at 200
    // % give 2.5 and round to 2, while 7 give 3.5 and round to 4, which tells half-to-even from
    // half-up. 250 x 29.97 / 25 is 299.7, hence 300. Two rates of 0 leave the count at 3.
    const struct {
        int frames;
        double source, destination;
        int speed;
        int expected;
    } cases[] = {
        {250, 25, 25, 100, 250},    {250, 25, 25, 200, 125}, {250, 25, 25, 25, 1000},
        {250, 25, 29.97, 100, 300}, {5, 25, 25, 200, 2},     {7, 25, 25, 200, 4},
        {3, 0, 0, 100, 3},          {3, 25, 30, 100, 4},     {3, 29.97, 25, 400, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoOutputCount(c.frames, Rates(c.source, c.destination, c.speed)), c.expected)
            << c.frames << " frames " << c.source << " -> " << c.destination << " at " << c.speed;
}

TEST(VideoSetUp, RefusesSetUpsWithoutOutputAndLeavesTheEngineAlone)
{
    TVideoProcessing engine;
    // A marker that a refused set-up must leave in place. It is checked after all four refusals.
    engine.FFolder = "before";
    // 3 frames x 1 / 100 is 0.03, which rounds to no output at all.
    EXPECT_THROW(SetUpVideoEngine(engine, "x", 3, 4, 4, Rates(100, 1, 100)), EVideoSetupError);
    // A negative rate would give a count of -3.
    EXPECT_THROW(SetUpVideoEngine(engine, "x", 3, 4, 4, Rates(25, -25, 100)), EVideoSetupError);
    // The same rates with three pictures are accepted in other tests, so here it is the two
    // pictures that are refused.
    EXPECT_THROW(SetUpVideoEngine(engine, "x", 2, 4, 4, Rates(25, 25, 100)), EVideoSetupError);
    // 3 x 1e12 / 25 is 1.2e11 frames, far more than a 32-bit count can hold.
    EXPECT_THROW(SetUpVideoEngine(engine, "x", 3, 4, 4, Rates(25, 1e12, 100)), EVideoSetupError);
    EXPECT_EQ(engine.FFolder, "before");
}

TEST(VideoSetUp, InterlacedSourceAndOutputDoubleTheirCounts)
{
    TVideoProcessing engine;
    TVideoSetup setup;
    setup.SourceFieldMode = LowerFieldFirst;
    setup.OutputFieldMode = UpperFieldFirst;
    SetUpVideoEngine(engine, "in", 10, 6, 4, setup);
    // Each picture holds two fields and each field counts as one unit, so 10 pictures give 20
    // source units. The interlaced output doubles its count in the same way.
    EXPECT_EQ(engine.FSourceCount, 20);
    EXPECT_EQ(engine.FOutputCount, 20);
    EXPECT_TRUE(engine.FSourceInterlaced);
    EXPECT_TRUE(engine.FOutputInterlaced);
    // The stored modes number the fields 0 for upper first and 1 for lower first. Whether there
    // are fields at all is held in the separate interlaced flags.
    EXPECT_EQ(engine.FSourceFieldMode, 1);
    EXPECT_EQ(engine.FOutputFieldMode, 0);
    EXPECT_EQ(engine.FOutput.AllocatedHeight(), 4);
    EXPECT_EQ(engine.FOutput.AllocatedWidth(), 6);
    // Units are numbered from 0, so -1 matches none of them and the first request for a unit
    // cannot be taken for a cached one.
    EXPECT_EQ(engine.FCacheKeys, (std::array<int32_t, 3>{-1, -1, -1}));
    EXPECT_EQ(engine.FFolder, "in");
}

TEST(VideoEngine, SameRateAndSpeedGivesEveryPictureOnceEach)
{
    TVideo video(MakePictures(6, 5, 7), Rates(25, 25, 100));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(video.Render(i), video.Host.Pictures[i]) << "frame " << i;
    // Each picture is read once although rendering a frame also involves the following unit, so
    // units have to be carried over from one frame to the next.
    EXPECT_EQ(video.Host.Loads, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(
        std::count(video.Host.Statuses.begin(), video.Host.Statuses.end(), "No interlace detected"),
        6);
    EXPECT_EQ(video.Host.Statuses.back(), "Filtering");
}

TEST(VideoEngine, SpeedSkipsOrBlendsSourceUnits)
{
    TVideo fast(MakePictures(10, 3, 4), Rates(25, 25, 200));
    ASSERT_EQ(fast.Engine.FOutputCount, 5);
    // Ten units spread over five outputs put frame i exactly on unit 2i, so nothing is blended.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fast.Render(i), fast.Host.Pictures[2 * i]) << "frame " << i;

    TVideo slow(MakePictures(4, 3, 4), Rates(25, 25, 25));
    ASSERT_EQ(slow.Engine.FOutputCount, 16);
    const auto& u = slow.Host.Pictures;
    EXPECT_EQ(slow.Render(0), u[0]);
    // Frame 1 of 16 over 4 units lies at 1 x 4 / 16 = 0.25, so the next unit weighs 64 of 256 and
    // unit 0 the remaining 192.
    EXPECT_EQ(slow.Render(1), Blend(u[0], 192, u[1], 64));
    EXPECT_EQ(slow.Render(2), Blend(u[0], 128, u[1], 128));
    EXPECT_EQ(slow.Render(4), u[1]);
    // Frame 14 lies at 3.5, but there is no unit 4. The last unit stands in as its own successor,
    // so the blend equals u[3].
    EXPECT_EQ(slow.Render(14), Blend(u[3], 128, u[3], 128));
    EXPECT_EQ(slow.Render(15), u[3]);
}

TEST(VideoEngine, PalToNtscBlendWeights)
{
    TVideo video(MakePictures(250, 2, 3), Rates(25, 29.97, 100));
    ASSERT_EQ(video.Engine.FOutputCount, 300);
    ASSERT_EQ(video.Engine.FSourceCount, 250);
    const auto& u = video.Host.Pictures;
    for (int frame = 0; frame < 300; ++frame) {
        const TByteImage& out = video.Render(frame);
        if (frame == 1) {
            // 1 x 250 / 300 leaves a remainder of 250, and 250 x 256 / 300 is 213 rounded down.
            // The first unit gets 256 - 213 = 43.
            EXPECT_EQ(out, Blend(u[0], 43, u[1], 213));
        } else if (frame == 2) {
            // 2 x 250 = 500 is unit 1 with remainder 200, and 200 x 256 / 300 is 170, which leaves
            // 86.
            EXPECT_EQ(out, Blend(u[1], 86, u[2], 170));
        } else if (frame == 6) {
            // 6 x 250 / 300 is exactly 5, so the next unit has no weight.
            EXPECT_EQ(out, u[5]);
        } else if (frame == 299) {
            // The position is a little past 249, the last unit, which is then blended with itself.
            EXPECT_EQ(out, u[249]);
        }
    }
    // In order, every picture is read exactly once.
    EXPECT_EQ(video.Host.Loads.size(), 250u);
    EXPECT_TRUE(std::is_sorted(video.Host.Loads.begin(), video.Host.Loads.end()));
    // A frame number one past the end renders the last frame.
    EXPECT_EQ(video.Render(300), u[249]);
    EXPECT_EQ(video.Engine.FCurrentFrame, 299);
}

// Rows wider than a vector step (37 columns: two steps of 16 and a tail),
// samples over the whole byte range: every weight gives the plain formula.
TEST(VideoEngine, BlendOfWideRowsMatchesTheFormula)
{
    TVideo video(MakePictures(10, 3, 37), Rates(25, 29.97, 100));
    const int64_t N = video.Engine.FOutputCount, S = video.Engine.FSourceCount;
    const auto& u = video.Host.Pictures;
    for (int frame = 0; frame < N; ++frame) {
        // The position is kept as a whole number of 1/N units, so no rounding error builds up.
        // With S = 10 and N = 12, frame 1 gives 10: unit 0 and weight 10 x 256 / 12 = 213. Frame
        // 11 gives 110: unit 9 and weight 42, with next held at 9.
        const int64_t position = frame * S;
        const int d = static_cast<int>(position / N);
        const int w = static_cast<int>(((position % N) * 256) / N);
        const int next = std::min<int>(d + 1, static_cast<int>(S) - 1);
        EXPECT_EQ(video.Render(frame), Blend(u[d], 256 - w, u[next], w)) << "frame " << frame;
    }
}

TEST(VideoEngine, PreviewingBackwardsKeepsTheCacheConsistent)
{
    TVideoSetup setup = Rates(25, 25, 100);
    // With a cleanup on, a unit's result depends on its neighbours as well, so a slot wrongly kept
    // after a jump would show up in the picture.
    setup.VHSCleanup = true;
    // Rendered strictly forwards, this video supplies the frames that any other order must
    // reproduce.
    TVideo reference(MakePictures(5, 4, 4), setup);
    std::vector<TByteImage> expected;
    for (int i = 0; i < 5; ++i)
        expected.push_back(reference.Render(i));

    TVideo video(MakePictures(5, 4, 4), setup);
    for (int frame : {1, 0, 1, 2, 3, 4, 0, 4}) {
        EXPECT_EQ(video.Render(frame), expected[frame]) << "frame " << frame;
        const auto& keys = video.Engine.FCacheKeys;
        // No two of the three slots may hold the same unit after a frame, whichever way the
        // preview jumped.
        EXPECT_FALSE(keys[0] == keys[1] || keys[0] == keys[2] || keys[1] == keys[2])
            << "after frame " << frame << ": " << keys[0] << " " << keys[1] << " " << keys[2];
    }
}

TEST(VideoEngine, FieldSplitOfWhiteAndBlackRows)
{
    for (int height : {6, 5}) {
        TByteImage picture(height, 4);
        // Only the even rows, which form the upper field, are made white. All planes and columns
        // are alike, so reading plane 1 at column 2 below stands for the whole row.
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < height; r += 2)
                std::fill_n(picture.Row(p, r), 4, uint8_t(255));
        TVideoSetup setup;
        setup.SourceFieldMode = UpperFieldFirst;
        TVideo video({picture, picture, picture}, setup);
        video.Engine.LoadSource(0, 0);

        std::vector<int> upper, lower;
        for (int r = 0; r < height; ++r) {
            upper.push_back(video.Engine.FFieldImages[1](1, r, 2));
            lower.push_back(video.Engine.FFieldImages[2](1, r, 2));
        }
        if (height == 6) {
            // 127 is (255 + 0) >> 1, a white row averaged with a black one. At height 6 it appears
            // in the upper image's last row, which has no upper row beneath it.
            EXPECT_EQ(upper, (std::vector<int>{255, 255, 255, 255, 255, 127}));
            EXPECT_EQ(lower, (std::vector<int>{255, 0, 127, 0, 127, 0}));
        } else {
            // An odd last row belongs to no pair: both take the picture's row.
            EXPECT_EQ(upper, (std::vector<int>{255, 255, 255, 255, 255}));
            EXPECT_EQ(lower, (std::vector<int>{255, 0, 127, 0, 255}));
        }
    }
}

TEST(VideoEngine, TinyInterlacedPicturesHaveNoBlocksAndOneRowStaysAsItIs)
{
    // Each size is below 4 in at least one direction, so not even one 4 x 4 block fits and the
    // motion search has nothing to work on.
    for (auto [height, width] : {std::pair{1, 5}, std::pair{3, 3}, std::pair{2, 1}}) {
        TVideoSetup setup;
        setup.SourceFieldMode = UpperFieldFirst;
        setup.NoiseReduction = true;
        TVideo video(MakePictures(3, height, width), setup);
        for (int frame = 0; frame < 3; ++frame)
            video.Render(frame);
        if (height == 1) {
            // Two units come from each picture, so unit key / 2 is the picture's index. The
            // comparison is with FCache, which holds the unit before noise reduction. ReduceNoise
            // writes to FPrepared.
            EXPECT_EQ(video.Engine.FCache[0], video.Host.Pictures[video.Engine.FCacheKeys[0] / 2]);
        }
    }
}

// Literal mean of the two field images followed by the vertical
// blur-then-sharpen, for a picture whose blocks all keep the zero vector.
TByteImage StaticDeinterlace(const TByteImage& current, const TByteImage& other)
{
    const int H = current.AllocatedHeight(), W = current.AllocatedWidth();
    TByteImage out(H, W);
    for (int p = 0; p < 3; ++p)
        for (int c = 0; c < W; ++c) {
            // o is the mean of the fields, t its 1-2-1 blur. Both need at least two rows, as o[1]
            // and o[H - 2] are read.
            std::vector<int> o(H), t(H);
            for (int r = 0; r < H; ++r)
                o[r] = (current(p, r, c) + other(p, r, c)) >> 1;
            t[0] = (o[0] + o[1]) >> 1;
            t[H - 1] = (o[H - 2] + o[H - 1]) >> 1;
            for (int r = 1; r < H - 1; ++r)
                t[r] = (o[r - 1] + 2 * o[r] + o[r + 1]) >> 2;
            for (int r = 0; r < H; ++r) {
                // Twice the blurred row minus the mean of its blurred neighbours brings back
                // contrast. Rows 0, 0, 100, 0, 0 blur to 0, 25, 50, 25, 0 and sharpen to 0, 25,
                // 75, 25, 0. The outer rows come out at -25 first, which is why the result is
                // clamped.
                const int v = r == 0       ? 2 * t[0] - t[1]
                              : r == H - 1 ? 2 * t[H - 1] - t[H - 2]
                                           : 2 * t[r] - ((t[r - 1] + t[r + 1]) >> 1);
                out(p, r, c) = static_cast<uint8_t>(std::clamp(v, 0, 255));
            }
        }
    return out;
}

TEST(VideoEngine, StaticInterlacedPictureIsMeanOfFieldsSharpblended)
{
    // A strong horizontal texture with a gentle vertical slope: both fields
    // alike, every block cheap at zero displacement.
    TByteImage picture(9, 12);
    // The largest sample is 40 + 32 + 120 + 20 = 212, so the cast never wraps and the slope stays
    // gentle.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 12; ++c)
                picture(p, r, c) = static_cast<uint8_t>(40 + 4 * r + 60 * (c % 3) + 10 * p);
    for (int mode : {UpperFieldFirst, LowerFieldFirst}) {
        TVideoSetup setup;
        setup.SourceFieldMode = mode;
        TVideo video({picture, picture, picture}, setup);
        TVideoProcessing& engine = video.Engine;
        engine.LoadSource(0, 0);  // first field in time
        // A copy, so the comparison does not depend on what the second LoadSource does to the
        // cache.
        const TByteImage first = engine.FCache[0];
        engine.LoadSource(1, 1);  // second field: the same picture, not read again
        const TByteImage second = engine.FCache[1];
        EXPECT_EQ(video.Host.Loads, std::vector<int>{0});
        // Both units come from picture 0, so these two field images serve for checking the first
        // as well as the second.
        const TByteImage& upper = engine.FFieldImages[1];
        const TByteImage& lower = engine.FFieldImages[2];
        if (mode == UpperFieldFirst) {
            EXPECT_EQ(first, StaticDeinterlace(upper, lower));
            EXPECT_EQ(second, StaticDeinterlace(lower, upper));
        } else {
            EXPECT_EQ(first, StaticDeinterlace(lower, upper));
            EXPECT_EQ(second, StaticDeinterlace(upper, lower));
        }
    }
}

// Noise reduction of one 4 x 8 unit between two equal references P with
// P(c) = 16c and the unit C(c) = 16c + 16: one column to the right P matches
// C exactly, and at zero displacement each block costs exactly 768.
TByteImage ReduceNoiseOfShiftedRamp(int firstSample)
{
    // Skips SetUpVideoEngine: the size must be set before AllocateBuffers, and the buffers must
    // exist before they are filled. ReduceNoise then reads its references from FCache slots 0 and
    // 2 and works on FPrepared slot 0 in place.
    TVideoProcessing engine;
    engine.FHeight = 4;
    engine.FWidth = 8;
    engine.AllocateBuffers();
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) {
                engine.FCache[0](p, r, c) = engine.FCache[2](p, r, c) = uint8_t(16 * c);
                engine.FPrepared[0](p, r, c) = uint8_t(16 * c + 16);
            }
    // The ramp already has 16 here, so 16 leaves the zero cost at 3 x 16 x 16 = 768 and 17 raises
    // that of the first block alone to 769.
    engine.FPrepared[0](0, 0, 0) = uint8_t(firstSample);
    engine.ReduceNoise(0, 0, 2);
    return engine.FPrepared[0];
}

TEST(VideoEngine, BlockSearchRunsOnlyAboveZeroCost768)
{
    // Zero cost exactly 768: not searched, every sample averaged in place.
    const TByteImage still = ReduceNoiseOfShiftedRamp(16);
    // In place the average is (16c + 2 x (16c + 16) + 16c) >> 2 = 16c + 8.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c)
                ASSERT_EQ(still(p, r, c), 16 * c + 8) << p << " " << r << " " << c;

    // One more in the first block: 769, searched, found one column right.
    const TByteImage moved = ReduceNoiseOfShiftedRamp(17);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 8; ++c) {
                // The second block still costs 768 and keeps the plain average. In the first, both
                // references now equal 16c + 16, and so does the average. Its changed sample gives
                // (16 + 2 x 17 + 16) >> 2 = 16.
                const int expected =
                    c >= 4 ? 16 * c + 8 : (p == 0 && r == 0 && c == 0 ? 16 : 16 * c + 16);
                ASSERT_EQ(moved(p, r, c), expected) << p << " " << r << " " << c;
            }
}

TEST(VideoEngine, BlockSearchTiesKeepTheFirstCandidate)
{
    // A flat block of 100 against references whose rows are 90, 0, 0, 110:
    // every candidate reading only the repeated top row (90) costs as much
    // as every one reading only the repeated bottom row (110). The first in
    // scan order, the top row, wins.
    TVideoProcessing engine;
    engine.FHeight = 4;
    engine.FWidth = 4;
    engine.AllocateBuffers();
    // At zero displacement the block costs 12 x (10 + 100 + 100 + 10) = 2640, so it is searched.
    // Either repeated edge row costs 48 x 10 = 480.
    const uint8_t rows[4] = {90, 0, 0, 110};
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r) {
            std::fill_n(engine.FCache[0].Row(p, r), 4, rows[r]);
            std::fill_n(engine.FCache[1].Row(p, r), 4, rows[r]);
            std::fill_n(engine.FPrepared[1].Row(p, r), 4, uint8_t(100));
        }
    engine.ReduceNoise(1, 0, 1);
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(engine.FPrepared[1](p, r, c), 95) << p << " " << r << " " << c;
}

// The motion search written out literally: padded reference, every
// candidate's full cost, strictly cheaper wins, searched only above 768.
void LiteralVectors(const TByteImage& current, const TByteImage& reference, int H, int W,
                    std::vector<int>& vy, std::vector<int>& vx)
{
    // Offsets run from 0 to 16 with 8 meaning no displacement, so they stand for -8 to +8.
    // Positions outside the picture repeat its edge.
    auto padded = [&](int p, int r, int c) {
        return int(reference(p, std::clamp(r - 8, 0, H - 1), std::clamp(c - 8, 0, W - 1)));
    };
    // Rows and columns that do not fill a whole 4 x 4 block are not visited below and keep the
    // zero displacement.
    vy.assign(H * W, 8);
    vx.assign(H * W, 8);
    for (int j = 0; j < H / 4; ++j)
        for (int k = 0; k < W / 4; ++k) {
            auto cost = [&](int oy, int ox) {
                int sum = 0;
                for (int p = 0; p < 3; ++p)
                    for (int f = 0; f < 4; ++f)
                        for (int g = 0; g < 4; ++g)
                            sum += std::abs(int(current(p, 4 * j + f, 4 * k + g)) -
                                            padded(p, 4 * j + f + oy, 4 * k + g + ox));
                return sum;
            };
            // Starting from the zero displacement lets it win every tie, and the strict comparison
            // then keeps the earliest of equally cheap candidates, row by row.
            int best = cost(8, 8), by = 8, bx = 8;
            if (best > 768)
                for (int oy = 0; oy <= 16; ++oy)
                    for (int ox = 0; ox <= 16; ++ox)
                        if (cost(oy, ox) < best) {
                            best = cost(oy, ox);
                            by = oy;
                            bx = ox;
                        }
            // The block's vector is written to each of its 16 samples, so the caller can look it
            // up by r * W + c.
            for (int f = 0; f < 4; ++f)
                for (int g = 0; g < 4; ++g) {
                    vy[(4 * j + f) * W + 4 * k + g] = by;
                    vx[(4 * j + f) * W + 4 * k + g] = bx;
                }
        }
}

TEST(VideoEngine, NoiseReductionOfPanMatchesLiteralSearch)
{
    // A textured scene moving 1 down and 3 right per frame, beside a band
    // moving 8 left per frame (the edge of the search range) and a flat area
    // where candidates tie.
    const int H = 22, W = 40;
    std::vector<TByteImage> pictures;
    for (int i = 0; i < 3; ++i) {
        TByteImage picture(H, W);
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < H; ++r)
                for (int c = 0; c < W; ++c) {
                    const int y = c < 20 ? r - i : r, x = c < 20 ? c - 3 * i : c + 8 * i;
                    // Early rows and columns of the later pictures make x and y negative: x = 0, y
                    // = -2 gives -26 in plane 0. Adding 1000 keeps the remainder from going
                    // negative.
                    const int texture = (x * x * 7 + y * 13 + x * y * 3 + 40 * p + 1000) % 251;
                    picture(p, r, c) = static_cast<uint8_t>(r > 16 && c < 8 ? 90 : texture);
                }
        pictures.push_back(picture);
    }
    TVideoSetup setup;
    setup.NoiseReduction = true;
    TVideo video(pictures, setup);
    // The middle picture is the one with a different neighbour on each side, so both searches
    // count.
    const TByteImage& out = video.Render(1);

    std::vector<int> py, px, ny, nx;
    LiteralVectors(pictures[1], pictures[0], H, W, py, px);
    LiteralVectors(pictures[1], pictures[2], H, W, ny, nx);
    int moved = 0, farthest = 0;
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                const int at = r * W + c;
                moved += p == 0 && (py[at] != 8 || px[at] != 8);
                // The band moves 8 columns left per picture, so its content lies 8 columns further
                // right in the previous one: offset 16, the end of the range.
                farthest += p == 0 && px[at] == 16;
                auto sample = [&](const TByteImage& image, int oy, int ox) {
                    return int(image(p, std::clamp(r + oy - 8, 0, H - 1),
                                     std::clamp(c + ox - 8, 0, W - 1)));
                };
                const int expected =
                    (sample(pictures[0], py[at], px[at]) + 2 * pictures[1](p, r, c) +
                     sample(pictures[2], ny[at], nx[at])) >>
                    2;
                ASSERT_EQ(out(p, r, c), expected) << p << " " << r << " " << c;
            }
    // Without real motion the comparison above would pass on zero vectors alone, so enough
    // displaced samples are demanded.
    EXPECT_GT(moved, 200);  // the search did find motion
    EXPECT_GT(farthest, 0);
}

TEST(VideoEngine, NoiseReductionOfStaticSceneIsTemporal121Average)
{
    // Textured frames with a small flicker; with the VHS cleanup on as well,
    // grey frames (which it keeps) give the same average.
    for (bool withVHS : {false, true}) {
        std::vector<TByteImage> pictures;
        for (int i = 0; i < 5; ++i) {
            TByteImage picture(8, 8);
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        picture(p, r, c) = static_cast<uint8_t>(
                            50 + 30 * ((r + c) % 4) + (withVHS ? 0 : 20 * p) + (i * 3 + r) % 5);
            pictures.push_back(picture);
        }
        TVideoSetup setup;
        setup.NoiseReduction = true;
        setup.VHSCleanup = withVHS;
        TVideo video(pictures, setup);
        for (int i = 0; i < 5; ++i) {
            // The first unit is its own predecessor and the last its own successor, which gives
            // them weight 3 against 1 for the one real neighbour.
            const TByteImage& before = pictures[std::max(i - 1, 0)];
            const TByteImage& after = pictures[std::min(i + 1, 4)];
            TByteImage expected(8, 8);
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 8; ++r)
                    for (int c = 0; c < 8; ++c)
                        expected(p, r, c) = static_cast<uint8_t>(
                            (before(p, r, c) + 2 * pictures[i](p, r, c) + after(p, r, c)) >> 2);
            EXPECT_EQ(video.Render(i), expected) << "frame " << i << " vhs " << withVHS;
        }
    }
}

TEST(VideoEngine, VHSCleanupHalvesColourAndKeepsLuminance)
{
    auto pixels = [](std::array<int, 3> a, std::array<int, 3> b) {
        TByteImage picture(1, 2);
        for (int p = 0; p < 3; ++p) {
            picture(p, 0, 0) = uint8_t(a[p]);
            picture(p, 0, 1) = uint8_t(b[p]);
        }
        return picture;
    };
    // Pixel 0: red between grey units; pixel 1: grey throughout. Pixel 0 of
    // the last unit: colour flickering at constant luminance 100.
    std::vector<TByteImage> pictures = {
        pixels({100, 100, 100}, {77, 77, 77}), pixels({255, 0, 0}, {77, 77, 77}),
        pixels({100, 100, 100}, {77, 77, 77}), pixels({140, 80, 100}, {77, 77, 77})};
    TVideoSetup setup;
    setup.VHSCleanup = true;
    TVideo video(pictures, setup);
    auto at = [&](int frame, int c) {
        const TByteImage& out = video.Render(frame);
        return std::array<int, 3>{out(0, 0, c), out(1, 0, c), out(2, 0, c)};
    };
    // With luminance (R + 2G + B) >> 2, red has 63 and the differences 63 - 255 = -192 and 63. The
    // grey neighbours halve them to -96 and 31, so R = 63 + 96 = 159 and B = 63 - 31 = 32. Green
    // follows as (4 x 63 - 159 - 32) / 2 = 30.
    EXPECT_EQ(at(1, 0), (std::array<int, 3>{159, 30, 32}));
    EXPECT_EQ(at(1, 1), (std::array<int, 3>{77, 77, 77}));
    // Last unit is its own successor: differences (-40, 0) weighted 3, grey 1.
    EXPECT_EQ(at(3, 0), (std::array<int, 3>{130, 85, 100}));
}

TEST(VideoEngine, StatusTextsInOrder)
{
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.NoiseReduction = true;
    setup.VHSCleanup = true;
    TVideo video(MakePictures(3, 8, 8), setup);
    video.Render(0);

    // The texts are compared letter for letter, so a change of wording in the engine has to be
    // made here as well.
    const std::vector<std::string> deinterlace = {
        "Interlace detected", "Generating work buffers", "Finding motion vectors",
        "Removing motion",    "Sharpblending fields",    "Deinterlace completed"};
    const std::vector<std::string> clean = {
        "Reducing VHS chrominance noise", "Generating denoise work buffers",
        "Caclulating denoise motion", "Reducing video noise", "Noise reduction completed"};
    std::vector<std::string> expected;
    // Slot 0, unit 0: units 0 (its own predecessor) and 1 taken in, cleaned.
    expected.insert(expected.end(), deinterlace.begin(), deinterlace.end());
    expected.insert(expected.end(), deinterlace.begin(), deinterlace.end());
    expected.insert(expected.end(), clean.begin(), clean.end());
    // Slot 1, unit 1: unit 2 taken in, cleaned.
    expected.insert(expected.end(), deinterlace.begin(), deinterlace.end());
    expected.insert(expected.end(), clean.begin(), clean.end());
    // Frame 0 lies exactly on unit 0, yet the following unit is prepared too, and its own cleanup
    // needs unit 2. The final step reports once, after both slots are ready.
    expected.push_back("Filtering");
    EXPECT_EQ(video.Host.Statuses, expected);
    // Units 0 and 1 are the two fields of picture 0 and unit 2 is the first field of picture 1, so
    // three units need only two reads.
    EXPECT_EQ(video.Host.Loads, (std::vector<int>{0, 1}));
}

}  // namespace
