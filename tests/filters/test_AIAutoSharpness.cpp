/*
 * Checks that TAIAutoSharpness amplifies detail relative to the largest detail in the picture, and
 * that it leaves alone what has none. The tests run Apply in place on small synthetic planes and
 * compare them with worked values, with the input, or with a second, narrower picture that must
 * give the same result. Sizes are chosen around the edge cases: odd widths, sides of one sample,
 * and pictures wide enough to need several strips.
 */
#include "AIAutoSharpness.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(AutoSharpness, OneBrightSampleIsRaisedToTheFixedDetail)
{
    // The largest detail, 57, is scaled to 2047.
    TPixelArray planes = Fixture::Flat(8, 8, 1000);
    for (int p = 0; p < 3; ++p)
        planes(p, 3, 3) = 1100;
    TAIAutoSharpness().Apply(planes, 8, 8, 100);
    // The peak is clamped at 4095 while its neighbours drop below the flat 1000. Vertical
    // neighbours fall further than horizontal ones, 666 against 872, so swapping the two
    // directions would fail here.
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(planes(p, 3, 3), 4095);
        EXPECT_EQ(planes(p, 2, 3), 666);
        EXPECT_EQ(planes(p, 4, 3), 666);
        EXPECT_EQ(planes(p, 3, 2), 872);
        EXPECT_EQ(planes(p, 3, 4), 872);
        // The last row and column are out of reach of the spike at 3,3 and must keep the flat
        // level.
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(planes(p, 7, i), 1000);
            EXPECT_EQ(planes(p, i, 7), 1000);
        }
    }
}

TEST(AutoSharpness, StrengthZeroAndUniformPlanesKeepTheirSamples)
{
    const TPixelArray input = Fixture::Pattern(13, 10);
    TPixelArray planes = input;
    TAIAutoSharpness().Apply(planes, 13, 10, 0);
    EXPECT_EQ(planes, input);

    // No detail at all: nothing to scale by.
    TPixelArray flat = Fixture::Flat(9, 7, 2345);
    Fixture::TProgressLog log;
    TAIAutoSharpness filter;
    filter.OnProgress = log.Event();
    filter.Apply(flat, 9, 7, 100);
    EXPECT_EQ(flat, Fixture::Flat(9, 7, 2345));
    // A flat picture still has to report a full run up to 1, even though no sample changes.
    log.ExpectCompleteRun();
}

TEST(AutoSharpness, OddWidthKeepsTheNextToLastColumn)
{
    const TPixelArray input = Fixture::Pattern(9, 8);
    TPixelArray planes = input;
    TAIAutoSharpness().Apply(planes, 9, 8, 100);
    // One difference in column 4 is enough. Without this check a filter that did nothing would
    // pass.
    bool changed = false;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y) {
            EXPECT_EQ(planes(p, y, 7), input(p, y, 7));
            changed = changed || planes(p, y, 4) != input(p, y, 4);
        }
    EXPECT_TRUE(changed);
}

TEST(AutoSharpness, WidePictureOfConstantRowsMatchesATwoColumnOne)
{
    // Constant rows have no horizontal detail, so every column of a wide
    // picture (beyond the strips of the vertical passes too) must come out
    // as the single low-pass column of a 2-column picture.
    const int w = 520, h = 9;
    // Gives uneven steps between 800 and 1699, starting 800, 1173, 1546, 1019, 1392, so there is
    // vertical detail in every plane.
    const auto level = [](int y) { return static_cast<uint16_t>(800 + (y * 373) % 900); };
    TPixelArray wide = Fixture::Flat(w, h, 0);
    TPixelArray narrow = Fixture::Flat(2, h, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                wide(p, y, x) = level(y);
            narrow(p, y, 0) = narrow(p, y, 1) = level(y);
        }
    TAIAutoSharpness().Apply(wide, w, h, 100);
    TAIAutoSharpness().Apply(narrow, 2, h, 100);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(wide(0, y, x), narrow(0, y, 0)) << y << "," << x;
    // Row 4 starts at 1392 and must have moved, otherwise two untouched pictures would match as
    // well.
    EXPECT_NE(narrow(0, 4, 0), level(4));
}

TEST(AutoSharpness, NarrowPicturesAreLeftAlone)
{
    // One side of a single sample is enough to switch the filter off: 9 x 1 varies along its row
    // and still stays as it was.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
        const TPixelArray input = Fixture::Pattern(w, h);
        TPixelArray planes = input;
        TAIAutoSharpness().Apply(planes, w, h, 100);
        EXPECT_EQ(planes, input) << w << "x" << h;
    }
}

TEST(AutoSharpness, ProgressReachesExactlyOne)
{
    // 2 x 2 is the smallest picture that is not left alone, so the report must already be complete
    // there.
    for (const auto& [w, h] : {std::pair{2, 2}, std::pair{7, 5}, std::pair{300, 3}}) {
        Fixture::TProgressLog log;
        TAIAutoSharpness filter;
        filter.OnProgress = log.Event();
        TPixelArray planes = Fixture::Pattern(w, h);
        filter.Apply(planes, w, h, 50);
        log.ExpectCompleteRun();
    }
}

TEST(AutoSharpness, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            // Full strength pushes samples to the top of the range, as the 4095 peak of the bright
            // sample shows, which gives the range check something to test.
            TAIAutoSharpness().Apply(planes, width, height, 100);
        });
}

}  // namespace
