// ops and apply: the operation registry listed, and one operation run on a
// picture with settings from the command line.
#include "Cli.h"
#include "Progress.h"

#include "ConvolutionFile.h"
#include "ImageDocument.h"
#include "Operations.h"
#include "PictureFile.h"
#include "SettingsTable.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>

namespace {

// Both ends are included: a field with Min 0 and Max 255 reads "0..255". A boolean reads
// "true/false", although ParseSetting also takes 1 and 0 for it.
std::string RangeText(const TSettingField& field)
{
    if (field.Boolean())
        return "true/false";
    return std::to_string(field.Min) + ".." + std::to_string(field.Max);
}

std::string FieldList(const TOperation& op)
{
    std::string list;
    // The separator goes before every name but the first, so an operation without fields gives an
    // empty string and no stray comma.
    for (const char* f : op.Fields)
        list += (list.empty() ? "" : ", ") + std::string(f);
    return list;
}

// Compares the text of the names, exactly and with case. RunApply asks this before it looks a
// --set name up in the settings table.
bool TakesField(const TOperation& op, const std::string& name)
{
    for (const char* f : op.Fields)
        if (name == f)
            return true;
    return false;
}

// An operation counts as a convolution when it lists the Matrix field; its code plays no part.
bool IsConvolution(const TOperation& op)
{
    return TakesField(op, MatrixFieldName);
}

// Turns the text of one --set into the int that PutSetting stores, 1 or 0 for a boolean. Both ends
// of the range are allowed. Limits that depend on the picture's size cannot be tested here;
// CheckAgainstPicture does that once the size is known.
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
    // Malformed text and a number out of range get separate messages, so the parse has to succeed
    // before the range is tested.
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
    TConvolutionWords words{};
    size_t count = 0;
    std::stringstream stream(text);
    std::string word;
    while (std::getline(stream, word, ',')) {
        int32_t v = 0;
        if (!ParseInteger(word, v))
            throw EUsageError("malformed Matrix entry \"" + word +
                              "\": expected 30 comma-separated integers");
        // Entries past the thirtieth are still parsed and counted but not stored, which keeps the
        // write inside the array and lets the message below give the real count.
        if (count < words.size())
            words[count] = v;
        ++count;
    }
    // getline yields no last empty entry after a trailing comma, so thirty numbers and a final
    // comma would count as 30. The test of the last character rejects that text.
    if (count != words.size() || (!text.empty() && text.back() == ','))
        throw EUsageError("Matrix needs 30 comma-separated integers (25 coefficients row by "
                          "row, Divide, Add, 3 reserved), not " +
                          std::to_string(count));
    return ConvolutionFromWords(words);
}

// Splits at the first comma, so "40,25" gives x 40 and y 25. Whatever follows that comma, further
// commas included, goes to ParseInteger as y.
void ParseLight(const std::string& text, int32_t& x, int32_t& y)
{
    const auto comma = text.find(',');
    // The npos test must come first: npos + 1 wraps to 0, and the second substr would then read
    // the whole text as y.
    if (comma == std::string::npos || !ParseInteger(text.substr(0, comma), x) ||
        !ParseInteger(text.substr(comma + 1), y))
        throw EUsageError("malformed --light \"" + text + "\": expected X,Y (two integers)");
}

// Limits a picture puts on a field beyond the field's own range: the crop
// bars' maxima and the eye position inside the picture.
void CheckAgainstPicture(const TOperation& op, const TFilterSettings& settings, int width,
                         int height)
{
    for (const char* name : op.Fields) {
        const TSettingField* field = FindSettingField(name);
        // A field name without a row in the settings table is passed over here, as is a field that
        // the picture does not limit.
        if (!field || field->Bound == TPictureBound::None)
            continue;
        const int value = GetSetting(settings, *field);
        // The limit itself is still allowed. Only the upper end is tested, since ParseSetting has
        // already held given values to the field's own Min.
        const int most = PictureMaximum(*field, width, height);
        if (value > most)
            throw EUsageError(std::string(field->Name) + " = " + std::to_string(value) +
                              " is outside 0.." + std::to_string(most) + " for this " +
                              std::to_string(width) + " x " + std::to_string(height) + " picture");
    }
}

std::string OperationsListing()
{
    const TFilterSettings defaults = DefaultSettings();
    std::ostringstream out;
    for (const TOperation& op : Operations()) {
        out << op.Name << " (code " << StoredCode(op.Code) << ")";
        if (!op.Recordable)
            out << ", not recorded in batches";
        out << "\n";
        for (const char* name : op.Fields) {
            // The kernel is described by hand and the loop moves on before SettingField is called,
            // because Matrix is not a setting with one value and a range.
            if (IsConvolution(op)) {
                out << "  Matrix  30 comma-separated integers: 25 coefficients row by row, "
                       "Divide, Add, 3 reserved; default the identity (centre 100, Divide 100); "
                       "or --matrix-file F (a 120-byte convolution file)\n";
                continue;
            }
            const TSettingField& field = SettingField(name);
            out << "  " << field.Name << "  " << RangeText(field) << ", default ";
            // An Edit field has no fixed default to print: RunApply fills in the loaded picture's
            // width or height when none was given. The member pointer tells which of the two this
            // row stands for.
            if (field.Kind == TSettingKind::Edit)
                out << "the picture's "
                    << (field.Value == &TFilterSettings::NewWidth ? "width" : "height");
            else if (field.Boolean())
                out << (GetSetting(defaults, field) ? "true" : "false");
            else
                out << GetSetting(defaults, field);
            // X and Y bounds keep a position inside the picture; the other bounds are crop limits.
            // By the printed formula a width of 101 allows 43 on the left, (101 - 15) div 2, and
            // 42 on the right, (101 - 16) div 2.
            if (field.Bound == TPictureBound::X || field.Bound == TPictureBound::Y)
                out << ", inside the picture";
            else if (field.Bound != TPictureBound::None)
                out << ", at most (width or height - 15) div 2 for left and top, "
                       "(width or height - 16) div 2 for right and bottom";
            out << "\n";
        }
        if (op.Code == TOperationCode::Lighting)
            out << "  --light X,Y  the light position in picture pixels, default 0,0\n";
    }
    return out.str();
}

const char* KindName(TSettingKind kind)
{
    switch (kind) {
    case TSettingKind::Caption:
        return "caption";
    case TSettingKind::Plain:
        return "plain";
    case TSettingKind::Toggle:
        return "toggle";
    case TSettingKind::LevelPair:
        return "level-pair";
    case TSettingKind::Edit:
        return "edit";
    // Direct leaves the switch and takes the return at the end, which also gives every path
    // through the function a value.
    case TSettingKind::Direct:
        break;
    }
    return "direct";
}

// The settings table and the registry as JSON, for tools that build on them
// (the window's form generator reads its ranges, defaults and captions here).
std::string OperationsJson()
{
    // ordered_json keeps the keys in the order they are inserted, so the output follows the order
    // of the statements here.
    nlohmann::ordered_json settings = nlohmann::ordered_json::array();
    for (const TSettingField& field : SettingFields()) {
        nlohmann::ordered_json f;
        f["name"] = field.Name;
        f["control"] = field.Control;
        f["kind"] = KindName(field.Kind);
        f["boolean"] = field.Boolean();
        f["min"] = field.Min;
        f["max"] = field.Max;
        f["default"] = field.Default;
        f["inStep"] = field.InStep;
        // Fields without a caption builder leave out both caption keys, so a reader of the JSON
        // must test for them. The caption given is the one for the default value.
        if (field.BuildCaption) {
            f["captionControl"] = field.CaptionControl;
            f["caption"] = field.BuildCaption(field.Default);
        }
        settings.push_back(f);
    }
    nlohmann::ordered_json operations = nlohmann::ordered_json::array();
    for (const TOperation& op : Operations())
        operations.push_back({{"name", op.Name},
                              {"code", StoredCode(op.Code)},
                              {"recordable", op.Recordable},
                              {"fields", op.Fields}});
    nlohmann::ordered_json all;
    all["settings"] = settings;
    all["operations"] = operations;
    return all.dump(1) + "\n";
}

// An operation that works pixel by pixel, from a JPEG into a JPEG, strip by
// strip as the picture is decoded (PictureFile::ConvertInStrips): each strip
// is a small picture of its own document, run on one thread, while the
// other threads decode and encode. The same bytes as the whole picture
// through one document; false, with nothing done, where the files do not
// allow it.
bool ApplyInStrips(const TOperation& op, const TFilterSettings& settings,
                   const TConvolutionMatrix& matrix, const std::vector<std::string>& files,
                   bool quiet)
{
    TProgressBar bar(TProgressBar::Wanted(quiet));
    std::mutex lock;
    // Grows to as many documents as there are strips in work at once; after that they are reused.
    // The mutex guards this list, rowsDone and the bar.
    std::vector<std::unique_ptr<TImageDocument>> idle;  // documents free for the next strip
    int64_t rowsDone = 0;
    const bool done = PictureFile::ConvertInStrips(
        files[0], files[1],
        [&](TPixelArray& planes, int width, int rows, int, int height) {
        // The lock is held only to take a document and again to give it back, so the operation
        // itself runs unlocked and strips can be worked on side by side. If it throws, the
        // document is destroyed and does not return to the list.
        std::unique_ptr<TImageDocument> document;
        {
            std::lock_guard guard(lock);
            if (!idle.empty()) {
                document = std::move(idle.back());
                idle.pop_back();
            }
        }
        if (!document) {
            document = std::make_unique<TImageDocument>();
            document->SetThreads(1);
            document->SetApplyInPlace(true);
        }
        document->TakePlanes(std::move(planes), width, rows, 0);
        RunOperation(op, *document, settings, matrix);
        // The result goes back through the same reference the strip came in by. This has to happen
        // before the document joins the idle list, where another thread may take it.
        planes = document->Planes();
        std::lock_guard guard(lock);
        idle.push_back(std::move(document));
        // Strips may finish in any order, so progress counts finished rows, not positions: with
        // 1000 of 3000 rows done the bar stands at one third.
        rowsDone += rows;
        if (bar.Shown())
            bar.Fraction(double(rowsDone) / height, op.Name);
        },
        CommandRunContext());
    // When the strip path is refused the bar is left unfinished, and RunApply goes on with a bar
    // of its own.
    if (done)
        bar.Finish();
    return done;
}

}  // namespace

int RunOps(const TArguments& args)
{
    if (args.size() == 1 && args[0] == "--json") {
        std::cout << OperationsJson();
        return 0;
    }
    if (!args.empty())
        throw EUsageError("usage: pictorel-cli ops [--json]");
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
    // Moves i onto the value, so the loop's own increment then passes it. The value is taken as it
    // stands, even with a leading minus, which lets --light -5,3 work.
    auto value = [&](size_t& i) -> const std::string& {
        if (i + 1 >= args.size())
            throw EUsageError(args[i] + " needs a value");
        return args[++i];
    };
    // A repeated --op, --light or --matrix-file replaces the earlier one, while each --set is kept
    // and applied in order. A lone "-" is taken as a file name, not as an option.
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakeWordsAfterOptions(args, i, files))
            break;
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
    // Found before the --set list is read, because each field name is checked against this
    // operation.
    const TOperation* op = FindOperation(opName);
    if (!op)
        throw EUsageError("unknown operation \"" + opName + "\"; one of: " + OperationNames());

    TFilterSettings settings = DefaultSettings();
    bool widthGiven = false, heightGiven = false;
    for (const std::string& set : sets) {
        // Only the first equals sign splits, so any later one belongs to the value.
        const auto equals = set.find('=');
        if (equals == std::string::npos)
            throw EUsageError("malformed --set \"" + set + "\": expected Field=Value");
        const std::string name = set.substr(0, equals);
        const std::string text = set.substr(equals + 1);
        if (!TakesField(*op, name))
            throw EUsageError("operation " + opName + " has no field \"" + name +
                              "\"; its fields: " + FieldList(*op));
        // Kept as text and parsed after the loop, since the kernel goes into its own matrix and
        // not into the settings.
        if (name == MatrixFieldName) {
            matrixText = text;
            continue;
        }
        const TSettingField& field = SettingField(name);
        PutSetting(settings, field, ParseSetting(field, text));
        // Remembers that the size came from the command line, so that the picture's own size does
        // not replace it after loading.
        widthGiven = widthGiven || name == "NewWidth";
        heightGiven = heightGiven || name == "NewHeight";
    }
    // Runs after the whole list, so that settings which depend on each other may be given in any
    // order. A clash is reported as a usage error, because the command line caused it.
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
    if (!lightText.empty() && op->Code != TOperationCode::Lighting)
        throw EUsageError("--light applies to the lighting operation only");
    int32_t lightX = 0, lightY = 0;
    if (!lightText.empty())
        ParseLight(lightText, lightX, lightY);
    // The identity stands when no kernel is given, and operations other than the convolution are
    // handed it too.
    TConvolutionMatrix matrix = IdentityConvolutionMatrix();
    if (!matrixText.empty())
        matrix = ParseMatrix(matrixText);
    if (!matrixFile.empty()) {
        try {
            matrix = ReadConvolutionFile(matrixFile);
        } catch (const EConvolutionFileError& e) {
            // A kernel file that cannot be read is a file error, unlike a malformed --set Matrix,
            // which is a usage error.
            throw EFileError(e.what());
        }
    }

    // Tried before the picture is loaded, so a conversion in strips never holds all of it decoded
    // here. On false the code below does the whole job from the start.
    if (WorksPixelByPixel(*op, settings) && ApplyInStrips(*op, settings, matrix, files, quiet))
        return 0;

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::TPictureInfo info;
    PictureFile::LoadPlanes(files[0], planes, width, height, &info, CommandRunContext());
    // A dimension that was not given takes the picture's own, so giving only NewWidth leaves the
    // height as it is. This must come before the check against the picture, which reads these
    // settings.
    if (!widthGiven)
        settings.NewWidth = width;
    if (!heightGiven)
        settings.NewHeight = height;
    CheckAgainstPicture(*op, settings, width, height);

    TImageDocument document;
    // The planes are moved into the document and must not be used here afterwards; width and
    // height remain valid.
    PrepareCommandDocument(document, std::move(planes), width, height);
    document.SetLightCentre(lightX, lightY);
    TProgressBar bar(TProgressBar::Wanted(quiet));
    // The callback holds references to bar and opName, so both must live until RunOperation
    // returns.
    if (bar.Shown())
        document.OnProgress = [&](double fraction) { bar.Fraction(fraction, opName); };
    RunOperation(*op, document, settings, matrix);
    bar.Finish();
    SaveCommandDocument(document, files[1], depth, {files[0], info.IccProfile});
    return 0;
}

// Shared by apply and batch. Working in place gives up the unchanged picture, which these commands
// can afford: a failed operation throws before anything is saved.
void PrepareCommandDocument(TImageDocument& Document, TPixelArray&& Planes, int Width, int Height)
{
    Document.SetRunContext(&CommandRunContext());
    Document.SetApplyInPlace(true);
    Document.TakePlanes(std::move(Planes), Width, Height, 0);
}

void SaveCommandDocument(TImageDocument& Document, const std::string& Output, int Depth,
                         const PictureFile::TSaveSource& Source)
{
    // An interrupt that arrives after the last operation stops the command here, before the output
    // is touched.
    CommandRunContext().CheckCancel();
    Document.ReleaseSpare();
    PictureFile::SavePlanesFrom(Document.Planes(), Document.Width(), Document.Height(), Output,
                                Depth, Source, CommandRunContext());
}
