// Document operations of the enhancement tools: red eye, noise removal,
// compression artifact removal, equalize, automatic sharpness and automatic
// region equalisation. Each runs its filter in the plain Apply and Preview
// patterns.
#include "ImageDocument.h"

void TImageDocument::ApplyRedEye(int X, int Y)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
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
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        DeNoise.Apply(planes, width, height, Strength);
    });
}

void TImageDocument::PreviewDeNoise(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        DeNoise.Apply(planes, width, height, Strength);
    });
}

void TImageDocument::ApplyArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        CAR.Apply(planes, width, height, Deblock, Dering, FixChrominance);
    });
}

void TImageDocument::PreviewArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        CAR.Apply(planes, width, height, Deblock, Dering, FixChrominance);
    });
}

void TImageDocument::ApplyEqualize(int Mode, int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        Equalize.Apply(planes, width, height, Mode, Strength);
    });
}

void TImageDocument::PreviewEqualize(int Mode, int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        Equalize.Apply(planes, width, height, Mode, Strength);
    });
}

void TImageDocument::ApplyAutoSharpness(int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        AutoSharpness.Apply(planes, width, height, Strength);
    });
}

void TImageDocument::PreviewAutoSharpness(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        AutoSharpness.Apply(planes, width, height, Strength);
    });
}

void TImageDocument::ApplyAutoRegion(int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        AutoRegion.Apply(planes, width, height, Strength);
    });
}

void TImageDocument::PreviewAutoRegion(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        AutoRegion.Apply(planes, width, height, Strength);
    });
}
