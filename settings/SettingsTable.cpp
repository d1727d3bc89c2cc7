/*
 * Describes the fields of the settings record as rows of a table and reads, writes and copies them
 * through the member pointers those rows hold, so that code elsewhere can handle a field knowing
 * just its row. FeedSetting acts like a user moving the control: it also updates the changed flag,
 * the caption and the opposite levels limit. PutSetting stores the bare value, plus the text of an
 * edit field. The table is built on first use and then stays fixed, so references to rows can be
 * kept. The writing functions store the number as given; holding it to Min and Max is up to the
 * caller.
 */
#include "SettingsTable.h"

#include <charconv>
#include <stdexcept>

namespace {

using K = TSettingKind;
using R = TFilterSettings;

// The resize edits accept any integer as typed; where a value comes from a
// command line or a batch file it must be a size the resize filter can take
// (16.16 positions keep sides below 32768). The crop bars' maxima are set per
// picture; their table maximum is the largest any picture allows.
constexpr int MaxSide = 32767;
// The same function gives the per-picture limit in PictureMaximum, so the table's limit and the
// picture's follow one rule.
constexpr int MaxCrop = CropMaximum(MaxSide, true);

// Returns a std::string so that a caption builder can write literal + Number(n); adding a bare int
// to a literal would move the pointer instead of joining text.
std::string Number(int N)
{
    return std::to_string(N);
}

// Caption and caption-kind field: value, flag, caption and caption builder.
// The group box around a bar is named after it: FooScrollBar in FooGroupBox.
TSettingField Captioned(const char* name, const char* control, int min, int max, int def,
                        int32_t R::*value, bool R::*changed, std::string R::*caption,
                        TCaptionBuilder build, const char* captionControl = nullptr)
{
    // The initialisers go by position. The nullptr sits in the place of the flag pointer, because
    // these fields hold a number.
    TSettingField f{name, control, min,     max,     def,     K::Caption,
                    true, value,   nullptr, changed, caption, build};
    if (captionControl) {
        f.CaptionControl = captionControl;
    } else {
        // HueScrollBar becomes HueGroupBox. A control name without "ScrollBar" in it makes rfind
        // return npos and replace throw std::out_of_range, so such a row has to pass
        // captionControl. DeNoiseScrollBar passes it for another reason: the derived name would be
        // DeNoiseGroupBox, but its row wants DeNoiseStrengthGroupBox.
        f.CaptionControl = control;
        f.CaptionControl.replace(f.CaptionControl.rfind("ScrollBar"), 9, "GroupBox");
    }
    return f;
}

// A crop bar: its caption names the side, "No crop" at 0.
TSettingField Crop(const char* name, const char* control, TPictureBound side, int32_t R::*value,
                   bool R::*changed, std::string R::*caption, TCaptionBuilder build)
{
    // MaxCrop is only the general ceiling; setting Bound makes PictureMaximum work out the limit
    // from the picture's real size.
    TSettingField f = Captioned(name, control, 0, MaxCrop, 0, value, changed, caption, build);
    f.Bound = side;
    return f;
}

// The side is a template argument rather than a captured variable, so each side yields an ordinary
// function from int to string that fits the builder slot. With Left, 0 gives "Left crop - No
// crop", 1 gives "Left crop - 1 pixel" and 12 gives "Left crop - 12 pixels".
template <const char* Side>
std::string CropCaption(int n)
{
    const std::string side = Side;
    return n == 0   ? side + " crop - No crop"
           : n == 1 ? side + " crop - 1 pixel"
                    : side + " crop - " + Number(n) + " pixels";
}
// Named arrays are needed because a string literal cannot be a template argument of pointer type.
constexpr char Bottom[] = "Bottom", Left[] = "Left", Right[] = "Right", Top[] = "Top";

// Has neither caption nor builder, so feeding such a field changes just the value and its changed
// flag.
TSettingField Plain(const char* name, const char* control, int min, int max, int def,
                    int32_t R::*value, bool R::*changed)
{
    return {name, control, min, max, def, K::Plain, true, value, nullptr, changed};
}

// The value pointer is null and the flag pointer set, the reverse of the numeric rows. The default
// is stored as 0 or 1 because the table keeps defaults as int; FeedSetting turns it back into a
// bool.
TSettingField Toggle(const char* name, const char* control, bool def, bool R::*flag,
                     bool R::*changed)
{
    return {name, control, 0, 1, def ? 1 : 0, K::Toggle, true, nullptr, flag, changed};
}

// Without a changed pointer, a field of this kind must not reach the change tracking in
// FeedSetting, which hands it to PutSetting instead. Passing false for inStep keeps the field out
// of CopyStepSettings, as for ArtisticFilter.
TSettingField DirectInt(const char* name, const char* control, int min, int max, int def,
                        int32_t R::*value, bool inStep = true)
{
    return {name, control, min, max, def, K::Direct, inStep, value};
}

// The red-eye position, picked on the main image.
TSettingField Position(const char* name, TPictureBound axis, int32_t R::*value)
{
    // Positions count from 0, so the largest is one less than the longest side: 32766. The last
    // argument keeps the position out of recorded steps.
    TSettingField f = DirectInt(name, "MainImage", 0, MaxSide - 1, 0, value, false);
    f.Bound = axis;
    return f;
}

// A flag without change tracking: like DirectInt it is written through PutSetting, but into a bool
// member.
TSettingField DirectBool(const char* name, const char* control, bool def, bool R::*flag)
{
    return {name, control, 0, 1, def ? 1 : 0, K::Direct, true, nullptr, flag};
}

// The partner is the value member of the opposite limit, which FeedSetting moves when the two
// would meet. The rows' ranges leave room for that: a maximum is at least 1, so its minimum can
// drop to 0, and a minimum is at most 254, so its maximum can rise to 255.
TSettingField LevelLimit(const char* name, const char* control, int min, int max, int def,
                         int32_t R::*value, bool R::*changed, int32_t R::*partner, bool isMaximum)
{
    TSettingField f{name, control, min, max, def, K::LevelPair, true, value, nullptr, changed};
    f.Partner = partner;
    f.IsMaximum = isMaximum;
    return f;
}

// The caption pointer holds the text of the edit box here, not a built caption. FeedSettingText
// compares against that text to detect a change, so number and text have to be kept in step.
TSettingField Edit(const char* name, const char* control, int def, int32_t R::*value,
                   bool R::*changed, std::string R::*text)
{
    return {name, control, 16, MaxSide, def, K::Edit, true, value, nullptr, changed, text};
}

// Names must be unique, since a lookup stops at the first match, and must agree with the field
// lists of the operations, which are resolved through SettingField. A caption may show something
// other than the stored number: PaintingBrushRadius stores an exponent, so 2 reads "4 pixels" and
// the maximum of 4 reads "16 pixels".
std::vector<TSettingField> BuildTable()
{
    // clang-format off
    return {
        Captioned("AmbienceIntensity", "AmbienceIntensityScrollBar", 0, 100, 0,
            &R::AmbienceIntensity, &R::AmbienceIntensityChanged, &R::AmbienceIntensityCaption,
            [](int n) { return "Ambience intensity - " + Number(n) + " %"; }),
        Captioned("AutoProcessStrength", "AutoProcessStrengthScrollBar", 0, 100, 50,
            &R::AutoProcessStrength, &R::AutoProcessStrengthChanged, &R::AutoProcessStrengthCaption,
            [](int n) { return "Strength - " + Number(n) + " %"; }),
        DirectInt("ArtisticFilter", "ArtisticRadioGroup", 0, 4, 0, &R::ArtisticFilter, false),
        Toggle("MaximizeLuminance", "BrightnessContrastMaximizeLuminanceRangeCheckBox", false,
            &R::MaximizeLuminance, &R::MaximizeLuminanceChanged),
        Captioned("Brightness", "BrightnessScrollBar", 0, 200, 100,
            &R::Brightness, &R::BrightnessChanged, &R::BrightnessCaption,
            [](int n) { return "Brightness - " + Number(n) + "%"; }),
        Captioned("BumpMapHeight", "BumpMapHeightScrollBar", 0, 100, 0,
            &R::BumpMapHeight, &R::BumpMapHeightChanged, &R::BumpMapHeightCaption,
            [](int n) { return "BumpMap height - " + Number(n) + " %"; }),
        Captioned("Contrast", "ContrastScrollBar", 0, 200, 100,
            &R::Contrast, &R::ContrastChanged, &R::ContrastCaption,
            [](int n) { return "Contrast - " + Number(n) + "%"; }),
        Crop("BottomCrop", "BottomCropScrollBar", TPictureBound::BottomCrop,
            &R::BottomCrop, &R::BottomCropChanged, &R::BottomCropCaption, CropCaption<Bottom>),
        Crop("LeftCrop", "LeftCropScrollBar", TPictureBound::LeftCrop,
            &R::LeftCrop, &R::LeftCropChanged, &R::LeftCropCaption, CropCaption<Left>),
        Crop("RightCrop", "RightCropScrollBar", TPictureBound::RightCrop,
            &R::RightCrop, &R::RightCropChanged, &R::RightCropCaption, CropCaption<Right>),
        Crop("TopCrop", "TopCropScrollBar", TPictureBound::TopCrop,
            &R::TopCrop, &R::TopCropChanged, &R::TopCropCaption, CropCaption<Top>),
        DirectBool("Deblock", "DeBlockCheckBox", true, &R::Deblock),
        Captioned("DeNoiseStrength", "DeNoiseScrollBar", 0, 100, 50,
            &R::DeNoiseStrength, &R::DeNoiseStrengthChanged, &R::DeNoiseStrengthCaption,
            [](int n) { return "Strength - " + Number(n) + " %"; }, "DeNoiseStrengthGroupBox"),
        DirectBool("Dering", "DeRingCheckBox", true, &R::Dering),
        Captioned("ClearAmount", "DGClearAmmountScrollBar", 0, 100, 50,
            &R::ClearAmount, &R::ClearAmountChanged, &R::ClearAmountCaption,
            [](int n) { return "Clear ammount - " + Number(n) + " %"; }),
        Captioned("GlowAmount", "DGGlowAmmountScrollBar", 0, 100, 50,
            &R::GlowAmount, &R::GlowAmountChanged, &R::GlowAmountCaption,
            [](int n) { return "Glow ammount - " + Number(n) + " %"; }),
        Captioned("GlowStrength", "DGGlowStrengthScrollBar", 0, 100, 100,
            &R::GlowStrength, &R::GlowStrengthChanged, &R::GlowStrengthCaption,
            [](int n) { return "Glow strength - " + Number(n) + " %"; }),
        Captioned("EdgeAmount", "EdgeAmmountScrollBar", 0, 100, 100,
            &R::EdgeAmount, &R::EdgeAmountChanged, &R::EdgeAmountCaption,
            [](int n) { return "Edge ammount - " + Number(n) + " %"; }),
        Captioned("EdgeRadius", "EdgeRadiusScrollBar", 2, 16, 2,
            &R::EdgeRadius, &R::EdgeRadiusChanged, &R::EdgeRadiusCaption,
            [](int n) { return "Edge radius - " + Number(n) + " pixels"; }),
        Captioned("EdgeStrength", "EdgeStrengthScrollBar", 0, 100, 100,
            &R::EdgeStrength, &R::EdgeStrengthChanged, &R::EdgeStrengthCaption,
            [](int n) { return "Edge strength - " + Number(n) + " %"; }),
        Captioned("EmbossRadius", "EmbossRadiusScrollBar", 2, 16, 2,
            &R::EmbossRadius, &R::EmbossRadiusChanged, &R::EmbossRadiusCaption,
            [](int n) { return "Emboss radius - " + Number(n) + " pixels"; }),
        Captioned("EmbossStrength", "EmbossStrengthScrollBar", 0, 100, 100,
            &R::EmbossStrength, &R::EmbossStrengthChanged, &R::EmbossStrengthCaption,
            [](int n) { return "Emboss strength - " + Number(n) + " %"; }),
        DirectInt("EmbossType", "EmbossTypeComboBox", 0, 3, 0, &R::EmbossType),
        DirectInt("EqualizeMode", "EqualizeComboBox", 0, 1, 0, &R::EqualizeMode),
        Captioned("EqualizeStrength", "EqualizeStrengthScrollBar", 0, 100, 50,
            &R::EqualizeStrength, &R::EqualizeStrengthChanged, &R::EqualizeStrengthCaption,
            [](int n) { return "Equalize strength - " + Number(n) + "%"; }),
        DirectBool("FixChrominance", "FixChrominanceCheckBox", true, &R::FixChrominance),
        Captioned("GlowIntensity", "GlowIntensityScrollBar", 0, 100, 50,
            &R::GlowIntensity, &R::GlowIntensityChanged, &R::GlowIntensityCaption,
            [](int n) { return "Glow intensity - " + Number(n) + " %"; }),
        Captioned("GlowRadius", "GlowRadiusScrollBar", 0, 100, 50,
            &R::GlowRadius, &R::GlowRadiusChanged, &R::GlowRadiusCaption,
            [](int n) { return "Glow radius - " + Number(n) + " %"; }),
        Toggle("HorizontalMirror", "HorizontalMirrorCheckBox", false,
            &R::HorizontalMirror, &R::HorizontalMirrorChanged),
        DirectBool("HighQuality", "HueSaturationBlurChrominanceCheckBox", true, &R::HighQuality),
        Toggle("MaximizeChrominance", "HueSaturationMaximizeChrominanceCheckBox", false,
            &R::MaximizeChrominance, &R::MaximizeChrominanceChanged),
        Captioned("Hue", "HueScrollBar", -180, 180, 0,
            &R::Hue, &R::HueChanged, &R::HueCaption,
            [](int n) { return "Hue = " + Number(n); }),
        Captioned("ColorizationStrength", "IceyColorizationStrengthScrollBar", 0, 100, 100,
            &R::ColorizationStrength, &R::ColorizationStrengthChanged, &R::ColorizationStrengthCaption,
            [](int n) { return "Colorization strength - " + Number(n) + " %"; }),
        Captioned("IceyRadius", "IceyRadiusScrollBar", 2, 16, 4,
            &R::IceyRadius, &R::IceyRadiusChanged, &R::IceyRadiusCaption,
            [](int n) { return "Icey radius - " + Number(n) + " pixels"; }),
        Plain("LevelsChannel", "LevelsComboBox", 0, 4, 0, &R::LevelsChannel, &R::LevelsChannelChanged),
        Plain("InputGamma", "LevelsInputGamaScrollBar", 25, 75, 50, &R::InputGamma, &R::InputGammaChanged),
        Captioned("LightIntensity", "LightIntensityScrollBar", 0, 100, 100,
            &R::LightIntensity, &R::LightIntensityChanged, &R::LightIntensityCaption,
            [](int n) { return "Light intensity - " + Number(n) + " %"; }),
        Captioned("LightRadius", "LightRadiusScrollBar", 0, 100, 100,
            &R::LightRadius, &R::LightRadiusChanged, &R::LightRadiusCaption,
            [](int n) { return "Light radius - " + Number(n) + " %"; }),
        LevelLimit("InputMax", "LevelsInputMaxScrollBar", 1, 255, 255,
            &R::InputMax, &R::InputMaxChanged, &R::InputMin, true),
        LevelLimit("InputMin", "LevelsInputMinScrollBar", 0, 254, 0,
            &R::InputMin, &R::InputMinChanged, &R::InputMax, false),
        Plain("OutputGamma", "LevelsOutputGamaScrollBar", 25, 75, 50, &R::OutputGamma, &R::OutputGammaChanged),
        LevelLimit("OutputMax", "LevelsOutputMaxScrollBar", 1, 255, 255,
            &R::OutputMax, &R::OutputMaxChanged, &R::OutputMin, true),
        LevelLimit("OutputMin", "LevelsOutputMinScrollBar", 0, 254, 0,
            &R::OutputMin, &R::OutputMinChanged, &R::OutputMax, false),
        Edit("NewHeight", "NewHeightEdit", 600, &R::NewHeight, &R::NewHeightChanged, &R::NewHeightText),
        Edit("NewWidth", "NewWidthEdit", 800, &R::NewWidth, &R::NewWidthChanged, &R::NewWidthText),
        Captioned("PaintingBrushRadius", "PaintingBrushRadiusScrollBar", 1, 4, 2,
            &R::PaintingBrushRadius, &R::PaintingBrushRadiusChanged, &R::PaintingBrushRadiusCaption,
            [](int n) { return "Painting brush radius - " + Number(1 << n) + " pixels"; }),
        Captioned("PreciseRotation", "PreciseRotationScrollBar", -45, 45, 0,
            &R::PreciseRotation, &R::PreciseRotationChanged, &R::PreciseRotationCaption,
            [](int n) -> std::string {
                // Zero gets words of its own; other angles keep their sign, so -10 reads "Precise
                // rotation - -10 degrees".
                return n == 0 ? "Precise rotation - no rotation"
                              : "Precise rotation - " + Number(n) + " degrees"; }),
        Position("EyeX", TPictureBound::X, &R::EyeX),
        Position("EyeY", TPictureBound::Y, &R::EyeY),
        DirectInt("ResizeMode", "ResizeModeComboBox", 0, 2, 2, &R::ResizeMode),
        Plain("RoughRotation", "RoughRotationComboBox", 0, 3, 0, &R::RoughRotation, &R::RoughRotationChanged),
        Captioned("Saturation", "SaturationScrollBar", 0, 200, 100,
            &R::Saturation, &R::SaturationChanged, &R::SaturationCaption,
            [](int n) { return "Saturation - " + Number(n) + "%"; }),
        Captioned("SharpenBlurRadius", "SharpenBlurRadiusScrollBar", 1, 100, 1,
            &R::SharpenBlurRadius, &R::SharpenBlurRadiusChanged, &R::SharpenBlurRadiusCaption,
            [](int n) -> std::string {
                // The range starts at 1, so the singular is the one special case.
                return n == 1 ? "Sharpen/Blur radius - 1 pixel"
                              : "Sharpen/Blur radius - " + Number(n) + " pixels"; }),
        Captioned("SmartTolerance", "SmartSharpenBlurToleranceScrollBar", 2, 256, 32,
            &R::SmartTolerance, &R::SmartToleranceChanged, &R::SmartToleranceCaption,
            [](int n) { return "Smart sharpen/blur tolerance - " + Number(n) + "/256"; }),
        Plain("SharpenBlurType", "SharpenBlurTypeComboBox", 0, 3, 0, &R::SharpenBlurType, &R::SharpenBlurTypeChanged),
        Captioned("Sharpness", "SharpnessScrollBar", -100, 100, 0,
            &R::Sharpness, &R::SharpnessChanged, &R::SharpnessCaption,
            [](int n) -> std::string {
                // The lambda needs its declared return type: this return is a literal and the
                // others are std::string, from which no common type would be deduced.
                if (n == 0)
                    return "Image sharpness - No change 0%";
                // The sign picks the word and only the size is printed: -30 reads "Image sharpness
                // - Blur 30%", and 30 reads "Image sharpness - Sharpen 30%".
                if (n < 0)
                    return "Image sharpness - Blur " + Number(-n) + "%";
                return "Image sharpness - Sharpen " + Number(n) + "%"; }),
        Toggle("VerticalMirror", "VerticalMirrorCheckBox", false,
            &R::VerticalMirror, &R::VerticalMirrorChanged),
    };
    // clang-format on
}

}  // namespace

const std::vector<TSettingField>& SettingFields()
{
    // The vector is const, so it cannot reallocate, and the row pointers held by the operations'
    // calls remain valid.
    static const std::vector<TSettingField> table = BuildTable();
    return table;
}

const TSettingField* FindSettingField(std::string_view Name)
{
    // A linear search with an exact, case-sensitive comparison. The caller has to handle nullptr
    // for an unknown name.
    for (const TSettingField& f : SettingFields())
        if (Name == f.Name)
            return &f;
    return nullptr;
}

const TSettingField& SettingField(std::string_view Name)
{
    if (const TSettingField* f = FindSettingField(Name))
        return *f;
    // A missing name counts as a programming error here. For names that may be wrong, such as
    // typed ones, FindSettingField answers with nullptr instead.
    throw std::logic_error("no setting named " + std::string(Name));
}

// Gives the limit that holds for one picture of Width by Height. The bool passed to CropMaximum
// tells the left or top side from the right or bottom one. Positions end at the last pixel, so a
// width of 800 allows X up to 799.
int PictureMaximum(const TSettingField& Field, int Width, int Height)
{
    switch (Field.Bound) {
    case TPictureBound::LeftCrop:
        return CropMaximum(Width, true);
    case TPictureBound::RightCrop:
        return CropMaximum(Width, false);
    case TPictureBound::TopCrop:
        return CropMaximum(Height, true);
    case TPictureBound::BottomCrop:
        return CropMaximum(Height, false);
    case TPictureBound::X:
        return Width - 1;
    case TPictureBound::Y:
        return Height - 1;
    case TPictureBound::None:
        break;
    }
    // Reached for fields whose range does not depend on the picture.
    return Field.Max;
}

int GetSetting(const TFilterSettings& Record, const TSettingField& Field)
{
    // A row sets either the flag or the value pointer, and going through the null one would be
    // undefined, so the kind of storage is tested first. Flags come back as 0 or 1, which gives
    // callers one int for all fields.
    return Field.Boolean() ? (Record.*Field.Flag ? 1 : 0) : Record.*Field.Value;
}

void PutSetting(TFilterSettings& Record, const TSettingField& Field, int Value)
{
    // Any nonzero number sets the flag, so 5 reads back as 1.
    if (Field.Boolean()) {
        Record.*Field.Flag = Value != 0;
        return;
    }
    // Neither the changed flag nor a levels partner is touched, so writing one limit this way can
    // leave a pair out of order.
    Record.*Field.Value = Value;
    // The text must follow the number, because FeedSettingText judges a change by comparing texts:
    // with a stale text, typing that old text again would count as no change.
    if (Field.Kind == TSettingKind::Edit)
        Record.*Field.Caption = std::to_string(Value);
}

void FeedSetting(TFilterSettings& Record, const TSettingField& Field, int Value)
{
    // Sorts out the two kinds that are written elsewhere; the other four break out of the switch
    // and go through the change tracking below.
    switch (Field.Kind) {
    case TSettingKind::Caption:
    case TSettingKind::Plain:
    case TSettingKind::Toggle:
    case TSettingKind::LevelPair:
        break;
    case TSettingKind::Edit:
        // Goes through text so that a number set by code and one typed into the box meet the same
        // comparison.
        FeedSettingText(Record, Field, std::to_string(Value));
        return;
    case TSettingKind::Direct:
        PutSetting(Record, Field, Value);
        return;
    }
    if (Field.Kind == TSettingKind::Toggle) {
        const bool n = Value != 0;
        // Must come before the flag is overwritten, since it compares the new state with the old.
        // Feeding the same state again clears the changed flag.
        Record.*Field.Changed = n != Record.*Field.Flag;
        Record.*Field.Flag = n;
        return;
    }
    int32_t& stored = Record.*Field.Value;
    // Changed reports on the latest feed only, so a repeated value resets it to false. The caption
    // is not rebuilt in that case.
    if (Value == stored) {
        Record.*Field.Changed = false;
        return;
    }
    stored = Value;
    Record.*Field.Changed = true;
    // Plain fields and levels limits have no builder and no caption member, so this test also
    // guards the pointer used below it.
    if (Field.BuildCaption)
        Record.*Field.Caption = Field.BuildCaption(Value);
    // Keeps the minimum strictly below the maximum by moving the other limit. With InputMin at 50,
    // feeding InputMax 30 sets InputMin to 29, while 51 leaves it alone. With InputMax at 100,
    // feeding InputMin 120 sets InputMax to 121. The partner's own changed flag stays as it was.
    if (Field.Kind == TSettingKind::LevelPair) {
        int32_t& partner = Record.*Field.Partner;
        if (Field.IsMaximum && Value < partner + 1)
            partner = Value - 1;
        else if (!Field.IsMaximum && partner - 1 < Value)
            partner = Value + 1;
    }
}

void FeedSetting(TFilterSettings& Record, std::string_view Name, int Value)
{
    // An unknown name throws std::logic_error before the record is touched.
    FeedSetting(Record, SettingField(Name), Value);
}

void FeedSettingText(TFilterSettings& Record, const TSettingField& Field, const std::string& Text)
{
    // For other kinds the caption member is a built caption or is not set at all, so treating it
    // as typed text would be wrong.
    if (Field.Kind != TSettingKind::Edit)
        throw std::logic_error(std::string(Field.Name) + " is not an edit field");
    std::string& stored = Record.*Field.Caption;
    int32_t value = 0;
    // Text that is no integer is replaced by the stored one. It then compares equal below, so bad
    // input leaves number and text alone and only clears the changed flag.
    const std::string& text = ParseInteger(Text, value) ? Text : stored;
    // Texts are compared, not numbers: "0800" after "800" counts as a change although both mean
    // 800.
    if (text == stored) {
        Record.*Field.Changed = false;
        return;
    }
    // Only a Text that has already parsed gets this far, as the stored text would have compared
    // equal, so the result needs no check.
    ParseInteger(text, value);
    stored = text;
    Record.*Field.Value = value;
    Record.*Field.Changed = true;
}

void CopyStepSettings(TFilterSettings& Target, const TFilterSettings& Source)
{
    // Fields outside a step, such as EyeX and EyeY, keep the target's values. Changed flags and
    // captions are not updated, and both limits of a levels pair are copied as they stand, without
    // pushing each other.
    for (const TSettingField& field : SettingFields())
        if (field.InStep) {
            // Values only: an edit's number travels, its text does not.
            if (field.Boolean())
                Target.*field.Flag = Source.*field.Flag;
            else
                Target.*field.Value = Source.*field.Value;
        }
}

TFilterSettings DefaultSettings()
{
    TFilterSettings record;
    // Feeding rather than putting the defaults also builds the caption or text wherever the
    // record's initial value differs, and marks such a field changed. The levels pairs end at 0
    // and 255 whichever limit is fed first.
    for (const TSettingField& f : SettingFields())
        FeedSetting(record, f, f.Default);
    return record;
}

// Accepts a whole decimal int32 with an optional sign; spaces and trailing characters make it
// fail. Use value only after true: "12px" returns false but has already stored 12.
bool ParseInteger(const std::string& text, int32_t& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars takes a minus but no plus, so the plus is skipped by hand. Without the
    // second test "+-5" would then pass as -5.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return false;
    }
    // Catches the empty text and a lone "+".
    if (first == last)
        return false;
    const auto [end, error] = std::from_chars(first, last, value);
    // A number too large for int32, such as 3000000000, sets an error; end falls short of last
    // when something follows the digits.
    return error == std::errc() && end == last;
}
