/*
 * Turns a recorded batch into JSON text and back, refusing whatever does not fit. Writing builds
 * the complete text first, checking values against the settings table, so a bad value is reported
 * before the target file is touched. Reading goes in stages: the text is fetched under a size
 * limit, TBatchReader builds the tree, BatchFromJson checks the top-level entries, and ReadStep
 * fills one batch slot per step. Errors travel as exceptions, and LoadBatchFile puts the file name
 * in front of them last.
 */
#include "BatchFile.h"

#include "ConvolutionFile.h"
#include "FileAccess.h"
#include "Operations.h"
#include "SettingsTable.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* FormatName = "pictorel-batch";
constexpr int FormatVersion = 1;

std::string Range(const TSettingField& f)
{
    return f.Boolean() ? "true/false" : std::to_string(f.Min) + ".." + std::to_string(f.Max);
}

// Steps count from 0 in the code and from 1 in messages: index 2 with op "brightness-contrast"
// gives: step 3 ("brightness-contrast"). A null op leaves the name out, for steps whose operation
// is not known.
std::string StepPlace(int index, const char* op)
{
    std::string place = "step " + std::to_string(index + 1);
    if (op)
        place += std::string(" (\"") + op + "\")";
    return place + ": ";
}

// A value as a message shows it: scalars as written, strings cut to a few
// dozen characters, objects and arrays by their kind alone (never dumped: a
// nested value can be arbitrarily large).
std::string Describe(const TJson& value)
{
    constexpr size_t MaxShown = 40;
    if (value.is_object())
        return "an object";
    if (value.is_array())
        return "an array of " + std::to_string(value.size()) + " values";
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        const bool cut = text.size() > MaxShown;
        if (cut)
            text.resize(MaxShown);
        // The cut at 40 bytes can split a UTF-8 character, and a strict dump would throw on the
        // broken half; the replace handler puts a substitute character there. Dumping the string
        // also adds its quotes and escapes.
        return TJson(text).dump(-1, ' ', false, TJson::error_handler_t::replace) +
               (cut ? " (cut short)" : "");
    }
    return value.dump();
}

// Builds the document from the parser's events without recursion, refusing
// what the default parser would take: nesting deeper than any batch needs
// (so no input can exhaust the stack), a key given twice in one object, and
// numbers the parser cannot hold (1e400).
class TBatchReader : public nlohmann::json_sax<TJson> {
public:
    static constexpr size_t MaxDepth = 16;

    // The open values point into Document: a reader is neither copied nor
    // moved.
    TBatchReader() = default;
    TBatchReader(const TBatchReader&) = delete;
    TBatchReader& operator=(const TBatchReader&) = delete;

    TJson Document;
    std::string Error;
    size_t ErrorAt = 0;  // the byte where the parse failed

    // The parser calls these events in text order. Returning true lets it go on; false stops it
    // and makes sax_parse return false.
    bool null() override { return Put(nullptr); }
    bool boolean(bool value) override { return Put(value); }
    bool number_integer(number_integer_t value) override { return Put(value); }
    bool number_unsigned(number_unsigned_t value) override { return Put(value); }
    bool number_float(number_float_t value, const string_t& text) override
    {
        if (!std::isfinite(value))
            return Refuse("the number " + text.substr(0, 40) + " is too large");
        return Put(value);
    }
    bool string(string_t& value) override { return Put(std::move(value)); }
    bool binary(binary_t&) override { return Refuse("binary values are not JSON text"); }
    bool start_object(std::size_t) override { return Open(TJson::object()); }
    bool key(string_t& name) override
    {
        // Keys belongs to one open object, so "op" may occur in every step but not twice in the
        // same one. Without this test the later value would silently replace the earlier, since
        // Slot writes through operator[]. The name then waits in FKey for the value event that
        // follows.
        if (!FOpen.back().Keys.insert(name).second)
            return Refuse("the key \"" + name.substr(0, 40) + "\" appears twice in " + Where());
        FKey = name;
        return true;
    }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(TJson::array()); }
    bool end_array() override { return Close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override
    {
        ErrorAt = position;
        std::string reason = error.what();
        // The library's message starts with an identifier in square brackets; what follows the
        // first "] " is the readable part.
        const auto bracket = reason.find("] ");
        if (bracket != std::string::npos)
            reason = reason.substr(bracket + 2);
        // BatchFromJson looks for this opening phrase to tell a syntax error from a refusal, so
        // the two wordings must stay the same.
        Error = "not a JSON document: " + reason;
        return false;
    }

private:
    struct TOpen {
        // Points to Document itself or to a value inside it. It stays valid because a container
        // gains entries only while it is the innermost open value: growth may move its closed
        // children, but no pointer to those is left in FOpen.
        TJson* Value;
        std::string Place;  // "steps[2]", for messages
        std::set<std::string> Keys;
        size_t Count = 0;
    };

    // Keeps the first reason given and returns false, so an event can pass the result straight on
    // to stop the parser.
    bool Refuse(const std::string& reason)
    {
        if (Error.empty())
            Error = reason;
        return false;
    }

    // Needs an open value. Both callers have one: a key occurs only inside an object, and Open
    // refuses only when MaxDepth values are open already.
    std::string Where() const
    {
        return FOpen.back().Place.empty() ? std::string("the document")
                                          : "\"" + FOpen.back().Place + "\"";
    }

    // Where the next value goes, and its place name.
    TJson* Slot(std::string& place)
    {
        if (FOpen.empty()) {
            place.clear();
            return &Document;
        }
        TOpen& parent = FOpen.back();
        const std::string prefix = parent.Place;
        // An array gets a null placeholder first, so that there is an address to fill. The place
        // grows with the path: the third step is "steps[2]", and a field inside it is
        // "steps[2].Brightness".
        if (parent.Value->is_array()) {
            place = prefix + "[" + std::to_string(parent.Count++) + "]";
            parent.Value->push_back(nullptr);
            return &parent.Value->back();
        }
        place = prefix.empty() ? FKey : prefix + "." + FKey;
        return &(*parent.Value)[FKey];
    }

    template <typename T>
    bool Put(T&& value)
    {
        std::string place;
        *Slot(place) = TJson(std::forward<T>(value));
        return true;
    }

    bool Open(TJson empty)
    {
        // Sixteen open values are allowed and a seventeenth is refused. A valid batch needs four:
        // the document, its steps array, one step and that step's Matrix.
        if (FOpen.size() >= MaxDepth)
            return Refuse("values are nested deeper than " + std::to_string(MaxDepth) +
                          " levels in " + Where());
        std::string place;
        TJson* slot = Slot(place);
        *slot = std::move(empty);
        FOpen.push_back({slot, place, {}, 0});
        return true;
    }

    bool Close()
    {
        FOpen.pop_back();
        return true;
    }

    std::vector<TOpen> FOpen;
    std::string FKey;
};

// A JSON integer within 32 bits, or false.
bool IntegerOf(const TJson& value, int64_t& result)
{
    // This test has to come first, because the library's is_number_integer is also true for
    // unsigned numbers. Read as signed, 18446744073709551615 would turn into -1 and pass the range
    // test below.
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return false;
        result = static_cast<int64_t>(u);
        return true;
    }
    // Negative numbers from the parser arrive here. The result is written even when the range test
    // fails, so callers may use it only after a true return.
    if (value.is_number_integer()) {
        result = value.get<int64_t>();
        return result >= std::numeric_limits<int32_t>::min() &&
               result <= std::numeric_limits<int32_t>::max();
    }
    // A number with a fraction or exponent is refused even when its value is whole, as in 5.0.
    return false;
}

// All 30 words must be present, the reserved ones included; a shorter array is not padded.
// Messages count the entries from 1.
TConvolutionMatrix MatrixOf(const TJson& value, const std::string& where)
{
    if (!value.is_array() || value.size() != ConvolutionWordCount)
        throw EBatchFileError(where + "\"Matrix\" must be an array of 30 integers (25 "
                                      "coefficients row by row, Divide, Add, 3 reserved)");
    TConvolutionWords words{};
    for (int i = 0; i < ConvolutionWordCount; ++i) {
        int64_t v = 0;
        if (!IntegerOf(value[i], v))
            throw EBatchFileError(where + "\"Matrix\" entry " + std::to_string(i + 1) +
                                  " is not a 32-bit integer");
        words[i] = static_cast<int32_t>(v);
    }
    return ConvolutionFromWords(words);
}

// Turns one JSON value into the int that PutSetting takes. A flag accepts true, false, 0 or 1;
// other fields need an integer from Min to Max, both ends included. IntegerOf has limited the
// number to 32 bits by then, so the cast loses nothing.
int SettingOf(const TJson& value, const TSettingField& field, const std::string& where)
{
    const std::string name = std::string("field \"") + field.Name + "\"";
    if (field.Boolean()) {
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;
        int64_t v = 0;
        if (IntegerOf(value, v) && (v == 0 || v == 1))
            return static_cast<int>(v);
        throw EBatchFileError(where + name + " must be true or false, not " + Describe(value));
    }
    int64_t v = 0;
    if (!IntegerOf(value, v))
        throw EBatchFileError(where + name + " must be an integer in " + Range(field) + ", not " +
                              Describe(value));
    if (v < field.Min || v > field.Max)
        throw EBatchFileError(where + name + " = " + std::to_string(v) + " is outside " +
                              Range(field));
    return static_cast<int>(v);
}

std::string RecordableNames()
{
    std::string names;
    for (const TOperation& op : Operations())
        if (op.Recordable)
            names += (names.empty() ? "" : ", ") + std::string(op.Name);
    return names;
}

// Recognised by the registry entry, whose one and only field is the matrix; an operation listing
// the matrix beside other fields would not count.
bool IsConvolution(const TOperation& op)
{
    return op.Fields.size() == 1 && std::string_view(op.Fields[0]) == MatrixFieldName;
}

bool ReadsLevels(const TOperation& op)
{
    for (const char* f : op.Fields)
        if (std::string_view(f) == "InputMin")
            return true;
    return false;
}

// Fills slot index of the batch's three step arrays. The index must be below MaxSteps, which
// BatchFromJson ensures by checking the number of steps first. When a check throws halfway, the
// half-filled slot goes away with the caller's local TBatchFile.
void ReadStep(const TJson& step, int index, const TFilterSettings& defaults, TBatch& batch)
{
    if (!step.is_object())
        throw EBatchFileError(StepPlace(index, nullptr) + "a step must be an object");
    const auto op = step.find("op");
    if (op == step.end() || !op->is_string())
        throw EBatchFileError(
            StepPlace(index, nullptr) +
            "\"op\" naming the operation is missing; one of: " + RecordableNames());
    const std::string name = op->get<std::string>();
    const TOperation* operation = FindOperation(name);
    if (!operation || !operation->Recordable)
        throw EBatchFileError(StepPlace(index, nullptr) + "unknown operation \"" + name +
                              "\"; one of: " + RecordableNames());
    const std::string where = StepPlace(index, operation->Name);

    TFilterSettings& settings = batch.BatchSettings[index];
    // Defaults go in before the keys are read, so a step that names only Brightness has the
    // default in its other fields.
    CopyStepSettings(settings, defaults);
    // A convolution step without a "Matrix" entry keeps this identity kernel.
    TConvolutionMatrix matrix = IdentityConvolutionMatrix();
    const bool convolution = IsConvolution(*operation);
    for (const auto& [key, value] : step.items()) {
        if (key == "op")
            continue;
        if (key == MatrixFieldName) {
            if (!convolution)
                throw EBatchFileError(where + "\"Matrix\" belongs to convolution steps only");
            matrix = MatrixOf(value, where);
            continue;
        }
        const TSettingField* field = FindSettingField(key);
        // A field can be in the settings table and still be refused here, when it is not one that
        // steps carry.
        if (!field || !field->InStep)
            throw EBatchFileError(where + "unknown field \"" + key + "\"");
        PutSetting(settings, *field, SettingOf(value, *field, where));
    }
    // Keys may come in any order, so fields that depend on each other can be compared only after
    // the loop. Steps that do not use the levels skip the check.
    if (ReadsLevels(*operation)) {
        try {
            CheckSettingsConsistent(settings, where);
        } catch (const EOperationError& e) {
            // Rethrown as a batch error so that LoadBatchFile catches it and adds the file name.
            throw EBatchFileError(e.what());
        }
    }
    batch.BatchCodes[index] = StoredCode(operation->Code);
    batch.BatchMatrices[index] = convolution ? matrix : TConvolutionMatrix{};
}

// A missing entry means 0, while one that is present but not a 32-bit integer is an error.
int32_t LightOf(const TJson& document, const char* key)
{
    const auto found = document.find(key);
    if (found == document.end())
        return 0;
    int64_t v = 0;
    if (!IntegerOf(*found, v))
        throw EBatchFileError(std::string("\"") + key + "\" must be a 32-bit integer, not " +
                              Describe(*found));
    return static_cast<int32_t>(v);
}

}  // namespace

std::string BatchToJson(const TBatch& Batch, int LightX, int LightY)
{
    TJson document;
    // The ordered JSON type writes entries in the order they are added, so format and version open
    // the file.
    document["format"] = FormatName;
    document["version"] = FormatVersion;
    document["LightX"] = LightX;
    document["LightY"] = LightY;
    TJson steps = TJson::array();
    for (int i = 0; i < Batch.BatchCount; ++i) {
        const TOperation* operation = OperationOfCode(Batch.BatchCodes[i]);
        if (!operation || !operation->Recordable)
            throw EBatchFileError(StepPlace(i, nullptr) + "operation code " +
                                  std::to_string(Batch.BatchCodes[i]) + " cannot be written");
        const std::string where = StepPlace(i, operation->Name);
        TJson step;
        step["op"] = operation->Name;
        for (const TSettingField& field : SettingFields()) {
            if (!field.InStep)
                continue;
            const int value = GetSetting(Batch.BatchSettings[i], field);
            if (field.Boolean()) {
                step[field.Name] = value != 0;
                continue;
            }
            // These are the limits SettingOf applies on reading, so an out-of-range value is
            // stopped here and not first noticed when the file is loaded.
            if (value < field.Min || value > field.Max)
                throw EBatchFileError(where + "field \"" + field.Name +
                                      "\" = " + std::to_string(value) + " is outside " +
                                      Range(field) + " and cannot be written");
            step[field.Name] = value;
        }
        if (IsConvolution(*operation))
            step[MatrixFieldName] = ConvolutionToWords(Batch.BatchMatrices[i]);
        steps.push_back(std::move(step));
    }
    document["steps"] = std::move(steps);
    return document.dump(2) + "\n";
}

TBatchFile BatchFromJson(const std::string& Text)
{
    TBatchReader reader;
    if (!TJson::sax_parse(Text, &reader) || !reader.Error.empty()) {
        const std::string said =
            reader.Error.empty() ? std::string("not a JSON document") : reader.Error;
        // A document that stops at the end of the text, unfinished, is a
        // file cut short rather than one written wrong.
        if (reader.ErrorAt >= Text.size() && reader.Error.rfind("not a JSON document", 0) == 0)
            throw EBatchFileEndsEarly(said);
        // Refusals made by the reader itself end here too, since they do not begin with the phrase
        // tested above.
        throw EBatchFileError(said);
    }
    const TJson& document = reader.Document;
    if (!document.is_object())
        throw EBatchFileError("a batch must be a JSON object");
    const auto format = document.find("format");
    if (format == document.end() || *format != FormatName)
        throw EBatchFileError(std::string("\"format\" must be \"") + FormatName + "\"");
    const auto version = document.find("version");
    // The type test is needed beside the comparison, because the library treats 1.0 as equal to 1.
    if (version == document.end() || !version->is_number_integer() || *version != FormatVersion)
        throw EBatchFileError(
            "\"version\" must be the integer 1" +
            (version == document.end() ? std::string() : ", not " + Describe(*version)));
    // Refusing unknown entries reports a misspelt "LightX", which would otherwise be read as 0
    // without a word.
    for (const auto& [key, value] : document.items())
        if (key != "format" && key != "version" && key != "LightX" && key != "LightY" &&
            key != "steps")
            throw EBatchFileError("unknown entry \"" + key +
                                  "\"; a batch holds format, version, LightX, LightY, steps");
    const auto steps = document.find("steps");
    if (steps == document.end() || !steps->is_array())
        throw EBatchFileError("\"steps\" must be an array of steps");
    // Has to come before the loop below, because the batch has just MaxSteps slots and ReadStep
    // indexes them directly.
    if (steps->size() > static_cast<size_t>(TBatch::MaxSteps))
        throw EBatchFileError("\"steps\" holds " + std::to_string(steps->size()) +
                              " steps; a batch holds at most 256");

    TBatchFile file;
    file.LightX = LightOf(document, "LightX");
    file.LightY = LightOf(document, "LightY");
    const TFilterSettings defaults = DefaultSettings();
    for (size_t i = 0; i < steps->size(); ++i)
        ReadStep((*steps)[i], static_cast<int>(i), defaults, file.Batch);
    // The count is set once every step has been read, as ReadStep does not touch it.
    file.Batch.BatchCount = static_cast<int32_t>(steps->size());
    return file;
}

// Only failures of the write become EBatchFileIOError; an EBatchFileError from BatchToJson passes
// through unchanged, without the file name.
void SaveBatchFile(const std::string& FileName, const TBatch& Batch, int LightX, int LightY)
{
    const std::string text = BatchToJson(Batch, LightX, LightY);
    try {
        FileAccess::WriteFileSoundly(FileName, text);
    } catch (const EFileAccessError& e) {
        throw EBatchFileIOError("cannot write batch file \"" + FileName + "\": " + e.what());
    }
}

TBatchFile LoadBatchFile(const std::string& FileName)
{
    std::string text;
    try {
        text = FileAccess::ReadRegularFile(FileName, MaxBatchFileBytes);
    } catch (const EFileAccessError& e) {
        throw EBatchFileIOError("cannot read batch file \"" + FileName + "\": " + e.what());
    }
    try {
        // The handler for EBatchFileEndsEarly must stand before the one for its base class. In the
        // other order a file cut short would be caught as a plain EBatchFileError, and callers
        // could no longer tell the two apart.
        return BatchFromJson(text);
    } catch (const EBatchFileEndsEarly& e) {
        throw EBatchFileEndsEarly("batch file \"" + FileName + "\": " + e.what());
    } catch (const EBatchFileError& e) {
        throw EBatchFileError("batch file \"" + FileName + "\": " + e.what());
    }
}
