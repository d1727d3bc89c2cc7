// The special effects on a 6000 x 4000 picture, each beside the plain copy.
#include "BenchCommon.h"

#include "Convolution.h"
#include "ConvolutionFile.h"
#include "DiffuseGlow.h"
#include "EdgeDetect.h"
#include "Emboss.h"
#include "Icey.h"
#include "Light.h"
#include "Painting.h"

namespace {

// All 25 weights are 1 and the divisor is 25, so after the division they add up to 1 and overall
// brightness is kept. No weight is zero, so there is no coefficient that a filter could leave out.
TConvolutionMatrix BlurKernel()
{
    TConvolutionMatrix m;
    std::fill(m.Coefficients, m.Coefficients + 25, 1);
    m.Divide = 25;
    return m;
}

}  // namespace

static void BenchConvolutionIdentity(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TConvolution>().Apply(p, BenchWidth, BenchHeight, IdentityConvolutionMatrix());
    });
}

static void BenchConvolutionFullKernel(benchmark::State& state)
{
    // The kernel is built again in every timed call, but filling 25 numbers is nothing beside 24
    // million pixels.
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TConvolution>().Apply(p, BenchWidth, BenchHeight, BlurKernel());
    });
}

static void BenchLight(benchmark::State& state)
{
    // Filter() makes a new object inside the timed call, so its construction counts and nothing
    // the object holds carries over to the next iteration.
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TLight>().Apply(p, BenchWidth, BenchHeight, 0, 50, 50, 50, 100, 100, 0, 0);
    });
}

static void BenchDiffuseGlow(benchmark::State& state)
{
    // The size given to the filter has to be the one BenchOnFreshPicture copies, which is fixed at
    // BenchWidth by BenchHeight.
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TDiffuseGlow>().Apply(p, BenchWidth, BenchHeight, 50, 50, 100);
    });
}

static void BenchEdgeDetect(benchmark::State& state)
{
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TEdgeDetect>().Apply(p, BenchWidth, BenchHeight, 100, 16, 100);
    });
}

static void BenchEmboss(benchmark::State& state)
{
    // Without the fresh copy, the second iteration would emboss a picture already embossed, and
    // the timings would no longer be of the same input.
    BenchOnFreshPicture(state, [](TPixelArray& p) {
        Filter<TEmboss>().Apply(p, BenchWidth, BenchHeight, 16, 100, 0);
    });
}

static void BenchIcey(benchmark::State& state)
{
    BenchOnFreshPicture(
        state, [](TPixelArray& p) { Filter<TIcey>().Apply(p, BenchWidth, BenchHeight, 16, 100); });
}

static void BenchPainting(benchmark::State& state)
{
    BenchOnFreshPicture(
        state, [](TPixelArray& p) { Filter<TPainting>().Apply(p, BenchWidth, BenchHeight, 2); });
}

PICTOREL_BENCH_PLAIN_COPY();
// No iteration count is set, so the library chooses one from the time each effect takes. All
// report milliseconds, to be read directly against PlainCopy.
BENCHMARK(BenchConvolutionIdentity)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchConvolutionFullKernel)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchLight)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchDiffuseGlow)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEdgeDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchEmboss)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchIcey)->Unit(benchmark::kMillisecond);
BENCHMARK(BenchPainting)->Unit(benchmark::kMillisecond);

// The whole list runs once per thread count. The lambdas ask for BenchRun() through Filter() at
// each call, since the context is replaced between runs.
PICTOREL_BENCH_MAIN()
