// Every setting of the settings record declared once: its field, the
// objectName of the control that feeds it, range, default, setter kind and
// caption. The record's setters and defaults, the operation registry, the
// command line's listing and range checks, the batch files and the window
// tests all read this table, so their lists cannot drift apart.
#pragma once

#include "FilterSettings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class TSettingKind {
    Caption,    // caption kind (crops included: their builders know 0 and 1)
    Plain,      // plain kind, no caption
    Toggle,     // check box with a changed flag
    LevelPair,  // levels limit that moves its partner
    Edit,       // resize edit: text in, number out
    Direct,     // written directly, no flag
};

using TCaptionBuilder = std::string (*)(int N);

// How a picture bounds a field beyond its range: the crop of one side, or a
// position inside the picture.
enum class TPictureBound { None, LeftCrop, RightCrop, TopCrop, BottomCrop, X, Y };

struct TSettingField {
    const char* Name;     // the record's field, also the name in batch files and --set
    const char* Control;  // objectName of the feeding control
    int Min;
    int Max;
    int Default;
    TSettingKind Kind;
    bool InStep;  // carried by a batch step's settings copy
    // Exactly one of Value and Flag is set: an integer or a boolean field.
    int32_t TFilterSettings::*Value = nullptr;
    bool TFilterSettings::*Flag = nullptr;
    bool TFilterSettings::*Changed = nullptr;
    std::string TFilterSettings::*Caption = nullptr;  // the caption, or an edit's text
    TCaptionBuilder BuildCaption = nullptr;
    // objectName of the group box that shows the caption (caption kind).
    std::string CaptionControl = {};
    // Level pair: the partner, and whether this field is the pair's maximum.
    int32_t TFilterSettings::*Partner = nullptr;
    bool IsMaximum = false;
    TPictureBound Bound = TPictureBound::None;

    bool Boolean() const { return Flag != nullptr; }
};

// The table, in the record's declaration order.
const std::vector<TSettingField>& SettingFields();
// The field of that name (exact, case-sensitive), or nullptr.
const TSettingField* FindSettingField(std::string_view Name);
// The field of that name; throws std::logic_error when there is none.
const TSettingField& SettingField(std::string_view Name);

// The largest crop a side of Side pixels allows: the crops of a direction
// leave at least 16 pixels, the left or top one taking the odd pixel.
constexpr int CropMaximum(int Side, bool LeftOrTop)
{
    const int most = (Side - (LeftOrTop ? 15 : 16)) / 2;
    return most > 0 ? most : 0;
}
// The largest value Field may take on a Width x Height picture: a crop's
// CropMaximum, a position's last column or row, otherwise Field.Max.
int PictureMaximum(const TSettingField& Field, int Width, int Height);

// The field's value as an integer (booleans 0 or 1).
int GetSetting(const TFilterSettings& Record, const TSettingField& Field);
// Writes the value straight into the field, without the setter's rules (no
// flags, no partner moves); an edit field gets its text as well.
void PutSetting(TFilterSettings& Record, const TSettingField& Field, int Value);
// Feeds the value through the field's setter, as a control change does.
void FeedSetting(TFilterSettings& Record, const TSettingField& Field, int Value);
// Feeds an edit field the text its edit holds, as typing does.
void FeedSettingText(TFilterSettings& Record, const TSettingField& Field, const std::string& Text);

// A record holding what the controls show at start: every field of the table
// fed its default through its setter (captions built), the zoom at index 2.
TFilterSettings DefaultSettings();
