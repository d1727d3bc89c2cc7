#include "Cli.h"

#include "ActiveGUI.h"
#include "PictureFile.h"
#include "Version.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <set>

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

// The commands that compute, and so take --threads.
const std::set<std::string> ComputingCommands = {"convert", "apply", "batch", "video"};

std::unique_ptr<TRunContext> CommandRun;
std::atomic<TRunContext*> InterruptedRun{nullptr};

// SIGINT asks the running command to stop at its next row (an atomic store,
// safe in a signal handler); a second SIGINT ends the program at once.
extern "C" void OnInterrupt(int)
{
    if (TRunContext* run = InterruptedRun.load())
        run->Cancel();
}

void CatchInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // A SIGINT blocked by whoever started the program, and maybe pending
    // already, reaches the handler from here on.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

// Takes "--threads N" out of a computing command's words.
int TakeThreadsOption(TArguments& args)
{
    int threads = ThreadsFromEnvironment(0);
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--threads")
            continue;
        if (i + 1 >= args.size())
            throw EUsageError("--threads needs a value: 0 (all cores) or a thread count");
        int32_t value = 0;
        if (!ParseInteger(args[i + 1], value) || value < 0 || value > 1024)
            throw EUsageError("--threads must be 0 (all cores) or a thread count up to 1024, not \"" +
                              args[i + 1] + "\"");
        threads = value;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        --i;
    }
    return threads;
}

}  // namespace

TRunContext& CommandRunContext()
{
    if (!CommandRun)
        CommandRun = std::make_unique<TRunContext>(ThreadsFromEnvironment(0));
    return *CommandRun;
}

std::string UsageText()
{
    return "Usage: pictorel-cli COMMAND ...\n"
           "  --version                     the version of this build\n"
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
           "        [--allow-truncated]\n"
           "Long commands draw a progress bar when standard error is a terminal; --quiet: none.\n"
           "convert, apply, batch and video take --threads N: 0 (the default) all cores, 1 no\n"
           "worker threads; the result is the same for every N. Ctrl-C stops a command without\n"
           "writing its output (exit status 130).\n"
           "Output format from OUT's extension: .jpg/.jpeg, .bmp, .png, .tif/.tiff, .ppm\n"
           "(--depth 12: 16-bit PNG and TIFF, PPM with maxval 4095).\n"
           "--max-megapixels N on any command: refuse pictures larger than N megapixels (default 400).\n"
           "-- ends the options: the words after it are file names, even those that begin\n"
           "with \"-\".\n"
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
    if (args[0] == "--version") {
        std::cout << "pictorel-cli " << PictorelVersion() << "\n";
        return 0;
    }
    const auto command = Commands().find(args[0]);
    if (command == Commands().end()) {
        std::cerr << "pictorel-cli: unknown command \"" << args[0] << "\"\n" << UsageText();
        return 1;
    }
    try {
        TArguments words(args.begin() + 1, args.end());
        TakeMaxMegapixelsOption(words);
        if (ComputingCommands.count(args[0])) {
            CommandRun = std::make_unique<TRunContext>(TakeThreadsOption(words));
            InterruptedRun.store(CommandRun.get());
            CatchInterrupt();
        }
        return command->second(words);
    } catch (const TRunCancelled&) {
        std::cerr << "pictorel-cli " << args[0] << ": interrupted; no output written\n";
        return 130;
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
