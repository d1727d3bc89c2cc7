/*
 * Checks resizing in its three modes, cropping and clearing, mostly by recomputing the expected
 * picture with slow, literal code. Mode 0 takes the nearest pixel, mode 1 interpolates and mode 2
 * is the smart enlargement. The literal versions build on each other: SmartLiteral fills a doubled
 * grid and hands it to Supersampled, which also serves the test of mode 1. A filter is loaded
 * once, then Resize or Crop replaces its Planes, Width and Height, so later calls start from the
 * earlier result.
 */
#include "ResizeCrop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
TResizeCrop Loaded(const TPixelArray& planes, int width, int height)
{
    TResizeCrop filter;
    filter.Width = width;
    filter.Height = height;
    filter.Load(planes);
    return filter;
}

// The expected columns follow a 16.16 step cut down to a whole number. From 4 to 6 the step is
// 43690, and output column 3 sits at 131070, just under 2 x 65536, so it takes source column 1
// where exact arithmetic would give 2.
TEST(ResizeCrop, NearestPixelColumns)
{
    struct Case {
        int from, to;
        std::vector<int> columns;
    };
    // Samples of 100 x column + plane tell both the source column and the plane, so swapped planes
    // would fail as well.
    for (const Case& c : {Case{4, 6, {0, 0, 1, 1, 2, 3}}, Case{6, 4, {0, 1, 3, 4}}}) {
        TPixelArray planes(2, c.from);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < c.from; ++x)
                    planes(p, y, x) = static_cast<uint16_t>(100 * x + p);
        TResizeCrop filter = Loaded(planes, c.from, 2);
        filter.Resize(c.to, 2, 0);
        ASSERT_EQ(filter.Width, c.to);
        ASSERT_EQ(filter.Height, 2);
        for (int p = 0; p < 3; ++p)
            for (int x = 0; x < c.to; ++x)
                EXPECT_EQ(filter.Planes(p, 1, x), 100 * c.columns[x] + p) << c.from << "->" << c.to;
    }
}

// The half-pixel step is (4 x 65536) div 12 = 21845. Three steps reach 65535, one short of the
// next column, hence index 0 with fraction 255 in place of index 1 with fraction 0.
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
    TResizeCrop filter = Loaded(planes, 4, 1);
    filter.Resize(6, 1, 1);
    for (int c = 0; c < 6; ++c) {
        uint32_t sum = 0;
        for (const auto& position : positions[c]) {
            const int i = position[0], f = position[1];
            // The factor 2 x 256 stands for the two row samples, whose vertical weights add up to
            // 256 each. With two column samples of weight 256 the total is 2 to the 18th, which
            // the shift by 18 removes. The right neighbour of the last column is that column
            // itself.
            sum += 2 * 256 * (row[i] * (256 - f) + row[std::min(i + 1, 3)] * f);
        }
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(filter.Planes(p, 0, c), sum >> 18) << c;
    }
}

TEST(ResizeCrop, GreyStaysGreyAndAColourLosesOnlyTheTruncatedLuminance)
{
    struct Size {
        int w, h;
    };
    // From 5 x 4 these sizes grow both ways, shrink both ways, keep the width while growing in
    // height, and collapse to one pixel.
    for (const Size to : {Size{9, 7}, Size{3, 2}, Size{5, 9}, Size{1, 1}})
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << to.w << "x" << to.h << " mode " << mode);
            const TPixelArray grey = Fill(5, 4, 2345, 2345, 2345);
            TResizeCrop filter = Loaded(grey, 5, 4);
            filter.Resize(to.w, to.h, mode);
            EXPECT_EQ(filter.Planes, Fill(to.w, to.h, 2345, 2345, 2345));

            // 1000 + 2001 + 3003 = 6004 leaves 1 in the luminance division,
            // which the interpolation takes from blue; nearest pixel keeps it.
            TResizeCrop coloured = Loaded(Fill(5, 4, 1000, 2001, 3003), 5, 4);
            coloured.Resize(to.w, to.h, mode);
            // Colour is not compared in smart mode unless the width shrinks, where the result
            // equals mode 1. Blue is rebuilt as 3 x 2001 - 1000 - 2001 = 3002.
            if (mode == 0) {
                EXPECT_EQ(coloured.Planes, Fill(to.w, to.h, 1000, 2001, 3003));
            } else if (mode == 1 || to.w < 5) {
                EXPECT_EQ(coloured.Planes, Fill(to.w, to.h, 1000, 2001, 3002));
            }
        }
    // The blue sample is limited to 0.
    TResizeCrop dark = Loaded(Fill(3, 3, 4095, 4095, 1), 3, 3);
    // The luminance is 8191 div 3 = 2730, so blue becomes 3 x 2730 - 4095 - 4095 = 0 and its
    // original 1 is lost.
    dark.Resize(4, 4, 1);
    EXPECT_EQ(dark.Planes, Fill(4, 4, 4095, 4095, 0));
    // A single source row and column run the smart mode's edge copies alone.
    TResizeCrop single = Loaded(Fill(1, 1, 700, 700, 700), 1, 1);
    single.Resize(3, 2, 2);
    EXPECT_EQ(single.Planes, Fill(3, 2, 700, 700, 700));
}

// A repeatable pattern that differs by plane; the remainder by 4096 keeps the samples within
// 0..4095.
TPixelArray Texture(int width, int height)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) =
                    static_cast<uint16_t>((x * 577 + y * 1181 + p * 997 + x * x * y) % 4096);
    return planes;
}

using Grid = std::vector<std::vector<int>>;

int Clamp(int v)
{
    return std::clamp(v, 0, 4095);
}

// The supersampled interpolation literally: four bilinear samples per output,
// positions from 32-bit accumulators.
Grid Supersampled(const Grid& s, int w, int h, int nw, int nh)
{
    // Half an output pixel in 16.16 source units. The division rounds down, so the last position,
    // (2 x nw - 1) steps, stays below w x 65536 and its index never passes w - 1.
    const uint32_t sx = (uint32_t(w) << 16) / (2 * nw), sy = (uint32_t(h) << 16) / (2 * nh);
    Grid out(nh, std::vector<int>(nw));
    // Fractions are cut to 8 bits, so the four weights of one sample add up to 65536 and those of
    // four samples to 2 to the 18th. With input in 0..4095 the total stays below 2 to the 30th and
    // fits an int.
    auto bilinear = [&](uint32_t X, uint32_t Y) {
        const int xi = X >> 16, fx = (X & 65535) >> 8, xn = std::min(xi + 1, w - 1);
        const int yi = Y >> 16, fy = (Y & 65535) >> 8, yn = std::min(yi + 1, h - 1);
        return s[yi][xi] * (256 - fx) * (256 - fy) + s[yi][xn] * fx * (256 - fy) +
               s[yn][xi] * (256 - fx) * fy + s[yn][xn] * fx * fy;
    };
    for (int r = 0; r < nh; ++r)
        for (int c = 0; c < nw; ++c) {
            const uint32_t y0 = 2 * r * sy, y1 = y0 + sy, x0 = 2 * c * sx, x1 = x0 + sx;
            out[r][c] =
                (bilinear(x0, y0) + bilinear(x1, y0) + bilinear(x0, y1) + bilinear(x1, y1)) >> 18;
        }
    return out;
}

Grid PlaneOf(const TPixelArray& planes, int p, int w, int h)
{
    Grid g(h, std::vector<int>(w));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g[y][x] = planes(p, y, x);
    return g;
}

TEST(ResizeCrop, InterpolationSmoothsOnlyTheColourDifferences)
{
    const int w = 5, h = 4, nw = 8, nh = 6;
    const TPixelArray source = Texture(w, h);
    // Copying luminance here just gives the difference grids their size; the loop below sets their
    // values.
    Grid luminance(h, std::vector<int>(w)), dr = luminance, dg = luminance;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = source(0, y, x), g = source(1, y, x), b = source(2, y, x);
            luminance[y][x] = (r + g + b) / 3;
            // The offset of 4095 moves the differences from -4095..4095 to 0..8190, so the
            // averaging works on non-negative numbers. It is taken off again before red and green
            // are rebuilt.
            dr[y][x] = luminance[y][x] - r + 4095;
            dg[y][x] = luminance[y][x] - g + 4095;
        }
    for (Grid* v : {&dr, &dg}) {
        Grid& q = *v;
        // Both passes work in place, and their direction matters. This one runs forward and reads
        // right and below, the next runs backward and reads left and above, so neither reads a
        // value it has already replaced. Together they smooth around the sample without shifting
        // it.
        for (int y = 0; y <= h - 2; ++y)
            for (int x = 0; x <= w - 2; ++x)
                q[y][x] = (q[y][x] + q[y][x + 1] + q[y + 1][x] + q[y + 1][x + 1]) >> 2;
        for (int y = h - 1; y >= 1; --y)
            for (int x = w - 1; x >= 1; --x)
                q[y][x] = (q[y][x] + q[y][x - 1] + q[y - 1][x] + q[y - 1][x - 1]) >> 2;
    }
    Grid rgb[3] = {luminance, luminance, luminance};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int l = luminance[y][x];
            // Luminance itself is not smoothed, so edges in brightness stay sharp. Blue comes last
            // because it takes what the limited red and green leave of three times the luminance.
            rgb[0][y][x] = Clamp(l - (dr[y][x] - 4095));
            rgb[1][y][x] = Clamp(l - (dg[y][x] - 4095));
            rgb[2][y][x] = Clamp(3 * l - rgb[0][y][x] - rgb[1][y][x]);
        }
    TResizeCrop filter = Loaded(source, w, h);
    filter.Resize(nw, nh, 1);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(PlaneOf(filter.Planes, p, nw, nh), Supersampled(rgb[p], w, h, nw, nh)) << p;
}

// The smart mode literally for one plane: the doubled grid with its
// edge-directed fill, the interpolation, then the mild sharpening.
Grid SmartLiteral(const Grid& s, int w, int h, int nw, int nh)
{
    // Source samples go to the even rows and columns; -1 marks the cells that the passes below
    // must fill.
    Grid g(2 * h, std::vector<int>(2 * w, -1));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g[2 * y][2 * x] = s[y][x];
    // Inner samples are sharpened from s, not from g, so one sharpened sample does not influence
    // the next. Border samples lack a neighbour and keep their value.
    for (int y = 1; y <= h - 2; ++y)
        for (int x = 1; x <= w - 2; ++x)
            g[2 * y][2 * x] =
                Clamp(2 * s[y][x] - ((s[y - 1][x] + s[y + 1][x] + s[y][x - 1] + s[y][x + 1]) >> 2));
    // P and Q are the two middle values of the four inputs. The mean moves halfway to the farther
    // one, and to Q when both are equally far. For 0, 400, 400, 400 the mean 300 becomes 350, so a
    // single outlier pulls less.
    auto fill = [](int a, int b, int d, int e) {
        const int avg = (a + b + d + e) >> 2;
        const int P = std::max(std::min(a, b), std::min(d, e)),
                  Q = std::min(std::max(a, b), std::max(d, e));
        return std::abs(avg - Q) >= std::abs(avg - P) ? (avg + Q) >> 1 : (avg + P) >> 1;
    };
    // Cells between four source samples come first, because the two later passes read them as
    // neighbours.
    for (int y = 0; y <= h - 2; ++y) {
        for (int x = 0; x <= w - 2; ++x)
            g[2 * y + 1][2 * x + 1] = fill(g[2 * y][2 * x], g[2 * y][2 * x + 2],
                                           g[2 * y + 2][2 * x], g[2 * y + 2][2 * x + 2]);
        g[2 * y + 1][2 * w - 1] = g[2 * y][2 * w - 2];
    }
    // The bottom row has to be copied before the next loop, whose last round reads it as the row
    // below. Row 0 has nothing above it, so its odd cells repeat the sample to their left.
    for (int x = 0; x < w; ++x) {
        g[2 * h - 1][2 * x + 1] = g[2 * h - 2][2 * x];
        g[0][2 * x + 1] = g[0][2 * x];
    }
    for (int y = 1; y <= h - 1; ++y) {
        for (int x = 0; x <= w - 2; ++x)
            g[2 * y][2 * x + 1] = fill(g[2 * y - 1][2 * x + 1], g[2 * y][2 * x],
                                       g[2 * y][2 * x + 2], g[2 * y + 1][2 * x + 1]);
        g[2 * y][2 * w - 1] = g[2 * y][2 * w - 2];
    }
    // Fills the cells between two vertically adjacent samples, using the diagonal cells on either
    // side. Column 0 has no left neighbour and copies from above.
    for (int y = 0; y <= h - 2; ++y) {
        for (int x = 1; x <= w - 1; ++x)
            g[2 * y + 1][2 * x] = fill(g[2 * y][2 * x], g[2 * y + 1][2 * x - 1],
                                       g[2 * y + 1][2 * x + 1], g[2 * y + 2][2 * x]);
        g[2 * y + 1][0] = g[2 * y][0];
    }
    for (int x = 0; x < w; ++x)
        g[2 * h - 1][2 * x] = g[2 * h - 2][2 * x];
    const Grid o = Supersampled(g, 2 * w, 2 * h, nw, nh);
    Grid t = o;
    // In a flat area (3v - v) / 2 gives v back, so brightness is kept. Reading o and writing t
    // keeps sharpened values out of the neighbour means; an output under 3 pixels in either
    // direction is left unsharpened.
    for (int y = 1; y <= nh - 2; ++y)
        for (int x = 1; x <= nw - 2; ++x)
            t[y][x] = Clamp(
                (3 * o[y][x] - ((o[y - 1][x] + o[y + 1][x] + o[y][x - 1] + o[y][x + 1]) >> 2)) / 2);
    return t;
}

TEST(ResizeCrop, SmartModeDoublesEdgeDirectedThenInterpolatesAndSharpens)
{
    struct Case {
        int w, h, nw, nh;
    };
    // None of these shrinks the width, since the smart mode then becomes plain interpolation. The
    // second shrinks the height alone, and the third has one source row, where the edge copies do
    // the filling.
    for (const Case c : {Case{5, 4, 9, 7}, Case{4, 6, 4, 3}, Case{3, 1, 7, 2}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.nw << "x" << c.nh);
        const TPixelArray source = Texture(c.w, c.h);
        TResizeCrop filter = Loaded(source, c.w, c.h);
        filter.Resize(c.nw, c.nh, 2);
        for (int p = 0; p < 3; ++p)
            EXPECT_EQ(PlaneOf(filter.Planes, p, c.nw, c.nh),
                      SmartLiteral(PlaneOf(source, p, c.w, c.h), c.w, c.h, c.nw, c.nh))
                << p;
    }
}

TEST(ResizeCrop, SmartModeShrinkingTheWidthIsTheInterpolation)
{
    const TPixelArray source = Texture(8, 5);
    TResizeCrop smart = Loaded(source, 8, 5), plain = Loaded(source, 8, 5);
    // The height grows while the width shrinks, so equality here shows that the width alone
    // decides; the sizes further down reverse both.
    smart.Resize(6, 9, 2);
    plain.Resize(6, 9, 1);
    EXPECT_EQ(smart.Planes, plain.Planes);
    // Growing, the smart mode differs from it and stays in range.
    TResizeCrop grown = Loaded(source, 8, 5), interpolated = Loaded(source, 8, 5);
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
    struct Case {
        int mode, w, h, nw, nh;
        int64_t total;
    };
    // The smart totals depend on the two heights and not on the widths: 54 x 4 + 36 x 7 - 75 =
    // 393, and 54 x 2 + 36 x 3 - 75 = 141.
    for (const Case c :
         {Case{0, 5, 4, 9, 7, 9 * 7}, Case{1, 5, 4, 3, 7, 3 * 4 + 27 * 7},
          Case{2, 5, 4, 9, 7, 54 * 4 + 36 * 7 - 75}, Case{2, 6, 2, 6, 3, 54 * 2 + 36 * 3 - 75}}) {
        SCOPED_TRACE(c.mode);
        std::vector<double> fractions;
        TResizeCrop filter = Loaded(Texture(c.w, c.h), c.w, c.h);
        filter.OnProgress = [&](const void* sender, double f) {
            EXPECT_EQ(sender, &filter);
            fractions.push_back(f);
        };
        filter.Resize(c.nw, c.nh, c.mode);
        ASSERT_FALSE(fractions.empty());
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
        // Each call reports after each step of size 1, 2, 5 or 9: the first
        // fraction tells the total.
        EXPECT_NEAR(fractions.back() / fractions.front(), double(c.total) / (c.mode == 0 ? 2 : 1),
                    1e-9);
    }
    // A source of one row: the steps actually taken are the total.
    std::vector<double> oneRow;
    TResizeCrop thin = Loaded(Texture(3, 1), 3, 1);
    thin.OnProgress = [&](const void*, double f) { oneRow.push_back(f); };
    thin.Resize(4, 1, 2);
    EXPECT_DOUBLE_EQ(oneRow.back(), 1.0);
    for (const double f : oneRow)
        EXPECT_LE(f, 1.0);

    // An unchanged size must leave the samples alone even in smart mode, whose sharpening would
    // otherwise alter them.
    for (int mode = 0; mode < 3; ++mode) {
        const TPixelArray source = Texture(5, 4);
        TResizeCrop same = Loaded(source, 5, 4);
        int reports = 0;
        same.OnProgress = [&](const void*, double) { ++reports; };
        same.Resize(5, 4, mode);
        EXPECT_EQ(same.Planes, source);
        EXPECT_EQ(reports, 0);
    }
}

TEST(ResizeCrop, CropKeepsTheInnerRectangleAndClearEmpties)
{
    const TPixelArray source = Texture(10, 8);
    TResizeCrop filter = Loaded(source, 10, 8);
    // The amounts are left, right, top, bottom: 10 - 2 - 3 = 5 columns and 8 - 1 - 4 = 3 rows,
    // starting at column 2, row 1.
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
    // Left stays 4, the last of 5 columns, and top 7 is limited to 2, the last of 3 rows. Both add
    // to the offsets of the first crop.
    EXPECT_EQ(filter.Planes(1, 0, 0), source(1, 1 + 2, 2 + 4));
    filter.Clear();
    EXPECT_EQ(filter.Width, 0);
    EXPECT_EQ(filter.Height, 0);
    EXPECT_TRUE(filter.Planes.Empty());
}

}  // namespace
