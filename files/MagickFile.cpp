// The formats ImageMagick reads for us (Magick++, Q16): Photoshop (the merged
// image), PCX, Photo CD, SGI, CUT, RLA, and TIFF or PNG of more than 8 bits
// per sample. Q16 pixels hold v x 257 for an 8-bit source and the sample
// itself for a 16-bit one, so s shr 4 gives the planes in both cases.
#include "PictureBackends.h"

#include <Magick++.h>

#include <mutex>

namespace PictureFile::Detail {

namespace {

struct TMagickFormat {
    const char* Ext;
    const char* Magick;
    const char* Name;
};

const TMagickFormat MagickFormats[] = {
    {"psd", "PSD", "Photoshop"}, {"pcx", "PCX", "PCX"},  {"pcd", "PCD", "Photo CD"},
    {"sgi", "SGI", "SGI"},       {"rgb", "SGI", "SGI"},  {"rgba", "SGI", "SGI"},
    {"bw", "SGI", "SGI"},        {"cut", "CUT", "CUT"},
    {"tif", "TIFF", "TIFF"},     {"tiff", "TIFF", "TIFF"}, {"png", "PNG", "PNG"},
    {"tga", "TGA", "Targa"},
};

// Reads the first picture of the data; a warning that the data is corrupt
// is a refusal, other warnings (unknown tags and the like) are not.
void Read(Magick::Image& image, const Magick::Blob& blob, const char* magick,
          const std::string& size, bool ping)
{
    image.quiet(false);
    image.magick(magick);
    if (!size.empty()) {
        // Photo CD takes the size to decode from here (a scene number
        // would override it).
        image.size(Magick::Geometry(size));
    } else {
        image.subImage(0);
        image.subRange(1);
    }
    try {
        if (ping)
            image.ping(blob);
        else
            image.read(blob);
    } catch (const Magick::Warning& warning) {
        if (dynamic_cast<const Magick::WarningCorruptImage*>(&warning) ||
            dynamic_cast<const Magick::WarningFileOpen*>(&warning) ||
            dynamic_cast<const Magick::WarningBlob*>(&warning))
            throw;
    }
}

}  // namespace

void InitialiseMagick()
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

TDecoded DecodeWithMagick(const std::string& fileName, const TBytes& data, const std::string& ext,
                          const TRunContext& Run)
{
    const TMagickFormat* format = nullptr;
    for (const TMagickFormat& f : MagickFormats)
        if (ext == f.Ext)
            format = &f;
    if (!format)
        Fail(fileName, "has no ImageMagick reader");
    InitialiseMagick();
    TDecoded out;
    out.Format = format->Name;
    try {
        const Magick::Blob blob(data.data(), data.size());
        Magick::Image image;
        std::string size;
        if (ext == "pcd") {
            // Photo CD holds the picture at several sizes: the largest whose
            // data the file holds and that fits the pixel limit. Base (768 x
            // 512) needs 381 sectors of 2048 bytes; 4 Base and 16 Base follow.
            const uint64_t baseEnd = (93 + 288) * 0x800ull;
            const char* sizes[] = {"3072x2048", "1536x1024", "768x512"};
            for (const char* s : sizes) {
                const bool larger = std::string(s) != "768x512";
                if (larger && data.size() <= baseEnd + 4 * 0x800)
                    continue;
                const Magick::Geometry g(s);
                if (uint64_t(g.width()) * g.height() > MaxPixelCount()) {
                    if (!larger)
                        CheckPictureSize(fileName, g.width(), g.height());
                    continue;
                }
                try {
                    Read(image, blob, format->Magick, s, false);
                    size = s;
                    break;
                } catch (const Magick::Exception&) {
                    if (!larger)
                        throw;
                }
            }
            CheckPictureSize(fileName, image.columns(), image.rows());
        } else {
            Magick::Image header;
            Read(header, blob, format->Magick, "", true);
            CheckPictureSize(fileName, header.columns(), header.rows());
            Read(image, blob, format->Magick, "", false);
        }
        const size_t width = image.columns(), height = image.rows();
        CheckPictureSize(fileName, width, height);
        out.BitDepth = static_cast<int>(image.depth());
        if (image.colorSpace() != Magick::sRGBColorspace &&
            image.colorSpace() != Magick::RGBColorspace &&
            image.colorSpace() != Magick::GRAYColorspace)
            image.colorSpace(Magick::sRGBColorspace);
        if (image.matte()) {
            image.backgroundColor(Magick::Color("white"));
            image.alphaChannel(MagickCore::RemoveAlphaChannel);
        }
        out.Width = static_cast<int>(width);
        out.Height = static_cast<int>(height);
        out.Planes.SetSizeForOverwrite(out.Height, out.Width);
        // All pixels at once, on this thread (Magick++'s pixel access is not
        // made for threads it did not start); the 16 -> 12-bit conversion then
        // runs on the threads of Run.
        const Magick::PixelPacket* pixels = image.getConstPixels(0, 0, width, height);
        if (!pixels)
            Fail(fileName, "cannot be read (its pixels are not available)");
        ForEachRow(Run, out.Height, 3 * int64_t(width), [&](int y) {
            const Magick::PixelPacket* line = pixels + static_cast<size_t>(y) * width;
            uint16_t* red = out.Planes.Row(0, y);
            uint16_t* green = out.Planes.Row(1, y);
            uint16_t* blue = out.Planes.Row(2, y);
            for (size_t x = 0; x < width; ++x) {
                red[x] = Reduce16To12(line[x].red);
                green[x] = Reduce16To12(line[x].green);
                blue[x] = Reduce16To12(line[x].blue);
            }
        });
    } catch (const Magick::Exception& e) {
        Fail(fileName, std::string("is not a readable ") + format->Name +
                           " picture or is damaged (" + e.what() + ")");
    }
    if (ext == "psd" || ext == "tif" || ext == "tiff" || ext == "png")
        out.Orientation = ReadOrientation(data);
    return out;
}

}  // namespace PictureFile::Detail
