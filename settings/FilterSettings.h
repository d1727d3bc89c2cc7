// The settings record: plain data, one value for every filter control of the
// main window, whether the last update changed it, and the caption text its
// group box shows.
//
// The record starts with every field zero, false or empty. The window feeds
// it through the settings table's setters on every control change and then
// reads the changed flags; Apply, Preview and the batch take filter settings
// from a record only. Ranges, defaults, control names and setters of the
// fields are declared once, in SettingsTable.h. What the window shows and
// remembers besides (pages, zoom, toolbar, recent files) is the window's own.
#pragma once

#include <cstdint>
#include <string>

class TFilterSettings {
public:
    int32_t AmbienceIntensity = 0;
    bool AmbienceIntensityChanged = false;
    std::string AmbienceIntensityCaption;
    int32_t AutoProcessStrength = 0;
    bool AutoProcessStrengthChanged = false;
    std::string AutoProcessStrengthCaption;
    int32_t ArtisticFilter = 0;
    bool MaximizeLuminance = false;
    bool MaximizeLuminanceChanged = false;
    int32_t Brightness = 0;
    bool BrightnessChanged = false;
    std::string BrightnessCaption;
    int32_t BumpMapHeight = 0;
    bool BumpMapHeightChanged = false;
    std::string BumpMapHeightCaption;
    int32_t Contrast = 0;
    bool ContrastChanged = false;
    std::string ContrastCaption;
    int32_t BottomCrop = 0;
    bool BottomCropChanged = false;
    std::string BottomCropCaption;
    int32_t LeftCrop = 0;
    bool LeftCropChanged = false;
    std::string LeftCropCaption;
    int32_t RightCrop = 0;
    bool RightCropChanged = false;
    std::string RightCropCaption;
    int32_t TopCrop = 0;
    bool TopCropChanged = false;
    std::string TopCropCaption;
    bool Deblock = false;
    int32_t DeNoiseStrength = 0;
    bool DeNoiseStrengthChanged = false;
    std::string DeNoiseStrengthCaption;
    bool Dering = false;
    int32_t ClearAmount = 0;
    bool ClearAmountChanged = false;
    std::string ClearAmountCaption;
    int32_t GlowAmount = 0;
    bool GlowAmountChanged = false;
    std::string GlowAmountCaption;
    int32_t GlowStrength = 0;
    bool GlowStrengthChanged = false;
    std::string GlowStrengthCaption;
    int32_t EdgeAmount = 0;
    bool EdgeAmountChanged = false;
    std::string EdgeAmountCaption;
    int32_t EdgeRadius = 0;
    bool EdgeRadiusChanged = false;
    std::string EdgeRadiusCaption;
    int32_t EdgeStrength = 0;
    bool EdgeStrengthChanged = false;
    std::string EdgeStrengthCaption;
    int32_t EmbossRadius = 0;
    bool EmbossRadiusChanged = false;
    std::string EmbossRadiusCaption;
    int32_t EmbossStrength = 0;
    bool EmbossStrengthChanged = false;
    std::string EmbossStrengthCaption;
    int32_t EmbossType = 0;
    int32_t EqualizeMode = 0;
    int32_t EqualizeStrength = 0;
    bool EqualizeStrengthChanged = false;
    std::string EqualizeStrengthCaption;
    bool FixChrominance = false;
    int32_t GlowIntensity = 0;
    bool GlowIntensityChanged = false;
    std::string GlowIntensityCaption;
    int32_t GlowRadius = 0;
    bool GlowRadiusChanged = false;
    std::string GlowRadiusCaption;
    bool HorizontalMirror = false;
    bool HorizontalMirrorChanged = false;
    bool HighQuality = false;
    bool MaximizeChrominance = false;
    bool MaximizeChrominanceChanged = false;
    int32_t Hue = 0;
    bool HueChanged = false;
    std::string HueCaption;
    int32_t ColorizationStrength = 0;
    bool ColorizationStrengthChanged = false;
    std::string ColorizationStrengthCaption;
    int32_t IceyRadius = 0;
    bool IceyRadiusChanged = false;
    std::string IceyRadiusCaption;
    int32_t LevelsChannel = 0;
    bool LevelsChannelChanged = false;
    int32_t InputGamma = 0;
    bool InputGammaChanged = false;
    int32_t LightIntensity = 0;
    bool LightIntensityChanged = false;
    std::string LightIntensityCaption;
    int32_t LightRadius = 0;
    bool LightRadiusChanged = false;
    std::string LightRadiusCaption;
    int32_t InputMax = 0;
    bool InputMaxChanged = false;
    int32_t InputMin = 0;
    bool InputMinChanged = false;
    int32_t OutputGamma = 0;
    bool OutputGammaChanged = false;
    int32_t OutputMax = 0;
    bool OutputMaxChanged = false;
    int32_t OutputMin = 0;
    bool OutputMinChanged = false;
    int32_t NewHeight = 0;
    bool NewHeightChanged = false;
    std::string NewHeightText;
    int32_t NewWidth = 0;
    bool NewWidthChanged = false;
    std::string NewWidthText;
    int32_t PaintingBrushRadius = 0;
    bool PaintingBrushRadiusChanged = false;
    std::string PaintingBrushRadiusCaption;
    int32_t PreciseRotation = 0;
    bool PreciseRotationChanged = false;
    std::string PreciseRotationCaption;
    int32_t EyeX = 0;
    int32_t EyeY = 0;
    int32_t ResizeMode = 0;
    int32_t RoughRotation = 0;
    bool RoughRotationChanged = false;
    int32_t Saturation = 0;
    bool SaturationChanged = false;
    std::string SaturationCaption;
    int32_t SharpenBlurRadius = 0;
    bool SharpenBlurRadiusChanged = false;
    std::string SharpenBlurRadiusCaption;
    int32_t SmartTolerance = 0;
    bool SmartToleranceChanged = false;
    std::string SmartToleranceCaption;
    int32_t SharpenBlurType = 0;
    bool SharpenBlurTypeChanged = false;
    int32_t Sharpness = 0;
    bool SharpnessChanged = false;
    std::string SharpnessCaption;
    bool VerticalMirror = false;
    bool VerticalMirrorChanged = false;
};
