/*
 * Loads, saves, describes and converts pictures by file name. The extension picks a reader from a
 * fixed table, and the reader decodes either in this process or in a separate decoder process,
 * which works from the open file descriptor. A load then turns the planes of 12-bit RGB samples
 * upright, applies the colour policy and hands over the result. Saves go the other way: the whole
 * file is built in memory and then written in one sound step. Conversion from JPEG to JPEG first
 * tries to work in strips and falls back to a full load and save. The colour policy is shared by
 * the whole process, so the planes of a load and the profile a save gives them must come from the
 * same setting.
 */
#include "PictureFile.h"

#include "Colour.h"
#include "DecoderProcess.h"
#include "FileAccess.h"
#include "PictureBackends.h"
#include "PictureLimits.h"

#include <QBuffer>
#include <QByteArray>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace PictureFile {

namespace Detail {

// The reason is written as a predicate that follows the quoted name, so "is empty" for a.bmp gives
// "a.bmp": is empty, with the quotes kept. Callers count on it not returning: Decode, for one,
// ends in it without a return value.
void Fail(const std::string& fileName, const std::string& reason)
{
    throw EPictureError("\"" + fileName + "\": " + reason);
}

// Takes 64-bit sizes so that a header's numbers can be judged before they are narrowed to int or
// planes are allocated for them. A zero side gets its own message, since it would otherwise pass
// as a picture of few pixels.
void CheckDeclaredSize(const std::string& fileName, uint64_t width, uint64_t height)
{
    if (width == 0 || height == 0)
        Fail(fileName,
             "holds a picture of size " + std::to_string(width) + " x " + std::to_string(height));
    if (!WithinPictureLimit(width, height)) {
        // %g drops needless zeros, so a limit of 100000000 pixels reads "100" and one of 2500000
        // reads "2.5".
        char megapixels[32];
        std::snprintf(megapixels, sizeof megapixels, "%g",
                      static_cast<double>(MaxPicturePixels()) / 1e6);
        Fail(fileName, "holds a picture of " + std::to_string(width) + " x " +
                           std::to_string(height) + " pixels, more than the limit of " +
                           megapixels + " megapixels");
    }
}

uint64_t MaxPixelCount()
{
    return static_cast<uint64_t>(MaxPicturePixels());
}

// The file limit follows the pixel limit, so raising the one through SetMaxMegapixels raises the
// other. At 100 million pixels it is 800000000 + 67108864 = 867108864 bytes.
uint64_t MaxFileBytes()
{
    return MaxPixelCount() * 8 + (64u << 20);
}

// Units are binary: 1610612736 bytes read "1.5 GB". Below 1 GB the text is in whole megabytes, so
// 300 KB comes out as "0 MB".
std::string ByteSize(uint64_t bytes)
{
    char text[32];
    if (bytes >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.1f GB",
                      static_cast<double>(bytes) / double(1ull << 30));
    else
        std::snprintf(text, sizeof text, "%.0f MB",
                      static_cast<double>(bytes) / double(1ull << 20));
    return text;
}

}  // namespace Detail

using Detail::Fail;
using Detail::TBytes;

void SetMaxMegapixels(double Megapixels)
{
    SetMaxPictureMegapixels(Megapixels);
}

double MaxMegapixels()
{
    return static_cast<double>(MaxPicturePixels()) / 1e6;
}

namespace {
// LoadPlanes and LoadedProfile read this at the moment they need it rather than once at the start.
// It is atomic so that a change from one thread is no data race with loads on others.
std::atomic<TColourPolicy> Policy{TColourPolicy::Keep};
}

void SetColourPolicy(TColourPolicy NewPolicy)
{
    Policy.store(NewPolicy);
}

TColourPolicy ColourPolicy()
{
    return Policy.load();
}

// The match is exact and in lower case, the same two words ColourPolicyName gives back. On false,
// Result keeps its old value, so a caller's default survives a bad text.
bool ParseColourPolicy(const std::string& Text, TColourPolicy& Result)
{
    if (Text == "keep")
        Result = TColourPolicy::Keep;
    else if (Text == "srgb")
        Result = TColourPolicy::Srgb;
    else
        return false;
    return true;
}

const char* ColourPolicyName(TColourPolicy Value)
{
    return Value == TColourPolicy::Srgb ? "srgb" : "keep";
}

// Tells which profile the planes of a loaded SourceFile are in, without decoding the picture. It
// has to follow the colour handling of LoadPlanes, because SavePlanes tags the saved samples with
// its answer.
std::vector<unsigned char> LoadedProfile(const std::string& SourceFile)
{
    std::vector<unsigned char> Embedded = Detail::ReadEmbeddedProfile(SourceFile);
    switch (Colour::ProfileSpace(Embedded)) {
    case Colour::TSpace::Rgb:
        if (ColourPolicy() == TColourPolicy::Srgb && !Colour::IsSrgb(Embedded))
            return Colour::SrgbProfile();
        return Embedded;
    // The planes are RGB whatever the file stores, so a profile of one of these spaces cannot
    // describe them; sRGB is given in its place.
    case Colour::TSpace::Gray:
    case Colour::TSpace::Cmyk:
    case Colour::TSpace::Lab:
        return Colour::SrgbProfile();
    // For other answers of ProfileSpace the result is empty, and SavePlanes then passes on no
    // profile.
    default:
        return {};
    }
}

namespace {

// Picture files are read and written by their names' bytes, never through
// QString, so a name that is not valid UTF-8 keeps every byte; and through
// FileAccess, so only regular files are read (a pipe could block for ever, a
// device never end: both are refused from their file type, unread), no file
// larger than any picture within the pixel limit is read, and every save is
// sound.
[[noreturn]] void FailToRead(const std::string& fileName, const EFileAccessError& e)
{
    // The wording of FileAccess decides the message. Reasons that begin with "is " already read as
    // predicates after the file name and go through as they are; others are put in brackets after
    // "cannot be read". A change of those texts changes what users see here.
    const std::string reason = e.what();
    if (reason == "file not found" || reason.rfind("is ", 0) == 0)
        Fail(fileName, reason);
    Fail(fileName, "cannot be read (" + reason + ")");
}

// With descriptor given, the open file is kept there for the decoder.
TBytes ReadWholeFile(const std::string& fileName, int* descriptor = nullptr)
{
    TBytes data;
    try {
        const size_t got = FileAccess::ReadRegularFile(
            fileName, Detail::MaxFileBytes(),
            [&](size_t size) {
            // The reader calls this with the size it expects and fills the memory returned, so the
            // bytes land in data directly without a second buffer.
            data.resize(size);
            return reinterpret_cast<char*>(data.data());
            },
            descriptor);
        // Cuts the buffer to the bytes really got, which may be fewer than the size it was made
        // for.
        data.resize(got);
    } catch (const EFileAccessError& e) {
        FailToRead(fileName, e);
    }
    return data;
}

// Opens the file for the decoder, with the checks of ReadWholeFile; a file
// of 0 bytes is refused here.
int OpenWholeFile(const std::string& fileName)
{
    uint64_t size = 0;
    int fd = -1;
    try {
        fd = FileAccess::OpenRegularFile(fileName, Detail::MaxFileBytes(), &size);
    } catch (const EFileAccessError& e) {
        FailToRead(fileName, e);
    }
    // Nothing owns the descriptor yet (the closer in LoadPlanes takes over only after the return),
    // so it is closed by hand before Fail throws.
    if (size == 0) {
        ::close(fd);
        Fail(fileName, "is empty");
    }
    return fd;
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
    // Unlike Fail, the message shows the extension as written, with its dot, and not the file
    // name: photo.XYZ gives "(.XYZ)", and a name without an extension gives "(.)".
    const std::string ext = std::filesystem::path(fileName).extension().string();
    throw EPictureError("Unknown picture file extension (" +
                        (ext.empty() ? std::string(".") : ext) + ")");
}

// Gives the 32-bit, opaque form that PlanesFromBitmap and SaveBmp rely on when they read scan
// lines as 32-bit words. An image already in that format is returned as it is, sharing its pixels.
QImage FlattenToRgb32(const QImage& image)
{
    if (image.format() == QImage::Format_RGB32)
        return image;
    if (!image.hasAlphaChannel()) {
        QImage converted = image.convertToFormat(QImage::Format_RGB32);
        // Qt reports a failed allocation as a null image. Null from a source that was not null is
        // therefore turned into bad_alloc, while a null source simply gives null.
        if (converted.isNull() && !image.isNull())
            throw std::bad_alloc();
        return converted;
    }
    QImage flat(image.size(), QImage::Format_RGB32);
    if (flat.isNull())
        throw std::bad_alloc();  // Qt's answer to a lack of memory
    // White must be laid down before drawing, as the new image's pixels are undefined. A fully
    // transparent pixel ends up white, and half-transparent black ends up mid grey.
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    // The painter is ended before the image is handed back, so no painter is still active on it.
    painter.end();
    return flat;
}

// Expects the form Extension gives, in lower case and without the dot. The names match the JPEG
// rows of ExtensionReaders; one added there but not here could be read but not saved.
bool IsJpegExtension(const std::string& ext)
{
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif";
}

// How each extension is read.
enum class TReader { Jpeg, Bmp, Tga, Qt, Pnm, Magick, PostScript, Raw, Heif, Psp, Cel, Rla };

// One row of the table that ties an extension to its reader. Rows with TReader::Qt must have a
// Check, because Decode and ReadHeader call it there without testing for null.
struct TExtensionReader {
    const char* Ext;
    TReader Reader;
    // For a reader that decodes outside, null here also means that LoadPlanes opens the file
    // without reading its bytes. TIFF rows are checked through CheckTiffLayout instead, which
    // fills in the layout too, but they still need an entry so that the bytes are read.
    Detail::TStructure (*Check)(const std::string&,
                                const TBytes&);  // structure check before decoding
};

// Extensions are in lower case without the dot, as ReaderFor compares them exactly and takes the
// first match. FileFormats lists the same extensions again with the library's name, so a row added
// here needs its counterpart there.
const TExtensionReader ExtensionReaders[] = {
    {"jpg", TReader::Jpeg, nullptr},
    {"jpeg", TReader::Jpeg, nullptr},
    {"jpe", TReader::Jpeg, nullptr},
    {"jfif", TReader::Jpeg, nullptr},
    {"bmp", TReader::Bmp, nullptr},
    {"dib", TReader::Bmp, nullptr},
    {"png", TReader::Qt, Detail::CheckPng},
    {"gif", TReader::Qt, Detail::CheckGif},
    {"tif", TReader::Qt, Detail::CheckTiff},
    {"tiff", TReader::Qt, Detail::CheckTiff},
    {"tga", TReader::Tga, nullptr},
    {"webp", TReader::Qt, Detail::CheckWebp},
    {"ppm", TReader::Pnm, nullptr},
    {"pgm", TReader::Pnm, nullptr},
    {"pbm", TReader::Pnm, nullptr},
    {"pnm", TReader::Pnm, nullptr},
    {"psd", TReader::Magick, Detail::CheckPsd},
    {"pcx", TReader::Magick, nullptr},
    {"pcd", TReader::Magick, nullptr},
    {"sgi", TReader::Magick, Detail::CheckSgi},
    {"rgb", TReader::Magick, Detail::CheckSgi},
    {"rgba", TReader::Magick, Detail::CheckSgi},
    {"bw", TReader::Magick, Detail::CheckSgi},
    {"cut", TReader::Magick, nullptr},
    {"rla", TReader::Rla, nullptr},
    {"eps", TReader::PostScript, nullptr},
    {"epsf", TReader::PostScript, nullptr},
    {"ps", TReader::PostScript, nullptr},
    {"dng", TReader::Raw, nullptr},
    {"cr2", TReader::Raw, nullptr},
    {"cr3", TReader::Raw, nullptr},
    {"nef", TReader::Raw, nullptr},
    {"arw", TReader::Raw, nullptr},
    {"orf", TReader::Raw, nullptr},
    {"raf", TReader::Raw, nullptr},
    {"rw2", TReader::Raw, nullptr},
    {"pef", TReader::Raw, nullptr},
    {"srw", TReader::Raw, nullptr},
    {"heic", TReader::Heif, nullptr},
    {"heif", TReader::Heif, nullptr},
    {"avif", TReader::Heif, nullptr},
    {"psp", TReader::Psp, nullptr},
    {"pspimage", TReader::Psp, nullptr},
    {"cel", TReader::Cel, nullptr},
    {"pic", TReader::Cel, nullptr},
};

// The pointer leads into the static table, so it stays valid and must not be freed. Null means an
// unknown extension: LoadPlanes and ReadInfo fail on it, ConvertInStrips answers false.
const TExtensionReader* ReaderFor(const std::string& ext)
{
    for (const TExtensionReader& r : ExtensionReaders)
        if (ext == r.Ext)
            return &r;
    return nullptr;
}

// Qt's TIFF reader drops the alpha of grey pictures, refuses samples of
// fewer than 8 bits beside alpha, and shows fax data that does not decode:
// those go to ImageMagick, which lays alpha (associated or not) over white
// and refuses what libtiff cannot decode. Separate planes with extra samples
// other than RGB and one alpha, which ImageMagick reads as garbage and
// Pillow refuses, are refused.
bool TiffNeedsMagick(const std::string& fileName, const Detail::TTiffLayout& layout)
{
    // For example, separate planes of RGB with one alpha (photometric 2, 4 samples, 1 extra) pass,
    // while grey with alpha (photometric 1, 2 samples, 1 extra) is refused. The refusal is thrown,
    // so a caller sees a return value only for files that may go on.
    if (layout.Planar && layout.ExtraSamples > 0 &&
        !(layout.Photometric == 2 && layout.Samples == 4 && layout.ExtraSamples == 1))
        Fail(fileName, "is a TIFF file of a kind Pictorel does not read (" +
                           std::to_string(layout.Samples) + " samples in separate planes, " +
                           std::to_string(layout.ExtraSamples) + " of them extra)");
    // In TIFF, compression codes 2 to 4 are the CCITT fax schemes.
    const bool fax = layout.Compression >= 2 && layout.Compression <= 4;
    // The test for more than one sample leaves a plain 1-bit or 4-bit grey or palette picture with
    // Qt, while 4-bit RGB goes to ImageMagick.
    return layout.ExtraSamples > 0 || fax || (layout.BitsPerSample < 8 && layout.Samples > 1);
}

// Our own readers and JPEG decode here; every other library decodes in the
// decoder program, once the structure checks of ours have passed and chosen
// the library. Descriptor is the open picture file, handed to the decoder.
Detail::TDecoded Decode(const std::string& fileName, const TBytes& data, int descriptor,
                        const std::string& ext, const TExtensionReader& reader,
                        const TRunContext& run)
{
    using Detail::TDecoderLibrary;
    // Readers that decode here get no descriptor, so empty data means an empty file. With a
    // descriptor, empty data is normal: a reader without a Check has not had its bytes read, and
    // OpenWholeFile has already refused an empty file.
    if (data.empty() && descriptor < 0)
        Fail(fileName, "is empty");
    switch (reader.Reader) {
    case TReader::Jpeg:
        return Detail::DecodeJpeg(fileName, data, run);
    case TReader::Bmp:
        return Detail::DecodeBmp(fileName, data, run);
    case TReader::Tga:
        return Detail::DecodeTga(fileName, data, run);
    case TReader::Qt: {
        const bool tiff = ext == "tif" || ext == "tiff";
        Detail::TTiffLayout layout;
        // The check runs before the decoder is given the file, and its result goes along to
        // DecodeOutside. For formats other than TIFF layout keeps its defaults, which is why the
        // later tests of it are guarded by tiff.
        const Detail::TStructure structure =
            tiff ? Detail::CheckTiffLayout(fileName, data, layout) : reader.Check(fileName, data);
        const int depth = structure.Depth;
        // Deeper PNG and TIFF go to ImageMagick, which hands over every bit;
        // so do TIFFs that Qt's reader gets wrong or takes too readily, and
        // TIFF stored as CMYK or CIELab (Qt's reader takes neither through
        // a profile).
        const bool inkOrLab = tiff && (layout.Photometric == 5 ||
                                       (layout.Photometric >= 8 && layout.Photometric <= 10));
        // Depth 0 means the header did not settle the depth, so it is treated like a deep file. An
        // 8-bit RGB PNG goes to Qt and a 16-bit one to ImageMagick; an 8-bit CMYK TIFF
        // (photometric 5) goes to ImageMagick because of its colour space alone.
        const bool magick = ((ext == "png" || tiff) && (depth > 8 || depth == 0)) ||
                            (tiff && TiffNeedsMagick(fileName, layout)) || inkOrLab;
        return Detail::DecodeOutside(fileName, descriptor, ext,
                                     magick ? TDecoderLibrary::Magick : TDecoderLibrary::Qt,
                                     &structure, run);
    }
    case TReader::Pnm:
        return Detail::DecodePnm(fileName, data);
    case TReader::Magick:
        if (reader.Check) {
            const Detail::TStructure structure = reader.Check(fileName, data);
            return Detail::DecodeOutside(fileName, descriptor, ext, TDecoderLibrary::Magick,
                                         &structure, run);
        }
        // Formats without a check of their own, such as pcx, have no structure to pass on, hence
        // the null pointer.
        return Detail::DecodeOutside(fileName, descriptor, ext, TDecoderLibrary::Magick, nullptr,
                                     run);
    case TReader::PostScript:
        return Detail::DecodePostScript(fileName, data, run);
    case TReader::Raw:
        return Detail::DecodeOutside(fileName, descriptor, ext, TDecoderLibrary::Raw, nullptr, run);
    case TReader::Heif:
        return Detail::DecodeOutside(fileName, descriptor, ext, TDecoderLibrary::Heif, nullptr,
                                     run);
    case TReader::Psp:
        return Detail::DecodePsp(fileName, data);
    case TReader::Cel:
        return Detail::DecodeCel(fileName, data);
    case TReader::Rla:
        return Detail::DecodeRla(fileName, data);
    }
    // The cases above return for each TReader value, so this is reached only if a new value is
    // added without a case.
    Fail(fileName, "has no reader");
}

// What Decode would give but the planes, from the header alone; nullopt
// for the readers that take their headers apart only as they decode.
std::optional<Detail::TDecoded> ReadHeader(const std::string& fileName, const std::string& ext,
                                           const TExtensionReader& reader)
{
    if (reader.Reader == TReader::Jpeg) {
        try {
            // JPEG hands its open file to the header reader instead of gathering the bytes in
            // memory, as the formats below do.
            const FileAccess::TRegularFile file(fileName, Detail::MaxFileBytes());
            if (file.Size() == 0)
                Fail(fileName, "is empty");
            return Detail::ReadJpegHeader(fileName, file);
        } catch (const EFileAccessError& e) {
            FailToRead(fileName, e);
        }
    }
    // Our own structure checks read the header of what Qt and ImageMagick
    // decode; HEIF and camera raw headers only their libraries read, which
    // run in the decoder's process, so those are decoded there as a load is.
    const bool qt = reader.Reader == TReader::Qt;
    // Only a Check can give the size and depth, so the ImageMagick formats without one (pcx, pcd,
    // cut) fall out at the next test, and ReadInfo decodes them in full.
    const bool magick = reader.Reader == TReader::Magick && reader.Check;
    if (!qt && !magick)
        return std::nullopt;
    const TBytes data = ReadWholeFile(fileName);
    if (data.empty())
        Fail(fileName, "is empty");
    const bool tiff = ext == "tif" || ext == "tiff";
    Detail::TTiffLayout layout;
    const Detail::TStructure structure =
        tiff ? Detail::CheckTiffLayout(fileName, data, layout) : reader.Check(fileName, data);
    // A header that leaves the size or depth to the library (BigTIFF) is
    // decoded.
    if (structure.Width == 0 || structure.Height == 0 || structure.Depth == 0)
        return std::nullopt;
    // Planes stay empty in this result; ReadInfo uses nothing but the descriptive fields.
    Detail::TDecoded out;
    const bool viaMagick = magick || (tiff && TiffNeedsMagick(fileName, layout)) ||
                           ((ext == "png" || tiff) && structure.Depth > 8);
    out.Format = viaMagick ? Detail::MagickFormatName(ext) : Detail::QtFormatName(ext);
    // The limit is checked on the declared values before they are narrowed to int below, so that
    // an oversized number is refused and not cut down to a plausible one.
    Detail::CheckDeclaredSize(fileName, structure.Width, structure.Height);
    out.Width = static_cast<int>(structure.Width);
    out.Height = static_cast<int>(structure.Height);
    out.BitDepth = structure.Depth;
    // Decides whether the file is searched for an orientation: through ImageMagick for psd, TIFF
    // and PNG but not for the SGI family, through Qt for everything but GIF. The others keep the
    // default of TDecoded.
    const bool oriented = viaMagick ? ext == "psd" || tiff || ext == "png" : ext != "gif";
    if (oriented)
        out.Orientation = Detail::ReadOrientation(data);
    return out;
}

// The readers that decode in another process, which is given the file.
bool DecodesOutside(TReader reader)
{
    // Must name exactly the readers whose cases in Decode call DecodeOutside, as LoadPlanes
    // obtains a descriptor only for these. PostScript is not among them, since DecodePostScript is
    // handed the bytes.
    return reader == TReader::Qt || reader == TReader::Magick || reader == TReader::Raw ||
           reader == TReader::Heif;
}

// Turns stored planes upright by their EXIF orientation: 2 mirrored, 3 turned
// half round, 4 flipped, 5 transposed, 6 to be turned a quarter clockwise,
// 7 transversed, 8 to be turned a quarter anticlockwise. Each upright line
// is written alone, so the lines run on the threads of run.
void ApplyOrientation(Detail::TDecoded& d, const TRunContext& run)
{
    // Values outside 2 to 8 leave the picture alone, as does a back end that has set
    // OrientationDone. This function does not set that flag itself, so a second call on the same
    // picture would turn it again.
    const int o = d.Orientation;
    if (o <= 1 || o > 8 || d.OrientationDone)
        return;
    const int w = d.Width, h = d.Height;
    // Orientations 5 to 8 exchange the sides: a stored picture of 600 x 400 with orientation 6
    // becomes 400 x 600.
    const bool swap = o >= 5;
    const int outW = swap ? h : w, outH = swap ? w : h;
    TPixelArray upright;
    // The old contents need no clearing, since the loops below write each sample of the new
    // planes.
    upright.SetSizeForOverwrite(outH, outW);
    ForEachRow(run, outH, 3 * int64_t(outW), [&](int oy) {
        for (int p = 0; p < 3; ++p) {
            uint16_t* row = upright.Row(p, oy);
            for (int ox = 0; ox < outW; ++ox) {
                // Works backwards, from the upright pixel (ox, oy) to the stored pixel (sx, sy) it
                // comes from, so no upright pixel is missed. With orientation 6 and a stored 3 x 2
                // picture, upright (0, 0) takes stored (0, 1) and upright (1, 0) takes stored (0,
                // 0): the left column, read from the bottom up, becomes the top row.
                int sx, sy;
                switch (o) {
                case 2:
                    sx = w - 1 - ox;
                    sy = oy;
                    break;
                case 3:
                    sx = w - 1 - ox;
                    sy = h - 1 - oy;
                    break;
                case 4:
                    sx = ox;
                    sy = h - 1 - oy;
                    break;
                case 5:
                    sx = oy;
                    sy = ox;
                    break;
                case 6:
                    sx = oy;
                    sy = h - 1 - ox;
                    break;
                case 7:
                    sx = w - 1 - oy;
                    sy = h - 1 - ox;
                    break;
                // The mirror case of 6: in a stored 3 x 2 picture, upright (0, 0) takes stored (2,
                // 0), so the top right corner becomes the top left one.
                default:
                    sx = w - 1 - oy;
                    sy = ox;
                    break;  // 8
                }
                row[ox] = d.Planes(p, sy, sx);
            }
        }
    });
    // Planes and sizes change together, while Orientation keeps the stored value, which LoadPlanes
    // reports in the picture's info.
    d.Planes = std::move(upright);
    d.Width = outW;
    d.Height = outH;
}

}  // namespace

// The key for ReaderFor and for the choice of encoder: "Photo.JPG" gives "jpg" and "a.tar.GZ"
// gives "gz". A name without an extension, or one like ".png" that is nothing but a dot and a
// word, gives an empty string.
std::string Extension(const std::string& FileName)
{
    std::string ext = std::filesystem::path(FileName).extension().string();
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    // The parameter is unsigned char because tolower is undefined for the negative values that
    // bytes above 127 can have as plain char.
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
    // An empty or null bitmap gives empty planes, not an error; the save functions that need a
    // picture test for null themselves.
    if (width <= 0 || height <= 0)
        return planes;
    planes.SetSizeForOverwrite(height, width);
    ForEachRow(Run, height, 4 * int64_t(width), [&](int y) {
        // Pixels are read as 0xAARRGGBB words and the top byte is ignored, so the bitmap must be
        // 32 bits deep and already flattened. constScanLine does not detach the image, so the
        // threads can share it.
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

// Reduces 12-bit samples to 8 bits by dropping the low four: 4095 gives 255, 2048 gives 128 and 15
// gives 0. A size of zero or less gives a null image, which SaveBmp then refuses.
QImage BitmapFromPlanes(const TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    if (Width <= 0 || Height <= 0)
        return QImage();
    QImage bitmap(Width, Height, QImage::Format_RGB32);
    if (bitmap.isNull())
        throw std::bad_alloc();  // Qt's answer to a lack of memory
    // scanLine() of a non-const image may detach it: the lines are taken
    // once, before the threads start.
    uchar* bits = bitmap.bits();
    const qsizetype stride = bitmap.bytesPerLine();
    ForEachRow(Run, Height, 4 * int64_t(Width), [&](int y) {
        // The offset is reckoned in qsizetype, the type of stride, and not in int, which a large
        // picture could overflow.
        auto* line = reinterpret_cast<uint32_t*>(bits + y * stride);
        const uint16_t* red = Planes.Row(0, y);
        const uint16_t* green = Planes.Row(1, y);
        const uint16_t* blue = Planes.Row(2, y);
        // Samples must not exceed 4095, because nothing masks them: a green value of 4096 would
        // become 256 and set the lowest bit of red.
        for (int x = 0; x < Width; ++x)
            line[x] = 0xff000000u | (uint32_t(red[x] >> 4) << 16) | (uint32_t(green[x] >> 4) << 8) |
                      uint32_t(blue[x] >> 4);
    });
    return bitmap;
}

// Goes through the planes, so orientation, pixel limit and colour policy apply as in LoadPlanes.
// The profile is not handed to the caller.
QImage LoadBitmap(const std::string& FileName)
{
    TPixelArray planes;
    int width = 0, height = 0;
    LoadPlanes(FileName, planes, width, height);
    return BitmapFromPlanes(planes, width, height);
}

void StartDecoders(TZygoteMain InThisProgram)
{
    Detail::StartDecoderZygote(InThisProgram);
}

// Judges by the name alone, without opening the file. An unknown extension gives false.
bool DecodedInDecoder(const std::string& FileName)
{
    const TExtensionReader* reader = ReaderFor(Extension(FileName));
    return reader && DecodesOutside(reader->Reader);
}

// Planes, Width and Height are set at the very end, so a load that throws leaves the caller's
// values as they were. Info may be null.
void LoadPlanes(const std::string& FileName, TPixelArray& Planes, int& Width, int& Height,
                TPictureInfo* Info, const TRunContext& Run)
{
    const std::string ext = Extension(FileName);
    const TExtensionReader* reader = ReaderFor(ext);
    if (!reader)
        FailUnknownExtension(FileName);
    // Stays -1 for readers that decode in this process, and both Decode and the closer below take
    // that as "no file".
    int descriptor = -1;
    TBytes data;
    if (DecodesOutside(reader->Reader))
        Detail::ForeseeDecode(FileName);
    if (DecodesOutside(reader->Reader) && !reader->Check) {
        // Nothing of ours reads it: the decoder alone does.
        descriptor = OpenWholeFile(FileName);
    } else {
        // Readers with a structure check that decode outside need both: the bytes for the check
        // and the descriptor for the decoder. Taking both from one opening means the decoder is
        // given the file that was checked, even if the name is replaced in between.
        data = ReadWholeFile(FileName, DecodesOutside(reader->Reader) ? &descriptor : nullptr);
    }
    // Closes the descriptor on every way out, exceptions included. It stands before Decode, which
    // may throw, and it is the owner: code handed the descriptor must not close it.
    struct TClose {
        int Fd;
        ~TClose()
        {
            if (Fd >= 0)
                ::close(Fd);
        }
    } closer{descriptor};
    Detail::TDecoded decoded;
    try {
        decoded = Decode(FileName, data, descriptor, ext, *reader, Run);
        ApplyOrientation(decoded, Run);
    } catch (const std::bad_alloc&) {
        // A picture within the pixel limit that this machine (or the
        // process's memory limit) cannot hold.
        Fail(FileName, "cannot be read: not enough memory for its pixels");
    }
    // The back ends hand over RGB planes with the profile they are in; under
    // the srgb policy a tagged picture becomes sRGB here.
    if (ColourPolicy() == TColourPolicy::Srgb && !decoded.IccProfile.empty() &&
        !Colour::IsSrgb(decoded.IccProfile)) {
        // If the conversion reports false, the profile is dropped, so the samples are not labelled
        // sRGB when they have not been converted.
        if (Colour::PlanesToSrgb(decoded.Planes, decoded.Width, decoded.Height, decoded.IccProfile,
                                 Run))
            decoded.IccProfile = Colour::SrgbProfile();
        else
            decoded.IccProfile.clear();
    }
    // Width and Height are the upright ones, while Orientation is still the value stored in the
    // file. The colour space and profile are moved out here, so decoded must not be asked for them
    // afterwards.
    if (Info)
        *Info = {decoded.Format,
                 decoded.Width,
                 decoded.Height,
                 decoded.BitDepth,
                 decoded.Orientation,
                 std::move(decoded.ColourSpace),
                 std::move(decoded.IccProfile)};
    Planes = std::move(decoded.Planes);
    Width = decoded.Width;
    Height = decoded.Height;
}

// Answers from the header where ReadHeader can, which spares the decoding, and otherwise loads the
// whole picture and throws its planes away.
TPictureInfo ReadInfo(const std::string& FileName)
{
    const std::string ext = Extension(FileName);
    const TExtensionReader* reader = ReaderFor(ext);
    if (!reader)
        FailUnknownExtension(FileName);
    std::optional<Detail::TDecoded> header = ReadHeader(FileName, ext, *reader);
    if (!header) {
        TPictureInfo info;
        TPixelArray planes;
        int width = 0, height = 0;
        LoadPlanes(FileName, planes, width, height, &info);
        return info;
    }
    // Header sizes are as stored, so the sides are exchanged here under the same conditions as in
    // ApplyOrientation: 600 x 400 with orientation 6 is reported as 400 x 600, as a load would.
    const int o = header->Orientation;
    const bool swap = !header->OrientationDone && o >= 5 && o <= 8;
    // The header route leaves the profile empty; a caller that needs the profile of the planes
    // gets it from LoadPlanes or LoadedProfile.
    return {header->Format,
            swap ? header->Height : header->Width,
            swap ? header->Width : header->Height,
            header->BitDepth,
            o,
            "RGB",
            {}};
}

// Built on the first call and kept, so the reference stays valid. The texts repeat by hand what
// ExtensionReaders, Decode and SavePlanesFrom do, and must be changed along with them. The last
// text is empty for formats that cannot be saved; of the rows that can, dib, pgm, pbm and pnm are
// still read-only names.
const std::vector<TFileFormat>& FileFormats()
{
    static const std::vector<TFileFormat> formats = {
        {"JPEG",
         {"jpg", "jpeg", "jpe", "jfif"},
         "libjpeg-turbo",
         true,
         "8-bit, with the source's metadata"},
        {"BMP", {"bmp", "dib"}, "Pictorel", true, "8-bit"},
        {"PNG", {"png"}, "Qt; ImageMagick for 16 bits", true, "8-bit, 16-bit with --depth 12"},
        {"TIFF",
         {"tif", "tiff"},
         "Qt; ImageMagick beyond 8 bits, for alpha and for fax",
         true,
         "8-bit, 16-bit with --depth 12"},
        {"GIF", {"gif"}, "Qt", true, ""},
        {"Targa", {"tga"}, "Pictorel", true, ""},
        {"WebP", {"webp"}, "Qt", true, ""},
        {"PPM/PGM/PBM",
         {"ppm", "pgm", "pbm", "pnm"},
         "Pictorel",
         true,
         "PPM 8-bit, 12-bit with --depth 12"},
        {"Photoshop", {"psd"}, "ImageMagick", true, ""},
        {"Paint Shop Pro", {"psp", "pspimage"}, "Pictorel", true, ""},
        {"PCX", {"pcx"}, "ImageMagick", true, ""},
        {"Photo CD", {"pcd"}, "ImageMagick", true, ""},
        {"SGI", {"sgi", "rgb", "rgba", "bw"}, "ImageMagick", true, ""},
        {"Autodesk Animator", {"cel", "pic"}, "Pictorel", true, ""},
        {"Dr. Halo CUT", {"cut"}, "ImageMagick", true, ""},
        {"Wavefront RLA", {"rla"}, "Pictorel", true, ""},
        {"EPS/PostScript", {"eps", "epsf", "ps"}, "Ghostscript", true, ""},
        {"Camera raw",
         {"dng", "cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "pef", "srw"},
         "LibRaw",
         true,
         ""},
        {"HEIF", {"heic", "heif", "avif"}, "libheif", true, ""},
    };
    return formats;
}

void SaveJpeg(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    // PlanesFromBitmap reads 32-bit words, so other formats and alpha have to be dealt with first.
    // No source is named here, so no metadata is carried over.
    const QImage bitmap = FlattenToRgb32(Bitmap);
    const TBytes jpeg =
        Detail::EncodeJpeg(PlanesFromBitmap(bitmap), bitmap.width(), bitmap.height(), FileName);
    WriteWholeFile(FileName, reinterpret_cast<const char*>(jpeg.data()), jpeg.size());
}

namespace {

// A 32-bit BI_RGB BMP of Width x Height, bottom-up, the fourth byte 0:
// Pixels(y, to) writes the 4 x Width bytes of picture row y (blue, green,
// red, 0 for each pixel) at to.
std::vector<char> BmpFile(const std::string& fileName, uint32_t width, uint32_t height,
                          const std::function<void(int y, uint8_t* to)>& pixels)
{
    const uint64_t pixelBytes = uint64_t(width) * height * 4;
    // The file size is stored in 32 bits, and 54 is the 14-byte file header plus the 40-byte
    // information header. A picture of 32768 x 32768 needs 4294967296 bytes for its pixels alone
    // and is refused. The product is taken in 64 bits so that it cannot wrap first.
    if (pixelBytes + 54 > 0xffffffffu)
        Fail(fileName, "is too large for a BMP file");
    // The vector starts as zeros, so the reserved and colour-table fields that are not written
    // below are already right.
    std::vector<char> file(54 + pixelBytes);
    auto put16 = [&](size_t at, uint16_t v) {
        file[at] = char(v & 0xff);
        file[at + 1] = char(v >> 8);
    };
    // BMP numbers are little-endian whatever the machine: 54 is stored as the bytes 54, 0, 0, 0.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = char((v >> (8 * i)) & 0xff);
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, static_cast<uint32_t>(file.size()));
    put32(10, 54);  // offset of the pixels
    put32(14, 40);  // BITMAPINFOHEADER
    put32(18, width);
    put32(22, height);  // positive: bottom-up rows
    put16(26, 1);       // planes
    put16(28, 32);      // bits per pixel
    put32(30, 0);       // BI_RGB
    put32(34, static_cast<uint32_t>(pixelBytes));
    put32(38, 2835);  // 72 dpi
    put32(42, 2835);
    auto* rows = reinterpret_cast<uint8_t*>(file.data() + 54);
    // Picture row 0 goes to the last place in the file: with a height of 3 it starts at 2 x width
    // x 4. Pixels of 4 bytes make every row a multiple of 4, so no row padding is needed.
    for (uint32_t y = 0; y < height; ++y)
        pixels(static_cast<int>(y), rows + size_t(height - 1 - y) * width * 4);
    return file;
}

}  // namespace

void SaveBmp(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    const QImage bitmap = FlattenToRgb32(Bitmap);
    const std::vector<char> file = BmpFile(FileName, static_cast<uint32_t>(bitmap.width()),
                                           static_cast<uint32_t>(bitmap.height()),
                                           [&](int y, uint8_t* to) {
        // The bytes are taken out by shifts, so their order does not depend on the machine:
        // 0xff102030 is stored as 30, 20, 10, 00 in hexadecimal.
        const auto* line = reinterpret_cast<const uint32_t*>(bitmap.constScanLine(y));
        for (int x = 0; x < bitmap.width(); ++x, to += 4) {
            to[0] = uint8_t(line[x]);
            to[1] = uint8_t(line[x] >> 8);
            to[2] = uint8_t(line[x] >> 16);
            to[3] = 0;
        }
    });
    WriteWholeFile(FileName, file.data(), file.size());
}

// Writes the same bytes as BitmapFromPlanes followed by SaveBmp, but without the bitmap in
// between. Samples lose their low four bits in the same way.
void SaveBmpPlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                   bool SyncFolder)
{
    if (Width <= 0 || Height <= 0)
        Fail(FileName, "cannot be written: there is no picture");
    const std::vector<char> file = BmpFile(FileName, static_cast<uint32_t>(Width),
                                           static_cast<uint32_t>(Height), [&](int y, uint8_t* to) {
                                               const uint16_t* red = Planes.Row(0, y);
                                               const uint16_t* green = Planes.Row(1, y);
                                               const uint16_t* blue = Planes.Row(2, y);
                                               for (int x = 0; x < Width; ++x, to += 4) {
                                                   to[0] = uint8_t(blue[x] >> 4);
                                                   to[1] = uint8_t(green[x] >> 4);
                                                   to[2] = uint8_t(red[x] >> 4);
                                                   to[3] = 0;
                                               }
                                           });
    // Does what WriteWholeFile does, but that function has no parameter through which SyncFolder
    // could be passed on.
    try {
        FileAccess::WriteFileSoundly(FileName, std::string_view(file.data(), file.size()),
                                     SyncFolder);
    } catch (const EFileAccessError& e) {
        Fail(FileName, std::string("cannot be written (") + e.what() + ")");
    }
}

// Answers false instead of throwing when the file cannot be read or is not of the plain kind, and
// Planes is untouched until the checks have passed. The picture is fitted to the allocated size of
// Planes from the top left: a 100 x 80 file in 128 x 64 planes fills 64 rows of 100 columns, and
// the columns from 100 on become 0.
bool LoadPlainBmp(const std::string& FileName, TByteImage& Planes)
{
    std::string data;
    try {
        data = FileAccess::ReadRegularFile(FileName, Detail::MaxFileBytes());
    } catch (const EFileAccessError&) {
        return false;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // A BMP file (not a headerless DIB) of plain 24- or 32-bit rows; the
    // fourth byte of 32-bit pixels is padding without colour masks.
    const Detail::TByteReader reader{bytes, data.size()};
    if (!reader.Has(0, 2) || bytes[0] != 'B' || bytes[1] != 'M')
        return false;
    Detail::TBmpLayout layout;
    try {
        layout = Detail::ReadBmpLayout(FileName, reader);
    } catch (const EPictureError&) {
        return false;
    }
    // Compression 0 means plain rows without colour masks. Palette pictures, run-length data and
    // 16-bit pixels are left to the caller.
    if (layout.Compression != 0 || (layout.BitCount != 24 && layout.BitCount != 32))
        return false;
    const int64_t width = layout.Width, height = layout.Height;
    const size_t stride = layout.Stride;
    const int rows = static_cast<int>(std::min<int64_t>(height, Planes.AllocatedHeight()));
    const int columns = static_cast<int>(std::min<int64_t>(width, Planes.AllocatedWidth()));
    const int step = static_cast<int>(layout.BitCount / 8);
    for (int y = 0; y < Planes.AllocatedHeight(); ++y) {
        uint8_t* red = Planes.Row(0, y);
        uint8_t* green = Planes.Row(1, y);
        uint8_t* blue = Planes.Row(2, y);
        // Declared outside the pixel loop because the fills below go on from where it stopped. For
        // rows beyond the picture it stays 0, so the whole line is cleared.
        int x = 0;
        if (y < rows) {
            // Uses the full height of the file and not the cropped number of rows: in a bottom-up
            // file 80 rows high, picture row 0 is stored row 79, even if only 64 rows are wanted.
            const int64_t stored = layout.TopDown ? y : height - 1 - y;
            const uint8_t* pixel = bytes + layout.PixelOffset + stride * uint64_t(stored);
            for (; x < columns; ++x, pixel += step) {
                blue[x] = pixel[0];
                green[x] = pixel[1];
                red[x] = pixel[2];
            }
        }
        std::fill(red + x, red + Planes.AllocatedWidth(), uint8_t(0));
        std::fill(green + x, green + Planes.AllocatedWidth(), uint8_t(0));
        std::fill(blue + x, blue + Planes.AllocatedWidth(), uint8_t(0));
    }
    return true;
}

void SavePng(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // Flattened first, so transparency turns white instead of being cut off, then made 24-bit so
    // that the file has no alpha. Encoding goes to memory, so a failure here leaves an existing
    // file as it was.
    if (!FlattenToRgb32(Bitmap).convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG"))
        Fail(FileName, "cannot be written as PNG");
    WriteWholeFile(FileName, encoded.constData(), static_cast<size_t>(encoded.size()));
}

void SaveTiff(const QImage& Bitmap, const std::string& FileName)
{
    if (Bitmap.isNull())
        Fail(FileName, "cannot be written: there is no picture");
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    // Qt writes TIFF through an image plugin; where that is not installed, save returns false and
    // the error below is raised.
    if (!FlattenToRgb32(Bitmap).convertToFormat(QImage::Format_RGB888).save(&buffer, "TIFF"))
        Fail(FileName, "cannot be written as TIFF");
    WriteWholeFile(FileName, encoded.constData(), static_cast<size_t>(encoded.size()));
}

void SavePpm(const TPixelArray& Planes, int Width, int Height, int Depth,
             const std::string& FileName, const TRunContext& Run)
{
    if (Width <= 0 || Height <= 0)
        Fail(FileName, "cannot be written: there is no picture");
    // Checked here as well as in SavePlanesFrom, which hands PPM over before its own test of the
    // depth.
    if (Depth != 8 && Depth != 12)
        Fail(FileName, "cannot be written: the depth must be 8 or 12");
    // For 640 x 480 at depth 12 the header is "P6", "640 480" and "4095" on lines of their own, 16
    // bytes in all, and the samples follow directly after the last line break.
    const std::string header = "P6\n" + std::to_string(Width) + " " + std::to_string(Height) +
                               "\n" + (Depth == 12 ? "4095" : "255") + "\n";
    const size_t sampleBytes = Depth == 12 ? 2 : 1;
    std::vector<char> file(header.size() + size_t(Width) * size_t(Height) * 3 * sampleBytes);
    std::memcpy(file.data(), header.data(), header.size());
    char* const body = file.data() + header.size();
    const size_t lineBytes = size_t(Width) * 3 * sampleBytes;
    ForEachRow(Run, Height, 3 * int64_t(Width), [&](int y) {
        // The place of a row is reckoned from its number and not carried over from the row before,
        // so the threads can write rows in whatever order they come.
        char* out = body + lineBytes * size_t(y);
        for (int x = 0; x < Width; ++x)
            for (int p = 0; p < 3; ++p) {
                const uint16_t s = Planes(p, y, x);
                // With a maximum above 255, PPM stores two bytes a sample, the high one first:
                // 4095 becomes 0F FF.
                if (Depth == 12) {
                    *out++ = char(s >> 8);
                    *out++ = char(s & 0xff);
                } else {
                    *out++ = char(Reduce12To8(s));
                }
            }
    });
    WriteWholeFile(FileName, file.data(), file.size());
}

namespace {

// A thumbnail of at most 160 x 160 pixels for the EXIF of a saved picture.
TBytes ExifThumbnail(const TPixelArray& planes, int width, int height, const std::string& fileName,
                     const TRunContext& run)
{
    Detail::TThumbnailSums sums(width, height);
    // The rows may arrive on several threads, since the sums are atomic. Encoded must wait until
    // the last one has been added.
    ForEachRow(run, height, int64_t(width) * 3, [&](int y) {
        sums.AddRow(y, planes.Row(0, y), planes.Row(1, y), planes.Row(2, y));
    });
    return sums.Encoded(fileName);
}

// Encoded with Source's metadata and the profile of the samples (only an RGB
// one goes with RGB samples), written whole.
void WriteEncoded(TBytes Encoded, int Width, int Height, const std::string& FileName,
                  const TSaveSource& Source, const std::function<TBytes()>& Thumbnail)
{
    // A copy, because Source is the caller's and its profile may be cleared here.
    TSaveSource source = Source;
    if (Colour::ProfileSpace(source.IccProfile) != Colour::TSpace::Rgb)
        source.IccProfile.clear();
    // The thumbnail is passed as a function, so its cost arises only if CarryMetadata calls for
    // it.
    const TBytes carried =
        Detail::CarryMetadata(source, std::move(Encoded), Width, Height, Thumbnail);
    WriteWholeFile(FileName, reinterpret_cast<const char*>(carried.data()), carried.size());
}

// An encoded QImage's bytes.
TBytes Encoded(const QImage& image, const char* format, const std::string& fileName)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format))
        Fail(fileName, std::string("cannot be written as ") + format);
    return TBytes(bytes.begin(), bytes.end());
}

}  // namespace

// For planes that were loaded from SourceFile: they are tagged with the profile a load under the
// present policy gives. If the policy changed since the load, or the planes come from elsewhere,
// SavePlanesFrom with an explicit profile is the one to use.
void SavePlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                int Depth, const std::string& SourceFile, const TRunContext& Run)
{
    TSaveSource source{SourceFile, {}};
    if (!SourceFile.empty())
        source.IccProfile = LoadedProfile(SourceFile);
    SavePlanesFrom(Planes, Width, Height, FileName, Depth, source, Run);
}

void SavePlanesFrom(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                    int Depth, const TSaveSource& Source, const TRunContext& Run)
{
    const std::string ext = Extension(FileName);
    // PPM goes first because SavePpm checks size and depth itself and takes no metadata or
    // profile.
    if (ext == "ppm") {
        SavePpm(Planes, Width, Height, Depth, FileName, Run);
        return;
    }
    const bool tiff = ext == "tif" || ext == "tiff";
    // The extension is judged before the depth and before anything is encoded, so an unknown one
    // costs no work.
    if (!IsJpegExtension(ext) && ext != "bmp" && ext != "png" && !tiff)
        FailUnknownExtension(FileName);
    if (Depth != 8 && Depth != 12)
        Fail(FileName, "cannot be written: the depth must be 8 or 12");
    // BMP is written with 8 bits whichever depth was asked for, and without the metadata and
    // profile in Source.
    if (ext == "bmp") {
        SaveBmp(BitmapFromPlanes(Planes, Width, Height, Run), FileName);
        return;
    }
    // The bytes are complete, metadata and profile included, before
    // anything is written.
    TBytes encoded;
    if (IsJpegExtension(ext)) {
        encoded = Detail::EncodeJpeg(Planes, Width, Height, FileName, Run);
    } else if (Depth == 12 && ext == "png") {
        encoded = Detail::EncodePng16(Planes, Width, Height, FileName, Run);
    } else if (Depth == 12 && tiff) {
        encoded = Detail::EncodeTiff16(Planes, Width, Height, FileName, Run);
    } else {
        // The 8-bit route for PNG and TIFF: the low four bits are dropped, and the 24-bit format
        // keeps an alpha channel out of the file.
        const QImage rgb =
            BitmapFromPlanes(Planes, Width, Height, Run).convertToFormat(QImage::Format_RGB888);
        encoded = Encoded(rgb, ext == "png" ? "PNG" : "TIFF", FileName);
    }
    // The function refers to the caller's planes, so it may be called only while this call is
    // running.
    WriteEncoded(std::move(encoded), Width, Height, FileName, Source,
                 [&] { return ExifThumbnail(Planes, Width, Height, FileName, Run); });
}

// False means that nothing has been written and the caller must convert in the ordinary way. That
// happens when either name is not JPEG, when the picture is stored turned, or when ReencodeJpeg
// declines. Real failures are thrown.
bool ConvertInStrips(const std::string& In, const std::string& Out, const TStripStep& Step,
                     const TRunContext& Run)
{
    const TExtensionReader* reader = ReaderFor(Extension(In));
    if (!reader || reader->Reader != TReader::Jpeg || !IsJpegExtension(Extension(Out)))
        return false;
    const TBytes data = ReadWholeFile(In);
    if (data.empty())
        Fail(In, "is empty");
    std::optional<Detail::TReencodedJpeg> reencoded;
    try {
        // Strips come in stored order, while turning needs the whole picture, so only orientation
        // 1 is taken. Whether In has an EXIF thumbnail is asked beforehand, so that its sums can
        // be gathered as the strips pass.
        if (Detail::ReadOrientation(data) == 1)
            reencoded = Detail::ReencodeJpeg(In, data, Out, Detail::HasExifThumbnail(In),
                                             Step ? &Step : nullptr, Run);
    } catch (const std::bad_alloc&) {
        Fail(In, "cannot be read: not enough memory for its pixels");
    }
    if (!reencoded)
        return false;
    // Stands before the write, so a cancellation taken here leaves Out untouched.
    Run.CheckCancel();
    const int width = reencoded->Width, height = reencoded->Height;
    const Detail::TThumbnailSums* thumbnail = reencoded->Thumbnail.get();
    auto newThumbnail = [&] {
        // The sums gathered during the re-encoding are enough, so the picture need not be decoded
        // again.
        if (thumbnail)
            return thumbnail->Encoded(Out);
        // Not foreseen (the metadata read differently the second time):
        // from the planes after all.
        TPixelArray planes;
        int w = 0, h = 0;
        LoadPlanes(In, planes, w, h, nullptr, Run);
        // Step is applied to the whole picture as a single strip, rows 0 to height, so that the
        // thumbnail shows the picture as it was saved and not as it was read.
        if (Step)
            Step(planes, width, height, 0, height);
        return ExifThumbnail(planes, width, height, Out, Run);
    };
    WriteEncoded(std::move(reencoded->Encoded), width, height, Out,
                 {In, std::move(reencoded->IccProfile)}, newThumbnail);
    return true;
}

// Tries the route in strips, with an empty Step, before the full load and save. A depth other than
// 8 or 12 skips that route, so that SavePlanesFrom refuses it whatever the formats are.
void Convert(const std::string& In, const std::string& Out, int Depth, const TRunContext& Run)
{
    if ((Depth == 8 || Depth == 12) && ConvertInStrips(In, Out, {}, Run))
        return;
    TPixelArray planes;
    int width = 0, height = 0;
    TPictureInfo info;
    LoadPlanes(In, planes, width, height, &info, Run);
    Run.CheckCancel();
    // Uses the profile that came with this load, so the tag fits the planes even where the policy
    // has just turned them into sRGB.
    SavePlanesFrom(planes, width, height, Out, Depth, {In, std::move(info.IccProfile)}, Run);
}

namespace Detail {

// Prepares a box average: each thumbnail pixel will hold the mean of the picture pixels in its
// cell. Both sizes must be at least 1. A 4000 x 3000 picture has scale 0.04 and becomes 160 x 120;
// one of 100 x 50 keeps its size, as the scale stops at 1.
TThumbnailSums::TThumbnailSums(int Width, int Height) : FWidth(Width), FHeight(Height)
{
    const double scale = std::min(1.0, 160.0 / std::max(Width, Height));
    // A very long, narrow picture would round to nothing on its short side: 5000 x 10 has scale
    // 0.032, which makes 0 rows, raised to 1.
    FSmallWidth = std::max(1, int(Width * scale));
    FSmallHeight = std::max(1, int(Height * scale));
    // Thumbnail row t covers the picture rows t * Height / SmallHeight up to
    // the next one's (SmallHeight <= Height, so none is empty); the same for
    // the columns.
    FRowCell.resize(size_t(Height));
    // A 400 x 10 picture gets 4 thumbnail rows with bounds 0, 2, 5, 7 and 10, so the cells are 2,
    // 3, 2 and 3 rows high. The 64-bit product keeps a large height from overflowing.
    for (int t = 0; t < FSmallHeight; ++t) {
        const int y0 = int(int64_t(t) * Height / FSmallHeight);
        const int y1 = int(int64_t(t + 1) * Height / FSmallHeight);
        std::fill(FRowCell.begin() + y0, FRowCell.begin() + y1, t);
    }
    // One entry more than there are columns: column t runs from entry t up to entry t + 1, and the
    // last entry is Width.
    FColumnStart.resize(size_t(FSmallWidth) + 1);
    for (int t = 0; t <= FSmallWidth; ++t)
        FColumnStart[size_t(t)] = int(int64_t(t) * Width / FSmallWidth);
    // The sums lie plane after plane, and row after row within a plane; Add and Encoded reckon the
    // same index.
    const size_t cells = size_t(3) * size_t(FSmallHeight) * size_t(FSmallWidth);
    FSums = std::make_unique<std::atomic<uint64_t>[]>(cells);
    for (size_t i = 0; i < cells; ++i)
        FSums[i].store(0, std::memory_order_relaxed);
}

// Adds one line of samples to thumbnail row Cell. Sample(p, x) gives plane p at column x, which
// lets single rows and sums of several rows share this code.
template <typename TSample>
void TThumbnailSums::Add(int Cell, TSample&& Sample)
{
    const size_t row = size_t(Cell) * size_t(FSmallWidth);
    const size_t plane = size_t(FSmallHeight) * size_t(FSmallWidth);
    for (int t = 0; t < FSmallWidth; ++t) {
        // The cell's columns are summed locally first, so there are three atomic additions for a
        // thumbnail pixel and not three for each picture pixel.
        uint64_t sum[3] = {0, 0, 0};
        for (int x = FColumnStart[size_t(t)]; x < FColumnStart[size_t(t) + 1]; ++x)
            for (int p = 0; p < 3; ++p)
                sum[p] += Sample(p, x);
        // Rows of one cell can arrive on different threads, hence the atomic addition. Relaxed
        // order is enough, because only the totals count and they are read after the threads are
        // done.
        for (int p = 0; p < 3; ++p)
            FSums[size_t(p) * plane + row + size_t(t)].fetch_add(sum[p], std::memory_order_relaxed);
    }
}

// Each picture row must be added exactly once, here or through AddRgbRows, in whatever order:
// Encoded divides by the full number of pixels in a cell and does not count what came in.
void TThumbnailSums::AddRow(int Y, const uint16_t* Red, const uint16_t* Green, const uint16_t* Blue)
{
    const uint16_t* const rows[3] = {Red, Green, Blue};
    Add(FRowCell[size_t(Y)], [&](int p, int x) { return unsigned(rows[p][x]); });
}

void TThumbnailSums::AddRgbRows(int FirstY, int Rows, const unsigned char* Rgb, size_t RowBytes)
{
    // Up to 16 rows of one thumbnail row are summed column by column first
    // (16 x 4095 fits 16 bits; a loop the compiler vectorises), then over
    // the columns of each thumbnail pixel.
    const size_t bytes = size_t(FWidth) * 3;
    // Each thread keeps its own buffer from call to call, so nothing is shared and strips of the
    // same width need no new allocation.
    thread_local std::vector<uint16_t> columns;
    columns.resize(bytes);
    // The inner loop moves y on. It takes at least one row a pass, because the cell is that of row
    // y itself, so the outer loop ends.
    for (int y = FirstY; y < FirstY + Rows;) {
        const int cell = FRowCell[size_t(y)];
        std::fill(columns.begin(), columns.end(), uint16_t(0));
        const int end = std::min(FirstY + Rows, y + 16);
        uint16_t* const sums = columns.data();
        // Stops at 16 rows or at the end of the cell, whichever comes first. Forty rows from row 0
        // with cells 25 rows high go in as rows 0 to 15, 16 to 24 and 25 to 39.
        for (; y < end && FRowCell[size_t(y)] == cell; ++y) {
            const unsigned char* line = Rgb + RowBytes * size_t(y - FirstY);
            for (size_t i = 0; i < bytes; ++i)
                sums[i] = static_cast<uint16_t>(sums[i] + Expand8To12(line[i]));
        }
        // The column sums are still interleaved as red, green and blue, so plane p of column x is
        // at 3 * x + p.
        Add(cell, [&](int p, int x) { return unsigned(sums[3 * size_t(x) + size_t(p)]); });
    }
}

// Turns the sums into means and encodes them as a JPEG. It changes nothing in the object, but
// gives the right picture only once all rows have been added.
TBytes TThumbnailSums::Encoded(const std::string& FileName) const
{
    TPixelArray small(FSmallHeight, FSmallWidth);
    const size_t plane = size_t(FSmallHeight) * size_t(FSmallWidth);
    for (int ty = 0; ty < FSmallHeight; ++ty) {
        // Must use the same formula as the constructor, or the divisor would not match the number
        // of rows that were summed.
        const uint64_t rows = uint64_t(int64_t(ty + 1) * FHeight / FSmallHeight) -
                              uint64_t(int64_t(ty) * FHeight / FSmallHeight);
        for (int tx = 0; tx < FSmallWidth; ++tx) {
            const uint64_t count =
                rows * uint64_t(FColumnStart[size_t(tx) + 1] - FColumnStart[size_t(tx)]);
            for (int p = 0; p < 3; ++p) {
                const uint64_t sum =
                    FSums[size_t(p) * plane + size_t(ty) * size_t(FSmallWidth) + size_t(tx)].load(
                        std::memory_order_relaxed);
                // Adding half the count rounds to the nearest value: a sum of 7 over 2 pixels
                // gives (7 + 1) / 2 = 4. The count is at least 1, since the thumbnail is no larger
                // than the picture on either side.
                small(p, ty, tx) = static_cast<uint16_t>((sum + count / 2) / count);
            }
        }
    }
    return EncodeJpeg(small, FSmallWidth, FSmallHeight, FileName);
}

}  // namespace Detail

}  // namespace PictureFile
