// Convolution files: the 120 bytes of a TConvolutionMatrix, thirty
// little-endian signed 32-bit integers (25 coefficients row by row, divisor,
// addend, three reserved words), with no header. The reserved words are kept
// as loaded and written back unchanged.
#pragma once

#include "AIDefinitions.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

constexpr size_t ConvolutionFileSize = 120;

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
