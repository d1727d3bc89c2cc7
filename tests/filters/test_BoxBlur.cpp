// Box passes and the four-box blur against literal versions written here.
#include "common/BoxBlur.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using BoxBlur::TPlaneView;

// A plain plane with its own storage.
struct TPlane {
    int Width, Height;
    std::vector<uint16_t> Samples;
    TPlane(int width, int height) : Width(width), Height(height), Samples(size_t(width) * height) {}
    uint16_t& At(int y, int x) { return Samples[size_t(y) * Width + x]; }
    // The view points into Samples, so it holds only while this plane lives and its vector is not
    // resized. Copies of a plane have their own storage, which is what lets the tests keep an
    // untouched source.
    TPlaneView View() { return TPlaneView{Samples.data(), Width}; }
};

// Deterministic texture with extreme values, so rounding and overflow show.
TPlane Texture(int width, int height, int maximum)
{
    // The remainder runs from 0 to 96, and the division by 96 stretches it over the full range: 0
    // stays 0 and 96 becomes exactly maximum.
    TPlane plane(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            plane.At(y, x) =
                static_cast<uint16_t>(((x * 7919 + y * 104729 + x * y * 31) % 97) * maximum / 96);
    return plane;
}

// The box pass as literally defined: mean of source k - h .. k + h - 1,
// edges replicated.
TPlane LiteralPass(TPlane source, int h, bool rows)
{
    // Sums read source and results go to target, so no sample is averaged from values this pass
    // has already replaced.
    TPlane target = source;
    const int lines = rows ? source.Height : source.Width;
    const int n = rows ? source.Width : source.Height;
    for (int line = 0; line < lines; ++line)
        for (int k = 0; k < n; ++k) {
            long sum = 0;
            // The window holds 2 * h samples and reaches one further back than forward. For h = 2
            // at k = 0 the indices -2 .. 1 clamp to 0, 0, 0, 1, giving (3 * s0 + s1) / 4,
            // truncated.
            for (int i = k - h; i <= k + h - 1; ++i) {
                const int j = std::clamp(i, 0, n - 1);
                sum += rows ? source.At(line, j) : source.At(j, line);
            }
            (rows ? target.At(line, k) : target.At(k, line)) = static_cast<uint16_t>(sum / (2 * h));
        }
    return target;
}

TEST(BoxBlur, PassesMatchTheLiteralMeanInAndOutOfPlace)
{
    const TProgressEvent none;
    struct Case {
        int width, height, h, maximum;
    };
    // Half-widths beyond the line length, single rows and columns, and a width
    // spanning more than one strip of columns.
    for (const Case c :
         {Case{9, 7, 1, 4095}, Case{9, 7, 3, 65535}, Case{5, 4, 12, 4095}, Case{1, 6, 2, 4095},
          Case{6, 1, 2, 4095}, Case{1100, 3, 2, 4095}, Case{3, 40, 17, 65535},
          Case{21, 30, 3, 65535}, Case{19, 9, 5, 65535}, Case{40, 12, 24, 65535}}) {
        const TPlane source = Texture(c.width, c.height, c.maximum);
        for (const bool rows : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " h " << c.h
                                            << (rows ? " rows" : " columns"));
            const TPlane expected = LiteralPass(source, c.h, rows);
            // Three planes: copy shows that a pass leaves a separate source unchanged, target
            // takes its result, and inPlace is both source and target.
            TPlane copy = source, target(c.width, c.height), inPlace = source;
            TProgressCounter progress(none, nullptr, 0);
            auto pass = rows ? BoxBlur::BoxPassRows : BoxBlur::BoxPassColumns;
            pass(copy.View(), target.View(), c.width, c.height, c.h, &progress);
            EXPECT_EQ(target.Samples, expected.Samples);
            EXPECT_EQ(copy.Samples, source.Samples);
            // With one view for both ends, a pass that read back its own output would differ from
            // the literal mean.
            pass(inPlace.View(), inPlace.View(), c.width, c.height, c.h, &progress);
            EXPECT_EQ(inPlace.Samples, expected.Samples);
            // One step per line, over the two calls above: rows for the row pass, columns for the
            // column pass.
            EXPECT_EQ(progress.Counter(), 2 * (rows ? c.height : c.width));
        }
    }
}

TEST(BoxBlur, FourBoxBlurIsTheSequenceOfItsBoxBlursAndCountsItsSteps)
{
    const TProgressEvent none;
    // The radii cover the different splits into half-widths: 1 gives 0, 0, 0, 1; 3 gives 0, 1, 1,
    // 1; 5 gives 1, 1, 1, 2; and 34 gives 8, 8, 9, 9.
    for (const int radius : {1, 2, 3, 4, 5, 9, 34}) {
        SCOPED_TRACE(radius);
        const int width = 13, height = 11;
        TPlane one = Texture(width, height, 4095), two = Texture(width, height, 2000);
        // Literal: the box blurs of half-width (radius + i) div 4, i = 0..3.
        TPlane expectedOne = one, expectedTwo = two;
        for (int i = 0; i < 4; ++i) {
            const int h = (radius + i) / 4;
            // A half-width of 0 would be an empty window and a division by zero in LiteralPass, so
            // that box is left out.
            if (h == 0)
                continue;
            // Columns first, then rows. Each pass truncates to whole samples, so swapping the two
            // could change the result.
            expectedOne = LiteralPass(LiteralPass(expectedOne, h, false), h, true);
            expectedTwo = LiteralPass(LiteralPass(expectedTwo, h, false), h, true);
        }
        const TPlaneView views[2] = {one.View(), two.View()};
        std::vector<double> fractions;
        const TProgressEvent record = [&](const void*, double f) { fractions.push_back(f); };
        // The counter needs the total up front to turn steps into fractions. The blur must then
        // make exactly that many, or the last fraction misses 1.
        const int64_t total = BoxBlur::FourBoxBlurSteps(2, width, height, radius);
        TProgressCounter progress(record, nullptr, total);
        BoxBlur::FourBoxBlur(views, 2, width, height, radius, 100, progress);
        EXPECT_EQ(one.Samples, expectedOne.Samples);
        EXPECT_EQ(two.Samples, expectedTwo.Samples);
        // For this 13 x 11 size the two planes take 236 steps at radius 4 and above, 210 at 3, 140
        // at 2 and 114 at 1.
        const int64_t formula = radius >= 4   ? 2 * (4 * width + 6 * height)
                                : radius == 3 ? 2 * (3 * width + 6 * height)
                                : radius == 2 ? 2 * (2 * width + 4 * height)
                                              : 2 * (width + 4 * height);
        EXPECT_EQ(total, formula);
        ASSERT_EQ(int64_t(fractions.size()), total);
        EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    }
}

TEST(BoxBlur, StrengthBlendsAfterEachCycleAndZeroKeepsThePlanes)
{
    const TProgressEvent none;
    // Radius 4: two cycles of two box blurs of half-width 1, each blended.
    const int width = 8, height = 6;
    TPlane plane = Texture(width, height, 4095);
    TPlane expected = plane;
    // The second cycle blurs the blended result of the first, and its blend uses that same result,
    // not the original plane. Blending once at the end would give other samples.
    for (int cycle = 0; cycle < 2; ++cycle) {
        TPlane b = expected;
        for (int i = 0; i < 2; ++i)
            b = LiteralPass(LiteralPass(b, 1, false), 1, true);
        // Strength 30 keeps 70 parts of the old sample: 1000 with a blurred 2000 gives 130000 /
        // 100 = 1300.
        for (size_t i = 0; i < b.Samples.size(); ++i)
            expected.Samples[i] =
                static_cast<uint16_t>((70 * expected.Samples[i] + 30 * b.Samples[i]) / 100);
    }
    TPlaneView view = plane.View();
    TProgressCounter progress(none, nullptr, 0);
    BoxBlur::FourBoxBlur(&view, 1, width, height, 4, 30, progress);
    EXPECT_EQ(plane.Samples, expected.Samples);

    TPlane untouched = Texture(width, height, 4095);
    const std::vector<uint16_t> before = untouched.Samples;
    view = untouched.View();
    BoxBlur::FourBoxBlur(&view, 1, width, height, 7, 0, progress);
    EXPECT_EQ(untouched.Samples, before);
}

TEST(BoxBlur, UniformPlanesStayUniform)
{
    const TProgressEvent none;
    // The array is built as height, width, while the blur below takes width, height.
    TPixelArray planes(5, 7);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                planes(p, y, x) = static_cast<uint16_t>(p == 0 ? 0 : p == 1 ? 2000 : 4095);
    const TPixelArray before = planes;
    TProgressCounter progress(none, nullptr, 0);
    // Radius 23 gives half-widths 5, 6, 6 and 6, so the windows of 10 and 12 samples are longer
    // than any row or column here. Equal samples sum to 2 * h times their value, so the truncating
    // division returns it exactly.
    BoxBlur::FourBoxBlur(planes, 7, 5, 23, 100, progress);
    EXPECT_EQ(planes, before);
}

}  // namespace
