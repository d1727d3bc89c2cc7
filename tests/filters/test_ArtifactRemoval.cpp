#include "ArtifactRemoval.h"
#include "common/ColourDifference.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// A picture of one row (or, transposed, one column) of the given samples,
// grey in all three planes.
TPixelArray Line(const std::vector<int>& samples, bool column)
{
    const int n = static_cast<int>(samples.size());
    TPixelArray planes(column ? n : 1, column ? 1 : n);
    for (int p = 0; p < 3; ++p)
        for (int i = 0; i < n; ++i)
            (column ? planes(p, i, 0) : planes(p, 0, i)) = static_cast<uint16_t>(samples[i]);
    return planes;
}

// Blocks of eight samples with the given levels.
std::vector<int> Blocks(const std::vector<int>& levels)
{
    std::vector<int> samples;
    for (int level : levels)
        samples.insert(samples.end(), 8, level);
    return samples;
}

TEST(CAR, AllSwitchesOffChangesNothingAndReportsNothing)
{
    const TPixelArray input = Fixture::Pattern(30, 26);
    TPixelArray planes = input;
    Fixture::TProgressLog log;
    TArtifactRemoval filter;
    filter.OnProgress = log.Event();
    filter.Apply(planes, 30, 26, false, false, false);
    EXPECT_EQ(planes, input);
    EXPECT_TRUE(log.Fractions.empty());
}

TEST(CAR, DeblockRampsASmallStepAlongRowsAndColumns)
{
    // Step 1000 -> 2000 at sample 8: DL = 500, DR = -500; the ramps, then the
    // 3:1 blend with the input.
    const std::vector<int> expected = {1000, 1030, 1062, 1093, 1124, 1156, 1187, 1218,
                                       1781, 1812, 1844, 1875, 1906, 1937, 1969, 2000};
    for (const bool column : {false, true}) {
        TPixelArray planes = Line(Blocks({1000, 2000, 2000}), column);
        const int w = column ? 1 : 24, h = column ? 24 : 1;
        TArtifactRemoval().Apply(planes, w, h, true, false, false);
        for (int i = 0; i < 24; ++i) {
            const int got = column ? planes(1, i, 0) : planes(1, 0, i);
            EXPECT_EQ(got, i < 16 ? expected[i] : 2000) << (column ? "row " : "column ") << i;
        }
    }
}

TEST(CAR, DeblockThresholdAndTreatedBoundaries)
{
    struct Case {
        std::vector<int> Levels;
        std::vector<int> Changed;  // boundaries (sample index) expected to move
    };
    const Case cases[] = {
        {{1000, 2100, 2100}, {}},             // |DL| = 550: an edge, left alone
        {{1000, 2023, 2023}, {8}},            // |DL| = 511 gates, though |DR| = 512
        {{1000, 1500}, {}},                   // 16 wide: no boundary treated
        {{1000, 1500, 1000}, {8}},            // 24 wide: only at 8
        {{1000, 1500, 1000, 1500}, {8, 16}},  // 32 wide: not at 24
    };
    for (const Case& c : cases) {
        const std::vector<int> samples = Blocks(c.Levels);
        const int w = static_cast<int>(samples.size());
        TPixelArray planes = Line(samples, false);
        TArtifactRemoval().Apply(planes, w, 1, true, false, false);
        for (int boundary = 8; boundary < w; boundary += 8) {
            const bool moved = planes(0, 0, boundary - 1) != samples[boundary - 1] ||
                               planes(0, 0, boundary) != samples[boundary];
            const bool expectMoved =
                std::find(c.Changed.begin(), c.Changed.end(), boundary) != c.Changed.end();
            EXPECT_EQ(moved, expectMoved) << "width " << w << " boundary " << boundary;
        }
    }
}

TEST(CAR, VerticalDeblockOfAWidePictureTreatsEveryColumnAlike)
{
    // Every column the same step 1000 -> 2000 at row 8: the rows are flat,
    // so only the vertical pass acts, and it must reach the columns beyond
    // its first strip just as the first ones.
    const int w = 300, h = 24;
    TPixelArray planes(h, w);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes(p, y, x) = static_cast<uint16_t>(y < 8 ? 1000 : 2000);
    TArtifactRemoval().Apply(planes, w, h, true, false, false);
    TPixelArray column = Line(Blocks({1000, 2000, 2000}), true);
    TArtifactRemoval().Apply(column, 1, h, true, false, false);
    for (int x = 0; x < w; ++x)
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(planes(1, y, x), column(1, y, 0)) << y << "," << x;
}

TEST(CAR, DeringRemovesSpikesBelowTheLimitOnly)
{
    // Flat 1000 with a spike: 255 high gives |L + R - 2C| = 510 and is
    // flattened (then blended 3:1 with the input), 256 high stays.
    const struct {
        int Spike, Expected;
    } cases[] = {{1255, 1063}, {1256, 1256}, {745, 936}, {744, 744}};
    for (const auto& c : cases)
        for (const bool column : {false, true}) {
            std::vector<int> samples(11, 1000);
            samples[5] = c.Spike;
            TPixelArray planes = Line(samples, column);
            TArtifactRemoval().Apply(planes, column ? 1 : 11, column ? 11 : 1, false, true, false);
            EXPECT_EQ(column ? planes(2, 5, 0) : planes(2, 0, 5), c.Expected) << c.Spike;
        }
}

TEST(CAR, FixChrominanceSmoothsColourAndKeepsGrey)
{
    TPixelArray grey = Fixture::Flat(9, 7, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                grey(p, y, x) = static_cast<uint16_t>(x * 400 + y * 37);
    TPixelArray planes = grey;
    TArtifactRemoval().Apply(planes, 9, 7, false, false, true);
    EXPECT_EQ(planes, grey);

    // A coloured centre in grey: four 3 x 3 means move its red difference
    // 3795 -> 4061 -> 4091 -> 4094 -> 4094, the brightness stays 1000.
    TPixelArray blotch = Fixture::Flat(3, 3, 1000);
    blotch(0, 1, 1) = 1300;
    blotch(2, 1, 1) = 700;
    TArtifactRemoval().Apply(blotch, 3, 3, false, false, true);
    EXPECT_EQ(blotch(0, 1, 1), 1001);
    EXPECT_EQ(blotch(1, 1, 1), 1000);
    EXPECT_EQ(blotch(2, 1, 1), 999);
    EXPECT_EQ(blotch(0, 0, 0), 1000);
}

TEST(CAR, RowDeblockOfManyRowsTreatsEveryRowAsAloneIsTreated)
{
    // 17 rows: too few blocks down the columns for any column boundary, so
    // each row of the picture must come out as that row on its own does
    // (rows are deblocked in groups, the last one alone).
    const int width = 64, height = 17;
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = static_cast<uint16_t>(
                    ClampSample(500 + (x / 8) * (200 + 40 * y) * (y % 3 == 0 ? -1 : 1) + 13 * p +
                                (x * 7 + y * 3) % 11 + (y == 5 ? 1500 : 0) + 600 * (y % 3 == 0)));
    TPixelArray whole = planes;
    TArtifactRemoval().Apply(whole, width, height, true, false, false);
    for (int y = 0; y < height; ++y) {
        TPixelArray row(1, width);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < width; ++x)
                row(p, 0, x) = planes(p, y, x);
        TArtifactRemoval().Apply(row, width, 1, true, false, false);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < width; ++x)
                ASSERT_EQ(whole(p, y, x), row(p, 0, x))
                    << "plane " << p << " row " << y << " x " << x;
    }
    EXPECT_NE(whole, planes);
}

TEST(CAR, FixChrominanceIsFourPlainMeansOfTheColourDifferences)
{
    // The literal form: split, then four times a fresh copy of each
    // difference plane and the 3 x 3 mean of its inner samples, then merge.
    const int width = 23, height = 17;
    const TPixelArray input = Fixture::Pattern(width, height);
    TPixelArray expected = input;
    ColourDifference::Split(expected, width, height);
    for (int pass = 0; pass < 4; ++pass)
        for (int p = 1; p <= 2; ++p) {
            const TPixelArray copy = expected;
            for (int y = 1; y + 1 < height; ++y)
                for (int x = 1; x + 1 < width; ++x) {
                    int sum = 0;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            sum += copy(p, y + dy, x + dx);
                    expected(p, y, x) = static_cast<uint16_t>(sum / 9);
                }
        }
    ColourDifference::Merge(expected, width, height);
    TPixelArray planes = input;
    TArtifactRemoval().Apply(planes, width, height, false, false, true);
    EXPECT_EQ(planes, expected);
}

TEST(CAR, ProgressReachesExactlyOneForEverySwitchSet)
{
    for (int switches = 1; switches < 8; ++switches)
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{5, 2}, std::pair{30, 27}}) {
            Fixture::TProgressLog log;
            TArtifactRemoval filter;
            filter.OnProgress = log.Event();
            TPixelArray planes = Fixture::Pattern(w, h);
            filter.Apply(planes, w, h, switches & 1, switches & 2, switches & 4);
            SCOPED_TRACE(testing::Message()
                         << "switches " << switches << " size " << w << "x" << h);
            log.ExpectCompleteRun();
        }
}

TEST(CAR, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TArtifactRemoval().Apply(planes, width, height, true, true, true);
        });
}

}  // namespace
