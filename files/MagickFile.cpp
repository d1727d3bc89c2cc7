// The formats ImageMagick reads for us (Magick++, Q16): Photoshop (the merged
// image), PCX, Photo CD, SGI, CUT, RLA, and TIFF or PNG of more than 8 bits
// per sample. Q16 pixels hold v x 257 for an 8-bit source and the sample
// itself for a 16-bit one, so s shr 4 gives the planes in both cases.
#include "Colour.h"
#include "PictureBackends.h"

#include <Magick++.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace PictureFile::Detail {

namespace {

// ImageMagick's own limits, asked from ours: sides and area up to the pixel
// limit, and room for the pixel cache of a picture at that limit (8 bytes a
// pixel in Q16, 2 more where it keeps colour indices) in memory, mapped or on
// disk. ImageMagick keeps each below what the system's policy.xml allows, so
// what it reports back afterwards is the stricter of the two.
struct TMagickLimits {
    uint64_t Width, Height, Area, Memory, Map, Disk;
};

uint64_t CacheBytes(uint64_t width, uint64_t height)
{
    return width * height * 10;
}

TMagickLimits ApplyMagickLimits()
{
    const uint64_t pixels = MaxPixelCount();
    using Limits = Magick::ResourceLimits;
    Limits::width(pixels);
    Limits::height(pixels);
    Limits::area(pixels);
    Limits::memory(CacheBytes(pixels, 1));
    Limits::map(CacheBytes(pixels, 1));
    Limits::disk(CacheBytes(pixels, 1));
    return {Limits::width(),  Limits::height(), Limits::area(),
            Limits::memory(), Limits::map(),    Limits::disk()};
}

[[noreturn]] void FailPolicy(const std::string& fileName, const std::string& what)
{
    Fail(fileName, "refused by the system's ImageMagick policy: " + what);
}

// A picture of Width x Height that the pixel limit allows but ImageMagick's
// limits, lowered by the system's policy, do not: refused with the limit
// named, before ImageMagick is asked (it would answer "size 0 x 0" or
// "cache resources exhausted").
void CheckMagickPolicy(const std::string& fileName, const TMagickLimits& limits, uint64_t width,
                       uint64_t height)
{
    if (width > limits.Width)
        FailPolicy(fileName,
                   "width " + std::to_string(width) + " exceeds " + std::to_string(limits.Width));
    if (height > limits.Height)
        FailPolicy(fileName, "height " + std::to_string(height) + " exceeds " +
                                 std::to_string(limits.Height));
    // Beyond the area and the memory the cache goes to disk; beyond the disk
    // limit too nothing can hold it.
    const uint64_t cache = width * height * 8;
    if ((width * height > limits.Area || cache > std::max(limits.Memory, limits.Map)) &&
        cache > limits.Disk)
        FailPolicy(fileName, "a " + std::to_string(width) + " x " + std::to_string(height) +
                                 " picture needs " + ByteSize(cache) +
                                 " of pixel cache, more than its disk limit of " +
                                 ByteSize(limits.Disk));
}

// ImageMagick's own words for a refusal by its resource limits.
bool IsResourceRefusal(const std::string& message)
{
    for (const char* words :
         {"cache resources exhausted", "exceeds limit", "memory allocation failed"})
        if (message.find(words) != std::string::npos)
            return true;
    return false;
}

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

// The colour of a decoded picture: its stored colour space and the profile
// it embeds. CMYK and CIELab samples, and grey ones with a grey profile,
// get a transform to sRGB; an RGB picture keeps an RGB profile.
Colour::TTransformPtr ChooseColour(Magick::Image& image, TDecoded& out)
{
    const Magick::Blob blob = image.iccColorProfile();
    const auto* bytes = static_cast<const unsigned char*>(blob.data());
    Colour::TProfile embedded(bytes, bytes + blob.length());
    const Colour::TSpace space = Colour::ProfileSpace(embedded);
    auto own = [&](Colour::TSpace wanted) {
        return space == wanted ? embedded : Colour::TProfile();
    };
    Colour::TTransformPtr transform;
    switch (image.colorSpace()) {
    case Magick::CMYKColorspace:
        out.ColourSpace = "CMYK";
        transform = Colour::ToSrgb(own(Colour::TSpace::Cmyk), Colour::TLayout::Cmyk16);
        break;
    case Magick::LabColorspace:
        out.ColourSpace = "Lab";
        transform = Colour::ToSrgb(own(Colour::TSpace::Lab), Colour::TLayout::LabDouble);
        break;
    case Magick::GRAYColorspace:
        out.ColourSpace = "Gray";
        if (space == Colour::TSpace::Gray)
            transform = Colour::ToSrgb(embedded, Colour::TLayout::Gray16);
        break;
    default:
        out.ColourSpace = "RGB";
        if (space == Colour::TSpace::Rgb)
            out.IccProfile = std::move(embedded);
        break;
    }
    if (transform)
        out.IccProfile = Colour::SrgbProfile();
    return transform;
}

// The pixels of a CMYK, CIELab or grey picture through Transform into the
// planes; transparent areas come out white, as in every other format.
// SignedLab: a CIELab TIFF, whose a* and b* are signed. ImageMagick's TIFF
// reader stores a sample s >= 0 as s x 257 + 32767 and a negative one as
// s x 257 + 33024, which is undone here; unsigned Lab (Photoshop's, ICC
// Lab) is stored as (s + 128) x 257.
void ConvertPixels(const std::string& fileName, const Magick::Image& image,
                   const Magick::PixelPacket* pixels, const Colour::TTransform& transform,
                   bool signedLab, TDecoded& out, const TRunContext& run)
{
    const size_t width = image.columns();
    const Magick::ColorspaceType space = image.colorSpace();
    const MagickCore::IndexPacket* black =
        space == Magick::CMYKColorspace ? image.getConstIndexes() : nullptr;
    if (space == Magick::CMYKColorspace && !black)
        Fail(fileName, "cannot be read (its black channel is not available)");
    const bool alpha = image.matte();
    ForEachRow(run, out.Height, 4 * int64_t(width), [&](int y) {
        thread_local std::vector<uint16_t> samples;
        thread_local std::vector<double> lab;
        const size_t at = static_cast<size_t>(y) * width;
        const Magick::PixelPacket* line = pixels + at;
        const void* in = nullptr;
        if (space == Magick::LabColorspace) {
            auto chroma = [signedLab](unsigned q) {
                if (!signedLab)
                    return q / 257.0 - 128.0;
                return (double(q) - (q >= 32767 ? 32767.0 : 33024.0)) / 257.0;
            };
            lab.resize(3 * width);
            for (size_t x = 0; x < width; ++x) {
                lab[3 * x] = line[x].red * (100.0 / 65535.0);
                lab[3 * x + 1] = chroma(line[x].green);
                lab[3 * x + 2] = chroma(line[x].blue);
            }
            in = lab.data();
        } else if (black) {
            samples.resize(4 * width);
            for (size_t x = 0; x < width; ++x) {
                samples[4 * x] = line[x].red;
                samples[4 * x + 1] = line[x].green;
                samples[4 * x + 2] = line[x].blue;
                samples[4 * x + 3] = black[at + x];
            }
            in = samples.data();
        } else {
            samples.resize(width);
            for (size_t x = 0; x < width; ++x)
                samples[x] = line[x].red;
            in = samples.data();
        }
        uint16_t* red = out.Planes.Row(0, y);
        uint16_t* green = out.Planes.Row(1, y);
        uint16_t* blue = out.Planes.Row(2, y);
        Colour::ToPlaneRows(transform, in, width, red, green, blue);
        if (!alpha)
            return;
        for (size_t x = 0; x < width; ++x) {
            // IM6 keeps opacity: 0 is opaque. Over white, in 12 bits.
            const uint32_t a = 65535u - line[x].opacity;
            auto over = [a](uint16_t s) {
                return static_cast<uint16_t>((uint32_t(s) * a + 4095u * (65535u - a) + 32767u) /
                                             65535u);
            };
            red[x] = over(red[x]);
            green[x] = over(green[x]);
            blue[x] = over(blue[x]);
        }
    });
}

// ImageMagick's text in our message: Magick++ puts the program's name first
// and, after the reason, the file name in `' (empty: we read from memory),
// an errno that belongs to no call of ours, and the place in its source.
// Only the reason is kept; our message gives it after "ImageMagick: ".
std::string MagickReason(const Magick::Exception& e)
{
    std::string text = e.what();
    const size_t colon = text.find(": ");
    if (colon != std::string::npos && text.find(' ') > colon)
        text.erase(0, colon + 2);
    for (const char* tail : {" `", " @ "}) {
        const size_t at = text.find(tail);
        if (at != std::string::npos)
            text.erase(at);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.' || text.back() == ':'))
        text.pop_back();
    return text.empty() ? std::string("no reason given") : text;
}

}  // namespace

void InitialiseMagick()
{
    static std::once_flag once;
    std::call_once(once, [] { Magick::InitializeMagick(nullptr); });
}

TDecoded DecodeWithMagick(const std::string& fileName, const TBytes& data, const std::string& ext,
                          const TRunContext& Run, const TStructure* Header)
{
    const TMagickFormat* format = FindMagickFormat(ext);
    if (!format)
        Fail(fileName, "has no ImageMagick reader");
    InitialiseMagick();
    const TMagickLimits limits = ApplyMagickLimits();
    if (Header && Header->Width && Header->Height)
        CheckMagickPolicy(fileName, limits, Header->Width, Header->Height);
    TDecoded out;
    out.Format = format->Name;
    auto takeOrientation = [&] {
        if (ext == "psd" || ext == "tif" || ext == "tiff" || ext == "png")
            out.Orientation = ReadOrientation(data);
    };
    // Sizes the planes to the picture and gives all its pixels.
    auto takePixels = [&](const Magick::Image& image, size_t width, size_t height) {
        out.Width = static_cast<int>(width);
        out.Height = static_cast<int>(height);
        out.Planes.SetSizeForOverwrite(out.Height, out.Width);
        const Magick::PixelPacket* pixels = image.getConstPixels(0, 0, width, height);
        if (!pixels)
            Fail(fileName, "cannot be read (its pixels are not available)");
        return pixels;
    };
    uint64_t pingedWidth = 0, pingedHeight = 0;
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
                        CheckDeclaredSize(fileName, g.width(), g.height());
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
            CheckDeclaredSize(fileName, image.columns(), image.rows());
        } else {
            Magick::Image header;
            Read(header, blob, format->Magick, "", true);
            pingedWidth = header.columns();
            pingedHeight = header.rows();
            CheckDeclaredSize(fileName, pingedWidth, pingedHeight);
            CheckMagickPolicy(fileName, limits, pingedWidth, pingedHeight);
            Read(image, blob, format->Magick, "", false);
        }
        const size_t width = image.columns(), height = image.rows();
        CheckDeclaredSize(fileName, width, height);
        out.BitDepth = static_cast<int>(image.depth());
        if (const Colour::TTransformPtr transform = ChooseColour(image, out)) {
            const Magick::PixelPacket* pixels = takePixels(image, width, height);
            const bool signedLab = (ext == "tif" || ext == "tiff") && TiffPhotometric(data) == 8;
            ConvertPixels(fileName, image, pixels, *transform, signedLab, out, Run);
            takeOrientation();
            return out;
        }
        // Samples are kept as stored: a PNG's gAMA chunk (which ImageMagick
        // turns into linear RGB or grey) converts nothing.
        if (image.colorSpace() != Magick::sRGBColorspace &&
            image.colorSpace() != Magick::RGBColorspace &&
            image.colorSpace() != Magick::GRAYColorspace &&
            image.colorSpace() != MagickCore::LinearGRAYColorspace)
            image.colorSpace(Magick::sRGBColorspace);
        if (image.matte()) {
            image.backgroundColor(Magick::Color("white"));
            image.alphaChannel(MagickCore::RemoveAlphaChannel);
        }
        // All pixels at once, on this thread (Magick++'s pixel access is not
        // made for threads it did not start); the 16 -> 12-bit conversion then
        // runs on the threads of Run.
        const Magick::PixelPacket* pixels = takePixels(image, width, height);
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
        const std::string message = MagickReason(e);
        if (IsResourceRefusal(message)) {
            uint64_t width = Header ? Header->Width : 0, height = Header ? Header->Height : 0;
            if (!width || !height) {
                width = pingedWidth;
                height = pingedHeight;
            }
            if (width && height &&
                CacheBytes(width, height) > std::min({limits.Memory, limits.Map, limits.Disk}))
                FailPolicy(fileName, "a " + std::to_string(width) + " x " + std::to_string(height) +
                                         " picture needs up to " +
                                         ByteSize(CacheBytes(width, height)) +
                                         " of pixel cache; the policy allows memory " +
                                         ByteSize(limits.Memory) + ", map " + ByteSize(limits.Map) +
                                         ", disk " + ByteSize(limits.Disk) +
                                         " (ImageMagick: " + message + ")");
        }
        Fail(fileName, std::string("is not a readable ") + format->Name +
                           " picture or is damaged (ImageMagick: " + message + ")");
    }
    takeOrientation();
    return out;
}

}  // namespace PictureFile::Detail
