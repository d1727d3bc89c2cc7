// Targa pictures (our own reader, after the structure check of
// StructureChecks.cpp; ImageMagick's reader hands over the rows in their
// stored order and takes 16-bit grey and alpha for 5-5-5 colour).
//
// An 18-byte header (the lengths of the picture's name and colour map, the
// picture's type, its size, the bits per pixel and a descriptor), the name,
// the colour map, then the pixels, raw or in run-length packets that may
// run on from one row into the next. Types: 1 and 9 colour-mapped, 2 and 10
// true colour (15 or 16 bits 5-5-5, 24 BGR, 32 BGRA), 3 and 11 grey (8 bits,
// or 16 bits grey then alpha). The descriptor's bit 5 says the rows run from
// the top (else from the bottom, the usual layout), bit 4 that each row runs
// from the right; its low 4 bits count the alpha bits of a pixel.
//
// Samples: 5-bit v becomes v x 65535 / 31 rounded, then shr 4; 8-bit v
// becomes (v x 257) shr 4. Alpha (32-bit pixels, 16-bit grey, and 16-bit
// colour whose descriptor gives it an alpha bit) lays the picture over
// white, unless it is 0 in every pixel (then it was never filled in). A
// colour index past the colour map is refused.
#include "PictureBackends.h"

#include <atomic>

namespace PictureFile::Detail {

namespace {

struct TRgba16 {
    uint32_t R, G, B, A;
};

uint32_t Scale5(unsigned v)
{
    return ScaleTo16(v, 31);
}

// One pixel of Bits bits at p as 16-bit samples; alpha 65535 unless Alpha.
TRgba16 Pixel(const unsigned char* p, unsigned bits, bool grey, bool alpha)
{
    if (grey) {
        const uint32_t g = p[0] * 257u;
        return {g, g, g, bits == 16 && alpha ? p[1] * 257u : 65535u};
    }
    switch (bits) {
    case 15:
    case 16: {
        const unsigned v = p[0] | (unsigned(p[1]) << 8);
        return {Scale5((v >> 10) & 31), Scale5((v >> 5) & 31), Scale5(v & 31),
                bits == 16 && alpha ? ((v & 0x8000) ? 65535u : 0u) : 65535u};
    }
    case 24:
        return {p[2] * 257u, p[1] * 257u, p[0] * 257u, 65535u};
    default:
        return {p[2] * 257u, p[1] * 257u, p[0] * 257u, alpha ? p[3] * 257u : 65535u};
    }
}

}  // namespace

TDecoded DecodeTga(const std::string& fileName, const TBytes& data, const TRunContext& run)
{
    CheckTga(fileName, data);
    auto damaged = [&](const std::string& what) {
        Fail(fileName, "is a damaged TGA file (" + what + ")");
    };
    const TByteReader r{data.data(), data.size()};
    const unsigned idLength = r.U8(0), mapType = r.U8(1), type = r.U8(2);
    const unsigned mapFirst = r.U16LE(3), mapLength = r.U16LE(5), mapBits = r.U8(7);
    const int w = static_cast<int>(r.U16LE(12)), h = static_cast<int>(r.U16LE(14));
    const unsigned bits = r.U8(16), descriptor = r.U8(17);
    const bool mapped = type == 1 || type == 9, grey = type == 3 || type == 11;
    const bool rle = type >= 9;
    const unsigned alphaBits = descriptor & 15;
    if (mapped && (!mapType || (bits != 8 && bits != 16)))
        damaged("a colour-mapped picture without a colour map of 8- or 16-bit indexes");
    if (grey && bits != 8 && bits != 16)
        damaged("a grey picture of " + std::to_string(bits) + " bits per pixel");
    if (!mapped && !grey && bits == 8)
        damaged("a true-colour picture of 8 bits per pixel");
    if (mapped && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
        damaged("colour map entries of " + std::to_string(mapBits) + " bits");
    const bool alpha = grey     ? bits == 16
                       : mapped ? alphaBits > 0 || mapBits == 32
                                : bits == 32 || (bits == 16 && alphaBits > 0);

    // The colour map, as 16-bit RGBA.
    const size_t mapAt = 18 + idLength;
    const size_t mapEntryBytes = (mapBits + 7) / 8;
    std::vector<TRgba16> map;
    if (mapped) {
        map.resize(mapLength);
        for (unsigned i = 0; i < mapLength; ++i)
            map[i] = Pixel(data.data() + mapAt + i * mapEntryBytes, mapBits, false, alpha);
    }
    const size_t pixelsAt = mapAt + (mapType ? size_t(mapLength) * mapEntryBytes : 0);
    const size_t pixelBytes = (bits + 7) / 8;
    const size_t count = size_t(w) * size_t(h);

    // The pixels in their stored order; the structure check made sure the
    // data holds them all.
    std::vector<unsigned char> expanded;
    const unsigned char* stored = data.data() + pixelsAt;
    if (rle) {
        expanded.resize(count * pixelBytes);
        size_t at = pixelsAt, done = 0;
        while (done < count) {
            if (!r.Has(at, 1))
                damaged("the run-length data ends early");
            const unsigned packet = r.U8(at++);
            const size_t n = std::min<size_t>((packet & 0x7f) + 1, count - done);
            const size_t bytes = (packet & 0x80) ? pixelBytes : n * pixelBytes;
            if (!r.Has(at, bytes))
                damaged("the run-length data ends early");
            unsigned char* out = expanded.data() + done * pixelBytes;
            if (packet & 0x80)
                for (size_t i = 0; i < n; ++i)
                    std::copy(data.data() + at, data.data() + at + pixelBytes,
                              out + i * pixelBytes);
            else
                std::copy(data.data() + at, data.data() + at + bytes, out);
            at += (packet & 0x80) ? pixelBytes : ((packet & 0x7f) + 1) * pixelBytes;
            done += n;
        }
        stored = expanded.data();
    }

    std::atomic<bool> badIndex{false};
    auto pixelAt = [&](size_t i) -> TRgba16 {
        const unsigned char* p = stored + i * pixelBytes;
        if (!mapped)
            return Pixel(p, bits, grey, alpha);
        const unsigned index = bits == 8 ? p[0] : p[0] | (unsigned(p[1]) << 8);
        if (index < mapFirst || index - mapFirst >= map.size()) {
            badIndex = true;
            return {0, 0, 0, 65535};
        }
        return map[index - mapFirst];
    };
    // Alpha that is 0 in every pixel was never filled in: opaque.
    bool useAlpha = false;
    for (size_t i = 0; alpha && i < count && !useAlpha; ++i)
        useAlpha = pixelAt(i).A != 0;

    TDecoded out;
    out.Format = "Targa";
    out.Width = w;
    out.Height = h;
    out.BitDepth = (!mapped && bits <= 16 && !grey) || (mapped && mapBits <= 16) ? 5 : 8;
    out.Planes.SetSizeForOverwrite(h, w);
    const bool fromTop = descriptor & 0x20, fromRight = descriptor & 0x10;
    ForEachRow(run, h, 3 * int64_t(w), [&](int y) {
        const size_t row = size_t(fromTop ? y : h - 1 - y);
        uint16_t* planes[3] = {out.Planes.Row(0, y), out.Planes.Row(1, y), out.Planes.Row(2, y)};
        for (int x = 0; x < w; ++x) {
            const TRgba16 p = pixelAt(row * size_t(w) + size_t(fromRight ? w - 1 - x : x));
            const uint32_t a = useAlpha ? p.A : 65535;
            const uint32_t c[3] = {p.R, p.G, p.B};
            for (int i = 0; i < 3; ++i)
                planes[i][x] =
                    a == 65535 ? static_cast<uint16_t>(c[i] >> 4) : OverWhite16To12(c[i], a);
        }
    });
    if (badIndex)
        damaged("a pixel's colour index lies outside its colour map");
    return out;
}

}  // namespace PictureFile::Detail
