// The window's settings for picture files.
#include "VCL_dependent.h"

#include "PictureFile.h"

#include <QSettings>

void TMainForm::ReadPictureLimit()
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
