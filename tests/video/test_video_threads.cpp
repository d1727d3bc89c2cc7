// Video engine at several thread counts: every output frame must be the same
// bytes whether its passes run on 1, 2, 3 or 7 threads, for interlaced and
// progressive sources with every cleanup filter on and a frame-rate change.
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace {

// A textured scene panning 3 right and 1 down per field, a square moving the
// other way, and a little noise, so that every pass has work: searched
// blocks, occlusions, colour and noise.
TByteImage ScenePicture(int k, int height, int width, bool interlaced)
{
    TByteImage picture(height, width);
    for (int r = 0; r < height; ++r) {
        const int t = interlaced ? 2 * k + (r & 1) : k;
        for (int c = 0; c < width; ++c) {
            const int x = c + 3 * t, y = r + t;
            int v = (x * x / 7 + y * 13 + (x * y) / 5) % 200 + 20;
            const int sx = c + 2 * t - 60, sy = r - t - 40;
            const bool square = sx >= 0 && sx < 40 && sy >= 0 && sy < 30;
            if (square)
                v = 230 - (sx * 3) % 50;
            const uint32_t hash =
                (uint32_t(r) * 73856093u) ^ (uint32_t(c) * 19349663u) ^ (uint32_t(k) * 83492791u);
            const int noise = static_cast<int>(hash % 7) - 3;
            for (int p = 0; p < 3; ++p)
                picture(p, r, c) =
                    static_cast<uint8_t>(std::clamp(v + 25 * p - 25 + noise, 0, 255));
        }
    }
    return picture;
}

struct TThreadCase {
    const char* Name;
    TVideoSetup Setup;
};

std::vector<TThreadCase> ThreadCases(TVideoEngineKind kind)
{
    TVideoSetup interlaced;
    interlaced.SourceFieldMode = UpperFieldFirst;
    interlaced.DestinationRate = 50;
    interlaced.NoiseReduction = true;
    interlaced.VHSCleanup = true;
    interlaced.Engine = kind;
    // Copied after the filters and engine kind are set, so only field order and rate differ from
    // the first case.
    TVideoSetup lowerFirst = interlaced;
    lowerFirst.SourceFieldMode = LowerFieldFirst;
    lowerFirst.DestinationRate = 29.97;
    TVideoSetup progressive;
    progressive.DestinationRate = 60;
    progressive.NoiseReduction = true;
    progressive.VHSCleanup = true;
    progressive.Engine = kind;
    return {{"interlaced", interlaced}, {"lower first", lowerFirst}, {"progressive", progressive}};
}

// Output frames Order of a 192 x 256 scene at Threads threads, in that order.
std::vector<TByteImage> RenderInOrder(int threads, const TVideoSetup& setup,
                                      const std::vector<int>& order)
{
    const int H = 192, W = 256, pictures = 4;
    const bool interlaced = setup.SourceFieldMode != Progressive;
    TVideoProcessing engine;
    const TRunContext run(threads);
    engine.Run = &run;
    engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        planes = ScenePicture(index, H, W, interlaced);
    };
    SetUpVideoEngine(engine, "scene", pictures, W, H, setup);
    std::vector<TByteImage> out;
    for (int frame : order) {
        engine.RenderFrame(frame);
        out.push_back(engine.FOutput);
    }
    return out;
}

// Output frames 0 .. Frames - 1 at Threads threads.
std::vector<TByteImage> RenderAt(int threads, const TVideoSetup& setup, int frames)
{
    std::vector<int> order;
    for (int frame = 0; frame < frames; ++frame)
        order.push_back(frame);
    return RenderInOrder(threads, setup, order);
}

void ExpectSameAtEveryThreadCount(TVideoEngineKind kind)
{
    for (const TThreadCase& c : ThreadCases(kind)) {
        // The single-threaded run is the reference, and each parallel run starts on a fresh
        // engine, so no state carries over between thread counts.
        const std::vector<TByteImage> serial = RenderAt(1, c.Setup, 7);
        for (int threads : {2, 3, 7}) {
            const std::vector<TByteImage> parallel = RenderAt(threads, c.Setup, 7);
            for (size_t frame = 0; frame < serial.size(); ++frame)
                EXPECT_TRUE(parallel[frame] == serial[frame])
                    << c.Name << ": frame " << frame << " differs at " << threads << " threads";
        }
    }
}

TEST(VideoThreads, SpecifiedEngineIsTheSameAtEveryThreadCount)
{
    ExpectSameAtEveryThreadCount(TVideoEngineKind::Specified);
}

TEST(VideoThreads, EnhancedEngineIsTheSameAtEveryThreadCount)
{
    ExpectSameAtEveryThreadCount(TVideoEngineKind::Enhanced);
}

// Rendered in order on several threads, the enhanced engine deinterlaces the
// next frame's units while it cleans the current one's; jumps, going back
// and the end of the video must give the same frames as one thread in order.
TEST(VideoThreads, EnhancedFramesDoNotDependOnTheOrderTheyAreAskedIn)
{
    for (const TThreadCase& c : ThreadCases(TVideoEngineKind::Enhanced)) {
        const std::vector<TByteImage> serial = RenderAt(1, c.Setup, 8);
        const std::vector<int> order = {5, 6, 7, 2, 3, 0, 1, 4, 3};
        const std::vector<TByteImage> jumping = RenderInOrder(3, c.Setup, order);
        for (size_t i = 0; i < order.size(); ++i)
            EXPECT_TRUE(jumping[i] == serial[static_cast<size_t>(order[i])])
                << c.Name << ": frame " << order[i] << " (step " << i << ")";
    }
}

// A picture that cannot be read fails the frame that needs it, not an
// earlier frame whose threads went on to the units ahead.
TEST(VideoThreads, EnhancedFailureAheadIsLeftToTheFrameThatNeedsIt)
{
    const TVideoSetup setup =
        ThreadCases(TVideoEngineKind::Enhanced)[0].Setup;  // 8 fields, 8 frames
    const std::vector<TByteImage> expected = RenderAt(1, setup, 3);
    for (int threads : {1, 3}) {
        TVideoProcessing engine;
        const TRunContext run(threads);
        engine.Run = &run;
        // Picture 3 holds fields 6 and 7: frame 3 deinterlaces field 4 against
        // field 6; frame 2, on several threads, goes ahead to field 4 already.
        engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
            if (index == 3)
                throw std::runtime_error("picture 3 unreadable");
            planes = ScenePicture(index, 192, 256, true);
        };
        SetUpVideoEngine(engine, "scene", 4, 256, 192, setup);
        for (int frame = 0; frame < 3; ++frame) {
            engine.RenderFrame(frame);
            EXPECT_TRUE(engine.FOutput == expected[frame])
                << threads << " threads, frame " << frame;
        }
        EXPECT_THROW(engine.RenderFrame(3), std::runtime_error) << threads << " threads";
    }
}

TEST(VideoThreads, CancelledFrameLeavesTheEngineReadyForTheNext)
{
    TVideoSetup setup = ThreadCases(TVideoEngineKind::Specified)[0].Setup;
    // The engine below must use the same 4 pictures, 256 x 192 size and interlaced scene as
    // RenderAt, or the frames could not match.
    const std::vector<TByteImage> expected = RenderAt(1, setup, 4);

    TVideoProcessing engine;
    TRunContext run(3);
    engine.Run = &run;
    int loads = 0;
    engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        planes = ScenePicture(index, 192, 256, true);
        // The cancel comes from inside the third load, in the middle of a frame. Frames 0 and 1
        // must get by with two loads; the exception is expected in frame 2. Later loads count past
        // 3 and do not cancel again.
        if (++loads == 3)
            run.Cancel();
    };
    SetUpVideoEngine(engine, "scene", 4, 256, 192, setup);
    engine.RenderFrame(0);
    engine.RenderFrame(1);
    EXPECT_THROW(engine.RenderFrame(2), TRunCancelled);
    // A cancelled context stays cancelled until reset, so without this the next frame would throw
    // too.
    run.ResetCancel();
    // Starting again at frame 0 shows that neither the abandoned frame nor the step backwards
    // leaves anything behind in the engine.
    for (int frame = 0; frame < 4; ++frame) {
        engine.RenderFrame(frame);
        EXPECT_TRUE(engine.FOutput == expected[frame]) << "frame " << frame;
    }
}

}  // namespace
