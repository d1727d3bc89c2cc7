/*
 * Runs the light, convolution, icey and artistic operations of the document on flat grey pictures
 * and compares chosen samples with values worked out by hand. A test loads through LoadGrey, calls
 * an operation, then reads the picture shown last and the working planes. A preview must leave the
 * working planes as they were, while an apply changes them, so later steps start from what the
 * earlier applies left and their order matters.
 */
#include "Convolution.h"
#include "Fixtures.h"
#include "ImageDocument.h"
#include "ShownPictures.h"

#include <gtest/gtest.h>

namespace {

// A document holding a grey picture of Width x Height, every picture it
// shows recorded.
struct EffectsDispatch : TShowingDocumentTest {
    void LoadGrey(int Width, int Height, int Grey)
    {
        LoadShowing(Fixture::Flat(Width, Height, Grey), Width, Height);
    }
};

}  // namespace

TEST_F(EffectsDispatch, SetLightPositionStoresTheCentreAndMarksTheSmallCopy)
{
    LoadGrey(800, 600, 1000);

    // Keep the stored (centred) light: the marker sits on the small copy's centre.
    Document.SetLightPosition(0, 0, 0.5);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(LastShown().Width, 400);
    EXPECT_EQ(LastShown().Height, 300);
    EXPECT_EQ(Document.LightX(), 0);
    EXPECT_EQ(Document.LightY(), 0);
    // Samples are indexed plane, row, column, so the copy's centre at x 200, y 150 is (1, 150,
    // 200). The marker is 0 there and 4095 at the diagonal neighbours, and two rows down the grey
    // 1000 is untouched.
    EXPECT_EQ(LastShown().Planes(1, 150, 200), 0);
    EXPECT_EQ(LastShown().Planes(1, 149, 199), 4095);
    EXPECT_EQ(LastShown().Planes(1, 151, 201), 4095);
    EXPECT_EQ(LastShown().Planes(1, 152, 200), 1000);
    EXPECT_TRUE(Document.SmallPlanes().Empty());
    EXPECT_EQ(Document.SmallWidth(), 0);

    // A click at (300, 100) of the copy is image point (600, 200): half the
    // offset from the centre (400, 300).
    Document.SetLightPosition(300, 100, 0.5);
    EXPECT_EQ(Document.LightX(), 100);
    EXPECT_EQ(Document.LightY(), -50);
    // Position (0, 0) keeps the stored light and draws its marker: (400 + 2 x 100) x 0.5 = column
    // 300 and (300 - 2 x 50) x 0.5 = row 100.
    Document.SetLightPosition(0, 0, 0.5);
    EXPECT_EQ(LastShown().Planes(0, 100, 300), 0);
    EXPECT_EQ(Document.LightX(), 100);
    EXPECT_EQ(Document.LightY(), -50);

    // Points beyond the copy fall back to its centre; the marker is clipped
    // at the copy's edge.
    Document.SetLightPosition(400, 299, 0.5);
    EXPECT_EQ(Document.LightX(), 0);
    EXPECT_EQ(LastShown().Planes(2, 299, 200), 0);
    EXPECT_EQ(LastShown().Planes(2, 298, 201), 4095);
}

TEST_F(EffectsDispatch, ApplyAndPreviewUseTheirTargetsAndTheLightPosition)
{
    LoadGrey(400, 400, 2048);
    int progressCalls = 0;
    double lastFraction = 0;
    Document.OnProgress = [&](double f) {
        ++progressCalls;
        lastFraction = f;
    };

    Document.SetLightCentre(100, Document.LightY());
    Document.PreviewLight(0, 0, 50, 50, 100, 100);
    EXPECT_EQ(LastShown().Planes(0, 199, 299), 4064);
    EXPECT_EQ(Document.Planes()(0, 199, 299), 2048);
    EXPECT_TRUE(Document.PreviewPlanes().Empty());
    EXPECT_GT(progressCalls, 0);
    EXPECT_EQ(lastFraction, 1.0);

    TConvolutionMatrix flat;
    flat.Add = 300;
    Document.PreviewConvolution(flat);
    EXPECT_EQ(LastShown().Planes(2, 5, 5), 300);
    EXPECT_EQ(Document.Planes()(2, 5, 5), 2048);
    Document.ApplyConvolution(flat);
    EXPECT_EQ(Document.Planes()(2, 5, 5), 300);

    // Runs on the 300 left by ApplyConvolution, not on the loaded 2048.
    Document.ApplyIcey(4, 100);
    EXPECT_EQ(Document.Planes()(0, 7, 7), 150);  // 300 x 50 div 100
    EXPECT_EQ(LastShown().Planes(0, 7, 7), 150);
}

TEST_F(EffectsDispatch, ArtisticOperationsRunTheirFilters)
{
    LoadGrey(40, 30, 1000);

    Document.PreviewEmboss(2, 100, 0);
    EXPECT_EQ(LastShown().Planes(0, 10, 10), 2048);
    Document.PreviewDiffuseGlow(100, 0, 100);  // mask = brightness
    EXPECT_EQ(LastShown().Planes(0, 10, 10), 2000);
    Document.PreviewPainting(2);
    EXPECT_EQ(LastShown().Planes(1, 29, 39), 1000);
    EXPECT_EQ(Document.Planes()(0, 10, 10), 1000);
    EXPECT_TRUE(Document.PreviewPlanes().Empty());

    // With 50 instead of 100 in the third place the sample goes half way from 1000 to the 2000
    // previewed above.
    Document.ApplyDiffuseGlow(100, 0, 50);
    EXPECT_EQ(Document.Planes()(2, 3, 3), 1500);
    Document.ApplyEmboss(3, 50, 3);
    EXPECT_EQ(Document.Planes()(2, 3, 3), (1500 + 2048) / 2);
    Document.ApplyPainting(1);
    EXPECT_EQ(Document.Planes()(2, 3, 3), (1500 + 2048) / 2);
    // A flat picture has no edges, so the result is 0.
    Document.ApplyEdgeDetect(100, 2, 100);
    EXPECT_EQ(Document.Planes()(2, 3, 3), 0);
    EXPECT_EQ(LastShown().Planes(2, 3, 3), 0);
}
