/*
 * Entry point of the command-line program: it maps the first word to a command function, hands it
 * the remaining words and turns the outcome, returned or thrown, into an exit status. Commands
 * that compute get a shared run context, which a signal handler can cancel; the cancellation comes
 * back to main as an exception and ends in a status of 128 plus the signal. The handler, the
 * commands and main share state through the process-wide atomics below. The order in main matters:
 * decoders start before Qt, and the context exists before signals are caught.
 */
#include "Cli.h"

#include "Decoder.h"
#include "PictureFile.h"
#include "RunReport.h"
#include "SettingsTable.h"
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

// The table is built on the first call and then kept, so lookups need no copy. A new command that
// computes must also be added to ComputingCommands, or it gets neither --threads nor a clean stop
// on a signal.
const std::map<std::string, TCommand>& Commands()
{
    static const std::map<std::string, TCommand> commands = {
        {"info", RunInfo},   {"formats", RunFormats},      {"convert", RunConvert},
        {"ops", RunOps},     {"apply", RunApply},          {"batch", RunBatch},
        {"video", RunVideo}, {"join-video", RunJoinVideo},
    };
    return commands;
}

// The commands that compute, and so take --threads.
const std::set<std::string> ComputingCommands = {"convert", "apply", "batch", "video",
                                                 "join-video"};

// Owns the context of the running command. It lives at namespace scope, not in main's try block,
// so that InterruptedRun's plain pointer stays valid while the stack unwinds.
std::unique_ptr<TRunContext> CommandRun;
// The handler's view of CommandRun: a raw pointer in an atomic, because a handler cannot safely
// use a unique_ptr that is being assigned. Null until main publishes a context.
std::atomic<TRunContext*> InterruptedRun{nullptr};
// The first signal noted; 0 means none has arrived.
std::atomic<int> InterruptSignal{0};
// Files finished so far. Negative means the command keeps no count, which Interrupted reports as
// no output written; a count of 0 is reported as "0 files".
std::atomic<int64_t> WrittenFiles{-1};

// SIGINT or SIGTERM (a scheduler's stop) asks the running command to stop at
// its next row (atomic stores, safe in a signal handler); a second one ends
// the program at once.
extern "C" void OnInterrupt(int signal)
{
    // Noted before the cancel, so that whoever sees the run cancelled can already read which
    // signal caused it.
    NoteInterrupt(signal);
    if (TRunContext* run = InterruptedRun.load())
        run->Cancel();
}

void CatchInterrupt()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    // The first delivery restores the default action, which is how a repeat ends the program. The
    // reset is per signal: SIGTERM after SIGINT still enters this handler once.
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A signal blocked by whoever started the program, and maybe pending
    // already, reaches the handler from here on.
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &interrupt, nullptr);
}

// What an interrupted command leaves: its count of files, or nothing.
std::string Interrupted()
{
    const int64_t written = WrittenFiles.load();
    if (written < 0)
        return "interrupted; no output written";
    return "interrupted after " + std::to_string(written) + (written == 1 ? " file" : " files");
}

// Takes "--threads N" out of a computing command's words.
int TakeThreadsOption(TArguments& args)
{
    // The environment gives the starting value; an option on the command line overrides it, and
    // the last of several wins. The scan stops at "--", since the words after it are file names.
    int threads = ThreadsFromEnvironment(0);
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--threads")
            continue;
        if (i + 1 >= args.size())
            throw EUsageError("--threads needs a value: 0 (all cores) or a thread count");
        int32_t value = 0;
        if (!ParseInteger(args[i + 1], value) || value < 0 || value > 1024)
            throw EUsageError(
                "--threads must be 0 (all cores) or a thread count up to 1024, not \"" +
                args[i + 1] + "\"");
        threads = value;
        args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
                   args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        // Steps back so that the loop's ++i lands on the word that moved into the gap. With i at 0
        // this wraps to the largest size_t and ++i brings it back to 0, which is well defined for
        // unsigned types.
        --i;
    }
    return threads;
}

}  // namespace

void NoteInterrupt(int Signal)
{
    int none = 0;
    // Stores only while the value is still 0, so the first signal decides the exit status: SIGINT
    // followed by SIGTERM still gives 130.
    InterruptSignal.compare_exchange_strong(none, Signal);
}

int InterruptExitStatus()
{
    const int signal = InterruptSignal.load();
    // The shell convention of 128 plus the signal number: 128 + 2 = 130 for SIGINT, 128 + 15 = 143
    // for SIGTERM. A run cancelled with no signal noted counts as SIGINT.
    return 128 + (signal == 0 ? SIGINT : signal);
}

std::atomic<int64_t>& FilesWritten()
{
    // Returned by reference so that commands can update the count that Interrupted reads.
    return WrittenFiles;
}

TRunContext& CommandRunContext()
{
    // For computing commands main has already made the context with the --threads value. Others
    // get one here on first use, sized from the environment alone and not published to
    // InterruptedRun. The check takes no lock, so the first call must come from a single thread.
    if (!CommandRun)
        CommandRun = std::make_unique<TRunContext>(ThreadsFromEnvironment(0));
    return *CommandRun;
}

std::string UsageText()
{
    // The exit statuses listed at the end must agree with InterruptExitStatus and with the returns
    // in main.
    return "Usage: pictorel-cli COMMAND ...\n"
           "  --version                     the version of this build\n"
           "  info IN                       format, width, height, bit depth, orientation\n"
           "  formats                       every picture format this build reads and writes\n"
           "  convert IN OUT [--depth 8|12]\n"
           "  ops [--json]                  every operation with its fields, ranges and defaults\n"
           "  apply IN OUT --op NAME [--set Field=Value]... [--light X,Y] [--depth 8|12]\n"
           "  batch IN OUT --batch FILE [--depth 8|12]\n"
           "  batch --folder IN_DIR OUT_DIR --batch FILE [--jobs N] [--shard K/N] "
           "[--skip-existing]\n"
           "        [--manifest FILE]   every .jpg, .jpeg, .jpe and .jfif picture of IN_DIR\n"
           "  batch --list FILE OUT_DIR --batch FILE [--jobs N] [--shard K/N] [--skip-existing]\n"
           "        [--manifest FILE]   the pictures a list file names, one a line\n"
           "  video --in DIR|FILE --out DIR|FILE.mkv|FILE.mp4 [--source-mode "
           "upper|lower|progressive]\n"
           "        [--output-mode upper|lower|progressive] [--source-rate R] [--dest-rate R]\n"
           "        [--speed PERCENT] [--noise-reduction] [--vhs] [--resize pal|ntsc|keep]\n"
           "        [--batch FILE] [--frames A-B] [--quiet|--verbose] [--engine "
           "specified|enhanced]\n"
           "        [--allow-truncated] [--manifest FILE] [--count]\n"
           "  join-video CHUNK.mkv... --out FILE.mkv   the .mkv chunks of one render, in any "
           "order,\n"
           "        as one file with the render's sound\n"
           "Long commands draw a progress bar when standard error is a terminal; elsewhere they\n"
           "print a line per file or frame. --quiet: neither (skipped and failed files are still\n"
           "named); video --verbose adds the video engine's status lines.\n"
           "batch --jobs N runs N pictures at once, each on one thread (default: one per core);\n"
           "--jobs 1 runs one picture at a time on every thread, --jobs 1 --threads 1 on one.\n"
           "convert, apply, batch and video take --threads N: 0 (the default) all cores, 1 no\n"
           "worker threads; the result is the same for every N. Ctrl-C (SIGINT) or SIGTERM stops "
           "a\n"
           "command; a command writing one file then writes nothing, a folder run or frame render\n"
           "keeps the files it finished (\"interrupted after 22 files\").\n"
           "Output format from OUT's extension: .jpg/.jpeg, .bmp, .png, .tif/.tiff, .ppm\n"
           "(--depth 12: 16-bit PNG and TIFF, PPM with maxval 4095).\n"
           "--max-megapixels N on any command: refuse pictures larger than N megapixels (default "
           "400).\n"
           "--colour keep|srgb on any command: keep an RGB picture's ICC profile (the default) or\n"
           "convert every tagged picture to sRGB on load; CMYK, CIELab and grey pictures with a\n"
           "profile become sRGB either way.\n"
           "-- ends the options: the words after it are file names, even those that begin\n"
           "with \"-\".\n"
           "Exit status: 0 everything written; 1 usage error; 2 the run failed (its input, output\n"
           "folder or batch file, a file that cannot be read or written, a frame of a render); 3\n"
           "the run finished but some pictures failed (named in the report and the manifest);\n"
           "130 stopped by SIGINT, 143 by SIGTERM.\n";
}

// Whether the command will read pictures that a decoder program decodes:
// folder runs and videos always may; the other commands when their input
// is one (a JPEG or a picture of our own readers needs none; with options
// before the input, any word that names one).
bool ReadsThroughDecoders(int argc, char** argv)
{
    // Without a word after the command there is no input to read.
    if (argc < 3)
        return false;
    const std::string command = argv[1];
    if (command == "batch" || command == "video")
        return true;
    if (command != "info" && command != "convert" && command != "apply")
        return false;
    // A first word that is no option is taken as the input, and it alone decides. For "convert
    // --depth 8 IN OUT" the input's place is unknown here, so the loop below tests each word,
    // option values and output name included.
    if (argv[2][0] != '-')
        return PictureFile::DecodedInDecoder(argv[2]);
    for (int i = 2; i < argc; ++i)
        if (PictureFile::DecodedInDecoder(argv[i]))
            return true;
    return false;
}

int main(int argc, char** argv)
{
    // The decoders' zygote, forked from this program while it has one
    // thread: its libraries are those loaded here already, so that the
    // first picture waits for no decoder to load them.
    if (ReadsThroughDecoders(argc, argv))
        PictureFile::StartDecoders(Decoder::RunZygote);
    // Qt's image plugins need an application object; no window is shown.
    int qtArgc = 1;
    // Qt is told of one argument, the program name, so it cannot take any of the command's words
    // as its own options. It keeps a reference to qtArgc, which must therefore outlive the
    // application object.
    QCoreApplication application(qtArgc, argv);

    TArguments args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        std::cout << UsageText();
        // Usage that was asked for is a success; a missing command is a usage error.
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
        TakeColourOption(words);
        if (ComputingCommands.count(args[0])) {
            // These three steps keep their order: a signal already pending is delivered as soon as
            // CatchInterrupt unblocks it, and must then find a context to cancel. For other
            // commands --threads stays among the words and signals keep the action they had at
            // start.
            CommandRun = std::make_unique<TRunContext>(TakeThreadsOption(words));
            InterruptedRun.store(CommandRun.get());
            CatchInterrupt();
        }
        return command->second(words);
    } catch (const TRunCancelled&) {
        std::cerr << "pictorel-cli " << args[0] << ": " << Interrupted() << "\n";
        return InterruptExitStatus();
    } catch (const EUsageError& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return ExitUsage;
    } catch (const EPictureError& e) {
        // The message names a file: its control characters are escaped.
        std::cerr << "pictorel-cli " << args[0] << ": " << PrintableText(e.what()) << "\n";
        return ExitRunFailed;
    } catch (const EFileError& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << PrintableText(e.what()) << "\n";
        return ExitRunFailed;
    } catch (const std::bad_alloc&) {
        // The handler for std::exception has to stay last: bad_alloc derives from it and would
        // otherwise never reach this one.
        std::cerr << "pictorel-cli " << args[0] << ": out of memory\n";
        return ExitRunFailed;
    } catch (const std::exception& e) {
        std::cerr << "pictorel-cli " << args[0] << ": " << e.what() << "\n";
        return ExitRunFailed;
    }
}
