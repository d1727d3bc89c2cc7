#include "ConvolutionFile.h"

#include "FileAccess.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

constexpr int WordCount = static_cast<int>(ConvolutionFileSize / 4);

// The record's thirty words in file order.
void ToWords(const TConvolutionMatrix& Matrix, int32_t* Words)
{
    std::copy(Matrix.Coefficients, Matrix.Coefficients + 25, Words);
    Words[25] = Matrix.Divide;
    Words[26] = Matrix.Add;
    std::copy(Matrix.Reserved, Matrix.Reserved + 3, Words + 27);
}

std::string SystemMessage(int error)
{
    return std::strerror(error);
}

}  // namespace

std::array<uint8_t, ConvolutionFileSize> ConvolutionToBytes(const TConvolutionMatrix& Matrix)
{
    int32_t words[WordCount];
    ToWords(Matrix, words);
    std::array<uint8_t, ConvolutionFileSize> bytes{};
    for (int i = 0; i < WordCount; ++i) {
        const uint32_t word = static_cast<uint32_t>(words[i]);
        for (int b = 0; b < 4; ++b)
            bytes[4 * i + b] = static_cast<uint8_t>(word >> (8 * b));
    }
    return bytes;
}

TConvolutionMatrix ConvolutionFromBytes(const std::array<uint8_t, ConvolutionFileSize>& Bytes)
{
    int32_t words[WordCount];
    for (int i = 0; i < WordCount; ++i) {
        uint32_t word = 0;
        for (int b = 0; b < 4; ++b)
            word |= static_cast<uint32_t>(Bytes[4 * i + b]) << (8 * b);
        words[i] = static_cast<int32_t>(word);
    }
    TConvolutionMatrix matrix;
    std::copy(words, words + 25, matrix.Coefficients);
    matrix.Divide = words[25];
    matrix.Add = words[26];
    std::copy(words + 27, words + 30, matrix.Reserved);
    return matrix;
}

TConvolutionMatrix ReadConvolutionFile(const std::string& FileName)
{
    std::array<uint8_t, ConvolutionFileSize> bytes{};
    size_t got = 0;
    try {
        // Only the first 120 bytes count; a longer file's rest is not read.
        FileAccess::CheckRegularFile(FileName, std::numeric_limits<uint64_t>::max());
        std::ifstream file(FileName, std::ios::binary);
        if (!file)
            throw EFileAccessError(SystemMessage(errno));
        file.read(reinterpret_cast<char*>(bytes.data()), ConvolutionFileSize);
        got = static_cast<size_t>(file.gcount());
    } catch (const EFileAccessError& e) {
        throw EConvolutionFileError("Cannot open convolution file \"" + FileName + "\": " +
                                    e.what());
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
        FileAccess::WriteFileSoundly(
            FileName, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const EFileAccessError& e) {
        throw EConvolutionFileError("Cannot write convolution file \"" + FileName + "\": " +
                                    e.what());
    }
}
