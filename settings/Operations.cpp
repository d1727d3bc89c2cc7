#include "Operations.h"

namespace {

using D = TActiveImage;
using S = TActiveGUI;
using M = TConvolutionMatrix;

// Each entry's call hands the document the step's values in the order its
// Apply operation takes them. An entry whose document operation is missing
// holds nullptr and is refused by RunOperation.
std::vector<TOperation> BuildRegistry()
{
    return {
        {"brightness-contrast", 0, {"Brightness", "Contrast", "MaximizeLuminance"},
         nullptr},
        {"hue-saturation", 1, {"Hue", "Saturation", "HighQuality", "MaximizeChrominance"},
         nullptr},
        {"sharpen-blur", 2, {"Sharpness", "SharpenBlurRadius", "SharpenBlurType", "SmartTolerance"},
         nullptr},
        {"levels", 3,
         {"InputMin", "InputMax", "InputGamma", "OutputMin", "OutputMax", "OutputGamma",
          "LevelsChannel"},
         nullptr},
        {"resize-crop", 4,
         {"NewWidth", "NewHeight", "ResizeMode", "LeftCrop", "RightCrop", "TopCrop", "BottomCrop"},
         nullptr},
        {"rotation", 5, {"PreciseRotation", "RoughRotation", "HorizontalMirror", "VerticalMirror"},
         nullptr},
        {"red-eye", 6, {"EyeX", "EyeY"}, nullptr, false},
        {"denoise", 7, {"DeNoiseStrength"}, nullptr},
        {"artifact-removal", 8, {"Deblock", "Dering", "FixChrominance"}, nullptr},
        {"equalize", 9, {"EqualizeMode", "EqualizeStrength"}, nullptr},
        {"auto-sharpness", 10, {"AutoProcessStrength"}, nullptr},
        {"auto-region", 11, {"AutoProcessStrength"}, nullptr},
        {"convolution", 12, {MatrixFieldName},
         [](D& d, const S&, const M& m) { d.ApplyConvolution(m); }},
        {"lighting", 13,
         {"AmbienceIntensity", "BumpMapHeight", "GlowIntensity", "GlowRadius", "LightIntensity",
          "LightRadius"},
         [](D& d, const S& s, const M&) {
             d.ApplyLight(s.AmbienceIntensity, s.BumpMapHeight, s.GlowIntensity, s.GlowRadius,
                          s.LightIntensity, s.LightRadius);
         }},
        {"diffuse-glow", 14, {"GlowAmount", "ClearAmount", "GlowStrength"}, nullptr},
        {"edge-detect", 15, {"EdgeAmount", "EdgeRadius", "EdgeStrength"}, nullptr},
        {"emboss", 16, {"EmbossRadius", "EmbossStrength", "EmbossType"}, nullptr},
        {"icey", 17, {"IceyRadius", "ColorizationStrength"},
         [](D& d, const S& s, const M&) { d.ApplyIcey(s.IceyRadius, s.ColorizationStrength); }},
        {"painting", 18, {"PaintingBrushRadius"}, nullptr},
    };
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

void RunOperation(const TOperation& Operation, TActiveImage& Document, const TActiveGUI& Settings,
                  const TConvolutionMatrix& Matrix)
{
    if (!Operation.Call)
        throw EOperationError("operation " + std::string(Operation.Name) +
                              " is not available yet");
    Operation.Call(Document, Settings, Matrix);
}

TConvolutionMatrix DefaultMatrix()
{
    TConvolutionMatrix matrix;
    matrix.Coefficients[12] = 100;
    matrix.Divide = 100;
    return matrix;
}

void CheckSettingsConsistent(const TActiveGUI& Settings, const std::string& Where)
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
