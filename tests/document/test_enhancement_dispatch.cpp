/*
 * Checks for six enhancement operations that going through the document gives the same planes as
 * running the filter directly with the same arguments. DispatchCases pairs the two routes, Picture
 * supplies the input, and TWatch records what the document shows and the progress it reports. The
 * preview runs first and must leave the working planes as loaded, so the apply after it starts
 * from the same input and is held to the same expected planes.
 */
#include "ImageDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int Width = 70;
constexpr int Height = 45;

// The formula keeps samples between 300 and 3299. Plane 0, row 1, column 1 gives 61 + 97 + 40 =
// 198, plus 300 is 498.
TPixelArray Picture()
{
    TPixelArray planes(Height, Width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                planes(p, y, x) = static_cast<uint16_t>(
                    (x * 61 + y * 97 + p * 700 + (x * y) % 13 * 40) % 3000 + 300);
    // A red spot for the red-eye pick.
    for (int y = 20; y < 25; ++y)
        for (int x = 30; x < 35; ++x) {
            // The spot covers columns 30 to 34 and rows 20 to 24, so the pick at (32, 22) used by
            // the red-eye case is its centre.
            planes(0, y, x) = 3500;
            planes(1, y, x) = 600;
            planes(2, y, x) = 500;
        }
    return planes;
}

struct TDispatchCase {
    std::string Name;
    std::function<void(TImageDocument&)> Apply;
    std::function<void(TImageDocument&)> Preview;
    // The filter run directly on planes, as the operation must run it.
    std::function<void(TPixelArray&)> Direct;
    bool ReportsProgress;
};

// The arguments stand three times in each case, for apply, preview and the direct run. Change them
// together, or the comparison fails.
std::vector<TDispatchCase> DispatchCases()
{
    return {
        {"red eye", [](TImageDocument& d) { d.ApplyRedEye(32, 22); },
         [](TImageDocument& d) { d.PreviewRedEye(32, 22); },
         [](TPixelArray& p) { TRedEye().Apply(p, 32, 22, Width, Height); }, false},
        {"noise removal", [](TImageDocument& d) { d.ApplyDeNoise(80); },
         [](TImageDocument& d) { d.PreviewDeNoise(80); },
         [](TPixelArray& p) { TDeNoise().Apply(p, Width, Height, 80); }, true},
        {"artifact removal", [](TImageDocument& d) { d.ApplyArtifactRemoval(true, false, true); },
         [](TImageDocument& d) { d.PreviewArtifactRemoval(true, false, true); },
         [](TPixelArray& p) { TArtifactRemoval().Apply(p, Width, Height, true, false, true); },
         true},
        {"equalize", [](TImageDocument& d) { d.ApplyEqualize(1, 60); },
         [](TImageDocument& d) { d.PreviewEqualize(1, 60); },
         [](TPixelArray& p) { TEqualize().Apply(p, Width, Height, 1, 60); }, true},
        {"auto sharpness", [](TImageDocument& d) { d.ApplyAutoSharpness(70); },
         [](TImageDocument& d) { d.PreviewAutoSharpness(70); },
         [](TPixelArray& p) { TAutoSharpness().Apply(p, Width, Height, 70); }, true},
        {"auto region", [](TImageDocument& d) { d.ApplyAutoRegion(90); },
         [](TImageDocument& d) { d.PreviewAutoRegion(90); },
         [](TPixelArray& p) { TAutoRegion().Apply(p, Width, Height, 90); }, true},
    };
}

struct TWatch {
    TPixelArray Shown;
    int Calls = 0;
    std::vector<double> Progress;

    // The handlers capture this, so the watch must stay in place for as long as the document may
    // call them.
    void Attach(TImageDocument& document)
    {
        document.OnCompleted =
            [this](TImageDocument*, TRenderTarget, const TPixelArray& planes, int w, int h) {
            EXPECT_EQ(w, Width);
            EXPECT_EQ(h, Height);
            // CopyFrom takes the height before the width. A copy is needed because the document's
            // preview planes are already empty when the test compares.
            Shown.CopyFrom(planes, h, w);
            ++Calls;
        };
        document.OnProgress = [this](double fraction) { Progress.push_back(fraction); };
    }
};

TEST(EnhancementDispatch, PreviewShowsTheResultOnACopyAndApplyChangesTheWorkingImage)
{
    for (const TDispatchCase& operation : DispatchCases()) {
        SCOPED_TRACE(operation.Name);
        TPixelArray expected = Picture();
        operation.Direct(expected);
        // Without this guard, a filter that leaves the picture alone would let an operation that
        // does nothing pass.
        ASSERT_NE(expected, Picture());

        TImageDocument document;
        document.LoadPlanes(Picture(), Width, Height, 4);
        TWatch watch;
        watch.Attach(document);

        operation.Preview(document);
        EXPECT_EQ(watch.Calls, 1);
        EXPECT_EQ(watch.Shown, expected);
        EXPECT_EQ(document.Planes(), Picture());
        EXPECT_TRUE(document.PreviewPlanes().Empty());
        if (operation.ReportsProgress) {
            ASSERT_FALSE(watch.Progress.empty());
            EXPECT_EQ(watch.Progress.back(), 1.0);
        } else {
            EXPECT_TRUE(watch.Progress.empty());
        }

        // Progress is cleared so that the apply is judged on its own reports. Calls is not, hence
        // the 2 below.
        watch.Progress.clear();
        operation.Apply(document);
        EXPECT_EQ(watch.Calls, 2);
        EXPECT_EQ(document.Planes(), expected);
        EXPECT_EQ(watch.Shown, expected);
        EXPECT_EQ(watch.Progress.empty(), !operation.ReportsProgress);
    }
}

TEST(EnhancementDispatch, RedEyePickOutsideThePictureChangesNothingButIsShown)
{
    TImageDocument document;
    document.LoadPlanes(Picture(), Width, Height, 4);
    TWatch watch;
    watch.Attach(document);
    // Column 70 is one past the last, 69, while row 10 is valid.
    document.ApplyRedEye(Width, 10);
    EXPECT_EQ(watch.Calls, 1);
    EXPECT_EQ(document.Planes(), Picture());
}

}  // namespace
