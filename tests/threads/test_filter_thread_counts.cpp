// Every filter gives the same bytes at every thread count: each operation of
// the table runs at 1, 2, 3 and 7 threads on pictures of awkward sizes and
// on a photo crop large enough to be split into many row ranges and column
// strips, and the results are compared sample for sample with the result at
// one thread. The progress of every run is monotone and ends at exactly 1.
#include "ArtifactRemoval.h"
#include "AutoRegion.h"
#include "AutoSharpness.h"
#include "Convolution.h"
#include "DeNoise.h"
#include "DiffuseGlow.h"
#include "EdgeDetect.h"
#include "Emboss.h"
#include "Equalize.h"
#include "HueSaturation.h"
#include "Icey.h"
#include "Light.h"
#include "Painting.h"
#include "RedEye.h"
#include "ResizeCrop.h"
#include "SharpenBlur.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A picture and its size; an operation may change the size (resize, crop).
struct TPicture {
    // Indexed as plane, row, column, and constructed with the height before the width.
    TPixelArray Planes;
    int Width = 0;
    int Height = 0;
};

// One run of an operation on Picture with the given context; Progress goes
// to the filter's OnProgress.
using TOperation =
    std::function<void(TPicture& Picture, const TRunContext& Run, const TProgressEvent& Progress)>;

// Sets up a filter object of type F, runs Call on it.
template <typename F, typename Call>
TOperation With(Call call)
{
    // Each run gets a new filter object, so nothing is carried over from one thread count or
    // picture to the next. The context is only pointed to, so it must outlive the call. The
    // callable is copied into the returned operation because that outlives With.
    return [call](TPicture& picture, const TRunContext& run, const TProgressEvent& progress) {
        F filter;
        filter.Run = &run;
        // Filters without an OnProgress member still compile here. They report no fractions, and
        // the test then has no progress to check.
        if constexpr (requires { filter.OnProgress; })
            filter.OnProgress = progress;
        // The callables in the table take width and height by value, so operations made this way
        // leave the picture's size as it was. Resize below is the one that changes it.
        call(filter, picture.Planes, picture.Width, picture.Height);
    };
}

// Written apart from With because this filter holds the planes and the size itself: they are
// loaded into it, changed there and copied back at the end.
TOperation Resize(int Mode, int WidthPercent, int HeightPercent, bool CropFirst)
{
    return [=](TPicture& picture, const TRunContext& run, const TProgressEvent& progress) {
        TResizeCrop filter;
        filter.Run = &run;
        filter.OnProgress = progress;
        // Load receives the planes alone, so the size goes into the filter's fields first.
        filter.Width = picture.Width;
        filter.Height = picture.Height;
        filter.Load(picture.Planes);
        if (CropFirst)
            filter.Crop(3, 2, 1, 4);
        // The percentages apply to the filter's own size as it stands after any crop. Without a
        // crop, 17 x 13 at 170 and 60 percent becomes 28 x 7. The lower bound of 1 keeps a
        // one-pixel side from becoming 0, as 1 * 60 / 100 would.
        filter.Resize(std::max(1, filter.Width * WidthPercent / 100),
                      std::max(1, filter.Height * HeightPercent / 100), Mode);
        // The size is read back along with the planes, so the test can compare it across thread
        // counts too.
        picture = {filter.Planes, filter.Width, filter.Height};
    };
}

// The coefficients add up to 40 rather than to the divisor 27, and they follow no left-right or
// top-bottom symmetry.
TConvolutionMatrix Kernel()
{
    TConvolutionMatrix matrix;
    const int32_t coefficients[25] = {1,  -2, 3, -1, 0,  2, 4, -6, 1, 3,  -1, 5, 30,
                                      -4, 2,  0, 1,  -3, 2, 4, 1,  0, -2, 1,  -1};
    std::copy(coefficients, coefficients + 25, matrix.Coefficients);
    matrix.Divide = 27;
    matrix.Add = 40;
    return matrix;
}

// Each name goes with a closure that fixes the filter's parameters, and the name turns up in
// failure messages. The table is static, so it is built once and the returned reference stays
// valid. A new filter is covered as soon as it has an entry here.
const std::vector<std::pair<std::string, TOperation>>& Operations()
{
    using SB = TSharpenBlur;
    static const std::vector<std::pair<std::string, TOperation>> operations = {
        {"blur", With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.Blur(p, 5, 70, w, h); })},
        {"blur rows",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.BlurHorizontal(p, 3, 80, w, h); })},
        {"blur columns",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.BlurVertical(p, 4, 60, w, h); })},
        {"smart blur 8",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.SmartBlur(p, 8, 32, 90, w, h); })},
        {"smart blur 2",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.SmartBlur(p, 2, 256, 100, w, h); })},
        {"smart blur 20",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.SmartBlur(p, 20, 200, 60, w, h); })},
        {"sharpen",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.Sharpen(p, 4, 50, w, h); })},
        {"sharpen rows", With<SB>([](SB& f, TPixelArray& p, int w, int h) {
             f.SharpenHorizontal(p, 2, 70, w, h);
         })},
        {"sharpen columns",
         With<SB>([](SB& f, TPixelArray& p, int w, int h) { f.SharpenVertical(p, 3, 40, w, h); })},
        {"hue/saturation high quality",
         With<THueSaturation>(
             [](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 40, 150, true, true); })},
        {"hue/saturation plain", With<THueSaturation>([](auto& f, TPixelArray& p, int w, int h) {
             // Both closing flags are off here and on in the entry above, so the two entries cover
             // both settings.
             f.Apply(p, w, h, -90, 60, false, false);
         })},
        {"resize nearest", Resize(0, 170, 60, false)},
        {"resize interpolation", Resize(1, 45, 130, true)},
        {"resize smart", Resize(2, 210, 190, false)},
        {"red eye", With<TRedEye>([](auto& f, TPixelArray& p, int w, int h) {
             // Halving keeps the point inside every picture: 0, 0 for 1 x 1 and 8, 6 for 17 x 13.
             f.Apply(p, w / 2, h / 2, w, h);
         })},
        {"noise removal",
         With<TDeNoise>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 70); })},
        {"artifact removal", With<TArtifactRemoval>([](auto& f, TPixelArray& p, int w, int h) {
             f.Apply(p, w, h, true, true, true);
         })},
        {"equalize luminance",
         With<TEqualize>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 0, 80); })},
        {"equalize channels",
         With<TEqualize>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 1, 100); })},
        {"auto sharpness",
         With<TAutoSharpness>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 60); })},
        {"auto region",
         With<TAutoRegion>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 70); })},
        {"convolution", With<TConvolution>([](auto& f, TPixelArray& p, int w, int h) {
             // The matrix is built anew for each run, so no run can see changes made by another.
             f.Apply(p, w, h, Kernel());
         })},
        {"light", With<TLight>([](auto& f, TPixelArray& p, int w, int h) {
             f.Apply(p, w, h, 20, 60, 40, 80, 70, 150, 30, -20);
         })},
        {"diffuse glow", With<TDiffuseGlow>([](auto& f, TPixelArray& p, int w, int h) {
             f.Apply(p, w, h, 60, 20, 70);
         })},
        {"edge detection", With<TEdgeDetect>([](auto& f, TPixelArray& p, int w, int h) {
             f.Apply(p, w, h, 50, 3, 80);
         })},
        {"emboss", With<TEmboss>([](auto& f, TPixelArray& p, int w, int h) {
             f.Apply(p, w, h, 4, 70, TEmboss::BottomRight);
         })},
        {"icey",
         With<TIcey>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 3, 60); })},
        {"painting",
         With<TPainting>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 2); })},
        {"painting large brush",
         With<TPainting>([](auto& f, TPixelArray& p, int w, int h) { f.Apply(p, w, h, 4); })},
    };
    return operations;
}

// The 320 x 240 photo crop of tests/data (a binary 8-bit PPM) and its
// mirror images side by side and below, less one column and one row:
// 639 x 479 pixels of a real photo, enough for many row ranges, column
// strips and ranking blocks.
TPicture PhotoCrop()
{
    std::ifstream file(std::string(PICTOREL_TEST_DATA) + "/photo-crop.ppm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    file >> magic >> width >> height >> maximum;
    // The stream operators stop right after the maximum, and one whitespace byte separates it from
    // the samples. Left unread, it would shift each sample by one byte.
    file.get();
    std::vector<unsigned char> bytes(3 * static_cast<size_t>(width) * height);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(magic == "P6" && maximum == 255 && file) << "photo-crop.ppm";
    TPicture crop{TPixelArray(2 * height - 1, 2 * width - 1), 2 * width - 1, 2 * height - 1};
    for (int y = 0; y < crop.Height; ++y)
        for (int x = 0; x < crop.Width; ++x) {
            // Past the middle the index runs backwards. With 240 rows, y = 239 and y = 240 both
            // read row 239, and the last one, y = 478, reads row 1. Columns work the same way, so
            // there is no hard seam where the mirror images meet.
            const int sy = y < height ? y : 2 * height - 1 - y;
            const int sx = x < width ? x : 2 * width - 1 - x;
            // The file stores the three channels of a pixel side by side, while the array keeps
            // them in separate planes. Row 1, column 2 of a 320-wide file starts at byte 3 * (320
            // + 2) = 966.
            for (int p = 0; p < 3; ++p)
                crop.Planes(p, y, x) =
                    Expand8To12(bytes[3 * (static_cast<size_t>(sy) * width + sx) + p]);
        }
    return crop;
}

std::vector<std::pair<std::string, TPicture>> Pictures()
{
    std::vector<std::pair<std::string, TPicture>> pictures;
    for (const auto& [w, h] :
         std::vector<std::pair<int, int>>{{1, 1}, {1, 2000}, {2000, 1}, {17, 13}})
        pictures.push_back(
            {std::to_string(w) + "x" + std::to_string(h), {Fixture::Textured(w, h), w, h}});
    // The photo has to stay last, since the test looks for it with back().
    pictures.push_back({"photo crop", PhotoCrop()});
    return pictures;
}

TEST(ThreadCounts, EveryFilterGivesTheSameBytesAtEveryThreadCount)
{
    const auto pictures = Pictures();
    // Twice 320 less one. A crop of another width ends the test here, before any filter runs.
    ASSERT_EQ(pictures.back().second.Width, 639);
    std::vector<std::unique_ptr<TRunContext>> runs;
    // One thread must come first, because its result is what the later counts are compared with.
    // The contexts are made once and serve every operation and picture.
    for (const int threads : {1, 2, 3, 7})
        runs.push_back(std::make_unique<TRunContext>(threads));
    for (const auto& [operation, run] : Operations())
        for (const auto& [size, picture] : pictures) {
            TPicture expected;
            for (const auto& context : runs) {
                std::vector<double> fractions;
                // Operations work in place, so each run starts from its own copy of the shared
                // picture.
                TPicture result = picture;
                // The callback appends without a lock, so it relies on filters reporting progress
                // one call at a time.
                run(result, *context,
                    [&](const void*, double fraction) { fractions.push_back(fraction); });
                const std::string what = operation + " on " + size + " at " +
                                         std::to_string(context->Threads()) + " threads";
                // Equal neighbours are allowed; only a step backwards fails. Starting at 1 lets
                // empty and single-entry lists pass.
                for (size_t i = 1; i < fractions.size(); ++i)
                    ASSERT_LE(fractions[i - 1], fractions[i]) << what;
                if (!fractions.empty()) {
                    // Compared exactly, without a tolerance: a sum of rounded steps that ends just
                    // short of 1 fails.
                    EXPECT_EQ(fractions.back(), 1.0) << what;
                }
                if (context->Threads() == 1) {
                    // The reference is only stored, having nothing to be compared with, but its
                    // progress has already been checked above.
                    expected = std::move(result);
                    continue;
                }
                EXPECT_EQ(result.Width, expected.Width) << what;
                EXPECT_EQ(result.Height, expected.Height) << what;
                // Comparing to a plain truth value keeps the planes out of the failure text; the
                // message names the operation, picture and thread count instead.
                EXPECT_TRUE(result.Planes == expected.Planes) << what;
            }
        }
}

}  // namespace
