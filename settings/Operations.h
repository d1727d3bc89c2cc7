// The registry of operations: every filter the window, the batch, the
// command line and the batch files can run, with its name, its batch
// operation code, the settings record fields it reads and its calls into the
// image document's Apply, Preview and (for the tone and geometry pages) quick
// preview operations. One table serves the window's buttons and quick
// previews, the step dispatch, `pictorel-cli ops` and `apply`, and the
// batch-file reader and writer.
#pragma once

#include "ConvolutionFile.h"
#include "FilterSettings.h"
#include "ImageDocument.h"

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The operation codes, as batches store them (0..18) and `pictorel-cli ops`
// lists them, in the registry's order.
enum class TOperationCode {
    BrightnessContrast,
    HueSaturation,
    SharpenBlur,
    Levels,
    ResizeCrop,
    Rotation,
    RedEye,
    DeNoise,
    ArtifactRemoval,
    Equalize,
    AutoSharpness,
    AutoRegion,
    Convolution,
    Lighting,
    DiffuseGlow,
    EdgeDetect,
    Emboss,
    Icey,
    Painting,
};

// The number a batch and a batch file store for Code.
constexpr int StoredCode(TOperationCode Code)
{
    return static_cast<int>(Code);
}

// Runs the operation (its Apply or its Preview) on the document with the
// values of Settings (and Matrix, for the convolution).
using TOperationCall = std::function<void(TImageDocument& Document, const TFilterSettings& Settings,
                                          const TConvolutionMatrix& Matrix)>;

// Where a quick preview goes: the reduction of the working image (Scale, for
// the tone previews) or the box it fills (for crop and rotation).
struct TQuickPreviewPlace {
    double Scale = 0.0;
    int BoxWidth = 0;
    int BoxHeight = 0;
};
using TQuickPreviewCall = std::function<void(
    TImageDocument& Document, const TFilterSettings& Settings, const TQuickPreviewPlace& Place)>;

// The name of the convolution's kernel in Fields, batch files and --set.
inline constexpr const char* MatrixFieldName = "Matrix";

struct TOperation {
    const char* Name;
    TOperationCode Code;
    // Settings table fields in the order the document operations take them
    // (the convolution's is MatrixFieldName). The calls are made from this
    // list: field i becomes the operation's argument i.
    std::vector<const char*> Fields;
    TOperationCall Apply;
    TOperationCall Preview;
    // Empty for the operations without a quick preview.
    TQuickPreviewCall QuickPreview;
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
// The operation of a stored code; nullptr for a number that is none.
const TOperation* OperationOfCode(int Code);
const TOperation& OperationOf(TOperationCode Code);
// The names, comma-separated, for messages listing the valid choices.
std::string OperationNames();

// Runs Operation's Apply through the document.
void RunOperation(const TOperation& Operation, TImageDocument& Document,
                  const TFilterSettings& Settings, const TConvolutionMatrix& Matrix);
// Runs Operation's Preview through the document.
void PreviewOperation(const TOperation& Operation, TImageDocument& Document,
                      const TFilterSettings& Settings, const TConvolutionMatrix& Matrix);
// Runs Operation's quick preview through the document; false (and nothing
// runs) for an operation that has none.
bool QuickPreviewOperation(const TOperation& Operation, TImageDocument& Document,
                           const TFilterSettings& Settings, const TQuickPreviewPlace& Place);

// Whether Operation with Settings gives every pixel a value that depends on
// that pixel alone (and the settings), so that it runs on any strip of the
// picture as on the whole: levels; brightness/contrast without the luminance
// stretch; hue/saturation without the saturation stretch and the
// high-quality smoothing.
bool WorksPixelByPixel(const TOperation& Operation, const TFilterSettings& Settings);

// Checks what the ranges of single fields cannot: each levels minimum below
// its maximum. Throws EOperationError naming the fields, prefixed by Where.
void CheckSettingsConsistent(const TFilterSettings& Settings, const std::string& Where);
