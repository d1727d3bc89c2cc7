#include "RedEye.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

namespace {

TPixelArray Uniform(int width, int height, uint16_t r, uint16_t g, uint16_t b)
{
    TPixelArray planes(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            planes(0, y, x) = r;
            planes(1, y, x) = g;
            planes(2, y, x) = b;
        }
    return planes;
}

// With green and blue 0 the corrected red is (256 - M) x red shr 8, which
// tells the mask value M.
int CorrectedRed(int mask)
{
    return ((256 - mask) * 4095) >> 8;
}

TEST(RedEye, IsolatedPixelGetsTheFeatheredSeedCross)
{
    // 800 x 600: a search region of 33 x 25 around (400, 300), whose every
    // other pixel differs by far more than 768 from the picked one.
    TPixelArray planes = Uniform(800, 600, 0, 0, 0);
    planes(0, 300, 400) = 4095;
    const TPixelArray input = planes;
    TRedEye().Apply(planes, 400, 300, 800, 600);
    EXPECT_EQ(planes(0, 300, 400), CorrectedRed(164));
    planes(0, 300, 400) = 4095;
    EXPECT_EQ(planes, input);  // not dominantly red elsewhere: untouched
}

TEST(RedEye, OnePixelRegionOfASmallPicture)
{
    TPixelArray planes = Uniform(40, 30, 4095, 0, 0);
    const TPixelArray input = planes;
    TRedEye().Apply(planes, 7, 21, 40, 30);
    EXPECT_EQ(planes(0, 21, 7), CorrectedRed(233));
    planes(0, 21, 7) = 4095;
    EXPECT_EQ(planes, input);
}

TEST(RedEye, UniformRedIsFullySelectedAtThePickAndOnlyInsideTheRegion)
{
    TPixelArray planes = Uniform(800, 600, 3000, 1000, 600);
    TRedEye().Apply(planes, 400, 300, 800, 600);
    // Mask 255: each component ends at (255 x A + c) shr 8 with A = 800.
    EXPECT_EQ(planes(0, 300, 400), (255 * 800 + 3000) >> 8);
    EXPECT_EQ(planes(1, 300, 400), (255 * 800 + 1000) >> 8);
    EXPECT_EQ(planes(2, 300, 400), (255 * 800 + 600) >> 8);
    // Region: columns 384..416, rows 288..312.
    EXPECT_EQ(planes(0, 300, 383), 3000);
    EXPECT_EQ(planes(0, 300, 417), 3000);
    EXPECT_EQ(planes(0, 287, 400), 3000);
    EXPECT_EQ(planes(0, 313, 400), 3000);
    // The mask falls off toward the region's edge.
    EXPECT_LT(planes(0, 300, 400), planes(0, 289, 385));
}

TEST(RedEye, CornerPickReachesInwardOnly)
{
    TPixelArray planes = Uniform(800, 600, 3000, 1000, 600);
    TRedEye().Apply(planes, 0, 0, 800, 600);
    EXPECT_LT(planes(0, 0, 0), 3000);
    EXPECT_EQ(planes(0, 0, 17), 3000);
    EXPECT_EQ(planes(0, 13, 0), 3000);
}

TEST(RedEye, LeavesNotDominantlyRedPixelsAndOutsidePicksAlone)
{
    const TPixelArray input = Uniform(120, 90, 2000, 2000, 100);  // red equal to green
    TPixelArray planes = input;
    TRedEye().Apply(planes, 60, 45, 120, 90);
    EXPECT_EQ(planes, input);

    const TPixelArray red = Uniform(120, 90, 3000, 100, 100);
    for (const auto& [x, y] :
         {std::pair{120, 0}, std::pair{0, 90}, std::pair{-1, 5}, std::pair{5, -1}}) {
        planes = red;
        TRedEye().Apply(planes, x, y, 120, 90);
        EXPECT_EQ(planes, red) << x << "," << y;
    }
}

TEST(RedEye, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        for (const auto& [x, y] :
             {std::pair{0, 0}, std::pair{w - 1, h - 1}, std::pair{w / 2, h / 3}})
            Fixture::ExpectStaysInside(w, h,
                                       [x = x, y = y](TPixelArray& planes, int width, int height) {
                TRedEye().Apply(planes, x, y, width, height);
            });
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{149, 0}, std::pair{75, 119}})
        Fixture::ExpectStaysInside(150, 120,
                                   [x = x, y = y](TPixelArray& planes, int width, int height) {
            TRedEye().Apply(planes, x, y, width, height);
        });
}

}  // namespace
