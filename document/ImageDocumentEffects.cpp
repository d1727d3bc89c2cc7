// Document operations of the special effects: convolution, lighting with its
// light position, and the artistic filters. Each runs its filter in the
// plain Apply and Preview patterns.
#include "ImageDocument.h"

#include <cmath>

// Binds each effect's settings into a callable and hands it to ApplyPattern or PreviewPattern,
// which supply the planes with their width and height. An Apply method and its Preview partner
// pass the same settings in the same order to the same filter member, so a change to one belongs
// in the other too. The light position is the one setting that is not a parameter:
// SetLightPosition stores it in FLightX and FLightY, and both light operations read it from there,
// so it has to be set before they run.
void TImageDocument::ApplyConvolution(TConvolutionMatrix Matrix)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        Convolution.Apply(planes, width, height, Matrix);
    });
}

void TImageDocument::PreviewConvolution(TConvolutionMatrix Matrix)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        Convolution.Apply(planes, width, height, Matrix);
    });
}

void TImageDocument::ApplyLight(int Ambience, int BumpHeight, int GlowIntensity, int GlowRadius,
                                int LightIntensity, int LightRadius)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        // FLightX and FLightY are read through the captured this when the filter runs, while the
        // other settings are references to this method's parameters and are valid only until it
        // returns.
        Light.Apply(planes, width, height, Ambience, BumpHeight, GlowIntensity, GlowRadius,
                    LightIntensity, LightRadius, FLightX, FLightY);
    });
}

void TImageDocument::PreviewLight(int Ambience, int BumpHeight, int GlowIntensity, int GlowRadius,
                                  int LightIntensity, int LightRadius)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        Light.Apply(planes, width, height, Ambience, BumpHeight, GlowIntensity, GlowRadius,
                    LightIntensity, LightRadius, FLightX, FLightY);
    });
}

// Takes a point on the small copy and stores it as half its distance from the image centre, in
// full-size pixels. With FWidth 800 and Scale 0.25, X = 150 gives 150 / 0.25 = 600, less 400 is
// 200, so FLightX becomes 100. The working image is not touched; only the small copy gets the
// marker.
void TImageDocument::SetLightPosition(int X, int Y, double Scale)
{
    // A scale that leaves no pixel of the small copy gives nothing to show
    // and no point to take the position from: the stored light stays.
    if (!(Scale > 0) || !ScaleToSmall(Scale))
        return;
    const int smallWidth = FSmallWidth;
    const int smallHeight = FSmallHeight;
    // Under the default rounding mode nearbyint takes halves to the even neighbour, so 2.5 gives 2
    // and 3.5 gives 4.
    auto round = [](double v) { return static_cast<int64_t>(std::nearbyint(v)); };

    int64_t x = X;
    int64_t y = Y;
    // A 0 means "keep this coordinate" and is replaced by the stored one, using the inverse of the
    // formula below: (2 x 100 + 400) x 0.25 = 150. Each axis is handled on its own.
    if (x == 0)
        x = round((2.0 * FLightX + (FWidth >> 1)) * Scale);
    if (y == 0)
        y = round((2.0 * FLightY + (FHeight >> 1)) * Scale);
    // A point past the right or bottom edge goes to the middle, not to the edge. Negative values
    // pass, and the marker loop clips them.
    if (x >= smallWidth)
        x = smallWidth >> 1;
    if (y >= smallHeight)
        y = smallHeight >> 1;
    // Still 0 here means that the stored light itself falls on column 0 of the copy; it too moves
    // to the middle.
    if (x == 0)
        x = smallWidth >> 1;
    if (y == 0)
        y = smallHeight >> 1;
    // The division by 2 truncates towards zero, so offsets of 201 and 200 both store 100.
    FLightX = static_cast<int32_t>((round(static_cast<double>(x) / Scale) - (FWidth >> 1)) / 2);
    FLightY = static_cast<int32_t>((round(static_cast<double>(y) / Scale) - (FHeight >> 1)) / 2);

    // White 3 x 3 block with a black centre, clipped to the copy.
    for (int64_t row = y - 1; row <= y + 1; ++row) {
        if (row < 0 || row >= smallHeight)
            continue;
        for (int64_t column = x - 1; column <= x + 1; ++column) {
            if (column < 0 || column >= smallWidth)
                continue;
            const uint16_t value = (row == y && column == x) ? 0 : MaxSample;
            for (int p = 0; p < 3; ++p)
                FSmallPlanes(p, static_cast<int>(row), static_cast<int>(column)) = value;
        }
    }
    CompleteSmall(TRenderTarget::LightPosition);
}

void TImageDocument::ApplyDiffuseGlow(int GlowAmount, int ClearAmount, int GlowStrength)
{
    // FilterRun takes the filter first, then its settings; all three are int, so a swapped pair
    // would still compile.
    ApplyPattern(FilterRun(DiffuseGlow, GlowAmount, ClearAmount, GlowStrength));
}

void TImageDocument::PreviewDiffuseGlow(int GlowAmount, int ClearAmount, int GlowStrength)
{
    PreviewPattern(FilterRun(DiffuseGlow, GlowAmount, ClearAmount, GlowStrength));
}

void TImageDocument::ApplyEdgeDetect(int EdgeAmount, int EdgeRadius, int EdgeStrength)
{
    ApplyPattern(FilterRun(EdgeDetect, EdgeAmount, EdgeRadius, EdgeStrength));
}

void TImageDocument::PreviewEdgeDetect(int EdgeAmount, int EdgeRadius, int EdgeStrength)
{
    PreviewPattern(FilterRun(EdgeDetect, EdgeAmount, EdgeRadius, EdgeStrength));
}

void TImageDocument::ApplyEmboss(int EmbossRadius, int EmbossStrength, int EmbossType)
{
    ApplyPattern(FilterRun(Emboss, EmbossRadius, EmbossStrength, EmbossType));
}

void TImageDocument::PreviewEmboss(int EmbossRadius, int EmbossStrength, int EmbossType)
{
    PreviewPattern(FilterRun(Emboss, EmbossRadius, EmbossStrength, EmbossType));
}

void TImageDocument::ApplyIcey(int IceyRadius, int Strength)
{
    ApplyPattern(FilterRun(Icey, IceyRadius, Strength));
}

void TImageDocument::PreviewIcey(int IceyRadius, int Strength)
{
    PreviewPattern(FilterRun(Icey, IceyRadius, Strength));
}

void TImageDocument::ApplyPainting(int BrushRadius)
{
    ApplyPattern(FilterRun(Painting, BrushRadius));
}

void TImageDocument::PreviewPainting(int BrushRadius)
{
    PreviewPattern(FilterRun(Painting, BrushRadius));
}
