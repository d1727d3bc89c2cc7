// The formats Qt reads well (8-bit PNG, GIF, TIFF, WebP; the caller
// has run their structure checks), and the 16-bit PNG and TIFF writers.
#include "Colour.h"
#include "PictureBackends.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <optional>

namespace PictureFile::Detail {

namespace {

struct TQtFormat {
    const char* Ext;
    const char* Qt;    // Qt's format name
    const char* Name;  // what info shows
};

const TQtFormat QtFormats[] = {
    {"png", "PNG", "PNG"},    {"gif", "GIF", "GIF"},    {"tif", "TIFF", "TIFF"},
    {"tiff", "TIFF", "TIFF"}, {"webp", "WEBP", "WebP"},
};

// Alpha over white, at 8 or 16 bits. Qt answers a lack of memory with a
// null image, never an exception: it comes back null then, and the caller
// refuses it rather than read its lines.
QImage Flatten(const QImage& image, QImage::Format format)
{
    if (!image.hasAlphaChannel())
        return image.convertToFormat(format);
    QImage flat(image.size(), format);
    if (flat.isNull())
        return flat;
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

// The profile of a picture Qt read: an RGB picture keeps an RGB profile; a
// grey one with a grey profile is converted to sRGB here, from its planes
// (which hold each grey level in all three).
void TakeProfile(const TBytes& data, bool grey, TDecoded& out, const TRunContext& run)
{
    out.ColourSpace = grey ? "Gray" : "RGB";
    Colour::TProfile embedded = EmbeddedProfile(data);
    const Colour::TSpace space = Colour::ProfileSpace(embedded);
    if (space == Colour::TSpace::Rgb && !grey) {
        out.IccProfile = std::move(embedded);
        return;
    }
    if (space != Colour::TSpace::Gray || !grey)
        return;
    const Colour::TTransformPtr transform = Colour::ToSrgb(embedded, Colour::TLayout::Gray16);
    if (!transform)
        return;
    out.ColourSpace = "Gray";
    const int width = out.Width;
    ForEachRow(run, out.Height, 3 * int64_t(width), [&](int y) {
        thread_local std::vector<uint16_t> levels;
        levels.resize(size_t(width));
        uint16_t* red = out.Planes.Row(0, y);
        for (int x = 0; x < width; ++x)
            levels[size_t(x)] = static_cast<uint16_t>((red[x] << 4) | (red[x] >> 8));
        Colour::ToPlaneRows(*transform, levels.data(), size_t(width), red, out.Planes.Row(1, y),
                            out.Planes.Row(2, y));
    });
    out.IccProfile = Colour::SrgbProfile();
}

}  // namespace

std::string QtFormatName(const std::string& ext)
{
    for (const TQtFormat& f : QtFormats)
        if (ext == f.Ext)
            return f.Name;
    return {};
}

TDecoded DecodeWithQt(const std::string& fileName, const TBytes& data, const std::string& ext,
                      const TRunContext& run)
{
    const TQtFormat* format = nullptr;
    for (const TQtFormat& f : QtFormats)
        if (ext == f.Ext)
            format = &f;
    if (!format)
        Fail(fileName, "has no Qt reader");
    TDecoded out;
    out.Format = format->Name;

    QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                               static_cast<qsizetype>(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format->Qt);
    reader.setAutoTransform(false);
    reader.setAllocationLimit(static_cast<int>(std::min<uint64_t>(MaxFileBytes() >> 20, 1 << 30)));
    // libtiff's own errors say what is wrong with a TIFF; Qt's reader passes
    // a picture over them (data that does not decode comes out made up).
    // Ours from the header on: the handler ImageMagick leaves behind after
    // it read a TIFF must not see the messages of Qt's reader.
    std::optional<TLibtiffMessages> libtiff;
    if (std::string_view(format->Qt) == "TIFF")
        libtiff.emplace();
    const QSize size = reader.size();
    if (size.isValid())
        CheckDeclaredSize(fileName, size.width(), size.height());
    QImage image;
    const bool read = reader.read(&image) && !image.isNull();
    if (libtiff && !libtiff->Errors.empty())
        Fail(fileName, std::string("is not a readable ") + format->Name +
                           " picture or is damaged (libtiff: " + libtiff->Errors + ")");
    if (!read)
        Fail(fileName, std::string("is not a readable ") + format->Name +
                           " picture or is damaged (Qt: " + reader.errorString().toStdString() +
                           ")");
    const int width = image.width(), height = image.height();
    CheckDeclaredSize(fileName, width, height);
    out.Width = width;
    out.Height = height;
    out.Planes.SetSize(height, width);
    // Grey as stored (a palette of greys counts, and a PNG whose header
    // says grey, whatever Qt made of its gAMA chunk).
    const bool pngGrey = ext == "png" && data.size() > 25 && (data[25] == 0 || data[25] == 4);
    const bool grey = image.format() == QImage::Format_Grayscale8 ||
                      image.format() == QImage::Format_Grayscale16 || pngGrey ||
                      (image.colorCount() > 0 && image.isGrayscale());
    auto flattened = [&](QImage::Format to) {
        image = Flatten(image, to);
        if (image.isNull())
            Fail(fileName, "cannot be read: not enough memory for its " + std::to_string(width) +
                               " x " + std::to_string(height) + " pixels");
    };
    if (image.depth() == 64 || image.format() == QImage::Format_Grayscale16) {
        flattened(QImage::Format_RGBX64);
        const QImage& flat = image;
        ForEachRow(run, height, 8 * int64_t(width), [&](int y) {
            const auto* line = reinterpret_cast<const QRgba64*>(flat.constScanLine(y));
            uint16_t* red = out.Planes.Row(0, y);
            uint16_t* green = out.Planes.Row(1, y);
            uint16_t* blue = out.Planes.Row(2, y);
            for (int x = 0; x < width; ++x) {
                red[x] = Reduce16To12(line[x].red());
                green[x] = Reduce16To12(line[x].green());
                blue[x] = Reduce16To12(line[x].blue());
            }
        });
    } else {
        flattened(QImage::Format_RGB32);
        const QImage& flat = image;
        ForEachRow(run, height, 4 * int64_t(width), [&](int y) {
            const auto* line = reinterpret_cast<const uint32_t*>(flat.constScanLine(y));
            uint16_t* red = out.Planes.Row(0, y);
            uint16_t* green = out.Planes.Row(1, y);
            uint16_t* blue = out.Planes.Row(2, y);
            for (int x = 0; x < width; ++x) {
                red[x] = Expand8To12((line[x] >> 16) & 0xff);
                green[x] = Expand8To12((line[x] >> 8) & 0xff);
                blue[x] = Expand8To12(line[x] & 0xff);
            }
        });
    }
    if (ext != "gif") {
        out.Orientation = ReadOrientation(data);
        TakeProfile(data, grey, out, run);
    }
    return out;
}

namespace {

// 12-bit s as the 16-bit sample s x 16 + s shr 8: full scale 4095 -> 65535,
// and s shr 4 of it reads back exactly s.
// The lines run on the threads of run.
QImage Image16FromPlanes(const TPixelArray& planes, int width, int height, const TRunContext& run)
{
    QImage image(width, height, QImage::Format_RGBX64);
    if (image.isNull())
        throw std::bad_alloc();
    // scanLine() of a non-const image may detach it: the lines are taken
    // once, before the threads start.
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    ForEachRow(run, height, 8 * int64_t(width), [&](int y) {
        auto* line = reinterpret_cast<QRgba64*>(bits + y * stride);
        const uint16_t* red = planes.Row(0, y);
        const uint16_t* green = planes.Row(1, y);
        const uint16_t* blue = planes.Row(2, y);
        auto widen = [](unsigned s) { return static_cast<uint16_t>((s << 4) | (s >> 8)); };
        for (int x = 0; x < width; ++x)
            line[x] = QRgba64::fromRgba64(widen(red[x]), widen(green[x]), widen(blue[x]), 0xffff);
    });
    return image;
}

// Shared by both 16-bit writers. The file is encoded into memory and returned as bytes; fileName
// serves only the error messages.
TBytes Encode16(const TPixelArray& planes, int width, int height, const std::string& fileName,
                const char* format, const TRunContext& run)
{
    // Must come before the image is built, since Qt makes only a null image from an empty size.
    if (width <= 0 || height <= 0)
        Fail(fileName, "cannot be written: there is no picture");
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(Image16FromPlanes(planes, width, height, run)))
        Fail(fileName, std::string("cannot be written as ") + format + " (" +
                           writer.errorString().toStdString() + ")");
    return TBytes(bytes.begin(), bytes.end());
}

}  // namespace

TBytes EncodePng16(const TPixelArray& planes, int width, int height, const std::string& fileName,
                   const TRunContext& run)
{
    return Encode16(planes, width, height, fileName, "PNG", run);
}

TBytes EncodeTiff16(const TPixelArray& planes, int width, int height, const std::string& fileName,
                    const TRunContext& run)
{
    return Encode16(planes, width, height, fileName, "TIFF", run);
}

}  // namespace PictureFile::Detail
