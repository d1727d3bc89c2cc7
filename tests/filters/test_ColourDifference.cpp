/*
 * Tests the split of RGB rows into brightness and two differences, and the merge back, both done
 * in place. Split stores Y = (R + G + B) / 3 and, for red and green, Y minus the colour plus 4095,
 * which keeps the values non-negative in 16 bits. Merge recovers red and green from these and
 * takes blue as what remains of 3 * Y.
 */
#include "common/ColourDifference.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    int R, G, B;
    int Y, DR, DG;
};

TEST(ColourDifference, SplitGivesBrightnessAndOffsetDifferences)
{
    const SplitCase cases[] = {
        {0, 0, 0, 0, 4095, 4095},         {4095, 4095, 4095, 4095, 4095, 4095},
        {4095, 0, 0, 1365, 1365, 5460},   {0, 4095, 4095, 2730, 6825, 2730},
        {100, 200, 301, 200, 4195, 4095},
    };
    for (const auto& c : cases) {
        // The three variables act as rows of one sample: red comes back as Y, green as the red
        // difference and blue as the green difference. For 100, 200, 301 the sum 601 gives Y = 200
        // and 200 - 100 + 4095 = 4195.
        uint16_t r = c.R, g = c.G, b = c.B;
        ColourDifference::SplitRow(&r, &g, &b, 1);
        EXPECT_EQ(r, c.Y);
        EXPECT_EQ(g, c.DR);
        EXPECT_EQ(b, c.DG);
    }
}

TEST(ColourDifference, MergeClampsRedAndGreenBeforeBlue)
{
    // Y, difference of red, difference of green -> R', G', B'.
    const int cases[][6] = {
        {1365, 1365, 5460, 4095, 0, 0},
        {0, 0, 8190, 4095, 0, 0},        // B' = clamp(0 - 4095 - 0)
        {4095, 0, 8190, 4095, 0, 4095},  // B' = clamp(12285 - 4095 - 0)
        {2000, 4095, 4095, 2000, 2000, 2000},
    };
    for (const auto& c : cases) {
        uint16_t y = c[0], dr = c[1], dg = c[2];
        ColourDifference::MergeRow(&y, &dr, &dg, 1);
        EXPECT_EQ(y, c[3]);
        EXPECT_EQ(dr, c[4]);
        EXPECT_EQ(dg, c[5]);
    }
}

TEST(ColourDifference, RoundTripKeepsRedAndGreenAndLosesAtMostTwoInBlue)
{
    const TPixelArray input = Fixture::Pattern(13, 7);
    TPixelArray planes = input;
    TProgressEvent event;
    TProgressCounter progress(event, nullptr, 0);
    ColourDifference::Split(planes, 13, 7, &progress, 3);
    ColourDifference::Merge(planes, 13, 7, &progress, 6);
    EXPECT_EQ(progress.Counter(), 9 * 7);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            EXPECT_EQ(planes(0, y, x), input(0, y, x));
            EXPECT_EQ(planes(1, y, x), input(1, y, x));
            const int loss = input(2, y, x) - planes(2, y, x);
            // The truncated third drops sum % 3, and all of it falls on blue. The equality needs
            // blue to be at least that remainder, since otherwise the clamp at 0 makes the loss
            // smaller.
            EXPECT_EQ(loss, (input(0, y, x) + input(1, y, x) + input(2, y, x)) % 3);
        }
}

}  // namespace
