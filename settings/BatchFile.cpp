#include "BatchFile.h"

#include "ConvolutionFile.h"
#include "Operations.h"
#include "SettingsTable.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace {

using TJson = nlohmann::ordered_json;

constexpr const char* FormatName = "pictorel-batch";
constexpr int FormatVersion = 1;

std::string Range(const TSettingField& f)
{
    return f.Boolean() ? "true/false" : std::to_string(f.Min) + ".." + std::to_string(f.Max);
}

std::string StepPlace(int index, const char* op)
{
    std::string place = "step " + std::to_string(index + 1);
    if (op)
        place += std::string(" (\"") + op + "\")";
    return place + ": ";
}

// A JSON integer within 32 bits, or false.
bool IntegerOf(const TJson& value, int64_t& result)
{
    if (value.is_number_unsigned()) {
        const uint64_t u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return false;
        result = static_cast<int64_t>(u);
        return true;
    }
    if (value.is_number_integer()) {
        result = value.get<int64_t>();
        return result >= std::numeric_limits<int32_t>::min() &&
               result <= std::numeric_limits<int32_t>::max();
    }
    return false;
}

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

int SettingOf(const TJson& value, const TSettingField& field, const std::string& where)
{
    const std::string name = std::string("field \"") + field.Name + "\"";
    if (field.Boolean()) {
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;
        int64_t v = 0;
        if (IntegerOf(value, v) && (v == 0 || v == 1))
            return static_cast<int>(v);
        throw EBatchFileError(where + name + " must be true or false, not " + value.dump());
    }
    int64_t v = 0;
    if (!IntegerOf(value, v))
        throw EBatchFileError(where + name + " must be an integer in " + Range(field) +
                              ", not " + value.dump());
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

void ReadStep(const TJson& step, int index, const TActiveGUI& defaults, TBatch& batch)
{
    if (!step.is_object())
        throw EBatchFileError(StepPlace(index, nullptr) + "a step must be an object");
    const auto op = step.find("op");
    if (op == step.end() || !op->is_string())
        throw EBatchFileError(StepPlace(index, nullptr) +
                              "\"op\" naming the operation is missing; one of: " +
                              RecordableNames());
    const std::string name = op->get<std::string>();
    const TOperation* operation = FindOperation(name);
    if (!operation || !operation->Recordable)
        throw EBatchFileError(StepPlace(index, nullptr) + "unknown operation \"" + name +
                              "\"; one of: " + RecordableNames());
    const std::string where = StepPlace(index, operation->Name);

    TActiveGUI& settings = batch.BatchSettings[index];
    settings.CopyFrom(defaults);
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
        if (!field || !field->InStep)
            throw EBatchFileError(where + "unknown field \"" + key + "\"");
        PutSetting(settings, *field, SettingOf(value, *field, where));
    }
    if (ReadsLevels(*operation)) {
        try {
            CheckSettingsConsistent(settings, where);
        } catch (const EOperationError& e) {
            throw EBatchFileError(e.what());
        }
    }
    batch.BatchCodes[index] = operation->Code;
    batch.BatchMatrices[index] = convolution ? matrix : TConvolutionMatrix{};
}

int32_t LightOf(const TJson& document, const char* key)
{
    const auto found = document.find(key);
    if (found == document.end())
        return 0;
    int64_t v = 0;
    if (!IntegerOf(*found, v))
        throw EBatchFileError(std::string("\"") + key + "\" must be a 32-bit integer, not " +
                              found->dump());
    return static_cast<int32_t>(v);
}

}  // namespace

std::string BatchToJson(const TBatch& Batch, int LightX, int LightY)
{
    TJson document;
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
            if (value < field.Min || value > field.Max)
                throw EBatchFileError(where + "field \"" + field.Name + "\" = " +
                                      std::to_string(value) + " is outside " + Range(field) +
                                      " and cannot be written");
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
    TJson document;
    try {
        document = TJson::parse(Text);
    } catch (const TJson::parse_error& e) {
        std::string reason = e.what();
        const auto bracket = reason.find("] ");
        if (bracket != std::string::npos)
            reason = reason.substr(bracket + 2);
        throw EBatchFileError("not a JSON document: " + reason);
    }
    if (!document.is_object())
        throw EBatchFileError("a batch must be a JSON object");
    const auto format = document.find("format");
    if (format == document.end() || *format != FormatName)
        throw EBatchFileError(std::string("\"format\" must be \"") + FormatName + "\"");
    const auto version = document.find("version");
    if (version == document.end() || *version != FormatVersion)
        throw EBatchFileError("\"version\" must be 1");
    for (const auto& [key, value] : document.items())
        if (key != "format" && key != "version" && key != "LightX" && key != "LightY" &&
            key != "steps")
            throw EBatchFileError("unknown entry \"" + key +
                                  "\"; a batch holds format, version, LightX, LightY, steps");
    const auto steps = document.find("steps");
    if (steps == document.end() || !steps->is_array())
        throw EBatchFileError("\"steps\" must be an array of steps");
    if (steps->size() > static_cast<size_t>(TBatch::MaxSteps))
        throw EBatchFileError("\"steps\" holds " + std::to_string(steps->size()) +
                              " steps; a batch holds at most 256");

    TBatchFile file;
    file.LightX = LightOf(document, "LightX");
    file.LightY = LightOf(document, "LightY");
    const TActiveGUI defaults = DefaultSettings();
    for (size_t i = 0; i < steps->size(); ++i)
        ReadStep((*steps)[i], static_cast<int>(i), defaults, file.Batch);
    file.Batch.BatchCount = static_cast<int32_t>(steps->size());
    return file;
}

void SaveBatchFile(const std::string& FileName, const TBatch& Batch, int LightX, int LightY)
{
    const std::string text = BatchToJson(Batch, LightX, LightY);
    namespace fs = std::filesystem;
    const fs::path target(FileName);
    fs::path temporary = target;
    temporary += ".tmp-pictorel";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            throw EBatchFileIOError("cannot write batch file \"" + FileName + "\"");
        }
    }
    std::error_code error;
    fs::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw EBatchFileIOError("cannot write batch file \"" + FileName + "\": " +
                                error.message());
    }
}

TBatchFile LoadBatchFile(const std::string& FileName)
{
    std::ifstream in(FileName, std::ios::binary);
    if (!in || std::filesystem::is_directory(FileName))
        throw EBatchFileIOError("cannot read batch file \"" + FileName + "\"");
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw EBatchFileIOError("cannot read batch file \"" + FileName + "\"");
    try {
        return BatchFromJson(text.str());
    } catch (const EBatchFileError& e) {
        throw EBatchFileError("batch file \"" + FileName + "\": " + e.what());
    }
}
