// Sharpness and geometry on a 6000 x 4000 picture, beside one plain copy of
// its planes. Goals, single-threaded: the blur at radius 64 within 1.5 times
// the blur at radius 4, and the blur at radius 4 within 12 plain copies.
#include "BenchCommon.h"

#include "ImageDocument.h"
#include "ResizeCrop.h"
#include "Rotation.h"
#include "SharpenBlur.h"

namespace {

void BenchBlur(benchmark::State& state, int radius)
{
    TSharpenBlur filter = Filter<TSharpenBlur>();
    BenchOnFreshPicture(state, [&](TPixelArray& planes) {
        filter.Blur(planes, radius, 100, BenchWidth, BenchHeight);
    });
}

void BenchSmartBlur(benchmark::State& state, int radius)
{
    TSharpenBlur filter = Filter<TSharpenBlur>();
    BenchOnFreshPicture(state, [&](TPixelArray& planes) {
        filter.SmartBlur(planes, radius, 32, 100, BenchWidth, BenchHeight);
    });
}

// The filter's Resize alone; loading its copy is not timed.
void BenchResize(benchmark::State& state, int mode, int percent)
{
    const TPixelArray source = MakeBenchPicture();
    TResizeCrop filter = Filter<TResizeCrop>();
    for (auto _ : state) {
        state.PauseTiming();
        filter.Clear();
        filter.Width = BenchWidth;
        filter.Height = BenchHeight;
        filter.Load(source);
        state.ResumeTiming();
        filter.Resize(BenchWidth * percent / 100, BenchHeight * percent / 100, mode);
        benchmark::DoNotOptimize(filter.Planes.Row(0, 0));
        benchmark::ClobberMemory();
    }
}

void BenchRotate(benchmark::State& state, int angle)
{
    TRotation filter = Filter<TRotation>();
    BenchOnFreshPicture(
        state, [&](TPixelArray& planes) { filter.Rotate(planes, BenchWidth, BenchHeight, angle); });
}

// A quarter turn of the working image (transposed copy, mirror, copy back);
// each iteration turns it once more.
void BenchQuarterTurn(benchmark::State& state, int rough)
{
    TImageDocument document;
    document.SetRunContext(&BenchRunForDocument());
    document.LoadPlanes(MakeBenchPicture(), BenchWidth, BenchHeight, 0);
    for (auto _ : state) {
        document.ApplyRotation(0, rough, false, false);
        benchmark::DoNotOptimize(document.Planes().Row(0, 0));
        benchmark::ClobberMemory();
    }
}

}  // namespace

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK_CAPTURE(BenchBlur, radius4, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchBlur, radius64, 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchSmartBlur, radius2, 2)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(BenchSmartBlur, radius8, 8)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BenchResize, nearest50, 0, 50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchResize, nearest200, 0, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchResize, interpolation50, 1, 50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchResize, interpolation200, 1, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchResize, smart50, 2, 50)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchResize, smart200, 2, 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchRotate, degrees10, 10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchQuarterTurn, clockwise, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchQuarterTurn, counterClockwise, 3)->Unit(benchmark::kMillisecond);

PICTOREL_BENCH_MAIN()
