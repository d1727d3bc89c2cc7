// Brightness and contrast: the two tone tables, the luminance path against a
// literal reference, the stretch and the progress counts.
#include "BrightnessContrast.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Fixture;

namespace {

struct TTableRow {
    int Setting;
    int At0, At1024, At2048, At3072, At4095;
};

void ExpectTable(const TToneTable& table, const TTableRow& row)
{
    EXPECT_EQ(table[0], row.At0);
    EXPECT_EQ(table[1024], row.At1024);
    EXPECT_EQ(table[2048], row.At2048);
    EXPECT_EQ(table[3072], row.At3072);
    EXPECT_EQ(table[4095], row.At4095);
}

// Each of Rows against the table Table gives for its setting.
void ExpectTables(TToneTable (*Table)(int), std::initializer_list<TTableRow> Rows)
{
    for (const TTableRow& row : Rows) {
        SCOPED_TRACE(row.Setting);
        ExpectTable(Table(row.Setting), row);
    }
}

// What the luminance path does to one pixel, written out literally: each
// channel moves by the change of the tripled luminance.
TRgb Recombined(TRgb pixel, int tripledLuminance)
{
    const int sum = pixel[0] + pixel[1] + pixel[2];
    TRgb result;
    for (int p = 0; p < 3; ++p)
        result[p] = ClampSample(tripledLuminance - (sum - pixel[p]));
    return result;
}

}  // namespace

TEST(BrightnessContrastTest, BrightnessTableValues)
{
    ExpectTables(TBrightnessContrast::BrightnessTable, {{0, 228, 1041, 2865, 6108, 10191},
                                                        {50, 273, 2532, 5187, 8254, 11467},
                                                        {101, 10, 3075, 6144, 9212, 12274},
                                                        {150, 808, 4015, 7081, 9739, 12006},
                                                        {200, 2073, 6144, 9387, 11220, 12045}});
    // 99 moves the ends just as 101 does.
    const TToneTable below = TBrightnessContrast::BrightnessTable(99);
    EXPECT_EQ(below[0], 10);
    EXPECT_EQ(below[4095], 12274);
}

// The stretch after brightness takes the extremes of the mapped luminance
// from the mapped extremes of the luminance: every table must never fall.
TEST(BrightnessContrastTest, BrightnessTablesNeverFall)
{
    for (int setting = 0; setting <= 200; ++setting) {
        const TToneTable table = TBrightnessContrast::BrightnessTable(setting);
        EXPECT_TRUE(std::is_sorted(table.begin(), table.end())) << "brightness " << setting;
    }
}

TEST(BrightnessContrastTest, ContrastTableValues)
{
    ExpectTables(TBrightnessContrast::ContrastTable, {{0, 2048, 2048, 2048, 2048, 2048},
                                                      {50, 533, 1278, 2046, 2813, 3559},
                                                      {101, 0, 1023, 2047, 3072, 4094},
                                                      {150, 0, 676, 2042, 3412, 4093},
                                                      {200, 0, 141, 2033, 3942, 4094}});
}

TEST(BrightnessContrastTest, NeutralSettingsAndEmptyPicturesTouchNothing)
{
    const TPixelArray source = Colourful(9, 7);
    TBrightnessContrast filter;
    TProgressLog log;
    filter.OnProgress = log.Event();

    TPixelArray planes = source;
    filter.Apply(planes, 9, 7, 100, 100, false);
    EXPECT_EQ(planes, source);

    planes = source;
    filter.Apply(planes, 9, 0, 150, 50, true);  // no rows
    EXPECT_EQ(planes, source);
    EXPECT_TRUE(log.Fractions.empty());

    // Rows without columns: nothing to change, the rows are still counted.
    TPixelArray none;
    filter.Apply(none, 0, 3, 150, 50, true);
    ASSERT_FALSE(log.Fractions.empty());
    EXPECT_LE(log.Fractions.back(), 1.0);
}

TEST(BrightnessContrastTest, BrightnessMovesEveryChannelByTheLuminanceChange)
{
    const int width = 23, height = 5;
    const TPixelArray source = Colourful(width, height);
    for (int brightness : {0, 60, 101, 200}) {
        SCOPED_TRACE(brightness);
        const TToneTable f = TBrightnessContrast::BrightnessTable(brightness);
        TPixelArray planes = source;
        TBrightnessContrast().Apply(planes, width, height, brightness, 100, false);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const TRgb pixel = At(source, y, x);
                ASSERT_EQ(At(planes, y, x),
                          Recombined(pixel, f[(pixel[0] + pixel[1] + pixel[2]) / 3]));
            }
    }
}

TEST(BrightnessContrastTest, GreyStaysGreyAndSaturatedColoursClampPerChannel)
{
    TPixelArray planes = Pixels({{1000, 1000, 1000}, {4095, 0, 0}, {0, 0, 0}, {4095, 4095, 4095}});
    TBrightnessContrast().Apply(planes, 4, 1, 101, 100, false);
    // Grey 1000: luminance 1000, table value F[1000] spread evenly.
    const int f1000 = TBrightnessContrast::BrightnessTable(101)[1000];
    EXPECT_EQ(At(planes, 0, 0), (TRgb{f1000 - 2000, f1000 - 2000, f1000 - 2000}));
    // Pure red: luminance 1365; red is already at the top and stays there.
    const int f1365 = TBrightnessContrast::BrightnessTable(101)[1365];
    EXPECT_EQ(At(planes, 0, 1), (TRgb{4095, f1365 - 4095, f1365 - 4095}));
    EXPECT_EQ(At(planes, 0, 2), (TRgb{10, 10, 10}));        // F[0] = 10
    EXPECT_EQ(At(planes, 0, 3), (TRgb{4084, 4084, 4084}));  // 12274 - 8190
}

TEST(BrightnessContrastTest, ContrastZeroMakesEverySampleMiddleGrey)
{
    TPixelArray planes = Colourful(6, 4);
    TBrightnessContrast().Apply(planes, 6, 4, 100, 0, false);
    EXPECT_EQ(planes, Flat(6, 4, {2048, 2048, 2048}));
}

TEST(BrightnessContrastTest, ContrastMapsEverySampleThroughItsTable)
{
    const TPixelArray source = Colourful(17, 3);
    TPixelArray planes = source;
    TBrightnessContrast().Apply(planes, 17, 3, 100, 150, false);
    const TToneTable g = TBrightnessContrast::ContrastTable(150);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 17; ++x)
                ASSERT_EQ(planes(p, y, x), g[source(p, y, x)]);
}

TEST(BrightnessContrastTest, StretchSpreadsTheLuminanceOverTheTripledRange)
{
    // A grey ramp 1000..1600: the darkest ends at 0, the brightest at 4095.
    // The middle one's luminance becomes 300 x 12287 div 600 = 6143 on the
    // tripled scale, less its complement sum 2600.
    TPixelArray grey = Pixels({{1000, 1000, 1000}, {1300, 1300, 1300}, {1600, 1600, 1600}});
    TBrightnessContrast().Apply(grey, 3, 1, 100, 100, true);
    EXPECT_EQ(At(grey, 0, 0), (TRgb{0, 0, 0}));
    EXPECT_EQ(At(grey, 0, 1), (TRgb{3543, 3543, 3543}));
    EXPECT_EQ(At(grey, 0, 2), (TRgb{4095, 4095, 4095}));

    // Colours: each pixel's luminance is stretched from Min..Max to 0..12287.
    const TPixelArray source = Colourful(11, 6);
    TPixelArray planes = source;
    TBrightnessContrast().Apply(planes, 11, 6, 100, 100, true);
    int minimum = 4095, maximum = 0;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) {
            const TRgb p = At(source, y, x);
            minimum = std::min(minimum, (p[0] + p[1] + p[2]) / 3);
            maximum = std::max(maximum, (p[0] + p[1] + p[2]) / 3);
        }
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 11; ++x) {
            const TRgb p = At(source, y, x);
            const int l = (p[0] + p[1] + p[2]) / 3;
            ASSERT_EQ(At(planes, y, x), Recombined(p, (l - minimum) * 12287 / (maximum - minimum)));
        }
}

TEST(BrightnessContrastTest, ProgressEndsAtOneForEveryCombination)
{
    struct TCase {
        int Brightness, Contrast;
        bool Maximize;
        size_t Reports;  // rows of the passes that run, for 7 rows
    };
    for (const TCase& c : {TCase{150, 100, false, 7 * 5},  // split, brightness, 3 x recombine
                           TCase{100, 50, false, 7 * 3},   // contrast on three planes
                           TCase{100, 100, true, 7 * 6},   // split, scan, stretch, 3 x recombine
                           TCase{20, 180, true, 7 * 10}}) {
        SCOPED_TRACE(testing::Message() << c.Brightness << " " << c.Contrast << " " << c.Maximize);
        TPixelArray planes = Colourful(5, 7);
        TBrightnessContrast filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, 5, 7, c.Brightness, c.Contrast, c.Maximize);
        EXPECT_EQ(log.Fractions.size(), c.Reports);
        EXPECT_TRUE(log.Rising());
        EXPECT_DOUBLE_EQ(log.Fractions.back(), 1.0);
    }
}

TEST(BrightnessContrastTest, FlatLuminanceSkipsTheStretch)
{
    // Every pixel has luminance 1000 (sums 3000 .. 3002).
    const TPixelArray source = Pixels({{1000, 1000, 1000}, {1500, 1000, 501}, {400, 1100, 1502}});
    TBrightnessContrast filter;
    TProgressLog log;
    filter.OnProgress = log.Event();

    // Stretch alone: the planes stay as they were; split 3 + scan 1 +
    // recombination 3 of the 8 steps a row.
    TPixelArray planes = source;
    filter.Apply(planes, 3, 1, 100, 100, true);
    EXPECT_EQ(planes, source);
    ASSERT_FALSE(log.Fractions.empty());
    EXPECT_DOUBLE_EQ(log.Fractions.back(), 7.0 / 8.0);

    // Contrast still runs afterwards.
    log.Fractions.clear();
    planes = source;
    filter.Apply(planes, 3, 1, 100, 150, true);
    const TToneTable g = TBrightnessContrast::ContrastTable(150);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(planes(p, 0, 1), g[source(p, 0, 1)]);
    EXPECT_DOUBLE_EQ(log.Fractions.back(), 10.0 / 11.0);

    // With brightness the luminance is already tripled: brightness applies.
    planes = source;
    filter.Apply(planes, 3, 1, 150, 100, true);
    const int f = TBrightnessContrast::BrightnessTable(150)[1000];
    EXPECT_EQ(At(planes, 0, 1), Recombined(At(source, 0, 1), f));
}

TEST(BrightnessContrastTest, OutOfRangeSettingsAreRefusedBeforeAnyChange)
{
    const TPixelArray source = Colourful(4, 4);
    TPixelArray planes = source;
    TBrightnessContrast filter;
    EXPECT_THROW(filter.Apply(planes, 4, 4, 201, 100, true), std::invalid_argument);
    EXPECT_THROW(filter.Apply(planes, 4, 4, 100, -1, false), std::invalid_argument);
    EXPECT_EQ(planes, source);
}
