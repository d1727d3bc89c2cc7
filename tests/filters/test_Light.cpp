/*
 * Checks the lighting filter in two ways: table cells and pixels against numbers worked out by
 * hand, and whole pictures against a second, plain implementation. TTables builds the two lookup
 * tables alone, so their values can be tested without a picture. ReferenceLight reads the same
 * tables but does the gradients, smoothing and lookup itself, so a wrong table value shows in the
 * table tests and not in the comparisons. Apply changes its picture in place, which is why the
 * comparisons keep the source apart.
 */
#include "Fixtures.h"
#include "Light.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Fixture;

namespace {

constexpr int N = TLight::TableSize;

struct TTables {
    std::vector<uint16_t> Light, Glow;
    TTables(int ambience, int glowIntensity, int glowRadius, int lightIntensity, int lightRadius)
    {
        TLight::BuildTables(ambience, glowIntensity, glowRadius, lightIntensity, lightRadius, Light,
                            Glow, nullptr);
    }
};

// Distance of a table cell from the light centre, which lies between cells 199 and 200 on both
// axes. The four middle cells are 0.707 away and round to 1, not 0, so the peak below is (201 - 1)
// x 4095 x 100 div 20100 = 4074 and not 4095.
int Distance(int i, int j)
{
    return int(std::nearbyint(std::hypot(199.5 - i, 199.5 - j)));
}

// The lighting written out literally from its passes, for comparison.
TPixelArray ReferenceLight(const TPixelArray& source, int w, int h, int amb, int bump, int gi,
                           int gr, int li, int lr, int lx, int ly)
{
    std::vector<int> L(w * h), g0(w * h, 0), g1(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            L[y * w + x] = source(0, y, x) + source(1, y, x) + source(2, y, x);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The last column has no right neighbour and repeats the gradient of the column before
            // it. At width 1 the gradient stays 0, because w - 2 would index before the row. Rows
            // follow the same rule below.
            if (w > 1) {
                const int xx = x < w - 1 ? x : w - 2;
                g0[y * w + x] = (L[y * w + xx] - L[y * w + xx + 1]) * bump / 1600;
            }
            if (h > 1) {
                const int yy = y < h - 1 ? y : h - 2;
                g1[y * w + x] = (L[yy * w + x] - L[(yy + 1) * w + x]) * bump / 1600;
            }
        }
    // The 2 x 2 values are summed, not averaged: where the plane sum falls by 160 per pixel, bump
    // 100 gives a gradient of 10 and a shift of 40 cells. The last row and column keep their
    // unsummed gradient.
    for (std::vector<int>* g : {&g0, &g1}) {
        const std::vector<int> s = *g;
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x)
                (*g)[y * w + x] =
                    s[y * w + x] + s[y * w + x + 1] + s[(y + 1) * w + x] + s[(y + 1) * w + x + 1];
    }
    TTables t(amb, gi, gr, li, lr);
    TPixelArray out(h, w);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // 26214400 is 400 x 65536, so the 16.16 step spreads the picture over 400 cells
                // whatever its width: at w = 23 the step is 1139756 and x = 11 lands on cell 191.
                // Clamping comes last, after gradient and light offset.
                const int u = std::clamp(
                    int((int64_t(x) * (26214400 / w)) >> 16) + g0[y * w + x] - lx, 0, N - 1);
                const int v = std::clamp(
                    int((int64_t(y) * (26214400 / h)) >> 16) + g1[y * w + x] - ly, 0, N - 1);
                out(p, y, x) = uint16_t(std::min(
                    source(p, y, x) * t.Light[v * N + u] / 4095 + t.Glow[v * N + u], 4095));
            }
    return out;
}

}  // namespace

TEST(Light, DefaultTablesNearTheCentreAndTheirReach)
{
    const TTables t(0, 50, 50, 100, 100);
    EXPECT_EQ(t.Light[199 * N + 199], 4074);
    EXPECT_EQ(t.Glow[199 * N + 199], 2027);
    EXPECT_EQ(t.Light[200 * N + 200], 4074);
    for (int i = 0; i < N; i += 7)
        for (int j = 0; j < N; j += 3) {
            // The first dark distance is twice the radius plus 1: 201 for light radius 100, 101
            // for glow radius 50.
            const int d = Distance(i, j);
            EXPECT_EQ(t.Light[i * N + j] == 0, d >= 201) << i << "," << j;
            EXPECT_EQ(t.Glow[i * N + j] == 0, d >= 101) << i << "," << j;
        }
    // Distance 200 at the middle of the left border: (201 - 200) x 4095 x 100 div 20100.
    EXPECT_EQ(t.Light[199 * N + 0], 20);
    EXPECT_EQ(t.Light[0], 0);
    EXPECT_EQ(t.Glow[0], 0);
}

TEST(Light, DefaultsOnMidGrey)
{
    // At 400 x 400 pixel (y, x) looks up table cell (y, x).
    TPixelArray planes = Flat(400, 400, 2048);
    TLight filter;
    TProgressLog log;
    filter.OnProgress = log.Event();
    filter.Apply(planes, 400, 400, 0, 0, 50, 50, 100, 100, 0, 0);
    // One report per row of each pass and per table row.
    log.ExpectCompleteRun(size_t(9 * 400 + 398));
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(planes(p, 199, 199), 4064);  // 2048 x 4074 div 4095 + 2027
        EXPECT_EQ(planes(p, 0, 0), 0);
        EXPECT_EQ(planes(p, 399, 399), 0);
    }
    // LightX 100 moves the centre 100 cells right, to pixel (199, 299); the
    // left border then looks up the clamped cell 0 at distance 200.
    TPixelArray moved = Flat(400, 400, 2048);
    filter.Apply(moved, 400, 400, 0, 0, 50, 50, 100, 100, 100, 0);
    EXPECT_EQ(moved(1, 199, 299), 4064);
    EXPECT_EQ(moved(1, 199, 0), 2048 * 20 / 4095);
}

TEST(Light, IntensityCases)
{
    const TPixelArray source = Textured(9, 7);
    {
        TPixelArray planes = source;
        // Ambience alone makes the light table flat, so bump 60 moves the lookup without changing
        // what it reads.
        TLight().Apply(planes, 9, 7, 100, 60, 0, 50, 0, 100, 0, 0);
        EXPECT_TRUE(SamePicture(planes, source, 9, 7));  // also: red restored exactly
    }
    {
        TPixelArray planes = source;
        TLight().Apply(planes, 9, 7, 0, 60, 0, 50, 0, 100, 0, 0);
        EXPECT_TRUE(SamePicture(planes, Flat(9, 7, 0), 9, 7));
    }
    {
        // Radius 0: only the ambient term, 50 % = 2047, everywhere.
        const TTables t(50, 0, 50, 100, 0);
        for (uint16_t v : t.Light)
            ASSERT_EQ(v, 2047);
        TPixelArray planes = source;
        TLight().Apply(planes, 9, 7, 50, 0, 0, 50, 100, 0, 0, 0);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 9; ++x)
                    EXPECT_EQ(planes(p, y, x), source(p, y, x) * 2047 / 4095);
    }
}

TEST(Light, BumpMappingMatchesLiteralPassesOnAllShapes)
{
    // One column has no horizontal gradient, one row no vertical one, and neither has a 2 x 2
    // block to smooth; 1 x 1 has none of these.
    for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {6, 1}, {2, 2}, {23, 17}})
        for (int bump : {0, 100}) {
            const TPixelArray source = Textured(w, h);
            TPixelArray planes = source;
            TLight().Apply(planes, w, h, 10, bump, 40, 30, 90, 60, -20, 35);
            EXPECT_TRUE(SamePicture(
                planes, ReferenceLight(source, w, h, 10, bump, 40, 30, 90, 60, -20, 35), w, h))
                << w << " x " << h << " bump " << bump;
        }
}

TEST(Light, HugeGradientsAndOffsetsStayOnTheTableEdge)
{
    // A checkerboard of 0 and 4095 with full bump pushes the lookup far off
    // the table; the light centre far outside too.
    TPixelArray planes(8, 8);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                planes(p, y, x) = (x + y) % 2 ? 4095 : 0;
    const TPixelArray source = planes;
    // The offsets are near the int limit but the sums still fit. The column clamps to 0 and the
    // row to N - 1 for every pixel, whatever the gradient.
    TLight().Apply(planes, 8, 8, 0, 100, 50, 50, 100, 100, 2000000000, -2000000000);
    EXPECT_TRUE(SamePicture(
        planes, ReferenceLight(source, 8, 8, 0, 100, 50, 50, 100, 100, 2000000000, -2000000000), 8,
        8));
}
