/*
 * Turns member functions of the image document into callables of one common shape and keeps them
 * in a table that can be searched by name or indexed by stored code. While the table is built,
 * field names are resolved to rows of the settings table; when a call runs, it reads those rows'
 * values from the record it is given and passes them on as arguments. The table is built on the
 * first request and shared from then on, so pointers to its entries can be kept. Lookup by code
 * relies on the entries standing in the order of the enumeration, which the build checks.
 */
#include "Operations.h"

#include "SettingsTable.h"

#include <array>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

using D = TImageDocument;
using C = TOperationCode;

// The pointers lead into the static table behind SettingFields(), so they remain good after this
// function returns. A name that table lacks makes SettingField throw std::logic_error, so a
// misspelled field shows up while the registry is built rather than when the operation runs.
template <size_t N>
std::array<const TSettingField*, N> FieldTable(const char* const (&fields)[N])
{
    std::array<const TSettingField*, N> table{};
    for (size_t i = 0; i < N; ++i)
        table[i] = &SettingField(fields[i]);
    return table;
}

// A call of the document operation Member with the values of the settings
// fields of Table, one per parameter in order.
template <typename... Params, size_t N>
TOperationCall FieldCall(void (D::*member)(Params...),
                         const std::array<const TSettingField*, N>& table)
{
    // Only the number of fields is checked here. Since the values are cast to the parameter types,
    // two names in the wrong order, say InputMin and InputMax, still compile and swap the
    // arguments.
    static_assert(sizeof...(Params) == N, "one settings field per parameter");
    // The table is captured by value because the callable outlives the caller's local array. The
    // record is read at call time, so one registry entry serves any number of records.
    return [member, table](D& d, const TFilterSettings& s, const TConvolutionMatrix&) {
        [&]<size_t... I>(std::index_sequence<I...>)
        {
            (d.*member)(static_cast<Params>(GetSetting(s, *table[I]))...);
        }
        (std::index_sequence_for<Params...>{});
    };
}

// A call of the quick preview Member with the values of the settings fields
// of Table, one per parameter in order, then the scale (one more parameter)
// or the box's width and height (two more).
template <typename... Params, size_t N>
TQuickPreviewCall QuickCall(void (D::*member)(Params...),
                            const std::array<const TSettingField*, N>& table)
{
    // Counts the parameters left over after the fields: four fields and a member of six parameters
    // give 2, the box. With more fields than parameters the unsigned subtraction wraps to a huge
    // number, which the next check rejects as well.
    constexpr size_t place = sizeof...(Params) - N;
    static_assert(place == 1 || place == 2, "the settings fields, then the scale or the box");
    using Args = std::tuple<Params...>;
    // With one extra parameter, index N is the last one. Requiring exactly double keeps a member
    // with an int there from compiling and receiving a truncated scale.
    if constexpr (place == 1)
        static_assert(std::is_same_v<std::tuple_element_t<N, Args>, double>, "the scale last");
    return [member, table](D& d, const TFilterSettings& s, const TQuickPreviewPlace& p) {
        // Params is longer than the field list here, so it cannot be expanded together with I. The
        // types are picked by index from the tuple instead, and the sequence is made from N.
        [&]<size_t... I>(std::index_sequence<I...>)
        {
            // The branch not taken is discarded at compile time. An ordinary if would have to
            // compile both calls, and one of them has the wrong number of arguments.
            if constexpr (place == 1)
                (d.*member)(static_cast<std::tuple_element_t<I, Args>>(GetSetting(s, *table[I]))...,
                            p.Scale);
            else
                (d.*member)(static_cast<std::tuple_element_t<I, Args>>(GetSetting(s, *table[I]))...,
                            p.BoxWidth, p.BoxHeight);
        }
        (std::make_index_sequence<N>{});
    };
}

// A quick preview that reads fields of its own (a part of the operation's).
template <typename... Params, size_t N>
TQuickPreviewCall Quick(void (D::*member)(Params...), const char* const (&fields)[N])
{
    return QuickCall(member, FieldTable(fields));
}

// An entry whose Apply and Preview hand the document operations the values
// of the settings fields Fields, one per parameter in order; the field list
// is written once and the compiler checks that it matches the parameters.
template <typename... Params, size_t N>
TOperation Entry(const char* name, C code, void (D::*apply)(Params...),
                 void (D::*preview)(Params...), const char* const (&fields)[N],
                 TQuickPreviewCall quick = {}, bool recordable = true)
{
    // Both calls get a copy of the same table, and Params is deduced from both member pointers, so
    // Apply and Preview must have identical parameter lists or the entry does not compile.
    const std::array<const TSettingField*, N> table = FieldTable(fields);
    return {name,
            code,
            std::vector<const char*>(fields, fields + N),
            FieldCall(apply, table),
            FieldCall(preview, table),
            std::move(quick),
            recordable};
}

// An entry whose quick preview takes the same fields, then its place.
template <typename... Params, size_t N, typename... QuickParams>
TOperation Entry(const char* name, C code, void (D::*apply)(Params...),
                 void (D::*preview)(Params...), const char* const (&fields)[N],
                 void (D::*quick)(QuickParams...))
{
    // The other overload leaves the quick preview empty and the entry recordable; only the quick
    // preview is filled in afterwards. QuickParams is a pack of its own because it is longer than
    // Params.
    TOperation operation = Entry(name, code, apply, preview, fields);
    operation.QuickPreview = QuickCall(quick, FieldTable(fields));
    return operation;
}

// A new entry must go where its enumerator stands, or the loop at the end throws. The convolution
// is written out by hand because its kernel is no row of the settings table: Entry would look up
// MatrixFieldName there and throw. Red-eye passes an empty quick preview explicitly just to reach
// the recordable argument behind it.
std::vector<TOperation> BuildRegistry()
{
    // clang-format off
    std::vector<TOperation> registry = {
        Entry("brightness-contrast", C::BrightnessContrast, &D::ApplyBrightnessContrast,
              &D::PreviewBrightnessContrast, {"Brightness", "Contrast", "MaximizeLuminance"},
              &D::QuickPreviewBrightnessContrast),
        Entry("hue-saturation", C::HueSaturation, &D::ApplyHueSaturation, &D::PreviewHueSaturation,
              {"Hue", "Saturation", "HighQuality", "MaximizeChrominance"},
              &D::QuickPreviewHueSaturation),
        Entry("sharpen-blur", C::SharpenBlur, &D::ApplySharpenBlur, &D::PreviewSharpenBlur,
              {"Sharpness", "SharpenBlurRadius", "SharpenBlurType", "SmartTolerance"}),
        Entry("levels", C::Levels, &D::ApplyLevels, &D::PreviewLevels,
              {"InputMin", "InputMax", "InputGamma", "OutputMin", "OutputMax", "OutputGamma",
               "LevelsChannel"},
              &D::QuickPreviewLevels),
        Entry("resize-crop", C::ResizeCrop, &D::ApplyResizeCrop, &D::PreviewResizeCrop,
              {"NewWidth", "NewHeight", "ResizeMode", "LeftCrop", "RightCrop", "TopCrop",
               "BottomCrop"},
              // The part that cropping keeps, whatever the new size.
              Quick(&D::QuickPreviewCrop, {"LeftCrop", "RightCrop", "TopCrop", "BottomCrop"})),
        Entry("rotation", C::Rotation, &D::ApplyRotation, &D::PreviewRotation,
              {"PreciseRotation", "RoughRotation", "HorizontalMirror", "VerticalMirror"},
              &D::QuickPreviewRotation),
        Entry("red-eye", C::RedEye, &D::ApplyRedEye, &D::PreviewRedEye, {"EyeX", "EyeY"},
              TQuickPreviewCall(), false),
        Entry("denoise", C::DeNoise, &D::ApplyDeNoise, &D::PreviewDeNoise, {"DeNoiseStrength"}),
        Entry("artifact-removal", C::ArtifactRemoval, &D::ApplyArtifactRemoval,
              &D::PreviewArtifactRemoval, {"Deblock", "Dering", "FixChrominance"}),
        Entry("equalize", C::Equalize, &D::ApplyEqualize, &D::PreviewEqualize,
              {"EqualizeMode", "EqualizeStrength"}),
        Entry("auto-sharpness", C::AutoSharpness, &D::ApplyAutoSharpness, &D::PreviewAutoSharpness,
              {"AutoProcessStrength"}),
        Entry("auto-region", C::AutoRegion, &D::ApplyAutoRegion, &D::PreviewAutoRegion,
              {"AutoProcessStrength"}),
        {"convolution", C::Convolution, {MatrixFieldName},
         [](D& d, const TFilterSettings&, const TConvolutionMatrix& m) { d.ApplyConvolution(m); },
         [](D& d, const TFilterSettings&, const TConvolutionMatrix& m) { d.PreviewConvolution(m); },
         {}},
        Entry("lighting", C::Lighting, &D::ApplyLight, &D::PreviewLight,
              {"AmbienceIntensity", "BumpMapHeight", "GlowIntensity", "GlowRadius",
               "LightIntensity", "LightRadius"}),
        Entry("diffuse-glow", C::DiffuseGlow, &D::ApplyDiffuseGlow, &D::PreviewDiffuseGlow,
              {"GlowAmount", "ClearAmount", "GlowStrength"}),
        Entry("edge-detect", C::EdgeDetect, &D::ApplyEdgeDetect, &D::PreviewEdgeDetect,
              {"EdgeAmount", "EdgeRadius", "EdgeStrength"}),
        Entry("emboss", C::Emboss, &D::ApplyEmboss, &D::PreviewEmboss,
              {"EmbossRadius", "EmbossStrength", "EmbossType"}),
        Entry("icey", C::Icey, &D::ApplyIcey, &D::PreviewIcey,
              {"IceyRadius", "ColorizationStrength"}),
        Entry("painting", C::Painting, &D::ApplyPainting, &D::PreviewPainting,
              {"PaintingBrushRadius"}),
    };
    // clang-format on
    // Stored codes are positions in the table.
    for (size_t i = 0; i < registry.size(); ++i)
        if (StoredCode(registry[i].Code) != static_cast<int>(i))
            throw std::logic_error(std::string("operation out of order: ") + registry[i].Name);
    // From here on the entry at index i has stored code i, which lets OperationOfCode and
    // OperationOf index instead of searching.
    return registry;
}

}  // namespace

const std::vector<TOperation>& Operations()
{
    // Initialised once, even with several threads calling. If BuildRegistry throws, the static
    // stays unbuilt and the next call tries again.
    static const std::vector<TOperation> registry = BuildRegistry();
    return registry;
}

// Compares the characters exactly, including case, and returns nullptr when nothing matches.
const TOperation* FindOperation(std::string_view Name)
{
    for (const TOperation& op : Operations())
        if (Name == op.Name)
            return &op;
    return nullptr;
}

const TOperation* OperationOfCode(int Code)
{
    const auto& all = Operations();
    // Both ends are tested before indexing: with nineteen entries 18 gives painting, while -1 and
    // 19 give nullptr.
    return Code >= 0 && Code < static_cast<int>(all.size()) ? &all[Code] : nullptr;
}

const TOperation& OperationOf(TOperationCode Code)
{
    // Code must be one of the named enumerators, as its number goes straight to the index.
    return Operations()[static_cast<size_t>(StoredCode(Code))];
}

std::string OperationNames()
{
    std::string names;
    // The separator goes before a name once something has been collected, so no comma leads or
    // trails.
    for (const TOperation& op : Operations())
        names += (names.empty() ? "" : ", ") + std::string(op.Name);
    return names;
}

void RunOperation(const TOperation& Operation, TImageDocument& Document,
                  const TFilterSettings& Settings, const TConvolutionMatrix& Matrix)
{
    // Recordable is not consulted here, so red-eye runs too when called directly.
    Operation.Apply(Document, Settings, Matrix);
}

void PreviewOperation(const TOperation& Operation, TImageDocument& Document,
                      const TFilterSettings& Settings, const TConvolutionMatrix& Matrix)
{
    Operation.Preview(Document, Settings, Matrix);
}

bool QuickPreviewOperation(const TOperation& Operation, TImageDocument& Document,
                           const TFilterSettings& Settings, const TQuickPreviewPlace& Place)
{
    // Calling an empty std::function would throw std::bad_function_call, so the test has to come
    // first.
    if (!Operation.QuickPreview)
        return false;
    Operation.QuickPreview(Document, Settings, Place);
    return true;
}

bool WorksPixelByPixel(const TOperation& Operation, const TFilterSettings& Settings)
{
    // The strings must match the registry's names: an entry renamed there but not here would fall
    // through to false.
    const std::string_view name = Operation.Name;
    if (name == "levels")
        return true;
    if (name == "brightness-contrast")
        return !Settings.MaximizeLuminance;
    if (name == "hue-saturation")
        return !Settings.MaximizeChrominance && !Settings.HighQuality;
    // False is the cautious answer, so a new operation counts as needing the whole picture until
    // it is listed above.
    return false;
}

void CheckSettingsConsistent(const TFilterSettings& Settings, const std::string& Where)
{
    // Equal limits are refused too: 100 and 100 throw, 99 and 100 pass. FeedSetting keeps a pair
    // apart by moving the partner, but PutSetting does not, so values written that way need this
    // check. Where goes directly in front of the field name and must bring its own separator.
    if (Settings.InputMin >= Settings.InputMax)
        throw EOperationError(Where + "InputMin (" + std::to_string(Settings.InputMin) +
                              ") must be below InputMax (" + std::to_string(Settings.InputMax) +
                              ")");
    if (Settings.OutputMin >= Settings.OutputMax)
        throw EOperationError(Where + "OutputMin (" + std::to_string(Settings.OutputMin) +
                              ") must be below OutputMax (" + std::to_string(Settings.OutputMax) +
                              ")");
}
