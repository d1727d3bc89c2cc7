/*
 * Checks the edge filter on pictures whose result can be worked out by hand. The expected values
 * follow from subtracting a blurred copy from the picture, summing the differences of the three
 * planes and scaling the sum by radius and amount. The grey result, limited to 4095, is then
 * blended over the source by the strength. Flat pictures therefore turn black, and a step lights
 * up only where the blur falls below the source.
 */
#include "EdgeDetect.h"
#include "Fixtures.h"

#include "common/BoxBlur.h"

#include <gtest/gtest.h>

using namespace Fixture;

TEST(EdgeDetect, FlatPicturesAndStrengths)
{
    const TPixelArray textured = Textured(11, 8);
    {
        TPixelArray planes = Flat(11, 8, 700, 2100, 3900);
        TEdgeDetect filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, 11, 8, 100, 5, 100);
        EXPECT_TRUE(SamePicture(planes, Flat(11, 8, 0), 11, 8));
        // The expected step count is that of blurring three planes; the subtraction and blend add
        // none.
        log.ExpectCompleteRun(size_t(BoxBlur::FourBoxBlurSteps(3, 11, 8, 5)));
    }
    {
        TPixelArray planes = textured;
        TEdgeDetect().Apply(planes, 11, 8, 100, 2, 0);
        EXPECT_TRUE(SamePicture(planes, textured, 11, 8));
    }
    {
        // No edge amount: the picture fades toward black with the strength.
        TPixelArray planes = textured;
        TEdgeDetect().Apply(planes, 11, 8, 0, 3, 40);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 11; ++x)
                    EXPECT_EQ(planes(p, y, x), textured(p, y, x) * 60 / 100);
    }
}

TEST(EdgeDetect, StepAtDefaultRadiusLightsTheBrightSideOnly)
{
    // Two boxes of window 2 turn the step at column 10 into 0, 1023, 3071,
    // 4095 from column 9 on: differences only at columns 10 and 11.
    TPixelArray planes(3, 20);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 10; x < 20; ++x)
                planes(p, y, x) = 4095;
    // At amount 100 both differences pass the limit: even column 11 gives 3 x 1024 x 2 = 6144,
    // shown as 4095.
    TEdgeDetect().Apply(planes, 20, 3, 100, 2, 100);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 20; ++x)
            EXPECT_EQ(planes(1, y, x), (x == 10 || x == 11) ? 4095 : 0) << x;

    // Small differences are scaled by radius x amount: 3 x (4095 - 3071) x 2
    // x 10 div 100 = 614 at column 11.
    TPixelArray weak(3, 20);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 10; x < 20; ++x)
                weak(p, y, x) = 4095;
    TEdgeDetect().Apply(weak, 20, 3, 10, 2, 100);
    EXPECT_EQ(weak(0, 1, 11), 614);
    // The same formula at column 10 gives 1843, still below the limit.
    EXPECT_EQ(weak(0, 1, 10), 3 * (4095 - 1023) * 2 * 10 / 100);
}

TEST(EdgeDetect, AnyShapeRunsAndStaysInRange)
{
    // Radius 16 is larger than every side here, yet a flat picture must still equal its blur.
    for (auto [w, h] : {std::pair{1, 1}, {1, 6}, {6, 1}, {2, 3}})
        for (int radius : {2, 3, 16}) {
            TPixelArray planes = Flat(w, h, 1234);
            TEdgeDetect().Apply(planes, w, h, 100, radius, 100);
            EXPECT_TRUE(SamePicture(planes, Flat(w, h, 0), w, h));
        }
}
