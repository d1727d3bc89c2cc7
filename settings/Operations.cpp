#include "Operations.h"

namespace {

using D = TActiveImage;
using S = TActiveGUI;
using M = TConvolutionMatrix;

// Each entry's call hands the document the step's values in the order its
// Apply operation takes them.
std::vector<TOperation> BuildRegistry()
{
    return {
        {"brightness-contrast", 0, {"Brightness", "Contrast", "MaximizeLuminance"},
         [](D& d, const S& s, const M&) {
             d.ApplyBrightnessContrast(s.Brightness, s.Contrast, s.MaximizeLuminance);
         }},
        {"hue-saturation", 1, {"Hue", "Saturation", "HighQuality", "MaximizeChrominance"},
         [](D& d, const S& s, const M&) {
             d.ApplyHueSaturation(s.Hue, s.Saturation, s.HighQuality, s.MaximizeChrominance);
         }},
        {"sharpen-blur", 2, {"Sharpness", "SharpenBlurRadius", "SharpenBlurType", "SmartTolerance"},
         [](D& d, const S& s, const M&) {
             d.ApplySharpenBlur(s.Sharpness, s.SharpenBlurRadius, s.SharpenBlurType,
                                s.SmartTolerance);
         }},
        {"levels", 3,
         {"InputMin", "InputMax", "InputGamma", "OutputMin", "OutputMax", "OutputGamma",
          "LevelsChannel"},
         [](D& d, const S& s, const M&) {
             d.ApplyLevels(s.InputMin, s.InputMax, s.InputGamma, s.OutputMin, s.OutputMax,
                           s.OutputGamma, s.LevelsChannel);
         }},
        {"resize-crop", 4,
         {"NewWidth", "NewHeight", "ResizeMode", "LeftCrop", "RightCrop", "TopCrop", "BottomCrop"},
         [](D& d, const S& s, const M&) {
             d.ApplyResizeCrop(s.NewWidth, s.NewHeight, s.ResizeMode, s.LeftCrop, s.RightCrop,
                               s.TopCrop, s.BottomCrop);
         }},
        {"rotation", 5, {"PreciseRotation", "RoughRotation", "HorizontalMirror", "VerticalMirror"},
         [](D& d, const S& s, const M&) {
             d.ApplyRotation(s.PreciseRotation, s.RoughRotation, s.HorizontalMirror,
                             s.VerticalMirror);
         }},
        {"red-eye", 6, {"EyeX", "EyeY"},
         [](D& d, const S& s, const M&) { d.ApplyRedEye(s.EyeX, s.EyeY); }, false},
        {"denoise", 7, {"DeNoiseStrength"},
         [](D& d, const S& s, const M&) { d.ApplyDeNoise(s.DeNoiseStrength); }},
        {"artifact-removal", 8, {"Deblock", "Dering", "FixChrominance"},
         [](D& d, const S& s, const M&) {
             d.ApplyArtifactRemoval(s.Deblock, s.Dering, s.FixChrominance);
         }},
        {"equalize", 9, {"EqualizeMode", "EqualizeStrength"},
         [](D& d, const S& s, const M&) { d.ApplyEqualize(s.EqualizeMode, s.EqualizeStrength); }},
        {"auto-sharpness", 10, {"AutoProcessStrength"},
         [](D& d, const S& s, const M&) { d.ApplyAutoSharpness(s.AutoProcessStrength); }},
        {"auto-region", 11, {"AutoProcessStrength"},
         [](D& d, const S& s, const M&) { d.ApplyAutoRegion(s.AutoProcessStrength); }},
        {"convolution", 12, {MatrixFieldName},
         [](D& d, const S&, const M& m) { d.ApplyConvolution(m); }},
        {"lighting", 13,
         {"AmbienceIntensity", "BumpMapHeight", "GlowIntensity", "GlowRadius", "LightIntensity",
          "LightRadius"},
         [](D& d, const S& s, const M&) {
             d.ApplyLight(s.AmbienceIntensity, s.BumpMapHeight, s.GlowIntensity, s.GlowRadius,
                          s.LightIntensity, s.LightRadius);
         }},
        {"diffuse-glow", 14, {"GlowAmount", "ClearAmount", "GlowStrength"},
         [](D& d, const S& s, const M&) {
             d.ApplyDiffuseGlow(s.GlowAmount, s.ClearAmount, s.GlowStrength);
         }},
        {"edge-detect", 15, {"EdgeAmount", "EdgeRadius", "EdgeStrength"},
         [](D& d, const S& s, const M&) {
             d.ApplyEdgeDetect(s.EdgeAmount, s.EdgeRadius, s.EdgeStrength);
         }},
        {"emboss", 16, {"EmbossRadius", "EmbossStrength", "EmbossType"},
         [](D& d, const S& s, const M&) {
             d.ApplyEmboss(s.EmbossRadius, s.EmbossStrength, s.EmbossType);
         }},
        {"icey", 17, {"IceyRadius", "ColorizationStrength"},
         [](D& d, const S& s, const M&) { d.ApplyIcey(s.IceyRadius, s.ColorizationStrength); }},
        {"painting", 18, {"PaintingBrushRadius"},
         [](D& d, const S& s, const M&) { d.ApplyPainting(s.PaintingBrushRadius); }},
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
