#include "ConvolutionFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    std::ifstream file(FileName, std::ios::binary);
    if (!file)
        throw EConvolutionFileError("Cannot open convolution file \"" + FileName +
                                    "\": " + SystemMessage(errno));
    std::array<uint8_t, ConvolutionFileSize> bytes{};
    file.read(reinterpret_cast<char*>(bytes.data()), ConvolutionFileSize);
    const std::streamsize got = file.gcount();
    if (got != static_cast<std::streamsize>(ConvolutionFileSize))
        throw EConvolutionFileError("Convolution file \"" + FileName + "\" holds only " +
                                    std::to_string(got) + " bytes; a convolution file has " +
                                    std::to_string(ConvolutionFileSize) + " bytes");
    return ConvolutionFromBytes(bytes);
}

void WriteConvolutionFile(const std::string& FileName, const TConvolutionMatrix& Matrix)
{
    namespace fs = std::filesystem;
    const fs::path target(FileName);
    fs::path folder = target.parent_path();
    if (folder.empty())
        folder = ".";
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();

    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        throw EConvolutionFileError("Cannot write convolution file \"" + FileName +
                                    "\": " + SystemMessage(errno));
    const auto bytes = ConvolutionToBytes(Matrix);
    size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(descriptor, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // mkstemp creates the file readable by its owner only; give it the usual
    // permissions of a new file.
    if (error == 0) {
        const mode_t mask = umask(0);
        umask(mask);
        if (fchmod(descriptor, 0666 & ~mask) != 0)
            error = errno;
    }
    if (close(descriptor) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), FileName.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        throw EConvolutionFileError("Cannot write convolution file \"" + FileName +
                                    "\": " + SystemMessage(error));
    }
}
