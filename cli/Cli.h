// pictorel-cli: the filters, batches and video engine without a window.
// Each command is one function taking the words after its name. A command
// throws EUsageError for a bad command line (exit status 1) and EPictureError
// or EFileError for a picture or file that cannot be read or written (2).
#pragma once

#include "RunContext.h"

#include <stdexcept>
#include <string>
#include <vector>

using TArguments = std::vector<std::string>;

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

// Reads a batch file for the batch and video commands: a malformed file is a
// usage error, an unreadable or cut one a file error, and nothing runs unless
// every step can.
struct TBatchFile;
TBatchFile ReadBatchForCommand(const std::string& fileName);

// "--" ends the options: the words after it are file names even when they
// begin with "-". When args[i] is "--", appends the words after it to Files
// and returns true (the caller's option loop then ends).
bool TakeWordsAfterOptions(const TArguments& args, size_t i, std::vector<std::string>& files);

// Takes "--max-megapixels N" out of args, wherever it stands before "--",
// and sets the pixel limit of every picture read.
void TakeMaxMegapixelsOption(TArguments& args);

// Reads "--depth 8|12" at args[i] (advancing i); returns true when it was one.
bool ReadDepthOption(const TArguments& args, size_t& i, int& depth);

// The run context of the computing commands (convert, apply, batch, video):
// the threads of "--threads N" (0 or none: all cores), cancelled by SIGINT.
// A command checks it once more before it writes its output, so an
// interrupted command writes no output file.
TRunContext& CommandRunContext();

// The help text listing every command.
std::string UsageText();
