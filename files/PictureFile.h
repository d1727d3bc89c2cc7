// Picture files in and out, and the conversions between a 32-bit bitmap and
// the 12-bit planes. With the video files, the only code below the window
// that uses Qt: the window's 32-bit bitmaps are QImages in Format_RGB32
// (blue in bits 0..7, green in 8..15, red in 16..23).
//
// The file's extension picks the back end (one per library: libjpeg-turbo,
// Qt, ImageMagick, Ghostscript, LibRaw, libheif; our own PNM, RLA, Paint Shop
// Pro and Autodesk Animator readers). Every reader checks the size its header
// gives against the pixel limit before it allocates planes, refuses data that
// ends early or does not match its header, and reads nothing but regular
// files. Samples keep what the source has up to 12 bits: an 8-bit v becomes
// (v x 257) shr 4, a 16-bit s becomes s shr 4, never through 8 bits. The
// EXIF/TIFF/HEIF orientation is applied, so pictures open upright.
//
// Every function that fails throws EPictureError with a message naming the
// file and the reason, and leaves the caller's planes as they were. File
// names are the system's bytes. Only regular files are read; saving goes
// through FileAccess::WriteFileSoundly (a temporary file in the target folder,
// synced, renamed into place), so a failed save never harms an existing file
// and says why ("No space left on device").
#pragma once

#include "PictureLimits.h"
#include "Planes.h"

#include <QImage>

#include <sys/types.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class EPictureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace PictureFile {

// The pixel limit every reader checks before it allocates, in megapixels:
// 400 unless set (the command line's --max-megapixels, the window's
// configuration). Values <= 0 restore the default. It is the one limit of
// PictureLimits.h, which the planes and resizes check as well.
constexpr double DefaultMaxMegapixels = DefaultMaxPictureMegapixels;
void SetMaxMegapixels(double Megapixels);
double MaxMegapixels();

// What a picture file held, as read.
struct TPictureInfo {
    std::string Format;  // "JPEG", "PNG", "Photoshop", "camera raw", ...
    int Width = 0;       // upright, as the planes hold it
    int Height = 0;
    int BitDepth = 8;     // bits per sample of the source
    int Orientation = 1;  // EXIF orientation 1..8 the source had (now applied)
    // The colour space the file's samples were stored in ("RGB", "Gray",
    // "CMYK", "Lab"), and the ICC profile the planes are in: the file's own,
    // byte for byte, for an RGB picture kept as stored; the sRGB profile
    // (Colour::SrgbProfile) when the samples were converted to sRGB on load
    // (CMYK, CIELab, grey with a profile, and every tagged picture under the
    // "srgb" policy); empty for a picture without a usable profile, which is
    // taken as sRGB. The readers fill these; the decoder boundary and the
    // colour code carry them on, and a save writes IccProfile with the planes.
    std::string ColourSpace = "RGB";
    std::vector<unsigned char> IccProfile;
};

// What loading does with a picture's ICC profile. Keep: an RGB picture keeps
// its values and its profile. Srgb: every tagged picture is converted to
// sRGB (for the web). CMYK, CIELab and grey pictures with a profile become
// sRGB under both. The command line's --colour, the window's "Colour"
// setting; Keep unless set.
enum class TColourPolicy { Keep, Srgb };
void SetColourPolicy(TColourPolicy Policy);
TColourPolicy ColourPolicy();
// "keep" or "srgb"; false for anything else.
bool ParseColourPolicy(const std::string& Text, TColourPolicy& Policy);
const char* ColourPolicyName(TColourPolicy Policy);

// One format this build reads or writes.
struct TFileFormat {
    std::string Name;                     // "Photoshop"
    std::vector<std::string> Extensions;  // lower case, without the dot
    std::string Library;                  // what reads it
    bool Reads = true;
    std::string Writes;  // "" or what is written ("8-bit", "8 or 16-bit")
};
const std::vector<TFileFormat>& FileFormats();

// Picture -> planes, scan line by scan line: each 8-bit sample v becomes
// (v x 257) shr 4. The bitmap must be Format_RGB32; bits 24..31 are ignored.
// The lines run on the threads of Run.
TPixelArray PlanesFromBitmap(const QImage& Bitmap, const TRunContext& Run = TRunContext::Serial());

// Planes -> a new Width x Height bitmap: each sample s becomes s shr 4. Uses
// exactly Width and Height, not the size of the array. Bits 24..31 hold 0xff,
// which Qt requires of Format_RGB32 (they carry no meaning). The lines run on
// the threads of Run.
QImage BitmapFromPlanes(const TPixelArray& Planes, int Width, int Height,
                        const TRunContext& Run = TRunContext::Serial());

// Reads a picture file (any format of FileFormats, chosen by the file's
// extension) into a 32-bit bitmap: the planes of LoadPlanes, s shr 4.
// Transparent areas come out white.
QImage LoadBitmap(const std::string& FileName);

// Starts, in the background, the zygote: the process from which the
// decoders of third-party formats are forked (every library loaded and
// initialised once, each decoder then confined as one started afresh), so
// that reading such a picture no longer waits for a decoder to load its
// libraries. InThisProgram, when given, is the decoder's zygote code linked
// into this program (Decoder::RunZygote): called at the start of main,
// while the program has one thread only, the zygote is then forked from
// this program and needs to load nothing at all; otherwise (or once there
// are other threads, or when $PICTOREL_DECODER names a decoder) it is the
// decoder program started with --zygote. It lives as long as the program;
// without this call every such picture starts a decoder of its own.
using TZygoteMain = void (*)(pid_t Parent, const std::string& TempBase);
void StartDecoders(TZygoteMain InThisProgram = nullptr);

// Whether a picture of this name (by its extension) is decoded by a
// third-party library in a decoder the zygote forks: not JPEGs, nor the
// formats of our own readers, nor PostScript (whose decoder becomes
// Ghostscript and is always started afresh).
bool DecodedInDecoder(const std::string& FileName);

// Reads a picture straight into planes, upright. A PPM with maxval 4095 is
// read sample for sample (the lossless 12-bit way in). Info, when given,
// receives what the file held. On failure Planes, Width and Height are left
// as they were. The conversions of decoded lines into planes run on the
// threads of Run; the bytes are the same for every thread count.
void LoadPlanes(const std::string& FileName, TPixelArray& Planes, int& Width, int& Height,
                TPictureInfo* Info = nullptr, const TRunContext& Run = TRunContext::Serial());

// The Format, upright Width and Height, BitDepth and Orientation LoadPlanes
// would put in Info (the colour fields are left at their defaults), read
// from the file's header alone where our own code reads that header: a JPEG
// only as far as its header (libjpeg), then checked for its end marker; PNG,
// GIF, TIFF, WebP, Photoshop and SGI through their structure checks, with
// Exiv2's orientation. Refuses what those refuse, with the messages
// LoadPlanes gives; damage that only the decoding of the compressed pixels
// shows (a bad LZW or fax code) is not seen. The other formats (HEIF and
// camera raw, whose headers only their libraries in the decoder's process
// read, and those our readers take apart as they decode) are decoded as
// LoadPlanes does.
TPictureInfo ReadInfo(const std::string& FileName);

// Baseline colour JPEG, quality 90, libjpeg's defaults otherwise.
void SaveJpeg(const QImage& Bitmap, const std::string& FileName);
// 32-bit-per-pixel BMP (BI_RGB, bottom-up rows, the fourth byte 0).
void SaveBmp(const QImage& Bitmap, const std::string& FileName);
// Video frames as BMP files, without a bitmap between:
// Planes (Width x Height) written byte for byte as SaveBmp(BitmapFromPlanes(
// Planes, Width, Height)) writes them. With SyncFolder false the folder is
// not synced after the file's rename (the file itself is): the caller syncs
// it once for a group of files (FileAccess::SyncFolder).
void SaveBmpPlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                   bool SyncFolder = true);
// A plain BMP (a file header, any info header, 24 or 32 bits per pixel,
// BI_RGB, rows bottom-up or top-down), its headers read and checked by the
// same routine as the general BMP reader's, and its rows copied straight
// into Planes, which keep their size: the picture at their top-left corner,
// black where it does not reach, the same bytes as LoadBitmap and
// DrawPictureTopLeft give. False, with Planes untouched, for any other file
// (and one that cannot be read, or is cut short), which LoadBitmap then
// reads or refuses with its own message.
bool LoadPlainBmp(const std::string& FileName, TByteImage& Planes);
// 8-bit RGB PNG.
void SavePng(const QImage& Bitmap, const std::string& FileName);
// 8-bit RGB TIFF.
void SaveTiff(const QImage& Bitmap, const std::string& FileName);
// Binary PPM: Depth 8 (maxval 255, s shr 4) or 12 (maxval 4095, 16-bit
// big-endian samples exactly as held).
void SavePpm(const TPixelArray& Planes, int Width, int Height, int Depth,
             const std::string& FileName, const TRunContext& Run = TRunContext::Serial());

// What a save carries besides the planes: the file they were loaded from
// (its EXIF, IPTC and XMP are kept) and the ICC profile they are in (the
// TPictureInfo::IccProfile of their load; empty: sRGB, no profile written).
struct TSaveSource {
    std::string File;
    std::vector<unsigned char> IccProfile;
};

// Saves planes in the format of the file's extension: .jpg/.jpeg JPEG
// (encoded straight from the planes), .bmp 32-bit BMP, .png PNG and .tif/.tiff
// TIFF (8 bits, or with Depth 12 16-bit samples s x 16 + s shr 8, which read
// back exactly), .ppm PPM of the given Depth (8 or 12). Another extension
// fails with "Unknown picture file extension". JPEG, PNG and TIFF carry
// Source's profile (JPEG APP2, PNG iCCP, TIFF tag) when it is an RGB
// profile, and the EXIF, IPTC (JPEG, TIFF) and XMP of Source.File, with the
// orientation set to 1, the pixel dimensions updated, the thumbnail made
// again from the result (none in a TIFF) and the resolution of Source.File. The conversions of the
// planes into lines run on the threads of Run; the bytes are the same for every thread count.
void SavePlanesFrom(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                    int Depth, const TSaveSource& Source,
                    const TRunContext& Run = TRunContext::Serial());

// In's picture saved as Out (Depth as for SavePlanesFrom), with In's metadata:
// LoadPlanes then SavePlanesFrom, the same bytes, but a JPEG into a JPEG
// goes strip by strip where it can (ConvertInStrips).
void Convert(const std::string& In, const std::string& Out, int Depth,
             const TRunContext& Run = TRunContext::Serial());

// A change made to a picture strip by strip between its decode and its
// encode: Planes holds Rows rows (Width samples each) of the Width x Height
// picture from its row FirstRow. Called on any thread, for the strips in any
// order; it must give each pixel what it would give it in the whole picture.
using TStripStep =
    std::function<void(TPixelArray& Planes, int Width, int Rows, int FirstRow, int Height)>;

// A JPEG In saved as the JPEG Out, with In's metadata, as LoadPlanes, Step
// over the whole planes (none: nothing) and SavePlanesFrom would save it, the
// same bytes, strip by strip: the decode of one strip overlaps the step and
// encode of the others, and no planes of the whole picture are made. False,
// with nothing written, when the files are not JPEG or the bytes would not
// be the same that way (a picture whose colour is converted on load, turned
// by its EXIF, too small for strips; on several threads one with restart
// markers, which loads in strips on every core).
bool ConvertInStrips(const std::string& In, const std::string& Out, const TStripStep& Step,
                     const TRunContext& Run = TRunContext::Serial());

// SavePlanesFrom with the profile that loading SourceFile under the current policy
// gives, found from the file's embedded profile (for callers that keep only
// the source's name, such as folder runs).
void SavePlanes(const TPixelArray& Planes, int Width, int Height, const std::string& FileName,
                int Depth = 8, const std::string& SourceFile = {},
                const TRunContext& Run = TRunContext::Serial());

// The profile the planes loaded from SourceFile under the current policy are
// in, found from the profile the file embeds (empty: none, sRGB).
std::vector<unsigned char> LoadedProfile(const std::string& SourceFile);

// The lower-case extension of FileName without its dot ("" when none).
std::string Extension(const std::string& FileName);

}  // namespace PictureFile
