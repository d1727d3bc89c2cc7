// The batch: storing steps, the 256-step limit, delete/undelete, and replay
// through the operation registry; the registry's Preview and quick previews.
#include "Batch.h"
#include "Operations.h"
#include "SettingsTable.h"
#include "ShownPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A 40 x 32 picture with a different ramp in every plane.
TPixelArray RampPicture(int width = 40, int height = 32)
{
    TPixelArray planes(height, width);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            planes(0, r, c) = static_cast<uint16_t>((c * 4095) / (width - 1));
            planes(1, r, c) = static_cast<uint16_t>((r * 4095) / (height - 1));
            planes(2, r, c) = static_cast<uint16_t>(((r + c) * 37) % 4096);
        }
    return planes;
}

TConvolutionMatrix SharpenKernel()
{
    TConvolutionMatrix m;
    m.Coefficients[7] = -1;
    m.Coefficients[11] = -1;
    m.Coefficients[12] = 5;
    m.Coefficients[13] = -1;
    m.Coefficients[17] = -1;
    m.Divide = 1;
    return m;
}

TEST(Batch, StoresStepsOnlyWhileRecording)
{
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    EXPECT_FALSE(batch.StoreStep(0, current, IdentityConvolutionMatrix()));
    EXPECT_EQ(batch.BatchCount, 0);

    ASSERT_TRUE(batch.StartRecording(false));
    EXPECT_TRUE(batch.Recording);
    FeedSetting(current, "Brightness", 120);
    batch.StoreStep(0, current, IdentityConvolutionMatrix());
    FeedSetting(current, "Brightness", 80);  // later changes do not reach the stored copy
    const TConvolutionMatrix first = SharpenKernel();
    TConvolutionMatrix second = IdentityConvolutionMatrix();
    second.Add = 7;
    batch.StoreStep(12, current, first);
    batch.BatchMatrices[2].Add = 99;
    batch.StoreStep(2, current, second);  // not a convolution: its matrix entry stays
    batch.StoreStep(12, current, second);
    batch.StopRecording();
    EXPECT_FALSE(batch.Recording);

    ASSERT_EQ(batch.BatchCount, 4);
    EXPECT_EQ(batch.BatchCodes[0], 0);
    EXPECT_EQ(batch.BatchSettings[0].Brightness, 120);
    EXPECT_EQ(batch.BatchSettings[1].Brightness, 80);
    EXPECT_EQ(batch.BatchSettings[0].BrightnessCaption, "");
    EXPECT_EQ(batch.BatchMatrices[1], first);
    EXPECT_EQ(batch.BatchMatrices[2].Add, 99);
    EXPECT_EQ(batch.BatchMatrices[3], second);

    // Continue appends; Start begins again at 0.
    batch.StartRecording(true);
    batch.StoreStep(9, current, IdentityConvolutionMatrix());
    EXPECT_EQ(batch.BatchCount, 5);
    batch.StartRecording(false);
    EXPECT_EQ(batch.BatchCount, 0);
}

TEST(Batch, NeverHoldsMoreThan256Steps)
{
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    batch.StartRecording(false);
    for (int i = 0; i < 255; ++i)
        EXPECT_FALSE(batch.StoreStep(i % 19, current, IdentityConvolutionMatrix()));
    EXPECT_TRUE(batch.StoreStep(3, current, IdentityConvolutionMatrix()));  // the 256th: full
    EXPECT_EQ(batch.BatchCount, 256);
    // Even if the caller kept recording, nothing is stored beyond the table.
    EXPECT_FALSE(batch.StoreStep(0, current, IdentityConvolutionMatrix()));
    EXPECT_EQ(batch.BatchCount, 256);
    batch.StopRecording();
    EXPECT_FALSE(batch.CanContinue());
    EXPECT_FALSE(batch.StartRecording(true));
    EXPECT_FALSE(batch.Recording);
    EXPECT_EQ(batch.BatchCount, 256);
    EXPECT_TRUE(batch.StartRecording(false));
    EXPECT_EQ(batch.BatchCount, 0);
}

TEST(Batch, DeleteAndUndeleteStayWithinTheStepsOfTheRecording)
{
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    batch.StartRecording(false);
    batch.StoreStep(0, current, IdentityConvolutionMatrix());
    batch.StoreStep(1, current, IdentityConvolutionMatrix());
    batch.DeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 1);
    batch.UndeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 2);
    batch.UndeleteLastStep();  // nothing more was stored
    EXPECT_EQ(batch.BatchCount, 2);

    // Undos reaching into the picture's history from before the recording
    // leave the batch at 0, and their redos do not bring steps back early.
    for (int i = 0; i < 4; ++i)
        batch.DeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 0);
    batch.UndeleteLastStep();
    batch.UndeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 0);
    batch.UndeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 1);

    // A new step drops what could have been undeleted.
    batch.StoreStep(5, current, IdentityConvolutionMatrix());
    EXPECT_EQ(batch.BatchCount, 2);
    batch.UndeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 2);
    EXPECT_EQ(batch.BatchCodes[1], 5);

    // Continue: the steps from before are not deleted.
    batch.StopRecording();
    batch.DeleteLastStep();  // not recording: no effect
    EXPECT_EQ(batch.BatchCount, 2);
    batch.StartRecording(true);
    batch.DeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 2);
}

// After Continue a Delete removes the step whose Apply it undoes, counted
// from the Start; an Apply made while the recording was stopped, or before
// the Start, is in the picture's history but never a batch step.
TEST(Batch, DeleteAfterContinueRemovesOnlyTheStepsOfTheBatch)
{
    struct TCase {
        const char* Name;
        bool ApplyWhileStopped;
        std::vector<int> CountsAfterDeletes;    // after each Delete
        std::vector<int> CountsAfterUndeletes;  // then after each Undelete
    };
    const TCase cases[] = {
        {"continue right after stop", false, {1, 0, 0}, {0, 1, 2}},
        {"a filter applied while stopped", true, {2, 1, 0}, {1, 2, 2}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBatch batch;
        TFilterSettings current = DefaultSettings();
        batch.UnrecordedApply();  // before the Start
        batch.StartRecording(false);
        batch.StoreStep(0, current, IdentityConvolutionMatrix());
        batch.StoreStep(1, current, IdentityConvolutionMatrix());
        batch.StopRecording();
        if (c.ApplyWhileStopped)
            batch.UnrecordedApply();
        batch.StartRecording(true);
        ASSERT_EQ(batch.BatchCount, 2);
        for (int expected : c.CountsAfterDeletes) {
            batch.DeleteLastStep();
            EXPECT_EQ(batch.BatchCount, expected);
        }
        for (int expected : c.CountsAfterUndeletes) {
            batch.UndeleteLastStep();
            EXPECT_EQ(batch.BatchCount, expected);
        }
    }

    // A new Start: the states recorded for the old batch are none of its steps.
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    batch.StartRecording(false);
    batch.StoreStep(0, current, IdentityConvolutionMatrix());
    batch.StopRecording();
    batch.StartRecording(false);
    batch.StoreStep(3, current, IdentityConvolutionMatrix());
    batch.DeleteLastStep();
    batch.DeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 0);
    batch.UndeleteLastStep();
    batch.UndeleteLastStep();
    EXPECT_EQ(batch.BatchCount, 1);
    EXPECT_EQ(batch.BatchCodes[0], 3);
}

// Every operation of the registry runs at its defaults on a small picture,
// through the step dispatch, keeping samples in range.
TEST(Batch, EveryOperationRunsAtItsDefaults)
{
    ASSERT_EQ(Operations().size(), 19u);
    for (int code = 0; code < 19; ++code) {
        const TOperation* op = OperationOfCode(code);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(StoredCode(op->Code), code);
        EXPECT_EQ(FindOperation(op->Name), op);
        for (const char* field : op->Fields)
            EXPECT_TRUE(std::string(field) == MatrixFieldName || FindSettingField(field))
                << op->Name << " " << field;

        TImageDocument document;
        const TPixelArray picture = RampPicture();
        document.LoadPlanes(picture, 40, 32, 0);
        TFilterSettings settings = DefaultSettings();
        settings.NewWidth = 40;
        settings.NewHeight = 32;
        settings.EyeX = 20;
        settings.EyeY = 16;
        ASSERT_TRUE(op->Apply && op->Preview) << op->Name;
        RunOperation(*op, document, settings, IdentityConvolutionMatrix());
        ASSERT_GT(document.Width(), 0) << op->Name;
        for (int p = 0; p < 3; ++p)
            for (int r = 0; r < document.Height(); ++r)
                for (int c = 0; c < document.Width(); ++c)
                    ASSERT_LE(document.Planes()(p, r, c), 4095) << op->Name;
    }
}

// Settings away from the defaults where a default would change nothing.
TFilterSettings ChangingSettings()
{
    TFilterSettings settings = DefaultSettings();
    settings.Brightness = 140;
    settings.Hue = 35;
    settings.Sharpness = 60;
    settings.InputMin = 20;
    settings.NewWidth = 30;
    settings.NewHeight = 20;
    settings.LeftCrop = 4;
    settings.PreciseRotation = 12;
    settings.RoughRotation = 1;
    settings.EyeX = 20;
    settings.EyeY = 16;
    return settings;
}

// The registry's Preview of every operation shows what its Apply makes, and
// leaves the working image as it was.
TEST(Operations, EveryPreviewShowsWhatItsApplyMakes)
{
    const TFilterSettings settings = ChangingSettings();
    const TPixelArray picture = RampPicture();
    int changing = 0;
    for (const TOperation& op : Operations()) {
        SCOPED_TRACE(op.Name);
        TImageDocument applied, previewed;
        applied.LoadPlanes(picture, 40, 32, 0);
        previewed.LoadPlanes(picture, 40, 32, 0);
        RunOperation(op, applied, settings, SharpenKernel());
        std::vector<TShown> shown;
        previewed.OnCompleted = RecordShown(shown);
        PreviewOperation(op, previewed, settings, SharpenKernel());
        EXPECT_TRUE(SamePicture(previewed.Planes(), picture, 40, 32));
        if (shown.empty()) {
            // Nothing to change: the Apply changed nothing either.
            EXPECT_EQ(applied.Width(), 40);
            EXPECT_TRUE(SamePicture(applied.Planes(), picture, 40, 32));
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Target, TRenderTarget::Picture);
        ASSERT_EQ(shown[0].Width, applied.Width());
        ASSERT_EQ(shown[0].Height, applied.Height());
        EXPECT_TRUE(
            SamePicture(shown[0].Planes, applied.Planes(), applied.Width(), applied.Height()));
        changing += !SamePicture(shown[0].Planes, picture, 40, 32) || applied.Width() != 40;
    }
    EXPECT_GE(changing, 17);  // the fixture reaches nearly every filter
}

// The quick previews of the tone and geometry pages: each shows on its own
// target, made from the settings fields in their order; the tone previews
// at scale 1 are their Preview. The other operations have none.
TEST(Operations, QuickPreviewsShowOnTheirPages)
{
    const TFilterSettings settings = ChangingSettings();
    const TPixelArray picture = RampPicture();
    const struct {
        TOperationCode Code;
        TRenderTarget Target;
        TQuickPreviewPlace Place;
        int Width, Height;  // what is shown
    } cases[] = {
        {TOperationCode::BrightnessContrast,
         TRenderTarget::BrightnessContrastPreview,
         {1.0, 0, 0},
         40,
         32},
        {TOperationCode::HueSaturation, TRenderTarget::HueSaturationPreview, {1.0, 0, 0}, 40, 32},
        {TOperationCode::Levels, TRenderTarget::LevelsPreview, {0.5, 0, 0}, 20, 16},
        // The 36 x 32 that cropping 4 columns keeps fills a box of its size.
        {TOperationCode::ResizeCrop, TRenderTarget::CropPreview, {0.0, 36, 32}, 36, 32},
        // Turned a quarter, the picture fills a box 32 x 40.
        {TOperationCode::Rotation, TRenderTarget::RotationPreview, {0.0, 32, 40}, 32, 40},
    };
    for (const TOperation& op : Operations()) {
        SCOPED_TRACE(op.Name);
        TImageDocument document;
        document.LoadPlanes(picture, 40, 32, 0);
        std::vector<TShown> shown;
        document.OnCompleted = RecordShown(shown);
        const auto c = std::find_if(std::begin(cases), std::end(cases),
                                    [&](const auto& k) { return k.Code == op.Code; });
        const TQuickPreviewPlace place =
            c != std::end(cases) ? c->Place : TQuickPreviewPlace{1.0, 40, 32};
        EXPECT_EQ(QuickPreviewOperation(op, document, settings, place), c != std::end(cases));
        EXPECT_TRUE(SamePicture(document.Planes(), picture, 40, 32));
        if (c == std::end(cases)) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Target, c->Target);
        EXPECT_EQ(shown[0].Width, c->Width);
        EXPECT_EQ(shown[0].Height, c->Height);
        if (c->Place.Scale == 1.0) {
            std::vector<TShown> previewed;
            document.OnCompleted = RecordShown(previewed);
            PreviewOperation(op, document, settings, SharpenKernel());
            ASSERT_EQ(previewed.size(), 1u);
            EXPECT_TRUE(SamePicture(shown[0].Planes, previewed[0].Planes, 40, 32));
        }
    }
}

TEST(Batch, ReplayMatchesTheSameOperationsRunOneByOne)
{
    // Steps of several operations, with non-default values.
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    current.NewWidth = 40;
    current.NewHeight = 32;
    FeedSetting(current, "Brightness", 130);
    FeedSetting(current, "Contrast", 80);
    FeedSetting(current, "Hue", 40);
    FeedSetting(current, "Saturation", 140);
    FeedSetting(current, "IceyRadius", 3);
    FeedSetting(current, "AmbienceIntensity", 20);
    batch.StartRecording(false);
    const std::vector<int> codes{0, 12, 1, 6, 17, 13, 3};
    for (int code : codes)
        batch.StoreStep(code, current, SharpenKernel());
    batch.StoreStep(99, current, SharpenKernel());
    batch.StopRecording();

    TImageDocument replayed, direct;
    const TPixelArray picture = RampPicture();
    replayed.LoadPlanes(picture, 40, 32, 0);
    direct.LoadPlanes(picture, 40, 32, 0);
    replayed.SetLightCentre(10, 5);
    direct.SetLightCentre(10, 5);

    std::vector<std::string> progress;
    TBatch::TRunEvents events;
    events.OnStep = [&](int i, int count) {
        progress.push_back(std::to_string(i + 1) + " of " + std::to_string(count));
    };
    batch.Run(replayed, events);
    for (int code : codes)
        if (code != 6)
            RunOperation(*OperationOfCode(code), direct, current, SharpenKernel());

    ASSERT_EQ(progress.size(), codes.size() + 1);
    EXPECT_EQ(progress.front(), "1 of " + std::to_string(codes.size() + 1));
    EXPECT_EQ(replayed.Width(), direct.Width());
    EXPECT_EQ(replayed.Planes(), direct.Planes());
    EXPECT_NE(replayed.Planes(), picture);
}

TEST(Batch, SizeChangingStepsReturnTheNewAspectRatio)
{
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    FeedSetting(current, "RoughRotation", 1);
    batch.StartRecording(false);
    batch.StoreStep(5, current, IdentityConvolutionMatrix());
    TImageDocument document;
    document.LoadPlanes(RampPicture(), 40, 32, 0);
    int sizeChanges = 0;
    TBatch::TRunEvents events;
    events.OnSizeChanged = [&] { ++sizeChanges; };
    const TBatch::TRunResult turned = batch.Run(document, events);
    EXPECT_EQ(document.Width(), 32);
    EXPECT_EQ(sizeChanges, 1);
    ASSERT_TRUE(turned.AspectRatio);
    EXPECT_DOUBLE_EQ(*turned.AspectRatio, 32.0 / 40.0);
    // A batch without a resize or a turn leaves the proportions alone.
    batch.BatchCodes[0] = 0;
    EXPECT_FALSE(batch.Run(document).AspectRatio);
}

}  // namespace
