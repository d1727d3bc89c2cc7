// Every special effect on every small shape, at the ends of its ranges: no
// access outside the picture (run under the sanitizers) and samples in range.
#include "Convolution.h"
#include "DiffuseGlow.h"
#include "EdgeDetect.h"
#include "Emboss.h"
#include "Fixtures.h"
#include "Icey.h"
#include "Light.h"
#include "Painting.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Fixture;

TEST(EffectsShapes, SmallAndOddPicturesStayInRange)
{
    TConvolutionMatrix sharpen;
    // The 24 coefficients of -1 and the 40 at index 12, the centre of the 5 x 5 matrix, add up to
    // 16, the divisor, so the weights sum to one. A single 4095 among zeros would give 40 x 4095
    // div 16 = 10237, which has to be limited.
    std::fill(sharpen.Coefficients, sharpen.Coefficients + 25, -1);
    sharpen.Coefficients[12] = 40;
    sharpen.Divide = 16;
    using TRun = std::function<void(TPixelArray&, int, int)>;
    // A failure message names the run by its index in this array, so the order matters when
    // reading one.
    const TRun runs[] = {
        [&](TPixelArray& p, int w, int h) { TConvolution().Apply(p, w, h, sharpen); },
        [](TPixelArray& p, int w, int h) {
        TLight().Apply(p, w, h, 100, 100, 100, 100, 100, 100, -7, 9);
        },
        [](TPixelArray& p, int w, int h) { TLight().Apply(p, w, h, 0, 100, 100, 0, 100, 0, 0, 0); },
        [](TPixelArray& p, int w, int h) { TDiffuseGlow().Apply(p, w, h, 100, 0, 100); },
        [](TPixelArray& p, int w, int h) { TEdgeDetect().Apply(p, w, h, 100, 16, 100); },
        [](TPixelArray& p, int w, int h) { TEdgeDetect().Apply(p, w, h, 100, 2, 60); },
        [](TPixelArray& p, int w, int h) {
        // The four types work in turn on one picture, each on the previous result; samples are
        // checked only after the last.
        for (int t = 0; t < 4; ++t)
            TEmboss().Apply(p, w, h, 16, 100, t);
    },
               [](TPixelArray& p, int w, int h) { TIcey().Apply(p, w, h, 16, 100); },
               [](TPixelArray& p, int w, int h) { TIcey().Apply(p, w, h, 2, 37); },
               [](TPixelArray& p, int w, int h) {
        for (int k = 1; k <= 4; ++k)
            TPainting().Apply(p, w, h, k);
    },
        };
    for (int w : {1, 2, 3, 4, 5, 17, 33})
        for (int h : {1, 2, 3, 4, 5, 17, 33})
            for (size_t i = 0; i < std::size(runs); ++i) {
                // A fresh picture for each run keeps one effect's output from feeding the next.
                TPixelArray planes = Textured(w, h);
                runs[i](planes, w, h);
                // Checking the upper bound also catches small negative results: -1 stored as an
                // unsigned 16-bit sample reads 65535.
                for (int p = 0; p < 3; ++p)
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            ASSERT_LE(planes(p, y, x), 4095)
                                << "run " << i << " " << w << " x " << h;
            }
}
