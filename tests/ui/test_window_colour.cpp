// Colour in the window: the "Colour" setting decides what Open does with an
// ICC profile, Save as writes the profile of the document's planes, and
// MainImage is drawn through the screen's profile.
#include "WindowTestSupport.h"

#include "Colour.h"
#include "Controls.h"
#include "DisplayColour.h"
#include "PictureFile.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include <gtest/gtest.h>
#include <lcms2.h>

#include <fstream>

namespace {

const QString Samples = QString(PICTOREL_TEST_DATA) + "/colour/";

std::vector<unsigned char> ReadBytes(const QString& path)
{
    std::ifstream file(path.toStdString(), std::ios::binary);
    return std::vector<unsigned char>((std::istreambuf_iterator<char>(file)), {});
}

class WindowColourTest : public TWindowTest {
protected:
    void TearDown() override
    {
        TWindowTest::TearDown();
        PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Keep);
        DisplayColour::SetScreenProfile({});
    }
    void SaveAs(const QString& Name)
    {
        Dialogs.Answer = Folder.filePath(Name);
        Item("Saveas1")->trigger();
        Dialogs.Answer.clear();
    }
    std::vector<unsigned char> SavedProfile(const QString& Name)
    {
        PictureFile::TPictureInfo info;
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(Folder.filePath(Name).toStdString(), planes, width, height, &info);
        return info.IccProfile;
    }
    QString SettingsFile() const { return Folder.filePath("Pictorel-window.ini"); }
    // The colour MainImage shows in its middle.
    QColor Shown()
    {
        auto* image = Control<TImageControl>("MainImage");
        const QImage drawn = image->grab().toImage();
        return drawn.pixelColor(drawn.width() / 2, drawn.height() / 2);
    }
};

TEST_F(WindowColourTest, TheColourSettingDecidesWhatOpenDoesWithAProfile)
{
    const std::vector<unsigned char> wide = ReadBytes(Samples + "wide.icc");
    // Without an entry: keep, written out for the user to find.
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).value("Colour").toString(), "keep");
    Open(Samples + "wide.tif");
    const TPixelArray kept = Form->ActiveImage->Planes();
    SaveAs("kept.jpg");
    EXPECT_TRUE(SavedProfile("kept.jpg") == wide);
    // A CMYK picture is sRGB in the document and in the saved file.
    Open(Samples + "cmyk.tif");
    SaveAs("cmyk.jpg");
    EXPECT_TRUE(SavedProfile("cmyk.jpg") == Colour::SrgbProfile());

    Form.reset();
    QSettings(SettingsFile(), QSettings::IniFormat).setValue("Colour", "srgb");
    Restart();
    EXPECT_EQ(PictureFile::ColourPolicy(), PictureFile::TColourPolicy::Srgb);
    Open(Samples + "wide.tif");
    EXPECT_FALSE(Form->ActiveImage->Planes() == kept);
    SaveAs("web.jpg");
    EXPECT_TRUE(SavedProfile("web.jpg") == Colour::SrgbProfile());

    // Anything else is the default.
    Form.reset();
    QSettings(SettingsFile(), QSettings::IniFormat).setValue("Colour", "vivid");
    Restart();
    EXPECT_EQ(PictureFile::ColourPolicy(), PictureFile::TColourPolicy::Keep);
}

// The View menu's "Colour on open" chooses the same setting: from the next
// picture opened, written to the window settings at once, shown checked
// after a restart; the View menu's own items keep their places.
TEST_F(WindowColourTest, TheViewMenuChoosesTheColourSetting)
{
    QMenu* view = Control<QMenu>("View1");
    QStringList captions;
    for (QAction* item : view->actions())
        captions << PlainCaption(item->text());
    EXPECT_EQ(captions,
              QStringList({"Zoom", "Show status bar", "Show toolbar", "", "Colour on open"}));
    QAction* keep = Item("Keepprofile1");
    QAction* srgb = Item("Converttosrgb1");
    EXPECT_EQ(PlainCaption(keep->text()), "Keep the file's profile");
    EXPECT_EQ(PlainCaption(srgb->text()), "Convert to sRGB");
    EXPECT_TRUE(keep->isChecked());
    EXPECT_FALSE(srgb->isChecked());

    Open(Samples + "wide.tif");
    const TPixelArray kept = Form->ActiveImage->Planes();
    srgb->trigger();
    EXPECT_TRUE(srgb->isChecked());
    EXPECT_FALSE(keep->isChecked());
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).value("Colour").toString(), "srgb");
    // The open picture is left as it was; the next one opened is converted.
    EXPECT_TRUE(Form->ActiveImage->Planes() == kept);
    Open(Samples + "wide.tif");
    EXPECT_FALSE(Form->ActiveImage->Planes() == kept);
    SaveAs("web.jpg");
    EXPECT_TRUE(SavedProfile("web.jpg") == Colour::SrgbProfile());

    Form.reset();
    PictureFile::SetColourPolicy(PictureFile::TColourPolicy::Keep);
    Restart();
    EXPECT_EQ(PictureFile::ColourPolicy(), PictureFile::TColourPolicy::Srgb);
    EXPECT_TRUE(Item("Converttosrgb1")->isChecked());
    Item("Keepprofile1")->trigger();
    EXPECT_EQ(QSettings(SettingsFile(), QSettings::IniFormat).value("Colour").toString(), "keep");
    Open(Samples + "wide.tif");
    EXPECT_TRUE(Form->ActiveImage->Planes() == kept);
}

TEST_F(WindowColourTest, TheMainImageIsDrawnThroughTheScreensProfile)
{
    const std::vector<unsigned char> wide = ReadBytes(Samples + "wide.icc");
    QImage flat(40, 30, QImage::Format_RGB32);
    flat.fill(QColor(200, 120, 40));
    ASSERT_TRUE(flat.save(Folder.filePath("flat.png")));

    // No screen profile: sRGB, drawn as it is.
    Open(Folder.filePath("flat.png"));
    EXPECT_EQ(Shown(), QColor(200, 120, 40));

    // A wide-gamut screen: the sRGB colour becomes that screen's values,
    // as Little CMS converts them.
    DisplayColour::SetScreenProfile(wide);
    Open(Folder.filePath("flat.png"));
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE screen =
        cmsOpenProfileFromMem(wide.data(), static_cast<cmsUInt32Number>(wide.size()));
    cmsHTRANSFORM transform =
        cmsCreateTransform(srgb, TYPE_RGB_8, screen, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION);
    const unsigned char in[3] = {200, 120, 40};
    unsigned char want[3];
    cmsDoTransform(transform, in, want, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(srgb);
    cmsCloseProfile(screen);
    const QColor shown = Shown();
    EXPECT_NEAR(shown.red(), want[0], 1);
    EXPECT_NEAR(shown.green(), want[1], 1);
    EXPECT_NEAR(shown.blue(), want[2], 1);
    EXPECT_NE(shown, QColor(200, 120, 40));

    // A picture in the screen's own profile is drawn with its values.
    Open(Samples + "wide.tif");
    const QColor stored = Control<TImageControl>("MainImage")->Picture().pixelColor(12, 8);
    auto* image = Control<TImageControl>("MainImage");
    const QImage drawn = image->grab().toImage();
    // Each picture pixel covers several screen pixels at the fitting zoom.
    const QColor middle = drawn.pixelColor(int((12 + 0.5) * drawn.width() / 24),
                                           int((8 + 0.5) * drawn.height() / 16));
    EXPECT_NEAR(middle.red(), stored.red(), 1);
    EXPECT_NEAR(middle.green(), stored.green(), 1);
    EXPECT_NEAR(middle.blue(), stored.blue(), 1);
    // A picture larger than the window is reduced to fit, then converted
    // (last: the small pictures would be too small at its zoom).
    QImage large(2400, 1800, QImage::Format_RGB32);
    large.fill(QColor(200, 120, 40));
    ASSERT_TRUE(large.save(Folder.filePath("large.png")));
    Open(Folder.filePath("large.png"));
    ASSERT_LT(Control<TImageControl>("MainImage")->width(), 2400);
    const QColor reduced = Shown();
    EXPECT_NEAR(reduced.red(), want[0], 1);
    EXPECT_NEAR(reduced.green(), want[1], 1);
    EXPECT_NEAR(reduced.blue(), want[2], 1);
}

}  // namespace
