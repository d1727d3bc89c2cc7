/*
 * Turns a convolution matrix into thirty words or 120 bytes and back, and moves those bytes to and
 * from disk. Both byte conversions go through the word form, so ConvolutionToWords and
 * ConvolutionFromWords alone fix the field order and must stay mirror images. Reading and writing
 * report a failed file access as EConvolutionFileError with the file name added.
 */
#include "ConvolutionFile.h"

#include "FileAccess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

std::string SystemMessage(int error)
{
    return std::strerror(error);
}

}  // namespace

TConvolutionWords ConvolutionToWords(const TConvolutionMatrix& Matrix)
{
    TConvolutionWords words{};
    std::copy(Matrix.Coefficients, Matrix.Coefficients + 25, words.begin());
    words[25] = Matrix.Divide;
    words[26] = Matrix.Add;
    std::copy(Matrix.Reserved, Matrix.Reserved + 3, words.begin() + 27);
    return words;
}

TConvolutionMatrix ConvolutionFromWords(const TConvolutionWords& Words)
{
    TConvolutionMatrix matrix;
    std::copy(Words.begin(), Words.begin() + 25, matrix.Coefficients);
    matrix.Divide = Words[25];
    matrix.Add = Words[26];
    std::copy(Words.begin() + 27, Words.end(), matrix.Reserved);
    return matrix;
}

TConvolutionMatrix IdentityConvolutionMatrix()
{
    // Index 12 is row 2, column 2 of the 5 x 5 grid (2 x 5 + 2), its centre. The fields not set
    // here keep the defaults of TConvolutionMatrix.
    TConvolutionMatrix matrix;
    matrix.Coefficients[12] = 100;
    matrix.Divide = 100;
    return matrix;
}

std::array<uint8_t, ConvolutionFileSize> ConvolutionToBytes(const TConvolutionMatrix& Matrix)
{
    const TConvolutionWords words = ConvolutionToWords(Matrix);
    std::array<uint8_t, ConvolutionFileSize> bytes{};
    for (int i = 0; i < ConvolutionWordCount; ++i) {
        // Shifting an unsigned copy gives the same bytes for negative words and on any host byte
        // order: -2 becomes 0xFFFFFFFE and is stored as FE FF FF FF.
        const uint32_t word = static_cast<uint32_t>(words[i]);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return bytes;
}

TConvolutionMatrix ConvolutionFromBytes(const std::array<uint8_t, ConvolutionFileSize>& Bytes)
{
    TConvolutionWords words{};
    for (int i = 0; i < ConvolutionWordCount; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= static_cast<uint32_t>(Bytes[4 * i + b]) << (8 * b);
        words[i] = static_cast<int32_t>(word);
    }
    return ConvolutionFromWords(words);
}

TConvolutionMatrix ReadConvolutionFile(const std::string& FileName)
{
    std::array<uint8_t, ConvolutionFileSize> bytes{};
    size_t got = 0;
    try {
        // Only the first 120 bytes count; a longer file's rest is not read.
        FileAccess::CheckRegularFile(FileName, std::numeric_limits<uint64_t>::max());
        std::ifstream file(FileName, std::ios::binary);
        // Thrown inside the try block, so the handler below adds the file name to the system's
        // reason.
        if (!file)
            throw EFileAccessError(SystemMessage(errno));
        file.read(reinterpret_cast<char*>(bytes.data()), ConvolutionFileSize);
        // A short file makes read() set the stream's fail state without throwing, so the byte
        // count is what tells: 119 bytes end in the error below.
        got = static_cast<size_t>(file.gcount());
    } catch (const EFileAccessError& e) {
        throw EConvolutionFileError("Cannot open convolution file \"" + FileName +
                                    "\": " + e.what());
    }
    if (got != ConvolutionFileSize)
        throw EConvolutionFileError("Convolution file \"" + FileName + "\" holds only " +
                                    std::to_string(got) + " bytes; a convolution file has " +
                                    std::to_string(ConvolutionFileSize) + " bytes");
    return ConvolutionFromBytes(bytes);
}

void WriteConvolutionFile(const std::string& FileName, const TConvolutionMatrix& Matrix)
{
    const auto bytes = ConvolutionToBytes(Matrix);
    try {
        // The view carries an explicit length because the bytes may contain zeros, which would end
        // a C string early.
        FileAccess::WriteFileSoundly(
            FileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const EFileAccessError& e) {
        throw EConvolutionFileError("Cannot write convolution file \"" + FileName +
                                    "\": " + e.what());
    }
}
