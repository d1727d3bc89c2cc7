// Hue and saturation: colour cases of the plain conversion, the saturation
// stretch, the high-quality mode against a literal reference, and progress.
#include "HueSaturation.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

using namespace Fixture;

namespace {

TRgb Turned(TRgb pixel, int hue, int saturation)
{
    TPixelArray planes = Pixels({pixel});
    THueSaturation().Apply(planes, 1, 1, hue, saturation, false, false);
    return At(planes, 0, 0);
}

// ---- The high-quality mode written out literally: a neighbour loop with
// the weight test, and the hue from the normalised colour case by case.
// Followed by the shared turn and back conversion, also literal.
TPixelArray ReferenceHighQuality(const TPixelArray& source, int width, int height, int hue,
                                 int saturation, bool smooth = true)
{
    TPixelArray picture = source;
    std::vector<int> value(width * height);
    std::vector<int> norm[3];
    for (auto& n : norm)
        n.assign(width * height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int v = std::max({source(0, y, x), source(1, y, x), source(2, y, x)});
            value[y * width + x] = v;
            for (int c = 0; c < 3; ++c)
                norm[c][y * width + x] = v == 0 ? 4095 : source(c, y, x) * 4095 / v;
        }
    const int e = std::max(saturation - 100, 0);
    for (int c = 0; c < 3 && smooth; ++c)
        for (int y = 5; y <= height - 6; ++y)
            for (int x = 5; x <= width - 6; ++x) {
                const int centre = norm[c][y * width + x];
                int sumW = 0, sumVW = 0;
                for (int j = y - 5; j <= y + 5; ++j)
                    for (int i = x - 5; i <= x + 5; ++i) {
                        const int v = norm[c][j * width + i];
                        const int w = 384 - std::abs(centre - v);
                        if (w > 0) {
                            sumW += w;
                            sumVW += v * w;
                        }
                    }
                picture(c, y, x) =
                    static_cast<uint16_t>((sumVW / sumW * e + (100 - e) * centre) / 100);
            }
    for (int y = 5; y <= height - 6 && smooth; ++y)
        for (int x = 5; x <= width - 6; ++x) {
            const int m = std::max({picture(0, y, x), picture(1, y, x), picture(2, y, x)});
            if (m > 0)
                for (int c = 0; c < 3; ++c)
                    norm[c][y * width + x] = picture(c, y, x) * 4095 / m;
        }
    auto rescale = [](int x, int s) { return s == 0 ? x : 4095 - (4095 - x) * 4095 / s; };
    TPixelArray result(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int k = y * width + x;
            const int r = norm[0][k], g = norm[1][k], b = norm[2][k];
            int s, h;
            if (r == 4095 && g > b) {
                s = 4095 - b;
                h = 3000 + rescale(g, s) * 3000 / 4095;
            } else if (r == 4095) {
                s = 4095 - g;
                h = 3000 - rescale(b, s) * 3000 / 4095;
            } else if (g == 4095 && r > b) {
                s = 4095 - b;
                h = 9000 - rescale(r, s) * 3000 / 4095;
            } else if (g == 4095) {
                s = 4095 - r;
                h = 9000 + rescale(b, s) * 3000 / 4095;
            } else if (r > g) {
                s = 4095 - g;
                h = 15000 + rescale(r, s) * 3000 / 4095;
            } else {
                s = 4095 - r;
                h = 15000 - rescale(g, s) * 3000 / 4095;
            }
            if (h > 17999)
                h -= 18000;
            h = (h + 50 * hue + 18000) % 18000;
            s = std::min(s * saturation / 100, 4095);
            int f[3];
            const int sixth = h / 3000, into = h % 3000;
            const int rising = 4095 - (3000 - into) * s / 3000, falling = 4095 - into * s / 3000;
            const int low = 4095 - s;
            switch (sixth) {
            case 0:
                f[0] = 4095;
                f[1] = low;
                f[2] = falling;
                break;
            case 1:
                f[0] = 4095;
                f[1] = rising;
                f[2] = low;
                break;
            case 2:
                f[0] = falling;
                f[1] = 4095;
                f[2] = low;
                break;
            case 3:
                f[0] = low;
                f[1] = 4095;
                f[2] = rising;
                break;
            case 4:
                f[0] = low;
                f[1] = falling;
                f[2] = 4095;
                break;
            default:
                f[0] = rising;
                f[1] = low;
                f[2] = 4095;
                break;
            }
            for (int c = 0; c < 3; ++c)
                result(c, y, x) = static_cast<uint16_t>(f[c] * value[k] / 4095);
        }
    return result;
}

}  // namespace

TEST(HueSaturationTest, ColourCasesOfThePlainConversion)
{
    struct TCase {
        TRgb In;
        int Hue, Saturation;
        TRgb Out;
    };
    for (const TCase& c : {
             TCase{{2000, 1000, 500}, 0, 100, {2000, 1000, 500}},
             TCase{{4095, 0, 0}, 120, 100, {0, 4095, 0}},
             TCase{{4095, 0, 0}, -120, 100, {0, 0, 4095}},
             TCase{{4095, 4095, 0}, 60, 100, {0, 4095, 0}},
             TCase{{4095, 0, 0}, 0, 0, {4095, 4095, 4095}},
             TCase{{2000, 1000, 500}, 180, 100, {500, 1500, 2000}},
             TCase{{2000, 1000, 500}, 0, 200, {2000, 666, 0}},
             // The integer round trip is not exact for every pixel.
             TCase{{3093, 1226, 467}, 0, 100, {3093, 1227, 467}},
             // Greys stay grey, whatever the settings.
             TCase{{1234, 1234, 1234}, 77, 200, {1234, 1234, 1234}},
             TCase{{0, 0, 0}, -180, 0, {0, 0, 0}},
             TCase{{4095, 4095, 4095}, 180, 150, {4095, 4095, 4095}},
         }) {
        SCOPED_TRACE(testing::Message() << c.In[0] << "," << c.In[1] << "," << c.In[2] << " hue "
                                        << c.Hue << " saturation " << c.Saturation);
        EXPECT_EQ(Turned(c.In, c.Hue, c.Saturation), c.Out);
    }
}

TEST(HueSaturationTest, EveryHueSixthComesBackAtHueZero)
{
    // One pixel in each sixth of the turn, each the largest channel in turn;
    // with these samples the round trip is exact.
    for (const TRgb& pixel : {TRgb{4000, 2000, 0}, TRgb{2000, 4000, 0}, TRgb{0, 4000, 2000},
                              TRgb{0, 2000, 4000}, TRgb{2000, 0, 4000}, TRgb{4000, 0, 2000}}) {
        SCOPED_TRACE(testing::Message() << pixel[0] << "," << pixel[1] << "," << pixel[2]);
        EXPECT_EQ(Turned(pixel, 0, 100), pixel);
        // A full turn either way lands on the same colour.
        EXPECT_EQ(Turned(pixel, 180, 100), Turned(pixel, -180, 100));
    }
}

TEST(HueSaturationTest, MaximizeChrominanceStretchesOnlyAPartialRange)
{
    // Saturations 2047 and 1023: stretched to 4095 and 0.
    TPixelArray planes = Pixels({{2000, 1000, 1000}, {2000, 1500, 1500}});
    THueSaturation().Apply(planes, 2, 1, 0, 100, true, false);
    EXPECT_EQ(At(planes, 0, 0), (TRgb{2000, 0, 0}));
    EXPECT_EQ(At(planes, 0, 1), (TRgb{2000, 2000, 2000}));

    // Already spanning 0..4095 (a grey and a pure colour), or all equal: the
    // flag changes nothing, and the stretch's rows are reported in one step.
    for (const TPixelArray& source : {Pixels({{900, 900, 900}, {3000, 0, 1000}, {2000, 1000, 500}}),
                                      Flat(3, 1, {2000, 1000, 500})}) {
        TPixelArray with = source, without = source;
        THueSaturation filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(with, 3, 1, 30, 120, true, false);
        EXPECT_EQ(log.Fractions.size(), 5u);  // conversion, scan, stretch once, turn, back
        EXPECT_DOUBLE_EQ(log.Fractions[2], 8.0 / 15.0);
        EXPECT_DOUBLE_EQ(log.Fractions.back(), 1.0);
        THueSaturation().Apply(without, 3, 1, 30, 120, false, false);
        EXPECT_EQ(with, without);
    }
}

TEST(HueSaturationTest, HighQualityModeMatchesTheLiteralSmoothing)
{
    struct TCase {
        int Width, Height, Hue, Saturation;
    };
    // Widths whose inner count leaves vector groups and a remainder (61: 51
    // inner columns), a saturation of 100, which smooths by nothing, and
    // heights cut into strips of rows whose last one is shorter than the
    // window's reach (30: 11 + 11 + 8; 709: 59 strips of 12 and one row).
    for (const TCase& c : {TCase{17, 14, 0, 150}, TCase{12, 11, -40, 200}, TCase{23, 16, 90, 101},
                           TCase{11, 11, 0, 180}, TCase{61, 19, 20, 150}, TCase{46, 12, -90, 100},
                           TCase{37, 30, 45, 170}, TCase{13, 709, -10, 140}}) {
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
        const TPixelArray source = Colourful(c.Width, c.Height);
        TPixelArray planes = source;
        THueSaturation().Apply(planes, c.Width, c.Height, c.Hue, c.Saturation, false, true);
        EXPECT_EQ(planes, ReferenceHighQuality(source, c.Width, c.Height, c.Hue, c.Saturation));
    }
}

TEST(HueSaturationTest, HighQualityConversionMatchesTheLiteralOneForEveryLargestSample)
{
    // Every largest sample 1..4095 with the other two spread below it, and
    // black: the scaling to a largest sample of 4095 and the rescaling of
    // the middle sample divide by every denominator they can meet.
    const int width = 4096, height = 9;
    TPixelArray source(height, width);
    for (int y = 0; y < height; ++y)
        for (int v = 0; v < width; ++v) {
            const int low = v * y / 8, middle = v - (v - low) * (y % 3) / 3;
            const int order = (v + y) % 3;
            source(order, y, v) = static_cast<uint16_t>(v);
            source((order + 1) % 3, y, v) = static_cast<uint16_t>(middle);
            source((order + 2) % 3, y, v) = static_cast<uint16_t>(low);
        }
    for (int saturation : {100, 160}) {
        TPixelArray planes = source;
        THueSaturation().Apply(planes, width, height, 10, saturation, false, true);
        EXPECT_EQ(planes, ReferenceHighQuality(source, width, height, 10, saturation))
            << saturation;
    }
}

TEST(HueSaturationTest, HighQualitySmoothsNothingInNarrowPicturesOrTheBorder)
{
    // With 10 rows or 10 columns there are no inner pixels.
    for (const auto& [width, height] : {std::pair{10, 20}, std::pair{20, 10}}) {
        const TPixelArray source = Colourful(width, height);
        TPixelArray planes = source;
        THueSaturation().Apply(planes, width, height, 0, 200, false, true);
        EXPECT_EQ(planes, ReferenceHighQuality(source, width, height, 0, 200, false));
    }
    // In a larger picture the five outer rows and columns come out as if no
    // smoothing had run, while the inner ones change.
    const TPixelArray source = Colourful(20, 20);
    TPixelArray smoothed = source;
    THueSaturation().Apply(smoothed, 20, 20, 0, 200, false, true);
    const TPixelArray unsmoothed = ReferenceHighQuality(source, 20, 20, 0, 200, false);
    int innerChanged = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool border = y < 5 || y > 14 || x < 5 || x > 14;
            if (border)
                EXPECT_EQ(At(smoothed, y, x), At(unsmoothed, y, x));
            else
                innerChanged += At(smoothed, y, x) != At(unsmoothed, y, x);
        }
    EXPECT_GT(innerChanged, 50);
}

TEST(HueSaturationTest, ProgressCountsEveryPassThatRuns)
{
    struct TCase {
        int Width, Height;
        bool Maximize, Blur;
        size_t Reports;
    };
    for (const TCase& c : {TCase{6, 4, false, false, 3 * 4}, TCase{6, 4, true, false, 5 * 4},
                           TCase{14, 13, false, true, 4 * 13 + 4 * 3},  // 3 inner rows
                           TCase{14, 8, true, true, 6 * 8}}) {          // no inner rows
        SCOPED_TRACE(testing::Message() << c.Width << " x " << c.Height);
        TPixelArray planes = Colourful(c.Width, c.Height);
        THueSaturation filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, c.Width, c.Height, 10, 150, c.Maximize, c.Blur);
        EXPECT_EQ(log.Fractions.size(), c.Reports);
        EXPECT_TRUE(log.Rising());
        EXPECT_DOUBLE_EQ(log.Fractions.back(), 1.0);
    }
    // The smoothing's weight shows in the fractions: the split of 13 rows
    // (39 steps) and the first smoothed row (121) of 39 + 3 x 3 x 121 + 9 +
    // 13 x 13 in all.
    TPixelArray planes = Colourful(14, 13);
    THueSaturation filter;
    TProgressLog log;
    filter.OnProgress = log.Event();
    filter.Apply(planes, 14, 13, 0, 150, false, true);
    EXPECT_DOUBLE_EQ(log.Fractions[13], 160.0 / 1306.0);

    TProgressLog none;
    filter.OnProgress = none.Event();
    filter.Apply(planes, 14, 0, 0, 150, true, true);
    EXPECT_TRUE(none.Fractions.empty());

    // Rows without columns: the rows are counted, nothing is read.
    TPixelArray empty;
    filter.Apply(empty, 0, 12, 0, 150, true, true);
    ASSERT_FALSE(none.Fractions.empty());
    EXPECT_DOUBLE_EQ(none.Fractions.back(), 1.0);
}

TEST(HueSaturationTest, OutOfRangeSettingsAreRefused)
{
    TPixelArray planes = Colourful(3, 3);
    EXPECT_THROW(THueSaturation().Apply(planes, 3, 3, 181, 100, false, false),
                 std::invalid_argument);
    EXPECT_THROW(THueSaturation().Apply(planes, 3, 3, 0, 201, false, false), std::invalid_argument);
}
