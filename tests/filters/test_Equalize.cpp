#include "Equalize.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

// A grey picture (all planes equal) of the given samples in scan order.
TPixelArray Grey(int width, int height, const std::vector<int>& samples)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < width * height; ++i)
            planes(p, i / width, i % width) = static_cast<uint16_t>(samples[i]);
    return planes;
}

TEST(Equalize, HandsOutTheLevelsByRank)
{
    struct Case {
        int Width, Height, Channels, Strength;
        std::vector<int> Input, Output;
    };
    const Case cases[] = {
        {2, 2, 0, 100, {100, 200, 300, 400}, {512, 1535, 2560, 3583}},
        {2, 2, 0, 50, {100, 200, 300, 400}, {306, 867, 1430, 1991}},
        // Equal values rank in reverse scan order.
        {2, 2, 0, 100, {7, 7, 7, 7}, {3583, 2560, 1535, 512}},
        {2, 4, 0, 100, std::vector<int>(8, 1000), {3839, 3328, 2815, 2304, 1791, 1280, 767, 256}},
        {2, 2, 1, 100, {100, 200, 300, 400}, {512, 1535, 2560, 3583}},
        {2, 2, 1, 50, {400, 300, 200, 100}, {1991, 1430, 867, 306}},
    };
    for (const Case& c : cases) {
        TPixelArray planes = Grey(c.Width, c.Height, c.Input);
        TEqualize().Apply(planes, c.Width, c.Height, c.Channels, c.Strength);
        EXPECT_EQ(planes, Grey(c.Width, c.Height, c.Output))
            << c.Width << "x" << c.Height << " mode " << c.Channels << " strength " << c.Strength;
    }
}

// The sort written out: every pixel ordered by value, equal values in
// reverse scan order, level l taking ranks round(l N / 4096) ..
// round((l + 1) N / 4096) - 1 (the rounding computed in floating point,
// ties to even).
std::vector<int> LiteralEqualize(const std::vector<int>& values, int strength)
{
    const int64_t n = static_cast<int64_t>(values.size());
    std::vector<int64_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
        return values[a] != values[b] ? values[a] < values[b] : a > b;
    });
    std::vector<int> result(values.size());
    int level = 0;
    for (int64_t rank = 0; rank < n; ++rank) {
        while (std::nearbyint(double(level + 1) * double(n) / 4096.0) <= double(rank))
            ++level;
        const int64_t pixel = order[rank];
        result[pixel] = ((100 - strength) * values[pixel] + strength * level) / 100;
    }
    return result;
}

TEST(Equalize, AgreesWithTheLiteralSortOnAPictureOfManyBlocks)
{
    // 300 x 1000 samples of few distinct values, so that ties cross the
    // blocks of rows the ranking works in.
    const int width = 300, height = 1000;
    std::vector<int> samples(static_cast<size_t>(width) * height);
    uint32_t noise = 17;
    for (int& s : samples) {
        noise = noise * 1103515245u + 12345u;
        s = static_cast<int>((noise >> 16) % 97) * 40;
    }
    for (const int strength : {100, 37}) {
        TPixelArray planes = Grey(width, height, samples);
        TEqualize().Apply(planes, width, height, 1, strength);
        EXPECT_EQ(planes, Grey(width, height, LiteralEqualize(samples, strength))) << strength;
    }
}

TEST(Equalize, LuminanceModeKeepsColourDifferences)
{
    // Luminances 100 (r, g, b = 300, 0, 0) and 400: at strength 100 they
    // become 1024 and 3071 in a 2 x 1 picture, each channel moving by the
    // change of its luminance.
    TPixelArray planes(1, 2);
    planes(0, 0, 0) = 300;
    planes(0, 0, 1) = planes(1, 0, 1) = planes(2, 0, 1) = 400;
    TEqualize().Apply(planes, 2, 1, 0, 100);
    EXPECT_EQ(planes(0, 0, 0), 1024 + 200);
    EXPECT_EQ(planes(1, 0, 0), 1024 - 100);
    EXPECT_EQ(planes(2, 0, 0), 1024 - 100);
    EXPECT_EQ(planes(1, 0, 1), 3071);
}

TEST(Equalize, StrengthZeroAndUnknownMode)
{
    const TPixelArray input = Fixture::Pattern(11, 6);
    TPixelArray planes = input;
    TEqualize().Apply(planes, 11, 6, 1, 0);
    EXPECT_EQ(planes, input);

    TEqualize().Apply(planes, 11, 6, 2, 100);
    EXPECT_EQ(planes, input);

    // Luminance mode: the split and recombination alone cost blue the
    // remainder of (r + g + b) div 3.
    TEqualize().Apply(planes, 11, 6, 0, 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) {
            EXPECT_EQ(planes(0, y, x), input(0, y, x));
            EXPECT_EQ(planes(1, y, x), input(1, y, x));
            const int sum = input(0, y, x) + input(1, y, x) + input(2, y, x);
            EXPECT_EQ(planes(2, y, x), std::max(0, input(2, y, x) - sum % 3));
        }
}

TEST(Equalize, LargerPictureGetsEveryLevelInEqualShares)
{
    // 64 x 128 pixels = 2 per level, channel mode at full strength: each
    // output level holds exactly two pixels.
    TPixelArray planes = Fixture::Pattern(64, 128);
    TEqualize().Apply(planes, 64, 128, 1, 100);
    for (int p = 0; p < 3; ++p) {
        std::vector<int> histogram(4096, 0);
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 64; ++x)
                ++histogram[planes(p, y, x)];
        for (int l = 0; l < 4096; ++l)
            ASSERT_EQ(histogram[l], 2) << "plane " << p << " level " << l;
    }
}

TEST(Equalize, ProgressCountsLevelsAndReachesExactlyOne)
{
    for (const int mode : {0, 1}) {
        Fixture::TProgressLog log;
        TEqualize filter;
        filter.OnProgress = log.Event();
        TPixelArray planes = Fixture::Pattern(5, 3);
        filter.Apply(planes, 5, 3, mode, 60);
        EXPECT_EQ(log.Fractions.size(), mode == 0 ? 4096u : 12288u);
        log.ExpectCompleteRun();
    }
}

TEST(Equalize, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        for (const int mode : {0, 1})
            Fixture::ExpectStaysInside(w, h, [mode](TPixelArray& planes, int width, int height) {
                TEqualize().Apply(planes, width, height, mode, 80);
            });
}

}  // namespace
