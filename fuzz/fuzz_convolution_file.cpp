// Convolution files: the first 120 bytes are a kernel that writes back to the
// same bytes and reads the same from a file; the kernel runs on a small
// picture made from the rest of the bytes and keeps every sample in range,
// whatever its divisor, addend and coefficients.
#include "Convolution.h"
#include "ConvolutionFile.h"
#include "FuzzFiles.h"
#include "FuzzTarget.h"

#include <algorithm>
#include <cstring>

namespace {

int FuzzConvolutionFile(const uint8_t* Data, size_t Size)
{
    const std::string path = FuzzFile("kernel", Data, Size);
    TConvolutionMatrix matrix;
    try {
        matrix = ReadConvolutionFile(path);
    } catch (const EConvolutionFileError&) {
        FUZZ_CHECK(Size < ConvolutionFileSize);
        return 0;
    }
    FUZZ_CHECK(Size >= ConvolutionFileSize);
    std::array<uint8_t, ConvolutionFileSize> bytes;
    std::copy(Data, Data + ConvolutionFileSize, bytes.begin());
    FUZZ_CHECK(ConvolutionToBytes(matrix) == bytes);

    const uint8_t* rest = Data + ConvolutionFileSize;
    const size_t restSize = Size - ConvolutionFileSize;
    const int width = restSize > 0 ? 1 + rest[0] % 12 : 5;
    const int height = restSize > 1 ? 1 + rest[1] % 12 : 5;
    TPixelArray planes(height, width);
    size_t at = 0;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                planes(p, y, x) =
                    restSize > 2
                        ? static_cast<uint16_t>((rest[2 + at++ % (restSize - 2)] * 4095) / 255)
                        : static_cast<uint16_t>((x * 977 + y * 331 + p * 1201) % 4096);
    TConvolution filter;
    filter.Apply(planes, width, height, matrix);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                FUZZ_CHECK(planes(p, y, x) <= MaxSample);
    return 0;
}

}  // namespace

PICTOREL_FUZZ_TARGET("convolution_file", FuzzConvolutionFile)
