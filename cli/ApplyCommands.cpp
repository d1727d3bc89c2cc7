// ops and apply: the operation registry listed, and one operation run on a
// picture with settings from the command line.
#include "Cli.h"
#include "Progress.h"

#include "ConvolutionFile.h"
#include "Operations.h"
#include "PictureFile.h"
#include "SettingsTable.h"

#include <charconv>
#include <iostream>
#include <sstream>

namespace {

std::string RangeText(const TSettingField& field)
{
    if (field.Boolean())
        return "true/false";
    return std::to_string(field.Min) + ".." + std::to_string(field.Max);
}

std::string FieldList(const TOperation& op)
{
    std::string list;
    for (const char* f : op.Fields)
        list += (list.empty() ? "" : ", ") + std::string(f);
    return list;
}

bool TakesField(const TOperation& op, const std::string& name)
{
    for (const char* f : op.Fields)
        if (name == f)
            return true;
    return false;
}

bool IsConvolution(const TOperation& op) { return TakesField(op, MatrixFieldName); }

int ParseSetting(const TSettingField& field, const std::string& text)
{
    if (field.Boolean()) {
        if (text == "true" || text == "1")
            return 1;
        if (text == "false" || text == "0")
            return 0;
        throw EUsageError("malformed value \"" + text + "\" for " + field.Name +
                          ": expected true, false, 1 or 0");
    }
    int32_t value = 0;
    if (!ParseInteger(text, value))
        throw EUsageError("malformed value \"" + text + "\" for " + field.Name +
                          ": expected an integer in " + RangeText(field));
    if (value < field.Min || value > field.Max)
        throw EUsageError(std::string(field.Name) + " = " + text + " is outside its range " +
                          RangeText(field));
    return value;
}

TConvolutionMatrix ParseMatrix(const std::string& text)
{
    std::vector<int32_t> words;
    std::stringstream stream(text);
    std::string word;
    while (std::getline(stream, word, ',')) {
        int32_t v = 0;
        if (!ParseInteger(word, v))
            throw EUsageError("malformed Matrix entry \"" + word +
                              "\": expected 30 comma-separated integers");
        words.push_back(v);
    }
    if (words.size() != 30 || (!text.empty() && text.back() == ','))
        throw EUsageError("Matrix needs 30 comma-separated integers (25 coefficients row by "
                          "row, Divide, Add, 3 reserved), not " +
                          std::to_string(words.size()));
    TConvolutionMatrix m;
    std::copy(words.begin(), words.begin() + 25, m.Coefficients);
    m.Divide = words[25];
    m.Add = words[26];
    std::copy(words.begin() + 27, words.end(), m.Reserved);
    return m;
}

void ParseLight(const std::string& text, int32_t& x, int32_t& y)
{
    const auto comma = text.find(',');
    if (comma == std::string::npos || !ParseInteger(text.substr(0, comma), x) ||
        !ParseInteger(text.substr(comma + 1), y))
        throw EUsageError("malformed --light \"" + text + "\": expected X,Y (two integers)");
}

// Limits a picture puts on a field beyond the field's own range: the crop
// bars' maxima and the eye position inside the picture.
void CheckAgainstPicture(const TOperation& op, const TActiveGUI& settings, int width, int height)
{
    struct TLimit {
        const char* name;
        int value;
        int max;
    };
    const TLimit limits[] = {
        {"LeftCrop", settings.LeftCrop, std::max(0, (width - 15) / 2)},
        {"RightCrop", settings.RightCrop, std::max(0, (width - 16) / 2)},
        {"TopCrop", settings.TopCrop, std::max(0, (height - 15) / 2)},
        {"BottomCrop", settings.BottomCrop, std::max(0, (height - 16) / 2)},
        {"EyeX", settings.EyeX, width - 1},
        {"EyeY", settings.EyeY, height - 1},
    };
    for (const TLimit& limit : limits)
        if (TakesField(op, limit.name) && limit.value > limit.max)
            throw EUsageError(std::string(limit.name) + " = " + std::to_string(limit.value) +
                              " is outside 0.." + std::to_string(limit.max) + " for this " +
                              std::to_string(width) + " x " + std::to_string(height) +
                              " picture");
}

std::string OperationsListing()
{
    const TActiveGUI defaults = DefaultSettings();
    std::ostringstream out;
    for (const TOperation& op : Operations()) {
        out << op.Name << " (code " << op.Code << ")";
        if (!op.Recordable)
            out << ", not recorded in batches";
        out << "\n";
        for (const char* name : op.Fields) {
            if (IsConvolution(op)) {
                out << "  Matrix  30 comma-separated integers: 25 coefficients row by row, "
                       "Divide, Add, 3 reserved; default the identity (centre 100, Divide 100); "
                       "or --matrix-file F (a 120-byte convolution file)\n";
                continue;
            }
            const TSettingField& field = SettingField(name);
            out << "  " << field.Name << "  " << RangeText(field) << ", default ";
            if (field.Kind == TSettingKind::Edit)
                out << "the picture's " << (field.Value == &TActiveGUI::NewWidth ? "width" : "height");
            else if (field.Boolean())
                out << (GetSetting(defaults, field) ? "true" : "false");
            else
                out << GetSetting(defaults, field);
            if (std::string_view(field.Name).ends_with("Crop"))
                out << ", at most (width or height - 15) div 2 for left and top, "
                       "(width or height - 16) div 2 for right and bottom";
            if (std::string_view(field.Name).starts_with("Eye"))
                out << ", inside the picture";
            out << "\n";
        }
        if (op.Code == 13)
            out << "  --light X,Y  the light position in picture pixels, default 0,0\n";
    }
    return out.str();
}

}  // namespace

int RunOps(const TArguments& args)
{
    if (!args.empty())
        throw EUsageError("usage: pictorel-cli ops");
    std::cout << OperationsListing();
    return 0;
}

int RunApply(const TArguments& args)
{
    std::vector<std::string> files;
    std::string opName, matrixFile, matrixText, lightText;
    std::vector<std::string> sets;
    int depth = 8;
    bool quiet = false;
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw EUsageError(args[i] + " needs a value");
        return args[++i];
    };
    for (size_t i = 0; i < args.size(); ++i) {
        if (ReadDepthOption(args, i, depth))
            continue;
        if (args[i] == "--op")
            opName = value(i);
        else if (args[i] == "--set")
            sets.push_back(value(i));
        else if (args[i] == "--light")
            lightText = value(i);
        else if (args[i] == "--matrix-file")
            matrixFile = value(i);
        else if (IsQuietOption(args[i]))
            quiet = true;
        else if (args[i].size() > 1 && args[i][0] == '-')
            throw EUsageError("unknown option \"" + args[i] + "\"");
        else
            files.push_back(args[i]);
    }
    if (files.size() != 2 || opName.empty())
        throw EUsageError("usage: pictorel-cli apply IN OUT --op NAME [--set Field=Value]... "
                          "[--light X,Y] [--depth 8|12]");
    const TOperation* op = FindOperation(opName);
    if (!op)
        throw EUsageError("unknown operation \"" + opName + "\"; one of: " + OperationNames());

    TActiveGUI settings = DefaultSettings();
    bool widthGiven = false, heightGiven = false;
    for (const std::string& set : sets) {
        const auto equals = set.find('=');
        if (equals == std::string::npos)
            throw EUsageError("malformed --set \"" + set + "\": expected Field=Value");
        const std::string name = set.substr(0, equals);
        const std::string text = set.substr(equals + 1);
        if (!TakesField(*op, name))
            throw EUsageError("operation " + opName + " has no field \"" + name +
                              "\"; its fields: " + FieldList(*op));
        if (name == MatrixFieldName) {
            matrixText = text;
            continue;
        }
        const TSettingField& field = SettingField(name);
        PutSetting(settings, field, ParseSetting(field, text));
        widthGiven = widthGiven || name == "NewWidth";
        heightGiven = heightGiven || name == "NewHeight";
    }
    if (op->Fields.size() > 1 && TakesField(*op, "InputMin")) {
        try {
            CheckSettingsConsistent(settings, "");
        } catch (const EOperationError& e) {
            throw EUsageError(e.what());
        }
    }
    if (!matrixFile.empty() && !IsConvolution(*op))
        throw EUsageError("--matrix-file applies to the convolution operation only");
    if (!matrixFile.empty() && !matrixText.empty())
        throw EUsageError("give the kernel either as --set Matrix=... or as --matrix-file");
    if (!lightText.empty() && op->Code != 13)
        throw EUsageError("--light applies to the lighting operation only");
    int32_t lightX = 0, lightY = 0;
    if (!lightText.empty())
        ParseLight(lightText, lightX, lightY);
    TConvolutionMatrix matrix = DefaultMatrix();
    if (!matrixText.empty())
        matrix = ParseMatrix(matrixText);
    if (!matrixFile.empty()) {
        try {
            matrix = ReadConvolutionFile(matrixFile);
        } catch (const EConvolutionFileError& e) {
            throw EFileError(e.what());
        }
    }

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(files[0], planes, width, height);
    if (!widthGiven)
        settings.NewWidth = width;
    if (!heightGiven)
        settings.NewHeight = height;
    CheckAgainstPicture(*op, settings, width, height);

    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    // A cancelled or failed command writes nothing: no copy to fall back on.
    document.ApplyInPlace = true;
    document.TakePlanes(std::move(planes), width, height, 0);
    document.LightX = lightX;
    document.LightY = lightY;
    TProgressBar bar(TProgressBar::Wanted(quiet));
    if (bar.Shown())
        document.OnProgress = [&](double fraction) { bar.Fraction(fraction, opName); };
    RunOperation(*op, document, settings, matrix);
    bar.Finish();
    CommandRunContext().CheckCancel();
    document.ReleaseSpare();
    PictureFile::SavePlanes(document.FPlanes, document.FWidth, document.FHeight, files[1], depth);
    return 0;
}
