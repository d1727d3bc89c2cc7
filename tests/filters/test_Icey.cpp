/*
 * Checks TIcey on flat and single-pixel pictures with expected values worked out by hand, then on
 * textured pictures against a reference written as plain loops. The reference sharpens into a
 * copy, averages that copy along the diagonal and tints the averages, each pass reading the
 * finished result of the one before.
 */
#include "Fixtures.h"
#include "Icey.h"

#include <gtest/gtest.h>

using namespace Fixture;

namespace {

// Icey's sharpen, margins and diagonal mean written out literally.
TPixelArray ReferenceIcey(const TPixelArray& source, int w, int h, int r, int strength)
{
    const int f = 2 * r + 1;
    // Starting from a copy leaves the border pixels unsharpened and lets the loop read neighbours
    // that are still unmodified.
    TPixelArray sharp = source;
    for (int p = 0; p < 3; ++p)
        for (int y = 1; y + 1 < h; ++y)
            for (int x = 1; x + 1 < w; ++x) {
                const int n = source(p, y - 1, x) + source(p, y, x - 1) + source(p, y, x + 1) +
                              source(p, y + 1, x);
                // The weights add up to 1, so flat areas keep their value: for r = 4 and 2048,
                // 2048 * 9 - 4 * 8192 / 2 = 2048.
                sharp(p, y, x) = uint16_t(ClampSample(source(p, y, x) * f - r * n / 2));
            }
    TPixelArray out(h, w);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int sum = 0;
                // Row and column are clamped separately, so near an edge samples repeat and the
                // divisor stays f.
                for (int k = -r; k <= r; ++k)
                    sum += sharp(p, std::clamp(y + k, 0, h - 1), std::clamp(x + k, 0, w - 1));
                out(p, y, x) = uint16_t(sum / f);
            }
    const int t = strength / 2, kk = 100 - t;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // All three channels are read before any is written, because Y needs the untinted
            // values.
            const int R = out(0, y, x), G = out(1, y, x), B = out(2, y, x);
            const int Y = (R + G + B) / 3;
            out(0, y, x) = uint16_t(R * kk / 100);
            out(1, y, x) = uint16_t((G * kk + Y * t) / 100);
            // Only blue can pass 4095, since its weights add up to more than 100 once t is above
            // 0.
            out(2, y, x) = uint16_t(std::min((B * kk + 4 * Y * t) / 100, 4095));
        }
    return out;
}

}  // namespace

TEST(Icey, FlatGreyTakesTheColdTint)
{
    TPixelArray planes = Flat(10, 8, 2048);
    TIcey filter;
    TProgressLog log;
    filter.OnProgress = log.Event();
    filter.Apply(planes, 10, 8, 4, 100);
    log.ExpectCompleteRun(3 * 8);
    // Strength 100 gives t = kk = 50: red halves to 1024, green stays 2048, and blue reaches 5120
    // before the clamp.
    EXPECT_TRUE(SamePicture(planes, Flat(10, 8, 1024, 2048, 4095), 10, 8));

    TPixelArray untinted = Flat(10, 8, 1000, 2000, 3000);
    TIcey().Apply(untinted, 10, 8, 3, 0);
    EXPECT_TRUE(SamePicture(untinted, Flat(10, 8, 1000, 2000, 3000), 10, 8));
}

TEST(Icey, SingleBrightPixelBecomesADiagonalStreak)
{
    TPixelArray planes = Flat(21, 21, 0);
    planes(1, 10, 10) = 4095;
    TIcey().Apply(planes, 21, 21, 2, 0);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 21; ++x) {
            // Sharpening clamps the bright pixel back to 4095 and its neighbours to 0, so each of
            // the five diagonal means that include it is 4095 / 5 = 819.
            const bool onStreak = x == y && std::abs(x - 10) <= 2;
            EXPECT_EQ(planes(1, y, x), onStreak ? 4095 / 5 : 0) << y << "," << x;
        }
}

TEST(Icey, StrengthOneActsAsZeroAndAllShapesMatchTheLiteralPasses)
{
    const TPixelArray source = Textured(12, 9);
    TPixelArray zero = source, one = source;
    TIcey().Apply(zero, 12, 9, 4, 0);
    // Strength is halved with truncation, so 1 gives a tint of 0.
    TIcey().Apply(one, 12, 9, 4, 1);
    EXPECT_TRUE(SamePicture(zero, one, 12, 9));

    // Sides below 3 have no inner pixels to sharpen, and radius 16 overruns all shapes but the
    // last, which keeps a small area where no coordinate is clamped.
    for (auto [w, h] : {std::pair{1, 1}, {1, 7}, {5, 1}, {3, 3}, {40, 35}})
        for (int r : {2, 16})
            for (int strength : {37, 100}) {
                const TPixelArray picture = Textured(w, h);
                TPixelArray planes = picture;
                TIcey().Apply(planes, w, h, r, strength);
                EXPECT_TRUE(SamePicture(planes, ReferenceIcey(picture, w, h, r, strength), w, h))
                    << w << " x " << h << " r " << r;
            }
}
