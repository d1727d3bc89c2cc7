// The settings record: setter kinds with their captions and edge cases, the
// settings table, and the exact field set a batch step copies.
#include "FilterSettings.h"
#include "SettingsTable.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The Changed flag tells whether the latest feed altered the value, not whether the field was ever
// altered: a second feed of the same value turns it off again.
TEST(SettingsRecord, CaptionKindFlagsOnlyRealChanges)
{
    TFilterSettings record;
    FeedSetting(record, "Brightness", 100);
    EXPECT_TRUE(record.BrightnessChanged);
    EXPECT_EQ(record.BrightnessCaption, "Brightness - 100%");
    // A marker text shows whether the setter writes the caption. Feeding 100 again must leave the
    // marker alone, which comparing with the regular caption could not prove, as a rewrite would
    // give the same text.
    record.BrightnessCaption = "untouched";
    FeedSetting(record, "Brightness", 100);
    EXPECT_FALSE(record.BrightnessChanged);
    EXPECT_EQ(record.BrightnessCaption, "untouched");
    // The record starts at zero, so a control at 0 is no change.
    FeedSetting(record, "AmbienceIntensity", 0);
    EXPECT_FALSE(record.AmbienceIntensityChanged);
    EXPECT_EQ(record.AmbienceIntensityCaption, "");
}

// Each row names its caption through a pointer to member, so one loop can feed a field by name and
// read the matching caption. The texts are compared exactly: "150%" and "50 %" differ in their
// spacing, and both forms are expected.
TEST(SettingsRecord, CaptionTexts)
{
    struct Case {
        const char* field;
        int value;
        std::string TFilterSettings::*caption;
        const char* expected;
    };
    using R = TFilterSettings;
    // A caption need not show the raw value. PaintingBrushRadius 3 reads as 8 pixels, and
    // Sharpness -35 loses its sign and reads as "Blur 35%", whereas PreciseRotation -12 keeps its
    // minus. The crops and SharpenBlurRadius appear with 1 as well as larger values because 1
    // takes the singular "pixel".
    const Case cases[] = {
        {"AmbienceIntensity", 7, &R::AmbienceIntensityCaption, "Ambience intensity - 7 %"},
        {"AutoProcessStrength", 50, &R::AutoProcessStrengthCaption, "Strength - 50 %"},
        {"BumpMapHeight", 3, &R::BumpMapHeightCaption, "BumpMap height - 3 %"},
        {"Contrast", 150, &R::ContrastCaption, "Contrast - 150%"},
        {"DeNoiseStrength", 50, &R::DeNoiseStrengthCaption, "Strength - 50 %"},
        {"ClearAmount", 50, &R::ClearAmountCaption, "Clear ammount - 50 %"},
        {"GlowAmount", 50, &R::GlowAmountCaption, "Glow ammount - 50 %"},
        {"GlowStrength", 100, &R::GlowStrengthCaption, "Glow strength - 100 %"},
        {"EdgeAmount", 100, &R::EdgeAmountCaption, "Edge ammount - 100 %"},
        {"EdgeRadius", 2, &R::EdgeRadiusCaption, "Edge radius - 2 pixels"},
        {"EdgeStrength", 9, &R::EdgeStrengthCaption, "Edge strength - 9 %"},
        {"EmbossRadius", 16, &R::EmbossRadiusCaption, "Emboss radius - 16 pixels"},
        {"EmbossStrength", 1, &R::EmbossStrengthCaption, "Emboss strength - 1 %"},
        {"EqualizeStrength", 50, &R::EqualizeStrengthCaption, "Equalize strength - 50%"},
        {"GlowIntensity", 50, &R::GlowIntensityCaption, "Glow intensity - 50 %"},
        {"GlowRadius", 5, &R::GlowRadiusCaption, "Glow radius - 5 %"},
        {"Hue", -120, &R::HueCaption, "Hue = -120"},
        {"ColorizationStrength", 100, &R::ColorizationStrengthCaption,
         "Colorization strength - 100 %"},
        {"IceyRadius", 4, &R::IceyRadiusCaption, "Icey radius - 4 pixels"},
        {"LightIntensity", 100, &R::LightIntensityCaption, "Light intensity - 100 %"},
        {"LightRadius", 60, &R::LightRadiusCaption, "Light radius - 60 %"},
        {"PaintingBrushRadius", 3, &R::PaintingBrushRadiusCaption,
         "Painting brush radius - 8 pixels"},
        {"PreciseRotation", -12, &R::PreciseRotationCaption, "Precise rotation - -12 degrees"},
        {"Saturation", 1, &R::SaturationCaption, "Saturation - 1%"},
        {"SharpenBlurRadius", 1, &R::SharpenBlurRadiusCaption, "Sharpen/Blur radius - 1 pixel"},
        {"SharpenBlurRadius", 2, &R::SharpenBlurRadiusCaption, "Sharpen/Blur radius - 2 pixels"},
        {"SmartTolerance", 32, &R::SmartToleranceCaption, "Smart sharpen/blur tolerance - 32/256"},
        {"Sharpness", -35, &R::SharpnessCaption, "Image sharpness - Blur 35%"},
        {"Sharpness", 40, &R::SharpnessCaption, "Image sharpness - Sharpen 40%"},
        {"LeftCrop", 1, &R::LeftCropCaption, "Left crop - 1 pixel"},
        {"LeftCrop", 2, &R::LeftCropCaption, "Left crop - 2 pixels"},
        {"RightCrop", 1, &R::RightCropCaption, "Right crop - 1 pixel"},
        {"TopCrop", 30, &R::TopCropCaption, "Top crop - 30 pixels"},
        {"BottomCrop", 1, &R::BottomCropCaption, "Bottom crop - 1 pixel"},
    };
    for (const Case& c : cases) {
        // A new record for each case starts from zero, so every value in the table, none of them
        // 0, counts as a change and gets its caption written.
        TFilterSettings record;
        FeedSetting(record, c.field, c.value);
        EXPECT_EQ(record.*c.caption, c.expected);
    }
    // Zero reads differently where the caption says so; reach it from 5.
    const Case zeros[] = {
        {"Sharpness", 0, &R::SharpnessCaption, "Image sharpness - No change 0%"},
        {"PreciseRotation", 0, &R::PreciseRotationCaption, "Precise rotation - no rotation"},
        {"LeftCrop", 0, &R::LeftCropCaption, "Left crop - No crop"},
        {"RightCrop", 0, &R::RightCropCaption, "Right crop - No crop"},
        {"TopCrop", 0, &R::TopCropCaption, "Top crop - No crop"},
        {"BottomCrop", 0, &R::BottomCropCaption, "Bottom crop - No crop"},
    };
    for (const Case& c : zeros) {
        TFilterSettings record;
        // Feeding 0 to a fresh record would be no change and leave the caption empty. Going to 5
        // first makes the return to 0 a real change that writes the zero text.
        FeedSetting(record, c.field, 5);
        FeedSetting(record, c.field, 0);
        EXPECT_EQ(record.*c.caption, c.expected);
    }
}

// Fields without a caption check here follow the same rule as the captioned ones: the flag is set
// by a feed that alters the value and cleared by one that repeats it.
TEST(SettingsRecord, PlainAndToggleKinds)
{
    TFilterSettings record;
    FeedSetting(record, "RoughRotation", 2);
    EXPECT_TRUE(record.RoughRotationChanged);
    FeedSetting(record, "RoughRotation", 2);
    EXPECT_FALSE(record.RoughRotationChanged);

    FeedSetting(record, "HorizontalMirror", true);
    EXPECT_TRUE(record.HorizontalMirror);
    EXPECT_TRUE(record.HorizontalMirrorChanged);
    FeedSetting(record, "HorizontalMirror", true);
    EXPECT_FALSE(record.HorizontalMirrorChanged);
    // Switching off is as much a change as switching on, so the change flag is true while the
    // value itself is false.
    FeedSetting(record, "HorizontalMirror", false);
    EXPECT_TRUE(record.HorizontalMirrorChanged);
    EXPECT_FALSE(record.HorizontalMirror);
}

// Feeding one end of a pair never gets refused; the other end gives way instead. It moves to one
// step beyond the value fed, so the minimum stays strictly below the maximum.
TEST(SettingsRecord, LevelPairsKeepMinimumBelowMaximum)
{
    TFilterSettings record;
    // The maximum goes first because both ends start at 0: feeding the minimum 40 first would push
    // the maximum along with it.
    FeedSetting(record, "InputMax", 255);
    FeedSetting(record, "InputMin", 40);
    // 10 lies below the minimum of 40, so the minimum drops to 10 - 1 = 9 and the maximum keeps
    // the value fed.
    FeedSetting(record, "InputMax", 10);
    EXPECT_EQ(record.InputMax, 10);
    EXPECT_EQ(record.InputMin, 9);
    EXPECT_TRUE(record.InputMaxChanged);

    FeedSetting(record, "InputMax", 150);
    record.InputMinChanged = false;
    // The opposite direction: 200 passes the maximum of 150, which rises to 200 + 1 = 201.
    FeedSetting(record, "InputMin", 200);
    EXPECT_EQ(record.InputMin, 200);
    EXPECT_EQ(record.InputMax, 201);
    // The partner moved without its own flag.
    record.InputMaxChanged = false;
    // The new minimum equals the maximum of 201, and equality is enough to push it, here to 202.
    // Code that relies on InputMaxChanged will not notice such a move.
    FeedSetting(record, "InputMin", 201);
    EXPECT_FALSE(record.InputMaxChanged);
    EXPECT_EQ(record.InputMax, 202);

    // The output pair obeys the same rule: a minimum of 100 meets the maximum of 100 and lifts it
    // to 101, then a maximum of 50 pulls the minimum down to 49.
    FeedSetting(record, "OutputMax", 100);
    FeedSetting(record, "OutputMin", 100);
    EXPECT_EQ(record.OutputMax, 101);
    FeedSetting(record, "OutputMax", 50);
    EXPECT_EQ(record.OutputMin, 49);
    // Repeating 50 clears the flag, as the pair already fits and nothing moves.
    FeedSetting(record, "OutputMax", 50);
    EXPECT_FALSE(record.OutputMaxChanged);
}

// An edit field keeps a number and its text together. Valid text updates both and sets the flag if
// the value is new; invalid text clears the flag, keeps the number and leaves the last valid text
// in place.
TEST(SettingsRecord, EditsFallBackToTheLastValidText)
{
    TFilterSettings record;
    FeedSettingText(record, SettingField("NewWidth"),
                    "12a");  // nothing valid yet: the stored empty text stays
    EXPECT_FALSE(record.NewWidthChanged);
    EXPECT_EQ(record.NewWidthText, "");
    FeedSettingText(record, SettingField("NewWidth"), "800");
    EXPECT_TRUE(record.NewWidthChanged);
    EXPECT_EQ(record.NewWidth, 800);
    // The flag is still true from feeding 800, so the first round also proves that invalid text
    // clears it. The list covers trailing letters, empty text, blanks on either side, a fraction,
    // a number beyond 32 bits and a doubled sign.
    for (const char* invalid : {"12a", "", " 5", "5 ", "1.5", "99999999999", "--3"}) {
        FeedSettingText(record, SettingField("NewWidth"), invalid);
        EXPECT_FALSE(record.NewWidthChanged) << invalid;
        EXPECT_EQ(record.NewWidthText, "800") << invalid;
        EXPECT_EQ(record.NewWidth, 800) << invalid;
    }
    // A minus sign is valid integer text, so a negative width is stored as it stands; the text
    // check does not judge whether the number makes sense as a width.
    FeedSettingText(record, SettingField("NewWidth"), "-5");
    EXPECT_TRUE(record.NewWidthChanged);
    EXPECT_EQ(record.NewWidth, -5);
    FeedSettingText(record, SettingField("NewHeight"), "600");
    // The second 600 is valid but not new, so the flag goes off while the height stays 600.
    FeedSettingText(record, SettingField("NewHeight"), "600");
    EXPECT_FALSE(record.NewHeightChanged);
    EXPECT_EQ(record.NewHeight, 600);
}

// The whole text must be one integer: an optional single sign, then at least one decimal digit,
// with nothing before or after. Both ends of the 32-bit range are accepted, and 2147483648, one
// past the upper end, is refused instead of wrapping round.
TEST(SettingsRecord, IntegersAreASignAndDecimalDigitsWithin32Bits)
{
    const struct {
        const char* text;
        bool valid;
        int32_t value;
    } cases[] = {
        {"0", true, 0},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"2147483648", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"+", false, 0},
        {"+-5", false, 0},
        {"0x10", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 0;
        EXPECT_EQ(ParseInteger(c.text, value), c.valid) << c.text;
        // The value is compared only after a successful parse. The zeros in the invalid rows are
        // fillers and promise nothing about the output argument on failure.
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// DefaultSettings differs from a plain TFilterSettings, which starts at zero with empty captions:
// it holds the starting values together with the captions and edit texts that belong to them.
TEST(SettingsRecord, DefaultsAreTheControlsStartValues)
{
    const TFilterSettings record = DefaultSettings();
    EXPECT_EQ(record.Brightness, 100);
    EXPECT_EQ(record.IceyRadius, 4);
    EXPECT_EQ(record.SmartTolerance, 32);
    EXPECT_EQ(record.InputMax, 255);
    EXPECT_EQ(record.InputMin, 0);
    EXPECT_EQ(record.ResizeMode, 2);
    EXPECT_TRUE(record.Deblock && record.Dering && record.FixChrominance && record.HighQuality);
    EXPECT_FALSE(record.MaximizeLuminance);
    EXPECT_EQ(record.NewWidth, 800);
    EXPECT_EQ(record.NewHeightText, "600");
    EXPECT_EQ(record.EqualizeStrengthCaption, "Equalize strength - 50%");
    EXPECT_EQ(record.EdgeAmountCaption, "Edge ammount - 100 %");
    EXPECT_EQ(record.PaintingBrushRadiusCaption, "Painting brush radius - 4 pixels");
    // Ties the record to the table for every field, so a default changed in one place alone fails
    // here, as does a default outside its own range.
    for (const TSettingField& f : SettingFields()) {
        EXPECT_LE(f.Min, f.Default) << f.Name;
        EXPECT_LE(f.Default, f.Max) << f.Name;
        EXPECT_EQ(GetSetting(record, f), f.Default) << f.Name;
    }
}

// The step copy carries exactly the fields a batch step needs.
TEST(SettingsRecord, StepCopyCarriesExactlyTheStepFields)
{
    // Names are gathered in a set so that the comparison below ignores the order of the table. A
    // field added to or dropped from the step copy needs the same change here and in the count.
    const std::set<std::string> stepFields = {"AmbienceIntensity",
                                              "AutoProcessStrength",
                                              "MaximizeLuminance",
                                              "Brightness",
                                              "BumpMapHeight",
                                              "Contrast",
                                              "BottomCrop",
                                              "LeftCrop",
                                              "RightCrop",
                                              "TopCrop",
                                              "Deblock",
                                              "DeNoiseStrength",
                                              "Dering",
                                              "ClearAmount",
                                              "GlowAmount",
                                              "GlowStrength",
                                              "EdgeAmount",
                                              "EdgeRadius",
                                              "EdgeStrength",
                                              "EmbossRadius",
                                              "EmbossStrength",
                                              "EmbossType",
                                              "EqualizeMode",
                                              "EqualizeStrength",
                                              "FixChrominance",
                                              "GlowIntensity",
                                              "GlowRadius",
                                              "HorizontalMirror",
                                              "HighQuality",
                                              "MaximizeChrominance",
                                              "Hue",
                                              "ColorizationStrength",
                                              "IceyRadius",
                                              "LevelsChannel",
                                              "InputGamma",
                                              "LightIntensity",
                                              "LightRadius",
                                              "InputMax",
                                              "InputMin",
                                              "OutputGamma",
                                              "OutputMax",
                                              "OutputMin",
                                              "NewHeight",
                                              "NewWidth",
                                              "PaintingBrushRadius",
                                              "PreciseRotation",
                                              "ResizeMode",
                                              "RoughRotation",
                                              "Saturation",
                                              "SharpenBlurRadius",
                                              "SmartTolerance",
                                              "SharpenBlurType",
                                              "Sharpness",
                                              "VerticalMirror"};
    // A set swallows duplicates, so a name listed twice would shrink the count and be caught here.
    ASSERT_EQ(stepFields.size(), 54u);

    // A source with every table field at a value no fresh record holds, and
    // the flags, captions and texts set as well.
    TFilterSettings source;
    // Counting up from 3 gives each non-boolean field a different number that is not zero;
    // booleans get 1. A field that reaches the copy can then be told from one left at zero.
    int next = 3;
    for (const TSettingField& f : SettingFields())
        PutSetting(source, f, f.Boolean() ? 1 : next++);
    // Overwrites the counter's value with 7 through the setter, which also fills the flag and
    // caption. Without these two feeds, the checks that the copy leaves flags, captions and texts
    // behind would have nothing to detect.
    FeedSetting(source, "Brightness", 7);  // flags and captions
    FeedSettingText(source, SettingField("NewWidth"), "1234");

    // Starts out zeroed, so any field that reads nonzero after the call must have come from the
    // source.
    TFilterSettings copy;
    CopyStepSettings(copy, source);
    std::set<std::string> copied;
    for (const TSettingField& f : SettingFields())
        if (GetSetting(copy, f) != 0)
            copied.insert(f.Name);
    // Equality of the sets works both ways: it fails for a step field that was not copied and for
    // a field copied without being listed.
    EXPECT_EQ(copied, stepFields);
    EXPECT_EQ(copy.Brightness, 7);
    EXPECT_EQ(copy.NewWidth, 1234);
    EXPECT_FALSE(copy.BrightnessChanged);
    EXPECT_EQ(copy.BrightnessCaption, "");
    // The number 1234 crosses over but its text does not, so a copied record's edit texts cannot
    // be taken to match its numbers.
    EXPECT_EQ(copy.NewWidthText, "");
    EXPECT_FALSE(copy.NewWidthChanged);
}

}  // namespace

// The crop maxima a picture allows: the two crops of a direction leave at
// least 16 pixels and at most 17 (the left or top crop takes the odd pixel),
// a side of 16 or less allows none; the eye lies inside the picture.
TEST(SettingsTable, PictureMaximaLeaveSixteenPixelsAndKeepTheEyeInside)
{
    const TSettingField& left = SettingField("LeftCrop");
    const TSettingField& right = SettingField("RightCrop");
    const TSettingField& top = SettingField("TopCrop");
    const TSettingField& bottom = SettingField("BottomCrop");
    struct TCase {
        int Width, Height, Left, Right, Top, Bottom, EyeX, EyeY;
    };
    // For 477 rows, 477 - 16 = 461 may go, split into 231 at the top and 230 at the bottom. A side
    // of 17 can lose one pixel, which falls to the left or top crop; sides of 15 and 1 allow none
    // instead of a negative maximum. The eye counts from 0, so its maximum is the side less one:
    // 719 for a width of 720.
    for (const TCase& c :
         {TCase{720, 477, 352, 352, 231, 230, 719, 476}, TCase{16, 17, 0, 0, 1, 0, 15, 16},
          TCase{15, 18, 0, 0, 1, 1, 14, 17}, TCase{1, 1, 0, 0, 0, 0, 0, 0}}) {
        // Adds the picture's size to any failure below, which would otherwise show only the two
        // numbers.
        SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
        EXPECT_EQ(PictureMaximum(left, c.Width, c.Height), c.Left);
        EXPECT_EQ(PictureMaximum(right, c.Width, c.Height), c.Right);
        EXPECT_EQ(PictureMaximum(top, c.Width, c.Height), c.Top);
        EXPECT_EQ(PictureMaximum(bottom, c.Width, c.Height), c.Bottom);
        EXPECT_EQ(PictureMaximum(SettingField("EyeX"), c.Width, c.Height), c.EyeX);
        EXPECT_EQ(PictureMaximum(SettingField("EyeY"), c.Width, c.Height), c.EyeY);
    }
    // Starts at 17, the smallest side that allows a crop, and takes in odd and even sides alike.
    for (int side = 17; side < 200; ++side) {
        const int kept =
            side - PictureMaximum(left, side, side) - PictureMaximum(right, side, side);
        EXPECT_TRUE(kept == 16 || kept == 17) << side;
        // The other side is set to 1, which allows no crop, so a maximum taken from the wrong side
        // would come out as 0. It also shows that top and left split a side the same way.
        EXPECT_EQ(PictureMaximum(top, 1, side), PictureMaximum(left, side, 1)) << side;
    }
    // The table's range is the largest any picture allows.
    EXPECT_EQ(left.Max, PictureMaximum(left, 32767, 32767));
    // A field that does not depend on the picture keeps its table maximum, even for a 5 x 5
    // picture too small for any crop.
    EXPECT_EQ(SettingField("Brightness").Max, PictureMaximum(SettingField("Brightness"), 5, 5));
}
