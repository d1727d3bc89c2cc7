// The window's settings for picture files.
#include "MainWindow.h"

#include "Controls.h"
#include "DisplayColour.h"
#include "PictureFile.h"
#include "ui_MainWindow.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QSettings>

void TMainWindow::ReadPictureLimit()
{
    // Kept in the window settings rather than "Pictorel.ini", whose six
    // lines other programs may read.
    QSettings settings(WindowSettingsPath(), QSettings::IniFormat);
    bool isNumber = false;
    double megapixels = settings.value("MaxMegapixels").toDouble(&isNumber);
    if (!isNumber || !(megapixels > 0))
        megapixels = PictureFile::DefaultMaxMegapixels;
    // Written out so the user finds the entry to change.
    if (!settings.contains("MaxMegapixels"))
        settings.setValue("MaxMegapixels", megapixels);
    PictureFile::SetMaxMegapixels(megapixels);
}

void TMainWindow::ReadColourPolicy()
{
    // "keep" (an RGB picture keeps its profile) or "srgb" (every tagged
    // picture is converted to sRGB on load), beside the pixel limit.
    QSettings settings(WindowSettingsPath(), QSettings::IniFormat);
    PictureFile::TColourPolicy policy = PictureFile::TColourPolicy::Keep;
    PictureFile::ParseColourPolicy(settings.value("Colour").toString().toStdString(), policy);
    if (!settings.contains("Colour"))
        settings.setValue("Colour", PictureFile::ColourPolicyName(policy));
    PictureFile::SetColourPolicy(policy);
    (policy == PictureFile::TColourPolicy::Srgb ? FConvertToSrgbItem : FKeepProfileItem)
        ->setChecked(true);
}

void TMainWindow::BuildColourMenu()
{
    // After the View menu's own items, so theirs keep their places.
    ui->View1->addSeparator();
    QMenu* menu = ui->View1->addMenu("Colour on open");
    menu->setObjectName("Colouronopen1");
    menu->menuAction()->setObjectName("Colouronopen1Item");
    auto* choices = new QActionGroup(this);
    FKeepProfileItem = menu->addAction("Keep the file's profile");
    FKeepProfileItem->setObjectName("Keepprofile1");
    FConvertToSrgbItem = menu->addAction("Convert to sRGB");
    FConvertToSrgbItem->setObjectName("Converttosrgb1");
    for (QAction* item : {FKeepProfileItem, FConvertToSrgbItem}) {
        item->setCheckable(true);
        choices->addAction(item);
    }
    FKeepProfileItem->setChecked(true);
    ConnectMenuItem(FKeepProfileItem, [this] { ChooseColourPolicy(false); });
    ConnectMenuItem(FConvertToSrgbItem, [this] { ChooseColourPolicy(true); });
}

void TMainWindow::ChooseColourPolicy(bool Srgb)
{
    const PictureFile::TColourPolicy policy =
        Srgb ? PictureFile::TColourPolicy::Srgb : PictureFile::TColourPolicy::Keep;
    PictureFile::SetColourPolicy(policy);
    QSettings settings(WindowSettingsPath(), QSettings::IniFormat);
    settings.setValue("Colour", PictureFile::ColourPolicyName(policy));
}

void TMainWindow::AttachPictureProfile(const std::vector<unsigned char>& Profile)
{
    FPictureProfile = Profile;
    DisplayColour::Attach(*ui->MainImage, Profile);
}
