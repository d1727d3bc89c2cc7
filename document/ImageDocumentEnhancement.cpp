// Document operations of the enhancement tools: red eye, noise removal,
// compression artifact removal, equalize, automatic sharpness and automatic
// region equalisation. Each runs its filter in the plain Apply and Preview
// patterns.
#include "ImageDocument.h"

// Passes the settings of each enhancement to its filter through ApplyPattern or PreviewPattern,
// with no range check or conversion on the way. Both methods of a pair must pass identical
// settings, or the preview would show something other than what Apply produces. No state is kept
// here between calls, so a Preview need not come before its Apply.
void TImageDocument::ApplyRedEye(int X, int Y)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        // The point goes before the size in this filter's argument list, so the lambda spells out
        // the order.
        RedEye.Apply(planes, X, Y, width, height);
    });
}

void TImageDocument::PreviewRedEye(int X, int Y)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        RedEye.Apply(planes, X, Y, width, height);
    });
}

void TImageDocument::ApplyDeNoise(int Strength)
{
    ApplyPattern(FilterRun(DeNoise, Strength));
}

void TImageDocument::PreviewDeNoise(int Strength)
{
    PreviewPattern(FilterRun(DeNoise, Strength));
}

void TImageDocument::ApplyArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    // Three bools in a row: the compiler would not notice a changed order.
    ApplyPattern(FilterRun(CAR, Deblock, Dering, FixChrominance));
}

void TImageDocument::PreviewArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    PreviewPattern(FilterRun(CAR, Deblock, Dering, FixChrominance));
}

void TImageDocument::ApplyEqualize(int Mode, int Strength)
{
    ApplyPattern(FilterRun(Equalize, Mode, Strength));
}

void TImageDocument::PreviewEqualize(int Mode, int Strength)
{
    PreviewPattern(FilterRun(Equalize, Mode, Strength));
}

void TImageDocument::ApplyAutoSharpness(int Strength)
{
    ApplyPattern(FilterRun(AutoSharpness, Strength));
}

void TImageDocument::PreviewAutoSharpness(int Strength)
{
    PreviewPattern(FilterRun(AutoSharpness, Strength));
}

void TImageDocument::ApplyAutoRegion(int Strength)
{
    ApplyPattern(FilterRun(AutoRegion, Strength));
}

void TImageDocument::PreviewAutoRegion(int Strength)
{
    PreviewPattern(FilterRun(AutoRegion, Strength));
}
