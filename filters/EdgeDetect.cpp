/*
 * Replaces colour by the scaled difference between each pixel and its blurred surroundings. Apply
 * has the blur write its sums to a separate buffer, because BlendEdges compares them with the
 * input samples still in Planes and overwrites those as it goes. The public Blur works in place
 * instead and is not a step of Apply.
 */
#include "EdgeDetect.h"

#include "common/Blend.h"
#include "common/BoxBlur.h"

#include <cstdlib>

void TEdgeDetect::Apply(TPixelArray& Planes, int Width, int Height, int EdgeAmount, int EdgeRadius,
                        int EdgeStrength)
{
    if (Width <= 0 || Height <= 0)
        return;
    // Only the sum of the three blurred planes is needed.
    TPlaneBuffer<uint16_t> blurredSums(static_cast<size_t>(Width) * Height);
    {
        // A radius below 1 counts as zero steps. The inner block ends the counter before blending,
        // which reports no progress.
        TProgressCounter progress(
            OnProgress, this,
            EdgeRadius < 1 ? 0 : BoxBlur::FourBoxBlurSteps(3, Width, Height, EdgeRadius), *Run);
        BoxBlur::BlurredSums(Planes, Width, Height, EdgeRadius, progress, blurredSums.data());
    }
    BlendEdges(*Run, Planes, blurredSums.data(), Width, Height, EdgeAmount, EdgeRadius,
               EdgeStrength);
}

void TEdgeDetect::Blur(TPixelArray& Planes, int Radius, int Width, int Height)
{
    if (Width <= 0 || Height <= 0 || Radius < 1)
        return;
    TProgressCounter progress(OnProgress, this, BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius),
                              *Run);
    BoxBlur::FourBoxBlur(Planes, Width, Height, Radius, 100, progress);
}

// E = |D x EdgeRadius x EdgeAmount div 100|, limited to 4095, where D is the
// summed colour difference to the blurred copy; E is blended over all planes.
void TEdgeDetect::BlendEdges(const TRunContext& Run, TPixelArray& Planes,
                             const uint16_t* BlurredSums, int Width, int Height, int EdgeAmount,
                             int EdgeRadius, int EdgeStrength)
{
    // A zero radius or amount makes the scale 0, so every edge value is 0.
    const int64_t scale = static_cast<int64_t>(EdgeRadius) * EdgeAmount;
    ForEachRow(Run, Height, 4 * int64_t(Width), [&](int y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        const uint16_t* blurred = BlurredSums + static_cast<size_t>(y) * Width;
        for (int x = 0; x < Width; ++x) {
            // All three samples are read before any is overwritten below. The sum is at most 3 x
            // 4095 = 12285.
            const int64_t difference = (r[x] + g[x] + b[x]) - blurred[x];
            // Dropping the sign makes both sides of an edge bright. With radius 4 and amount 50
            // the scale is 200, so a difference of -30 gives |-6000 / 100| = 60; a flat area gives
            // 0 and blends toward black.
            const int64_t magnitude = std::abs(difference * scale / 100);
            const int edge = static_cast<int>(std::min<int64_t>(magnitude, MaxSample));
            r[x] = static_cast<uint16_t>(Blend::ByPercent(r[x], edge, EdgeStrength));
            g[x] = static_cast<uint16_t>(Blend::ByPercent(g[x], edge, EdgeStrength));
            b[x] = static_cast<uint16_t>(Blend::ByPercent(b[x], edge, EdgeStrength));
        }
    });
}
