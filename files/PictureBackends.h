// What the picture back ends share: the decoded result, the checks every
// reader makes before it allocates planes, and one entry per back end. Only
// files/ and the decoder program include this header (and the fuzz targets
// of the structure checks and of the decoder's messages); callers use
// PictureFile.h.
//
// A back end reads from bytes already in memory (FileName only names the
// file in messages), checks the size from the header against the pixel limit
// before any plane is allocated, and fails with EPictureError naming the file
// and the reason. It returns planes in their stored orientation unless it
// says otherwise; PictureFile applies the orientation afterwards.
#pragma once

#include "FileAccess.h"
#include "PictureFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace PictureFile::Detail {

using TBytes = std::vector<unsigned char>;

struct TDecoded {
    TPixelArray Planes;
    int Width = 0;
    int Height = 0;
    std::string Format;            // "JPEG", "PNG", ...
    int BitDepth = 8;              // bits per sample of the source
    int Orientation = 1;           // EXIF orientation 1..8 still to be applied
    bool OrientationDone = false;  // the library already turned the picture upright
    // As in TPictureInfo: the colour space the source stored, and the
    // profile the planes are in (empty: sRGB). A back end that decodes
    // CMYK, CIELab or grey with a profile converts the samples to sRGB
    // itself (Colour.h) and says so here with the sRGB profile.
    std::string ColourSpace = "RGB";
    std::vector<unsigned char> IccProfile;
};

[[noreturn]] void Fail(const std::string& fileName, const std::string& reason);

// Refuses the size a file declares, before anything is allocated for it: a
// side of 0, or a picture the pixel limit (PictureLimits.h) does not allow.
void CheckDeclaredSize(const std::string& fileName, uint64_t width, uint64_t height);
// A size in bytes as the messages give it: "2.8 GB", "256 MB" (units of 2^30, 2^20).
std::string ByteSize(uint64_t bytes);

// The pixel limit (MaxPicturePixels), as the readers count pixels.
uint64_t MaxPixelCount();

// The most bytes a file may have to be read at all under the pixel limit.
uint64_t MaxFileBytes();

// Little helpers for readers of binary headers: false when out of range.
struct TByteReader {
    const unsigned char* Data;
    size_t Size;
    bool Has(size_t at, size_t n) const { return at <= Size && n <= Size - at; }
    unsigned U8(size_t at) const { return Data[at]; }
    unsigned U16LE(size_t at) const { return Data[at] | (unsigned(Data[at + 1]) << 8); }
    unsigned U16BE(size_t at) const { return (unsigned(Data[at]) << 8) | Data[at + 1]; }
    uint32_t U32LE(size_t at) const { return U16LE(at) | (uint32_t(U16LE(at + 2)) << 16); }
    uint32_t U32BE(size_t at) const { return (uint32_t(U16BE(at)) << 16) | U16BE(at + 2); }
};

// 16-bit sample to the planes: s shr 4 (8-bit samples arrive as v x 257).
constexpr uint16_t Reduce16To12(unsigned s)
{
    return static_cast<uint16_t>(s >> 4);
}

// A sample v of a channel whose largest value is Max as a 16-bit sample,
// v x 65535 / Max rounded: every width reaches full scale, 8 bits give v x 257.
constexpr uint32_t ScaleTo16(uint64_t v, uint64_t max)
{
    return static_cast<uint32_t>((v * 65535 + max / 2) / max);
}

// A 16-bit colour sample laid over white by a 16-bit alpha, as a 12-bit
// sample (transparent areas come out white in every format).
constexpr uint16_t OverWhite16To12(uint32_t c, uint32_t a)
{
    return static_cast<uint16_t>(
        ((uint64_t(c) * a + uint64_t(65535) * (65535 - a) + 32767) / 65535) >> 4);
}

// ---- back ends, one per library or format of our own.

// libjpeg-turbo: decodes straight into the planes; encodes straight from them.
// The row conversions run on the threads of run.
TDecoded DecodeJpeg(const std::string& fileName, const TBytes& data,
                    const TRunContext& run = TRunContext::Serial());
TBytes EncodeJpeg(const TPixelArray& planes, int width, int height, const std::string& fileName,
                  const TRunContext& run = TRunContext::Serial());

// Qt: PNG, GIF, TIFF (8 bits), WebP, once their structure check
// (below) has passed. BitDepth is left for the caller to fill in.
TDecoded DecodeWithQt(const std::string& fileName, const TBytes& data, const std::string& ext,
                      const TRunContext& run = TRunContext::Serial());
// While one lives, the libtiff errors of this thread collect in Errors
// (joined by "; ") instead of going to standard error, and its warnings are
// dropped; other threads' messages go where they went before.
struct TLibtiffMessages {
    TLibtiffMessages();
    ~TLibtiffMessages();
    TLibtiffMessages(const TLibtiffMessages&) = delete;
    TLibtiffMessages& operator=(const TLibtiffMessages&) = delete;
    std::string Errors;
};
// 16-bit PNG and TIFF writers for 12-bit planes (samples s x 16 + s shr 8).
TBytes EncodePng16(const TPixelArray& planes, int width, int height, const std::string& fileName,
                   const TRunContext& run = TRunContext::Serial());
TBytes EncodeTiff16(const TPixelArray& planes, int width, int height, const std::string& fileName,
                    const TRunContext& run = TRunContext::Serial());

// Structure checks that refuse data ending early or not matching its header,
// and take the picture size from the header for the pixel limit. Each returns
// the bits per sample and the size the header declares (0 where it leaves
// them to the library, as for BigTIFF).
struct TStructure {
    int Depth = 0;
    uint64_t Width = 0;
    uint64_t Height = 0;
};
TStructure CheckGif(const std::string& fileName, const TBytes& data);
TStructure CheckPng(const std::string& fileName, const TBytes& data);
TStructure CheckTiff(const std::string& fileName, const TBytes& data);
TStructure CheckTga(const std::string& fileName, const TBytes& data);
TStructure CheckWebp(const std::string& fileName, const TBytes& data);
TStructure CheckPsd(const std::string& fileName, const TBytes& data);
TStructure CheckSgi(const std::string& fileName, const TBytes& data);
// What CheckTiff saw of a TIFF's first picture (BigTIFF: not filled in).
struct TTiffLayout {
    uint32_t BitsPerSample = 0;
    uint32_t Samples = 1;
    uint32_t ExtraSamples = 0;  // samples beyond the colour ones (alpha, ...)
    uint32_t Photometric = 0;   // 0, 1 grey; 2 RGB; 3 palette; 5 CMYK; ...
    uint32_t Compression = 1;   // 2, 3, 4: fax
    bool Planar = false;        // each sample in its own plane
};
// CheckTiff, and the sample layout it read.
TStructure CheckTiffLayout(const std::string& fileName, const TBytes& data, TTiffLayout& layout);

// Binary and ASCII PPM/PGM/PBM of any maxval: 4095 sample for sample, 65535
// as s shr 4, 255 as v x 257 shr 4, others scaled to 16 bits first.
TDecoded DecodePnm(const std::string& fileName, const TBytes& data);

// ImageMagick (Magick++ Q16): Photoshop, PCX, Photo CD, SGI, CUT, and
// PNG or TIFF of more than 8 bits per sample.
// Header, when given, is what the structure check read: a size the system's
// ImageMagick policy refuses is then named before ImageMagick sees the file.
TDecoded DecodeWithMagick(const std::string& fileName, const TBytes& data, const std::string& ext,
                          const TRunContext& Run = TRunContext::Serial(),
                          const TStructure* Header = nullptr);

// EPS/PS through Ghostscript, run by the decoder program under its
// confinement, the page fixed beforehand from the bounding box.
TDecoded DecodePostScript(const std::string& fileName, const TBytes& data,
                          const TRunContext& run = TRunContext::Serial());

// The page a PostScript file is rendered on, as its header gives it: where
// the PostScript lies in the file (inside a DOS EPS wrapper or all of it),
// the bounding box's lower-left corner and its size in points (pixels at 72
// dpi). Refuses a file that is no PostScript, whose box is empty or whose
// page exceeds the pixel limit, and a structured file that ends before its
// end-of-file comment.
struct TPostScriptPage {
    size_t Offset = 0;
    size_t Length = 0;
    double Left = 0;
    double Bottom = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
};
TPostScriptPage CheckPostScript(const std::string& fileName, const TBytes& data);

// LibRaw: camera raw to 16-bit sRGB with the camera's white balance.
TDecoded DecodeRaw(const std::string& fileName, const TBytes& data);

// libheif: HEIC, HEIF and AVIF, turned upright by libheif.
TDecoded DecodeHeif(const std::string& fileName, const TBytes& data);

// The layout of a BMP or DIB file as its headers give it, every size checked
// against the file: the pixel data, and the colour masks and palette where
// the file has them, lie inside it, and so do all rows of uncompressed
// pixels. Refuses (EPictureError) what DecodeBmp cannot read.
struct TBmpLayout {
    bool FileHeader = false;  // starts with "BM" and the 14-byte file header
    int Width = 0;
    int Height = 0;
    bool TopDown = false;      // rows stored top first (a negative height)
    unsigned BitCount = 0;     // 1, 2, 4, 8, 16, 24 or 32
    unsigned Compression = 0;  // 0 for plain rows (BI_RGB)
    bool Rle8 = false;
    bool Rle4 = false;
    bool BitFields = false;  // packed pixels with colour masks at MasksAt
    bool AlphaMask = false;  // and an alpha mask after them
    size_t MasksAt = 0;
    size_t PaletteAt = 0;       // PaletteEntries of PaletteEntryBytes (3 or 4)
    size_t PaletteEntries = 0;  // 0 above 8 bits per pixel
    size_t PaletteEntryBytes = 4;
    size_t PixelOffset = 0;
    size_t Stride = 0;  // bytes per uncompressed row; 0 for run-length data
};
TBmpLayout ReadBmpLayout(const std::string& fileName, const TByteReader& r);

// Our own BMP and DIB reader: every header size, bit fields of any widths,
// RLE8 and RLE4; a DIB may lack the file header.
TDecoded DecodeBmp(const std::string& fileName, const TBytes& data,
                   const TRunContext& run = TRunContext::Serial());
// Our own Targa reader (after CheckTga): every type and origin, 16-bit grey
// with alpha, colour maps of 15 to 32 bits.
TDecoded DecodeTga(const std::string& fileName, const TBytes& data,
                   const TRunContext& run = TRunContext::Serial());

// Our own readers: Paint Shop Pro (composite of the raster layers) and
// Autodesk Animator CEL/PIC (8-bit paletted).
TDecoded DecodePsp(const std::string& fileName, const TBytes& data);
TDecoded DecodeCel(const std::string& fileName, const TBytes& data);
// Wavefront RLA, 8-bit grey or RGB with an optional matte.
TDecoded DecodeRla(const std::string& fileName, const TBytes& data);

// ImageMagick's one-time set-up (configuration, policy, coder lists).
void InitialiseMagick();

// ---- the decoder program's side of the boundary (files/DecoderProtocol.h).
enum class TDecoderLibrary : uint32_t;

// Loads what the library that will decode reads once (configuration files,
// plug-in lists) before the decoder confines itself, and gives it threads
// threads.
void PrepareDecoderLibraries(TDecoderLibrary library, int threads);

// Decodes data with library, as the reader chose it, given what the
// reader's structure check read (header; null without one). A PNG or TIFF
// sent to ImageMagick has the deeper of ImageMagick's and the header's depth,
// one that Qt reads the header's.
TDecoded DecodeInDecoder(const std::string& fileName, const TBytes& data, const std::string& ext,
                         TDecoderLibrary library, const TStructure* header, const TRunContext& run);

// Exiv2: the orientation a picture's EXIF/TIFF metadata gives (1 when none).
int ReadOrientation(const TBytes& data);

// ---- what a file holds, from its header alone (ReadInfo): the Width,
// Height, Format, BitDepth and Orientation the decoder would give, with no
// planes. Each checks the size against the pixel limit as its decoder does.

// libjpeg's header read over the file's first bytes (as many as the header
// takes), Exiv2's orientation from the same bytes, and a check that the
// compressed data reaches its end marker, so that a file cut short is
// refused as its decode refuses it.
TDecoded ReadJpegHeader(const std::string& fileName, const FileAccess::TRegularFile& file);
// The names info shows for what Qt and ImageMagick read ("PNG", "Photoshop").
std::string QtFormatName(const std::string& ext);
std::string MagickFormatName(const std::string& ext);

// A format ImageMagick reads for us: the extension, ImageMagick's name of the
// format and ours; null for an extension it does not read for us.
struct TMagickFormat {
    const char* Ext;
    const char* Magick;
    const char* Name;
};
const TMagickFormat* FindMagickFormat(const std::string& ext);

}  // namespace PictureFile::Detail

namespace PictureFile::Detail {

// Exiv2: the encoded JPEG, PNG or TIFF Encoded with Source's profile and the
// EXIF, IPTC (JPEG and TIFF only) and XMP metadata of Source.File carried
// over, the orientation set to 1 and the pixel dimensions set to Width x
// Height. The source's own profile is never copied: Source.IccProfile is the
// one that describes the planes. The thumbnail is dropped (it shows the
// picture before editing). When the source's metadata cannot be read or
// written, Encoded comes back with what could be carried: a save never fails
// for its metadata.
// A JPEG or PNG whose source's EXIF has a thumbnail gets a new one from
// Thumbnail (a small JPEG of the result); a TIFF gets none (its IFD1 would
// be a second page), nor a TIFF source's further pages. Every output carries
// the source's resolution (JPEG JFIF density, PNG pHYs, TIFF X/YResolution:
// from the source's JFIF density with a unit, EXIF, pHYs or TIFF fields; a
// TIFF says 72 per inch when the source says nothing). The Software field
// names this program (in a JPEG, only where a maker note need not move for
// it). A JPEG from a JPEG keeps the source's Photoshop resources
// (resolution, the IPTC record byte for byte with its digest; Photoshop's
// thumbnails go); a TIFF takes those of a JPEG or TIFF source, its IPTC
// record in its own entry and the digest made again for it.
TBytes CarryMetadata(const TSaveSource& source, TBytes encoded, int width, int height,
                     const std::function<TBytes()>& thumbnail = {});

// The EXIF thumbnail of a Width x Height picture: at most 160 x 160 pixels,
// each the mean (rounded) of the block of the picture's samples it covers;
// the blocks of a thumbnail row cover whole rows of the picture, each row of
// the picture one thumbnail row. Rows are added in any order and on any
// threads (the sums are exact integers, so the means do not depend on it).
class TThumbnailSums {
public:
    TThumbnailSums(int Width, int Height);
    // Row Y of the picture as three planes' rows, or Rows rows from FirstY
    // as 8-bit RGB triplets, RowBytes apart (taken as the planes
    // Expand8To12 makes of them).
    void AddRow(int Y, const uint16_t* Red, const uint16_t* Green, const uint16_t* Blue);
    void AddRgbRows(int FirstY, int Rows, const unsigned char* Rgb, size_t RowBytes);
    // The thumbnail as a JPEG.
    TBytes Encoded(const std::string& FileName) const;

private:
    // Adds Sample(plane, column) of every column to thumbnail row Cell.
    template <typename TSample>
    void Add(int Cell, TSample&& Sample);
    int FWidth, FHeight, FSmallWidth, FSmallHeight;
    std::vector<int> FRowCell;      // the thumbnail row of each picture row
    std::vector<int> FColumnStart;  // the first picture column of each thumbnail column, and Width
    std::unique_ptr<std::atomic<uint64_t>[]> FSums;  // [3][SmallHeight][SmallWidth]
};

// A JPEG re-encoded as the planes of its decode would be saved as JPEG
// (EncodeJpeg's strips), strip by strip as libjpeg decodes it, without
// planes: each strip of decoded lines is compressed on the run's threads
// while the decode goes on, and without a step the 8-bit lines go to the
// encoder as they are (a 12-bit plane of Expand8To12 gives the same 8 bits
// back). Nullopt,
// before any pixel is decoded, for a file this cannot give the same bytes
// for: colour converted on load (CMYK, grey with a profile, a profile that
// the sRGB policy converts), too small for strips, or, on several threads, a
// file with restart markers (its decode in strips is faster).
struct TReencodedJpeg {
    TBytes Encoded;
    int Width = 0;
    int Height = 0;
    std::vector<unsigned char> IccProfile;      // the profile of the decoded samples
    std::unique_ptr<TThumbnailSums> Thumbnail;  // when asked for
};
// FileName names the file read, OutName the one written, in messages.
// Step, when given, changes each strip's planes before they are encoded (as
// in ConvertInStrips).
std::optional<TReencodedJpeg> ReencodeJpeg(const std::string& fileName, const TBytes& data,
                                           const std::string& outName, bool withThumbnail,
                                           const TStripStep* step, const TRunContext& run);

// Whether the EXIF of SourceFile holds a thumbnail (so that CarryMetadata
// asks for a new one); false when its metadata cannot be read.
bool HasExifThumbnail(const std::string& sourceFile);

// Exiv2 (libheif for HEIF): the ICC profile a picture file embeds, empty when
// none or when the file cannot be read.
TBytes ReadEmbeddedProfile(const std::string& fileName);
// The same of a picture's bytes.
TBytes EmbeddedProfile(const TBytes& data);

// The PhotometricInterpretation of a TIFF's first picture (2 RGB, 5
// separated, 8 CIELab, ...), -1 when it cannot be read.
int TiffPhotometric(const TBytes& data);

}  // namespace PictureFile::Detail
