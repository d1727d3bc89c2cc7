#include "DiffuseGlow.h"
#include "Fixtures.h"

#include "common/BoxBlur.h"

#include <gtest/gtest.h>

using namespace Fixture;

TEST(DiffuseGlow, ThresholdAndGain)
{
    EXPECT_EQ(TDiffuseGlow::Threshold(50), 1013);
    EXPECT_EQ(TDiffuseGlow::Gain(50, 50), 2059);
    EXPECT_EQ(TDiffuseGlow::Threshold(0), 0);
    EXPECT_EQ(TDiffuseGlow::Gain(100, 0), 4095);  // mask = brightness
    int smallest = 4095;
    for (int glow = 0; glow <= 100; ++glow)
        for (int clear = 0; clear <= 100; ++clear)
            smallest = std::min(smallest, TDiffuseGlow::Gain(glow, clear));
    EXPECT_EQ(smallest, 21);
}

TEST(DiffuseGlow, FlatPicturesGetTheirMaskAdded)
{
    // A flat picture has a flat mask, which the blur keeps, so each sample
    // shows P + mask blended by the strength.
    struct Case {
        int grey, glowAmount, clearAmount, glowStrength, expected;
    } cases[] = {
        {2000, 50, 50, 100, 2000 + 496},  // (2000 - 1013) x 2059 div 4095
        {2000, 50, 50, 50, (2000 + 2496) / 2},
        {1013, 50, 50, 100, 1013},  // at the threshold: no glow
        {4095, 50, 50, 100, 4095},  // 4095 + 1549, limited
        {0, 100, 0, 100, 0},        // black stays black
        {1500, 100, 0, 100, 3000},  // mask = brightness
        {1500, 100, 0, 0, 1500},
    };
    for (const Case& c : cases) {
        TPixelArray planes = Flat(9, 70, c.grey);
        TDiffuseGlow filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, 9, 70, c.glowAmount, c.clearAmount, c.glowStrength);
        EXPECT_TRUE(SamePicture(planes, Flat(9, 70, c.expected), 9, 70)) << c.grey;
        log.ExpectCompleteRun(size_t(BoxBlur::FourBoxBlurSteps(1, 9, 70, 32)));
    }
}

TEST(DiffuseGlow, StrengthZeroKeepsThePictureOfAnyShape)
{
    for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {70, 3}}) {
        const TPixelArray source = Textured(w, h);
        TPixelArray planes = source;
        TDiffuseGlow().Apply(planes, w, h, 80, 20, 0);
        EXPECT_TRUE(SamePicture(planes, source, w, h)) << w << " x " << h;
    }
}

TEST(DiffuseGlow, GlowOfAnEdgeSpreadsOverSixtyOnePixelsAndLeansRight)
{
    // Mask 0 left of column 100, 1000 from there on. Four boxes of window 16
    // spread the edge over 61 columns, each box moving it half a column right
    // (two columns in all).
    const int w = 200;
    std::vector<uint16_t> mask(w * 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x)
            mask[y * w + x] = x >= 100 ? 1000 : 0;
    TDiffuseGlow().Blur(mask, w, 2);
    for (int x = 0; x < w; ++x) {
        const int v = mask[x];
        // Output x reads mask columns x - 32 .. x + 28.
        if (x <= 100 - 29) {
            EXPECT_EQ(v, 0) << x;
        }
        if (x >= 100 + 32) {
            EXPECT_EQ(v, 1000) << x;
        }
        if (x > 0) {
            EXPECT_LE(mask[x - 1], v);
        }
    }
    EXPECT_LT(mask[100], 500);
    EXPECT_GT(mask[104], 500);
}
