#include "Fixtures.h"
#include "Painting.h"

#include <gtest/gtest.h>

using namespace Fixture;

TEST(Painting, PickMovesTheMeanHalfwayToTheFartherMiddleValue)
{
    struct Case {
        int p1, p2, p3, p4, expected;
    } cases[] = {
        {0, 100, 200, 4000, 587},  // Lo 200 > Hi 100; mean 1075 is farther from Hi
        {10, 20, 30, 40, 22},      // equally far: Hi wins
        {0, 0, 100, 100, 25},
        {0, 300, 100, 1000, 225},  // Lo 100 lies farther from the mean 350 than Hi 300
        {7, 7, 7, 7, 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TPainting::Pick(c.p1, c.p2, c.p3, c.p4), c.expected)
            << c.p1 << " " << c.p2 << " " << c.p3 << " " << c.p4;
}

TEST(Painting, FlatPicturesStayFlatAtEveryBrushSize)
{
    for (int grey : {0, 1234, 4095})
        for (int radius = 1; radius <= 4; ++radius)
            for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {7, 1}, {37, 23}}) {
                TPixelArray planes = Flat(w, h, grey);
                TPainting filter;
                TProgressLog log;
                filter.OnProgress = log.Event();
                filter.Apply(planes, w, h, radius);
                EXPECT_TRUE(SamePicture(planes, Flat(w, h, grey), w, h))
                    << grey << " radius " << radius << " " << w << " x " << h;
                // Reports: one per small row and plane, per split row, and
                // per row of the placing and the three fills of each plane.
                const int block = 1 << radius;
                int sh = (h + block - 1) >> radius;
                size_t reports = 3 * size_t(sh);
                for (int level = 0; level < radius; ++level, sh *= 2)
                    reports += sh + 3 * (sh + 3 * (sh - 1));
                log.ExpectCompleteRun(reports);
            }
}

TEST(Painting, IsolatedBrightSampleTakesTheMeanOfItsSharpenedNeighbours)
{
    // Flat 2 x 2 blocks shrink exactly at brush radius 1: a 5 x 5 small
    // picture of 1000 with 2000 in its centre. The neighbours sharpen to
    // 2 x 1000 - 1250 = 750, the centre is a strict maximum and becomes their
    // mean, 750.
    TPixelArray planes = Flat(10, 10, 1000);
    for (int p = 0; p < 3; ++p)
        for (int y = 4; y < 6; ++y)
            for (int x = 4; x < 6; ++x)
                planes(p, y, x) = 2000;
    TPainting().Apply(planes, 10, 10, 1);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(planes(p, 4, 4), 750);
        EXPECT_EQ(planes(p, 2, 4), 750);
        EXPECT_EQ(planes(p, 4, 6), 750);
        EXPECT_EQ(planes(p, 2, 2), 1000);  // 2 x 1000 - 1000
    }
}
