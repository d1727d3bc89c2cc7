/*
 * Takes new values into a settings record. Most setters are stamped out by one macro, which looks
 * up the field's table entry and hands the value to FeedSetting; the size edits, page, toolbar and
 * zoom have their own, which also keep flags. CopyFrom walks the same table to carry over step
 * values.
 */
#include "FilterSettings.h"

#include "SettingsTable.h"

#include <charconv>

// Each setter feeds its field through the kind the settings table declares for
// it; the table entry is looked up once.
#define PICTOREL_TABLE_SETTER(Name, Type)                         \
    void TFilterSettings::Set##Name(Type N)                            \
    {                                                             \
        static const TSettingField& field = SettingField(#Name);  \
        FeedSetting(*this, field, N);                             \
    }

// The name serves as both method and lookup key: this line defines SetAmbienceIntensity, which
// finds its entry by the text "AmbienceIntensity" on the first call. Names here must therefore
// match the table's.
PICTOREL_TABLE_SETTER(AmbienceIntensity, int)
PICTOREL_TABLE_SETTER(AutoProcessStrength, int)
PICTOREL_TABLE_SETTER(Brightness, int)
PICTOREL_TABLE_SETTER(BumpMapHeight, int)
PICTOREL_TABLE_SETTER(Contrast, int)
PICTOREL_TABLE_SETTER(DeNoiseStrength, int)
PICTOREL_TABLE_SETTER(ClearAmount, int)
PICTOREL_TABLE_SETTER(GlowAmount, int)
PICTOREL_TABLE_SETTER(GlowStrength, int)
PICTOREL_TABLE_SETTER(EdgeAmount, int)
PICTOREL_TABLE_SETTER(EdgeRadius, int)
PICTOREL_TABLE_SETTER(EdgeStrength, int)
PICTOREL_TABLE_SETTER(EmbossRadius, int)
PICTOREL_TABLE_SETTER(EmbossStrength, int)
PICTOREL_TABLE_SETTER(EqualizeStrength, int)
PICTOREL_TABLE_SETTER(GlowIntensity, int)
PICTOREL_TABLE_SETTER(GlowRadius, int)
PICTOREL_TABLE_SETTER(Hue, int)
PICTOREL_TABLE_SETTER(ColorizationStrength, int)
PICTOREL_TABLE_SETTER(IceyRadius, int)
PICTOREL_TABLE_SETTER(LightIntensity, int)
PICTOREL_TABLE_SETTER(LightRadius, int)
PICTOREL_TABLE_SETTER(PaintingBrushRadius, int)
PICTOREL_TABLE_SETTER(PreciseRotation, int)
PICTOREL_TABLE_SETTER(Saturation, int)
PICTOREL_TABLE_SETTER(SharpenBlurRadius, int)
PICTOREL_TABLE_SETTER(SmartTolerance, int)
PICTOREL_TABLE_SETTER(Sharpness, int)
PICTOREL_TABLE_SETTER(BottomCrop, int)
PICTOREL_TABLE_SETTER(LeftCrop, int)
PICTOREL_TABLE_SETTER(RightCrop, int)
PICTOREL_TABLE_SETTER(TopCrop, int)
PICTOREL_TABLE_SETTER(AdjustmentPage, int)
PICTOREL_TABLE_SETTER(LevelsChannel, int)
PICTOREL_TABLE_SETTER(InputGamma, int)
PICTOREL_TABLE_SETTER(OutputGamma, int)
PICTOREL_TABLE_SETTER(RoughRotation, int)
PICTOREL_TABLE_SETTER(SharpenBlurType, int)
PICTOREL_TABLE_SETTER(MaximizeLuminance, bool)
PICTOREL_TABLE_SETTER(HorizontalMirror, bool)
PICTOREL_TABLE_SETTER(MaximizeChrominance, bool)
PICTOREL_TABLE_SETTER(VerticalMirror, bool)
PICTOREL_TABLE_SETTER(InputMax, int)
PICTOREL_TABLE_SETTER(InputMin, int)
PICTOREL_TABLE_SETTER(OutputMax, int)
PICTOREL_TABLE_SETTER(OutputMin, int)

#undef PICTOREL_TABLE_SETTER

namespace {


// Text that does not parse falls back to the stored text and so counts as no change. Texts are
// compared, not numbers: with "100" stored, "+100" is reported as a change though the number stays
// 100.
void SetEdit(const std::string& typed, int32_t& number, bool& changed, std::string& stored)
{
    int32_t value = 0;
    const std::string& text = ParseInteger(typed, value) ? typed : stored;
    if (text == stored) {
        changed = false;
        return;
    }
    ParseInteger(text, value);
    stored = text;
    number = value;
    changed = true;
}

}  // namespace

void TFilterSettings::SetNewHeight(const std::string& Text)
{
    SetEdit(Text, NewHeight, NewHeightChanged, NewHeightText);
}

void TFilterSettings::SetNewWidth(const std::string& Text)
{
    SetEdit(Text, NewWidth, NewWidthChanged, NewWidthText);
}

// Raises the flag even when N is the page already shown, unlike SetZoom.
void TFilterSettings::ShowAdjustmentPage(int N)
{
    AdjustmentPage = N;
    AdjustmentPageChanged = true;
    MainPage = 0;
}

// Each true flips the visibility; false only clears the flag.
void TFilterSettings::SetToolbarToggle(bool Toggle)
{
    if (Toggle)
        ToolbarVisible = !ToolbarVisible;
    ToolbarToggled = Toggle;
}

// Each index doubles the zoom: 0 is 25 percent, 2 is 100, 4 is 400. Repeating the current index
// clears the flag.
void TFilterSettings::SetZoom(int N)
{
    if (N == ZoomIndex) {
        ZoomChanged = false;
        return;
    }
    ZoomIndex = N;
    ZoomChanged = true;
    ZoomPercent = 25 << N;
}

// Fields not marked InStep keep this record's own values.
void TFilterSettings::CopyFrom(const TFilterSettings& Source)
{
    for (const TSettingField& field : SettingFields())
        if (field.InStep) {
            // Values only: an edit's number travels, its text does not.
            if (field.Boolean())
                this->*field.Flag = Source.*field.Flag;
            else
                this->*field.Value = Source.*field.Value;
        }
}

// The whole text must be one 32-bit number, so "12px" and "2147483648" fail. from_chars takes no
// leading plus, so it is skipped here, and "+-5" is refused because "-5" would remain. After a
// false return, value may still have been overwritten, as "12px" leaves 12.
bool ParseInteger(const std::string& text, int32_t& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-')
            return false;
    }
    if (first == last)
        return false;
    const auto [end, error] = std::from_chars(first, last, value);
    return error == std::errc() && end == last;
}
