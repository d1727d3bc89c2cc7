// The fast row kernels of the tone filters against their literal per-sample
// definitions: every width up to a few blocks (so each tail length is met),
// samples and table values at and near the ends of their ranges.
#include "common/Luminance.h"
#include "common/ToneTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// A table with the value range of the tone tables: up to 3 x 4095 + 2, the top
// of the tripled scale; a plain one keeps to 0..4095.
TToneTable RandomTable(std::mt19937& random, int top)
{
    std::uniform_int_distribution<int> value(0, top);
    TToneTable table;
    for (auto& entry : table)
        entry = static_cast<uint16_t>(value(random));
    table[0] = static_cast<uint16_t>(top);
    table[MaxSample] = 0;
    return table;
}

// Samples with the ends 0 and 4095 over-represented, where the clamps act.
uint16_t RandomSample(std::mt19937& random)
{
    const int pick = static_cast<int>(random() % 8);
    if (pick == 0)
        return 0;
    if (pick == 1)
        return MaxSample;
    return static_cast<uint16_t>(random() % ToneTableSize);
}

}  // namespace

TEST(ToneKernelsTest, MapRowThroughTableIsTheLiteralLookup)
{
    std::mt19937 random(7);
    const TToneTable table = RandomTable(random, MaxSample);
    for (int width = 0; width <= 70; ++width) {
        // One word before and after the row must stay as they were.
        std::vector<uint16_t> row(static_cast<size_t>(width) + 2);
        for (auto& sample : row)
            sample = RandomSample(random);
        std::vector<uint16_t> expected = row;
        for (int x = 1; x <= width; ++x)
            expected[x] = table[expected[x]];
        MapRowThroughTable(row.data() + 1, table.data(), width);
        ASSERT_EQ(row, expected) << "width " << width;
    }
}

TEST(ToneKernelsTest, MapAndRecombineLuminanceIsTheLiteralFormula)
{
    std::mt19937 random(11);
    for (int width : {1, 15, 16, 17, 33, 64}) {
        const int height = 5;
        const TToneTable table = RandomTable(random, 3 * MaxSample + 2);
        TPixelArray planes(height, width);
        for (int p = 0; p < TPixelArray::PlaneCount; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    planes(p, y, x) = RandomSample(random);
        TPixelArray expected = planes;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const int sum = expected(0, y, x) + expected(1, y, x) + expected(2, y, x);
                const int change = table[sum / 3] - sum;
                for (int p = 0; p < TPixelArray::PlaneCount; ++p)
                    expected(p, y, x) =
                        static_cast<uint16_t>(std::clamp(expected(p, y, x) + change, 0, MaxSample));
            }
        const TProgressEvent none;
        TProgressCounter progress(none, nullptr, 5 * int64_t(height));
        MapAndRecombineLuminance(planes, width, height, table, progress, 1);
        for (int p = 0; p < TPixelArray::PlaneCount; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    ASSERT_EQ(planes(p, y, x), expected(p, y, x))
                        << "width " << width << " plane " << p << " at " << x << "," << y;
    }
}
