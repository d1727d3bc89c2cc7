// The operations the command line runs strip by strip (WorksPixelByPixel):
// with the settings it says so for, every strip of a picture run as a
// picture of its own comes out as that part of the whole picture run at
// once, rows that do not divide evenly included.
#include "Fixtures.h"
#include "Operations.h"
#include "SettingsTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Loads the picture into a fresh document, runs the one operation and hands back the resulting
// planes. A new document for each call means that no state from the whole picture's run can reach
// a strip's run.
TPixelArray RunOn(const TOperation& op, const TFilterSettings& settings, const TPixelArray& picture,
                  int width, int height)
{
    TImageDocument document;
    document.SetThreads(1);
    document.LoadPlanes(picture, width, height, 0);
    RunOperation(op, document, settings, IdentityConvolutionMatrix());
    return document.Planes();
}

TEST(PixelByPixel, EachStripComesOutAsInTheWholePicture)
{
    struct TCase {
        const char* Op;
        std::vector<std::pair<const char*, int>> Set;
        bool PixelByPixel;
    };
    // An empty Set leaves the defaults in place. High quality is on by default, so the
    // hue-saturation cases that expect true must set HighQuality to 0; the same Saturation of 150
    // with HighQuality 1 expects false.
    const TCase cases[] = {
        {"brightness-contrast", {}, true},
        {"brightness-contrast", {{"Brightness", 140}, {"Contrast", 60}}, true},
        {"brightness-contrast", {{"Brightness", 80}, {"MaximizeLuminance", 1}}, false},
        {"levels",
         {{"InputMin", 20}, {"InputMax", 230}, {"InputGamma", 40}, {"LevelsChannel", 1}},
         true},
        {"levels", {{"OutputMin", 10}, {"OutputGamma", 60}, {"LevelsChannel", 0}}, true},
        {"levels", {{"InputGamma", 70}, {"LevelsChannel", 3}}, true},
        {"hue-saturation", {{"Hue", 35}, {"Saturation", 150}, {"HighQuality", 0}}, true},
        {"hue-saturation", {{"Hue", -90}, {"Saturation", 40}, {"HighQuality", 0}}, true},
        {"hue-saturation", {{"Saturation", 150}, {"HighQuality", 1}}, false},
        {"hue-saturation",
         {{"Saturation", 150}, {"HighQuality", 0}, {"MaximizeChrominance", 1}},
         false},
        {"sharpen-blur", {}, false},
        {"equalize", {}, false},
    };
    const int width = 37, height = 29, strip = 6;
    const TPixelArray picture = Fixture::Colourful(width, height);
    for (const TCase& c : cases) {
        const TOperation* op = FindOperation(c.Op);
        // Has to end the test on failure, because op is dereferenced below.
        ASSERT_NE(op, nullptr) << c.Op;
        TFilterSettings settings = DefaultSettings();
        for (const auto& [field, value] : c.Set)
            PutSetting(settings, SettingField(field), value);
        const std::string name = std::string(c.Op) + " case " + std::to_string(&c - cases);
        // Checked for both answers. A case expecting false stops after this, since its strips need
        // not match the whole picture.
        EXPECT_EQ(WorksPixelByPixel(*op, settings), c.PixelByPixel) << name;
        if (!c.PixelByPixel)
            continue;
        const TPixelArray whole = RunOn(*op, settings, picture, width, height);
        // With 29 rows and strips of 6, strips start at rows 0, 6, 12, 18 and 24, and the last
        // holds only 5 rows.
        for (int first = 0; first < height; first += strip) {
            const int rows = std::min(strip, height - first);
            // The array takes rows before columns, while RunOn takes width before height.
            TPixelArray part(rows, width);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < width; ++x)
                        part(p, y, x) = picture(p, first + y, x);
            const TPixelArray done = RunOn(*op, settings, part, width, rows);
            // Row y of the strip is row first + y of the whole: row 2 of the strip starting at 12
            // is compared with row 14. The first differing sample ends the test, so one fault does
            // not flood the output.
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < rows; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_EQ(done(p, y, x), whole(p, first + y, x))
                            << name << ", plane " << p << ", row " << first + y << ", column " << x;
        }
    }
}

}  // namespace
