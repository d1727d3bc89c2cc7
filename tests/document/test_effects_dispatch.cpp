#include "ImageDocument.h"
#include "Convolution.h"

#include <gtest/gtest.h>

namespace {

TPixelArray Grey(int width, int height, uint16_t value)
{
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = value;
    return planes;
}

struct TShown {
    TPixelArray Planes;
    int Width = 0;
    int Height = 0;
    int Calls = 0;
};

void Watch(TImageDocument& document, TShown& shown)
{
    document.OnCompleted = [&shown](TImageDocument*, TRenderTarget, const TPixelArray& planes, int w,
                                    int h) {
        shown.Planes.CopyFrom(planes, h, w);
        shown.Width = w;
        shown.Height = h;
        ++shown.Calls;
    };
}

}  // namespace

TEST(EffectsDispatch, SetLightPositionStoresTheCentreAndMarksTheSmallCopy)
{
    TImageDocument document;
    document.LoadPlanes(Grey(800, 600, 1000), 800, 600, 4);
    TShown shown;
    Watch(document, shown);

    // Keep the stored (centred) light: the marker sits on the small copy's centre.
    document.SetLightPosition(0, 0, 0.5);
    ASSERT_EQ(shown.Calls, 1);
    EXPECT_EQ(shown.Width, 400);
    EXPECT_EQ(shown.Height, 300);
    EXPECT_EQ(document.LightX(), 0);
    EXPECT_EQ(document.LightY(), 0);
    EXPECT_EQ(shown.Planes(1, 150, 200), 0);
    EXPECT_EQ(shown.Planes(1, 149, 199), 4095);
    EXPECT_EQ(shown.Planes(1, 151, 201), 4095);
    EXPECT_EQ(shown.Planes(1, 152, 200), 1000);
    EXPECT_TRUE(document.SmallPlanes().Empty());
    EXPECT_EQ(document.SmallWidth(), 0);

    // A click at (300, 100) of the copy is image point (600, 200): half the
    // offset from the centre (400, 300).
    document.SetLightPosition(300, 100, 0.5);
    EXPECT_EQ(document.LightX(), 100);
    EXPECT_EQ(document.LightY(), -50);
    document.SetLightPosition(0, 0, 0.5);
    EXPECT_EQ(shown.Planes(0, 100, 300), 0);
    EXPECT_EQ(document.LightX(), 100);
    EXPECT_EQ(document.LightY(), -50);

    // Points beyond the copy fall back to its centre; the marker is clipped
    // at the copy's edge.
    document.SetLightPosition(400, 299, 0.5);
    EXPECT_EQ(document.LightX(), 0);
    EXPECT_EQ(shown.Planes(2, 299, 200), 0);
    EXPECT_EQ(shown.Planes(2, 298, 201), 4095);
}

TEST(EffectsDispatch, ApplyAndPreviewUseTheirTargetsAndTheLightPosition)
{
    TImageDocument document;
    document.LoadPlanes(Grey(400, 400, 2048), 400, 400, 4);
    TShown shown;
    Watch(document, shown);
    int progressCalls = 0;
    double lastFraction = 0;
    document.OnProgress = [&](double f) {
        ++progressCalls;
        lastFraction = f;
    };

    document.SetLightCentre(100, document.LightY());
    document.PreviewLight(0, 0, 50, 50, 100, 100);
    EXPECT_EQ(shown.Planes(0, 199, 299), 4064);
    EXPECT_EQ(document.Planes()(0, 199, 299), 2048);
    EXPECT_TRUE(document.PreviewPlanes().Empty());
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(lastFraction, 1.0);

    TConvolutionMatrix flat;
    flat.Add = 300;
    document.PreviewConvolution(flat);
    EXPECT_EQ(shown.Planes(2, 5, 5), 300);
    EXPECT_EQ(document.Planes()(2, 5, 5), 2048);
    document.ApplyConvolution(flat);
    EXPECT_EQ(document.Planes()(2, 5, 5), 300);

    document.ApplyIcey(4, 100);
    EXPECT_EQ(document.Planes()(0, 7, 7), 150);  // 300 x 50 div 100
    EXPECT_EQ(shown.Planes(0, 7, 7), 150);
}

TEST(EffectsDispatch, ArtisticOperationsRunTheirFilters)
{
    TImageDocument document;
    document.LoadPlanes(Grey(40, 30, 1000), 40, 30, 4);
    TShown shown;
    Watch(document, shown);

    document.PreviewEmboss(2, 100, 0);
    EXPECT_EQ(shown.Planes(0, 10, 10), 2048);
    document.PreviewDiffuseGlow(100, 0, 100);  // mask = brightness
    EXPECT_EQ(shown.Planes(0, 10, 10), 2000);
    document.PreviewPainting(2);
    EXPECT_EQ(shown.Planes(1, 29, 39), 1000);
    EXPECT_EQ(document.Planes()(0, 10, 10), 1000);
    EXPECT_TRUE(document.PreviewPlanes().Empty());

    document.ApplyDiffuseGlow(100, 0, 50);
    EXPECT_EQ(document.Planes()(2, 3, 3), 1500);
    document.ApplyEmboss(3, 50, 3);
    EXPECT_EQ(document.Planes()(2, 3, 3), (1500 + 2048) / 2);
    document.ApplyPainting(1);
    EXPECT_EQ(document.Planes()(2, 3, 3), (1500 + 2048) / 2);
    document.ApplyEdgeDetect(100, 2, 100);
    EXPECT_EQ(document.Planes()(2, 3, 3), 0);
    EXPECT_EQ(shown.Planes(2, 3, 3), 0);
}
