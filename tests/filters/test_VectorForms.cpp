// Every vector kernel of the filters and of the JPEG lines against its plain
// form: each routine below is run at every form this processor offers
// (Vectorize::TForcedLevel) on pictures whose widths leave remainders after
// the vector blocks, and must give the plain form's samples exactly. The
// suite runs this file twice, with and without PICTOREL_SIMD=plain.
#include "ArtifactRemoval.h"
#include "HueSaturation.h"
#include "Levels.h"
#include "Vectorize.h"
#include "common/BoxBlur.h"
#include "common/EdgeDirectedDoubling.h"
#include "common/ImpulseRemoval.h"
#include "common/Luminance.h"
#include "common/ToneTable.h"
#include "common/WindowMean.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Vectorize::TLevel;

// Noise with runs of near values and a few extremes, so that every branch
// of the kernels (thresholds, clamps, saturations) is taken.
TPixelArray Noise(int Height, int Width, unsigned Seed)
{
    std::mt19937 random(Seed);
    TPixelArray planes(Height, Width);
    for (int p = 0; p < TPixelArray::PlaneCount; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const unsigned r = random();
                planes(p, y, x) = static_cast<uint16_t>(r % 17 == 0 ? (r >> 8) % 2 * MaxSample
                                                                    : 1800 + int((r >> 8) % 600));
            }
    return planes;
}

const TProgressEvent NoProgress;

// One routine that reaches vector kernels: it turns a seed and a width into
// its output samples.
struct TRoutine {
    const char* Name;
    std::function<std::vector<uint16_t>(int Width)> Run;
};

std::vector<uint16_t> Samples(const TPixelArray& Planes, int Height, int Width)
{
    std::vector<uint16_t> out;
    for (int p = 0; p < TPixelArray::PlaneCount; ++p)
        for (int y = 0; y < Height; ++y)
            out.insert(out.end(), Planes.Row(p, y), Planes.Row(p, y) + Width);
    return out;
}

const TRoutine Routines[] =
    {
        {"luminance scan and recombine",
         [](int w) {
    TPixelArray planes = Noise(4, w, 1);
    TProgressCounter progress(NoProgress, nullptr, 0);
    const TLuminanceRange range = ScanLuminance(planes, w, 4, progress, 0);
    TToneTable table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<uint16_t>((i * 7 + 300) % (MaxSample + 1));
    MapAndRecombineLuminance(planes, w, 4, table, progress, 0, 0);
    std::vector<uint16_t> out = Samples(planes, 4, w);
    out.push_back(static_cast<uint16_t>(range.Minimum));
    out.push_back(static_cast<uint16_t>(range.Maximum));
    return out;
         }},
        {"levels curve",
         [](int w) {
    TPixelArray planes = Noise(1, w, 2);
    for (const auto& curve : {TLevels::LevelsCurve(20, 230, 40, 10, 240, 60),
                              TLevels::LevelsCurve(0, 255, 50, 0, 255, 50)})
        TLevels::MapRowOnCurve(planes.Row(0, 0), w, curve);
    return Samples(planes, 1, w);
         }},
               {"artifact removal",
                [](int w) {
    TPixelArray planes = Noise(35, w, 3);
    TArtifactRemoval().Apply(planes, w, 35, true, true, true);
    return Samples(planes, 35, w);
                }},
    {"hue and saturation",
     [](int w) {
    TPixelArray planes = Noise(13, w, 8);
    // Chrominance maximised, then blurred (the window-mean path), with
    // saturation up and then down.
    THueSaturation().Apply(planes, w, 13, 35, 150, true, false);
    THueSaturation().Apply(planes, w, 13, -20, 60, false, true);
    return Samples(planes, 13, w);
     }},
    {"impulse removal",
     [](int w) {
    TPixelArray planes = Noise(19, w, 4);
    ImpulseRemoval::Remove(planes, 1, w, 19, 512);
    ImpulseRemoval::Remove(planes, 2, w, 19, ImpulseRemoval::NoLimit);
    return Samples(planes, 19, w);
     }},
    {"edge-directed doubling",
     [](int w) {
    const int h = 6;
    const int stride = 2 * w + 1;
    TPixelArray source = Noise(2 * h + 1, stride, 5);
    std::vector<uint16_t> grid(source.Row(0, 0), source.Row(0, 0) + stride);
    for (int y = 1; y < 2 * h + 1; ++y)
        grid.insert(grid.end(), source.Row(0, y), source.Row(0, y) + stride);
    EdgeDirectedDoubling::FillOddCells(grid.data(), stride, w, h, TRunContext::Serial());
    return grid;
     }},
    {"box blur",
     [](int w) {
    TPixelArray planes = Noise(21, w, 6);
    TProgressCounter progress(NoProgress, nullptr, 0);
    // Radius 2 divides by a power of two, radius 3 by multiply and shift.
    BoxBlur::FourBoxBlur(planes, w, 21, 2, 70, progress);
    BoxBlur::FourBoxBlur(planes, w, 21, 3, 100, progress);
    return Samples(planes, 21, w);
     }},
    {"window mean",
     [](int w) {
    std::vector<uint16_t> out;
    for (const int reach : {1, 8})
        for (const int limit : {256, 4096}) {
            const int stride = w + 2 * reach;
            TPixelArray plane = Noise(2 * reach + 1, stride, 7);
            std::vector<uint16_t> window;
            for (int y = 0; y < 2 * reach + 1; ++y)
                window.insert(window.end(), plane.Row(0, y), plane.Row(0, y) + stride);
            std::vector<uint16_t> centres(plane.Row(1, 0), plane.Row(1, 0) + w);
            std::vector<uint64_t> weighted(static_cast<size_t>(w));
            std::vector<uint32_t> weights(static_cast<size_t>(w));
            for (const auto sums : {WindowMean::Sums, WindowMean::PortableSums}) {
                sums(window.data(), stride, centres.data(), w, reach, limit, weighted.data(),
                     weights.data());
                for (int i = 0; i < w; ++i) {
                    for (int shift = 0; shift < 64; shift += 16)
                        out.push_back(static_cast<uint16_t>(weighted[i] >> shift));
                    out.push_back(static_cast<uint16_t>(weights[i]));
                    out.push_back(static_cast<uint16_t>(weights[i] >> 16));
                }
            }
        }
    return out;
     }},
    };

const TLevel Levels[] = {TLevel::Plain, TLevel::Avx2, TLevel::Avx512};
const char* const LevelNames[] = {"plain", "AVX2", "AVX-512"};

TEST(VectorForms, EveryFormGivesThePlainSamples)
{
    int compared = 0;
    for (const TRoutine& routine : Routines)
        for (const int width : {1, 7, 16, 33, 70, 150}) {
            std::vector<uint16_t> plain;
            {
                Vectorize::TForcedLevel forced(TLevel::Plain);
                ASSERT_EQ(Vectorize::Level(), TLevel::Plain);
                plain = routine.Run(width);
            }
            ASSERT_FALSE(plain.empty()) << routine.Name;
            for (int l = 1; l < 3; ++l) {
                if (Levels[l] > Vectorize::Best())
                    continue;
                Vectorize::TForcedLevel forced(Levels[l]);
                ASSERT_EQ(Vectorize::Level(), Levels[l]);
                EXPECT_EQ(routine.Run(width), plain)
                    << routine.Name << ", width " << width << ", " << LevelNames[l];
                ++compared;
            }
        }
    if (compared == 0)
        GTEST_SKIP() << "this processor has no vector form beyond the plain one";
}

// PICTOREL_SIMD=plain puts every kernel on its plain form; without it the
// kernels run the best form of the processor, and a forced form ends with
// its scope.
TEST(VectorForms, TheEnvironmentPicksTheForm)
{
    const char* simd = std::getenv("PICTOREL_SIMD");
    const bool plain = simd && std::strcmp(simd, "plain") == 0;
    const TLevel expected = plain ? TLevel::Plain : Vectorize::Best();
    EXPECT_EQ(Vectorize::Level(), expected);
    EXPECT_EQ(Vectorize::Vectors(), expected != TLevel::Plain);
    {
        Vectorize::TForcedLevel forced(TLevel::Avx512);
        EXPECT_EQ(Vectorize::Level(), Vectorize::Best());
    }
    EXPECT_EQ(Vectorize::Level(), expected);
}

}  // namespace
