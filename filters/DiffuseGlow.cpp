/*
 * Adds a blurred mask of the picture's bright areas to its colour planes. Apply builds one mask
 * from the unchanged planes, blurs it in place and then adds it to each plane, so the mask must be
 * complete before AddGlow overwrites the first sample.
 */
#include "DiffuseGlow.h"

#include "common/Blend.h"
#include "common/BoxBlur.h"

#include <algorithm>

int TDiffuseGlow::Threshold(int ClearAmount)
{
    return ClearAmount * 2027 / 100;
}

int TDiffuseGlow::Gain(int GlowAmount, int ClearAmount)
{
    // Stays positive for percentages 0..100: the smallest value is 4095 - 2047 - 2027 = 21. With
    // both amounts at 50 it is 4095 - 1023 - 1013 = 2059.
    return MaxSample - (100 - GlowAmount) * 2047 / 100 - Threshold(ClearAmount);
}

void TDiffuseGlow::Apply(TPixelArray& Planes, int Width, int Height, int GlowAmount,
                         int ClearAmount, int GlowStrength)
{
    if (Width <= 0 || Height <= 0)
        return;
    std::vector<uint16_t> mask(static_cast<size_t>(Width) * static_cast<size_t>(Height), 0);
    BuildMask(*Run, Planes, Width, Height, GlowAmount, ClearAmount, mask);
    Blur(mask, Width, Height);
    AddGlow(*Run, Planes, Width, Height, mask, GlowStrength);
}

void TDiffuseGlow::Blur(std::vector<uint16_t>& Mask, int Width, int Height)
{
    if (Width <= 0 || Height <= 0)
        return;
    TProgressCounter progress(OnProgress, this,
                              BoxBlur::FourBoxBlurSteps(1, Width, Height, GlowRadius), *Run);
    // The view borrows the mask's memory with Width as its row stride, so the vector must not be
    // resized while the blur runs.
    const BoxBlur::TPlaneView view{Mask.data(), Width};
    BoxBlur::FourBoxBlur(&view, 1, Width, Height, GlowRadius, 100, progress);
}

// The brightness above the threshold, scaled by the gain; GlowAmount 100 with
// ClearAmount 0 gives the brightness itself.
void TDiffuseGlow::BuildMask(const TRunContext& Run, const TPixelArray& Planes, int Width,
                             int Height, int GlowAmount, int ClearAmount,
                             std::vector<uint16_t>& Mask)
{
    const int threshold = Threshold(ClearAmount);
    const int gain = Gain(GlowAmount, ClearAmount);
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        const uint16_t* r = Planes.Row(0, y);
        const uint16_t* g = Planes.Row(1, y);
        const uint16_t* b = Planes.Row(2, y);
        uint16_t* m = Mask.data() + static_cast<size_t>(y) * Width;
        for (int x = 0; x < Width; ++x) {
            const int brightness = (r[x] + g[x] + b[x]) / 3;
            // With both amounts at 50, brightness 3000 gives (3000 - 1013) x 2059 div 4095 = 999.
            // Below the threshold the product is negative and has to be clamped before the
            // unsigned cast, or it would wrap to a large value.
            m[x] = static_cast<uint16_t>(ClampSample((brightness - threshold) * gain / MaxSample));
        }
    });
}

void TDiffuseGlow::AddGlow(const TRunContext& Run, TPixelArray& Planes, int Width, int Height,
                           const std::vector<uint16_t>& Mask, int GlowStrength)
{
    for (int p = 0; p < 3; ++p)
        ForEachRow(Run, Height, Width, [&](int y) {
            uint16_t* row = Planes.Row(p, y);
            const uint16_t* m = Mask.data() + static_cast<size_t>(y) * Width;
            for (int x = 0; x < Width; ++x) {
                // The sum is limited before blending, so 3500 + 999 becomes 4095.
                const int glowing = std::min(row[x] + m[x], MaxSample);
                row[x] = static_cast<uint16_t>(Blend::ByPercent(row[x], glowing, GlowStrength));
            }
        });
}
