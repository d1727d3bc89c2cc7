/*
 * Loads a small picture into a fresh filter, runs Resize or Crop and compares the planes and size
 * with values worked out by hand. Resize takes a mode: 0 copies the nearest pixel, 1 interpolates,
 * and 2 is the smart mode, which matches the interpolation when the width shrinks. Uniform
 * pictures isolate the rounding of colours, while the texture shows where samples were taken from.
 */
#include "AIResizeCrop.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TPixelArray Fill(int width, int height, uint16_t r, uint16_t g, uint16_t b)
{
    TPixelArray planes(height, width);
    const uint16_t values[3] = {r, g, b};
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = values[p];
    return planes;
}

// Loads a copy of planes into a fresh filter.
TAIResizeCrop Loaded(const TPixelArray& planes, int width, int height)
{
    TAIResizeCrop filter;
    // Load is handed only the planes, so the matching size is set on the filter beforehand.
    filter.Width = width;
    filter.Height = height;
    filter.Load(planes);
    return filter;
}

TEST(ResizeCrop, NearestPixelColumns)
{
    struct Case { int from, to; std::vector<int> columns; };
    // Positions are cut to whole columns: from 6 to 4 they are 0, 1.5, 3 and 4.5, giving 0, 1, 3,
    // 4. From 4 to 6, column 3 lies at exactly 2 but 1 is expected, so the position has to fall
    // just short of 2, as it does with a step that is rounded down.
    for (const Case& c : {Case{4, 6, {0, 0, 1, 1, 2, 3}}, Case{6, 4, {0, 1, 3, 4}}}) {
        TPixelArray planes(2, c.from);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < c.from; ++x)
                    planes(p, y, x) = static_cast<uint16_t>(100 * x + p);
        TAIResizeCrop filter = Loaded(planes, c.from, 2);
        filter.Resize(c.to, 2, 0);
        ASSERT_EQ(filter.Width, c.to);
        ASSERT_EQ(filter.Height, 2);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < c.to; ++x)
                EXPECT_EQ(filter.Planes(p, 1, x), 100 * c.columns[x] + p) << c.from << "->" << c.to;
    }
}

TEST(ResizeCrop, InterpolationOfAGreyRowUsesTheListedPositions)
{
    // Positions (index, fraction) of the two samples of each output column
    // from 4 columns to 6; one row stays one row (both row positions on row 0).
    const int positions[6][2][2] = {{{0, 0}, {0, 85}},   {{0, 170}, {0, 255}}, {{1, 85}, {1, 170}},
                                    {{1, 255}, {2, 85}}, {{2, 170}, {2, 255}}, {{3, 85}, {3, 170}}};
    const int row[4] = {0, 1000, 3000, 4095};
    TPixelArray planes(1, 4);
    for (int p = 0; p < 3; ++p)
        for (int x = 0; x < 4; ++x)
            planes(p, 0, x) = static_cast<uint16_t>(row[x]);
    TAIResizeCrop filter = Loaded(planes, 4, 1);
    filter.Resize(6, 1, 1);
    for (int c = 0; c < 6; ++c) {
        uint32_t sum = 0;
        for (const auto& position : positions[c]) {
            const int i = position[0], f = position[1];
            // Both row positions lie on row 0 with weights that add up to 256, hence 2 * 256. The
            // four samples together weigh 4 * 256 * 256, which the shift by 18 takes out again.
            // Column 1 gives 512 * 1000 * (170 + 255) = 217600000, shifted to 830. The index limit
            // makes the last column its own right neighbour.
            sum += 2 * 256 * (row[i] * (256 - f) + row[std::min(i + 1, 3)] * f);
        }
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(filter.Planes(p, 0, c), sum >> 18) << c;
    }
}

TEST(ResizeCrop, GreyStaysGreyAndAColourLosesOnlyTheTruncatedLuminance)
{
    struct Size { int w, h; };
    for (const Size to : {Size{9, 7}, Size{3, 2}, Size{5, 9}, Size{1, 1}})
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << to.w << "x" << to.h << " mode " << mode);
            const TPixelArray grey = Fill(5, 4, 2345, 2345, 2345);
            TAIResizeCrop filter = Loaded(grey, 5, 4);
            filter.Resize(to.w, to.h, mode);
            EXPECT_EQ(filter.Planes, Fill(to.w, to.h, 2345, 2345, 2345));

            // 1000 + 2001 + 3003 = 6004 leaves 1 in the luminance division,
            // which the interpolation takes from blue; nearest pixel keeps it.
            TAIResizeCrop coloured = Loaded(Fill(5, 4, 1000, 2001, 3003), 5, 4);
            coloured.Resize(to.w, to.h, mode);
            // 6004 / 3 is cut to 2001, and 3 * 2001 - 1000 - 2001 gives the blue 3002. For mode 2
            // the colour is checked only at 3 x 2 and 1 x 1, where the width shrinks.
            if (mode == 0) {
                EXPECT_EQ(coloured.Planes, Fill(to.w, to.h, 1000, 2001, 3003));
            } else if (mode == 1 || to.w < 5) {
                EXPECT_EQ(coloured.Planes, Fill(to.w, to.h, 1000, 2001, 3002));
            }
        }
    // The blue sample is limited to 0.
    TAIResizeCrop dark = Loaded(Fill(3, 3, 4095, 4095, 1), 3, 3);
    dark.Resize(4, 4, 1);
    EXPECT_EQ(dark.Planes, Fill(4, 4, 4095, 4095, 0));
    // A single source row and column run the smart mode's edge copies alone.
    TAIResizeCrop single = Loaded(Fill(1, 1, 700, 700, 700), 1, 1);
    single.Resize(3, 2, 2);
    EXPECT_EQ(single.Planes, Fill(3, 2, 700, 700, 700));
}

TPixelArray Texture(int width, int height)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = static_cast<uint16_t>((x * 577 + y * 1181 + p * 997 + x * x * y) % 4096);
    return planes;
}

TEST(ResizeCrop, SmartModeShrinkingTheWidthIsTheInterpolation)
{
    const TPixelArray source = Texture(8, 5);
    TAIResizeCrop smart = Loaded(source, 8, 5), plain = Loaded(source, 8, 5);
    // The width alone decides: the modes agree here although the height grows from 5 to 9, and
    // they differ at 13 x 4 although the height shrinks.
    smart.Resize(6, 9, 2);
    plain.Resize(6, 9, 1);
    EXPECT_EQ(smart.Planes, plain.Planes);
    // Growing, the smart mode differs from it and stays in range.
    TAIResizeCrop grown = Loaded(source, 8, 5), interpolated = Loaded(source, 8, 5);
    grown.Resize(13, 4, 2);
    interpolated.Resize(13, 4, 1);
    EXPECT_NE(grown.Planes, interpolated.Planes);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 13; ++x)
                EXPECT_LE(grown.Planes(p, y, x), MaxSample);
}

TEST(ResizeCrop, ProgressTotalsAndTheCurrentSize)
{
    struct Case { int mode, w, h, nw, nh; int64_t total; };
    for (const Case c : {Case{0, 5, 4, 9, 7, 9 * 7}, Case{1, 5, 4, 3, 7, 3 * 4 + 27 * 7},
                         Case{2, 5, 4, 9, 7, 54 * 4 + 36 * 7 - 75}, Case{2, 6, 2, 6, 3, 54 * 2 + 36 * 3 - 75}}) {
        SCOPED_TRACE(c.mode);
        std::vector<double> fractions;
        TAIResizeCrop filter = Loaded(Texture(c.w, c.h), c.w, c.h);
        filter.OnProgress = [&](const void* sender, double f) {
            EXPECT_EQ(sender, &filter);
            fractions.push_back(f);
        };
        filter.Resize(c.nw, c.nh, c.mode);
        ASSERT_FALSE(fractions.empty());
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        // Each call reports after each step of size 1, 2, 5 or 9: the first
        // fraction tells the total.
        EXPECT_NEAR(fractions.back() / fractions.front(), double(c.total) / (c.mode == 0 ? 2 : 1), 1e-9);
    }
    // A source of one row: the steps actually taken are the total.
    std::vector<double> oneRow;
    TAIResizeCrop thin = Loaded(Texture(3, 1), 3, 1);
    thin.OnProgress = [&](const void*, double f) { oneRow.push_back(f); };
    thin.Resize(4, 1, 2);
    EXPECT_DOUBLE_EQ(oneRow.back(), 1.0);
    for (const double f : oneRow)
        EXPECT_LE(f, 1.0);

    for (int mode = 0; mode < 3; ++mode) {
        const TPixelArray source = Texture(5, 4);
        TAIResizeCrop same = Loaded(source, 5, 4);
        int reports = 0;
        same.OnProgress = [&](const void*, double) { ++reports; };
        // An unchanged size must return before any work. The pixel at column 4, row 0 is 2308,
        // 3305, 206; its sum 5819 leaves 2 when divided by 3, so a pass through the interpolation
        // would show in the planes.
        same.Resize(5, 4, mode);
        EXPECT_EQ(same.Planes, source);
        EXPECT_EQ(reports, 0);
    }
}

TEST(ResizeCrop, CropKeepsTheInnerRectangleAndClearEmpties)
{
    const TPixelArray source = Texture(10, 8);
    TAIResizeCrop filter = Loaded(source, 10, 8);
    // The amounts are left, right, top and bottom: 10 - 2 - 3 = 5 columns and 8 - 1 - 4 = 3 rows
    // remain.
    filter.Crop(2, 3, 1, 4);
    ASSERT_EQ(filter.Width, 5);
    ASSERT_EQ(filter.Height, 3);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                EXPECT_EQ(filter.Planes(p, y, x), source(p, y + 1, x + 2));
    // Amounts recorded on a larger picture leave one column and row.
    filter.Crop(4, 9, 7, 7);
    EXPECT_EQ(filter.Width, 1);
    EXPECT_EQ(filter.Height, 1);
    // On the 5 x 3 picture, left 4 leaves just the last column, and top 7 is limited to 2 so that
    // the last row stays; right and bottom can then take nothing more.
    EXPECT_EQ(filter.Planes(1, 0, 0), source(1, 1 + 2, 2 + 4));
    filter.Clear();
    EXPECT_EQ(filter.Width, 0);
    EXPECT_EQ(filter.Height, 0);
    EXPECT_TRUE(filter.Planes.Empty());
}

}  // namespace
