/*
 * Checks TSharpenBlur on small synthetic pictures, each filter call changing its picture in place.
 * Fixed tables pin the blurs of a step edge, a brute-force weighted mean pins the smart blur, and
 * sharpening is recomputed from a separately blurred copy. Further tests count the progress events
 * and confirm that flat pictures, or any picture at strength 0, come back unchanged. Step and the
 * row and column builders feed several tests; all the tests build their own filters and pictures,
 * so they can run in any order.
 */
#include "SharpenBlur.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using Row = std::vector<int>;

// Height rows, each the given row (so the columns are constant); all planes.
TPixelArray Rows(const Row& row, int height)
{
    // The array takes height first, while the filter calls take width before height. Swapping
    // either order would describe a different picture.
    TPixelArray planes(height, int(row.size()));
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (size_t x = 0; x < row.size(); ++x)
                planes(p, y, int(x)) = static_cast<uint16_t>(row[x]);
    return planes;
}

// The transpose: Width columns, each the given column.
TPixelArray Columns(const Row& column, int width)
{
    TPixelArray planes(int(column.size()), width);
    for (int p = 0; p < 3; ++p)
        for (size_t y = 0; y < column.size(); ++y)
            for (int x = 0; x < width; ++x)
                planes(p, int(y), x) = static_cast<uint16_t>(column[y]);
    return planes;
}

TPixelArray Texture(int width, int height)
{
    return Fixture::Woven(width, height, {977, 1511, 331, 13});
}

// Collects the reported fractions in call order. The handler captures this, so a Progress must
// stay in place and outlive every filter call that may report to it; the tests declare it before
// the filter for that reason.
struct Progress {
    std::vector<double> fractions;
    TProgressEvent Event()
    {
        return [this](const void*, double f) { fractions.push_back(f); };
    }
};

const Row Step = {0, 0, 0, 0, 4000, 4000, 4000, 4000};

TEST(SharpenBlur, RowsOfAStepMatchTheTable)
{
    // Standard means Blur, which works in both directions; Horizontal means BlurHorizontal, whose
    // cases are repeated through BlurVertical on the transpose.
    enum Kind { Standard, Horizontal };
    struct Case {
        Kind kind;
        int radius, strength;
        Row expected;
    };
    // The responses are not mirrored about the edge between columns 3 and 4: for Horizontal radius
    // 1 those columns hold 500 and 1500, where a centred kernel would make them add up to 4000.
    // Strength is not one final mix either. At column 4, averaging the source 4000 with the full
    // radius 4 blur of 250 would give 2125, but strength 50 expects 1562.
    const Case cases[] = {
        {Horizontal, 1, 100, {0, 0, 0, 500, 1500, 2500, 3500, 4000}},
        {Horizontal, 2, 100, {0, 0, 250, 750, 1500, 2500, 3250, 3750}},
        {Standard, 1, 100, {0, 0, 0, 0, 2000, 4000, 4000, 4000}},
        {Standard, 2, 100, {0, 0, 0, 0, 1000, 3000, 4000, 4000}},
        {Standard, 3, 100, {0, 0, 0, 0, 500, 2000, 3500, 4000}},
        {Standard, 4, 100, {0, 0, 0, 0, 250, 1250, 2750, 3750}},
        {Standard, 5, 100, {0, 0, 0, 125, 625, 1500, 2500, 3375}},
        {Standard, 4, 50, {0, 0, 0, 0, 1562, 2812, 3687, 3937}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.kind == Standard ? "Blur " : "BlurHorizontal ")
                                        << c.radius << " strength " << c.strength);
        TSharpenBlur filter;
        // Constant columns are unaffected by vertical averaging, so even for Blur the table shows
        // the horizontal response alone.
        TPixelArray planes = Rows(Step, 3);
        if (c.kind == Standard)
            filter.Blur(planes, c.radius, c.strength, 8, 3);
        else
            filter.BlurHorizontal(planes, c.radius, c.strength, 8, 3);
        EXPECT_EQ(planes, Rows(c.expected, 3));
        // Down the columns of the transposed picture the vertical blur agrees.
        if (c.kind == Horizontal) {
            TPixelArray transposed = Columns(Step, 3);
            filter.BlurVertical(transposed, c.radius, c.strength, 3, 8);
            EXPECT_EQ(transposed, Columns(c.expected, 3));
        }
        // The standard blur treats the two directions alike.
        if (c.kind == Standard) {
            TPixelArray transposed = Columns(Step, 3);
            filter.Blur(transposed, c.radius, c.strength, 3, 8);
            EXPECT_EQ(transposed, Columns(c.expected, 3));
        }
    }
}

TEST(SharpenBlur, ProgressTotalsEndAtOne)
{
    const int w = 9, h = 5;
    struct Case {
        int radius;
        bool directional;
        int64_t steps;
    };
    // The totals depend on size and radius: with w = 9 and h = 5, radius 1 gives 27 + 60 = 87
    // events and radius 2 gives 54 + 60 = 114. Radii 4 and 17 share 198, so the count stops
    // growing with the radius there.
    for (const Case c : {Case{1, false, 3 * w + 12 * h}, Case{2, false, 6 * w + 12 * h},
                         Case{3, false, 9 * w + 18 * h}, Case{4, false, 12 * w + 18 * h},
                         Case{17, false, 12 * w + 18 * h}, Case{3, true, 6 * h}}) {
        SCOPED_TRACE(c.radius);
        Progress progress;
        TSharpenBlur filter;
        filter.OnProgress = progress.Event();
        TPixelArray planes = Texture(w, h);
        if (c.directional)
            filter.BlurHorizontal(planes, c.radius, 40, w, h);
        else
            filter.Blur(planes, c.radius, 40, w, h);
        ASSERT_EQ(int64_t(progress.fractions.size()), c.steps);
        EXPECT_DOUBLE_EQ(progress.fractions.back(), 1.0);
        // The first event must already count one finished step out of the whole total, not a
        // fraction of the current pass.
        EXPECT_DOUBLE_EQ(progress.fractions.front(), 1.0 / double(c.steps));
    }
    Progress vertical, smart, sharpen;
    TSharpenBlur filter;
    // This picture is filtered three times in a row without a reset, which is fine because only
    // the event counts are checked.
    TPixelArray planes = Texture(w, h);
    filter.OnProgress = vertical.Event();
    filter.BlurVertical(planes, 2, 100, w, h);
    EXPECT_EQ(vertical.fractions.size(), size_t(6 * w));
    filter.OnProgress = smart.Event();
    filter.SmartBlur(planes, 2, 32, 100, w, h);
    EXPECT_EQ(smart.fractions.size(), size_t(3 * h));
    filter.OnProgress = sharpen.Event();
    filter.SharpenVertical(planes, 2, 100, w, h);  // only the inner blur reports
    EXPECT_EQ(sharpen.fractions.size(), size_t(6 * w));
    EXPECT_DOUBLE_EQ(sharpen.fractions.back(), 1.0);
}

// The smart blur literally, for one plane.
int LiteralSmart(const TPixelArray& planes, int p, int y, int x, int w, int h, int radius,
                 int tolerance, int strength)
{
    const int64_t c = planes(p, y, x);
    int64_t a = 0, b = 0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            // Coordinates past a border repeat the border sample, and each repeat counts in the
            // mean.
            const int64_t v = planes(p, std::clamp(y + dy, 0, h - 1), std::clamp(x + dx, 0, w - 1));
            // The weight falls linearly to 0 at a difference of 8 * tolerance: with tolerance 2, a
            // difference of 10 weighs 16 - 10 = 6 and one of 16 or more weighs nothing. The centre
            // itself weighs 8 * tolerance, so b is above 0 for any positive tolerance.
            const int64_t weight = std::max<int64_t>(8 * tolerance - std::abs(c - v), 0);
            a += v * weight;
            b += weight;
        }
    // Both divisions truncate, so their order is part of the expected result. The 64-bit sums
    // matter: at radius 5 and tolerance 256, a * strength can pass 10^11.
    return int((a * strength / b + (100 - strength) * c) / 100);
}

TEST(SharpenBlur, SmartBlurIsTheWeightedMeanOfCloseSamples)
{
    const int w = 7, h = 6;
    struct Case {
        int radius, tolerance, strength;
    };
    // Radii 5 and 8 reach past the borders of the 7 x 6 picture, which exercises the repeated
    // border samples.
    for (const Case c : {Case{1, 32, 100}, Case{2, 2, 70}, Case{5, 256, 100}, Case{8, 100, 33}}) {
        SCOPED_TRACE(testing::Message() << c.radius << " " << c.tolerance << " " << c.strength);
        const TPixelArray source = Texture(w, h);
        TPixelArray planes = source;
        TSharpenBlur().SmartBlur(planes, c.radius, c.tolerance, c.strength, w, h);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(planes(p, y, x), LiteralSmart(source, p, y, x, w, h, c.radius,
                                                            c.tolerance, c.strength))
                        << p << " " << y << " " << x;
    }
    // An edge far beyond the tolerance survives: the step keeps its sides.
    TPixelArray step = Rows(Step, 4);
    // Tolerance 32 gives weight 0 from a difference of 256 on, far below the 4000 of the step, so
    // each side averages only its own equal samples.
    TSharpenBlur().SmartBlur(step, 3, 32, 100, 8, 4);
    EXPECT_EQ(step, Rows(Step, 4));
}

TEST(SharpenBlur, SharpenMovesAwayFromTheBlurAndClamps)
{
    const int w = 9, h = 4;
    const Row row = {1000, 1000, 1000, 1000, 3000, 3000, 3000, 3000, 3000};
    TPixelArray blurred = Rows(row, h);
    // The reference blur runs at full strength; the 60 of the sharpening scales only the distance
    // from it.
    TSharpenBlur().BlurHorizontal(blurred, 2, 100, w, h);
    TPixelArray planes = Rows(row, h);
    TSharpenBlur().SharpenHorizontal(planes, 2, 60, w, h);
    for (int x = 0; x < w; ++x) {
        const int p = row[x], b = blurred(0, 0, x);
        // A sample of 1000 with a blur of 1375 becomes 1000 - 60 * 375 / 100 = 775. Reading the
        // blur from plane 0, row 0 serves for plane 1, row 2 because all rows and planes start
        // equal.
        EXPECT_EQ(planes(1, 2, x), ClampSample(p - 60 * (b - p) / 100)) << x;
    }
    // Full strength on a hard step: the dark side drops to 0, the bright side rises to 4095.
    const Row hard = {200, 200, 200, 200, 3900, 3900, 3900, 3900};
    TPixelArray clamped = Rows(hard, 3);
    TSharpenBlur().Sharpen(clamped, 4, 100, 8, 3);
    EXPECT_EQ(clamped(0, 1, 4), 4095);
    TPixelArray vertical = Columns(hard, 3);
    TSharpenBlur().SharpenVertical(vertical, 6, 100, 3, 8);
    // Row 3 is the last dark one. At full strength 200 reaches 0 once its blur is 400 or more.
    EXPECT_EQ(vertical(2, 3, 1), 0);
}

TEST(SharpenBlur, UniformPicturesAndZeroStrengthKeepEverySample)
{
    const int w = 6, h = 5;
    TPixelArray uniform(h, w);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                uniform(p, y, x) = static_cast<uint16_t>(p == 0 ? 0 : p == 1 ? 1234 : 4095);
    const TPixelArray texture = Texture(w, h);
    // One filter serves every operation and radius, so anything carried over from an earlier call
    // would show up as a changed sample.
    TSharpenBlur f;
    using Op = void (*)(TSharpenBlur&, TPixelArray&, int, int, int, int);
    // Captureless lambdas give all seven operations one signature; SmartBlur's extra tolerance is
    // fixed at 32.
    const Op ops[] = {
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.Blur(p, r, s, pw, ph);
        },
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.BlurHorizontal(p, r, s, pw, ph);
    },
             [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.BlurVertical(p, r, s, pw, ph);
    },
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.SmartBlur(p, r, 32, s, pw, ph);
        },
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.Sharpen(p, r, s, pw, ph);
        },
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.SharpenHorizontal(p, r, s, pw, ph);
        },
        [](TSharpenBlur& filter, TPixelArray& p, int r, int s, int pw, int ph) {
        filter.SharpenVertical(p, r, s, pw, ph);
        },
        };
    for (size_t i = 0; i < std::size(ops); ++i)
        for (const int radius : {1, 3, 12}) {
            SCOPED_TRACE(testing::Message() << "operation " << i << " radius " << radius);
            TPixelArray planes = uniform;
            ops[i](f, planes, radius, 100, w, h);
            EXPECT_EQ(planes, uniform);
            planes = texture;
            ops[i](f, planes, radius, 0, w, h);
            EXPECT_EQ(planes, texture);
        }
}

}  // namespace
