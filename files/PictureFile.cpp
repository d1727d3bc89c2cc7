#include "PictureFile.h"

#include "FileAccess.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QPainter>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace PictureFile {

namespace {

[[noreturn]] void Fail(const std::string& fileName, const std::string& reason)
{
    throw EPictureError("\"" + fileName + "\": " + reason);
}

// Picture files are read and written by their names' bytes, never through
// QString, so a name that is not valid UTF-8 keeps every byte; and through
// FileAccess, so only regular files are read and every save is sound.
QByteArray ReadWholeFile(const std::string& fileName)
{
    QByteArray data;
    try {
        const size_t got = FileAccess::ReadRegularFile(
            fileName, std::numeric_limits<uint64_t>::max(), [&](size_t size) {
                data.resize(static_cast<qsizetype>(size));
                return data.data();
            });
        data.truncate(static_cast<qsizetype>(got));
    } catch (const EFileAccessError& e) {
        const std::string reason = e.what();
        if (reason == "file not found" || reason.rfind("is ", 0) == 0)
            Fail(fileName, reason);
        Fail(fileName, "cannot be read (" + reason + ")");
    }
    return data;
}

// Writes data to a temporary file beside FileName and renames it into place
// once all of it is on the disk.
void WriteWholeFile(const std::string& fileName, const char* data, size_t size)
{
    try {
        FileAccess::WriteFileSoundly(fileName, std::string_view(data, size));
    } catch (const EFileAccessError& e) {
        Fail(fileName, std::string("cannot be written (") + e.what() + ")");
    }
}

[[noreturn]] void FailUnknownExtension(const std::string& fileName)
{
    const std::string ext = std::filesystem::path(fileName).extension().string();
    throw EPictureError("Unknown picture file extension (" + (ext.empty() ? std::string(".") : ext) +
                        ")");
}

// ---- libjpeg glue: errors leave through longjmp and become exceptions.

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    std::longjmp(manager->jump, 1);
}

// Warnings that mean data is missing or was skipped are fatal: a half-decoded
// picture must never pass as good. Harmless ones (extra bytes between
// markers) are ignored, as viewers do.
void JpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC)
        JpegErrorExit(cinfo);
}

QImage DecodeJpeg(const std::string& fileName, const QByteArray& data)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    error.base.emit_message = JpegEmitMessage;
    QImage bitmap;
    std::vector<JSAMPLE> cmykRow;

    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        Fail(fileName, std::string("is not a readable JPEG file (") + error.message + ")");
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);

    bitmap = QImage(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                    QImage::Format_RGB32);
    if (bitmap.isNull()) {
        jpeg_destroy_decompress(&cinfo);
        Fail(fileName, "is too large to hold in memory");
    }
    if (cmyk)
        cmykRow.resize(static_cast<size_t>(cinfo.output_width) * 4);
    while (cinfo.output_scanline < cinfo.output_height) {
        const int y = static_cast<int>(cinfo.output_scanline);
        if (!cmyk) {
            JSAMPROW row = bitmap.scanLine(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
        } else {
            JSAMPROW row = cmykRow.data();
            jpeg_read_scanlines(&cinfo, &row, 1);
            // Adobe writes CMYK inverted: each stored value is 255 - ink.
            const bool inverted = cinfo.saw_Adobe_marker;
            auto* out = reinterpret_cast<uint32_t*>(bitmap.scanLine(y));
            for (unsigned x = 0; x < cinfo.output_width; ++x) {
                unsigned c = row[4 * x], m = row[4 * x + 1], ye = row[4 * x + 2], k = row[4 * x + 3];
                if (!inverted) {
                    c = 255 - c; m = 255 - m; ye = 255 - ye; k = 255 - k;
                }
                const unsigned r = c * k / 255, g = m * k / 255, b = ye * k / 255;
                out[x] = 0xff000000u | (r << 16) | (g << 8) | b;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // JCS_EXT_BGRX leaves the fourth byte undefined; Format_RGB32 wants 0xff.
    if (!cmyk)
        for (int y = 0; y < bitmap.height(); ++y) {
            auto* row = reinterpret_cast<uint32_t*>(bitmap.scanLine(y));
            for (int x = 0; x < bitmap.width(); ++x)
                row[x] |= 0xff000000u;
        }
    return bitmap;
}

// Reads the header of a binary PPM ("P6 width height maxval" and one white
// space). Returns false when the data is not a P6 header.
bool ParsePpmHeader(const QByteArray& data, int& width, int& height, int& maxval, qsizetype& offset)
{
    qsizetype i = 0;
    const qsizetype n = data.size();
    if (n < 2 || data[0] != 'P' || data[1] != '6')
        return false;
    i = 2;
    int values[3];
    for (int& value : values) {
        for (;;) {
            while (i < n && std::isspace(static_cast<unsigned char>(data[i])))
                ++i;
            if (i < n && data[i] == '#') {
                while (i < n && data[i] != '\n')
                    ++i;
                continue;
            }
            break;
        }
        if (i >= n || !std::isdigit(static_cast<unsigned char>(data[i])))
            return false;
        long long v = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(data[i]))) {
            v = v * 10 + (data[i] - '0');
            if (v > 1000000000)
                return false;
            ++i;
        }
        value = static_cast<int>(v);
    }
    if (i >= n || !std::isspace(static_cast<unsigned char>(data[i])))
        return false;
    width = values[0];
    height = values[1];
    maxval = values[2];
    offset = i + 1;
    return true;
}

QImage FlattenToRgb32(const QImage& image)
{
    if (image.format() == QImage::Format_RGB32)
        return image;
    if (!image.hasAlphaChannel())
        return image.convertToFormat(QImage::Format_RGB32);
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

QImage DecodeWithQt(const std::string& fileName, const QByteArray& data, const char* format)
{
    QImage image;
    if (!image.loadFromData(data, format))
        Fail(fileName, std::string("is not a readable ") + format + " picture or is damaged");
    return FlattenToRgb32(image);
}

const char* QtFormatFor(const std::string& ext)
{
    static const struct {
        const char* ext;
        const char* format;
    } formats[] = {{"bmp", "BMP"}, {"dib", "BMP"},   {"png", "PNG"},  {"gif", "GIF"},
                   {"tif", "TIFF"}, {"tiff", "TIFF"}, {"tga", "TGA"},  {"webp", "WEBP"},
                   {"ppm", "PPM"}, {"pgm", "PGM"},   {"pbm", "PBM"},  {"pnm", "PPM"}};
    for (const auto& f : formats)
        if (ext == f.ext)
            return f.format;
    return nullptr;
}

bool IsJpegExtension(const std::string& ext)
{
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

}  // namespace

std::string Extension(const std::string& FileName)
{
    std::string ext = std::filesystem::path(FileName).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Both conversions touch each scan line alone, so the lines run on the
// threads of Run.
TPixelArray PlanesFromBitmap(const QImage& Bitmap, const TRunContext& Run)
{
    const int width = Bitmap.width();
    const int height = Bitmap.height();
    TPixelArray planes;
    if (width <= 0 || height <= 0)
        return planes;
    planes.SetSizeForOverwrite(height, width);
    ForEachRow(Run, height, 4 * int64_t(width), [&](int y) {
        const auto* line = reinterpret_cast<const uint32_t*>(Bitmap.constScanLine(y));
        uint16_t* red = planes.Row(0, y);
        uint16_t* green = planes.Row(1, y);
        uint16_t* blue = planes.Row(2, y);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = line[x];
            red[x] = Expand8To12((pixel >> 16) & 0xff);
            green[x] = Expand8To12((pixel >> 8) & 0xff);
            blue[x] = Expand8To12(pixel & 0xff);
        }
    });
    return planes;
}

QImage BitmapFromPlanes(const TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    if (Width <= 0 || Height <= 0)
        return QImage();
    QImage bitmap(Width, Height, QImage::Format_RGB32);
    // scanLine() of a non-const image may detach it: the lines are taken
    // once, before the threads start.
    uchar* bits = bitmap.bits();
    const qsizetype stride = bitmap.bytesPerLine();
    ForEachRow(Run, Height, 4 * int64_t(Width), [&](int y) {
        auto* line = reinterpret_cast<uint32_t*>(bits + y * stride);
        const uint16_t* red = Planes.Row(0, y);
        const uint16_t* green = Planes.Row(1, y);
        const uint16_t* blue = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x)
            line[x] = 0xff000000u | (uint32_t(red[x] >> 4) << 16) | (uint32_t(green[x] >> 4) << 8) |
                      uint32_t(blue[x] >> 4);
    });
    return bitmap;
}

QImage LoadBitmap(const std::string& FileName)
{
    const std::string ext = Extension(FileName);
    const bool jpeg = IsJpegExtension(ext);
    const char* qtFormat = QtFormatFor(ext);
    if (!jpeg && !qtFormat)
        FailUnknownExtension(FileName);
    const QByteArray data = ReadWholeFile(FileName);
    if (data.isEmpty())
        Fail(FileName, "is empty");
    if (jpeg)
        return DecodeJpeg(FileName, data);
    if (ext == "ppm" || ext == "pnm") {
        int width, height, maxval;
        qsizetype offset;
        if (ParsePpmHeader(data, width, height, maxval, offset) && maxval == 4095) {
            TPixelArray planes;
            LoadPlanes(FileName, planes, width, height);
            return BitmapFromPlanes(planes, width, height);
        }
    }
    return DecodeWithQt(FileName, data, qtFormat);
}

void LoadPlanes(const std::string& FileName, TPixelArray& Planes, int& Width, int& Height)
{
    const std::string ext = Extension(FileName);
    if (ext == "ppm" || ext == "pnm") {
        const QByteArray data = ReadWholeFile(FileName);
        int width, height, maxval;
        qsizetype offset;
        if (ParsePpmHeader(data, width, height, maxval, offset) && maxval == 4095) {
            const qsizetype needed = qsizetype(width) * height * 6;
            if (width <= 0 || height <= 0 || data.size() - offset < needed)
                Fail(FileName, "is a damaged 12-bit PPM file (too short for its size)");
            TPixelArray planes(height, width);
            const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData() + offset);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    for (int p = 0; p < 3; ++p) {
                        const unsigned s = (unsigned(bytes[0]) << 8) | bytes[1];
                        bytes += 2;
                        if (s > 4095)
                            Fail(FileName, "holds a sample above 4095");
                        planes(p, y, x) = static_cast<uint16_t>(s);
                    }
            Planes = std::move(planes);
            Width = width;
            Height = height;
            return;
        }
    }
    const QImage bitmap = LoadBitmap(FileName);
    Planes = PlanesFromBitmap(bitmap);
    Width = bitmap.width();
    Height = bitmap.height();
}

void SaveJpeg(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    const QImage bitmap = FlattenToRgb32(Bitmap);
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        Fail(FileName, std::string("cannot be encoded as JPEG (") + error.message + ")");
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.height());
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bitmap.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
    WriteWholeFile(FileName, reinterpret_cast<const char*>(buffer), size);
}

void SaveBmp(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    const QImage bitmap = FlattenToRgb32(Bitmap);
    const uint32_t width = static_cast<uint32_t>(bitmap.width());
    const uint32_t height = static_cast<uint32_t>(bitmap.height());
    const uint64_t pixelBytes = uint64_t(width) * height * 4;
    if (pixelBytes + 54 > 0xffffffffu)
        Fail(FileName, "is too large for a BMP file");
    std::vector<char> file(54 + pixelBytes);
    auto put16 = [&](size_t at, uint16_t v) {
        file[at] = char(v & 0xff);
        file[at + 1] = char(v >> 8);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((v >> (8 * i)) & 0xff);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);               // offset of the pixels
    put32(14, 40);               // BITMAPINFOHEADER
    put32(18, width);
    put32(22, height);           // positive: bottom-up rows
    put16(26, 1);                // planes
    put16(28, 32);               // bits per pixel
    put32(30, 0);                // BI_RGB
    put32(34, static_cast<uint32_t>(pixelBytes));
    put32(38, 2835);             // 72 dpi
    put32(42, 2835);
    size_t at = 54;
    for (int y = static_cast<int>(height) - 1; y >= 0; --y) {
        const auto* line = reinterpret_cast<const uint32_t*>(bitmap.constScanLine(y));
        for (uint32_t x = 0; x < width; ++x, at += 4)
            put32(at, line[x] & 0x00ffffffu);
    }
    WriteWholeFile(FileName, file.data(), file.size());
}

void SavePng(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    if (!FlattenToRgb32(Bitmap).convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG"))
        Fail(FileName, "cannot be written as PNG");
    WriteWholeFile(FileName, encoded.constData(), static_cast<size_t>(encoded.size()));
}

void SavePpm(const TPixelArray& Planes, int Width, int Height, int Depth,
             const std::string& FileName)
{
    if (Width <= 0 || Height <= 0)
        Fail(FileName, "cannot be written: there is no picture");
    if (Depth != 8 && Depth != 12)
        Fail(FileName, "cannot be written: the depth must be 8 or 12");
    const std::string header =
        "P6\n" + std::to_string(Width) + " " + std::to_string(Height) + "\n" +
        (Depth == 12 ? "4095" : "255") + "\n";
    const size_t sampleBytes = Depth == 12 ? 2 : 1;
    std::vector<char> file(header.size() + size_t(Width) * size_t(Height) * 3 * sampleBytes);
    std::memcpy(file.data(), header.data(), header.size());
    char* out = file.data() + header.size();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int p = 0; p < 3; ++p) {
                const uint16_t s = Planes(p, y, x);
                if (Depth == 12) {
                    *out++ = char(s >> 8);
                    *out++ = char(s & 0xff);
                } else {
                    *out++ = char(Reduce12To8(s));
                }
            }
    WriteWholeFile(FileName, file.data(), file.size());
}

void SavePlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                int Depth)
{
    const std::string ext = Extension(FileName);
    if (ext == "ppm") {
        SavePpm(Planes, Width, Height, Depth, FileName);
        return;
    }
    if (!IsJpegExtension(ext) && ext != "bmp" && ext != "png")
        FailUnknownExtension(FileName);
    const QImage bitmap = BitmapFromPlanes(Planes, Width, Height);
    if (IsJpegExtension(ext))
        SaveJpeg(bitmap, FileName);
    else if (ext == "bmp")
        SaveBmp(bitmap, FileName);
    else
        SavePng(bitmap, FileName);
}

}  // namespace PictureFile
