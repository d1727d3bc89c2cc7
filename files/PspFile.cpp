// Paint Shop Pro pictures (.psp, .pspimage), file format versions 3 (Paint
// Shop Pro 5) and later: the raster layers of the layer bank composed over
// white, each at its opacity and through its transparency mask, in normal
// blending. Every length is checked against the block that holds it.
//
// Layout: a 32-byte signature and the version (two 16-bit words); then blocks,
// each "~BK\0", a 16-bit id and its length (version 3 first gives the length
// of its leading chunk, then the block's). Version 4 and later begin every
// chunk with its own length, that length included. Little-endian throughout.
#include "PictureBackends.h"

#include <zlib.h>

#include <cstring>

namespace PictureFile::Detail {

namespace {

enum TPspBlock : unsigned {
    ImageBlock = 0,
    ColorBlock = 2,
    LayerStartBlock = 3,
    LayerBlock = 4,
    ChannelBlock = 5,
};

enum TPspCompression : unsigned { None = 0, Rle = 1, Lz77 = 2 };

struct TPspReader {
    const std::string& fileName;
    TByteReader r;
    unsigned major = 0;

    [[noreturn]] void Damaged(const std::string& what) const
    {
        Fail(fileName, "is a damaged Paint Shop Pro file (" + what + ")");
    }
    size_t HeaderSize() const { return major <= 3 ? 14 : 10; }

    struct TBlock {
        unsigned id;
        size_t body;   // first byte after the block header
        size_t end;    // first byte after the block
        size_t chunk;  // length of the leading chunk (version 3), else 0
    };
    // The block at `at`, which must lie inside `limit`.
    TBlock Block(size_t at, size_t limit) const
    {
        if (!r.Has(at, HeaderSize()) || at + HeaderSize() > limit ||
            std::memcmp(r.Data + at, "~BK\0", 4) != 0)
            Damaged("a block header is missing");
        TBlock b;
        b.id = r.U16LE(at + 4);
        b.chunk = major <= 3 ? r.U32LE(at + 6) : 0;
        const uint32_t length = r.U32LE(at + (major <= 3 ? 10 : 6));
        b.body = at + HeaderSize();
        if (length > limit - b.body)
            Damaged("a block runs past the data that holds it");
        b.end = b.body + length;
        return b;
    }
    // The length of the chunk that starts a block body (version 4 and later
    // store it there; version 3 in the block header).
    size_t ChunkLength(const TBlock& b) const
    {
        if (major <= 3)
            return b.chunk;
        if (!r.Has(b.body, 4) || b.body + 4 > b.end)
            Damaged("a chunk is missing");
        return r.U32LE(b.body);
    }
    size_t ChunkData(const TBlock& b) const { return major <= 3 ? b.body : b.body + 4; }
};

// A channel's samples, decompressed to exactly `expected` bytes.
std::vector<unsigned char> ReadChannel(const TPspReader& p, size_t at, size_t length,
                                       unsigned compression, size_t expected)
{
    if (!p.r.Has(at, length))
        p.Damaged("channel data runs past the end");
    // Nothing is allocated for samples the data cannot hold: a run-length
    // pair gives at most 127 bytes, and deflate expands at most 1032 times.
    if ((compression == Rle && uint64_t(length) * 64 < expected) ||
        (compression == Lz77 && uint64_t(length) * 1032 + 64 < expected))
        p.Damaged("a channel holds fewer samples than its layer needs");
    std::vector<unsigned char> out(expected);
    const unsigned char* in = p.r.Data + at;
    if (compression == None) {
        if (length < expected)
            p.Damaged("a channel holds fewer samples than its layer needs");
        std::memcpy(out.data(), in, expected);
    } else if (compression == Rle) {
        // A count above 128 repeats the next byte count - 128 times; any
        // other count copies that many bytes.
        size_t done = 0, i = 0;
        while (done < expected) {
            if (i >= length)
                p.Damaged("a channel's run-length data ends early");
            const unsigned count = in[i++];
            const size_t n = count > 128 ? count - 128 : count;
            if (n == 0 || done + n > expected || i + (count > 128 ? 1 : n) > length)
                p.Damaged("a channel's run-length data does not match its size");
            if (count > 128)
                std::memset(out.data() + done, in[i++], n);
            else {
                std::memcpy(out.data() + done, in + i, n);
                i += n;
            }
            done += n;
        }
    } else if (compression == Lz77) {
        uLongf size = static_cast<uLongf>(expected);
        if (uncompress(out.data(), &size, in, static_cast<uLong>(length)) != Z_OK ||
            size != expected)
            p.Damaged("a channel's compressed data does not match its size");
    } else {
        Fail(p.fileName, "is a Paint Shop Pro file with a compression Pictorel does not read (" +
                             std::to_string(compression) + ")");
    }
    return out;
}

struct TRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t Width() const { return int64_t(right) - left; }
    int64_t Height() const { return int64_t(bottom) - top; }
};

}  // namespace

TDecoded DecodePsp(const std::string& fileName, const TBytes& data)
{
    static const char signature[] = "Paint Shop Pro Image File\n\x1a";
    TPspReader p{fileName, {data.data(), data.size()}};
    if (!p.r.Has(0, 36) || std::memcmp(data.data(), signature, sizeof signature - 1) != 0)
        p.Damaged("no Paint Shop Pro header");
    p.major = p.r.U16LE(32);
    if (p.major < 3)
        Fail(fileName, "is a Paint Shop Pro file of format version " + std::to_string(p.major) +
                           ", older than Pictorel reads (Paint Shop Pro 5 and later)");

    // The general image attributes come first.
    size_t at = 36;
    const TPspReader::TBlock attributes = p.Block(at, data.size());
    if (attributes.id != ImageBlock)
        p.Damaged("the general image attributes are missing");
    const size_t a = p.ChunkData(attributes);
    if (p.ChunkLength(attributes) < (p.major <= 3 ? 38u : 42u) || !p.r.Has(a, 38))
        p.Damaged("the general image attributes are too short");
    const int32_t width = static_cast<int32_t>(p.r.U32LE(a));
    const int32_t height = static_cast<int32_t>(p.r.U32LE(a + 4));
    const unsigned compression = p.r.U16LE(a + 17);
    const unsigned bitDepth = p.r.U16LE(a + 19);
    const bool greyscale = p.r.U8(a + 27) != 0;
    if (width <= 0 || height <= 0)
        p.Damaged("a size of " + std::to_string(width) + " x " + std::to_string(height));
    CheckDeclaredSize(fileName, uint64_t(width), uint64_t(height));
    if (bitDepth != 24 && bitDepth != 8)
        Fail(fileName, "is a Paint Shop Pro file of " + std::to_string(bitDepth) +
                           " bits per pixel; Pictorel reads 8 and 24");

    TDecoded out;
    out.Format = "Paint Shop Pro";
    out.BitDepth = 8;
    out.Width = width;
    out.Height = height;
    // The canvas starts white; layers are laid on it bottom first, at 8 bits.
    // It is made when the first layer's pixels have been read, so a file that
    // holds none is refused before anything of the picture's size exists.
    std::vector<unsigned char> canvas;
    std::vector<unsigned char> palette(256 * 3);
    for (int i = 0; i < 256; ++i)
        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<unsigned char>(i);

    bool sawLayers = false;
    for (at = attributes.end; at < data.size();) {
        const TPspReader::TBlock block = p.Block(at, data.size());
        at = block.end;
        if (block.id == ColorBlock && !greyscale) {
            const size_t c = p.ChunkData(block);
            if (!p.r.Has(c, 4))
                p.Damaged("the palette is too short");
            const uint32_t entries = std::min<uint32_t>(p.r.U32LE(c), 256);
            const size_t colours = p.major <= 3 ? c + 4 : block.body + p.ChunkLength(block);
            if (!p.r.Has(colours, size_t(entries) * 4) || colours + size_t(entries) * 4 > block.end)
                p.Damaged("the palette is too short");
            for (uint32_t i = 0; i < entries; ++i)
                for (int k = 0; k < 3; ++k)  // stored blue, green, red, reserved
                    palette[3 * i + k] = p.r.U8(colours + 4 * i + 2 - k);
            continue;
        }
        if (block.id != LayerStartBlock)
            continue;
        sawLayers = true;
        for (size_t l = block.body; l < block.end;) {
            const TPspReader::TBlock layer = p.Block(l, block.end);
            l = layer.end;
            if (layer.id != LayerBlock)
                continue;
            // Layer information: name, type, image rectangle, saved
            // rectangle, opacity, blend mode, visibility.
            size_t info = p.ChunkData(layer);
            if (!p.r.Has(info, 2))
                p.Damaged("a layer's information is too short");
            const size_t nameLength = p.major <= 3 ? 256 : p.r.U16LE(info);
            info += p.major <= 3 ? 256 : 2 + nameLength;
            if (!p.r.Has(info, 37) || info + 37 > layer.end)
                p.Damaged("a layer's information is too short");
            const unsigned type = p.r.U8(info);
            auto rect = [&](size_t from) {
                return TRect{static_cast<int32_t>(p.r.U32LE(from)),
                             static_cast<int32_t>(p.r.U32LE(from + 4)),
                             static_cast<int32_t>(p.r.U32LE(from + 8)),
                             static_cast<int32_t>(p.r.U32LE(from + 12))};
            };
            const TRect saved = rect(info + 17);
            const unsigned opacity = p.r.U8(info + 33);
            const unsigned blend = p.r.U8(info + 34);
            const bool visible = p.r.U8(info + 35) != 0;
            // Raster layers only (in version 3 normal 0 and floating 1; later
            // raster 1 and floating raster 2); others (vectors, adjustments,
            // groups, masks) hold no pixels of their own.
            const bool raster = p.major <= 3 ? type <= 1 : (type == 1 || type == 2);
            if (!raster || !visible || opacity == 0)
                continue;
            if (blend != 0)
                Fail(fileName, "is a Paint Shop Pro file with a layer blend mode Pictorel does not"
                               " compose (only normal layers)");
            // A layer never holds more pixels than the canvas shows, so the
            // canvas's size, checked against the pixel limit, bounds every
            // layer's channels too.
            if (saved.Width() < 0 || saved.Height() < 0 || saved.Width() > width ||
                saved.Height() > height)
                p.Damaged("a layer is larger than the picture");
            const size_t pixels = size_t(saved.Width()) * size_t(saved.Height());
            if (pixels == 0)
                continue;  // an empty layer adds nothing to the picture

            // The bitmap chunk follows the information chunk (version 4 on),
            // then the channel blocks.
            size_t c = layer.body + p.ChunkLength(layer);
            if (p.major > 3) {
                if (!p.r.Has(c, 4) || p.r.U32LE(c) < 8 || c + p.r.U32LE(c) > layer.end)
                    p.Damaged("a layer's bitmap chunk is missing");
                c += p.r.U32LE(c);
            }
            std::vector<unsigned char> channels[4];  // grey/index or red, green, blue, mask
            while (c < layer.end) {
                const TPspReader::TBlock channel = p.Block(c, layer.end);
                c = channel.end;
                if (channel.id != ChannelBlock)
                    continue;
                const size_t ci = p.ChunkData(channel);
                if (!p.r.Has(ci, 12) || ci + 12 > channel.end)
                    p.Damaged("a channel's information is too short");
                const uint32_t compressedLength = p.r.U32LE(ci);
                const unsigned bitmapType = p.r.U16LE(ci + 8);
                const unsigned channelType = p.r.U16LE(ci + 10);
                const size_t content = p.major <= 3 ? channel.body + channel.chunk
                                                    : channel.body + p.ChunkLength(channel);
                if (content > channel.end || compressedLength > channel.end - content)
                    p.Damaged("a channel runs past its block");
                int slot = -1;
                if (bitmapType == 0 && channelType <= 3)
                    slot = channelType == 0 ? 0 : int(channelType) - 1;
                else if (bitmapType == 1)
                    slot = 3;
                if (slot < 0)
                    continue;
                channels[slot] = ReadChannel(p, content, compressedLength, compression, pixels);
            }
            const bool rgb = bitDepth == 24;
            for (int k = 0; k < (rgb ? 3 : 1); ++k)
                if (channels[k].size() != pixels)
                    p.Damaged("a layer lacks a colour channel");
            if (canvas.empty()) {
                // A canvas far larger than the file (64 pixels a byte) must
                // be covered by its bottom layer, as a background layer
                // covers it: a few bytes may not claim a picture of
                // hundreds of megapixels made up of white.
                const uint64_t area = uint64_t(width) * uint64_t(height);
                if (area > 64 * uint64_t(data.size()) && pixels < area)
                    p.Damaged("its " + std::to_string(width) + " x " + std::to_string(height) +
                              " canvas is far larger than its layers and its data");
                canvas.assign(size_t(width) * height * 3, 255);
            }
            for (int64_t y = 0; y < saved.Height(); ++y) {
                const int64_t cy = saved.top + y;
                if (cy < 0 || cy >= height)
                    continue;
                for (int64_t x = 0; x < saved.Width(); ++x) {
                    const int64_t cx = saved.left + x;
                    if (cx < 0 || cx >= width)
                        continue;
                    const size_t i = size_t(y) * size_t(saved.Width()) + size_t(x);
                    const unsigned mask = channels[3].empty() ? 255 : channels[3][i];
                    const unsigned alpha = (mask * opacity + 127) / 255;
                    unsigned char* to = canvas.data() + (size_t(cy) * width + size_t(cx)) * 3;
                    for (int k = 0; k < 3; ++k) {
                        const unsigned v = rgb ? channels[k][i] : palette[3 * channels[0][i] + k];
                        to[k] = static_cast<unsigned char>(
                            (v * alpha + to[k] * (255 - alpha) + 127) / 255);
                    }
                }
            }
        }
    }
    if (!sawLayers)
        p.Damaged("it holds no layer bank");
    // Every pixel of a picture comes from a layer; a file whose layers hold
    // none would only give a picture made up of the white background.
    if (canvas.empty())
        p.Damaged("no visible raster layer holds pixels");
    out.Planes.SetSize(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                out.Planes(k, y, x) = Expand8To12(canvas[(size_t(y) * width + x) * 3 + k]);
    return out;
}

}  // namespace PictureFile::Detail
