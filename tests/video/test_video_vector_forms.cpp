// Every vector kernel of the two video engines against its plain form: each
// routine below runs at every form this processor offers
// (Vectorize::TForcedLevel) on rows whose lengths leave remainders after the
// vector blocks, and must give the plain form's numbers exactly. The suite
// runs this file twice, with and without PICTOREL_SIMD=plain.
#include "EnhancedKernels.h"
#include "Vectorize.h"
#include "VideoKernels.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

using Vectorize::TLevel;

// Bytes with runs of 0 and 255 among hashed values, so that clamps,
// saturations and ties are all reached.
std::vector<uint8_t> Bytes(size_t Count, unsigned Seed)
{
    // The fixed seed gives the same bytes on every call, which the comparison needs because each
    // form builds its inputs anew.
    std::mt19937 random(Seed);
    std::vector<uint8_t> v(Count);
    for (uint8_t& b : v) {
        const unsigned r = random();
        const unsigned kind = r % 8;
        // The low three bits choose the kind and bits 8 to 15 the value, so the two do not depend
        // on each other. On average one byte in eight is 0, one 255 and one 128; for r = 0x5603
        // the kind is 3 and the byte 0x56.
        b = kind == 0 ? 0 : (kind == 1 ? 255 : (kind == 2 ? 128 : static_cast<uint8_t>(r >> 8)));
    }
    return v;
}

// Each row sums to 128. The first row passes the second of the four samples through unchanged, and
// the last is the second reversed.
constexpr int CubicTaps[4][4] = {
    {0, 128, 0, 0}, {-9, 111, 29, -3}, {-8, 72, 72, -8}, {-3, 29, 111, -9}};

// One routine that reaches vector kernels: from a length (of rows, or a
// number of blocks), the numbers it produces.
struct TRoutine {
    const char* Name;
    // The result may depend only on Length and the level in force; any other state would make two
    // forms differ for no fault of a kernel.
    std::function<std::vector<int>(int Length)> Run;
};

template <typename T>
void Append(std::vector<int>& Out, const std::vector<T>& Values)
{
    // All values are widened to int, so bytes, 16-bit and 32-bit results go into one list and are
    // compared together.
    Out.insert(Out.end(), Values.begin(), Values.end());
}

const TRoutine Routines[] =
    {
        {"window and sub-sample window costs",
         [](int n) {
    // Here n counts repetitions, not columns: each adds three window costs and four sub-sample
    // costs from a shifted start.
    constexpr int Stride = 48;
    const std::vector<uint8_t> a = Bytes(Stride * 20, 1), b = Bytes(Stride * 20, 2);
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        const int at = (k * 7) % 5 + Stride * (k % 3);
        for (const int width : {4, 8, 12})
            out.push_back(EnhancedKernels::WindowCost(Vectorize::Vectors(), a.data() + at,
                                                      b.data() + at + 1, Stride, width,
                                                      width == 4 ? 4 : 11));
        // The second row of taps is offset by k, so from four repetitions on all 16 pairs of tap
        // rows occur.
        for (int fx = 0; fx < 4; ++fx)
            out.push_back(EnhancedKernels::SubWindowCost(Vectorize::Level(), b.data() + at, Stride,
                                                         a.data() + at + 2, Stride, CubicTaps[fx],
                                                         CubicTaps[(fx + k) & 3]));
    }
    return out;
         }},
        {"block interpolation and bilinear block difference",
         [](int n) {
    constexpr int Stride = 29;
    const std::vector<uint8_t> a = Bytes(Stride * 14, 3), b = Bytes(Stride * 14, 4);
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        // The block is zeroed and later compared in full, so a form that writes cells the plain
        // one leaves alone is caught as well.
        uint8_t block[8][8] = {};
        // tx changes at every step and ty at every fourth, which runs through all 16 pairs in 16
        // steps.
        const int* tx = CubicTaps[k & 3];
        const int* ty = CubicTaps[(k >> 2) & 3];
        EnhancedKernels::InterpolateBlock(Vectorize::Level(), a.data() + Stride + 1 + k % 7, Stride,
                                          tx, ty, 1 + k % 8, &block[0][0], 8);
        out.insert(out.end(), &block[0][0], &block[0][0] + 64);
        // The four position arguments stay within 0 to 15 and vary separately: k = 5 gives 5, 9,
        // 15 and 10.
        out.push_back(EnhancedKernels::BilinearBlockDifference(
            a.data() + k % 9, k & 15, (k * 5) & 15, b.data() + 1, (k * 3) & 15, 15 - (k & 15),
            Stride));
    }
    return out;
         }},
               {"missing row, luma and 5 x 5 mean square differences",
                [](int n) {
    const std::vector<uint8_t> a = Bytes(n, 5), b = Bytes(n, 6), c = Bytes(n, 7), d = Bytes(n, 8);
    std::vector<uint8_t> row(n), luma(n);
    EnhancedKernels::MissingRow(a.data(), b.data(), c.data(), d.data(), n, row.data());
    EnhancedKernels::LumaRow(a.data(), b.data(), c.data(), n, luma.data());
    // A sum over five neighbours at each of n columns takes n + 4 inputs, hence the longer scratch
    // row.
    std::vector<int32_t> padded(n + 4), sums[5];
    const int32_t* rows[5];
    for (int r = 0; r < 5; ++r) {
        sums[r].resize(n);
        // The bits of r pick the pair of rows: c and d, a and d, c and b, a and b, then c and d
        // again for r = 4.
        EnhancedKernels::SquareSumsAcross(r & 1 ? a.data() : c.data(), r & 2 ? b.data() : d.data(),
                                          n, padded.data(), sums[r].data());
        // The pointer is taken after the resize, which may move the storage; the vector is not
        // resized again.
        rows[r] = sums[r].data();
    }
    std::vector<int32_t> mean(n);
    EnhancedKernels::MeanOfFiveRows(rows, n, mean.data());
    std::vector<int> out;
    Append(out, row);
    Append(out, luma);
    Append(out, mean);
    return out;
                }},
    {"noise reduction and VHS cleanup of a row",
     [](int n) {
    std::vector<uint8_t> current[3], moved[2][3], result[3];
    std::vector<int32_t> difference[2];
    for (int p = 0; p < 3; ++p) {
        current[p] = Bytes(n, 10 + p);
        result[p].assign(n, 0);
        for (int m = 0; m < 2; ++m)
            moved[m][p] = Bytes(n, 20 + 3 * m + p);
    }
    // The values grow across the row from 0 to 19044 at length 70 (x = 69, m = 1), so long rows
    // have some on either side of each nonzero variance below.
    for (int m = 0; m < 2; ++m)
        for (int x = 0; x < n; ++x)
            difference[m].push_back((x * x * (m + 3)) % 40000);
    std::vector<int> out;
    // Mode 1 is noise reduction alone, 2 VHS cleanup alone and 3 both; with the three variances
    // that makes nine passes over the same row.
    for (const int32_t variance : {0, 143, 5000})
        for (int mode = 1; mode <= 3; ++mode) {
            EnhancedKernels::TCleanupRow row;
            for (int p = 0; p < 3; ++p) {
                // The row structure is given pointers, so the vectors filled above must not be
                // resized before CleanRow has run.
                row.Current[p] = current[p].data();
                row.Out[p] = result[p].data();
                for (int m = 0; m < 2; ++m)
                    row.Moved[m][p] = moved[m][p].data();
            }
            for (int m = 0; m < 2; ++m)
                row.Difference[m] = difference[m].data();
            row.Neighbours = 2;
            row.Variance = variance;
            row.NoiseReduction = (mode & 1) != 0;
            row.VHSCleanup = (mode & 2) != 0;
            EnhancedKernels::CleanRow(row, n);
            // The result is copied out after each pass, because the next pass writes into the same
            // vectors.
            for (int p = 0; p < 3; ++p)
                Append(out, result[p]);
        }
    return out;
     }},
    {"spatial interpolation of missing rows",
     [](int n) {
    // Six own rows of R + 2G + B, readable two columns either side,
    // edges along diagonals in places and flat in others (so that every
    // kernel gets chosen somewhere, and ties are met).
    std::vector<int16_t> rows[6];
    const int16_t* at[6];
    for (int k = 0; k < 6; ++k) {
        const std::vector<uint8_t> r = Bytes(n + 6, 30 + k), g = Bytes(n + 6, 40 + k);
        // Columns come in bands of twelve: hashed values up to 1020, a pattern shifted by two
        // columns per row, then flat 500. Only lengths 33 and 70 reach the flat band, as 16 + 6
        // columns end before column 24.
        for (int i = 0; i < n + 6; ++i)
            rows[k].push_back(static_cast<int16_t>((i / 12) % 3 == 0
                                                       ? r[i] + 2 * g[i] + r[n + 5 - i]
                                                   : (i / 12) % 3 == 1 ? 40 * ((i + 2 * k) % 9)
                                                                       : 500));
        // Skipping two entries makes columns -2 to n + 3 readable through this pointer.
        at[k] = rows[k].data() + 2;
    }
    std::vector<int16_t> terms[4];
    for (int d = -1; d <= 1; ++d) {
        // Terms 0, 1 and 2 belong to directions -1, 0 and 1, and term 3 to the sharpened errors.
        // Each has n + 2 entries for a choice of n.
        terms[d + 1].resize(n + 2);
        EnhancedKernels::DirectionErrors(at, d, n + 2, terms[d + 1].data());
    }
    terms[3].resize(n + 2);
    EnhancedKernels::SharpenedErrors(at, n + 2, terms[3].data());
    std::vector<uint8_t> choice(n);
    const bool directed = EnhancedKernels::ChooseInterpolation(
        terms[0].data(), terms[1].data(), terms[2].data(), terms[3].data(), n, choice.data());
    // The row starts with known bytes instead of zeros, so cells the call leaves alone can be
    // compared too.
    std::vector<uint8_t> row = Bytes(n, 50);
    const std::vector<uint8_t> above = Bytes(n, 51), below = Bytes(n, 52);
    EnhancedKernels::MeanWhereChosen(choice.data(), above.data(), below.data(), n, row.data());
    // The returned flag is compared along with the rows.
    std::vector<int> out{directed ? 1 : 0};
    for (const auto& t : terms)
        Append(out, t);
    Append(out, choice);
    Append(out, row);
    return out;
     }},
    {"block search and row blend",
     [](int n) {
    using namespace VideoKernels;
    constexpr int Stride = 48, Rows = 24;
    std::vector<uint8_t> planes[3];
    const uint8_t* origin[3];
    for (int p = 0; p < 3; ++p) {
        planes[p] = Bytes(Stride * Rows, 60 + p);
        origin[p] = planes[p].data();
        // A flat patch, which blocks of its value match at several
        // candidates (the zero vector among them).
        for (int y = 3; y < 14; ++y)
            for (int x = 4; x < 16; ++x)
                planes[p][y * Stride + x] = 90;
    }
    std::vector<int> out;
    for (int k = 0; k < n; ++k) {
        // Blocks taken from the reference (an exact match somewhere, or
        // several on flat ground) or made up.
        TBlock block;
        // Both stay within 0 to 16, so a 4 x 4 block ends at row and column 19 at most, inside the
        // 24 x 48 plane.
        const int y = k % 17, x = (k * 5) % 17;
        // A block of 90s fits inside the flat patch at 8 x 9 = 72 positions, so the forms must
        // also break ties alike. For k = 2 the block is copied from row 2, column 10.
        for (int p = 0; p < 3; ++p)
            for (int f = 0; f < 4; ++f)
                for (int c = 0; c < 4; ++c)
                    block[p][f][c] = k % 3 == 0   ? static_cast<uint8_t>(k * 11 + f * c)
                                     : k % 3 == 1 ? 90
                                                  : origin[p][(y + f) * Stride + x + c];
        // This is read inside the routine so that it follows the level the test has forced.
        const bool vectors = Vectorize::Vectors();
        // The search starts from the zero vector and its cost, so best, bestY and bestX must be
        // set before the call.
        int32_t best = BlockCost(vectors, block, origin, ZeroVector * Stride + ZeroVector, Stride);
        out.push_back(best);
        out.push_back(BlockCost(vectors, block, origin, y * Stride + x, Stride));
        int bestY = ZeroVector, bestX = ZeroVector;
        SearchBlock(Vectorize::Level(), block, origin, Stride, (k * 3) % 17, (k * 7) % 17, best,
                    bestY, bestX);
        out.insert(out.end(), {best, bestY, bestX});
    }
    std::vector<uint8_t> blended(n);
    // The weights include both ends, and 256 no longer fits a byte.
    for (const int weight : {0, 1, 100, 255, 256}) {
        BlendRow(planes[0].data(), planes[1].data(), blended.data(), n, weight);
        Append(out, blended);
    }
    return out;
     }},
    };

// The levels ascend, as the comparison with Best() needs, and share their index with LevelNames.
const TLevel Levels[] = {TLevel::Plain, TLevel::Avx2, TLevel::Avx512};
const char* const LevelNames[] = {"plain", "AVX2", "AVX-512"};

TEST(VideoVectorForms, EveryFormGivesThePlainNumbers)
{
    int compared = 0;
    for (const TRoutine& routine : Routines)
        for (const int length : {1, 7, 16, 33, 70}) {
            std::vector<int> plain;
            {
                // The inner block ends the forced level before another one is forced below.
                Vectorize::TForcedLevel forced(TLevel::Plain);
                plain = routine.Run(length);
            }
            // Two empty lists would compare equal and prove nothing.
            ASSERT_FALSE(plain.empty()) << routine.Name;
            // Index 0 is the plain form, which is the reference itself.
            for (int l = 1; l < 3; ++l) {
                if (Levels[l] > Vectorize::Best())
                    continue;
                Vectorize::TForcedLevel forced(Levels[l]);
                EXPECT_EQ(routine.Run(length), plain)
                    << routine.Name << ", length " << length << ", " << LevelNames[l];
                ++compared;
            }
        }
    // Without the skip, a run that compared nothing would count as passed.
    if (compared == 0)
        GTEST_SKIP() << "this processor has no vector form beyond the plain one";
}

}  // namespace
