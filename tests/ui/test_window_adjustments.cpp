// The image adjustments page of the main window driven offscreen by control
// names: live captions and quick previews, dependent controls, the "Filters"
// menu, and Preview, Apply, Cancel, Undo and Redo.
#include "Controls.h"
#include "Dialogs.h"
#include "MainWindow.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace {

// Reads undo and redo from the enabled state of the menu items, so these tests see the history as
// a user does.
class AdjustmentsTest : public TWindowTest {
protected:
    bool CanUndo() { return Item("Undo1")->isEnabled(); }
    bool CanRedo() { return Item("Redo1")->isEnabled(); }
};

TEST_F(AdjustmentsTest, ControlChangesWriteTheirCaptionsAndRedrawOnlyTheirPreview)
{
    OpenPicture(80, 60);
    const QImage before = Picture("BrightnessContrastPreviewImage");
    // ASSERT stops the test here if the size is wrong, because the pixel reads further down need
    // row 30 and column 40 to exist.
    ASSERT_EQ(before.size(), QSize(80, 60));
    // What the document draws, in order.
    std::vector<TRenderTarget> drawn;
    auto* form = Form.get();
    // Puts a recorder in front of the window's own completion handler. It notes the target and
    // then passes the same arguments on, so that finished previews still reach their controls
    // while the order of draws is kept.
    Form->ActiveImage->OnCompleted = [&drawn, form](TImageDocument* Sender, TRenderTarget Target,
                                                    const TPixelArray& Planes, int Width,
                                                    int Height) {
        drawn.push_back(Target);
        form->OnCompleted(Sender, Target, Planes, Width, Height);
    };

    Bar("BrightnessScrollBar")->setValue(120);
    EXPECT_EQ(Title("BrightnessGroupBox"), "Brightness - 120%");
    // Comparing the whole list makes a second draw, or a draw for another target, fail as well as
    // a missing one.
    EXPECT_EQ(drawn, std::vector<TRenderTarget>{TRenderTarget::BrightnessContrastPreview});
    const QImage brighter = Picture("BrightnessContrastPreviewImage");
    EXPECT_NE(brighter, before);
    // The grey value at the centre shows the direction of the change, which the inequality above
    // does not.
    EXPECT_GT(qGray(brighter.pixel(40, 30)), qGray(before.pixel(40, 30)));

    // The noise strength has a caption and no quick preview.
    drawn.clear();
    Bar("DeNoiseScrollBar")->setValue(70);
    EXPECT_EQ(Title("DeNoiseStrengthGroupBox"), "Strength - 70 %");
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(Title("BrightnessGroupBox"), "Brightness - 120%");

    // Captions of the other adjustment pages follow their controls.
    struct TCase {
        const char* Bar;
        int Value;
        const char* Box;
        const char* Caption;
    };
    // The cases cover the differences in wording: hue uses an equals sign, a crop of 1 says
    // "pixel" and of 5 "pixels", a negative angle keeps its minus after the dash, and a negative
    // sharpness becomes "Blur" with the sign dropped.
    for (const TCase& c :
         {TCase{"ContrastScrollBar", 80, "ContrastGroupBox", "Contrast - 80%"},
          TCase{"HueScrollBar", -30, "HueGroupBox", "Hue = -30"},
          TCase{"SaturationScrollBar", 150, "SaturationGroupBox", "Saturation - 150%"},
          TCase{"LeftCropScrollBar", 1, "LeftCropGroupBox", "Left crop - 1 pixel"},
          TCase{"TopCropScrollBar", 5, "TopCropGroupBox", "Top crop - 5 pixels"},
          TCase{"PreciseRotationScrollBar", -10, "PreciseRotationGroupBox",
                "Precise rotation - -10 degrees"},
          TCase{"SharpnessScrollBar", -40, "SharpnessGroupBox", "Image sharpness - Blur 40%"}}) {
        SCOPED_TRACE(c.Bar);
        Bar(c.Bar)->setValue(c.Value);
        EXPECT_EQ(Title(c.Box), c.Caption);
    }
}

TEST_F(AdjustmentsTest, QuickPreviewsFitTheirControlsAndOnlyTheRotationIsEnlarged)
{
    // Preview controls of 236 x 238 and 236 x 200.
    struct TCase {
        int Width, Height;
        QSize Brightness, Rotation;
    };
    // The brightness preview fits into 232 x 234, 4 less than its control each way, and does not
    // grow beyond the picture. For 100 x 300 the scale is 234 / 300 = 0.78, giving 78 x 234. The
    // rotation preview uses the full 236 x 200 and may grow: 200 x 100 is scaled by 1.18 to 236 x
    // 118, and 100 x 300 by 0.667 to 67 x 200.
    for (const TCase& c :
         {TCase{200, 100, {200, 100}, {236, 118}},  // 1.16, limited to 1
          TCase{800, 600, {232, 174}, {236, 177}}, TCase{100, 300, {78, 234}, {67, 200}}}) {
        SCOPED_TRACE(c.Width);
        OpenPicture(c.Width, c.Height);
        EXPECT_EQ(Picture("BrightnessContrastPreviewImage").size(), c.Brightness);
        Choose("ImageAdjustmentsComboBox", 5);
        EXPECT_EQ(Picture("RotationPreviewImage").size(), c.Rotation);
        // Back to the first page, so the next picture is opened with the brightness preview in
        // front, which is the first one checked.
        Choose("ImageAdjustmentsComboBox", 0);
    }
    // Levels: the histogram and the levels preview; crop: the kept part.
    Choose("ImageAdjustmentsComboBox", 3);
    EXPECT_EQ(Picture("LevelsHistogramImage").size(), QSize(128, 64));
    // The picture is still the 100 x 300 one. With 4 taken off the height of 150 the scale is 146
    // / 300, so the width is 48.67, rounded to 49.
    EXPECT_EQ(Picture("LevelsPreviewImage").size(), QSize(49, 146));  // 236 x 150
    Choose("ImageAdjustmentsComboBox", 4);
    const QImage whole = Picture("CropPreviewImage");
    Bar("TopCropScrollBar")->setValue(100);
    const QImage cropped = Picture("CropPreviewImage");
    // The previews are scaled to fit, so their proportions are compared and not their heights.
    // Taking 100 of 300 rows brings the ratio from about 3 down to about 2. The casts keep integer
    // division from losing the fraction.
    EXPECT_LT(double(cropped.height()) / cropped.width(), double(whole.height()) / whole.width());
}

TEST_F(AdjustmentsTest, ResizeEditsKeepTheProportionsAndRefuseLetters)
{
    QLineEdit* width = Edit("NewWidthEdit");
    QLineEdit* height = Edit("NewHeightEdit");
    // Before any picture there are no proportions to keep.
    width->setText("640");
    // The height edit keeps its starting text although the width was edited.
    EXPECT_EQ(height->text(), "600");

    OpenPicture(800, 600);
    EXPECT_EQ(width->text(), "800");
    EXPECT_EQ(height->text(), "600");

    // The height follows as 400 x 600 / 800 = 300.
    width->setText("400");
    EXPECT_EQ(height->text(), "300");
    // Text with a letter is refused as a whole: the edit returns to its last good number and the
    // partner does not move.
    width->setText("40x");
    EXPECT_EQ(width->text(), "400");
    EXPECT_EQ(height->text(), "300");
    // The same link in the other direction: 150 x 800 / 600 = 200.
    height->setText("150");
    EXPECT_EQ(width->text(), "200");
    // The settings record must hold both the typed number and the derived one, since the edits
    // alone would not show a missed update.
    EXPECT_EQ(Form->ActiveGUI->NewWidth, 200);
    EXPECT_EQ(Form->ActiveGUI->NewHeight, 150);

    // Cropping 200 columns keeps 600 x 600: the width follows the height.
    Bar("LeftCropScrollBar")->setValue(200);
    EXPECT_DOUBLE_EQ(Form->WindowState.AspectRatio, 1.0);
    // The height stays at 150 and the width is recomputed with the new ratio: 150 x 1.0 replaces
    // the earlier 200.
    EXPECT_EQ(width->text(), "150");
}

// A limit moved past its partner pushes the partner to one step beyond itself, so the minimum
// stays below the maximum in both pairs.
TEST_F(AdjustmentsTest, LevelsLimitsPushTheirPartners)
{
    OpenPicture(64, 64);
    // Lowered first, so that the minimum of 200 has to pass it and push it up to 201.
    Bar("LevelsInputMaxScrollBar")->setValue(150);
    Bar("LevelsInputMinScrollBar")->setValue(200);
    EXPECT_EQ(Bar("LevelsInputMaxScrollBar")->value(), 201);
    // The pushed value has to reach the settings record as well as the scroll bar.
    EXPECT_EQ(Form->ActiveGUI->InputMax, 201);
    EXPECT_EQ(Form->ActiveGUI->InputMin, 200);

    // The output pair is tried the other way round: the maximum goes down past the minimum and
    // pushes it to 40 - 1 = 39.
    Bar("LevelsOutputMinScrollBar")->setValue(100);
    Bar("LevelsOutputMaxScrollBar")->setValue(40);
    EXPECT_EQ(Bar("LevelsOutputMinScrollBar")->value(), 39);
    EXPECT_EQ(Form->ActiveGUI->OutputMin, 39);
}

TEST_F(AdjustmentsTest, SmartBlurOnlyBlursAndHasATolerance)
{
    OpenPicture(64, 64);
    QScrollBar* sharpness = Bar("SharpnessScrollBar");
    QScrollBar* tolerance = Bar("SmartSharpenBlurToleranceScrollBar");
    // A sharpening value is set first, so that the change of type below has something to take
    // away.
    sharpness->setValue(50);
    EXPECT_FALSE(tolerance->isEnabled());

    // This type lowers the upper end of the bar to 0. A Qt scroll bar clamps its value into a new
    // range, so 50 falls to 0, and caption and record must follow.
    Choose("SharpenBlurTypeComboBox", 3);
    EXPECT_EQ(sharpness->value(), 0);
    EXPECT_EQ(sharpness->maximum(), 0);
    EXPECT_EQ(Form->ActiveGUI->Sharpness, 0);
    EXPECT_EQ(Title("SharpnessGroupBox"), "Image sharpness - No change 0%");
    EXPECT_TRUE(tolerance->isEnabled());

    // Leaving the type gives the upper half of the range back and switches the tolerance off
    // again.
    Choose("SharpenBlurTypeComboBox", 1);
    EXPECT_EQ(sharpness->maximum(), 100);
    EXPECT_FALSE(tolerance->isEnabled());

    // The reset puts the type back in the record at once.
    Choose("SharpenBlurTypeComboBox", 3);
    // Cancel is pressed with the limited type still chosen, so the reset has to restore the type,
    // the range of the bar and the state of the tolerance together.
    Click("ImageAdjustmentsCancelButton");
    EXPECT_EQ(Form->ActiveGUI->SharpenBlurType, 0);
    EXPECT_EQ(sharpness->maximum(), 100);
    EXPECT_FALSE(tolerance->isEnabled());
}

TEST_F(AdjustmentsTest, FiltersMenuShowsThePageAndDrawsItsPreview)
{
    OpenPicture(64, 48);
    auto* pages = Control<QStackedWidget>("ImageAdjustmentsPageControl");
    auto* selector = Control<QComboBox>("ImageAdjustmentsComboBox");
    auto* main = Control<QTabWidget>("MainPageControl");

    // The menu command must move the page stack and the selector together, or the two would
    // disagree about the page in front.
    Item("HueSaturation1")->trigger();
    EXPECT_EQ(pages->currentIndex(), 2);
    EXPECT_EQ(selector->currentIndex(), 2);
    EXPECT_EQ(selector->currentText(), "Hue / Saturation");
    EXPECT_EQ(Picture("HueSaturationPreviewImage").size(), QSize(64, 48));
    // Drawn again although the page was already shown.
    Control<TImageControl>("HueSaturationPreviewImage")->ClearPicture();
    Item("HueSaturation1")->trigger();
    EXPECT_EQ(Picture("HueSaturationPreviewImage").size(), QSize(64, 48));

    // With the toolbar hidden the page comes without tabs and selector, and
    // its quick preview is still drawn.
    Item("Showtoolbar1")->trigger();
    EXPECT_FALSE(main->isVisible());
    // Another tab is brought forward, so the return to tab 0 below must be the work of the menu
    // command.
    main->setCurrentIndex(1);
    Item("Rotation1")->trigger();
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(main->currentIndex(), 0);
    // The page is in front while its tab header stays hidden, as the toolbar is still switched
    // off.
    EXPECT_FALSE(main->isTabVisible(0));
    EXPECT_FALSE(Control<QWidget>("ImageAdjustmentsUpperPanel")->isVisible());
    EXPECT_EQ(pages->currentIndex(), 5);
    EXPECT_FALSE(Picture("RotationPreviewImage").isNull());
    // Cancel hides the page again.
    Click("ImageAdjustmentsCancelButton");
    EXPECT_FALSE(main->isVisible());
}

TEST_F(AdjustmentsTest, CropMaximaLeaveSixteenPixels)
{
    struct TCase {
        int Side;
        int First, Second;  // left and top, right and bottom
    };
    // The pixels beyond 16 are shared between the two opposite bars, and an odd one goes to the
    // left or top: 100 - 16 = 84 gives 42 and 42, 101 - 16 = 85 gives 43 and 42, and 17 - 16 = 1
    // gives 1 and 0. With both bars at their ends exactly 16 pixels remain.
    for (const TCase& c : {TCase{100, 42, 42}, TCase{101, 43, 42}, TCase{17, 1, 0}}) {
        SCOPED_TRACE(c.Side);
        OpenPicture(c.Side, c.Side);
        for (const char* name : {"LeftCropScrollBar", "TopCropScrollBar"}) {
            EXPECT_EQ(Bar(name)->maximum(), c.First);
            EXPECT_TRUE(Bar(name)->isEnabled());
        }
        for (const char* name : {"RightCropScrollBar", "BottomCropScrollBar"})
            EXPECT_EQ(Bar(name)->maximum(), c.Second);
    }
    // A width of 16 has nothing to spare, so both horizontal bars are disabled. The height of 40
    // has 24 to spare, so the two directions are judged separately.
    OpenPicture(16, 40);
    EXPECT_FALSE(Bar("LeftCropScrollBar")->isEnabled());
    EXPECT_FALSE(Bar("RightCropScrollBar")->isEnabled());
    EXPECT_TRUE(Bar("TopCropScrollBar")->isEnabled());
}

TEST_F(AdjustmentsTest, PreviewThenCancelShowsTheWorkingImageAgain)
{
    OpenPicture(80, 60);
    const QImage original = Picture("MainImage");
    Bar("BrightnessScrollBar")->setValue(150);
    Click("ImageAdjustmentsPreviewButton");
    EXPECT_NE(Picture("MainImage"), original);
    EXPECT_FALSE(Control<QWidget>("ProgressPanel")->isVisible());
    // A preview changes the shown picture but adds no step to the history.
    EXPECT_FALSE(CanUndo());

    Click("ImageAdjustmentsCancelButton");
    // QImage compares contents, so the working image must come back pixel for pixel.
    EXPECT_EQ(Picture("MainImage"), original);
    // Cancel also puts the control back to its neutral 100, and the caption with it.
    EXPECT_EQ(Bar("BrightnessScrollBar")->value(), 100);
    EXPECT_EQ(Title("BrightnessGroupBox"), "Brightness - 100%");
    EXPECT_FALSE(CanUndo());
    EXPECT_FALSE(CanRedo());
}

TEST_F(AdjustmentsTest, ApplyGivesWhatThePreviewShowedOnEveryPage)
{
    struct TCase {
        int Page;
        const char* Control;
        int Value;  // scroll bar position, combo item or edit number
        QSize Size;
    };
    // One case for each of the pages 0 to 5. Width 40 of 80 halves the height to 30 through the
    // kept proportions, and the chosen rough rotation exchanges 80 x 60 to 60 x 80.
    for (const TCase& c :
         {TCase{0, "BrightnessScrollBar", 130, {80, 60}},
          TCase{1, "SharpnessScrollBar", 60, {80, 60}},
          TCase{2, "SaturationScrollBar", 160, {80, 60}},
          TCase{3, "LevelsInputGamaScrollBar", 35, {80, 60}},
          TCase{4, "NewWidthEdit", 40, {40, 30}}, TCase{5, "RoughRotationComboBox", 3, {60, 80}}}) {
        SCOPED_TRACE(c.Control);
        // Each case starts from a freshly opened picture, so an applied change does not carry over
        // into the next one.
        OpenPicture(80, 60);
        Choose("ImageAdjustmentsComboBox", c.Page);
        // The table holds just a name, so the kind of control is found by asking for it under each
        // class: findChild gives null when no child of that class has the name. What is neither
        // scroll bar nor combo box is taken as an edit.
        if (QObject* control = Form->findChild<QScrollBar*>(c.Control))
            static_cast<QScrollBar*>(control)->setValue(c.Value);
        else if (Form->findChild<QComboBox*>(c.Control))
            Choose(c.Control, c.Value);
        else
            Edit(c.Control)->setText(QString::number(c.Value));

        const QImage original = Picture("MainImage");
        Click("ImageAdjustmentsPreviewButton");
        const QImage preview = Picture("MainImage");
        EXPECT_EQ(preview.size(), c.Size);
        // The original is brought to the preview's size first. Otherwise the two cases that change
        // the size would differ for that reason alone, whatever the pixels show.
        EXPECT_NE(preview, original.scaled(c.Size));
        Click("ImageAdjustmentsApplyButton");
        EXPECT_EQ(Picture("MainImage"), preview);
        EXPECT_EQ(Form->ActiveImage->Width(), c.Size.width());
        EXPECT_EQ(Control<TImageControl>("MainImage")->size(), c.Size);  // zoom 100 %
        EXPECT_TRUE(CanUndo());
        EXPECT_FALSE(Control<QWidget>("ProgressPanel")->isVisible());
    }
}

TEST_F(AdjustmentsTest, ApplyRaisesResizeEditsToSixteen)
{
    OpenPicture(800, 600);
    Choose("ImageAdjustmentsComboBox", 4);
    Edit("NewWidthEdit")->setText("5");
    // Numbers below 16 are accepted while typing: 5 x 600 / 800 = 3.75 is shown as 4. They are
    // raised when Apply is pressed.
    EXPECT_EQ(Edit("NewHeightEdit")->text(), "4");
    Click("ImageAdjustmentsApplyButton");
    // The height becomes 16 and the width follows: 16 x 4/3 = 21.33.
    EXPECT_EQ(Form->ActiveImage->Width(), 21);
    EXPECT_EQ(Form->ActiveImage->Height(), 16);
    // The edits are rewritten with the size really applied, replacing the 5 and 4 typed before.
    EXPECT_EQ(Edit("NewWidthEdit")->text(), "21");
    EXPECT_EQ(Edit("NewHeightEdit")->text(), "16");
}

TEST_F(AdjustmentsTest, QuarterTurnShowsTheExchangedSize)
{
    OpenPicture(800, 600);
    Choose("ImageAdjustmentsComboBox", 5);
    Choose("RoughRotationComboBox", 1);
    Click("ImageAdjustmentsApplyButton");
    EXPECT_EQ(Control<TPanel>("OriginalWidthPanel")->caption(), "Original width: 600");
    EXPECT_EQ(Control<TPanel>("OriginalHeightPanel")->caption(), "Original height: 800");
    EXPECT_EQ(Edit("NewWidthEdit")->text(), "600");
    EXPECT_EQ(Edit("NewHeightEdit")->text(), "800");
    // The ratio is width over height of the new picture: 600 / 800.
    EXPECT_DOUBLE_EQ(Form->WindowState.AspectRatio, 0.75);
    // The combo box is back on "No rotation" and so is the record.
    EXPECT_EQ(Control<QComboBox>("RoughRotationComboBox")->currentIndex(), 0);
    EXPECT_EQ(Form->ActiveGUI->RoughRotation, 0);

    // Undo brings the size back with the picture.
    Item("Undo1")->trigger();
    EXPECT_EQ(Control<TPanel>("OriginalWidthPanel")->caption(), "Original width: 800");
    EXPECT_EQ(Edit("NewWidthEdit")->text(), "800");
    EXPECT_EQ(Edit("NewHeightEdit")->text(), "600");
}

TEST_F(AdjustmentsTest, UndoAndRedoFollowTheHistoryOfFourSteps)
{
    OpenPicture(40, 30);
    EXPECT_FALSE(CanUndo());
    EXPECT_FALSE(CanRedo());
    // states[i] is the picture after i applies, with the opened picture at index 0.
    std::vector<QImage> states{Picture("MainImage")};
    // Five applies go into a history of four steps, so the way back to states[0] is lost.
    for (int i = 1; i <= 5; ++i) {
        // Apply returns the bar to 100, so setting 110 is a real change in each round.
        Bar("BrightnessScrollBar")->setValue(110);
        Click("ImageAdjustmentsApplyButton");
        states.push_back(Picture("MainImage"));
        EXPECT_NE(states[i], states[i - 1]);
        EXPECT_TRUE(CanUndo());
        EXPECT_FALSE(CanRedo());
    }
    // Four undos reach the state after the first Apply, then no more.
    for (int i = 4; i >= 1; --i) {
        Item("Undo1")->trigger();
        EXPECT_EQ(Picture("MainImage"), states[i]);
        EXPECT_TRUE(CanRedo());
    }
    EXPECT_FALSE(CanUndo());
    // The undos ended at states[1], so one redo leads to states[2], with steps left on both sides.
    Item("Redo1")->trigger();
    EXPECT_EQ(Picture("MainImage"), states[2]);
    EXPECT_TRUE(CanUndo());
    EXPECT_TRUE(CanRedo());
    // A new Apply drops the redo steps.
    Click("ImageAdjustmentsApplyButton");
    EXPECT_FALSE(CanRedo());
    EXPECT_EQ(Picture("MainImage"), states[2]);  // brightness back at 100
}

TEST_F(AdjustmentsTest, ProgressBarMovesOnlyWhenTheRoundedPositionChanges)
{
    OpenPicture(40, 30);
    QProgressBar* bar = Control<QProgressBar>("ProgressBar");
    int moves = 0;
    // Counts real moves: Qt emits valueChanged when the value differs from the one before, not on
    // each call.
    QObject::connect(bar, &QProgressBar::valueChanged, [&moves] { ++moves; });
    Form->ShowProgressPanel();
    EXPECT_EQ(bar->value(), 0);
    // Starts the count after the panel was shown, so a reset of the bar to 0 is not counted.
    moves = 0;
    // The position is the fraction times 64, rounded: 0.25 gives 16 and 0.5 gives 32. 0.5078125 is
    // exactly 32.5 and stays at 32, while 0.51 is 32.64 and goes to 33. Four calls therefore make
    // three moves.
    const std::pair<double, int> steps[] = {{0.25, 16}, {0.5, 32}, {0.5078125, 32}, {0.51, 33}};
    for (const auto& [fraction, position] : steps) {
        Form->OnProgress(fraction);
        EXPECT_EQ(bar->value(), position) << fraction;
    }
    EXPECT_EQ(moves, 3);
    Form->HideProgressPanel();
    // With the panel hidden, progress is ignored; otherwise the bar would run on to its end.
    Form->OnProgress(1.0);
    EXPECT_EQ(bar->value(), 33);
}

TEST_F(AdjustmentsTest, RecordingStoresOneStepPerKeptApply)
{
    OpenPicture(40, 30);
    Form->Batch.Recording = true;
    Choose("ImageAdjustmentsComboBox", 1);
    Bar("SharpnessScrollBar")->setValue(30);
    Click("ImageAdjustmentsApplyButton");
    // Undo during a recording also takes the last stored step away, so the sharpening leaves the
    // batch and the hue step takes the first place.
    Item("Undo1")->trigger();
    Choose("ImageAdjustmentsComboBox", 2);
    Bar("HueScrollBar")->setValue(45);
    Click("ImageAdjustmentsApplyButton");
    ASSERT_EQ(Form->BatchCount, 1);
    // Step codes are not page numbers: this step was made on page 2.
    EXPECT_EQ(Form->BatchCodes[0], 1);  // hue/saturation
    EXPECT_EQ(Form->BatchSettings[0].Hue, 45);
    // Undo past the start of the batch keeps the count in range.
    Item("Undo1")->trigger();
    // The first undo removes the one stored step. The second finds none left, and the count must
    // stay at 0 and not go below it.
    Item("Undo1")->trigger();
    EXPECT_EQ(Form->BatchCount, 0);
}

}  // namespace
