// The registry of operations: every filter the batch, the command line and
// the batch files can run, with its name, its batch operation code (0..18),
// the settings record fields it reads and its call into the image document's
// Apply operation. One table serves the step dispatch, `pictorel-cli ops` and
// `apply`, and the batch-file reader and writer.
#pragma once

#include "FilterSettings.h"
#include "ImageDocument.h"
#include "ConvolutionFile.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Runs the operation on the document's working image with the values of
// Settings (and Matrix, for the convolution).
using TOperationCall = std::function<void(TImageDocument& Document, const TFilterSettings& Settings,
                                          const TConvolutionMatrix& Matrix)>;

// The name of the convolution's kernel in Fields, batch files and --set.
inline constexpr const char* MatrixFieldName = "Matrix";

struct TOperation {
    const char* Name;
    int Code;
    // Settings table fields in the order the document operation takes them
    // (the convolution's is MatrixFieldName). The call is made from this
    // list: field i becomes the operation's argument i.
    std::vector<const char*> Fields;
    TOperationCall Call;
    // False for red-eye removal: never recorded, skipped by the step dispatch.
    bool Recordable = true;
};

// Raised for settings an operation cannot run with, naming them.
class EOperationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All nineteen, by code.
const std::vector<TOperation>& Operations();
const TOperation* FindOperation(std::string_view Name);
const TOperation* OperationOfCode(int Code);
// The names, comma-separated, for messages listing the valid choices.
std::string OperationNames();

// Runs Operation through the document.
void RunOperation(const TOperation& Operation, TImageDocument& Document, const TFilterSettings& Settings,
                  const TConvolutionMatrix& Matrix);

// Checks what the ranges of single fields cannot: each levels minimum below
// its maximum. Throws EOperationError naming the fields, prefixed by Where.
void CheckSettingsConsistent(const TFilterSettings& Settings, const std::string& Where);
