// Levels: the tone table, the three ways it is applied, progress, and the
// histogram picture.
#include "Levels.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <stdexcept>
#include <vector>

using namespace Fixture;

namespace {

// Every sample 0..4095 once, in plane order (ramp shifted per plane).
TPixelArray Ramp()
{
    TPixelArray planes(64, 64);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                planes(p, y, x) = static_cast<uint16_t>((y * 64 + x + 1365 * p) % 4096);
    return planes;
}

// The height of the bar drawn in column x of a histogram plane, checking
// that the column is bar below and background above.
int BarHeight(const TPixelArray& histogram, int plane, int x, uint16_t bar, uint16_t background)
{
    int height = 0;
    while (height < 64 && histogram(plane, 63 - height, x) == bar)
        ++height;
    for (int y = 63 - height; y >= 0; --y)
        EXPECT_EQ(histogram(plane, y, x), background) << "column " << x << " row " << y;
    return height;
}

TPixelArray Histogram(const TPixelArray& planes, int channel, int width, int height)
{
    TPixelArray histogram(64, 128);
    TLevels::DrawHistogram(planes, histogram, channel, width, height);
    return histogram;
}

constexpr int Defaults[6] = {0, 255, 50, 0, 255, 50};

void ApplyDefaults(TLevels& filter, TPixelArray& planes, int channel, int width, int height)
{
    filter.Apply(planes, channel, width, height, Defaults[0], Defaults[1], Defaults[2], Defaults[3],
                 Defaults[4], Defaults[5]);
}

}  // namespace

TEST(LevelsTest, ToneTableValues)
{
    struct TRow {
        int Settings[6];
        int At0, At255, At1024, At2048, At3072, At4079, Top;
    };
    for (const TRow& row :
         {TRow{{0, 255, 50, 0, 255, 50}, 0, 255, 1024, 2048, 3072, 4079, 4080},
          TRow{{0, 255, 25, 0, 255, 50}, 0, 510, 2042, 2725, 3407, 4079, 4080},
          TRow{{0, 255, 75, 0, 255, 50}, 0, 169, 682, 1365, 2064, 4078, 4080},
          TRow{{0, 255, 50, 0, 255, 25}, 0, 127, 512, 1032, 2568, 4078, 4080},
          TRow{{16, 240, 50, 0, 255, 50}, 0, 0, 874, 2040, 3205, 4080, 4080},
          TRow{{0, 255, 50, 32, 223, 50}, 512, 702, 1278, 2045, 2812, 3567, 3568}}) {
        const int* s = row.Settings;
        SCOPED_TRACE(testing::Message() << s[0] << "," << s[1] << "," << s[2] << "," << s[3] << ","
                                        << s[4] << "," << s[5]);
        const TToneTable t = TLevels::LevelsTable(s[0], s[1], s[2], s[3], s[4], s[5]);
        EXPECT_EQ(t[0], row.At0);
        EXPECT_EQ(t[255], row.At255);
        EXPECT_EQ(t[1024], row.At1024);
        EXPECT_EQ(t[2048], row.At2048);
        EXPECT_EQ(t[3072], row.At3072);
        EXPECT_EQ(t[4079], row.At4079);
        for (int i = 4080; i <= 4095; ++i)
            EXPECT_EQ(t[i], row.Top);
    }
}

// The channels are computed per sample on the curve's segments; the table is
// the literal definition. Every input, at the corners of the settings and at
// random settings between them, and at every row tail length.
TEST(LevelsTest, CurveGivesTheTableValues)
{
    std::vector<std::array<int, 6>> settings;
    for (int inMin : {0, 1, 127, 253, 254})
        for (int inMax : {1, 2, 128, 254, 255})
            for (int gamma : {25, 50, 75})
                for (const auto& out : {std::array<int, 2>{0, 255}, std::array<int, 2>{254, 255},
                                        std::array<int, 2>{0, 1}, std::array<int, 2>{30, 200}})
                    if (inMax > inMin)
                        settings.push_back({inMin, inMax, gamma, out[0], out[1], 100 - gamma});
    std::mt19937 random(5);
    while (settings.size() < 3000) {
        const int a = static_cast<int>(random() % 256), b = static_cast<int>(random() % 256);
        const int c = static_cast<int>(random() % 256), d = static_cast<int>(random() % 256);
        if (a != b && c != d)
            settings.push_back({std::min(a, b), std::max(a, b),
                                25 + static_cast<int>(random() % 51), std::min(c, d),
                                std::max(c, d), 25 + static_cast<int>(random() % 51)});
    }
    std::vector<uint16_t> row(ToneTableSize);
    for (const auto& l : settings) {
        const TToneTable table = TLevels::LevelsTable(l[0], l[1], l[2], l[3], l[4], l[5]);
        const TLevels::TCurve curve = TLevels::LevelsCurve(l[0], l[1], l[2], l[3], l[4], l[5]);
        for (int i = 0; i < ToneTableSize; ++i)
            row[i] = static_cast<uint16_t>((i * 2749) % ToneTableSize);  // every input, shuffled
        const int width = ToneTableSize - static_cast<int>(random() % 16);
        TLevels::MapRowOnCurve(row.data(), width, curve);
        for (int x = 0; x < ToneTableSize; ++x) {
            const int input = (x * 2749) % ToneTableSize;
            const int expected = x < width ? table[input] : input;
            ASSERT_EQ(row[x], expected) << "levels " << l[0] << " " << l[1] << " " << l[2] << " "
                                        << l[3] << " " << l[4] << " " << l[5] << " input " << input;
        }
    }
}

TEST(LevelsTest, AllChannelsAndSingleChannels)
{
    const TPixelArray source = Ramp();
    TLevels filter;
    // Defaults on all channels: only samples above 4080 move, to 4080.
    TPixelArray planes = source;
    ApplyDefaults(filter, planes, TLevels::AllChannels, 64, 64);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(planes(p, y, x), std::min<int>(source(p, y, x), 4080));

    // One channel: only its plane goes through the table.
    const TToneTable t = TLevels::LevelsTable(10, 200, 30, 5, 250, 60);
    for (int channel : {TLevels::RedChannel, TLevels::GreenChannel, TLevels::BlueChannel}) {
        SCOPED_TRACE(channel);
        planes = source;
        filter.Apply(planes, channel, 64, 64, 10, 200, 30, 5, 250, 60);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 64; ++y)
                for (int x = 0; x < 64; ++x)
                    ASSERT_EQ(planes(p, y, x),
                              p == channel - 2 ? t[source(p, y, x)] : source(p, y, x));
    }
}

TEST(LevelsTest, LuminanceChannelMovesChannelsTogether)
{
    // Defaults: a pixel below the top loses (r + g + b) mod 3 in every
    // channel; white ends at 3 x 4080 - 2 x 4095.
    TPixelArray planes = Pixels({{1000, 1000, 1000},
                                 {1000, 1001, 1000},
                                 {1000, 1001, 1001},
                                 {3000, 200, 1300},
                                 {4095, 4095, 4095}});
    TLevels filter;
    ApplyDefaults(filter, planes, TLevels::LuminanceChannel, 5, 1);
    EXPECT_EQ(At(planes, 0, 0), (TRgb{1000, 1000, 1000}));
    EXPECT_EQ(At(planes, 0, 1), (TRgb{999, 1000, 999}));
    EXPECT_EQ(At(planes, 0, 2), (TRgb{998, 999, 999}));
    EXPECT_EQ(At(planes, 0, 3), (TRgb{3000, 200, 1300}));  // sum 4500
    EXPECT_EQ(At(planes, 0, 4), (TRgb{4050, 4050, 4050}));

    // Other settings: each channel becomes 3 x T[L] - complement sum, clamped.
    const TPixelArray source = Colourful(13, 9);
    planes = source;
    filter.Apply(planes, TLevels::LuminanceChannel, 13, 9, 20, 230, 40, 10, 240, 65);
    const TToneTable t = TLevels::LevelsTable(20, 230, 40, 10, 240, 65);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) {
            const TRgb p = At(source, y, x);
            const int sum = p[0] + p[1] + p[2];
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(planes(c, y, x), ClampSample(3 * t[sum / 3] - (sum - p[c])));
        }
}

TEST(LevelsTest, ProgressPerChannelMode)
{
    struct TCase {
        int Channel;
        size_t Reports;
    };
    for (const TCase& c : {TCase{0, 5 * 6}, TCase{1, 3 * 6}, TCase{2, 6}, TCase{3, 6}, TCase{4, 6},
                           TCase{5, 0}, TCase{-1, 0}}) {
        SCOPED_TRACE(c.Channel);
        const TPixelArray source = Colourful(7, 6);
        TPixelArray planes = source;
        TLevels filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, c.Channel, 7, 6, 30, 200, 40, 0, 255, 50);
        EXPECT_EQ(log.Fractions.size(), c.Reports);
        if (c.Reports > 0) {
            EXPECT_TRUE(log.Rising());
            EXPECT_DOUBLE_EQ(log.Fractions.back(), 1.0);
        } else {
            EXPECT_EQ(planes, source);  // an unknown channel changes nothing
        }
    }
    // Rows without columns: counted, nothing read.
    TPixelArray empty;
    TLevels filter;
    TProgressLog log;
    filter.OnProgress = log.Event();
    filter.Apply(empty, TLevels::LuminanceChannel, 0, 4, 0, 255, 50, 0, 255, 50);
    EXPECT_EQ(log.Fractions.size(), 20u);
}

TEST(LevelsTest, InvalidLevelsAreRefusedBeforeAnyChange)
{
    const TPixelArray source = Colourful(4, 4);
    TPixelArray planes = source;
    TLevels filter;
    EXPECT_THROW(filter.Apply(planes, 1, 4, 4, 100, 100, 50, 0, 255, 50), std::invalid_argument);
    EXPECT_THROW(filter.Apply(planes, 1, 4, 4, 0, 255, 50, 0, 256, 50), std::invalid_argument);
    EXPECT_THROW(filter.Apply(planes, 1, 4, 4, 0, 255, 24, 0, 255, 50), std::invalid_argument);
    EXPECT_EQ(planes, source);
}

TEST(LevelsTest, HistogramOfFlatPictures)
{
    struct TCase {
        int Value;
        int FullBins[2];  // -1 for none
        int HalfBins[2];
    };
    for (const TCase& c : {TCase{1000, {31, -1}, {30, 32}}, TCase{10, {0, 1}, {-1, -1}},
                           TCase{4080, {127, -1}, {126, -1}}}) {
        for (int channel : {0, 2, 3, 4}) {
            SCOPED_TRACE(testing::Message() << "value " << c.Value << " channel " << channel);
            // Only the counted plane holds the value (all of them for luminance).
            TRgb colour = {7 * 32, 7 * 32, 7 * 32};
            if (channel == 0)
                colour = {c.Value, c.Value, c.Value};
            else
                colour[channel - 2] = c.Value;
            const TPixelArray histogram = Histogram(Flat(5, 3, colour), channel, 5, 3);
            for (int x = 0; x < 128; ++x) {
                int expected = 0;
                if (x == c.FullBins[0] || x == c.FullBins[1])
                    expected = 64;
                if (x == c.HalfBins[0] || x == c.HalfBins[1])
                    expected = 32;
                for (int p = 0; p < 3; ++p)
                    ASSERT_EQ(BarHeight(histogram, p, x, 0, 4095), expected) << "column " << x;
            }
        }
    }
}

TEST(LevelsTest, HistogramOfAllChannelsOverlapsColouredBars)
{
    // Red in bin 10, green in bin 60, blue in bin 100, but two of the eight
    // red samples at 3000 (bin 93): each plane's bars are scaled to its own
    // largest bin (red 2 x 6, so bin 93's 2 x 2 is 21 high).
    TPixelArray planes = Flat(4, 2, {320, 1920, 3200});
    planes(0, 0, 0) = 3000;
    planes(0, 1, 0) = 3000;
    const TPixelArray histogram = Histogram(planes, TLevels::AllChannels, 4, 2);
    EXPECT_EQ(BarHeight(histogram, 0, 10, 4095, 0), 64);
    EXPECT_EQ(BarHeight(histogram, 0, 9, 4095, 0), 32);
    EXPECT_EQ(BarHeight(histogram, 0, 93, 4095, 0), 21);
    EXPECT_EQ(BarHeight(histogram, 1, 60, 4095, 0), 64);
    EXPECT_EQ(BarHeight(histogram, 1, 10, 4095, 0), 0);
    EXPECT_EQ(BarHeight(histogram, 2, 100, 4095, 0), 64);
    EXPECT_EQ(BarHeight(histogram, 2, 60, 4095, 0), 0);
}

TEST(LevelsTest, HistogramWithoutRowsOrOfAnUnknownChannel)
{
    // Columns but no rows: every bin is 0, only the background is drawn.
    const TPixelArray none;
    const TPixelArray luminance = Histogram(none, 0, 5, 0);
    EXPECT_EQ(luminance, Flat(128, 64, {4095, 4095, 4095}));
    TPixelArray all(64, 128);
    all(1, 3, 3) = 99;
    TLevels::DrawHistogram(none, all, 1, 5, 0);
    EXPECT_EQ(all, Flat(128, 64, {0, 0, 0}));

    // Another channel draws nothing at all.
    TPixelArray untouched = Flat(128, 64, {7, 7, 7});
    TLevels::DrawHistogram(Flat(3, 3, {100, 100, 100}), untouched, 5, 3, 3);
    EXPECT_EQ(untouched, Flat(128, 64, {7, 7, 7}));
}
