// The special effects on a 6000 x 4000 picture, each beside the plain copy.
#include "BenchCommon.h"

#include "AIConvolution.h"
#include "ConvolutionFile.h"
#include "AIDiffuseGlow.h"
#include "AIEdgeDetect.h"
#include "AIEmboss.h"
#include "AIIcey.h"
#include "AILight.h"
#include "AIPainting.h"

namespace {

// Times each effect with one fixed set of parameters. Every benchmark passes a lambda to
// BenchOnFreshPicture, which calls it once per iteration with newly copied planes. The lambda
// builds its filter through Filter(), so construction is timed together with Apply. Building it
// there also ties it to the run context of the current thread count; a filter kept between runs
// would point to a context that has since been replaced.
TConvolutionMatrix BlurKernel()
{
    TConvolutionMatrix m;
    // Twenty-five ones sum to 25, the same as Divide, so the ratio is 1. No coefficient is zero,
    // which leaves no tap that could be skipped.
    std::fill(m.Coefficients, m.Coefficients + 25, 1);
    m.Divide = 25;
    return m;
}

}  // namespace

static void BenchConvolutionIdentity(benchmark::State& state)
{
    // Differs from BenchConvolutionFullKernel in the matrix alone, so the gap between the two
    // times is the price of the full kernel.
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAIConvolution>().Apply(p, BenchWidth, BenchHeight, IdentityConvolutionMatrix());
    });
}

static void BenchConvolutionFullKernel(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAIConvolution>().Apply(p, BenchWidth, BenchHeight, BlurKernel());
    });
}

static void BenchLight(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAILight>().Apply(p, BenchWidth, BenchHeight, 0, 50, 50, 50, 100, 100, 0, 0);
    });
}

static void BenchDiffuseGlow(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAIDiffuseGlow>().Apply(p, BenchWidth, BenchHeight, 50, 50, 100);
    });
}

static void BenchEdgeDetect(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAIEdgeDetect>().Apply(p, BenchWidth, BenchHeight, 100, 16, 100);
    });
}

static void BenchEmboss(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TAIEmboss>().Apply(p, BenchWidth, BenchHeight, 16, 100, 0);
    });
}

static void BenchIcey(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) { Filter<TAIIcey>().Apply(p, BenchWidth, BenchHeight, 16, 100); });
}

static void BenchPainting(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) { Filter<TAIPainting>().Apply(p, BenchWidth, BenchHeight, 2); });
}

// Benchmarks run in the order of registration, so the plain copy comes first and the effects can
// be read against it.
PICTOREL_BENCH_PLAIN_COPY();
BENCHMARK(BenchConvolutionIdentity)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchConvolutionFullKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchLight)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchDiffuseGlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEdgeDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEmboss)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchIcey)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchPainting)->Unit(benchmark::kMillisecond);

PICTOREL_BENCH_MAIN()
