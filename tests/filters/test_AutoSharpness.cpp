/*
 * Tests TAutoSharpness::Apply, which rewrites planes in place, with hand-computed samples, with
 * properties such as untouched columns, and against an int-only model, LiteralAutoSharpness. The
 * model splits a plane into low-pass values and details, along rows and then along columns, and
 * scales the details so that the largest becomes 2047. It then rebuilds columns, then rows, and
 * blends the result with the source by strength. Since Apply overwrites its input, a comparison
 * needs the input copied or the expected planes computed first.
 */
#include "AutoSharpness.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

TEST(AutoSharpness, OneBrightSampleIsRaisedToTheFixedDetail)
{
    // The largest detail, 57, is scaled to 2047.
    TPixelArray planes = Fixture::Flat(8, 8, 1000);
    for (int p = 0; p < 3; ++p)
        planes(p, 3, 3) = 1100;
    // In row 3 the two low-pass values beside column 3 are 1025 and the detail is 75. The column
    // pass turns them into averages 1006 and 18 with details 19 and 57. Scaling by 2047 / 57 makes
    // 18, 19 and 57 into 646, 682 and 2047, so the rebuilt parts are 1006 + 682 = 1688 and 646 +
    // 2047 = 2693. Their sum, 4381, is clamped to 4095.
    TAutoSharpness().Apply(planes, 8, 8, 100);
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(planes(p, 3, 3), 4095);
        EXPECT_EQ(planes(p, 2, 3), 666);
        EXPECT_EQ(planes(p, 4, 3), 666);
        // Even columns are rebuilt from neighbours that are already clamped: 2 * 1688 - ((914 +
        // 4095) >> 1) = 872. Using the unclamped 4381 would give 729 instead.
        EXPECT_EQ(planes(p, 3, 2), 872);
        EXPECT_EQ(planes(p, 3, 4), 872);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(planes(p, 7, i), 1000);
            EXPECT_EQ(planes(p, i, 7), 1000);
        }
    }
}

TEST(AutoSharpness, StrengthZeroAndUniformPlanesKeepTheirSamples)
{
    const TPixelArray input = Fixture::Pattern(13, 10);
    TPixelArray planes = input;
    // At strength 0 the blend is (100 * source + 0) / 100, which returns the source exactly,
    // whatever the transform produced.
    TAutoSharpness().Apply(planes, 13, 10, 0);
    EXPECT_EQ(planes, input);

    // No detail at all: nothing to scale by.
    TPixelArray flat = Fixture::Flat(9, 7, 2345);
    // The log makes sure that progress still runs to its end when a plane has no detail and its
    // scaling is skipped.
    Fixture::TProgressLog log;
    TAutoSharpness filter;
    filter.OnProgress = log.Event();
    filter.Apply(flat, 9, 7, 100);
    EXPECT_EQ(flat, Fixture::Flat(9, 7, 2345));
    log.ExpectCompleteRun();
}

TEST(AutoSharpness, OddWidthKeepsTheNextToLastColumn)
{
    const TPixelArray input = Fixture::Pattern(9, 8);
    TPixelArray planes = input;
    TAutoSharpness().Apply(planes, 9, 8, 100);
    bool changed = false;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 8; ++y) {
            // With width 9 a half holds 4 columns. The rebuild writes odd columns 1, 3 and 5, then
            // the last column 8, then even columns 0 to 6, so column 7 keeps its source sample.
            EXPECT_EQ(planes(p, y, 7), input(p, y, 7));
            changed = changed || planes(p, y, 4) != input(p, y, 4);
        }
    // Without this check a filter that did nothing at all would pass the test.
    EXPECT_TRUE(changed);
}

TEST(AutoSharpness, WidePictureOfConstantRowsMatchesATwoColumnOne)
{
    // Constant rows have no horizontal detail, so every column of a wide
    // picture (beyond the strips of the vertical passes too) must come out
    // as the single low-pass column of a 2-column picture.
    const int w = 520, h = 9;
    // The levels jump up and down from row to row, for example 1392 in row 4, so the vertical pass
    // has details to scale.
    const auto level = [](int y) { return static_cast<uint16_t>(800 + (y * 373) % 900); };
    TPixelArray wide = Fixture::Flat(w, h, 0);
    TPixelArray narrow = Fixture::Flat(2, h, 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                wide(p, y, x) = level(y);
            narrow(p, y, 0) = narrow(p, y, 1) = level(y);
        }
    TAutoSharpness().Apply(wide, w, h, 100);
    TAutoSharpness().Apply(narrow, 2, h, 100);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(wide(0, y, x), narrow(0, y, 0)) << y << "," << x;
    // Guards against both pictures matching merely because neither was changed.
    EXPECT_NE(narrow(0, 4, 0), level(4));
}

TEST(AutoSharpness, NarrowPicturesAreLeftAlone)
{
    // A single row or column has no second sample to average with. The literal model reads index 1
    // in both directions, so it needs at least 2 x 2 and cannot serve as the reference here.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 9}, std::pair{9, 1}}) {
        const TPixelArray input = Fixture::Pattern(w, h);
        TPixelArray planes = input;
        TAutoSharpness().Apply(planes, w, h, 100);
        EXPECT_EQ(planes, input) << w << "x" << h;
    }
}

TEST(AutoSharpness, ProgressReachesExactlyOne)
{
    Fixture::ExpectCompleteRuns<TAutoSharpness>({{2, 2}, {7, 5}, {300, 3}}, 50);
}

// The filter literally, with int coefficients: the two coefficient arrays
// serve the three planes in turn, as in the filter.
TPixelArray LiteralAutoSharpness(const TPixelArray& source, int w, int h, int strength)
{
    // Starting from a copy matters twice: a plane without detail is skipped whole, and at odd
    // widths column w - 2 is never written. Both must show the source.
    TPixelArray out = source;
    const int hw = w / 2, hh = h / 2;
    std::vector<int> a(static_cast<size_t>(w) * h, 0), b(a.size(), 0);
    auto A = [&](int y, int x) -> int& { return a[static_cast<size_t>(y) * w + x]; };
    auto B = [&](int y, int x) -> int& { return b[static_cast<size_t>(y) * w + x]; };
    for (int p = 0; p < 3; ++p) {
        for (int y = 0; y < h; ++y) {
            auto s = [&](int x) { return int(source(p, y, x)); };
            A(y, 0) = (s(0) + s(1)) >> 1;
            for (int l = 1; l < hw; ++l)
                A(y, l) = (2 * s(2 * l) + s(2 * l + 1) + s(2 * l - 1)) >> 2;
            for (int l = 0; l + 1 < hw; ++l)
                A(y, hw + l) = s(2 * l + 1) - ((A(y, l) + A(y, l + 1)) >> 1);
            A(y, w - 1) = s(w - 1) - A(y, hw - 1);
            // An odd width yields no detail for this position. Holding it at zero keeps it out of
            // the search for the largest detail.
            if (w % 2 != 0)
                A(y, 2 * hw - 1) = 0;
        }
        for (int x = 0; x < w; ++x) {
            // The column pass divides with / where the row pass shifts. Its inputs include
            // negative details, on which the two differ: -1 / 2 is 0 but -1 >> 1 is -1.
            B(0, x) = (A(0, x) + A(1, x)) / 2;
            for (int m = 1; m < hh; ++m)
                B(m, x) = (2 * A(2 * m, x) + A(2 * m + 1, x) + A(2 * m - 1, x)) / 4;
            for (int m = 0; m + 1 < hh; ++m)
                B(hh + m, x) = A(2 * m + 1, x) - (B(m, x) + B(m + 1, x)) / 2;
            B(h - 1, x) = A(h - 1, x) - B(hh - 1, x);
        }
        // The search and the scaling skip the quadrant that is low-pass in both directions, rows
        // below hh and columns below hw. Scaling it too would change the overall brightness rather
        // than the detail.
        int largest = 0;
        for (int y = 0; y < h; ++y)
            for (int x = y < hh ? hw : 0; x < w; ++x)
                largest = std::max(largest, std::abs(B(y, x)));
        if (largest == 0)
            continue;
        // The product is formed before the division, which truncates toward zero: with largest 57,
        // a detail of -9 becomes -323. A largest detail above 2047 makes the details shrink.
        for (int y = 0; y < h; ++y)
            for (int x = y < hh ? hw : 0; x < w; ++x)
                B(y, x) = B(y, x) * 2047 / largest;
        for (int x = 0; x < w; ++x) {
            // Odd rows and the last row come first, since an even row is recovered from the
            // rebuilt odd rows on either side of it.
            for (int c = 0; c + 1 < hh; ++c)
                A(2 * c + 1, x) = (B(c, x) + B(c + 1, x)) / 2 + B(hh + c, x);
            A(h - 1, x) = B(hh - 1, x) + B(h - 1, x);
            A(0, x) = 2 * B(0, x) - A(1, x);
            for (int d = 1; d < hh; ++d)
                A(2 * d, x) = 2 * B(d, x) - (A(2 * d - 1, x) + A(2 * d + 1, x)) / 2;
        }
        for (int y = 0; y < h; ++y) {
            auto o = [&](int x) -> uint16_t& { return out(p, y, x); };
            for (int d = 0; d + 1 < hw; ++d)
                o(2 * d + 1) = uint16_t(ClampSample((A(y, d) + A(y, d + 1)) / 2 + A(y, hw + d)));
            o(w - 1) = uint16_t(ClampSample(A(y, hw - 1) + A(y, w - 1)));
            // Row 0 has only one odd neighbour, so column 0 uses o(1) alone. It must follow the
            // odd columns, whose clamped values it reads.
            o(0) = uint16_t(ClampSample(2 * A(y, 0) - o(1)));
            for (int e = 1; e < hw; ++e)
                o(2 * e) =
                    uint16_t(ClampSample(2 * A(y, e) - ((o(2 * e - 1) + o(2 * e + 1)) >> 1)));
            // Integer blend, truncated: at strength 37 a source of 1000 and a result of 4095 give
            // (63000 + 151515) / 100 = 2145.
            for (int x = 0; x < w; ++x)
                o(x) = uint16_t(((100 - strength) * source(p, y, x) + strength * o(x)) / 100);
        }
    }
    return out;
}

// The coefficients are stored in 16 bits: patterns of full-range steps,
// which drive the details and the rebuilt values to their extremes, must
// give what int arithmetic gives.
TEST(AutoSharpness, ExtremePatternsMatchTheLiteralTransform)
{
    struct TPattern {
        const char* Name;
        int (*Sample)(int p, int y, int x);
    };
    const TPattern patterns[] = {
        {"checkerboard", [](int, int y, int x) { return (x + y) % 2 ? 4095 : 0; }},
        {"columns", [](int p, int, int x) { return (x + p) % 2 ? 4095 : 0; }},
        {"rows", [](int, int y, int) { return y % 2 ? 0 : 4095; }},
        {"pairs", [](int p, int y, int x) { return ((x / 2 + y / 2 + p) % 2) ? 4095 : 0; }},
        {"spike", [](int p, int y, int x) { return x == 3 && y == 4 ? 4095 - p : 0; }},
        {"texture",
         [](int p, int y, int x) { return (x * 977 + y * 1511 + p * 331 + x * y * 13) % 4096; }},
    };
    for (const TPattern& pattern : patterns)
        for (const auto& [w, h] :
             {std::pair{8, 8}, std::pair{9, 7}, std::pair{13, 10}, std::pair{6, 11}})
            for (const int strength : {100, 37}) {
                SCOPED_TRACE(testing::Message()
                             << pattern.Name << " " << w << " x " << h << " strength " << strength);
                TPixelArray planes(h, w);
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            planes(p, y, x) = uint16_t(pattern.Sample(p, y, x));
                // Computed before Apply, which overwrites the planes that the model reads.
                const TPixelArray expected = LiteralAutoSharpness(planes, w, h, strength);
                TAutoSharpness().Apply(planes, w, h, strength);
                EXPECT_EQ(planes, expected);
            }
}

TEST(AutoSharpness, KeepsToItsPlanesAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            TAutoSharpness().Apply(planes, width, height, 100);
        });
}

}  // namespace
