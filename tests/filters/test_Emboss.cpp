/*
 * Checks the emboss filter against properties of simple pictures and against a literal second
 * computation. The reference blurs a copy, takes the difference of each pixel's plane sum and that
 * of one diagonal neighbour, and centres it on 2048. It then blends this one grey relief into
 * every plane of the unblurred source. Flat and step pictures pin down the mid level and the sign,
 * while the comparison covers borders and tiny shapes.
 */
#include "Emboss.h"
#include "Fixtures.h"

#include "common/BoxBlur.h"

#include <gtest/gtest.h>

using namespace Fixture;

namespace {

// The relief written out literally from the table of the four types.
TPixelArray ReferenceEmboss(const TPixelArray& source, int w, int h, int radius, int strength,
                            int type)
{
    // The blur is the shared one, so the comparison tests the relief and the blend, not the blur
    // itself.
    TPixelArray blurred = source;
    TProgressEvent none;
    TProgressCounter progress(none, nullptr, 0);
    BoxBlur::FourBoxBlur(blurred, w, h, radius, 100, progress);
    auto S = [&](int y, int x) { return blurred(0, y, x) + blurred(1, y, x) + blurred(2, y, x); };
    // Pictures one pixel wide or high have no diagonal neighbour and keep this mid level
    // throughout.
    std::vector<int> relief(w * h, 2048);
    if (w >= 2 && h >= 2) {
        // Types 0 and 1 compare with the row above, 2 and 3 with the row below; even types look
        // left, odd ones right.
        const int dy = type >= 2 ? 1 : -1, dx = type % 2 ? 1 : -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (y + dy >= 0 && y + dy < h && x + dx >= 0 && x + dx < w)
                    relief[y * w + x] = ClampSample((S(y, x) - S(y + dy, x + dx)) * radius + 2048);
        // The row and column whose neighbour would lie outside take their values from the next row
        // and column inward.
        const int row = dy < 0 ? 0 : h - 1, column = dx < 0 ? 0 : w - 1;
        // The corner is left out because its source in the border column is not filled yet. The
        // column loop below sets it from this finished row, so the row must come first. In a 2 x 2
        // picture all four pixels end up with the single computed value.
        for (int x = 0; x < w; ++x)
            if (x != column)
                relief[row * w + x] = relief[(row - dy) * w + x];
        for (int y = 0; y < h; ++y)
            relief[y * w + column] = relief[y * w + column - dx];
    }
    TPixelArray out(h, w);
    // At strength 70 a sample of 1000 under a relief of 2048 gives (30 x 1000 + 70 x 2048) div 100
    // = 1733.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out(p, y, x) = uint16_t(
                    ((100 - strength) * source(p, y, x) + strength * relief[y * w + x]) / 100);
    return out;
}

}  // namespace

TEST(Emboss, FlatBecomesMidGreyAndStrengthZeroKeepsThePicture)
{
    for (int type = 0; type < 4; ++type) {
        TPixelArray planes = Flat(12, 9, 300, 3000, 4095);
        TEmboss filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, 12, 9, 4, 100, type);
        EXPECT_TRUE(SamePicture(planes, Flat(12, 9, 2048), 12, 9)) << type;
        log.ExpectCompleteRun(size_t(BoxBlur::FourBoxBlurSteps(3, 12, 9, 4)));

        const TPixelArray source = Textured(12, 9);
        TPixelArray unchanged = source;
        TEmboss().Apply(unchanged, 12, 9, 3, 0, type);
        EXPECT_TRUE(SamePicture(unchanged, source, 12, 9)) << type;
    }
}

TEST(Emboss, StepBrighteningToTheLowerRight)
{
    // Bright right of column 8 and below row 6.
    TPixelArray planes(14, 16);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 16; ++x)
                planes(p, y, x) = (x >= 8 || y >= 6) ? 3000 : 500;
    TPixelArray upLeft = planes, bottomRight = planes;
    TEmboss().Apply(upLeft, 16, 14, 2, 100, TEmboss::UpLeft);
    TEmboss().Apply(bottomRight, 16, 14, 2, 100, TEmboss::BottomRight);
    int upMin = 4095, upMax = 0, downMin = 4095, downMax = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x) {
            upMin = std::min<int>(upMin, upLeft(0, y, x));
            upMax = std::max<int>(upMax, upLeft(0, y, x));
            downMin = std::min<int>(downMin, bottomRight(0, y, x));
            downMax = std::max<int>(downMax, bottomRight(0, y, x));
        }
    // Brightness never falls toward the lower right, so differences with the upper left neighbour
    // are zero or positive. The opposite type flips their sign and stays at or below 2048.
    EXPECT_EQ(upMin, 2048);
    EXPECT_EQ(upMax, 4095);
    EXPECT_EQ(downMin, 0);
    EXPECT_EQ(downMax, 2048);
}

TEST(Emboss, EveryTypeAndShapeMatchesTheLiteralRelief)
{
    // Strength 70 lets both the source and the relief show in the result.
    for (auto [w, h] : {std::pair{1, 1}, {1, 5}, {5, 1}, {2, 2}, {13, 10}})
        for (int type = 0; type < 4; ++type)
            for (int radius : {2, 16}) {
                const TPixelArray source = Textured(w, h);
                TPixelArray planes = source;
                TEmboss().Apply(planes, w, h, radius, 70, type);
                EXPECT_TRUE(
                    SamePicture(planes, ReferenceEmboss(source, w, h, radius, 70, type), w, h))
                    << w << " x " << h << " type " << type << " radius " << radius;
            }
}
