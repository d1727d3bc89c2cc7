#include "common/WindowMean.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The sums as the definition reads: every window sample with its weight
// max(0, Limit - |C - S|), one output at a time.
void Literal(const std::vector<uint16_t>& plane, int stride, int row, int count, int reach,
             int limit, std::vector<uint64_t>& weighted, std::vector<uint32_t>& weights)
{
    for (int i = 0; i < count; ++i) {
        const int centre = plane[static_cast<size_t>(row + reach) * stride + i + reach];
        uint64_t sum = 0;
        uint32_t weight = 0;
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx) {
                const int s =
                    plane[static_cast<size_t>(row + reach + dy) * stride + i + reach + dx];
                const int w = std::max(0, limit - std::abs(centre - s));
                sum += static_cast<uint64_t>(s) * static_cast<uint64_t>(w);
                weight += static_cast<uint32_t>(w);
            }
        weighted[i] = sum;
        weights[i] = weight;
    }
}

// The vectorised sums, both the machine's and the portable form (groups of
// outputs, 32-bit sums folded per window row where the window needs it),
// against the literal ones, on widths that leave
// a remainder after the groups, at small and large limits and reaches.
TEST(WindowMean, SumsEqualTheLiteralDefinition)
{
    struct Case {
        int Reach, Limit;
    };
    const Case cases[] = {{0, 1}, {1, 4096}, {5, 256}, {5, 384}, {8, 2048}, {20, 1600}, {60, 2048}};
    for (const Case& c : cases)
        for (const int count : {1, 31, 32, 77}) {
            const int stride = count + 2 * c.Reach;
            const int rows = 3 + 2 * c.Reach;
            std::vector<uint16_t> plane(static_cast<size_t>(stride) * rows);
            uint32_t state = 88172645u;
            for (size_t i = 0; i < plane.size(); ++i) {
                Fixture::NextGrain(state);
                // Mostly close values with a few far ones, and the extremes.
                plane[i] = static_cast<uint16_t>(i % 29 == 0 ? (state & 1) * 4095
                                                             : 2000 + int(state % 700) - 350);
            }
            for (int row = 0; row < 3; ++row)
                for (const auto sums : {WindowMean::Sums, WindowMean::PortableSums}) {
                    std::vector<uint64_t> weighted(count), expectedWeighted(count);
                    std::vector<uint32_t> weights(count), expectedWeights(count);
                    sums(plane.data() + static_cast<size_t>(row) * stride, stride,
                         plane.data() + static_cast<size_t>(row + c.Reach) * stride + c.Reach,
                         count, c.Reach, c.Limit, weighted.data(), weights.data());
                    Literal(plane, stride, row, count, c.Reach, c.Limit, expectedWeighted,
                            expectedWeights);
                    const bool portable = sums == WindowMean::PortableSums;
                    EXPECT_EQ(weighted, expectedWeighted)
                        << "reach " << c.Reach << " limit " << c.Limit << " count " << count
                        << (portable ? " portable" : "");
                    EXPECT_EQ(weights, expectedWeights)
                        << "reach " << c.Reach << " limit " << c.Limit << " count " << count
                        << (portable ? " portable" : "");
                }
        }
}

}  // namespace
