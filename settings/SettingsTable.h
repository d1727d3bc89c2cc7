// Every setting of the settings record declared once: its field, the
// objectName of the control that feeds it, range, default, setter kind and
// caption, and the setters that feed the record by those kinds. The record's
// defaults, the operation registry, the command line's listing and range
// checks, the batch files and the window tests all read this table, so their
// lists cannot drift apart.
#pragma once

#include "FilterSettings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How a control change feeds its field (FeedSetting).
enum class TSettingKind {
    // An equal value clears the changed flag and leaves the caption; a new
    // one is stored, flagged and captioned (the crops' builders know 0 and 1).
    Caption,
    Plain,   // the caption kind without a caption
    Toggle,  // check box: changed := new xor stored, then stored
    // A levels limit: as Plain, and the partner moves, unflagged, so that
    // the minimum stays below the maximum.
    LevelPair,
    // A resize edit: text in, number out; a text that is not an integer
    // falls back to the stored text, which the caller writes back into the
    // edit.
    Edit,
    Direct,  // written directly, no flag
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
// Feeds the value through the rule of the field's kind, as a control change
// does (an edit field gets the value's text).
void FeedSetting(TFilterSettings& Record, const TSettingField& Field, int Value);
// The same for the field of that name; throws std::logic_error when there is
// none.
void FeedSetting(TFilterSettings& Record, std::string_view Name, int Value);
// Feeds an edit field the text its edit holds, as typing does.
void FeedSettingText(TFilterSettings& Record, const TSettingField& Field, const std::string& Text);

// Copies from Source every filter setting a batch step needs (the fields
// marked InStep) and nothing else: no flags, captions, edit texts or the
// fields a step does not carry.
void CopyStepSettings(TFilterSettings& Target, const TFilterSettings& Source);

// A valid integer of an edit or a command line: an optional sign and decimal
// digits only, within 32 bits (no blanks, no other notations, not empty).
bool ParseInteger(const std::string& Text, int32_t& Value);

// A record holding what the controls show at start: every field of the table
// fed its default through its setter (captions built).
TFilterSettings DefaultSettings();
