// The document's tone operations: brightness/contrast, hue/saturation, levels
// and the levels histogram, each in the Apply, Preview and quick-preview
// patterns.
#include "ImageDocument.h"

// ---- Brightness and contrast

void TImageDocument::ApplyBrightnessContrast(int Brightness, int Contrast, bool MaximizeLuminance)
{
    // The settings follow the order of BrightnessContrast.Apply after planes, width and height, as
    // the quick preview's direct call shows.
    ApplyPattern(FilterRun(BrightnessContrast, Brightness, Contrast, MaximizeLuminance));
}

void TImageDocument::PreviewBrightnessContrast(int Brightness, int Contrast, bool MaximizeLuminance)
{
    PreviewPattern(FilterRun(BrightnessContrast, Brightness, Contrast, MaximizeLuminance));
}

void TImageDocument::QuickPreviewBrightnessContrast(int Brightness, int Contrast,
                                                    bool MaximizeLuminance, double Scale)
{
    // Scale goes to the pattern alone; the filter gets the same settings as in Apply, and the
    // planes and size the pattern hands it.
    QuickPreviewPattern(TRenderTarget::BrightnessContrastPreview, Scale,
                        [&](TPixelArray& planes, int width, int height) {
        BrightnessContrast.Apply(planes, width, height, Brightness, Contrast, MaximizeLuminance);
    });
}

// ---- Hue and saturation
//
// The high-quality smoothing is weighted by how far the saturation is raised,
// so below or at 100 it could change nothing and is not run; the quick
// preview never runs it, to stay quick.

void TImageDocument::ApplyHueSaturation(int Hue, int Saturation, bool HighQuality,
                                        bool MaximizeChrominance)
{
    // With HighQuality set, a Saturation of 100 gives false and 101 gives true. The result is
    // passed as the filter's last argument, after MaximizeChrominance.
    const bool blurChrominance = HighQuality && Saturation > 100;
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        HueSaturation.Apply(planes, width, height, Hue, Saturation, MaximizeChrominance,
                            blurChrominance);
    });
}

void TImageDocument::PreviewHueSaturation(int Hue, int Saturation, bool HighQuality,
                                          bool MaximizeChrominance)
{
    // This has to stay the same test as in ApplyHueSaturation, or the preview would differ from
    // the applied result.
    const bool blurChrominance = HighQuality && Saturation > 100;
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        HueSaturation.Apply(planes, width, height, Hue, Saturation, MaximizeChrominance,
                            blurChrominance);
    });
}

// HighQuality is accepted but left unnamed because it has no effect here. Above 100 with
// HighQuality set, the quick preview can therefore differ from the full one.
void TImageDocument::QuickPreviewHueSaturation(int Hue, int Saturation, bool /*HighQuality*/,
                                               bool MaximizeChrominance, double Scale)
{
    QuickPreviewPattern(TRenderTarget::HueSaturationPreview, Scale,
                        [&](TPixelArray& planes, int width, int height) {
        HueSaturation.Apply(planes, width, height, Hue, Saturation, MaximizeChrominance, false);
    });
}

// ---- Levels

void TImageDocument::ApplyLevels(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                 int OutputMax, int OutputGamma, int Channel)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        // Channel is the last parameter of this method but comes straight after the planes in the
        // filter's list. All these values are int, so a mix-up would compile.
        Levels.Apply(planes, Channel, width, height, InputMin, InputMax, InputGamma, OutputMin,
                     OutputMax, OutputGamma);
    });
}

void TImageDocument::PreviewLevels(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                   int OutputMax, int OutputGamma, int Channel)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        Levels.Apply(planes, Channel, width, height, InputMin, InputMax, InputGamma, OutputMin,
                     OutputMax, OutputGamma);
    });
}

void TImageDocument::QuickPreviewLevels(int InputMin, int InputMax, int InputGamma, int OutputMin,
                                        int OutputMax, int OutputGamma, int Channel, double Scale)
{
    QuickPreviewPattern(TRenderTarget::LevelsPreview, Scale,
                        [&](TPixelArray& planes, int width, int height) {
        // The level limits and gammas are sample settings, not distances, so they need no
        // adjustment for Scale.
        Levels.Apply(planes, Channel, width, height, InputMin, InputMax, InputGamma, OutputMin,
                     OutputMax, OutputGamma);
    });
}

// The histogram picture is drawn in the preview copy, always 128 x 64.
void TImageDocument::DrawHistogram(int Channel)
{
    // Without a picture there is nothing to count. FWidth is also 0 after an in-place resize that
    // failed once the filter had taken the planes.
    if (FWidth <= 0)
        return;
    // SetSize takes the height first, while DrawHistogram and CompletePreview take the width
    // first.
    FPreviewPlanes.SetSize(TLevels::HistogramHeight, TLevels::HistogramWidth);
    // The counts come from the working image at its full size, so they do not include levels
    // settings that are only being previewed.
    TLevels::DrawHistogram(FPlanes, FPreviewPlanes, Channel, FWidth, FHeight);
    // The size passed on is that of the drawing, not of the document, and the target tells the
    // receiver that these planes are the histogram and not the picture.
    CompletePreview(TLevels::HistogramWidth, TLevels::HistogramHeight,
                    TRenderTarget::LevelsHistogram);
}
