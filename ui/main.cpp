// Pictorel: initialise the application, create the main window, run the
// message loop until the window closes. The program reads no command line.
#include "VCL_dependent.h"

#include <QApplication>
#include <QScreen>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QApplication::setApplicationName("Pictorel");
    QApplication::setOrganizationName("Pictorel");

    TMainForm form;
    // On the screen it opens on, whatever its size and scale factor; the
    // window manager's title bar and borders are not known before the
    // window is shown, so room is left for them.
    if (const QScreen* screen = QApplication::primaryScreen())
        form.FitToScreen(screen->availableGeometry(), QSize(8, 36));
    form.show();
    return application.exec();
}
