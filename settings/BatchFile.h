// Batch files: a recorded batch saved as JSON for replay by the window or by
// `pictorel-cli batch`.
//
//   { "format": "pictorel-batch", "version": 1, "LightX": 0, "LightY": 0,
//     "steps": [ { "op": "brightness-contrast", "Brightness": 120, ... }, ... ] }
//
// Each step names its operation (the registry's names) and carries settings
// record fields: the writer writes every field a step's settings copy holds,
// and the kernel as "Matrix" (30 integers) for convolution steps; the reader
// takes defaults for missing fields. A file not of this form is refused with
// a message saying what is wrong and where, and nothing of it is taken.
#pragma once

#include "Batch.h"

#include <stdexcept>
#include <string>

// The content is not a batch of this form.
class EBatchFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The content stops before its document is complete: the file was cut.
class EBatchFileEndsEarly : public EBatchFileError {
public:
    using EBatchFileError::EBatchFileError;
};

// The file cannot be read or written.
class EBatchFileIOError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The largest batch file read: 256 steps of every field, written as the
// window writes them, take well under a tenth of this.
constexpr uint64_t MaxBatchFileBytes = 4u << 20;

struct TBatchFile {
    TBatch Batch;
    int32_t LightX = 0;
    int32_t LightY = 0;
};

// Steps 0 .. BatchCount - 1 of Batch as a batch document. Throws
// EBatchFileError when a value lies outside its field's range (an edit can
// hold sizes the resize filter cannot take), naming the step and field.
std::string BatchToJson(const TBatch& Batch, int LightX, int LightY);
// Throws EBatchFileError.
TBatchFile BatchFromJson(const std::string& Text);

// Writes through a temporary file in the target folder renamed into place.
void SaveBatchFile(const std::string& FileName, const TBatch& Batch, int LightX, int LightY);
// Throws EBatchFileIOError when the file cannot be read (it must be a regular
// file of at most MaxBatchFileBytes), EBatchFileError (prefixed with the file
// name) when it is malformed.
TBatchFile LoadBatchFile(const std::string& FileName);
