#include "Cli.h"

#include "PictureFile.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <map>

namespace {

using TCommand = int (*)(const TArguments&);

const std::map<std::string, TCommand>& Commands()
{
    static const std::map<std::string, TCommand> commands = {
        {"info", RunInfo},
        {"formats", RunFormats},
        {"convert", RunConvert},
        {"ops", RunOps},
        {"apply", RunApply},
        {"batch", RunBatch},
        {"video", RunVideo},
    };
    return commands;
}

}  // namespace

std::string UsageText()
{
    return "Usage: pictorel-cli COMMAND ...\n"
           "  info IN                       format, width, height, bit depth, orientation\n"
           "  formats                       every picture format this build reads and writes\n"
           "  convert IN OUT [--depth 8|12]\n"
           "  ops [--json]                  every operation with its fields, ranges and defaults\n"
           "  apply IN OUT --op NAME [--set Field=Value]... [--light X,Y] [--depth 8|12]\n"
           "  batch IN OUT --batch FILE [--depth 8|12]\n"
           "  batch --folder IN_DIR OUT_DIR --batch FILE [--jobs N] [--shard K/N] [--skip-existing]\n"
           "  batch --list FILE OUT_DIR --batch FILE [--jobs N] [--shard K/N] [--skip-existing]\n"
           "  video --in DIR|FILE --out DIR|FILE.mkv|FILE.mp4 [--source-mode upper|lower|progressive]\n"
           "        [--output-mode upper|lower|progressive] [--source-rate R] [--dest-rate R]\n"
           "        [--speed PERCENT] [--noise-reduction] [--vhs] [--resize pal|ntsc|keep]\n"
           "        [--batch FILE] [--frames A-B] [--quiet] [--engine specified|enhanced]\n"
           "Long commands draw a progress bar when standard error is a terminal; --quiet: none.\n"
           "Output format from OUT's extension: .jpg/.jpeg, .bmp, .png, .tif/.tiff, .ppm\n"
           "(--depth 12: 16-bit PNG and TIFF, PPM with maxval 4095).\n"
           "--max-megapixels N on any command: refuse pictures larger than N megapixels (default 400).\n"
           "Exit status: 0 done, 1 usage error, 2 a file that cannot be read or written.\n";
}

int main(int argc, char** argv)
{
    // Qt's image plugins need an application object; no window is shown.
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);

    TArguments args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << UsageText();
        return args.empty() ? 1 : 0;
    }
    const auto command = Commands().find(args[0]);
    if (command == Commands().end()) {
        std::cerr << "pictorel-cli: unknown command \"" << args[0] << "\"\n" << UsageText();
        return 1;
    }
    try {
        TArguments rest(args.begin() + 1, args.end());
        TakeMaxMegapixelsOption(rest);
        return command->second(rest);
    } catch (const EUsageError& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return 1;
    } catch (const EPictureError& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return 2;
    } catch (const EFileError& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return 2;
    } catch (const std::bad_alloc&) {
        std::cerr << "pictorel-cli " << args[0] << ": out of memory\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return 2;
    }
}
