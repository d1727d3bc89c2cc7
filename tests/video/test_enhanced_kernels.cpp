// The enhanced engine's row loops against their literal forms: the block
// interpolation of the motion compensation at every quarter-sample phase,
// the 5 x 5 mean square differences at the picture's edges, and the noise
// reduction and VHS cleanup of a row over the whole range of weights and
// colours (the steps past each divisor and clamp included).
#include "EnhancedKernels.h"
#include "Vectorize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

using namespace EnhancedKernels;

// A fixed pattern of samples: hashed texture with runs of 0 and 255, so that
// the cubic taps overshoot and clamp.
uint8_t PatternSample(int i, int salt)
{
    const uint32_t h = static_cast<uint32_t>(i + 7919 * salt) * 2654435761u;
    const uint32_t kind = (h >> 28) & 3;
    if (kind == 0)
        return 0;
    if (kind == 1)
        return 255;
    return static_cast<uint8_t>(h >> 8);
}

std::vector<uint8_t> Pattern(size_t count, int salt)
{
    std::vector<uint8_t> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = PatternSample(static_cast<int>(i), salt);
    return v;
}

constexpr int CubicTaps[4][4] = {
    {0, 128, 0, 0}, {-9, 111, 29, -3}, {-8, 72, 72, -8}, {-3, 29, 111, -9}};

TEST(EnhancedKernels, BlockInterpolationMatchesTheLiteralTapsAtEveryPhase)
{
    constexpr int Stride = 23, Height = 14;
    const std::vector<uint8_t> source = Pattern(Stride * Height, 1);
    for (int fx = 0; fx < 4; ++fx)
        for (int fy = 0; fy < 4; ++fy)
            for (int rows = 1; rows <= 8; ++rows)
                for (int offset : {1, 3}) {
                    const uint8_t* at = source.data() + Stride + offset + (offset - 1) * Stride;
                    uint8_t fast[8][16] = {}, plain[8][16] = {};
                    InterpolateBlock(Vectorize::Level(), at, Stride, CubicTaps[fx], CubicTaps[fy],
                                     rows, &fast[0][0], 16);
                    InterpolateBlockPlain(at, Stride, CubicTaps[fx], CubicTaps[fy], rows,
                                          &plain[0][0], 16);
                    for (int r = 0; r < 8; ++r)
                        for (int c = 0; c < 16; ++c)
                            ASSERT_EQ(fast[r][c], plain[r][c])
                                << "phase " << fx << "," << fy << " rows " << rows << " at " << r
                                << "," << c;
                }
}

TEST(EnhancedKernels, BilinearBlockDifferenceMatchesTheLiteralSamples)
{
    constexpr int Stride = 13;
    const std::vector<uint8_t> a = Pattern(Stride * 10, 4), b = Pattern(Stride * 10, 5);
    for (int f = 0; f < 16; ++f)
        for (int g = 0; g < 16; ++g) {
            const int fb = (f * 7 + 3) & 15, gb = (g * 5 + 11) & 15;
            EXPECT_EQ(
                BilinearBlockDifference(a.data() + 1, f, g, b.data() + Stride + 4, fb, gb, Stride),
                BilinearBlockDifferencePlain(a.data() + 1, f, g, b.data() + Stride + 4, fb, gb,
                                             Stride))
                << "phases " << f << "," << g;
        }
    // The brightest samples at the largest weights: the 16-bit sums at their top.
    const std::vector<uint8_t> white(Stride * 10, 255), black(Stride * 10, 0);
    EXPECT_EQ(BilinearBlockDifference(white.data(), 15, 15, black.data(), 0, 0, Stride), 64 * 255);
}

TEST(EnhancedKernels, FiveByFiveMeansRepeatTheEdges)
{
    for (int width : {1, 2, 3, 70}) {
        constexpr int Rows = 5;
        const std::vector<uint8_t> a = Pattern(size_t(width) * Rows, 2),
                                   b = Pattern(size_t(width) * Rows, 3);
        std::vector<std::vector<int32_t>> across(Rows, std::vector<int32_t>(width));
        std::vector<int32_t> padded(width + 4);
        for (int r = 0; r < Rows; ++r)
            SquareSumsAcross(a.data() + r * width, b.data() + r * width, width, padded.data(),
                             across[r].data());
        const int32_t* rows[Rows];
        for (int r = 0; r < Rows; ++r)
            rows[r] = across[r].data();
        std::vector<int32_t> mean(width);
        MeanOfFiveRows(rows, width, mean.data());
        for (int x = 0; x < width; ++x) {
            int32_t sum = 0;
            for (int r = 0; r < Rows; ++r)
                for (int k = -2; k <= 2; ++k) {
                    const size_t at = size_t(r) * width + std::clamp(x + k, 0, width - 1);
                    sum += (a[at] - b[at]) * (a[at] - b[at]);
                }
            ASSERT_EQ(mean[x], sum * 16 / 25) << "width " << width << " at " << x;
        }
    }
}

TEST(EnhancedKernels, CleanRowMatchesTheLiteralRow)
{
    // 150 samples: two whole pieces of the vectorised loop and a part.
    constexpr int Count = 150;
    std::vector<uint8_t> current[3], moved[2][3];
    for (int p = 0; p < 3; ++p) {
        current[p] = Pattern(Count, 10 + p);
        for (int n = 0; n < 2; ++n)
            moved[n][p] = Pattern(Count, 20 + 3 * n + p);
    }
    // Saturated colours next to each other: the colour differences reach
    // their ends and the rebuilt colour clamps.
    for (int x = 0; x < 12; ++x) {
        const uint8_t colours[4][3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 0}, {0, 255, 255}};
        for (int p = 0; p < 3; ++p) {
            current[p][x] = colours[x % 4][p];
            moved[0][p][x] = colours[(x + 1) % 4][p];
            moved[1][p][x] = colours[(x + 2) % 4][p];
        }
    }
    // Differences from 0 through twice the variance to the largest there is.
    std::vector<int32_t> difference[2];
    for (int n = 0; n < 2; ++n) {
        difference[n].resize(Count);
        for (int x = 0; x < Count; ++x)
            difference[n][x] =
                x < 50 ? 0 : (x < 100 ? (x - 50) * (x - 50) * (n + 1) : 1040400 - x * n);
    }
    for (int32_t variance : {0, 10, 143, 1200, 520200})
        for (int neighbours = 1; neighbours <= 2; ++neighbours)
            for (int mode = 1; mode <= 3; ++mode) {
                TCleanupRow row;
                for (int p = 0; p < 3; ++p) {
                    row.Current[p] = current[p].data();
                    for (int n = 0; n < neighbours; ++n)
                        row.Moved[n][p] = moved[n][p].data();
                }
                for (int n = 0; n < neighbours; ++n)
                    row.Difference[n] = difference[n].data();
                row.Neighbours = neighbours;
                row.Variance = variance;
                row.NoiseReduction = (mode & 1) != 0;
                row.VHSCleanup = (mode & 2) != 0;
                std::vector<uint8_t> fast[3], plain[3];
                for (int p = 0; p < 3; ++p) {
                    fast[p].assign(Count, 0);
                    plain[p].assign(Count, 0);
                    row.Out[p] = fast[p].data();
                }
                CleanRow(row, Count);
                for (int p = 0; p < 3; ++p)
                    row.Out[p] = plain[p].data();
                CleanRowPlain(row, Count);
                for (int p = 0; p < 3; ++p)
                    for (int x = 0; x < Count; ++x)
                        ASSERT_EQ(fast[p][x], plain[p][x])
                            << "variance " << variance << " neighbours " << neighbours << " mode "
                            << mode << " plane " << p << " at " << x;
            }
}

// Every colour difference a row can produce, for lumas across the range:
// the division-free green of the vectorised rebuild against RebuildColour.
TEST(EnhancedKernels, RebuiltColourMatchesTheLiteralSearch)
{
    // VHS cleanup alone with one neighbour of full weight: Cr and Cb are the
    // means of the unit's and the neighbour's, so pairing every colour of a
    // coarse cube with every other walks the whole range.
    std::vector<uint8_t> current[3], moved[3];
    const int levels[] = {0, 1, 2, 37, 64, 127, 128, 200, 253, 254, 255};
    for (int r : levels)
        for (int g : levels)
            for (int b : levels)
                for (int other : {0, 255, 91}) {
                    const int colour[3] = {r, g, b};
                    const int otherColour[3] = {other, 255 - other, (other * 7) & 255};
                    for (int p = 0; p < 3; ++p) {
                        current[p].push_back(static_cast<uint8_t>(colour[p]));
                        moved[p].push_back(static_cast<uint8_t>(otherColour[p]));
                    }
                }
    const int count = static_cast<int>(current[0].size());
    const std::vector<int32_t> difference(count, 0);
    TCleanupRow row;
    std::vector<uint8_t> fast[3], plain[3];
    for (int p = 0; p < 3; ++p) {
        row.Current[p] = current[p].data();
        row.Moved[0][p] = moved[p].data();
        fast[p].assign(count, 0);
        plain[p].assign(count, 0);
    }
    row.Difference[0] = difference.data();
    row.Neighbours = 1;
    row.Variance = 300;
    row.VHSCleanup = true;
    for (int p = 0; p < 3; ++p)
        row.Out[p] = fast[p].data();
    CleanRow(row, count);
    for (int p = 0; p < 3; ++p)
        row.Out[p] = plain[p].data();
    CleanRowPlain(row, count);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(fast[p], plain[p]) << "plane " << p;
}

}  // namespace
