/*
 * Checks rotation with its automatic zoom, and the two mirrors. The central test takes the start
 * position and steps from Mapping, walks the output pixels itself and recomputes each sample from
 * a sharpened copy of the source, so it relies on Mapping being right. Mapping is therefore tested
 * on its own against known numbers, and the direction of the turn with a simple ramp. Rotate and
 * the mirrors change the picture in place.
 */
#include "Rotation.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

TPixelArray Texture(int width, int height)
{
    return Fixture::Woven(width, height, {613, 1409, 211, 7});
}

TEST(Rotation, ZoomAndFirstSamplePosition)
{
    struct Case {
        int w, h, angle;
        double zoom, x, y;
    };
    // The zoom is the largest at which the turned frame still fits: 1 / (cos 10° + 800 / 600 x sin
    // 10°) = 0.822139. Its height then fills the source exactly, leaving 33.31 columns free on
    // either side at +10, and the first sample lies 0.822139 x 800 x sin 10° = 114.21 rows down.
    for (const Case c : {Case{800, 600, 10, 0.822139, 33.3114, 114.2104},
                         Case{800, 600, -10, 0.822139, 118.9692, 0.0}}) {
        SCOPED_TRACE(c.angle);
        const TRotation::TMapping m = TRotation::Mapping(c.w, c.h, c.angle);
        // The tolerance is half a unit of the sixth decimal, the precision of the listed zooms.
        EXPECT_NEAR(m.Zoom, c.zoom, 5e-7);
        EXPECT_NEAR(double(m.StartX) / 65536, c.x, 1e-4);
        EXPECT_NEAR(double(m.StartY) / 65536, c.y, 1e-4);
    }
    EXPECT_NEAR(TRotation::Mapping(300, 300, 45).Zoom, 0.707107, 5e-7);
    EXPECT_NEAR(TRotation::Mapping(300, 300, -45).Zoom, 0.707107, 5e-7);
}

TEST(Rotation, PositiveAnglesTurnClockwise)
{
    // A vertical ramp: a clockwise turn brings darker content (from above) to
    // the right of the centre and brighter content to its left.
    const int w = 41, h = 41;
    TPixelArray planes(h, w);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                planes(p, y, x) = static_cast<uint16_t>(1000 + 50 * y);
    TRotation().Rotate(planes, w, h, 20);
    EXPECT_LT(planes(0, 20, 30), planes(0, 20, 20));
    EXPECT_GT(planes(0, 20, 10), planes(0, 20, 20));
    EXPECT_NEAR(planes(0, 20, 20), 2000, 30);
}

TEST(Rotation, SamplesThePreSharpenedSourceBilinearly)
{
    const int w = 13, h = 9;
    const TPixelArray source = Texture(w, h);
    for (const int angle : {7, -30}) {
        SCOPED_TRACE(angle);
        TPixelArray planes = source;
        TRotation().Rotate(planes, w, h, angle);
        // Inner samples (3 s - m) div 2, limited to 4095 and then to 0.
        auto sharpened = [&](int p, int y, int x) {
            // Neighbours are read from the untouched source, and border samples pass through
            // unsharpened.
            const int s = source(p, y, x);
            if (y < 1 || y > h - 2 || x < 1 || x > w - 2)
                return s;
            const int m = (source(p, y - 1, x) + source(p, y + 1, x) + source(p, y, x - 1) +
                           source(p, y, x + 1)) >>
                          2;
            return std::max(std::min((3 * s - m) / 2, 4095), 0);
        };
        const TRotation::TMapping m = TRotation::Mapping(w, h, angle);
        int checked = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                // Positions are 16.16 numbers computed from the start for each pixel, with 8 bits
                // of the fraction used as weight.
                const int64_t px = m.StartX + r * m.DxRow + c * m.DxColumn;
                const int64_t py = m.StartY + r * m.DyRow + c * m.DyColumn;
                if (px < 0 || py < 0 || (px >> 16) >= w || (py >> 16) >= h)
                    continue;  // a rounding step outside the picture at the tight corner
                const int xi = int(px >> 16), yi = int(py >> 16);
                const int xn = std::min(xi + 1, w - 1), yn = std::min(yi + 1, h - 1);
                const int fx = int(px >> 8) & 255, fy = int(py >> 8) & 255;
                for (int p = 0; p < 3; ++p) {
                    // Both directions carry weights adding up to 256, so the final shift by 16
                    // restores the sample range.
                    const int upper = sharpened(p, yi, xi) * (256 - fx) + sharpened(p, yi, xn) * fx;
                    const int lower = sharpened(p, yn, xi) * (256 - fx) + sharpened(p, yn, xn) * fx;
                    ASSERT_EQ(planes(p, r, c), (upper * (256 - fy) + lower * fy) >> 16)
                        << r << " " << c;
                }
                ++checked;
            }
        // Limits the skipped positions to two; otherwise a wrong mapping could leave most pixels
        // unchecked and still pass.
        EXPECT_GE(checked, w * h - 2);
    }
}

TEST(Rotation, AngleZeroDoesNothingAndUniformStaysUniform)
{
    TRotation filter;
    int reports = 0;
    filter.OnProgress = [&](const void*, double) { ++reports; };
    const TPixelArray texture = Texture(9, 7);
    TPixelArray planes = texture;
    filter.Rotate(planes, 9, 7, 0);
    EXPECT_EQ(planes, texture);
    EXPECT_EQ(reports, 0);

    struct Size {
        int w, h;
    };
    for (const Size s : {Size{9, 7}, Size{2, 13}, Size{1, 1}, Size{40, 3}})
        for (const int angle : {1, 10, -17, 45, -45}) {
            SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << " angle " << angle);
            // The planes hold the upper limit, a middle value and 0. Weights that did not add up,
            // or a read outside the picture, could show as a changed sample.
            TPixelArray uniform(s.h, s.w);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < s.h; ++y)
                    for (int x = 0; x < s.w; ++x)
                        uniform(p, y, x) = static_cast<uint16_t>(p == 0 ? 4095 : p == 1 ? 1717 : 0);
            TPixelArray turned = uniform;
            std::vector<double> fractions;
            // Set anew in each round, because the handler refers to that round's own list.
            filter.OnProgress = [&](const void*, double f) { fractions.push_back(f); };
            filter.Rotate(turned, s.w, s.h, angle);
            EXPECT_EQ(turned, uniform);
            ASSERT_EQ(fractions.size(), size_t(s.h));
            EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        }
}

TEST(Rotation, MirrorsSwapAndUndoThemselves)
{
    // Five columns leave a middle one that must stay in place; the vertical test does the same
    // with five rows.
    const TPixelArray source = Texture(5, 4);
    TRotation filter;
    TPixelArray planes = source;
    filter.MirrorHorizontal(planes, 5, 4);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(planes(p, y, x), source(p, y, 4 - x));
    filter.MirrorHorizontal(planes, 5, 4);
    EXPECT_EQ(planes, source);

    const TPixelArray odd = Texture(3, 5);
    planes = odd;
    filter.MirrorVertical(planes, 3, 5);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(planes(p, y, x), odd(p, 4 - y, x));
    filter.MirrorVertical(planes, 3, 5);
    EXPECT_EQ(planes, odd);
}

}  // namespace
