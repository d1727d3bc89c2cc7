// Pictorel: initialise the application, create the main window, open the
// picture the command line names (as a launcher's "Open with" or a file
// dropped on it passes it), run the message loop until the window closes.
#include "Decoder.h"
#include "MainWindow.h"
#include "PictureFile.h"
#include "Version.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstring>

namespace {

const char* const UsageText =
    "Usage: pictorel [OPTION]... [FILE]\n"
    "  FILE                    the picture to open (of several, the first)\n"
    "  --quit-after-load FILE  open FILE in the window, print its size and exit:\n"
    "                          status 0 when it opened, 2 when it could not be\n"
    "                          read; messages go to standard error\n"
    "  --version               the version of this build\n"
    "  --help                  this text\n"
    "Qt's own options (-platform NAME, -style NAME, ...) are taken too.\n";

// With --quit-after-load nobody is there to answer: messages go to standard
// error and every question is answered No.
class TConsoleDialogs : public TDialogs {
public:
    bool Execute(TFileDialog&) override { return false; }
    bool ChooseFolder(QString&) override { return false; }
    void ShowMessage(const QString& Text) override { Print(Text); }
    void ShowInformation(const QString& Text) override { Print(Text); }
    bool AskYesNo(const QString& Text) override
    {
        Print(Text + " (answered No)");
        return false;
    }
    TUnsavedAnswer AskUnsaved(const QString& Text) override
    {
        Print(Text + " (answered Cancel)");
        return TUnsavedAnswer::Cancel;
    }

private:
    static void Print(const QString& Text)
    {
        std::fprintf(stderr, "pictorel: %s\n", Text.toLocal8Bit().constData());
    }
};

// A file name as given, or a local file: URL as some launchers pass it.
QString FileNameArgument(const char* Argument)
{
    QString text = QFile::decodeName(Argument);
    if (text.startsWith("file:")) {
        const QUrl url(text);
        if (url.isLocalFile())
            return url.toLocalFile();
    }
    return text;
}

}  // namespace

int main(int argc, char* argv[])
{
    // These need no display, so they are answered before Qt looks for one.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("pictorel %s\n", PictorelVersion());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(UsageText, stdout);
            return 0;
        }
    }

    // The decoders' zygote, forked from this program before Qt starts any
    // thread: opening the first picture waits for no decoder to start.
    PictureFile::StartDecoders(Decoder::RunZygote);

    // QApplication takes Qt's own options out of argv.
    QApplication application(argc, argv);
    QApplication::setApplicationName("Pictorel");
    QApplication::setOrganizationName("Pictorel");
    QApplication::setApplicationVersion(PictorelVersion());
    // The desktop entry's name, so a desktop matches the window to its
    // entry, and the icon installed with it.
    QApplication::setDesktopFileName("pictorel");
    QApplication::setWindowIcon(QIcon::fromTheme("pictorel"));

    QStringList files;
    bool quitAfterLoad = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const bool option = !optionsEnded && argv[i][0] == '-' && argv[i][1] != '\0';
        if (option && std::strcmp(argv[i], "--") == 0) {
            optionsEnded = true;
        } else if (option && std::strcmp(argv[i], "--quit-after-load") == 0) {
            quitAfterLoad = true;
        } else if (option) {
            std::fprintf(stderr, "pictorel: unknown option \"%s\"\n%s", argv[i], UsageText);
            return 1;
        } else {
            files << FileNameArgument(argv[i]);
        }
    }
    if (quitAfterLoad && files.isEmpty()) {
        std::fprintf(stderr, "pictorel: --quit-after-load needs a FILE\n%s", UsageText);
        return 1;
    }
    if (files.size() > 1)
        std::fprintf(stderr, "pictorel: opens one picture at a time; the first is opened\n");

    TConsoleDialogs console;
    TMainWindow::TOptions options;
    if (quitAfterLoad)
        options.Dialogs = &console;
    TMainWindow form(options);
    // On the screen it opens on, whatever its size and scale factor; the
    // window manager's title bar and borders are not known before the
    // window is shown, so room is left for them.
    if (const QScreen* screen = QApplication::primaryScreen())
        form.FitToScreen(screen->availableGeometry(), QSize(8, 36));
    form.show();
    if (!files.isEmpty()) {
        // Once the loop has laid the window out, so the picture is fitted
        // to the real picture area.
        const QString file = QFileInfo(files.front()).absoluteFilePath();
        QTimer::singleShot(0, &form, [&form, file, quitAfterLoad] {
            form.OpenPicture(file);
            if (!quitAfterLoad)
                return;
            auto report = [&form, file] {
                const bool opened = form.ActiveImage && form.ActiveImage->Width() > 0 &&
                                    form.OpenPictureDialog.FileName == file;
                if (opened)
                    std::printf("pictorel: opened %s, %d x %d\n",
                                QFile::encodeName(file).constData(), form.ActiveImage->Width(),
                                form.ActiveImage->Height());
                QApplication::exit(opened ? 0 : 2);
            };
            // The picture is read on a worker: the report waits for its end.
            if (form.RunActive())
                QObject::connect(&form, &TMainWindow::RunEnded, &form, report,
                                 Qt::SingleShotConnection);
            else
                report();
        });
    }
    return application.exec();
}
