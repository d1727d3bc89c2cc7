// The document's tone operations: which target each runs on, the arguments
// it hands to its filter, the high-quality rule of hue/saturation, the quick
// preview sizes and the histogram picture.
#include "ImageDocument.h"
#include "ShownPictures.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Neighbouring pixels differ in colour, so the high-quality smoothing shows.
TPixelArray Noisy(int width, int height)
{
    return Fixture::Drawn(width, height, [state = 88172645u](int p, int, int) mutable {
        return 1000 + 900 * p + Fixture::NextGrain(state) % 700;
    });
}

struct ToneDispatchTest : TShowingDocumentTest {
    std::vector<double> Fractions;

    void Load(int width, int height)
    {
        LoadShowing(Noisy(width, height), width, height);
        Document.OnProgress = [this](double fraction) { Fractions.push_back(fraction); };
    }

    // The working image after the filter ran on it directly.
    template <typename Run>
    TPixelArray Expected(Run&& run)
    {
        TPixelArray planes = Document.Planes();
        run(planes, Document.Width(), Document.Height());
        return planes;
    }
};

}  // namespace

TEST_F(ToneDispatchTest, ApplyChangesTheWorkingImagePreviewOnlyShowsIt)
{
    Load(9, 7);
    const TPixelArray loaded = Document.Planes();
    const TPixelArray expected = Expected(
        [](TPixelArray& p, int w, int h) { TBrightnessContrast().Apply(p, w, h, 130, 70, true); });

    Document.PreviewBrightnessContrast(130, 70, true);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Planes, expected);
    EXPECT_EQ(Document.Planes(), loaded);
    ExpectCopiesReleased();

    Document.ApplyBrightnessContrast(130, 70, true);
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Shown[1].Planes, expected);
    EXPECT_EQ(Document.Planes(), expected);
    // Progress reaches the document's own event.
    ASSERT_FALSE(Fractions.empty());
    EXPECT_DOUBLE_EQ(Fractions.back(), 1.0);
}

TEST_F(ToneDispatchTest, ArgumentsReachTheirFiltersInOrder)
{
    Load(8, 6);
    const TPixelArray levels = Expected([](TPixelArray& p, int w, int h) {
        TLevels().Apply(p, TLevels::GreenChannel, w, h, 10, 200, 30, 20, 240, 70);
    });
    Document.PreviewLevels(10, 200, 30, 20, 240, 70, TLevels::GreenChannel);
    Document.ApplyLevels(10, 200, 30, 20, 240, 70, TLevels::GreenChannel);
    EXPECT_EQ(Document.Planes(), levels);
    EXPECT_EQ(Shown[0].Planes, levels);

    const TPixelArray hue = Expected([](TPixelArray& p, int w, int h) {
        THueSaturation().Apply(p, w, h, -45, 80, true, false);
    });
    Document.ApplyHueSaturation(-45, 80, true, true);
    EXPECT_EQ(Document.Planes(), hue);
}

TEST_F(ToneDispatchTest, HighQualityOnlyAboveSaturation100AndNeverInTheQuickPreview)
{
    Load(16, 16);
    auto filtered = [this](int saturation, bool blur) {
        return Expected([&](TPixelArray& p, int w, int h) {
            THueSaturation().Apply(p, w, h, 20, saturation, false, blur);
        });
    };
    // On this picture the two modes differ, so the comparisons below tell them apart.
    ASSERT_NE(filtered(150, true), filtered(150, false));

    Document.PreviewHueSaturation(20, 150, true, false);
    EXPECT_EQ(Shown.back().Planes, filtered(150, true));
    Document.PreviewHueSaturation(20, 150, false, false);
    EXPECT_EQ(Shown.back().Planes, filtered(150, false));
    Document.PreviewHueSaturation(20, 100, true, false);
    EXPECT_EQ(Shown.back().Planes, filtered(100, false));
    Document.QuickPreviewHueSaturation(20, 150, true, false, 1.0);
    EXPECT_EQ(Shown.back().Planes, filtered(150, false));

    const TPixelArray applied = filtered(150, true);
    Document.ApplyHueSaturation(20, 150, true, false);
    EXPECT_EQ(Document.Planes(), applied);
    ExpectCopiesReleased();
}

TEST_F(ToneDispatchTest, QuickPreviewsRunOnTheScaledCopy)
{
    Load(5, 3);
    // Scale 0.5: Round(2.5) x Round(1.5) = 2 x 2 (ties to even).
    Document.QuickPreviewBrightnessContrast(100, 0, false, 0.5);
    Document.QuickPreviewHueSaturation(0, 0, true, false, 0.5);
    Document.QuickPreviewLevels(0, 255, 50, 0, 255, 50, TLevels::AllChannels, 0.5);
    ASSERT_EQ(Shown.size(), 3u);
    for (const TShown& shown : Shown) {
        EXPECT_EQ(shown.Width, 2);
        EXPECT_EQ(shown.Height, 2);
    }
    // Contrast 0 in the second place: every sample of the small copy is grey.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(Shown[0].Planes(p, y, x), 2048);
    // Saturation 0: each pixel of the small copy (source columns 0 and 2,
    // rows 0 and 1) becomes grey at its largest sample.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            const int largest = Document.Planes()(2, y, 2 * x);  // blue is the largest here
            for (int p = 0; p < 3; ++p)
                EXPECT_EQ(Shown[1].Planes(p, y, x), largest);
        }
    ExpectCopiesReleased();

    // At scale 1 the quick preview equals the preview.
    Document.QuickPreviewLevels(20, 230, 40, 10, 240, 65, TLevels::LuminanceChannel, 1.0);
    Document.PreviewLevels(20, 230, 40, 10, 240, 65, TLevels::LuminanceChannel);
    EXPECT_EQ(Shown[3].Width, 5);
    EXPECT_EQ(Shown[3].Height, 3);
    EXPECT_EQ(Shown[3].Planes, Shown[4].Planes);

    // A scale that leaves no pixel shows nothing.
    Document.QuickPreviewBrightnessContrast(150, 100, false, 0.05);
    EXPECT_EQ(Shown.size(), 5u);
    ExpectCopiesReleased();
}

TEST_F(ToneDispatchTest, HistogramIsAlways128By64)
{
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{300, 2}, std::pair{3, 200}}) {
        Shown.clear();
        Load(width, height);
        const TPixelArray working = Document.Planes();
        Document.DrawHistogram(TLevels::AllChannels);
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0].Width, 128);
        EXPECT_EQ(Shown[0].Height, 64);
        TPixelArray expected(64, 128);
        TLevels::DrawHistogram(working, expected, TLevels::AllChannels, width, height);
        EXPECT_EQ(Shown[0].Planes, expected);
        EXPECT_EQ(Document.Planes(), working);
        ExpectCopiesReleased();
    }
    // Without an image nothing is drawn and nothing shown.
    TImageDocument empty;
    int calls = 0;
    empty.OnCompleted = [&](TImageDocument*, TRenderTarget, const TPixelArray&, int, int) {
        ++calls;
    };
    empty.DrawHistogram(0);
    EXPECT_EQ(calls, 0);
}
