// Video engine: output frames per second at 720 x 576 on a panning sequence
// cut from a real photo, for a progressive source, an interlaced source
// (motion-compensated deinterlacing of every field), with video noise
// reduction (two motion searches per source unit), and an interlaced source
// with noise reduction and VHS cleanup, the latter also with the enhanced
// engine, and the enhanced engine's rate conversion. The argument is the
// thread count (0: every core). PICTOREL_BENCH_FRAMES=FOLDER takes the
// pictures from the 720 x 576 BMP files of a folder instead (all of them, in
// the order of their names), so that a whole `pictorel-cli video` render of
// the same folder can be set beside the engine alone.
#include "BenchCommon.h"
#include "PictureFile.h"
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

constexpr int FrameWidth = 720;
constexpr int FrameHeight = 576;
constexpr int Pictures = 16;

const QImage& Photo()
{
    static const QImage photo = PictureFile::LoadBitmap(
        (std::filesystem::path(__FILE__).parent_path() / ".." / "tests" / "data" / "photo.jpg")
            .string());
    return photo;
}

// Index i of a line of Size samples, mirrored at both ends, so the photo
// tiles seamlessly beyond its edges.
int Mirror(int i, int size)
{
    const int period = 2 * size;
    i = ((i % period) + period) % period;
    return i < size ? i : period - 1 - i;
}

// The camera at time t (in fields or frames): 3 samples right and 1 down
// per step.
uint32_t ScenePixel(int t, int row, int column)
{
    const QImage& photo = Photo();
    const int y = Mirror(row + t, photo.height());
    const int x = Mirror(column + 3 * t, photo.width());
    return reinterpret_cast<const uint32_t*>(photo.constScanLine(y))[x];
}

// Picture k of the sequence. Interlaced: the even rows are taken at time 2k,
// the odd rows at 2k + 1, as a camera filming fields does.
TByteImage MakeFrame(int k, bool interlaced)
{
    TByteImage frame(FrameHeight, FrameWidth);
    for (int r = 0; r < FrameHeight; ++r) {
        const int t = interlaced ? 2 * k + (r & 1) : k;
        for (int c = 0; c < FrameWidth; ++c) {
            const uint32_t pixel = ScenePixel(t, r, c);
            frame(0, r, c) = uint8_t(pixel >> 16);
            frame(1, r, c) = uint8_t(pixel >> 8);
            frame(2, r, c) = uint8_t(pixel);
        }
    }
    return frame;
}

// The pictures of PICTOREL_BENCH_FRAMES, read once; empty when not set.
const std::vector<TByteImage>& FolderPictures()
{
    static const std::vector<TByteImage> pictures = [] {
        std::vector<TByteImage> read;
        const char* folder = std::getenv("PICTOREL_BENCH_FRAMES");
        if (!folder || !*folder)
            return read;
        std::vector<std::filesystem::path> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".bmp")
                names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        for (const auto& name : names) {
            TByteImage planes(FrameHeight, FrameWidth);
            if (!PictureFile::LoadPlainBmp(name.string(), planes)) {
                std::fprintf(stderr, "%s is not a plain BMP\n", name.string().c_str());
                std::exit(1);
            }
            read.push_back(std::move(planes));
        }
        return read;
    }();
    return pictures;
}

void RenderFrames(benchmark::State& state, const TVideoSetup& setup)
{
    const bool interlaced = setup.SourceFieldMode != Progressive;
    std::vector<TByteImage> pictures = FolderPictures();
    for (int k = 0; pictures.empty() && k < Pictures; ++k)
        pictures.push_back(MakeFrame(k, interlaced));
    if (pictures.size() < 3) {
        state.SkipWithError("fewer than 3 pictures");
        return;
    }

    TVideoProcessing engine;
    const TRunContext run(static_cast<int>(state.range(0)));
    engine.Run = &run;
    engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        planes = pictures[index];
    };
    SetUpVideoEngine(engine, "bench", static_cast<int32_t>(pictures.size()), FrameWidth,
                     FrameHeight, setup);
    int frame = 0;
    for (auto _ : state) {
        engine.RenderFrame(frame);
        benchmark::DoNotOptimize(engine.FOutput.Row(0, 0));
        frame = (frame + 1) % engine.FOutputCount;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BenchProgressive(benchmark::State& state)
{
    RenderFrames(state, TVideoSetup{});
}

// Interlaced in and out: every engine frame is one field made a full frame.
void BenchInterlaced(benchmark::State& state)
{
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.OutputFieldMode = UpperFieldFirst;
    RenderFrames(state, setup);
}

void BenchNoiseReduction(benchmark::State& state)
{
    TVideoSetup setup;
    setup.NoiseReduction = true;
    RenderFrames(state, setup);
}

void BenchNoiseReductionAndVHS(benchmark::State& state)
{
    TVideoSetup setup;
    setup.NoiseReduction = true;
    setup.VHSCleanup = true;
    RenderFrames(state, setup);
}

// Interlaced in, every field made a full frame (50 frames/s out of 25
// pictures/s), with both cleanup filters.
void BenchInterlacedNoiseReductionAndVHS(benchmark::State& state)
{
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.DestinationRate = 50;
    setup.NoiseReduction = true;
    setup.VHSCleanup = true;
    RenderFrames(state, setup);
}

// The same with the enhanced engine.
void BenchEnhancedInterlacedNoiseReductionAndVHS(benchmark::State& state)
{
    TVideoSetup setup;
    setup.SourceFieldMode = UpperFieldFirst;
    setup.DestinationRate = 50;
    setup.NoiseReduction = true;
    setup.VHSCleanup = true;
    setup.Engine = TVideoEngineKind::Enhanced;
    RenderFrames(state, setup);
}

// Enhanced engine, progressive 25 to 50 frames/s: every second frame is
// interpolated along the motion.
void BenchEnhancedRateConversion(benchmark::State& state)
{
    TVideoSetup setup;
    setup.DestinationRate = 50;
    setup.Engine = TVideoEngineKind::Enhanced;
    RenderFrames(state, setup);
}

}  // namespace

#define PICTOREL_VIDEO_THREADS ->Arg(1)->Arg(0)->ArgName("threads")->UseRealTime()
PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchProgressive)
    ->Name("Video720x576/Progressive")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchInterlaced)
    ->Name("Video720x576/Interlaced")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchNoiseReduction)
    ->Name("Video720x576/NoiseReduction")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchNoiseReductionAndVHS)
    ->Name("Video720x576/NoiseReductionAndVHS")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchInterlacedNoiseReductionAndVHS)
    ->Name("Video720x576/InterlacedNoiseReductionAndVHS")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchEnhancedInterlacedNoiseReductionAndVHS)
    ->Name("Video720x576/EnhancedInterlacedNoiseReductionAndVHS")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK(BenchEnhancedRateConversion)
    ->Name("Video720x576/EnhancedRateConversion")
    ->Unit(benchmark::kMillisecond) PICTOREL_VIDEO_THREADS;
BENCHMARK_MAIN();
