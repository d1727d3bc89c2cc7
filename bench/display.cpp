// Drawing a 6000 x 4000 picture in the window's image control, fitted into
// 1500 x 1000 pixels, with and without a screen profile to draw through: the
// display transform should cost little beside the drawing itself. For paired
// figures on a busy machine, run with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true and compare the medians. Wall
// time throughout: Qt draws on threads of its own, and the bands on every
// core.
#include "BenchCommon.h"

#include "Controls.h"
#include "DisplayColour.h"
#include "PictureFile.h"

#include <QApplication>
#include <QImage>

#include <lcms2.h>

namespace {

// A wide-gamut screen: Adobe RGB (1998)'s primaries, gamma 2.2.
std::vector<unsigned char> WideScreenProfile()
{
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<unsigned char> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// NewPicture: each draw is of a picture just set (as after every preview),
// so nothing of the last paint can be used again.
void Draw(benchmark::State& state, const std::vector<unsigned char>& screen, bool through = false,
          bool newPicture = false)
{
    TImageControl control;
    control.resize(1500, 1000);
    control.SetStretch(true);
    // Made once for every run and repetition, with the same pixels under
    // another cache key to alternate with: setting a picture shares its
    // pixels, so the untimed part of an iteration is quick and many
    // repetitions run in seconds.
    static const QImage picture =
        PictureFile::BitmapFromPlanes(MakeBenchPicture(), BenchWidth, BenchHeight, BenchRun());
    static const QImage other = picture.copy();
    control.SetPicture(picture);
    DisplayColour::SetScreenProfile(screen);
    DisplayColour::Attach(control, {});
    if (through)  // the buffer alone, nothing converted
        control.SetDisplayConvert([](uint32_t*, size_t) {});
    QImage target(control.size(), QImage::Format_ARGB32_Premultiplied);
    bool odd = false;
    for (auto _ : state) {
        if (newPicture) {
            state.PauseTiming();
            control.SetPicture((odd = !odd) ? other : picture);
            state.ResumeTiming();
        }
        control.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}

void BenchDrawWithoutProfile(benchmark::State& state)
{
    Draw(state, {});
}

void BenchDrawWithScreenProfile(benchmark::State& state)
{
    Draw(state, WideScreenProfile());
}

// A picture just set, drawn in bands as through a profile but converted by
// nothing: what the conversion itself costs is the difference to
// BenchDrawNewPictureWithScreenProfile.
void BenchDrawNewPictureThroughBufferOnly(benchmark::State& state)
{
    Draw(state, {}, true, true);
}

void BenchDrawNewPictureWithoutProfile(benchmark::State& state)
{
    Draw(state, {}, false, true);
}

void BenchDrawNewPictureWithScreenProfile(benchmark::State& state)
{
    Draw(state, WideScreenProfile(), false, true);
}

}  // namespace

PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchDrawWithoutProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchDrawWithScreenProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchDrawNewPictureThroughBufferOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchDrawNewPictureWithoutProfile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BenchDrawNewPictureWithScreenProfile)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication application(qtArgc, argv);
    return RunBenchmarksPerThreadCount(argc, argv);
}
