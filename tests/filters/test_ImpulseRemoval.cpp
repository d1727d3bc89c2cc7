#include "common/ImpulseRemoval.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// Runs the removal on one row (plane 0) and returns it.
std::vector<int> OnRow(const std::vector<int>& row, int limit)
{
    const int width = static_cast<int>(row.size());
    TPixelArray planes(1, width);
    for (int x = 0; x < width; ++x)
        planes(0, 0, x) = static_cast<uint16_t>(row[x]);
    ImpulseRemoval::Remove(planes, 0, width, 1, limit);
    std::vector<int> out(width);
    for (int x = 0; x < width; ++x)
        out[x] = planes(0, 0, x);
    return out;
}

TEST(ImpulseRemoval, SpikesAndPitsBecomeTheMeanOfTheirNeighbours)
{
    using Row = std::vector<int>;
    EXPECT_EQ(OnRow({100, 100, 900, 100, 100}, ImpulseRemoval::NoLimit),
              (Row{100, 100, 100, 100, 100}));
    // Each replacement feeds the next sample's test: 300 -> (100 + 7) / 2 = 53,
    // 7 -> (53 + 501) / 2 = 277, 501 -> (277 + 500) / 2 = 388.
    EXPECT_EQ(OnRow({100, 300, 7, 501, 500}, ImpulseRemoval::NoLimit),
              (Row{100, 53, 277, 388, 500}));
    // Ends stay, plateaus and ramps are no impulses.
    EXPECT_EQ(OnRow({4095, 0, 0, 9, 10, 11}, ImpulseRemoval::NoLimit),
              (Row{4095, 0, 0, 9, 10, 11}));
    // In place: the left neighbour is the value just written, which turns
    // the next sample into a plateau.
    EXPECT_EQ(OnRow({0, 10, 0, 10, 0}, ImpulseRemoval::NoLimit), (Row{0, 0, 0, 0, 0}));
}

TEST(ImpulseRemoval, LimitKeepsStrongSpikes)
{
    using Row = std::vector<int>;
    EXPECT_EQ(OnRow({1000, 1000, 1255, 1000, 1000}, 512), (Row{1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(OnRow({1000, 1000, 1256, 1000, 1000}, 512), (Row{1000, 1000, 1256, 1000, 1000}));
    EXPECT_EQ(OnRow({1000, 1000, 745, 1000, 1000}, 512), (Row{1000, 1000, 1000, 1000, 1000}));
    EXPECT_EQ(OnRow({1000, 1000, 744, 1000, 1000}, 512), (Row{1000, 1000, 744, 1000, 1000}));
}

TEST(ImpulseRemoval, VerticalPassFollowsTheHorizontalOne)
{
    // A vertical spike of one sample in a column: the horizontal pass sees no
    // extremum in the middle row (it is a step there), the vertical pass removes it.
    TPixelArray planes = Fixture::Flat(3, 3, 500);
    planes(1, 1, 0) = 2000;  // left column, middle row: only vertically between neighbours
    TProgressEvent event;
    TProgressCounter progress(event, nullptr, 0);
    ImpulseRemoval::Remove(planes, 1, 3, 3, ImpulseRemoval::NoLimit, &progress, 2);
    EXPECT_EQ(planes(1, 1, 0), 500);
    EXPECT_EQ(progress.Counter(), 2 * 3 + 2 * 3);
    // Other planes untouched.
    EXPECT_EQ(planes(0, 1, 0), 500);
}

TEST(ImpulseRemoval, KeepsToItsPlaneAtEverySmallSize)
{
    for (const auto& [w, h] : Fixture::SmallSizes())
        Fixture::ExpectStaysInside(w, h, [](TPixelArray& planes, int width, int height) {
            for (int p = 0; p < 3; ++p)
                ImpulseRemoval::Remove(planes, p, width, height, 512);
        });
}

}  // namespace

namespace {

TEST(ImpulseRemoval, WidePlaneMatchesAColumnByColumnWalk)
{
    const int w = 300, h = 7;
    TPixelArray planes = Fixture::Pattern(w, h);
    TPixelArray expected = planes;
    ImpulseRemoval::Remove(planes, 2, w, h, 512);
    // Literal reference: rows, then each column top to bottom.
    for (int y = 0; y < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const int l = expected(2, y, x - 1), c = expected(2, y, x), r = expected(2, y, x + 1);
            if (((c < l && c < r) || (c > l && c > r)) && std::abs(l + r - 2 * c) < 512)
                expected(2, y, x) = static_cast<uint16_t>((l + r) >> 1);
        }
    for (int x = 0; x < w; ++x)
        for (int y = 1; y + 1 < h; ++y) {
            const int l = expected(2, y - 1, x), c = expected(2, y, x), r = expected(2, y + 1, x);
            if (((c < l && c < r) || (c > l && c > r)) && std::abs(l + r - 2 * c) < 512)
                expected(2, y, x) = static_cast<uint16_t>((l + r) >> 1);
        }
    EXPECT_EQ(planes, expected);
}

}  // namespace
