// Every operation gives the same bytes at every thread count. Each case runs
// through the operation registry and the image document, as the batch and
// the command line do, at 1, 2, 3 and 7 threads, on pictures whose sides do
// not divide evenly: 1 x 1, one column, one row, 17 x 13 and a crop of a real
// photo. The one-column and one-row pictures are long enough that their
// passes split into several row ranges or column strips. Progress is checked
// on the way: monotone, and ending where the one-thread run ends (exactly 1
// on the photo).
#include "ImageDocument.h"
#include "Operations.h"
#include "PictureFile.h"
#include "SettingsTable.h"

#include "QtCoreTestEnvironment.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Settings that make each operation do real work, several per operation to
// reach its different passes. Sizes of resize/crop are given in percent of
// the picture's (and kept within the control's range).
struct TCase {
    // Has to match an operation name of the registry exactly, since the test picks its cases by
    // comparing this text with the registered names.
    const char* Operation;
    // Setting names with their values. An empty list runs the operation with the default settings.
    std::vector<std::pair<const char*, int>> Settings;
};

const std::vector<TCase>& Cases()
{
    static const std::vector<TCase> cases = {
        {"brightness-contrast", {{"Brightness", 140}, {"Contrast", 70}}},
        {"brightness-contrast", {{"Brightness", 60}, {"Contrast", 160}, {"MaximizeLuminance", 1}}},
        {"brightness-contrast", {{"MaximizeLuminance", 1}}},
        {"hue-saturation", {{"Hue", 40}, {"Saturation", 150}, {"HighQuality", 1}}},
        {"hue-saturation", {{"Hue", -90}, {"Saturation", 60}, {"MaximizeChrominance", 1}}},
        {"sharpen-blur", {{"Sharpness", 60}, {"SharpenBlurRadius", 3}, {"SharpenBlurType", 0}}},
        {"sharpen-blur", {{"Sharpness", 40}, {"SharpenBlurRadius", 2}, {"SharpenBlurType", 1}}},
        {"sharpen-blur", {{"Sharpness", 40}, {"SharpenBlurRadius", 5}, {"SharpenBlurType", 2}}},
        {"sharpen-blur", {{"Sharpness", -70}, {"SharpenBlurRadius", 7}, {"SharpenBlurType", 0}}},
        {"sharpen-blur", {{"Sharpness", -100}, {"SharpenBlurRadius", 2}, {"SharpenBlurType", 1}}},
        {"sharpen-blur", {{"Sharpness", -50}, {"SharpenBlurRadius", 3}, {"SharpenBlurType", 2}}},
        {"sharpen-blur",
         {{"Sharpness", -80},
          {"SharpenBlurRadius", 3},
          {"SharpenBlurType", 3},
          {"SmartTolerance", 40}}},
        {"levels", {{"InputMin", 20}, {"InputMax", 230}, {"InputGamma", 40}, {"LevelsChannel", 0}}},
        {"levels", {{"OutputMin", 10}, {"OutputGamma", 65}, {"LevelsChannel", 1}}},
        {"levels", {{"InputMax", 200}, {"LevelsChannel", 3}}},
        {"resize-crop", {{"NewWidth", 50}, {"NewHeight", 50}, {"ResizeMode", 0}}},
        {"resize-crop", {{"NewWidth", 61}, {"NewHeight", 47}, {"ResizeMode", 1}}},
        {"resize-crop", {{"NewWidth", 150}, {"NewHeight", 130}, {"ResizeMode", 1}}},
        {"resize-crop", {{"NewWidth", 200}, {"NewHeight", 200}, {"ResizeMode", 2}}},
        {"resize-crop", {{"NewWidth", 70}, {"NewHeight", 80}, {"ResizeMode", 2}}},
        {"resize-crop",
         {{"NewWidth", 100}, {"NewHeight", 100}, {"LeftCrop", 3}, {"BottomCrop", 2}}},
        {"rotation", {{"PreciseRotation", 7}}},
        {"rotation", {{"PreciseRotation", -31}, {"RoughRotation", 1}, {"HorizontalMirror", 1}}},
        {"rotation", {{"RoughRotation", 2}, {"VerticalMirror", 1}}},
        {"rotation", {{"RoughRotation", 3}}},
        {"red-eye", {{"EyeX", 0}, {"EyeY", 0}}},
        {"denoise", {{"DeNoiseStrength", 80}}},
        {"artifact-removal", {}},
        {"artifact-removal", {{"Deblock", 0}, {"FixChrominance", 0}}},
        {"equalize", {{"EqualizeMode", 0}, {"EqualizeStrength", 70}}},
        {"equalize", {{"EqualizeMode", 1}, {"EqualizeStrength", 100}}},
        {"auto-sharpness", {{"AutoProcessStrength", 80}}},
        {"auto-region", {{"AutoProcessStrength", 80}}},
        {"convolution", {}},
        {"lighting", {{"AmbienceIntensity", 30}, {"BumpMapHeight", 60}}},
        {"diffuse-glow", {}},
        {"edge-detect", {{"EdgeRadius", 5}}},
        {"emboss", {{"EmbossType", 1}}},
        {"emboss", {{"EmbossRadius", 4}, {"EmbossType", 3}}},
        {"icey", {}},
        {"painting", {{"PaintingBrushRadius", 3}}},
    };
    return cases;
}

// A sharpening kernel with a negative centre neighbour ring and an addend.
TConvolutionMatrix TestMatrix()
{
    TConvolutionMatrix matrix;
    // Puts ones in the first five entries and in every fifth one, nine in all, and zero elsewhere;
    // the stronger weights are set afterwards.
    for (int i = 0; i < 25; ++i)
        matrix.Coefficients[i] = (i % 5 == 0 || i / 5 == 0) ? 1 : 0;
    // Only two neighbours of the centre entry 12 are negative, 7 and 11. The sum is 9 - 40 + 140 =
    // 109, so with a Divide of 100 the kernel raises flat areas slightly even before the addend.
    matrix.Coefficients[7] = matrix.Coefficients[11] = -20;
    matrix.Coefficients[12] = 140;
    matrix.Divide = 100;
    matrix.Add = 30;
    return matrix;
}

int Percent(int Size, int Value)
{
    // The product is formed in 64 bits, so it cannot overflow for any two int arguments.
    const int size = static_cast<int>(int64_t(Size) * Value / 100);
    // The limits decide the result for the extreme pictures: 50 percent of 1 gives 0 and becomes
    // 16, while 61 percent of 70001 gives 42700 and becomes 32767. Even 100 percent therefore
    // resizes the one-row and one-column pictures.
    return std::clamp(size, 16, 32767);
}

TFilterSettings SettingsOf(const TCase& Case, int Width, int Height)
{
    TFilterSettings settings = DefaultSettings();
    settings.NewWidth = Width;
    settings.NewHeight = Height;
    for (const auto& [name, value] : Case.Settings) {
        const std::string field = name;
        if (field == "NewWidth")
            settings.NewWidth = Percent(Width, value);
        else if (field == "NewHeight")
            settings.NewHeight = Percent(Height, value);
        else if (field == "LeftCrop")
            settings.LeftCrop = std::min(value, std::max((Width - 15) / 2, 0));
        else if (field == "BottomCrop")
            settings.BottomCrop = std::min(value, std::max((Height - 16) / 2, 0));
        else
            PutSetting(settings, SettingField(name), value);
    }
    return settings;
}

// A picture that is neither flat nor smooth: every sample differs from its
// neighbours, channels differ, values reach both ends.
TPixelArray Pattern(int Width, int Height)
{
    return Fixture::Drawn(Width, Height, [state = 2463534242u](int p, int y, int x) mutable {
        const int smooth = (x * 37 + y * 23 + p * 900) % 4096;
        return std::clamp(smooth + int(Fixture::NextGrain(state) % 801) - 400, 0, 4095);
    });
}

struct TPicture {
    std::string Name;
    TPixelArray Planes;
    int Width, Height;
};

std::vector<TPicture> Pictures()
{
    std::vector<TPicture> pictures;
    // Long enough that a pass over one column spans several row ranges.
    constexpr int Long = 70001;
    // Width comes first in these pairs, while a TPixelArray is sized with the height first.
    for (auto [w, h] : {std::pair{1, 1}, {1, Long}, {Long, 1}, {17, 13}})
        pictures.push_back({std::to_string(w) + "x" + std::to_string(h), Pattern(w, h), w, h});
    TPixelArray photo;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(PICTOREL_TEST_DATA "/photo.jpg", photo, width, height);
    // An odd-sized crop away from the top-left corner.
    TPicture crop{"photo crop", TPixelArray(), 403, 301};
    crop.Planes.SetSize(crop.Height, crop.Width);
    // Reads columns 211 to 613 and rows 101 to 401, so the photo has to be at least 614 x 402
    // pixels.
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < crop.Height; ++y)
            for (int x = 0; x < crop.Width; ++x)
                crop.Planes(p, y, x) = photo(p, y + 101, x + 211);
    pictures.push_back(std::move(crop));
    return pictures;
}

struct TResult {
    TPixelArray Planes;
    int Width = 0, Height = 0;
    // The fractions in the order in which they were reported, left empty by an operation that
    // reports none.
    std::vector<double> Progress;
};

TResult RunCase(const TCase& Case, const TPicture& Picture, int Threads)
{
    TImageDocument document;
    document.SetThreads(Threads);
    document.LoadPlanes(Picture.Planes, Picture.Width, Picture.Height, 4);
    TResult result;
    document.OnProgress = [&](double fraction) { result.Progress.push_back(fraction); };
    const TOperation* operation = FindOperation(Case.Operation);
    EXPECT_NE(operation, nullptr);
    const TFilterSettings settings = SettingsOf(Case, Picture.Width, Picture.Height);
    const TConvolutionMatrix matrix =
        std::string(Case.Operation) == "convolution" ? TestMatrix() : IdentityConvolutionMatrix();
    RunOperation(*operation, document, settings, matrix);
    result.Planes.CopyFrom(document.Planes(), document.Height(), document.Width());
    result.Width = document.Width();
    result.Height = document.Height();
    return result;
}

std::string Describe(const TCase& Case)
{
    // Gives, for example, "rotation PreciseRotation=7", with the values as written in the table
    // and not as SettingsOf adapts them to a picture.
    std::string text = Case.Operation;
    for (const auto& [name, value] : Case.Settings)
        text += " " + std::string(name) + "=" + std::to_string(value);
    return text;
}

const std::vector<TPicture>& SharedPictures()
{
    // Built once on first use and then shared by all tests of the process. Each run takes them as
    // const, so one case cannot alter the input of the next.
    static const std::vector<TPicture> pictures = Pictures();
    return pictures;
}

// One test per operation, so that they run side by side.
class ThreadEquality : public testing::TestWithParam<const char*> {};

TEST_P(ThreadEquality, SameBytesAtEveryThreadCount)
{
    int cases = 0;
    for (const TCase& c : Cases()) {
        if (std::string(c.Operation) != GetParam())
            continue;
        ++cases;
        for (const TPicture& picture : SharedPictures()) {
            SCOPED_TRACE(Describe(c) + " on " + picture.Name);
            // The reference for this picture. Its own progress is checked first, because the
            // parallel runs are measured against its last fraction.
            const TResult serial = RunCase(c, picture, 1);
            for (size_t i = 1; i < serial.Progress.size(); ++i)
                ASSERT_LE(serial.Progress[i - 1], serial.Progress[i]);
            // Only the photo has to end at exactly 1 here. For the small pictures the last
            // fraction may be another value, as long as every thread count ends on the same one.
            if (picture.Name == "photo crop" && !serial.Progress.empty()) {
                EXPECT_EQ(serial.Progress.back(), 1.0);
            }
            for (int threads : {2, 3, 7}) {
                SCOPED_TRACE("threads " + std::to_string(threads));
                const TResult parallel = RunCase(c, picture, threads);
                // A wrong size ends the whole test, as the sample comparison would add nothing to
                // it.
                ASSERT_EQ(parallel.Width, serial.Width);
                ASSERT_EQ(parallel.Height, serial.Height);
                EXPECT_TRUE(parallel.Planes == serial.Planes);
                for (size_t i = 1; i < parallel.Progress.size(); ++i)
                    ASSERT_LE(parallel.Progress[i - 1], parallel.Progress[i]);
                // Has to come before the comparison of the last fractions: back() on an empty
                // vector is undefined, and the condition below looks only at the serial list.
                ASSERT_EQ(parallel.Progress.empty(), serial.Progress.empty());
                if (!serial.Progress.empty()) {
                    EXPECT_EQ(parallel.Progress.back(), serial.Progress.back());
                }
            }
        }
    }
    // Makes a newly registered operation fail until it has a case, where it would otherwise pass
    // without running anything.
    EXPECT_GT(cases, 0) << "no case for " << GetParam();
}

std::vector<const char*> OperationNamesOfRegistry()
{
    // Holds the pointers and not copies of the text, so the names must stay alive as long as the
    // tests use their parameters.
    std::vector<const char*> names;
    for (const TOperation& operation : Operations())
        names.push_back(operation.Name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Operations, ThreadEquality, testing::ValuesIn(OperationNamesOfRegistry()),
                         [](const testing::TestParamInfo<const char*>& operation) {
    std::string name;
    for (const char* c = operation.param; *c; ++c)
        name += *c == '-' ? '_' : *c;
    return name;
});

}  // namespace
