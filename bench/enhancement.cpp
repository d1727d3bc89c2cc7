// The enhancement filters on a 6000 x 4000 picture, beside the plain copy.
// Each iteration starts from a fresh copy of the picture (not timed).
#include "BenchCommon.h"

#include "ArtifactRemoval.h"
#include "AutoRegion.h"
#include "AutoSharpness.h"
#include "DeNoise.h"
#include "Equalize.h"
#include "RedEye.h"

namespace {

void BenchRedEye(benchmark::State& state)
{
    // The first two numbers, 3000 and 2000, are the middle of the picture. No eye is drawn there:
    // base is 1400 + 500 = 1900, so the clean planes lie near 1900, 1900 and 1825, give or take
    // the grain.
    BenchOnFreshPicture(state, [](TPixelArray& planes) {
        Filter<TRedEye>().Apply(planes, BenchWidth / 2, BenchHeight / 2, BenchWidth, BenchHeight);
    });
}

void BenchDeNoise(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& planes) {
        Filter<TDeNoise>().Apply(planes, BenchWidth, BenchHeight, 50);
    });
}

void BenchArtifactRemoval(benchmark::State& state)
{
    // All three switches are on, so one figure covers them together.
    BenchOnFreshPicture(state, [](TPixelArray& planes) {
        Filter<TArtifactRemoval>().Apply(planes, BenchWidth, BenchHeight, true, true, true);
    });
}

void BenchEqualize(benchmark::State& state)
{
    // The mode comes from the Arg() values at the registration, 0 and 1, and each is reported on a
    // line of its own.
    const int mode = static_cast<int>(state.range(0));
    BenchOnFreshPicture(state, [mode](TPixelArray& planes) {
        Filter<TEqualize>().Apply(planes, BenchWidth, BenchHeight, mode, 50);
    });
}

void BenchAutoSharpness(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& planes) {
        Filter<TAutoSharpness>().Apply(planes, BenchWidth, BenchHeight, 50);
    });
}

void BenchAutoRegion(benchmark::State& state)
{
    // The planes come by reference; taking them by value would add a copy of the picture to the
    // timed part.
    BenchOnFreshPicture(state, [](TPixelArray& planes) {
        Filter<TAutoRegion>().Apply(planes, BenchWidth, BenchHeight, 50);
    });
}

// Equalize must stay linear in the number of pixels: the same picture
// pattern at a quarter, half and the full size.
void BenchEqualizeScaling(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    // Multiplying first matters, as 2 / 3 alone is 0 in integers. Widths 1500, 3000 and 6000 give
    // heights 1000, 2000 and 4000, so the pixels grow fourfold at each step.
    const int height = width * 2 / 3;
    const TPixelArray source = MakeBenchPicture(width, height);
    TPixelArray planes;
    for (auto _ : state) {
        state.PauseTiming();
        // The loop is written out here because BenchOnFreshPicture knows only the full size.
        // CopyFrom takes the height before the width, Apply the other way round.
        planes.CopyFrom(source, height, width);
        state.ResumeTiming();
        Filter<TEqualize>().Apply(planes, width, height, 1, 50);
        benchmark::DoNotOptimize(planes.Row(0, 0));
    }
    // The library turns this into items per second, so linear cost shows as about the same rate at
    // all three sizes. The product is kept in 64 bits: 100 iterations at full size are 2.4 billion
    // pixels, too many for an int.
    state.SetItemsProcessed(state.iterations() * int64_t(width) * height);
}

}  // namespace

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchRedEye)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchDeNoise)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchArtifactRemoval)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEqualize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchAutoSharpness)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchAutoRegion)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEqualizeScaling)->Arg(1500)->Arg(3000)->Arg(6000)->Unit(benchmark::kMillisecond);

PICTOREL_BENCH_MAIN()
