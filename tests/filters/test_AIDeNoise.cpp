/*
 * Runs the noise filter through Apply on pictures small enough to work out by hand. The first
 * cases cover strength 0 as the identity, the impulse pass on a lone spike, and the averaging of
 * colour ratios over 2 x 2 blocks. The last two take patterned pictures of several sizes from the
 * shared fixtures and check the progress reports and the plane bounds.
 */
#include "AIDeNoise.h"

#include "EnhancementFixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(DeNoise, StrengthZeroReturnsTheInput)
{
    const TPixelArray input = Fixture::Pattern(23, 17);
    TPixelArray planes = input;
    TAIDeNoise().Apply(planes, 23, 17, 0);
    EXPECT_EQ(planes, input);
}

TEST(DeNoise, FlatGreyStaysAndASpikeIsFlattened)
{
    for (const uint16_t level : {uint16_t(0), uint16_t(1000), uint16_t(4095)}) {
        TPixelArray planes = Fixture::Flat(12, 9, level);
        TAIDeNoise().Apply(planes, 12, 9, 100);
        EXPECT_EQ(planes, Fixture::Flat(12, 9, level)) << level;
    }
    // The weighted mean alone would keep the spike (its neighbours differ by
    // more than 256); the impulse pass replaces it by its neighbours' mean.
    TPixelArray planes = Fixture::Flat(12, 9, 1000);
    // The spike is the same in all three planes, so the pixel stays grey and stands out by
    // brightness alone, 2000 above its neighbours.
    for (int p = 0; p < 3; ++p)
        planes(p, 4, 6) = 3000;
    TAIDeNoise().Apply(planes, 12, 9, 100);
    EXPECT_EQ(planes, Fixture::Flat(12, 9, 1000));
}

TEST(DeNoise, BlackPixelKeepsBlackButItsRatiosJoinTheBlockMean)
{
    // 2 x 2: no impulse pass, and the colours differ by 256 or more from
    // black, so the weighted mean keeps every sample.
    TPixelArray planes(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const bool black = (x == 0 && y == 0);
            planes(0, y, x) = black ? 0 : 3000;
            planes(1, y, x) = black ? 0 : 1500;
            planes(2, y, x) = black ? 0 : 400;
        }
    TAIDeNoise().Apply(planes, 2, 2, 100);
    EXPECT_EQ(planes(0, 0, 0), 0);
    EXPECT_EQ(planes(1, 0, 0), 0);
    EXPECT_EQ(planes(2, 0, 0), 0);
    // Ratios (4095, 2047, 546) averaged with the black pixel's 4095s:
    // (4095, 2559, 1433), times 3000 div 4095.
    EXPECT_EQ(planes(0, 1, 1), 3000);
    // (3 * 2047 + 4095) / 4 = 2559, and 2559 * 3000 / 4095 is cut to 1874; without the black pixel
    // in the mean it would be 1499.
    EXPECT_EQ(planes(1, 1, 1), 1874);
    EXPECT_EQ(planes(2, 1, 1), 1049);
}

TEST(DeNoise, LastColumnOfAnOddWidthKeepsItsOwnRatios)
{
    TPixelArray planes(2, 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            planes(0, y, x) = x < 2 ? 3000 : 400;
            planes(1, y, x) = 1500;
            planes(2, y, x) = x < 2 ? 400 : 3000;
        }
    TAIDeNoise().Apply(planes, 3, 2, 100);
    // Blue is the brightest sample here. 400 of 3000 is exactly 546 of 4095, so red comes back as
    // 400, while averaging with column 1 would lift it. Green is not checked: its ratio of 2047.5
    // is not whole.
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(planes(0, y, 2), 400);
        EXPECT_EQ(planes(2, y, 2), 3000);
        EXPECT_EQ(planes(0, y, 0), 3000);
        EXPECT_EQ(planes(2, y, 0), 400);
    }
}

TEST(DeNoise, ProgressReachesExactlyOne)
{
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{16, 9}}) {
        Fixture::ProgressLog log;
        TAIDeNoise filter;
        filter.OnProgress = log.Event();
        TPixelArray planes = Fixture::Pattern(w, h);
        filter.Apply(planes, w, h, 50);
        log.ExpectCompleteRun();
    }
}

TEST(DeNoise, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TAIDeNoise().Apply(planes, width, height, 70);
        });
}

}  // namespace
