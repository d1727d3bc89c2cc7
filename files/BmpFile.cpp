// BMP and DIB pictures (our own reader, in place of Qt's, which leaves 5-bit
// channels unscaled, reads wide bit fields as black, shifts OS/2 palettes and
// refuses several header sizes).
//
// A file is an optional 14-byte file header ("BM", the offset of the pixels),
// an info header whose size tells its kind (12: OS/2 1.x with 16-bit sizes
// and 3-byte palette entries; 16 and 64: OS/2 2.x; 40: Windows; 52 and 56:
// 40 with the colour masks, and the alpha mask, inside it; 108 and 124:
// Windows V4 and V5), the masks of BI_BITFIELDS after a 40-byte header, the
// palette, then rows bottom-up (top-down when the height is negative), each
// padded to 4 bytes. A DIB without the file header (.dib, the clipboard's
// layout) starts with the info header; its pixels follow the palette.
//
// Samples: an n-bit channel v becomes v x 65535 / (2^n - 1) rounded, then
// shr 4, so 5-, 6-, 10- and 11-bit channels reach white and 8-bit ones give
// (v x 257) shr 4 as every reader. An alpha mask that is not 0 in every pixel
// lays the picture over white. RLE8 and RLE4 runs are written through the
// picture line after line, as ImageMagick does: a run longer than its line
// goes on into the next one, an end-of-line code starts the line after the
// one the line counter is on, and pixels no code reaches keep palette entry
// 0. An index past the palette is refused.
#include "PictureBackends.h"

#include <algorithm>
#include <atomic>
#include <bit>

namespace PictureFile::Detail {

namespace {

[[noreturn]] void Damaged(const std::string& fileName, const std::string& what)
{
    Fail(fileName, "is a damaged BMP file (" + what + ")");
}

// One colour channel of a packed pixel: its mask, where it starts, and its
// largest value; channels of up to 16 bits through a table of their values.
struct TChannel {
    uint32_t Mask = 0;
    unsigned Shift = 0;
    uint32_t Max = 0;
    std::vector<uint16_t> Table;  // value -> 16-bit sample

    explicit TChannel(uint32_t mask = 0) : Mask(mask)
    {
        if (mask) {
            Shift = static_cast<unsigned>(std::countr_zero(mask));
            Max = mask >> Shift;
        }
        if (Max && Max <= 0xffff) {
            Table.resize(size_t(Max) + 1);
            for (uint32_t v = 0; v <= Max; ++v)
                Table[v] = static_cast<uint16_t>(ScaleTo16(v, Max));
        }
    }
    int Bits() const { return Max ? static_cast<int>(std::bit_width(Max)) : 0; }
    // The channel of Pixel as a 16-bit sample.
    uint32_t Sample16(uint32_t pixel) const
    {
        const uint32_t v = (pixel & Mask) >> Shift;
        if (!Table.empty())
            return Table[v];
        return Max ? ScaleTo16(v, Max) : 0;
    }
};

}  // namespace

TBmpLayout ReadBmpLayout(const std::string& fileName, const TByteReader& r)
{
    TBmpLayout layout;
    layout.FileHeader = r.Has(0, 2) && r.U8(0) == 'B' && r.U8(1) == 'M';
    const bool fileHeader = layout.FileHeader;
    const size_t infoAt = fileHeader ? 14 : 0;
    if (!r.Has(infoAt, 4))
        Damaged(fileName, "the header ends early");
    const uint32_t headerSize = r.U32LE(infoAt);
    if (headerSize != 12 && headerSize != 16 && headerSize != 40 && headerSize != 52 &&
        headerSize != 56 && headerSize != 64 && headerSize != 108 && headerSize != 124) {
        if (!fileHeader)
            Damaged(fileName, "no BMP header");
        Damaged(fileName, "unknown header size " + std::to_string(headerSize));
    }
    if (!r.Has(infoAt, headerSize))
        Damaged(fileName, "the header ends early");
    const bool core = headerSize == 12;
    const bool os2 = headerSize == 16 || headerSize == 64;
    int64_t width, height;
    unsigned bitCount, compression = 0;
    uint32_t coloursUsed = 0;
    if (core) {
        width = r.U16LE(infoAt + 4);
        height = r.U16LE(infoAt + 6);
        bitCount = r.U16LE(infoAt + 10);
    } else {
        width = static_cast<int32_t>(r.U32LE(infoAt + 4));
        height = static_cast<int32_t>(r.U32LE(infoAt + 8));
        bitCount = r.U16LE(infoAt + 14);
        if (headerSize >= 40) {
            compression = r.U32LE(infoAt + 16);
            coloursUsed = r.U32LE(infoAt + 32);
        }
    }
    layout.TopDown = height < 0;
    if (layout.TopDown)
        height = -height;
    if (width <= 0 || height <= 0)
        Damaged(fileName, "a size of " + std::to_string(width) + " x " + std::to_string(height));
    CheckDeclaredSize(fileName, uint64_t(width), uint64_t(height));
    if (bitCount != 1 && bitCount != 2 && bitCount != 4 && bitCount != 8 && bitCount != 16 &&
        bitCount != 24 && bitCount != 32)
        Damaged(fileName, std::to_string(bitCount) + " bits per pixel");
    layout.Rle8 = compression == 1 && bitCount == 8;
    layout.Rle4 = compression == 2 && bitCount == 4;
    // 3 is BI_BITFIELDS for Windows headers, Huffman 1D for OS/2 2.x.
    layout.BitFields =
        (compression == 3 || compression == 6) && !os2 && (bitCount == 16 || bitCount == 32);
    if (compression != 0 && !layout.Rle8 && !layout.Rle4 && !layout.BitFields)
        Fail(fileName, "is a BMP file of a kind Pictorel does not read (compression " +
                           std::to_string(compression) + " with " + std::to_string(bitCount) +
                           " bits per pixel)");
    layout.Width = static_cast<int>(width);
    layout.Height = static_cast<int>(height);
    layout.BitCount = bitCount;
    layout.Compression = compression;

    // The colour masks: in the header from 52 bytes on (alpha from 56),
    // after a 40-byte one.
    size_t paletteAt = infoAt + headerSize;
    if (layout.BitFields) {
        layout.MasksAt = infoAt + 40;
        layout.AlphaMask = headerSize >= 56 || (headerSize == 40 && compression == 6);
        if (headerSize == 40) {
            paletteAt += layout.AlphaMask ? 16 : 12;
            if (!r.Has(layout.MasksAt, layout.AlphaMask ? 16 : 12))
                Damaged(fileName, "the colour masks end early");
        }
    }

    // The palette: as many entries as the header says (all 2^bits when it
    // says 0), no more than the bits can index, and with a file header no
    // more than fit before the pixels (OS/2 files often hold fewer).
    const size_t entryBytes = core ? 3 : 4;
    uint64_t paletteSize = 0;
    if (bitCount <= 8) {
        paletteSize = coloursUsed && coloursUsed < (1u << bitCount) ? coloursUsed : 1u << bitCount;
        if (fileHeader && r.U32LE(10) >= paletteAt)
            paletteSize = std::min<uint64_t>(paletteSize, (r.U32LE(10) - paletteAt) / entryBytes);
        if (paletteSize == 0)
            Damaged(fileName, "it has no palette");
    } else if (!fileHeader) {
        // A palette beside packed pixels is only a hint for displays.
        paletteSize = coloursUsed;
    }
    if (!r.Has(paletteAt, paletteSize * entryBytes))
        Damaged(fileName, "the palette ends early");
    const uint64_t pixelOffset = fileHeader ? r.U32LE(10) : paletteAt + paletteSize * entryBytes;
    if (pixelOffset < infoAt + headerSize || pixelOffset > r.Size)
        Damaged(fileName, "the pixel data offset lies outside the file");
    if (bitCount <= 8) {
        layout.PaletteAt = paletteAt;
        layout.PaletteEntries = static_cast<size_t>(paletteSize);
        layout.PaletteEntryBytes = entryBytes;
    }
    layout.PixelOffset = static_cast<size_t>(pixelOffset);

    // Uncompressed rows, each padded to 4 bytes, must all be in the file.
    if (!layout.Rle8 && !layout.Rle4) {
        const uint64_t stride = ((uint64_t(width) * bitCount + 31) / 32) * 4;
        if (r.Size - pixelOffset < stride * uint64_t(height))
            Damaged(fileName, "the pixel data ends early: " + std::to_string(r.Size - pixelOffset) +
                                  " of " + std::to_string(stride * uint64_t(height)) + " bytes");
        layout.Stride = static_cast<size_t>(stride);
    }
    return layout;
}

TDecoded DecodeBmp(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    const TByteReader r{data.data(), data.size()};
    const TBmpLayout layout = ReadBmpLayout(fileName, r);
    const unsigned bitCount = layout.BitCount;
    const bool topDown = layout.TopDown, rle8 = layout.Rle8, rle4 = layout.Rle4,
               bitFields = layout.BitFields;
    const size_t pixelOffset = layout.PixelOffset;
    TChannel red, green, blue, alpha;
    if (bitFields) {
        red = TChannel(r.U32LE(layout.MasksAt));
        green = TChannel(r.U32LE(layout.MasksAt + 4));
        blue = TChannel(r.U32LE(layout.MasksAt + 8));
        if (layout.AlphaMask)
            alpha = TChannel(r.U32LE(layout.MasksAt + 12));
    } else if (bitCount == 16) {
        red = TChannel(0x7c00);
        green = TChannel(0x03e0);
        blue = TChannel(0x001f);
    } else if (bitCount >= 24) {
        red = TChannel(0xff0000);
        green = TChannel(0x00ff00);
        blue = TChannel(0x0000ff);
    }
    std::vector<uint32_t> palette(layout.PaletteEntries);  // 0xRRGGBB
    for (size_t i = 0; i < palette.size(); ++i) {
        const size_t at = layout.PaletteAt + i * layout.PaletteEntryBytes;
        palette[i] = (r.U8(at + 2) << 16) | (r.U8(at + 1) << 8) | r.U8(at);
    }

    TDecoded out;
    out.Format = "BMP";
    out.Width = layout.Width;
    out.Height = layout.Height;
    out.BitDepth = bitFields ? std::min(16, std::max({red.Bits(), green.Bits(), blue.Bits()}))
                   : bitCount == 16 ? 5
                                    : 8;
    out.Planes.SetSizeForOverwrite(out.Height, out.Width);
    const int w = out.Width, h = out.Height;
    auto planeRow = [&](int fileRow) { return topDown ? fileRow : h - 1 - fileRow; };
    std::atomic<bool> badIndex{false};
    // Writes the pixels of one row of palette indexes.
    auto putIndexes = [&](int fileRow, auto&& indexAt) {
        const int y = planeRow(fileRow);
        uint16_t* planes[3] = {out.Planes.Row(0, y), out.Planes.Row(1, y), out.Planes.Row(2, y)};
        for (int x = 0; x < w; ++x) {
            const unsigned index = indexAt(x);
            if (index >= palette.size()) {
                badIndex = true;
                return;
            }
            const uint32_t c = palette[index];
            planes[0][x] = Expand8To12((c >> 16) & 0xff);
            planes[1][x] = Expand8To12((c >> 8) & 0xff);
            planes[2][x] = Expand8To12(c & 0xff);
        }
    };

    if (rle8 || rle4) {
        // Indexes in file row order; 0 where no code reaches.
        std::vector<unsigned char> indexes(size_t(w) * size_t(h), 0);
        const uint64_t total = indexes.size();
        uint64_t p = 0, x = 0, lineCount = 0;
        size_t at = pixelOffset;
        auto put = [&](unsigned index) {
            if (p < total)
                indexes[p++] = static_cast<unsigned char>(index);
        };
        for (;;) {
            if (!r.Has(at, 2)) {
                if (lineCount >= uint64_t(h))
                    break;
                Damaged(fileName, "the run-length data ends early");
            }
            const unsigned count = r.U8(at), value = r.U8(at + 1);
            at += 2;
            if (count > 0) {
                for (unsigned i = 0; i < count && p < total; ++i)
                    put(rle8 ? value : (i & 1) ? value & 15 : value >> 4);
                x += count;
            } else if (value == 0) {
                x = 0;
                ++lineCount;
                p = std::min(total, lineCount * uint64_t(w));
            } else if (value == 1) {
                break;
            } else if (value == 2) {
                if (!r.Has(at, 2))
                    Damaged(fileName, "the run-length data ends early");
                x += r.U8(at);
                lineCount += r.U8(at + 1);
                at += 2;
                p = std::min(total, lineCount * uint64_t(w) + x);
            } else {
                size_t bytes = rle8 ? value : (value + 1) / 2;
                bytes += bytes & 1;
                if (!r.Has(at, bytes))
                    Damaged(fileName, "the run-length data ends early");
                for (unsigned i = 0; i < value && p < total; ++i) {
                    const unsigned b = r.U8(at + (rle8 ? i : i / 2));
                    put(rle8 ? b : (i & 1) ? b & 15 : b >> 4);
                }
                x += value;
                at += bytes;
            }
        }
        ForEachRow(run, h, 3 * int64_t(w), [&](int row) {
            const unsigned char* line = indexes.data() + size_t(row) * size_t(w);
            putIndexes(row, [&](int px) { return line[px]; });
        });
    } else {
        const size_t stride = layout.Stride;
        const unsigned char* pixels = data.data() + pixelOffset;
        auto pixelAt = [&](const unsigned char* row, int x) -> uint32_t {
            switch (bitCount) {
            case 16:
                return row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
            case 24:
                return row[3 * x] | (uint32_t(row[3 * x + 1]) << 8) |
                       (uint32_t(row[3 * x + 2]) << 16);
            default:
                return row[4 * x] | (uint32_t(row[4 * x + 1]) << 8) |
                       (uint32_t(row[4 * x + 2]) << 16) | (uint32_t(row[4 * x + 3]) << 24);
            }
        };
        if (bitCount <= 8) {
            ForEachRow(run, h, 3 * int64_t(w), [&](int row) {
                const unsigned char* line = pixels + stride * size_t(row);
                putIndexes(row, [&](int x) {
                    const size_t bit = size_t(x) * bitCount;
                    return (line[bit / 8] >> (8 - bitCount - bit % 8)) & ((1u << bitCount) - 1);
                });
            });
        } else {
            // An alpha channel that is 0 everywhere was never filled in: opaque.
            bool useAlpha = false;
            for (int row = 0; alpha.Max && row < h && !useAlpha; ++row)
                for (int x = 0; x < w && !useAlpha; ++x)
                    useAlpha = (pixelAt(pixels + stride * size_t(row), x) & alpha.Mask) != 0;
            // Blue, green and red bytes (24 bits, and 32 with the standard
            // masks): straight from the bytes.
            const bool bgrBytes = !useAlpha && bitCount >= 24 && red.Mask == 0xff0000 &&
                                  green.Mask == 0x00ff00 && blue.Mask == 0x0000ff;
            ForEachRow(run, h, 3 * int64_t(w), [&](int row) {
                const unsigned char* line = pixels + stride * size_t(row);
                const int y = planeRow(row);
                uint16_t* planes[3] = {out.Planes.Row(0, y), out.Planes.Row(1, y),
                                       out.Planes.Row(2, y)};
                if (bgrBytes) {
                    const size_t step = bitCount / 8;
                    for (int x = 0; x < w; ++x, line += step) {
                        planes[0][x] = Expand8To12(line[2]);
                        planes[1][x] = Expand8To12(line[1]);
                        planes[2][x] = Expand8To12(line[0]);
                    }
                    return;
                }
                const TChannel* channels[3] = {&red, &green, &blue};
                for (int x = 0; x < w; ++x) {
                    const uint32_t pixel = pixelAt(line, x);
                    const uint32_t a = useAlpha ? alpha.Sample16(pixel) : 65535;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t s = channels[c]->Sample16(pixel);
                        planes[c][x] =
                            a == 65535 ? static_cast<uint16_t>(s >> 4) : OverWhite16To12(s, a);
                    }
                }
            });
        }
    }
    if (badIndex)
        Damaged(fileName, "a pixel's colour index lies past the end of its palette of " +
                              std::to_string(palette.size()) + " colours");
    return out;
}

}  // namespace PictureFile::Detail
