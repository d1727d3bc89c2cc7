// Document operations of the enhancement tools: red eye, noise removal,
// compression artifact removal, equalize, automatic sharpness and automatic
// region equalisation. Each runs its filter in the plain Apply and Preview
// patterns.
#include "ActiveImage.h"

// Passes the settings of each enhancement tool to its filter object, with the same filter call
// behind Apply and Preview, so both compute alike from equal settings. They differ in what happens
// to the planes afterwards: an Apply keeps them as the working image and a Preview releases them
// once shown. No undo step is stored in these bodies; a caller that wants one calls StoreUndoStep
// before the Apply.
void TActiveImage::ApplyRedEye(int X, int Y)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        // This filter takes the picked pixel before the size, unlike the others here; all four are
        // ints, so a mix-up would still compile.
        RedEye.Apply(planes, X, Y, width, height);
    });
}

void TActiveImage::PreviewRedEye(int X, int Y)
{
    // The copy is not scaled, so X and Y are working image pixels here too.
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        RedEye.Apply(planes, X, Y, width, height);
    });
}

void TActiveImage::ApplyDeNoise(int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        DeNoise.Apply(planes, width, height, Strength);
    });
}

void TActiveImage::PreviewDeNoise(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        DeNoise.Apply(planes, width, height, Strength);
    });
}

void TActiveImage::ApplyArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    // With all three flags false the filter is still called and the result is still committed and
    // reported.
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        CAR.Apply(planes, width, height, Deblock, Dering, FixChrominance);
    });
}

void TActiveImage::PreviewArtifactRemoval(bool Deblock, bool Dering, bool FixChrominance)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        CAR.Apply(planes, width, height, Deblock, Dering, FixChrominance);
    });
}

void TActiveImage::ApplyEqualize(int Mode, int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        Equalize.Apply(planes, width, height, Mode, Strength);
    });
}

void TActiveImage::PreviewEqualize(int Mode, int Strength)
{
    // Mode and Strength are both ints and go on as given, Mode first.
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        Equalize.Apply(planes, width, height, Mode, Strength);
    });
}

void TActiveImage::ApplyAutoSharpness(int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        AutoSharpness.Apply(planes, width, height, Strength);
    });
}

void TActiveImage::PreviewAutoSharpness(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        AutoSharpness.Apply(planes, width, height, Strength);
    });
}

void TActiveImage::ApplyAutoRegion(int Strength)
{
    ApplyPattern([&](TPixelArray& planes, int width, int height) {
        AutoRegion.Apply(planes, width, height, Strength);
    });
}

void TActiveImage::PreviewAutoRegion(int Strength)
{
    PreviewPattern([&](TPixelArray& planes, int width, int height) {
        AutoRegion.Apply(planes, width, height, Strength);
    });
}
