// The convolution kernel as thirty integers (25 coefficients row by row,
// divisor, addend, three reserved words), the form batch files and the
// command line give it in, and the identity kernel every new window starts
// with. Convolution files: the 120 bytes of those thirty words, little-endian
// signed 32-bit integers, with no header. The reserved words are kept as
// loaded and written back unchanged.
#pragma once

#include "Planes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

constexpr int ConvolutionWordCount = 30;
constexpr size_t ConvolutionFileSize = 4 * ConvolutionWordCount;

using TConvolutionWords = std::array<int32_t, ConvolutionWordCount>;

TConvolutionWords ConvolutionToWords(const TConvolutionMatrix& Matrix);
TConvolutionMatrix ConvolutionFromWords(const TConvolutionWords& Words);

// Centre 100, divisor 100, addend 0: leaves the picture unchanged.
TConvolutionMatrix IdentityConvolutionMatrix();

// A convolution file that cannot be read or written.
class EConvolutionFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::array<uint8_t, ConvolutionFileSize> ConvolutionToBytes(const TConvolutionMatrix& Matrix);
TConvolutionMatrix ConvolutionFromBytes(const std::array<uint8_t, ConvolutionFileSize>& Bytes);

// Reads the first 120 bytes of FileName (the rest of a longer file is
// ignored). Throws EConvolutionFileError when the file is not a regular file
// (a FIFO or device is refused before it is opened), cannot be opened or is
// shorter; the caller's record is then untouched, since it only changes
// on a returned value.
TConvolutionMatrix ReadConvolutionFile(const std::string& FileName);

// Writes the 120 bytes soundly (FileAccess::WriteFileSoundly): a failed write
// leaves an existing file as it was. Throws EConvolutionFileError with the
// system's reason.
void WriteConvolutionFile(const std::string& FileName, const TConvolutionMatrix& Matrix);
