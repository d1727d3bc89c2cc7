// Tone filters on a 6000 x 4000 picture, beside one plain copy of its planes.
// Goals, single-threaded: brightness/contrast and levels each within 6 plain
// copies, plain hue/saturation within 25.
#include "BenchCommon.h"

#include "BrightnessContrast.h"
#include "HueSaturation.h"
#include "Levels.h"

namespace {

// Each capture below supplies the trailing arguments. The filter is built once, outside the
// lambda, so the lambda holds only the Apply call.
void BenchBrightnessContrast(benchmark::State& state, int brightness, int contrast, bool maximize)
{
    TBrightnessContrast filter = Filter<TBrightnessContrast>();
    BenchOnFreshPicture(state, [&](TPixelArray& planes) {
        filter.Apply(planes, BenchWidth, BenchHeight, brightness, contrast, maximize);
    });
}

void BenchHueSaturation(benchmark::State& state, bool highQuality)
{
    THueSaturation filter = Filter<THueSaturation>();
    BenchOnFreshPicture(state, [&](TPixelArray& planes) {
        // The first three settings stay fixed, so the Plain and HighQuality results differ by the
        // last flag alone.
        filter.Apply(planes, BenchWidth, BenchHeight, 30, 150, false, highQuality);
    });
}

void BenchLevels(benchmark::State& state, int channel)
{
    TLevels filter = Filter<TLevels>();
    BenchOnFreshPicture(state, [&](TPixelArray& planes) {
        // Here the channel comes before width and height, unlike in the other two filters; all are
        // integers, so a swapped order would still compile.
        filter.Apply(planes, channel, BenchWidth, BenchHeight, 10, 240, 40, 5, 250, 60);
    });
}

}  // namespace

// The goals are ratios to this result: if the copy took 10 ms, levels may take 60 ms and plain
// hue/saturation 250 ms.
PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK_CAPTURE(BenchBrightnessContrast, Brightness, 150, 100, false)
    ->Unit(benchmark::kMillisecond);
// Brightness stays at 100 while contrast moves to 150, the reverse of the capture above, so each
// adjustment is timed separately.
BENCHMARK_CAPTURE(BenchBrightnessContrast, Contrast, 100, 150, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchBrightnessContrast, LuminanceStretch, 100, 100, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchHueSaturation, Plain, false)->Unit(benchmark::kMillisecond);
// A fixed count of one stops the library from repeating this run to fill its minimum time; the
// result is a single sample, so expect more scatter.
BENCHMARK_CAPTURE(BenchHueSaturation, HighQuality, true)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BenchLevels, Luminance, TLevels::LuminanceChannel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchLevels, AllChannels, TLevels::AllChannels)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchLevels, Red, TLevels::RedChannel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchLevels, Green, TLevels::GreenChannel)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BenchLevels, Blue, TLevels::BlueChannel)->Unit(benchmark::kMillisecond);

PICTOREL_BENCH_MAIN()
