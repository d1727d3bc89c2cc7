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
    if (const QScreen* screen = QApplication::primaryScreen()) {
        QRect frame = form.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        form.move(frame.topLeft());
    }
    form.show();
    return application.exec();
}
