// Supersampled interpolation and the sharpening step of the geometric filters.
#include "common/Interpolation.h"
#include "common/Sharpening.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Interpolation::TSamplePosition;

// Each output column takes two positions, half a column step apart: here 4 / 6 / 2 = 1/3 of a
// source column. The fractions are in 256ths and truncated, so the third position lands just short
// of column 1, as index 0 with fraction 255, rather than on it.
TEST(Interpolation, ColumnPositionsFromFourToSix)
{
    // Index and fraction of the two positions of each output column.
    const std::vector<std::pair<int, int>> expected = {{0, 0},   {0, 85},  {0, 170}, {0, 255},
                                                       {1, 85},  {1, 170}, {1, 255}, {2, 85},
                                                       {2, 170}, {2, 255}, {3, 85},  {3, 170}};
    const std::vector<TSamplePosition> positions = Interpolation::SupersampledPositions(4, 6);
    ASSERT_EQ(positions.size(), expected.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        EXPECT_EQ(positions[i].Index, expected[i].first) << i;
        EXPECT_EQ(positions[i].Fraction, expected[i].second) << i;
        // Next stops at the last source column, so positions beyond its start blend that column
        // with itself instead of reading past the row.
        EXPECT_EQ(positions[i].Next, std::min(expected[i].first + 1, 3)) << i;
    }
}

TEST(Interpolation, PositionsOfLargeSidesUseWideArithmetic)
{
    // 70000 shl 16 overflows 32 bits; the positions must still walk the side.
    const std::vector<TSamplePosition> positions =
        Interpolation::SupersampledPositions(70000, 35000);
    // Two source columns per output column and two positions per output make the step 1, so the
    // 70000 positions visit each source column once.
    EXPECT_EQ(positions[1].Index, 1);  // step exactly 1.0
    EXPECT_EQ(positions.back().Index, 69999);
    EXPECT_EQ(positions.back().Next, 69999);
}

// The four bilinear samples of an output, literally.
template <typename T>
std::vector<T> Literal(const std::vector<T>& source, int sw, int sh, int tw, int th)
{
    // Entries 2 * c and 2 * c + 1 belong to output column c, and rows are paired in the same way.
    const auto cols = Interpolation::SupersampledPositions(sw, tw);
    const auto rows = Interpolation::SupersampledPositions(sh, th);
    std::vector<T> target(size_t(tw) * th);
    auto s = [&](int y, int x) { return uint32_t(source[size_t(y) * sw + x]); };
    for (int r = 0; r < th; ++r)
        for (int c = 0; c < tw; ++c) {
            // The weights of one bilinear sample add up to 256 * 256 = 2^16, and four samples make
            // 2^18. With 12-bit input the sum stays below 2^30, so 32 bits are enough.
            uint32_t sum = 0;
            for (int i = 0; i < 2; ++i)
                for (int j = 0; j < 2; ++j) {
                    const TSamplePosition y = rows[2 * r + i], x = cols[2 * c + j];
                    sum += s(y.Index, x.Index) * (256 - x.Fraction) * (256 - y.Fraction) +
                           s(y.Index, x.Next) * x.Fraction * (256 - y.Fraction) +
                           s(y.Next, x.Index) * (256 - x.Fraction) * y.Fraction +
                           s(y.Next, x.Next) * x.Fraction * y.Fraction;
                }
            // The shift removes the 16 weight bits and divides by the four samples in one
            // truncation; rounding each sample separately would give other results.
            target[size_t(r) * tw + c] = static_cast<T>(sum >> 18);
        }
    return target;
}

TEST(Interpolation, MatchesTheFourBilinearSamplesAndKeepsAFlatSource)
{
    struct Case {
        int sw, sh, tw, th;
    };
    // The cases cover enlarging, shrinking, a mix of both, a single source pixel and equal sizes.
    // Equal sizes are no plain copy, because the second position of each pair lies between two
    // pixels.
    for (const Case c : {Case{4, 3, 6, 5}, Case{15, 15, 7, 4}, Case{9, 2, 15, 15}, Case{1, 1, 3, 2},
                         Case{7, 5, 7, 5}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th);
        std::vector<uint16_t> source(size_t(c.sw) * c.sh);
        // Scatters repeatable values over 0..4095, so a wrong index or weight is likely to show.
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = static_cast<uint16_t>((i * 2654435761u >> 7) % 4096);
        std::vector<uint16_t> target(size_t(c.tw) * c.th);
        int rowsDone = 0;
        Interpolation::Supersample(source.data(), c.sw, c.sw, c.sh, target.data(), c.tw, c.tw, c.th,
                                   [&] { ++rowsDone; });
        EXPECT_EQ(target, Literal(source, c.sw, c.sh, c.tw, c.th));
        // The callback is expected once per target row, whatever the source height.
        EXPECT_EQ(rowsDone, c.th);

        // 8-bit masks: a fully selected area stays 255.
        const std::vector<uint8_t> full(size_t(c.sw) * c.sh, 255);
        std::vector<uint8_t> mask(size_t(c.tw) * c.th);
        Interpolation::Supersample(full.data(), c.sw, c.sw, c.sh, mask.data(), c.tw, c.tw, c.th,
                                   [] {});
        // 255 * 2^18 shifted right by 18 is 255 again, so full weights lose nothing to truncation.
        EXPECT_EQ(mask, std::vector<uint8_t>(mask.size(), 255));
    }
}

TEST(Sharpening, InnerSamplesOnlyWithTruncationAndClamping)
{
    // 3 x 3 with centre s and the four neighbours n: (3 s - (4 n shr 2)) div 2.
    struct Case {
        int centre, neighbour, expected;
    };
    // With 2000 and 1001 the result is (6000 - 1001) / 2 = 2499, truncated from 2499.5. The pairs
    // with 0 and 4095 leave the sample range on either side and must be clamped.
    for (const Case c : {Case{1000, 1000, 1000}, Case{1001, 1000, 1001}, Case{0, 4095, 0},
                         Case{4095, 0, 4095}, Case{2000, 1001, 2499}, Case{100, 301, 0}}) {
        const uint16_t n = static_cast<uint16_t>(c.neighbour), s = static_cast<uint16_t>(c.centre);
        // The corners hold 7, a value unrelated to the case, so a kernel that used diagonal
        // neighbours would miss the expected result.
        const uint16_t source[9] = {7, n, 7, n, s, n, 7, n, 7};
        // The fill of 1 reveals writes outside the centre: SharpenInner must leave the border of
        // the target as it was.
        uint16_t target[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        int rows = 0;
        Sharpening::SharpenInner(source, 3, target, 3, 3, 3, [&] { ++rows; });
        EXPECT_EQ(target[4], c.expected) << c.centre << " " << c.neighbour;
        // A picture three rows high has one inner row, hence one call.
        EXPECT_EQ(rows, 1);
        for (int i : {0, 1, 2, 3, 5, 6, 7, 8})
            EXPECT_EQ(target[i], 1);
    }
    // The second argument is the sum of the four neighbours: 4007 shr 2 is 1001, the same mean as
    // in the case above.
    EXPECT_EQ(Sharpening::SharpenSample(2000, 4 * 1001 + 3), 2499);  // the neighbour mean truncates
}

}  // namespace
