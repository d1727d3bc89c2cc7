// Structure checks for the formats Qt decodes. Qt fills a GIF whose
// data ends early with made-up pixels and passes it as good, so before Qt
// sees a file we walk its structure: the header's size against the data that
// follows it, every chunk, block or packet within the file. The same walk
// gives the picture's size for the pixel limit before anything is decoded.
#include "PictureBackends.h"

#include <zlib.h>

#include <array>

namespace PictureFile::Detail {

namespace {

// The checks below carry on after a call to this without a return statement, so Fail must not
// return either: a function marked noreturn that came back would be undefined behaviour.
[[noreturn]] void Damaged(const std::string& fileName, const std::string& format,
                          const std::string& what)
{
    Fail(fileName, "is a damaged " + format + " file (" + what + ")");
}

// The bytes of one value of each TIFF field type: BYTE, ASCII, SHORT, LONG,
// RATIONAL, SBYTE, UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD,
// then BigTIFF's LONG8, SLONG8 and IFD8. Unknown types count one byte, the
// least any value takes.
unsigned TiffTypeSize(unsigned type)
{
    // Indexed by the type code itself, so slot 0 and the gap at 14 and 15 are filled with 1. Type
    // 5, a rational, gives 8; type 16, LONG8, gives 8 as well.
    static const unsigned char sizes[] = {1, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
    return type < sizeof sizes ? sizes[type] : 1;
}

// The number of pixels the LZW data of a GIF picture decodes to (its
// sub-blocks starting at `at`, already checked to lie inside the file),
// counted up to Needed: only the lengths of the table's strings are kept.
uint64_t CountLzwPixels(const TBytes& data, size_t at, unsigned minimumCodeSize, uint64_t needed)
{
    // Codes below clear stand for a single pixel, clear and end are control codes, and the first
    // string entry is clear + 2. With a minimum code size of 8 that is 256, 257 and 258, and codes
    // start out 9 bits wide.
    const unsigned clear = 1u << minimumCodeSize, end = clear + 1;
    // Codes grow to at most 12 bits, so 4096 entries cover every code the loop can read as long as
    // the minimum code size is 11 or less; CheckGif refuses larger ones before calling.
    std::vector<uint32_t> length(4096, 1);
    unsigned next = clear + 2, codeSize = minimumCodeSize + 1;
    bool havePrevious = false;
    uint32_t previousLength = 0;
    uint64_t pixels = 0;
    // Bits not yet used, lowest first. Fewer than 12 are left over when a new byte comes in, so 32
    // bits are ample. They are kept outside the block loop because a code may begin in one
    // sub-block and end in the next.
    uint32_t bits = 0;
    unsigned bitCount = 0;
    // Each sub-block is a length byte and that many data bytes, and a length of 0 ends the chain.
    // Nothing here tests the file's end; that rests on the caller having walked the same chain
    // first.
    for (unsigned block = data[at++]; block != 0; block = data[at++]) {
        for (unsigned i = 0; i < block; ++i) {
            bits |= uint32_t(data[at++]) << bitCount;
            bitCount += 8;
            while (bitCount >= codeSize) {
                const unsigned code = bits & ((1u << codeSize) - 1);
                bits >>= codeSize;
                bitCount -= codeSize;
                // Old lengths may stay in the table: putting next back makes them unreachable
                // until they are written again. The first code after a clear has no predecessor
                // and so adds no entry.
                if (code == clear) {
                    next = clear + 2;
                    codeSize = minimumCodeSize + 1;
                    havePrevious = false;
                    continue;
                }
                // The count may still be short of what is needed here; the caller compares the two
                // and decides.
                if (code == end)
                    return pixels;
                uint32_t produced;
                // A code equal to next names the entry that this very step is about to add: the
                // previous string plus its own first pixel. With a minimum size of 2, the codes 4,
                // 1, 6 clear the table, give 1 pixel, then 2 more, because 6 is next and the
                // previous length is 1.
                if (code < clear)
                    produced = 1;
                else if (code < next)
                    produced = length[code];
                else if (code == next && havePrevious)
                    produced = previousLength + 1;
                else
                    return pixels;  // a code not yet in the table: the data is broken
                // Every code after the first one adds the previous string lengthened by one pixel.
                // Once 4096 entries exist the table stays as it is until a clear code, and codes
                // go on being read at 12 bits.
                if (havePrevious && next < 4096) {
                    length[next++] = previousLength + 1;
                    // The width grows as soon as the next free entry no longer fits: 9-bit codes
                    // become 10-bit ones when next reaches 512. Changing this a step earlier or
                    // later would misread all the codes that follow.
                    if (next == (1u << codeSize) && codeSize < 12)
                        ++codeSize;
                }
                previousLength = produced;
                havePrevious = true;
                pixels += produced;
                // Stopping here bounds the work by the picture's size, however much data follows.
                if (pixels >= needed)
                    return pixels;
            }
        }
    }
    // The sub-blocks ran out without an end code. That is no error in itself if enough pixels were
    // counted.
    return pixels;
}

// A PNG chunk's type for a message: its four letters, or each byte that is
// not a letter as \xNN (a damaged file may hold any bytes there).
std::string ChunkName(const unsigned char* type)
{
    // Reads exactly four bytes, so the caller must have made sure that the chunk's header lies
    // inside the file.
    std::string name;
    for (int i = 0; i < 4; ++i) {
        // Unsigned, because c >> 4 is used as an index below: a signed byte of 0x80 or more would
        // give a negative one. The byte 0x1A comes out as \x1A.
        const unsigned char c = type[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            name += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789ABCDEF";
            name += "\\x";
            name += digits[c >> 4];
            name += digits[c & 15];
        }
    }
    return name;
}

}  // namespace

// Walks the blocks from the header to the end of the first picture, then counts the pixels its LZW
// data yields. Blocks after that picture are not looked at, so a file cut off in a later frame
// still passes.
TStructure CheckGif(const std::string& fileName, const TBytes& data)
{
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 13) || std::string_view(reinterpret_cast<const char*>(data.data()), 3) != "GIF")
        Damaged(fileName, "GIF", "no GIF header");
    const unsigned screenWidth = r.U16LE(6), screenHeight = r.U16LE(8);
    const unsigned screenFlags = r.U8(10);
    if (screenWidth == 0 || screenHeight == 0)
        Damaged(fileName, "GIF", "a screen size of 0");
    CheckDeclaredSize(fileName, screenWidth, screenHeight);
    size_t at = 13;
    // The low three bits n stand for 2^(n+1) colours of 3 bytes: n = 7 gives 3 << 8 = 768 bytes. A
    // table that runs past the end is noticed by the next Has check, before anything more is read.
    if (screenFlags & 0x80)
        at += 3u << ((screenFlags & 7) + 1);
    // Moves the shared position `at` past a chain of sub-blocks, including the zero byte that
    // closes it.
    auto skipSubBlocks = [&] {
        for (;;) {
            if (!r.Has(at, 1))
                Damaged(fileName, "GIF", "the data ends early");
            const unsigned size = r.U8(at++);
            if (size == 0)
                return;
            if (!r.Has(at, size))
                Damaged(fileName, "GIF", "the data ends early");
            at += size;
        }
    };
    // The first picture is the one shown: its data must be complete.
    for (;;) {
        if (!r.Has(at, 1))
            Damaged(fileName, "GIF", "the data ends before the first picture");
        const unsigned introducer = r.U8(at++);
        // An extension: the label byte is skipped unread, as every kind is followed by the same
        // sort of sub-block chain.
        if (introducer == 0x21) {
            if (!r.Has(at, 1))
                Damaged(fileName, "GIF", "the data ends early");
            ++at;
            skipSubBlocks();
        } else if (introducer == 0x2c) {
            if (!r.Has(at, 9))
                Damaged(fileName, "GIF", "the data ends early");
            const unsigned left = r.U16LE(at), top = r.U16LE(at + 2);
            const unsigned width = r.U16LE(at + 4), height = r.U16LE(at + 6);
            const unsigned flags = r.U8(at + 8);
            at += 9;
            if (width == 0 || height == 0)
                Damaged(fileName, "GIF", "a picture of size 0");
            // The picture's far corner, not just its size, must keep within the limit, since it
            // may reach beyond the screen. The sums are made in 64 bits.
            CheckDeclaredSize(fileName, uint64_t(left) + width, uint64_t(top) + height);
            if (flags & 0x80)
                at += 3u << ((flags & 7) + 1);
            if (!r.Has(at, 1))
                Damaged(fileName, "GIF", "the data ends early");
            const unsigned codeSize = r.U8(at++);
            // CountLzwPixels relies on this range: at 11 its codes start at 12 bits, the widest
            // its table holds.
            if (codeSize < 1 || codeSize > 11)
                Damaged(fileName, "GIF", "an LZW code size of " + std::to_string(codeSize));
            // The order matters: skipSubBlocks proves that the whole chain lies inside the file,
            // and only then may CountLzwPixels read it again from dataStart without tests of its
            // own.
            const size_t dataStart = at;
            skipSubBlocks();
            if (CountLzwPixels(data, dataStart, codeSize, uint64_t(width) * height) <
                uint64_t(width) * height)
                Damaged(fileName, "GIF", "the picture data ends before its last pixel");
            // The size given back is the screen's, not that of the first picture, which may cover
            // only part of it.
            return {8, screenWidth, screenHeight};
        } else {
            // 0x3b is the trailer that closes a GIF; reaching it here means that no picture came
            // before it.
            Damaged(fileName, "GIF",
                    introducer == 0x3b ? "it holds no picture" : "an unknown block");
        }
    }
}

// Goes from chunk to chunk up to IEND, testing bounds and check sum of each before using what it
// holds. The compressed pixel data is not inflated here, so only its transport is checked, not its
// length once unpacked.
TStructure CheckPng(const std::string& fileName, const TBytes& data)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 8) || !std::equal(signature, signature + 8, data.data()))
        Damaged(fileName, "PNG", "no PNG signature");
    size_t at = 8;
    int bitDepth = 0;
    uint32_t width = 0, height = 0;
    bool sawData = false;
    for (bool first = true;; first = false) {
        // The smallest chunk takes 12 bytes: length, type and check sum, with no data. A file
        // without IEND ends up here too.
        if (!r.Has(at, 12))
            Damaged(fileName, "PNG", "the data ends early");
        const uint32_t length = r.U32BE(at);
        const std::string type(reinterpret_cast<const char*>(data.data() + at + 4), 4);
        // Lengths above 2^31 - 1 are outside the PNG standard, and ruling them out also keeps
        // length + 4 below from wrapping in 32 bits. The 4 extra bytes are the check sum.
        if (length > 0x7fffffffu || !r.Has(at + 8, size_t(length) + 4))
            Damaged(fileName, "PNG",
                    "the data ends early, in chunk " + ChunkName(data.data() + at + 4));
        // The sum covers the type and the data but not the length field, hence the start at + 4
        // and the count length + 4.
        const uint32_t crc = static_cast<uint32_t>(
            crc32(crc32(0, nullptr, 0), data.data() + at + 4, static_cast<uInt>(length + 4)));
        if (crc != r.U32BE(at + 8 + length))
            Damaged(fileName, "PNG",
                    "chunk " + ChunkName(data.data() + at + 4) + " fails its check sum");
        // The demand for 13 data bytes is what lets the size and depth be read at fixed places
        // just below.
        if (first) {
            if (type != "IHDR" || length != 13)
                Damaged(fileName, "PNG", "the header chunk is missing");
            width = r.U32BE(at + 8);
            height = r.U32BE(at + 12);
            bitDepth = static_cast<int>(r.U8(at + 16));
            if (width == 0 || height == 0)
                Damaged(fileName, "PNG", "a size of 0");
            CheckDeclaredSize(fileName, width, height);
        }
        if (type == "IDAT")
            sawData = true;
        // Past length, type, data and check sum: the 13-byte header chunk at 8 leads to 33.
        at += 12 + size_t(length);
        if (type == "IEND")
            break;
    }
    if (!sawData)
        Damaged(fileName, "PNG", "it holds no image data");
    // The depth is handed on as the file states it; no value is refused here.
    return {bitDepth, width, height};
}

// Checks the first directory and the pixel data it points to, then describes the sample layout.
// `layout` is written only at the very end, so for BigTIFF, where the zeros returned mean that
// nothing was measured, it keeps what the caller put in it.
TStructure CheckTiffLayout(const std::string& fileName, const TBytes& data, TTiffLayout& layout)
{
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 8))
        Damaged(fileName, "TIFF", "no TIFF header");
    const bool little = r.U8(0) == 'I' && r.U8(1) == 'I';
    if (!little && !(r.U8(0) == 'M' && r.U8(1) == 'M'))
        Damaged(fileName, "TIFF", "no TIFF header");
    // Every multi-byte read after this point must go through these two, which follow the byte
    // order the header names.
    auto u16 = [&](size_t at) { return little ? r.U16LE(at) : r.U16BE(at); };
    auto u32 = [&](size_t at) { return little ? r.U32LE(at) : r.U32BE(at); };
    if (u16(2) == 43)
        return {0, 0, 0};  // BigTIFF: left to the library, which checks its own offsets
    if (u16(2) != 42)
        Damaged(fileName, "TIFF", "no TIFF header");
    const uint32_t ifd = u32(4);
    if (!r.Has(ifd, 2))
        Damaged(fileName, "TIFF", "the first directory lies outside the file");
    const unsigned entries = u16(ifd);
    if (!r.Has(ifd + 2, size_t(entries) * 12))
        Damaged(fileName, "TIFF", "the first directory ends early");

    struct TField {
        unsigned type = 0;
        uint32_t count = 0;
        size_t valueAt = 0;  // where the values are
    };
    // Indexed by tag number; 325, the tile byte counts, is the highest tag used below. If a tag
    // occurs twice, the later entry replaces the earlier.
    std::array<TField, 326> fields{};
    std::array<bool, 326> present{};
    for (unsigned i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + size_t(i) * 12;
        const unsigned tag = u16(e);
        TField f;
        f.type = u16(e + 2);
        f.count = u32(e + 4);
        // Every field's values must lie inside the file, whatever its tag:
        // a rational or a double cut off by the end of the file is damage
        // as much as a cut strip offset.
        const uint64_t bytes = uint64_t(TiffTypeSize(f.type)) * f.count;
        // Values of up to 4 bytes sit in the entry itself, larger ones at the offset stored there.
        // Two SHORTs (4 bytes) are read at e + 8; two LONGs (8 bytes) are looked up through it.
        f.valueAt = bytes <= 4 ? e + 8 : u32(e + 8);
        if (!r.Has(f.valueAt, bytes))
            Damaged(fileName, "TIFF", "field " + std::to_string(tag) + " lies outside the file");
        // Higher tags have had their bounds tested by now and are not needed further.
        if (tag >= fields.size())
            continue;
        fields[tag] = f;
        present[tag] = true;
    }
    // Gives the fallback when the field is absent, the index is past its count, or the type is
    // neither SHORT (3) nor LONG (4). The reads need no bounds test, as the loop above has made
    // one for the whole field.
    auto value = [&](unsigned tag, uint32_t index, uint32_t fallback) -> uint32_t {
        if (!present[tag] || index >= fields[tag].count)
            return fallback;
        const TField& f = fields[tag];
        if (f.type == 3)
            return u16(f.valueAt + 2 * size_t(index));
        if (f.type == 4)
            return u32(f.valueAt + 4 * size_t(index));
        return fallback;
    };
    const uint32_t width = value(256, 0, 0), height = value(257, 0, 0);
    if (width == 0 || height == 0)
        Damaged(fileName, "TIFF", "a size of 0");
    CheckDeclaredSize(fileName, width, height);
    const uint32_t bitsPerSample = value(258, 0, 1);
    const uint32_t samples = value(277, 0, 1);
    const uint32_t compression = value(259, 0, 1);
    const bool planar = value(284, 0, 1) == 2;
    if (samples == 0 || samples > 16 || bitsPerSample == 0 || bitsPerSample > 64)
        Damaged(fileName, "TIFF", "a sample layout that does not make sense");
    // A palette picture without its colour map has lost its colours: some
    // readers show the indices as grey levels, which would be a picture the
    // file never held.
    if (value(262, 0, 1) == 3 && (bitsPerSample > 16 || !present[320] || fields[320].type != 3 ||
                                  fields[320].count < 3u << bitsPerSample))
        Damaged(fileName, "TIFF", "a palette picture without its colour map");

    // The presence of tile offsets decides: strip fields in the same directory are then ignored.
    const bool tiled = present[324];
    const unsigned offsetsTag = tiled ? 324 : 273, countsTag = tiled ? 325 : 279;
    if (!present[offsetsTag])
        Damaged(fileName, "TIFF", "it holds no pixel data");
    uint64_t pieces, rowsPerPiece, bytesPerRow;
    if (tiled) {
        const uint32_t tileWidth = value(322, 0, 0), tileLength = value(323, 0, 0);
        if (tileWidth == 0 || tileLength == 0)
            Damaged(fileName, "TIFF", "a tile size of 0");
        // Tiles across times tiles down, both rounded up: a width of 100 with tiles of 64 needs
        // (100 + 63) / 64 = 2. Edge tiles are stored whole, so the rows and bytes below come from
        // the tile's size and not the picture's.
        pieces = ((uint64_t(width) + tileWidth - 1) / tileWidth) *
                 ((uint64_t(height) + tileLength - 1) / tileLength);
        rowsPerPiece = tileLength;
        bytesPerRow = (uint64_t(tileWidth) * bitsPerSample * (planar ? 1 : samples) + 7) / 8;
    } else {
        // Without the field the whole picture is one strip. The cap also handles writers that give
        // a huge number to mean the same.
        rowsPerPiece = std::min<uint64_t>(value(278, 0, height), height);
        if (rowsPerPiece == 0)
            Damaged(fileName, "TIFF", "0 rows per strip");
        pieces = (uint64_t(height) + rowsPerPiece - 1) / rowsPerPiece;
        // Rows are padded to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2.
        bytesPerRow = (uint64_t(width) * bitsPerSample * (planar ? 1 : samples) + 7) / 8;
    }
    // With separate planes each sample has its own full set of pieces, so 3 samples in 4 strips
    // make 12.
    if (planar)
        pieces *= samples;
    if (fields[offsetsTag].count < pieces)
        Damaged(fileName, "TIFF", "fewer pixel data pieces than the size needs");
    // Sizes can be worked out from the rows only when the data is uncompressed.
    if (!present[countsTag] && compression != 1)
        Damaged(fileName, "TIFF", "the pixel data sizes are missing");
    for (uint32_t i = 0; i < pieces; ++i) {
        const uint64_t offset = value(offsetsTag, i, 0);
        uint64_t rows = rowsPerPiece;
        if (!tiled) {
            // Strip numbers start again with each plane. The last strip holds just the rows left
            // over: for 100 rows in strips of 32, strip 3 has min(32, 100 - 96) = 4.
            const uint64_t strip = planar ? i % ((pieces / samples)) : i;
            rows = std::min<uint64_t>(rowsPerPiece, height - strip * rowsPerPiece);
        }
        const uint64_t expected = rows * bytesPerRow;
        const uint64_t count = present[countsTag] ? value(countsTag, i, 0) : expected;
        if (offset + count > data.size())
            Damaged(fileName, "TIFF", "the pixel data ends early");
        // For compressed data the stored size says nothing about the rows, so this comparison is
        // limited to compression 1.
        if (compression == 1 && count < expected)
            Damaged(fileName, "TIFF", "a strip holds fewer bytes than its rows need");
    }
    layout.BitsPerSample = bitsPerSample;
    layout.Samples = samples;
    // Samples beyond the photometric's colour ones are extra, as libtiff
    // counts them whether or not an ExtraSamples field names them.
    layout.Photometric = value(262, 0, 0);
    const uint32_t photometric = layout.Photometric;
    // CMYK (5) has four colour samples; RGB, YCbCr and CIELab (2, 6, 8) have three; the rest count
    // as one. RGB with 4 samples therefore has 1 extra.
    const uint32_t colour = photometric == 5                                           ? 4
                            : photometric == 2 || photometric == 6 || photometric == 8 ? 3
                                                                                       : 1;
    // The test avoids an unsigned subtraction below zero when there are fewer samples than
    // colours.
    layout.ExtraSamples = samples > colour ? samples - colour : 0;
    layout.Compression = compression;
    layout.Planar = planar;
    return {static_cast<int>(bitsPerSample), width, height};
}

// The same checks for callers that want only the size and depth; the layout is dropped.
TStructure CheckTiff(const std::string& fileName, const TBytes& data)
{
    TTiffLayout layout;
    return CheckTiffLayout(fileName, data, layout);
}

TStructure CheckTga(const std::string& fileName, const TBytes& data)
{
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 18))
        Damaged(fileName, "TGA", "the header ends early");
    const unsigned idLength = r.U8(0), mapType = r.U8(1), type = r.U8(2);
    const unsigned mapLength = r.U16LE(5), mapEntryBits = r.U8(7);
    const unsigned width = r.U16LE(12), height = r.U16LE(14), depth = r.U8(16);
    // Types 9, 10 and 11 are the run-length forms of 1, 2 and 3, which is why type < 9 later
    // separates raw data from packets.
    if (mapType > 1 ||
        (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11))
        Damaged(fileName, "TGA", "an unknown picture type");
    if (width == 0 || height == 0)
        Damaged(fileName, "TGA", "a size of 0");
    CheckDeclaredSize(fileName, width, height);
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        Damaged(fileName, "TGA", std::to_string(depth) + " bits per pixel");
    // The pixels follow the 18-byte header, the free-form ID and the colour map, if there is one.
    // Map entries take whole bytes: 15 bits count as 2.
    size_t at = 18 + idLength + (mapType ? size_t(mapLength) * ((mapEntryBits + 7) / 8) : 0);
    const size_t pixelBytes = (depth + 7) / 8;
    const uint64_t pixels = uint64_t(width) * height;
    if (type < 9) {
        if (!r.Has(at, pixels * pixelBytes))
            Damaged(fileName, "TGA", "the pixel data ends early");
        return {8, width, height};
    }
    // Counts pixels over the picture as a whole, so a packet may cross from one row to the next.
    for (uint64_t done = 0; done < pixels;) {
        if (!r.Has(at, 1))
            Damaged(fileName, "TGA", "the run-length data ends early");
        const unsigned packet = r.U8(at++);
        // The low seven bits hold the count less one, the top bit marks a run. At 24 bits, 0x83 is
        // 4 pixels from one stored value (3 bytes), while 0x03 is 4 pixels stored one by one (12
        // bytes).
        const unsigned count = (packet & 0x7f) + 1;
        const size_t bytes = (packet & 0x80) ? pixelBytes : count * pixelBytes;
        if (!r.Has(at, bytes))
            Damaged(fileName, "TGA", "the run-length data ends early");
        at += bytes;
        done += count;
    }
    return {8, width, height};
}

TStructure CheckWebp(const std::string& fileName, const TBytes& data)
{
    const TByteReader r{data.data(), data.size()};
    // 30 bytes reach as far as any of the three chunk layouts below is read.
    if (!r.Has(0, 30) ||
        std::string_view(reinterpret_cast<const char*>(data.data()), 4) != "RIFF" ||
        std::string_view(reinterpret_cast<const char*>(data.data()) + 8, 4) != "WEBP")
        Damaged(fileName, "WebP", "no WebP header");
    // The RIFF size leaves out its own first 8 bytes. Widening it before adding keeps a size near
    // 2^32 from wrapping to a small one.
    if (uint64_t(r.U32LE(4)) + 8 > data.size())
        Damaged(fileName, "WebP", "the data ends early");
    const std::string_view chunk(reinterpret_cast<const char*>(data.data()) + 12, 4);
    uint64_t width = 0, height = 0;
    if (chunk == "VP8X") {
        // Two 24-bit fields, the last ending at byte 30.
        width = 1 + (r.U16LE(24) | (uint64_t(r.U8(26)) << 16));
        height = 1 + (r.U16LE(27) | (uint64_t(r.U8(29)) << 16));
    } else if (chunk == "VP8L") {
        // Two 14-bit fields, each one less than the real size, after the signature byte at 20: 99
        // in the low bits and 49 in the next 14 mean 100 by 50.
        const uint32_t bits = r.U32LE(21);
        width = 1 + (bits & 0x3fff);
        height = 1 + ((bits >> 14) & 0x3fff);
    } else if (chunk == "VP8 ") {
        // Here the size is stored as it is; the top two bits of each field are a scaling hint and
        // are masked off.
        width = r.U16LE(26) & 0x3fff;
        height = r.U16LE(28) & 0x3fff;
    } else {
        Damaged(fileName, "WebP", "an unknown first chunk");
    }
    CheckDeclaredSize(fileName, width, height);
    return {8, width, height};
}

// Steps over the three variable sections to reach the merged picture, then compares its size with
// what the header calls for. Layers are skipped whole and not checked inside.
TStructure CheckPsd(const std::string& fileName, const TBytes& data)
{
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 26) || std::string_view(reinterpret_cast<const char*>(data.data()), 4) != "8BPS")
        Damaged(fileName, "Photoshop", "no Photoshop header");
    const unsigned version = r.U16BE(4);
    if (version != 1 && version != 2)
        Damaged(fileName, "Photoshop", "version " + std::to_string(version));
    const unsigned channels = r.U16BE(12);
    const uint32_t height = r.U32BE(14), width = r.U32BE(18);
    const unsigned depth = r.U16BE(22);
    if (channels == 0 || channels > 56 || width == 0 || height == 0 ||
        (depth != 1 && depth != 8 && depth != 16 && depth != 32))
        Damaged(fileName, "Photoshop", "a header that does not make sense");
    CheckDeclaredSize(fileName, width, height);
    // Colour mode data, image resources, then layers and masks (a 64-bit
    // length in the large document format), each skipped by its length.
    size_t at = 26;
    for (int section = 0; section < 3; ++section) {
        // Only the third section, and only in version 2, has the 8-byte length.
        const bool wide = section == 2 && version == 2;
        if (!r.Has(at, wide ? 8 : 4))
            Damaged(fileName, "Photoshop", "the data ends early");
        const uint64_t length =
            wide ? (uint64_t(r.U32BE(at)) << 32) | r.U32BE(at + 4) : r.U32BE(at);
        at += wide ? 8 : 4;
        // Tested before `at` moves, so the position stays within the file for the next section.
        if (!r.Has(at, length))
            Damaged(fileName, "Photoshop", "the data ends early");
        at += length;
    }
    // The merged picture: raw or run-length rows of every channel.
    if (!r.Has(at, 2))
        Damaged(fileName, "Photoshop", "the merged picture is missing");
    const unsigned compression = r.U16BE(at);
    at += 2;
    // Channels are stored one after another, each with all its rows: 3 channels of 100 rows make
    // 300.
    const uint64_t rows = uint64_t(channels) * height;
    const uint64_t rowBytes = (uint64_t(width) * depth + 7) / 8;
    if (compression == 0) {
        if (!r.Has(at, rows * rowBytes))
            Damaged(fileName, "Photoshop", "the merged picture ends early");
    } else if (compression == 1) {
        // A table with the packed size of every row comes before the rows: 2 bytes each, or 4 in
        // version 2. The table must be inside the file before it is summed; the sum then tells how
        // much row data has to follow.
        const size_t countBytes = version == 2 ? 4 : 2;
        if (!r.Has(at, rows * countBytes))
            Damaged(fileName, "Photoshop", "the merged picture ends early");
        uint64_t total = 0;
        for (uint64_t i = 0; i < rows; ++i)
            total += countBytes == 4 ? r.U32BE(at + 4 * i) : r.U16BE(at + 2 * i);
        if (!r.Has(at + rows * countBytes, total))
            Damaged(fileName, "Photoshop", "the merged picture ends early");
    }
    // Zip compressions: ImageMagick checks its own inflate.
    return {static_cast<int>(depth), width, height};
}

// Raw data is measured as a whole; run-length data is checked row by row through its tables,
// without unpacking the rows.
TStructure CheckSgi(const std::string& fileName, const TBytes& data)
{
    const TByteReader r{data.data(), data.size()};
    if (!r.Has(0, 512) || r.U16BE(0) != 474)
        Damaged(fileName, "SGI", "no SGI header");
    const unsigned storage = r.U8(2), bytesPerSample = r.U8(3);
    const unsigned width = r.U16BE(6), height = r.U16BE(8);
    // The channel count field has a meaning only for pictures of three dimensions; with fewer
    // there is one channel.
    const unsigned channels = r.U16BE(4) < 3 ? 1 : r.U16BE(10);
    if (width == 0 || height == 0 || channels == 0 || (bytesPerSample != 1 && bytesPerSample != 2))
        Damaged(fileName, "SGI", "a header that does not make sense");
    CheckDeclaredSize(fileName, width, height);
    const uint64_t rows = uint64_t(height) * channels;
    if (storage == 0) {
        if (!r.Has(512, rows * width * bytesPerSample))
            Damaged(fileName, "SGI", "the pixel data ends early");
    } else {
        // Two tables of 4-byte numbers, all offsets first and then all lengths. For 2 rows in 3
        // channels, 6 offsets start at 512 and 6 lengths at 536.
        if (!r.Has(512, rows * 8))
            Damaged(fileName, "SGI", "the row tables end early");
        for (uint64_t i = 0; i < rows; ++i)
            if (!r.Has(r.U32BE(512 + 4 * i), r.U32BE(512 + 4 * (rows + i))))
                Damaged(fileName, "SGI", "a row lies outside the file");
    }
    return {8 * static_cast<int>(bytesPerSample), width, height};
}

}  // namespace PictureFile::Detail
