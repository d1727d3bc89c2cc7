/*
 * Tests the 5 x 5 convolution and the file format of its matrix. TConvolution::Apply changes
 * planes in place and is compared with ReferenceConvolution, which sums in 64 bits, divides, adds
 * the offset and clamps to 0 .. 4095, replicating the edges. The file tests turn matrices into 120
 * bytes, write and read them in a temporary folder, and check the errors for short, missing and
 * unwritable files.
 */
#include "Convolution.h"
#include "ConvolutionFile.h"
#include "Fixtures.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

using namespace Fixture;

namespace {

// The convolution written out literally: 25 reads with clamped coordinates.
TPixelArray ReferenceConvolution(const TPixelArray& source, int width, int height,
                                 const TConvolutionMatrix& m)
{
    TPixelArray out(height, width);
    // Divisor 0 counts as 1, so a matrix with no divisor set is still usable.
    const int64_t divide = m.Divide == 0 ? 1 : m.Divide;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // One product can reach 2000000000 * 4095, far beyond 32 bits, and up to 25 of
                // them are added.
                int64_t sum = 0;
                for (int r = 0; r < 5; ++r)
                    for (int c = 0; c < 5; ++c) {
                        const int sy = std::clamp(y + r - 2, 0, height - 1);
                        const int sx = std::clamp(x + c - 2, 0, width - 1);
                        sum += int64_t(source(p, sy, sx)) * m.Coefficients[5 * r + c];
                    }
                // The division truncates toward zero and comes before the offset: a sum of -10
                // with divisor 7 and offset 11 gives -1 + 11 = 10, where rounding down would give
                // 9. Clamping comes last, so the offset can bring a negative quotient back into
                // range.
                out(p, y, x) = uint16_t(std::clamp<int64_t>(sum / divide + m.Add, 0, 4095));
            }
    return out;
}

TConvolutionMatrix Kernel(std::initializer_list<int32_t> coefficients, int32_t divide, int32_t add)
{
    TConvolutionMatrix m;
    // A shorter list sets only the leading coefficients and leaves the rest at their defaults,
    // which the tests count on being zero. The list must not exceed 25 values, as the copy has no
    // bound of its own.
    std::copy(coefficients.begin(), coefficients.end(), m.Coefficients);
    m.Divide = divide;
    m.Add = add;
    return m;
}

std::filesystem::path TestFolder()
{
    // A new folder for each test, which removes it at its end.
    return MakeTempFolder("pictorel_convolution");
}

}  // namespace

TEST(Convolution, IdentityKernelKeepsThePictureAndProgressEndsAtOne)
{
    // Sizes of one row or column make the 5 x 5 window reach past the edges on both sides.
    for (auto [w, h] : {std::pair{1, 1}, {1, 6}, {6, 1}, {13, 9}}) {
        const TPixelArray source = Textured(w, h);
        TPixelArray planes = source;
        TConvolution filter;
        TProgressLog log;
        filter.OnProgress = log.Event();
        filter.Apply(planes, w, h, IdentityConvolutionMatrix());
        EXPECT_TRUE(SamePicture(planes, source, w, h)) << w << " x " << h;
        // 3 planes x (one report per padded row + one per output row).
        log.ExpectCompleteRun(6 * size_t(h));
    }
}

TEST(Convolution, AddOnZeroKernelGivesFlatGrey)
{
    TPixelArray planes = Textured(7, 5);
    // With no coefficients the sum is 0 and the divisor counts as 1, so the offset 2048 alone
    // decides each sample.
    TConvolution().Apply(planes, 7, 5, Kernel({}, 0, 2048));
    EXPECT_TRUE(SamePicture(planes, Flat(7, 5, 2048), 7, 5));
}

TEST(Convolution, KernelIsNotMirrored)
{
    // Coefficient row 2, column 3 takes the sample one column to the right,
    // row 3, column 2 the one below.
    const TPixelArray source = Textured(6, 5);
    TConvolutionMatrix right;
    // Row 2, column 2 is the centre, so column 3 reads x + 1. A mirrored kernel would read x - 1
    // and fail the comparison below.
    right.Coefficients[5 * 2 + 3] = 1;
    right.Divide = 1;
    TConvolutionMatrix below;
    below.Coefficients[5 * 3 + 2] = 1;
    below.Divide = 1;
    TPixelArray a = source, b = source;
    TConvolution().Apply(a, 6, 5, right);
    TConvolution().Apply(b, 6, 5, below);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x) {
                EXPECT_EQ(a(p, y, x), source(p, y, std::min(x + 1, 5)));
                EXPECT_EQ(b(p, y, x), source(p, std::min(y + 1, 4), x));
            }
}

TEST(Convolution, MatchesLiteralConvolutionIncludingHugeCoefficients)
{
    // In the second kernel the negative weights and divisor cancel: a flat 1000 gives -24000 / -24
    // + 3 = 1003. In the third the quotient is at most 3 * 4095, so the offset of -2000000000
    // takes every sample to 0, while a 32-bit sum would overflow on the way.
    const TConvolutionMatrix kernels[] = {
        // Asymmetric with negative weights and a negative sum: truncation
        // toward zero and the clamps both matter.
        Kernel({1, -2, 3, 0, 5, 0, 7, -8, 0, 1, 2, 0, 40, 0, -3, 0, 4, 0, -9, 0, 1, 1, 0, 2, -1}, 7,
               11),
        Kernel({-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
               -24, 3),
        // Products beyond 32 bits.
        Kernel({2000000000, 0, 0, 0, -2000000000, 0, 0, 0, 0, 0, 0, 0,         2000000000,
                0,          0, 0, 0, 0,           0, 0, 0, 0, 0, 0, 2000000000},
               2000000000, -2000000000),
        Kernel({}, 0, 5),  // divisor 0 counts as 1
    };
    for (const TConvolutionMatrix& kernel : kernels)
        for (auto [w, h] : {std::pair{1, 1}, {1, 4}, {3, 1}, {2, 2}, {11, 7}}) {
            TPixelArray planes = Textured(w, h);
            // Must precede Apply, which overwrites the planes used as the source.
            const TPixelArray expected = ReferenceConvolution(planes, w, h, kernel);
            TConvolution().Apply(planes, w, h, kernel);
            EXPECT_TRUE(SamePicture(planes, expected, w, h)) << w << " x " << h;
        }
}

TEST(ConvolutionFile, DefaultKernelBytesAndRoundTrip)
{
    const auto bytes = ConvolutionToBytes(IdentityConvolutionMatrix());
    for (int word = 0; word < 30; ++word) {
        // Words 0 to 24 are the coefficients row by row, so word 12 is the centre, and word 25 is
        // the divisor. The identity is stored as 100 / 100 rather than 1 / 1.
        const int32_t expected = (word == 12 || word == 25) ? 100 : 0;
        EXPECT_EQ(bytes[4 * word], uint8_t(expected)) << word;
        EXPECT_EQ(bytes[4 * word + 1], 0) << word;
        EXPECT_EQ(bytes[4 * word + 2], 0) << word;
        EXPECT_EQ(bytes[4 * word + 3], 0) << word;
    }

    TConvolutionMatrix odd = Kernel({-1, 2, -300000}, 0, -2048);
    odd.Reserved[0] = 0x01020304;
    odd.Reserved[2] = -7;
    const auto oddBytes = ConvolutionToBytes(odd);
    EXPECT_EQ(oddBytes[0], 0xFF);  // -1, little-endian
    EXPECT_EQ(oddBytes[3], 0xFF);
    // Reserved begins at word 27, byte 108. Its first word 0x01020304 is stored lowest byte first,
    // so 0x04 stands at 108 and 0x01 at 111.
    EXPECT_EQ(oddBytes[108], 0x04);
    EXPECT_EQ(oddBytes[111], 0x01);

    const auto folder = TestFolder();
    const std::string file = (folder / "default").string();
    WriteConvolutionFile(file, IdentityConvolutionMatrix());
    EXPECT_EQ(std::filesystem::file_size(file), 120u);
    EXPECT_EQ(ReadConvolutionFile(file), IdentityConvolutionMatrix());
    // Overwriting keeps the reserved words exactly and leaves no temporary
    // file behind.
    WriteConvolutionFile(file, odd);
    EXPECT_EQ(ReadConvolutionFile(file), odd);
    // Exactly one directory entry may remain: the file itself.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                            std::filesystem::directory_iterator()),
              1);
    std::filesystem::remove_all(folder);
}

TEST(ConvolutionFile, ShortMissingAndLongFiles)
{
    const auto folder = TestFolder();
    const std::string file = (folder / "kernel").string();
    const auto bytes = ConvolutionToBytes(Kernel({9, 8, 7}, 3, 2));

    // The stream is a temporary that closes at the end of the statement, so all 119 bytes, one
    // short of a full matrix, are on disk before the read.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 119);
    // A plain try block is used because the message is checked too: it must mention the actual
    // size, 119.
    try {
        ReadConvolutionFile(file);
        ADD_FAILURE() << "a 119-byte file was accepted";
    } catch (const EConvolutionFileError& error) {
        EXPECT_NE(std::string(error.what()).find("119"), std::string::npos) << error.what();
    }
    EXPECT_THROW(ReadConvolutionFile((folder / "missing").string()), EConvolutionFileError);
    // The parent folder does not exist, so the write has nowhere to go and must report that with
    // the same exception type as the reader.
    EXPECT_THROW(WriteConvolutionFile((folder / "no-such-folder" / "k").string(),
                                      IdentityConvolutionMatrix()),
                 EConvolutionFileError);

    {
        // Truncation replaces the 119-byte file, and the enclosing block closes the stream so that
        // the data is flushed before it is read back.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), 120);
        out << "trailing bytes are ignored";
    }
    EXPECT_EQ(ReadConvolutionFile(file), Kernel({9, 8, 7}, 3, 2));
    std::filesystem::remove_all(folder);
}
