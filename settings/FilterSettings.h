// The settings record: one plain value for every filter control of the main
// window, whether the last update changed it, and the caption text its group
// box shows; plus a few items of main-window state (render target, resize
// aspect ratio, recent files, zoom, toolbar, batch recording, red-eye pick).
//
// The record starts with every field zero, false or empty. The window feeds
// it through the setters on every control change and then reads the changed
// flags; Apply, Preview and the batch take filter settings from a record only.
// Ranges, defaults and control names of the fields are declared once, in
// SettingsTable.h.
#pragma once

#include <cstdint>
#include <string>

// A valid integer of an edit or a command line: an optional sign and decimal
// digits only, within 32 bits (no blanks, no other notations, not empty).
bool ParseInteger(const std::string& Text, int32_t& Value);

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
    bool CropPreviewSuspended = false;
    int32_t RenderTarget = 0;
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
    int32_t AdjustmentPage = 0;
    bool AdjustmentPageChanged = false;
    int32_t ColorizationStrength = 0;
    bool ColorizationStrengthChanged = false;
    std::string ColorizationStrengthCaption;
    int32_t IceyRadius = 0;
    bool IceyRadiusChanged = false;
    std::string IceyRadiusCaption;
    double AspectRatio = 0.0;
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
    int32_t MainPage = 0;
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
    std::string RecentFile1;
    std::string RecentFile2;
    std::string RecentFile3;
    std::string RecentFile4;
    std::string RecentFile5;
    int32_t RecentCount = 0;
    bool BatchRecording = false;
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
    bool SmartBlurSelected = false;
    std::string SmartToleranceCaption;
    int32_t SharpenBlurType = 0;
    bool SharpenBlurTypeChanged = false;
    bool EyeSelection = false;
    int32_t Sharpness = 0;
    bool SharpnessChanged = false;
    std::string SharpnessCaption;
    bool ToolbarVisible = false;
    bool ToolbarToggled = false;
    bool VerticalMirror = false;
    bool VerticalMirrorChanged = false;
    bool ZoomChanged = false;
    int32_t ZoomIndex = 0;
    int32_t ZoomPercent = 0;

    // ---- Caption kind: an equal value clears the changed flag and leaves
    // the caption; a new one is stored, flagged and captioned.
    void SetAmbienceIntensity(int N);
    void SetAutoProcessStrength(int N);
    void SetBrightness(int N);
    void SetBumpMapHeight(int N);
    void SetContrast(int N);
    void SetDeNoiseStrength(int N);
    void SetClearAmount(int N);
    void SetGlowAmount(int N);
    void SetGlowStrength(int N);
    void SetEdgeAmount(int N);
    void SetEdgeRadius(int N);
    void SetEdgeStrength(int N);
    void SetEmbossRadius(int N);
    void SetEmbossStrength(int N);
    void SetEqualizeStrength(int N);
    void SetGlowIntensity(int N);
    void SetGlowRadius(int N);
    void SetHue(int N);
    void SetColorizationStrength(int N);
    void SetIceyRadius(int N);
    void SetLightIntensity(int N);
    void SetLightRadius(int N);
    void SetPaintingBrushRadius(int N);
    void SetPreciseRotation(int N);
    void SetSaturation(int N);
    void SetSharpenBlurRadius(int N);
    void SetSmartTolerance(int N);
    void SetSharpness(int N);
    // Crop kind: captions for 0 ("No crop"), 1 ("1 pixel") and more.
    void SetBottomCrop(int N);
    void SetLeftCrop(int N);
    void SetRightCrop(int N);
    void SetTopCrop(int N);
    // ---- Plain kind: the caption kind without a caption.
    void SetAdjustmentPage(int N);
    void SetLevelsChannel(int N);
    void SetInputGamma(int N);
    void SetOutputGamma(int N);
    void SetRoughRotation(int N);
    // Plain kind; a change also sets SmartBlurSelected to (N = 3).
    void SetSharpenBlurType(int N);
    // ---- Toggle kind: changed := new xor stored, then stored.
    void SetMaximizeLuminance(bool N);
    void SetHorizontalMirror(bool N);
    void SetMaximizeChrominance(bool N);
    void SetVerticalMirror(bool N);
    // ---- Level pair kind: the partner moves, unflagged, so that the minimum
    // stays below the maximum.
    void SetInputMax(int N);
    void SetInputMin(int N);
    void SetOutputMax(int N);
    void SetOutputMin(int N);
    // ---- Edit kind: a text that is not an integer falls back to the stored
    // text; the caller writes the stored text back into the edit.
    void SetNewHeight(const std::string& Text);
    void SetNewWidth(const std::string& Text);
    // ---- Window state.
    // Always flags a change, even for the page already shown; MainPage := 0.
    void ShowAdjustmentPage(int N);
    void SetToolbarToggle(bool Toggle);
    // ZoomPercent := 25 shl N on a change.
    void SetZoom(int N);

    // Copies from Source every filter setting a batch step needs and nothing
    // else (no flags, captions, pages, eye position, zoom, recent files or
    // other window state).
    void CopyFrom(const TFilterSettings& Source);
};
