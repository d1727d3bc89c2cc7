#include "DeNoise.h"

#include "Fixtures.h"
#include "common/ImpulseRemoval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {

TEST(DeNoise, StrengthZeroReturnsTheInput)
{
    // The input is kept packed, four samples in three words, for the final
    // blend: widths that leave 0 to 3 samples over, and samples up to 4095.
    const TPixelArray input = Fixture::Pattern(23, 17);
    TPixelArray planes = input;
    TDeNoise().Apply(planes, 23, 17, 0);
    EXPECT_EQ(planes, input);
    for (const auto& [w, h] :
         {std::pair{1, 3}, std::pair{2, 2}, std::pair{7, 5}, std::pair{8, 3}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        TPixelArray texture(h, w);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    texture(p, y, x) =
                        static_cast<uint16_t>((x * 1777 + y * 2999 + p * 4095) % 4096);
        texture(0, 0, 0) = 4095;
        TPixelArray result = texture;
        TDeNoise().Apply(result, w, h, 0);
        EXPECT_EQ(result, texture);
    }
}

TEST(DeNoise, FlatGreyStaysAndASpikeIsFlattened)
{
    for (const uint16_t level : {uint16_t(0), uint16_t(1000), uint16_t(4095)}) {
        TPixelArray planes = Fixture::Flat(12, 9, level);
        TDeNoise().Apply(planes, 12, 9, 100);
        EXPECT_EQ(planes, Fixture::Flat(12, 9, level)) << level;
    }
    // The weighted mean alone would keep the spike (its neighbours differ by
    // more than 256); the impulse pass replaces it by its neighbours' mean.
    TPixelArray planes = Fixture::Flat(12, 9, 1000);
    for (int p = 0; p < 3; ++p)
        planes(p, 4, 6) = 3000;
    TDeNoise().Apply(planes, 12, 9, 100);
    EXPECT_EQ(planes, Fixture::Flat(12, 9, 1000));
}

TEST(DeNoise, WeightedMeanMatchesALiteralWindowOnAGreyTexture)
{
    // Grey makes the colour stage an identity, so at full strength the
    // result is the impulse removal followed by the 11 x 11 weighted mean
    // with the border replicated (coordinates clamped into the picture).
    // 37 x 13: groups of 16 and a remainder; the taller ones span several
    // bands of the in-place mean, the last one with fewer rows than the
    // window reaches.
    for (const auto& [w, h] : {std::pair{37, 13}, std::pair{23, 131}, std::pair{19, 150}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        TPixelArray planes(h, w);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    planes(p, y, x) =
                        static_cast<uint16_t>((x * 37 + y * 91 + x * y * 13) % 600 + 1000);
        TPixelArray despiked = planes;
        ImpulseRemoval::Remove(despiked, 0, w, h, ImpulseRemoval::NoLimit);

        TDeNoise().Apply(planes, w, h, 100);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int centre = despiked(0, y, x);
                int sum = 0, weight = 0;
                for (int dy = -5; dy <= 5; ++dy)
                    for (int dx = -5; dx <= 5; ++dx) {
                        const int s =
                            despiked(0, std::clamp(y + dy, 0, h - 1), std::clamp(x + dx, 0, w - 1));
                        const int ws = std::max(0, 256 - std::abs(centre - s));
                        sum += s * ws;
                        weight += ws;
                    }
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(planes(p, y, x), sum / weight) << p << "," << y << "," << x;
            }
    }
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
    TDeNoise().Apply(planes, 2, 2, 100);
    EXPECT_EQ(planes(0, 0, 0), 0);
    EXPECT_EQ(planes(1, 0, 0), 0);
    EXPECT_EQ(planes(2, 0, 0), 0);
    // Ratios (4095, 2047, 546) averaged with the black pixel's 4095s:
    // (4095, 2559, 1433), times 3000 div 4095.
    EXPECT_EQ(planes(0, 1, 1), 3000);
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
    TDeNoise().Apply(planes, 3, 2, 100);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(planes(0, y, 2), 400);
        EXPECT_EQ(planes(2, y, 2), 3000);
        EXPECT_EQ(planes(0, y, 0), 3000);
        EXPECT_EQ(planes(2, y, 0), 400);
    }
}

TEST(DeNoise, ProgressReachesExactlyOne)
{
    Fixture::ExpectCompleteRuns<TDeNoise>({{1, 1}, {7, 5}, {16, 9}}, 50);
}

TEST(DeNoise, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TDeNoise().Apply(planes, width, height, 70);
        });
}

}  // namespace
