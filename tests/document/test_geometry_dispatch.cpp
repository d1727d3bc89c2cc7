// The document's sharpness and geometry operations: the choice of the
// sharpen/blur operation, the resize/crop sequence and its no-op check, the
// rough turns and mirrors, and the crop and rotation quick previews.
#include "ImageDocument.h"
#include "ShownPictures.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

TPixelArray Texture(int width, int height)
{
    return Fixture::Woven(width, height, {733, 1291, 401, 17});
}

// Original keeps the loaded planes for comparison, since an apply changes the document's own. Load
// does not reset Reports, so the count runs on over repeated loads within a test.
struct GeometryDispatchTest : TShowingDocumentTest {
    int Reports = 0;
    TPixelArray Original;

    void Load(int width, int height)
    {
        Original = Texture(width, height);
        LoadShowing(Original, width, height);
        Document.OnProgress = [this](double) { ++Reports; };
    }
};

// The sign of the sharpness chooses sharpen or blur, and the type chooses both directions,
// horizontal or vertical. Type 3 is the smart blur for a negative value and changes nothing for a
// positive one. The filter receives the magnitude: -60 becomes a blur of strength 60.
TEST_F(GeometryDispatchTest, SharpenBlurChoosesBySignAndType)
{
    using Direct = std::function<void(TSharpenBlur&, TPixelArray&)>;
    // The tolerance matters to SmartBlur alone; the other direct runs do not take it.
    const int w = 9, h = 7, radius = 3, tolerance = 20;
    struct Case {
        int sharpness, type;
        Direct run;
    };
    const Case cases[] = {
        {40, 0, [&](TSharpenBlur& f, TPixelArray& p) { f.Sharpen(p, radius, 40, w, h); }},
        {40, 1, [&](TSharpenBlur& f, TPixelArray& p) { f.SharpenHorizontal(p, radius, 40, w, h); }},
        {40, 2, [&](TSharpenBlur& f, TPixelArray& p) { f.SharpenVertical(p, radius, 40, w, h); }},
        {40, 3, [](TSharpenBlur&, TPixelArray&) {}},
        {-60, 0, [&](TSharpenBlur& f, TPixelArray& p) { f.Blur(p, radius, 60, w, h); }},
        {-60, 1, [&](TSharpenBlur& f, TPixelArray& p) { f.BlurHorizontal(p, radius, 60, w, h); }},
        {-60, 2, [&](TSharpenBlur& f, TPixelArray& p) { f.BlurVertical(p, radius, 60, w, h); }},
        {-60, 3,
         [&](TSharpenBlur& f, TPixelArray& p) { f.SmartBlur(p, radius, tolerance, 60, w, h); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sharpness " << c.sharpness << " type " << c.type);
        // Loaded afresh for each case, because the apply at the end of the previous one changed
        // the working planes.
        Load(w, h);
        TPixelArray expected = Original;
        TSharpenBlur direct;
        c.run(direct, expected);

        Document.PreviewSharpenBlur(c.sharpness, radius, c.type, tolerance);
        // This holds for sharpness 40, type 3 as well: the picture is unchanged but still shown.
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0].Planes, expected);
        EXPECT_EQ(Document.Planes(), Original);
        ExpectCopiesReleased();

        Document.ApplySharpenBlur(c.sharpness, radius, c.type, tolerance);
        ASSERT_EQ(Shown.size(), 2u);
        EXPECT_EQ(Document.Planes(), expected);
        EXPECT_EQ(Shown[1].Planes, expected);
        Shown.clear();
    }
}

// The two routes differ at strength 0. The preview stops before running or showing anything, while
// the apply goes through its filter and shows the unchanged picture.
TEST_F(GeometryDispatchTest, SharpnessZeroPreviewDoesNothingAndApplyRedraws)
{
    Load(6, 5);
    Document.PreviewSharpenBlur(0, 4, 0, 32);
    EXPECT_TRUE(Shown.empty());
    EXPECT_EQ(Reports, 0);
    Document.ApplySharpenBlur(0, 4, 1, 32);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Document.Planes(), Original);
    EXPECT_GT(Reports, 0);  // the blur of strength 0 still ran
}

TEST_F(GeometryDispatchTest, AResizeOverThePixelLimitIsRefusedBeforeAnythingChanges)
{
    // 32767 x 32767 would take 6.4 GB of planes and as much again for the copy.
    Load(12, 9);
    Document.StoreUndoStep();
    // The refusal must not depend on the resize mode, so modes 0, 1 and 2 are tried. The crop of 1
    // shows that no cropping has happened either by the time the size is refused.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        try {
            // 32767 x 32767 is 1,073,676,289 pixels, which the message rounds to 1073.7
            // megapixels.
            Document.ApplyResizeCrop(32767, 32767, mode, 1, 0, 0, 0);
            ADD_FAILURE() << "resized";
        } catch (const EPictureTooLarge& e) {
            EXPECT_STREQ(e.what(), "a resize to 32767 x 32767 is 1073.7 megapixels; a picture "
                                   "holds at most 400 megapixels");
        }
        EXPECT_EQ(Document.Planes(), Original);
        EXPECT_EQ(Document.Width(), 12);
        EXPECT_TRUE(Shown.empty());
    }
    // Any plane allocation over the limit is refused the same way, the array
    // left as it was.
    TPixelArray planes(2, 3);
    // 20001 x 20000 is 400,020,000 pixels, 20,000 over the limit. The limit itself is still
    // accepted, as the 20000 x 20000 check below shows.
    EXPECT_THROW(planes.SetSize(20001, 20000), EPictureTooLarge);
    EXPECT_EQ(planes.AllocatedWidth(), 3);
    EXPECT_NO_THROW(CheckPictureSize(20000, 20000, "planes of"));  // exactly the limit
    // A limit the user set holds for the resize too.
    SetMaxPicturePixels(1'000'000);
    // 1001 x 1000 is 1,001,000 pixels, just over the 1,000,000 set above.
    EXPECT_THROW(Document.ApplyResizeCrop(1001, 1000, 0, 0, 0, 0, 0), EPictureTooLarge);
    EXPECT_EQ(Document.Planes(), Original);
    // Zero brings back the default. The limit is set by a free function and not on the document,
    // so leaving it changed would affect tests that run later in the same process.
    SetMaxPicturePixels(0);
    EXPECT_EQ(MaxPicturePixels(), DefaultMaxPicturePixels);
}

// A call is skipped when the target equals the current size and nothing is cropped, whatever the
// mode. Otherwise the crop comes first and the remaining part is resized to the target.
TEST_F(GeometryDispatchTest, ResizeCropRunsCropThenResizeAndSkipsTheCurrentSize)
{
    Load(12, 9);
    Document.PreviewResizeCrop(12, 9, 1, 0, 0, 0, 0);
    Document.ApplyResizeCrop(12, 9, 2, 0, 0, 0, 0);
    EXPECT_TRUE(Shown.empty());
    EXPECT_EQ(Reports, 0);
    EXPECT_EQ(Document.Planes(), Original);

    TResizeCrop direct;
    direct.Width = 12;
    direct.Height = 9;
    direct.Load(Original);
    // The crop amounts count pixels of the 12 x 9 original. Resizing first would take them from
    // the 20 x 16 picture and give other samples.
    direct.Crop(1, 2, 3, 0);
    direct.Resize(20, 16, 2);

    Document.PreviewResizeCrop(20, 16, 2, 1, 2, 3, 0);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Width, 20);
    EXPECT_EQ(Shown[0].Height, 16);
    EXPECT_EQ(Shown[0].Planes, direct.Planes);
    EXPECT_EQ(Document.Width(), 12);
    EXPECT_EQ(Document.Planes(), Original);
    ExpectCopiesReleased();
    EXPECT_TRUE(Document.CopiesReleased());  // the resize filter holds no result

    // Cropping alone, at the current size, still runs.
    Document.ApplyResizeCrop(12, 9, 0, 0, 0, 0, 1);
    ASSERT_EQ(Shown.size(), 2u);
    EXPECT_EQ(Document.Width(), 12);
    EXPECT_EQ(Document.Height(), 9);

    // The crop above changed the samples although the size stayed the same, so the original is
    // loaded again to make direct.Planes valid for the apply.
    Load(12, 9);
    Shown.clear();
    Document.ApplyResizeCrop(20, 16, 2, 1, 2, 3, 0);
    EXPECT_EQ(Document.Width(), 20);
    EXPECT_EQ(Document.Height(), 16);
    EXPECT_EQ(Document.Planes(), direct.Planes);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Width, 20);
    EXPECT_TRUE(Document.CopiesReleased());
    ExpectCopiesReleased();
}

// Sample at row y, column x of plane p numbered 10 y + x + 100 p.
TPixelArray Numbered(int width, int height)
{
    // The array takes height before width, the reverse of this function's parameters.
    TPixelArray planes(height, width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) = static_cast<uint16_t>(10 * y + x + 100 * p);
    return planes;
}

// Reads plane 0 alone, whose samples are 10 y + x and so name the place they came from.
std::vector<std::vector<int>> Rows(const TPixelArray& planes, int width, int height)
{
    std::vector<std::vector<int>> rows(height, std::vector<int>(width));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            rows[y][x] = planes(0, y, x);
    return rows;
}

TEST_F(GeometryDispatchTest, RoughTurnsAndMirrors)
{
    using Grid = std::vector<std::vector<int>>;
    // 4 x 2 picture:  0  1  2  3
    //                10 11 12 13
    struct Case {
        // Counts clockwise quarter turns: 1 is 90 degrees, 2 is 180 and 3 is 270.
        int rough;
        bool horizontal, vertical;
        // Size of the result. Turns 1 and 3 exchange the sides, so 4 x 2 becomes 2 x 4.
        int width, height;
        Grid rows;
    };
    // The last case fixes the order of turn and mirror. Turning first gives a top row of 10, 0,
    // which the mirror makes 0, 10. Mirroring first and then turning would give 13, 3.
    const Case cases[] = {
        // Clockwise: the top row is the former left column read bottom to top.
        {1, false, false, 2, 4, {{10, 0}, {11, 1}, {12, 2}, {13, 3}}},
        {2, false, false, 4, 2, {{13, 12, 11, 10}, {3, 2, 1, 0}}},
        {3, false, false, 2, 4, {{3, 13}, {2, 12}, {1, 11}, {0, 10}}},
        {0, true, false, 4, 2, {{3, 2, 1, 0}, {13, 12, 11, 10}}},
        {0, false, true, 4, 2, {{10, 11, 12, 13}, {0, 1, 2, 3}}},
        {1, true, false, 2, 4, {{0, 10}, {1, 11}, {2, 12}, {3, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "rough " << c.rough << " h " << c.horizontal << " v " << c.vertical);
        Document.LoadPlanes(Numbered(4, 2), 4, 2, 4);
        // Cleared after the load, so that the counts of 1 and 2 below cover just the preview and
        // the apply.
        Shown.clear();
        Document.OnCompleted = RecordShown(Shown);
        Document.PreviewRotation(0, c.rough, c.horizontal, c.vertical);
        ASSERT_EQ(Shown.size(), 1u);
        EXPECT_EQ(Shown[0].Width, c.width);
        EXPECT_EQ(Shown[0].Height, c.height);
        EXPECT_EQ(Rows(Shown[0].Planes, c.width, c.height), c.rows);
        EXPECT_EQ(Document.Width(), 4);
        EXPECT_EQ(Document.Planes(), Numbered(4, 2));
        ExpectCopiesReleased();

        Document.ApplyRotation(0, c.rough, c.horizontal, c.vertical);
        EXPECT_EQ(Document.Width(), c.width);
        EXPECT_EQ(Document.Height(), c.height);
        EXPECT_EQ(Rows(Document.Planes(), c.width, c.height), c.rows);
        // Rows sees plane 0 only, so this checks another one. Plane 2 is numbered 200 higher: in
        // the first case its top-left sample is 200 + 10 = 210.
        EXPECT_EQ(Document.Planes()(2, 0, 0), 200 + c.rows[0][0]);  // every plane turns
        ASSERT_EQ(Shown.size(), 2u);
        ExpectCopiesReleased();
    }
}

// Mirroring and turning by an angle do not commute: turning by 7 before the mirror would tilt the
// result the other way. The expected planes are therefore built in the order the document must
// keep.
TEST_F(GeometryDispatchTest, PreciseRotationRunsAfterTheMirrors)
{
    Load(10, 8);
    TPixelArray expected = Original;
    TRotation direct;
    direct.MirrorVertical(expected, 10, 8);
    direct.Rotate(expected, 10, 8, 7);
    Document.ApplyRotation(7, 0, false, true);
    EXPECT_EQ(Document.Planes(), expected);
    EXPECT_GT(Reports, 0);
}

// Load is not called here, so the handler is set by hand. It adds an empty entry for each call,
// which is enough to show that none of the four operations reports a picture.
TEST_F(GeometryDispatchTest, RotationWithoutAnImageDoesNothing)
{
    Document.OnCompleted = [this](TImageDocument*, TRenderTarget, const TPixelArray&, int, int) {
        Shown.emplace_back();
    };
    Document.ApplyRotation(10, 1, true, true);
    Document.PreviewRotation(10, 1, true, true);
    Document.QuickPreviewRotation(10, 1, true, true, 100, 100);
    Document.QuickPreviewCrop(0, 0, 0, 0, 100, 100);
    EXPECT_TRUE(Shown.empty());
}

TEST_F(GeometryDispatchTest, RotationQuickPreviewFillsTheBox)
{
    Load(10, 10);
    // 236 x 217 box: scale min(217 / 10, 236 / 10) = 21.7, not limited to 1.
    Document.QuickPreviewRotation(0, 0, false, false, 236, 217);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Width, 217);
    EXPECT_EQ(Shown[0].Height, 217);
    ExpectCopiesReleased();

    // A quarter turn of 20 x 10 in a 50 x 100 box: min(50 / 10, 100 / 20) = 5.
    Load(20, 10);
    Shown.clear();
    // After the turn the picture is 10 wide and 20 high, so the scale must be worked out from the
    // exchanged sides. The factor 5 then gives exactly 50 x 100.
    Document.QuickPreviewRotation(0, 1, false, false, 50, 100);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Width, 50);
    EXPECT_EQ(Shown[0].Height, 100);
    // Clockwise: the top-left shows the former bottom-left corner.
    EXPECT_EQ(Shown[0].Planes(0, 0, 0), Original(0, 9, 0));

    // A box that leaves no pixel skips the preview.
    Shown.clear();
    // A 0 x 0 box makes the scale 0, so both sides vanish. The copies must be released on this
    // early way out too.
    Document.QuickPreviewRotation(5, 2, false, false, 0, 0);
    EXPECT_TRUE(Shown.empty());
    ExpectCopiesReleased();
}

TEST_F(GeometryDispatchTest, CropQuickPreviewShowsOnlyWhatIsKept)
{
    // 8 x 4, columns 0 and 1 dark and the rest bright; cropping two columns
    // on the left leaves a bright 6 x 4 part, fitted into a 12 x 12 box.
    TPixelArray planes(4, 8);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                planes(p, y, x) = x < 2 ? 0 : 4000;
    Load(8, 4);
    // Load is used for its event handlers; this replaces its picture. Original no longer matches
    // the document, which is why the check at the end compares with planes.
    Document.LoadPlanes(planes, 8, 4, 4);
    Document.QuickPreviewCrop(2, 0, 0, 0, 12, 12);
    ASSERT_EQ(Shown.size(), 1u);
    EXPECT_EQ(Shown[0].Width, 12);
    // The kept 6 x 4 part is scaled by min(12 / 6, 12 / 4) = 2, giving 12 x 8.
    EXPECT_EQ(Shown[0].Height, 8);
    // A single sample below 4000 would mean that a cropped dark column had reached the preview.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x)
            EXPECT_EQ(Shown[0].Planes(1, y, x), 4000);
    EXPECT_EQ(Document.Planes(), planes);
    ExpectCopiesReleased();
}

}  // namespace
