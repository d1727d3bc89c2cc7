// pictorel-cli: the filters, batches and video engine without a window.
// Each command is one function taking the words after its name. A command
// throws EUsageError for a bad command line (exit status 1) and EPictureError
// or EFileError for a picture or file that cannot be read or written (2).
#pragma once

#include "Planes.h"
#include "RunContext.h"

#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

using TArguments = std::vector<std::string>;

class TImageDocument;
namespace PictureFile {
struct TSaveSource;
}

class EUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

int RunInfo(const TArguments& args);
int RunFormats(const TArguments& args);
int RunConvert(const TArguments& args);
// ops, apply and batch: the operation registry and batch files.
int RunOps(const TArguments& args);
int RunApply(const TArguments& args);
int RunBatch(const TArguments& args);
int RunVideo(const TArguments& args);
int RunJoinVideo(const TArguments& args);

// Reads a batch file for the batch and video commands: a file that cannot be
// read, is cut short or is not of the form is a file error (the run fails,
// exit status 2), and nothing runs unless every step can.
struct TBatchFile;
TBatchFile ReadBatchForCommand(const std::string& fileName);

// "--" ends the options: the words after it are file names even when they
// begin with "-". When args[i] is "--", appends the words after it to Files
// and returns true (the caller's option loop then ends).
bool TakeWordsAfterOptions(const TArguments& args, size_t i, std::vector<std::string>& files);

// Takes "--max-megapixels N" out of args, wherever it stands before "--",
// and sets the pixel limit of every picture read.
void TakeMaxMegapixelsOption(TArguments& args);
// --colour keep|srgb on any command: what loading does with ICC profiles.
void TakeColourOption(TArguments& args);

// Reads "--depth 8|12" at args[i] (advancing i); returns true when it was one.
bool ReadDepthOption(const TArguments& args, size_t& i, int& depth);

// The run context of the computing commands (convert, apply, batch, video):
// the threads of "--threads N" (0 or none: all cores), cancelled by SIGINT.
// A command checks it once more before it writes its output, so an
// interrupted command writes no output file.
TRunContext& CommandRunContext();

// The document of a command that runs on one picture (apply, batch): on the
// command's run context, applied in place (a cancelled or failed command
// writes nothing, so there is no copy to fall back on), holding Planes.
void PrepareCommandDocument(TImageDocument& Document, TPixelArray&& Planes, int Width, int Height);
// Writes Document's picture as Output at Depth with the profile and
// metadata of Source, after a last check for a cancel (an interrupted
// command writes no output file).
void SaveCommandDocument(TImageDocument& Document, const std::string& Output, int Depth,
                         const PictureFile::TSaveSource& Source);

// Exit statuses: 0 everything written; 1 a usage error; 2 the run itself
// failed (its input, its output folder, its batch file, a frame of a render,
// which stops there); 3 a folder run finished but some pictures failed (each
// named in its report and manifest); 128 + the signal when SIGINT (130) or
// SIGTERM (143) stopped it.
constexpr int ExitDone = 0, ExitUsage = 1, ExitRunFailed = 2, ExitSomeFailed = 3;

// Notes the signal that stops the command (safe in a signal handler).
void NoteInterrupt(int Signal);
// 128 + the signal that stopped the command (130 when none was noted).
int InterruptExitStatus();
// The files written by a command that writes many (a folder run, a frame
// render), for the message of an interrupted one: "interrupted after 22
// files". Stays -1 for commands that write one output or none.
std::atomic<int64_t>& FilesWritten();

// The help text listing every command.
std::string UsageText();
