/*
 * Checks a filter that raises dark samples using a map of whole 32 x 32 cells. Uniform pictures
 * pin its exact output levels, and white placed in each cell pins the case where nothing may
 * change. Pictures narrower or lower than one cell must come back untouched and without a progress
 * report.
 */
#include "AutoRegion.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

TEST(AutoRegion, UniformPlanesAreRaisedByTheirOwnEnvelope)
{
    // Black and white stay fixed, and the gain falls as the level rises: 500 grows about 2.9
    // times, 3000 only 1.25 times.
    const struct {
        uint16_t Level, Expected;
    } cases[] = {{0, 0}, {500, 1464}, {1000, 2309}, {2000, 3246}, {3000, 3753}, {4095, 4095}};
    // 64 x 64 has no smoothing of the cell map, 130 x 100 has (and an
    // uneven margin beyond the last whole cell).
    for (const auto& [w, h] : {std::pair{64, 64}, std::pair{130, 100}})
        for (const auto& c : cases) {
            TPixelArray planes = Fixture::Flat(w, h, c.Level);
            TAutoRegion().Apply(planes, w, h, 100);
            EXPECT_EQ(planes, Fixture::Flat(w, h, c.Expected))
                << w << "x" << h << " level " << c.Level;
        }
}

TEST(AutoRegion, WhiteInEveryCellLeavesThePlaneAlone)
{
    const int w = 100, h = 97;
    TPixelArray input = Fixture::Pattern(w, h);
    // The divisions give 3 x 3 whole cells. The white sample shifts by one from cell to cell, to
    // offsets 5..7 down and 15..13 across, so it stays inside its own cell.
    for (int p = 0; p < 3; ++p)
        for (int j = 0; j < h / 32; ++j)
            for (int k = 0; k < w / 32; ++k)
                input(p, 32 * j + 5 + j, 32 * k + 15 - k) = 4095;
    for (const int strength : {30, 100}) {
        TPixelArray planes = input;
        TAutoRegion().Apply(planes, w, h, strength);
        EXPECT_EQ(planes, input) << strength;
    }
}

TEST(AutoRegion, StrengthZeroAndPicturesWithoutAWholeCell)
{
    const TPixelArray input = Fixture::Pattern(70, 40);
    TPixelArray planes = input;
    TAutoRegion().Apply(planes, 70, 40, 0);
    EXPECT_EQ(planes, input);

    for (const auto& [w, h] : {std::pair{31, 100}, std::pair{100, 31}}) {
        const TPixelArray dark = Fixture::Flat(w, h, 500);
        TPixelArray small = dark;
        Fixture::TProgressLog log;
        TAutoRegion filter;
        filter.OnProgress = log.Event();
        filter.Apply(small, w, h, 100);
        EXPECT_EQ(small, dark);
        EXPECT_TRUE(log.Fractions.empty());
    }
}

TEST(AutoRegion, ProgressReachesExactlyOne)
{
    Fixture::ExpectCompleteRuns<TAutoRegion>({{32, 32}, {100, 70}}, 50);
}

TEST(AutoRegion, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TAutoRegion().Apply(planes, width, height, 100);
        });
    // These sizes sit at the cell limits: exactly one cell, 1 x 2 cells with 31 samples left over
    // each way, and 5 x 1 cells with 1 left over.
    for (const auto& [w, h] : {std::pair{32, 32}, std::pair{63, 95}, std::pair{161, 33}})
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TAutoRegion().Apply(planes, width, height, 100);
        });
}

}  // namespace
