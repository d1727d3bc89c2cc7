#include "Operations.h"

#include "SettingsTable.h"

#include <array>
#include <utility>

namespace {

using D = TImageDocument;

// An entry whose call hands the document operation Apply the values of the
// settings fields Fields, one per parameter in order; the field list is
// written once and the compiler checks that it matches the parameters.
template <typename... Params, size_t N>
TOperation Entry(const char* name, int code, void (D::*apply)(Params...),
                 const char* const (&fields)[N], bool recordable = true)
{
    static_assert(sizeof...(Params) == N, "one settings field per parameter");
    std::array<const TSettingField*, N> table{};
    for (size_t i = 0; i < N; ++i)
        table[i] = &SettingField(fields[i]);
    TOperationCall call = [apply, table](D& d, const TFilterSettings& s, const TConvolutionMatrix&) {
        [&]<size_t... I>(std::index_sequence<I...>) {
            (d.*apply)(static_cast<Params>(GetSetting(s, *table[I]))...);
        }(std::index_sequence_for<Params...>{});
    };
    return {name, code, std::vector<const char*>(fields, fields + N), std::move(call), recordable};
}

std::vector<TOperation> BuildRegistry()
{
    // clang-format off
    return {
        Entry("brightness-contrast", 0, &D::ApplyBrightnessContrast,
              {"Brightness", "Contrast", "MaximizeLuminance"}),
        Entry("hue-saturation", 1, &D::ApplyHueSaturation,
              {"Hue", "Saturation", "HighQuality", "MaximizeChrominance"}),
        Entry("sharpen-blur", 2, &D::ApplySharpenBlur,
              {"Sharpness", "SharpenBlurRadius", "SharpenBlurType", "SmartTolerance"}),
        Entry("levels", 3, &D::ApplyLevels,
              {"InputMin", "InputMax", "InputGamma", "OutputMin", "OutputMax", "OutputGamma",
               "LevelsChannel"}),
        Entry("resize-crop", 4, &D::ApplyResizeCrop,
              {"NewWidth", "NewHeight", "ResizeMode", "LeftCrop", "RightCrop", "TopCrop",
               "BottomCrop"}),
        Entry("rotation", 5, &D::ApplyRotation,
              {"PreciseRotation", "RoughRotation", "HorizontalMirror", "VerticalMirror"}),
        Entry("red-eye", 6, &D::ApplyRedEye, {"EyeX", "EyeY"}, false),
        Entry("denoise", 7, &D::ApplyDeNoise, {"DeNoiseStrength"}),
        Entry("artifact-removal", 8, &D::ApplyArtifactRemoval,
              {"Deblock", "Dering", "FixChrominance"}),
        Entry("equalize", 9, &D::ApplyEqualize, {"EqualizeMode", "EqualizeStrength"}),
        Entry("auto-sharpness", 10, &D::ApplyAutoSharpness, {"AutoProcessStrength"}),
        Entry("auto-region", 11, &D::ApplyAutoRegion, {"AutoProcessStrength"}),
        {"convolution", 12, {MatrixFieldName},
         [](D& d, const TFilterSettings&, const TConvolutionMatrix& m) { d.ApplyConvolution(m); }},
        Entry("lighting", 13, &D::ApplyLight,
              {"AmbienceIntensity", "BumpMapHeight", "GlowIntensity", "GlowRadius",
               "LightIntensity", "LightRadius"}),
        Entry("diffuse-glow", 14, &D::ApplyDiffuseGlow,
              {"GlowAmount", "ClearAmount", "GlowStrength"}),
        Entry("edge-detect", 15, &D::ApplyEdgeDetect, {"EdgeAmount", "EdgeRadius", "EdgeStrength"}),
        Entry("emboss", 16, &D::ApplyEmboss, {"EmbossRadius", "EmbossStrength", "EmbossType"}),
        Entry("icey", 17, &D::ApplyIcey, {"IceyRadius", "ColorizationStrength"}),
        Entry("painting", 18, &D::ApplyPainting, {"PaintingBrushRadius"}),
    };
    // clang-format on
}

}  // namespace

const std::vector<TOperation>& Operations()
{
    static const std::vector<TOperation> registry = BuildRegistry();
    return registry;
}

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
    return Code >= 0 && Code < static_cast<int>(all.size()) ? &all[Code] : nullptr;
}

std::string OperationNames()
{
    std::string names;
    for (const TOperation& op : Operations())
        names += (names.empty() ? "" : ", ") + std::string(op.Name);
    return names;
}

void RunOperation(const TOperation& Operation, TImageDocument& Document, const TFilterSettings& Settings,
                  const TConvolutionMatrix& Matrix)
{
    Operation.Call(Document, Settings, Matrix);
}

void CheckSettingsConsistent(const TFilterSettings& Settings, const std::string& Where)
{
    if (Settings.InputMin >= Settings.InputMax)
        throw EOperationError(Where + "InputMin (" + std::to_string(Settings.InputMin) +
                              ") must be below InputMax (" + std::to_string(Settings.InputMax) +
                              ")");
    if (Settings.OutputMin >= Settings.OutputMax)
        throw EOperationError(Where + "OutputMin (" + std::to_string(Settings.OutputMin) +
                              ") must be below OutputMax (" + std::to_string(Settings.OutputMax) +
                              ")");
}
