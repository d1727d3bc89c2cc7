// Photo metadata through Exiv2: the orientation and the embedded profile on
// load, and the EXIF, IPTC and XMP of a source carried into a saved JPEG,
// PNG or TIFF with the profile of the planes.
#include "FileAccess.h"
#include "PictureBackends.h"
#include "Version.h"

#include <QCryptographicHash>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <zlib.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>

namespace PictureFile::Detail {

namespace {

// Exiv2's XMP toolkit is shared by every thread; folder runs with several
// jobs read and write metadata at once, so its calls take this lock.
void LockXmp(void* Lock, bool Locking)
{
    // Lock is the address of xmpLock, handed over in InitialiseExiv2. Exiv2 calls this with true
    // before and false after its work in the toolkit.
    if (Locking)
        static_cast<std::mutex*>(Lock)->lock();
    else
        static_cast<std::mutex*>(Lock)->unlock();
}

// ReadOrientation and CarryMetadata both call this before any other Exiv2 work. Threads that
// arrive during the first call wait in call_once until it is finished.
void InitialiseExiv2()
{
    static std::once_flag once;
    // Static because Exiv2 keeps the address after this function returns.
    static std::mutex xmpLock;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, &xmpLock);
    });
}

// Fields that describe how a TIFF source stored its pixels (and its own
// thumbnail): they mean nothing in a JPEG, and some would contradict it.
const char* const StorageKeys[] = {
    "Exif.Image.ImageWidth",
    "Exif.Image.ImageLength",
    "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",
    "Exif.Image.PhotometricInterpretation",
    "Exif.Image.StripOffsets",
    "Exif.Image.SamplesPerPixel",
    "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",
    "Exif.Image.PlanarConfiguration",
    "Exif.Image.TileWidth",
    "Exif.Image.TileLength",
    "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",
    "Exif.Image.SampleFormat",
    "Exif.Image.ExtraSamples",
    "Exif.Image.Predictor",
    "Exif.Image.FillOrder",
    "Exif.Image.NewSubfileType",
    "Exif.Image.SubIFDs",
    "Exif.Image.InterColorProfile",
    "Exif.Image.JPEGTables",
    "Exif.Image.ColorMap",
    "Exif.Image.XMLPacket",
    "Exif.Image.IPTCNAA",
    "Exif.Image.ImageResources",
    "Exif.Image.PageNumber",
};

// Fields that tell a TIFF reader how to take the samples of the picture in
// the same directory: the planes are written as RGB, described by their
// profile (sRGB without one), so a source's values would misdescribe them.
const char* const TiffPixelKeys[] = {
    "Exif.Image.YCbCrCoefficients", "Exif.Image.YCbCrSubSampling",
    "Exif.Image.YCbCrPositioning",  "Exif.Image.ReferenceBlackWhite",
    "Exif.Image.WhitePoint",        "Exif.Image.PrimaryChromaticities",
    "Exif.Image.TransferFunction",  "Exif.Image.TransferRange",
};

const char* const TiffDimensionKeys[] = {"Exif.Photo.PixelXDimension",
                                         "Exif.Photo.PixelYDimension"};

void EraseKeys(Exiv2::ExifData& exif, const char* const* first, const char* const* end)
{
    for (; first != end; ++first) {
        auto it = exif.findKey(Exiv2::ExifKey(*first));
        if (it != exif.end())
            exif.erase(it);
    }
}

// The EXIF a saved picture carries: IFD0, the Exif, GPS and
// interoperability directories, the maker note's own and IFD1 (the
// thumbnail). A source's further directories (a TIFF's other pages, its
// reduced-resolution SubIFDs) hold pictures the save does not write.
void KeepCarriedGroups(Exiv2::ExifData& exif)
{
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        if (group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop" ||
            group == "Thumbnail" || Exiv2::ExifTags::isMakerGroup(group))
            ++it;
        else
            it = exif.erase(it);
    }
}

bool IsPng(const TBytes& data)
{
    return data.size() > 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

bool IsTiff(const TBytes& data)
{
    return data.size() >= 8 &&
           (std::memcmp(data.data(), "II*\0", 4) == 0 || std::memcmp(data.data(), "MM\0*", 4) == 0);
}

struct TMetadata {
    Exiv2::ExifData Exif;
    Exiv2::IptcData Iptc;
    Exiv2::XmpData Xmp;
    Exiv2::DataBuf Icc;  // the source's own profile (read for loading only)
};

// libheif, loaded the first time a HEIF source's metadata is read: linked,
// it and its codecs would cost every start of the program several
// milliseconds in the dynamic loader, for the rare save of a HEIF photo
// (the decoder program decodes HEIF pictures). The types come from the
// library's header, so the compiler checks every call.
struct THeifFunctions {
    decltype(&heif_context_alloc) ContextAlloc;
    decltype(&heif_context_free) ContextFree;
    decltype(&heif_context_read_from_file) ReadFromFile;
    decltype(&heif_context_get_primary_image_handle) PrimaryImageHandle;
    decltype(&heif_image_handle_release) HandleRelease;
    decltype(&heif_image_handle_get_number_of_metadata_blocks) MetadataBlockCount;
    decltype(&heif_image_handle_get_list_of_metadata_block_IDs) MetadataBlockIds;
    decltype(&heif_image_handle_get_metadata_type) MetadataType;
    decltype(&heif_image_handle_get_metadata_content_type) MetadataContentType;
    decltype(&heif_image_handle_get_metadata_size) MetadataSize;
    decltype(&heif_image_handle_get_metadata) Metadata;
    decltype(&heif_image_handle_get_raw_color_profile_size) ProfileSize;
    decltype(&heif_image_handle_get_raw_color_profile) Profile;
};

template <typename TFunction>
bool Resolve(void* library, const char* name, TFunction& function)
{
    function = reinterpret_cast<TFunction>(dlsym(library, name));
    return function != nullptr;
}

// The functions, or null when the library cannot be loaded (the source's
// metadata is then not carried, as for a HEIF file libheif cannot read).
const THeifFunctions* HeifFunctions()
{
    static const THeifFunctions* const functions = []() -> const THeifFunctions* {
        void* library = dlopen(PICTOREL_LIBHEIF_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return nullptr;
        static THeifFunctions f;
        const bool all =
            Resolve(library, "heif_context_alloc", f.ContextAlloc) &&
            Resolve(library, "heif_context_free", f.ContextFree) &&
            Resolve(library, "heif_context_read_from_file", f.ReadFromFile) &&
            Resolve(library, "heif_context_get_primary_image_handle", f.PrimaryImageHandle) &&
            Resolve(library, "heif_image_handle_release", f.HandleRelease) &&
            Resolve(library, "heif_image_handle_get_number_of_metadata_blocks",
                    f.MetadataBlockCount) &&
            Resolve(library, "heif_image_handle_get_list_of_metadata_block_IDs",
                    f.MetadataBlockIds) &&
            Resolve(library, "heif_image_handle_get_metadata_type", f.MetadataType) &&
            Resolve(library, "heif_image_handle_get_metadata_content_type",
                    f.MetadataContentType) &&
            Resolve(library, "heif_image_handle_get_metadata_size", f.MetadataSize) &&
            Resolve(library, "heif_image_handle_get_metadata", f.Metadata) &&
            Resolve(library, "heif_image_handle_get_raw_color_profile_size", f.ProfileSize) &&
            Resolve(library, "heif_image_handle_get_raw_color_profile", f.Profile);
        return all ? &f : nullptr;
    }();
    return functions;
}

// HEIF keeps EXIF and XMP as items of its own and the ICC profile in a
// colour box, which the Exiv2 of Debian 12 does not read: libheif does.
bool ReadHeifMetadata(const std::string& sourceFile, TMetadata& m)
{
    const THeifFunctions* heif = HeifFunctions();
    if (!heif)
        return false;
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif->ContextAlloc(),
                                                                   heif->ContextFree);
    if (heif->ReadFromFile(context.get(), sourceFile.c_str(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle* raw = nullptr;
    if (heif->PrimaryImageHandle(context.get(), &raw).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        raw, heif->HandleRelease);
    const int count = heif->MetadataBlockCount(handle.get(), nullptr);
    std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
    heif->MetadataBlockIds(handle.get(), nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const std::string type = heif->MetadataType(handle.get(), id);
        const std::string content = heif->MetadataContentType(handle.get(), id);
        std::vector<unsigned char> block(heif->MetadataSize(handle.get(), id));
        if (block.empty() || heif->Metadata(handle.get(), id, block.data()).code != heif_error_Ok)
            continue;
        if (type == "Exif" && block.size() > 4) {
            // A 32-bit offset to the TIFF header comes first.
            const size_t offset = 4 + ((size_t(block[0]) << 24) | (size_t(block[1]) << 16) |
                                       (size_t(block[2]) << 8) | block[3]);
            if (offset < block.size())
                Exiv2::ExifParser::decode(m.Exif, block.data() + offset,
                                          static_cast<uint32_t>(block.size() - offset));
        } else if (type == "mime" && content == "application/rdf+xml") {
            Exiv2::XmpParser::decode(m.Xmp, std::string(block.begin(), block.end()));
        }
    }
    const size_t iccSize = heif->ProfileSize(handle.get());
    if (iccSize > 0) {
        m.Icc.alloc(static_cast<long>(iccSize));
        if (heif->Profile(handle.get(), m.Icc.pData_).code != heif_error_Ok)
            m.Icc.reset();
    }
    return true;
}

void TakeMetadata(Exiv2::Image& source, TMetadata& m)
{
    source.readMetadata();
    m.Exif = source.exifData();
    m.Iptc = source.iptcData();
    m.Xmp = source.xmpData();
    if (source.iccProfileDefined()) {
        m.Icc = Exiv2::DataBuf(source.iccProfile()->pData_, source.iccProfile()->size_);
    } else {
        auto it = m.Exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
        if (it != m.Exif.end() && it->size() > 0) {
            m.Icc.alloc(static_cast<long>(it->size()));
            it->copy(m.Icc.pData_, Exiv2::invalidByteOrder);
        }
    }
}

bool ReadSourceMetadata(const std::string& sourceFile, TMetadata& m)
{
    const std::string ext = Extension(sourceFile);
    if (ext == "heic" || ext == "heif" || ext == "avif")
        return ReadHeifMetadata(sourceFile, m);
    auto source = Exiv2::ImageFactory::open(sourceFile);
    if (!source.get())
        return false;
    TakeMetadata(*source, m);
    return true;
}

}  // namespace

bool HasExifThumbnail(const std::string& sourceFile)
{
    try {
        TMetadata m;
        return ReadSourceMetadata(sourceFile, m) && Exiv2::ExifThumbC(m.Exif).copy().size_ > 0;
    } catch (const std::exception&) {
        return false;
    }
}

namespace {

TBytes ProfileBytes(const TMetadata& m)
{
    return m.Icc.size_ > 0 ? TBytes(m.Icc.pData_, m.Icc.pData_ + m.Icc.size_) : TBytes();
}

// Maker notes (a camera's own fields) can push the EXIF of a raw file past
// the 64 KB a JPEG segment holds; the standard fields are kept without them.
void DropMakerNotes(Exiv2::ExifData& exif)
{
    // erase returns the next field, so the iterator is advanced only when a field is kept. Groups
    // outside the four named go, thumbnail fields among them.
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        if (group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop")
            ++it;
        else
            it = exif.erase(it);
    }
    // The undecoded maker note belongs to the group Photo, so the loop above keeps it and it has
    // to be removed by key.
    auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
    if (note != exif.end())
        exif.erase(note);
}

}  // namespace

// Returns an orientation from 1 to 8, from EXIF first and XMP second. No metadata, a value such as
// 9 or an exception from Exiv2 all give 1, so a bad tag does not stop a picture from loading.
int ReadOrientation(const TBytes& data)
{
    InitialiseExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get())
            return 1;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        // 0 is no valid orientation, so it stands for "not found"; a stored 0 also leads on to
        // XMP.
        long value = it != exif.end() && it->count() > 0 ? it->toLong() : 0;
        if (value == 0) {
            const Exiv2::XmpData& xmp = image->xmpData();
            auto x = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
            value = x != xmp.end() && x->count() > 0 ? x->toLong() : 1;
        }
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    } catch (const std::exception&) {
        return 1;  // unreadable metadata: the picture as stored
    }
}

TBytes ReadEmbeddedProfile(const std::string& fileName)
{
    InitialiseExiv2();
    try {
        TMetadata m;
        return ReadSourceMetadata(fileName, m) ? ProfileBytes(m) : TBytes();
    } catch (const std::exception&) {
        return {};
    }
}

int TiffPhotometric(const TBytes& data)
{
    InitialiseExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get())
            return -1;
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.PhotometricInterpretation"));
        return it != exif.end() && it->count() > 0 ? static_cast<int>(it->toLong()) : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

TBytes EmbeddedProfile(const TBytes& data)
{
    InitialiseExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get())
            return {};
        TMetadata m;
        TakeMetadata(*image, m);
        return ProfileBytes(m);
    } catch (const std::exception&) {
        return {};
    }
}

namespace {

// ---- JPEG segments that Exiv2 would rewrite or drop, carried byte for byte.

unsigned Be16(const unsigned char* at)
{
    return (unsigned(at[0]) << 8) | at[1];
}

struct TJpegSegment {
    unsigned char Marker;  // APP0 = 0xE0, ...
    size_t Data;           // first byte after the length
    size_t Size;           // bytes of data
};

// The segments before the first scan (or the picture's end), or none when
// the bytes are not a JPEG file of that form.
std::vector<TJpegSegment> JpegSegments(const TBytes& jpeg)
{
    std::vector<TJpegSegment> segments;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return segments;
    size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        const unsigned char marker = jpeg[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            break;
        const size_t length = Be16(&jpeg[at + 2]);
        if (length < 2 || at + 2 + length > jpeg.size())
            break;
        segments.push_back({marker, at + 4, length - 2});
        at += 2 + length;
    }
    return segments;
}

bool SegmentStartsWith(const TBytes& jpeg, const TJpegSegment& s, const char* text, size_t size)
{
    return s.Size >= size && std::memcmp(&jpeg[s.Data], text, size) == 0;
}

constexpr char PhotoshopSignature[] = "Photoshop 3.0";  // and its 0 byte: 14 bytes

// What a JPEG source holds beside EXIF and XMP: its Photoshop resource
// block (resolution, IPTC, paths, ...).
struct TJpegExtras {
    TBytes Photoshop;  // the resources of every APP13 segment, joined
    bool Read = false;
};

// The JFIF segment of a JPEG: where its data starts (0: none).
size_t JfifSegment(const TBytes& jpeg, const std::vector<TJpegSegment>& segments)
{
    for (const TJpegSegment& s : segments)
        if (s.Marker == 0xE0 && SegmentStartsWith(jpeg, s, "JFIF\0", 5) && s.Size >= 12)
            return s.Data;
    return 0;
}

TJpegExtras ReadJpegExtras(const TBytes& jpeg)
{
    TJpegExtras extras;
    const std::vector<TJpegSegment> segments = JpegSegments(jpeg);
    extras.Read = !segments.empty();
    for (const TJpegSegment& s : segments) {
        if (s.Marker == 0xED && SegmentStartsWith(jpeg, s, PhotoshopSignature, 14)) {
            extras.Photoshop.insert(extras.Photoshop.end(), jpeg.begin() + long(s.Data + 14),
                                    jpeg.begin() + long(s.Data + s.Size));
        }
    }
    return extras;
}

// Calls Resource(id, first, end, data, size) for each resource of a
// Photoshop block: the resource's bytes are [first, end), its data [data,
// data + size).
template <typename TResource>
void ForEachPhotoshopResource(const TBytes& block, TResource&& Resource)
{
    size_t at = 0;
    while (at + 12 <= block.size() && std::memcmp(&block[at], "8BIM", 4) == 0) {
        const unsigned id = Be16(&block[at + 4]);
        const size_t nameBytes = (size_t(block[at + 6]) + 2) & ~size_t(1);  // Pascal string, even
        const size_t sizeAt = at + 6 + nameBytes;
        if (sizeAt + 4 > block.size())
            break;
        const size_t size = (size_t(Be16(&block[sizeAt])) << 16) | Be16(&block[sizeAt + 2]);
        const size_t end = sizeAt + 4 + ((size + 1) & ~size_t(1));
        if (end > block.size() && sizeAt + 4 + size != block.size())
            break;
        const size_t stop = std::min(end, block.size());
        Resource(id, at, stop, sizeAt + 4, std::min(size, block.size() - (sizeAt + 4)));
        at = stop;
    }
}

// The Photoshop resources to carry into an edited picture: all but
// Photoshop's own thumbnails (of the picture before editing). The IPTC
// record stays byte for byte, so its digest (a checksum of it) still holds.
TBytes CarriedPhotoshopResources(const TBytes& block)
{
    TBytes kept;
    ForEachPhotoshopResource(block, [&](unsigned id, size_t first, size_t end, size_t, size_t) {
        if (id != 0x0409 && id != 0x040C)
            kept.insert(kept.end(), block.begin() + long(first), block.begin() + long(end));
    });
    return kept;
}

// ---- TIFF structures (a TIFF file, or the EXIF of a JPEG), read where
// Exiv2 gives no access to the stored bytes.

struct TTiffView {
    const unsigned char* Bytes = nullptr;  // from the TIFF header
    size_t Size = 0;
    bool Big = false;  // "MM": big-endian
    unsigned U16(size_t at) const
    {
        return Big ? (unsigned(Bytes[at]) << 8) | Bytes[at + 1]
                   : (unsigned(Bytes[at + 1]) << 8) | Bytes[at];
    }
    uint32_t U32(size_t at) const
    {
        return Big ? (uint32_t(U16(at)) << 16) | U16(at + 2)
                   : (uint32_t(U16(at + 2)) << 16) | U16(at);
    }
};

// The TIFF structure in Data: the whole of a TIFF file, the EXIF segment of
// a JPEG; none (Size 0) otherwise.
TTiffView TiffStructure(const TBytes& data)
{
    TTiffView view;
    auto take = [&](size_t at) {
        if (data.size() < at + 8)
            return;
        const bool ii = std::memcmp(&data[at], "II*\0", 4) == 0;
        const bool mm = std::memcmp(&data[at], "MM\0*", 4) == 0;
        if (!ii && !mm)
            return;
        view = {data.data() + at, data.size() - at, mm};
    };
    take(0);
    if (view.Size == 0)
        for (const TJpegSegment& s : JpegSegments(data))
            if (s.Marker == 0xE1 && SegmentStartsWith(data, s, "Exif\0\0", 6)) {
                take(s.Data + 6);
                if (view.Size > s.Size - 6)
                    view.Size = s.Size - 6;
                break;
            }
    return view;
}

struct TTiffEntry {
    size_t Entry = 0;  // where the 12-byte entry is
    unsigned Type = 0;
    uint32_t Count = 0;
    size_t Value = 0;  // where its value is (in the entry when 4 bytes or fewer)
    size_t Size = 0;   // its value's bytes
};

// Entry Tag of IFD0, or of the EXIF IFD IFD0 points to; none when absent or
// when the structure does not hold it whole.
std::optional<TTiffEntry> FindTiffEntry(const TTiffView& tiff, unsigned Tag, bool InExifIfd)
{
    static const unsigned char typeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    auto find = [&](size_t ifd, unsigned tag) -> std::optional<TTiffEntry> {
        if (ifd < 8 || ifd + 2 > tiff.Size)
            return std::nullopt;
        const size_t count = tiff.U16(ifd);
        if (ifd + 2 + 12 * count > tiff.Size)
            return std::nullopt;
        for (size_t i = 0; i < count; ++i) {
            const size_t at = ifd + 2 + 12 * i;
            if (tiff.U16(at) != tag)
                continue;
            TTiffEntry e{at, tiff.U16(at + 2), tiff.U32(at + 4), at + 8, 0};
            if (e.Type >= sizeof typeBytes || typeBytes[e.Type] == 0)
                return std::nullopt;
            const uint64_t size = uint64_t(typeBytes[e.Type]) * e.Count;
            e.Size = size_t(size);
            if (size > 4)
                e.Value = tiff.U32(at + 8);
            if (size > tiff.Size || e.Value > tiff.Size - e.Size)
                return std::nullopt;
            return e;
        }
        return std::nullopt;
    };
    if (tiff.Size < 8)
        return std::nullopt;
    const size_t ifd0 = tiff.U32(4);
    if (!InExifIfd)
        return find(ifd0, Tag);
    const std::optional<TTiffEntry> pointer = find(ifd0, 0x8769);
    if (!pointer || pointer->Size != 4)
        return std::nullopt;
    return find(tiff.U32(pointer->Value), Tag);
}

constexpr unsigned MakerNoteTag = 0x927C, IptcTag = 0x83BB, SoftwareTag = 0x0131;

// What a saved picture's Software field says.
std::string SoftwareName()
{
    return std::string("Pictorel ") + PictorelVersion();
}

// The maker note of a TIFF structure: where it starts and its bytes.
std::optional<std::pair<size_t, TBytes>> StoredMakerNote(const TBytes& data)
{
    const TTiffView tiff = TiffStructure(data);
    const std::optional<TTiffEntry> note = FindTiffEntry(tiff, MakerNoteTag, true);
    if (!note || note->Size <= 4)
        return std::nullopt;
    return std::make_pair(note->Value,
                          TBytes(tiff.Bytes + note->Value, tiff.Bytes + note->Value + note->Size));
}

// A maker note Exiv2 cannot parse keeps its offsets (found from the TIFF
// header, as most makers write them) only if it keeps its place: true when
// Written holds it at the place and with the bytes it had in Source.
bool MakerNoteInPlace(const TBytes& Source, const TBytes& Written)
{
    const auto before = StoredMakerNote(Source), after = StoredMakerNote(Written);
    return before && after && *before == *after;
}

// The IPTC record as a source stores it: the IPTC resource of a JPEG's
// Photoshop block, or the IPTC entry of a TIFF (padded to whole 4-byte
// values, as it is stored). Empty when there is none.
TBytes StoredIptc(const TBytes& data)
{
    TBytes record;
    const std::vector<TJpegSegment> segments = JpegSegments(data);
    if (!segments.empty()) {
        const TBytes block = ReadJpegExtras(data).Photoshop;
        ForEachPhotoshopResource(block, [&](unsigned id, size_t, size_t, size_t at, size_t size) {
            if (id == 0x0404 && record.empty())
                record.assign(block.begin() + long(at), block.begin() + long(at + size));
        });
        return record;
    }
    const TTiffView tiff = TiffStructure(data);
    if (const std::optional<TTiffEntry> e = FindTiffEntry(tiff, IptcTag, false))
        record.assign(tiff.Bytes + e->Value, tiff.Bytes + e->Value + e->Size);
    return record;
}

// An entry to add to a TIFF's IFD0: its tag, type, count and value bytes
// (in the file's byte order).
struct TNewTiffEntry {
    unsigned Tag = 0, Type = 0;
    uint32_t Count = 0;
    TBytes Value;
};

// The TIFF file Tiff with Entries added to IFD0 (those whose tag it has
// already left out): IFD0 with them is written again after the file's end
// and the header points to it, so nothing else moves. Tiff unchanged when
// its IFD0 cannot be read.
TBytes WithTiffEntries(TBytes Tiff, std::vector<TNewTiffEntry> Entries)
{
    const TTiffView tiff = TiffStructure(Tiff);
    if (tiff.Bytes != Tiff.data())
        return Tiff;
    std::erase_if(Entries, [&](const TNewTiffEntry& e) {
        return FindTiffEntry(tiff, e.Tag, false).has_value();
    });
    std::sort(Entries.begin(), Entries.end(),
              [](const auto& a, const auto& b) { return a.Tag < b.Tag; });
    const size_t ifd0 = tiff.U32(4);
    if (Entries.empty() || ifd0 < 8 || ifd0 + 2 > Tiff.size())
        return Tiff;
    const size_t count = tiff.U16(ifd0);
    if (count + Entries.size() > 0xFFFF || ifd0 + 2 + 12 * count + 4 > Tiff.size())
        return Tiff;
    auto put16 = [&](TBytes& out, unsigned v) {
        if (tiff.Big)
            out.insert(out.end(),
                       {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        else
            out.insert(out.end(),
                       {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
    };
    auto put32 = [&](TBytes& out, uint32_t v) {
        if (tiff.Big) {
            put16(out, v >> 16);
            put16(out, v & 0xFFFF);
        } else {
            put16(out, v & 0xFFFF);
            put16(out, v >> 16);
        }
    };
    // What follows the file's end: the values longer than an entry's 4
    // bytes, each on a word boundary, then IFD0.
    const size_t base = Tiff.size();
    TBytes out;
    std::vector<uint32_t> valueAt(Entries.size());
    for (size_t i = 0; i < Entries.size(); ++i) {
        if (Entries[i].Value.size() <= 4)
            continue;
        if ((base + out.size()) % 2)
            out.push_back(0);
        valueAt[i] = static_cast<uint32_t>(base + out.size());
        out.insert(out.end(), Entries[i].Value.begin(), Entries[i].Value.end());
    }
    if ((base + out.size()) % 2)
        out.push_back(0);
    const size_t newIfd = base + out.size();
    if (newIfd + 2 + 12 * (count + Entries.size()) + 4 > 0xFFFFFFFFu)
        return Tiff;
    put16(out, static_cast<unsigned>(count + Entries.size()));
    size_t next = 0;
    for (size_t i = 0; i <= count; ++i) {
        const size_t at = ifd0 + 2 + 12 * i;
        // Entries in the order of their tags.
        for (; next < Entries.size() && (i == count || tiff.U16(at) > Entries[next].Tag); ++next) {
            const TNewTiffEntry& e = Entries[next];
            put16(out, e.Tag);
            put16(out, e.Type);
            put32(out, e.Count);
            if (e.Value.size() <= 4) {
                out.insert(out.end(), e.Value.begin(), e.Value.end());
                out.insert(out.end(), 4 - e.Value.size(), 0);
            } else {
                put32(out, valueAt[next]);
            }
        }
        if (i < count)
            out.insert(out.end(), Tiff.begin() + long(at), Tiff.begin() + long(at + 12));
    }
    const size_t nextIfd = ifd0 + 2 + 12 * count;
    out.insert(out.end(), Tiff.begin() + long(nextIfd), Tiff.begin() + long(nextIfd + 4));
    TBytes header;
    put32(header, static_cast<uint32_t>(newIfd));
    Tiff.insert(Tiff.end(), out.begin(), out.end());
    std::copy(header.begin(), header.end(), Tiff.begin() + 4);
    return Tiff;
}

constexpr unsigned ImageResourcesTag = 0x8649;

// The Photoshop resources of a source: a JPEG's APP13 segments, a TIFF's
// ImageResources entry.
TBytes SourcePhotoshopResources(const TBytes& source)
{
    if (!IsTiff(source))
        return ReadJpegExtras(source).Photoshop;
    const TTiffView tiff = TiffStructure(source);
    const std::optional<TTiffEntry> e = FindTiffEntry(tiff, ImageResourcesTag, false);
    return e ? TBytes(tiff.Bytes + e->Value, tiff.Bytes + e->Value + e->Size) : TBytes();
}

// The Photoshop resources to carry into a TIFF that stores IptcRecord (as
// stored: padded to whole 4-byte values) in its IPTC entry: as for a JPEG,
// without the IPTC resource (the record has its own entry), and with the
// IPTC digest made again from the record as stored, the way Photoshop and
// exiftool check it (gone with the record).
TBytes TiffPhotoshopResources(const TBytes& block, const TBytes& IptcRecord)
{
    TBytes kept;
    ForEachPhotoshopResource(block, [&](unsigned id, size_t first, size_t end, size_t, size_t) {
        if (id == 0x0409 || id == 0x040C || id == 0x0404)
            return;
        if (id != 0x0425) {
            kept.insert(kept.end(), block.begin() + long(first), block.begin() + long(end));
            return;
        }
        if (IptcRecord.empty())
            return;
        const QByteArray digest = QCryptographicHash::hash(
            QByteArrayView(IptcRecord.data(), qsizetype(IptcRecord.size())),
            QCryptographicHash::Md5);
        kept.insert(kept.end(), {'8', 'B', 'I', 'M', 0x04, 0x25, 0, 0, 0, 0, 0, 16});
        kept.insert(kept.end(), digest.begin(), digest.end());
    });
    return kept;
}

// The IPTC entry of a TIFF holding Record (type LONG, zero-padded to whole
// values, as Photoshop writes it); none without a record.
std::vector<TNewTiffEntry> TiffIptcEntry(const TBytes& Record)
{
    if (Record.empty())
        return {};
    TBytes value = Record;
    value.resize((value.size() + 3) / 4 * 4, 0);
    return {{IptcTag, 4, static_cast<uint32_t>(value.size() / 4), value}};
}

// ---- The resolution a saved picture carries: the source's own.

// How many pixels a length holds, across and down, as fractions in a TIFF's
// units: per inch or per centimetre, or (None) the pixels' aspect ratio only.
struct TResolution {
    enum : unsigned { Unknown = 0, None = 1, Inch = 2, Centimetre = 3 } Unit = Unknown;
    std::pair<uint32_t, uint32_t> X{0, 1}, Y{0, 1};  // numerator, denominator
    bool Known() const { return Unit != Unknown; }
};

uint32_t Rounded(std::pair<uint32_t, uint32_t> value)
{
    return static_cast<uint32_t>((uint64_t(value.first) + value.second / 2) / value.second);
}

// X : Y as two whole numbers of at most Max, reduced.
void Ratio(std::pair<uint32_t, uint32_t> X, std::pair<uint32_t, uint32_t> Y, uint32_t Max,
           uint32_t& x, uint32_t& y)
{
    uint64_t a = uint64_t(X.first) * Y.second, b = uint64_t(Y.first) * X.second;
    const uint64_t common = std::gcd(a, b);
    a /= common;
    b /= common;
    while (a > Max || b > Max) {
        a = std::max<uint64_t>(1, (a + 1) / 2);
        b = std::max<uint64_t>(1, (b + 1) / 2);
    }
    x = static_cast<uint32_t>(a);
    y = static_cast<uint32_t>(b);
}

// The resolution IFD0 of a TIFF structure gives (a TIFF file's, or a JPEG's
// EXIF): X and YResolution with their ResolutionUnit (inches when absent).
TResolution TiffResolution(const TTiffView& tiff)
{
    TResolution r;
    const std::optional<TTiffEntry> x = FindTiffEntry(tiff, 0x011A, false),
                                    y = FindTiffEntry(tiff, 0x011B, false);
    if (!x || !y || x->Type != 5 || y->Type != 5 || x->Count < 1 || y->Count < 1)
        return r;
    r.X = {tiff.U32(x->Value), tiff.U32(x->Value + 4)};
    r.Y = {tiff.U32(y->Value), tiff.U32(y->Value + 4)};
    if (r.X.first == 0 || r.X.second == 0 || r.Y.first == 0 || r.Y.second == 0)
        return r;
    unsigned unit = TResolution::Inch;
    if (const std::optional<TTiffEntry> u = FindTiffEntry(tiff, 0x0128, false);
        u && u->Type == 3 && u->Count >= 1)
        unit = tiff.U16(u->Value);
    if (unit >= TResolution::None && unit <= TResolution::Centimetre)
        r.Unit = static_cast<decltype(r.Unit)>(unit);
    return r;
}

uint32_t Be32(const unsigned char* at)
{
    return (uint32_t(Be16(at)) << 16) | Be16(at + 2);
}

// Calls Chunk(type, data, size) for each chunk of a PNG before its picture
// data; stops where the chunks do not hold together.
template <typename TChunk>
void ForEachPngChunkBeforeData(const TBytes& png, TChunk&& Chunk)
{
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t size = Be32(&png[at]);
        if (size > png.size() - at - 12 || std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            break;
        Chunk(std::string(reinterpret_cast<const char*>(&png[at + 4]), 4), at + 8, size_t(size));
        at += 12 + size;
    }
}

// A PNG's pHYs: pixels per metre, or the aspect ratio only. Per metre as
// per inch where it is a whole number of pixels per inch rounded (72 per
// inch is stored as 2835 per metre), else per centimetre.
TResolution PngResolution(const TBytes& png)
{
    TResolution r;
    ForEachPngChunkBeforeData(png, [&](const std::string& type, size_t data, size_t size) {
        if (type != "pHYs" || size != 9 || r.Known())
            return;
        const uint32_t x = Be32(&png[data]), y = Be32(&png[data + 4]);
        const unsigned unit = png[data + 8];
        if (x == 0 || y == 0 || unit > 1 || (unit == 0 && x == y))
            return;  // nothing known but square pixels
        if (unit == 0) {
            r = {TResolution::None, {x, 1}, {y, 1}};
            return;
        }
        auto perInch = [](uint32_t perMetre) -> uint32_t {
            const auto inch = static_cast<uint32_t>(std::lround(perMetre * 0.0254));
            return static_cast<uint32_t>(std::lround(inch / 0.0254)) == perMetre ? inch : 0;
        };
        if (perInch(x) && perInch(y))
            r = {TResolution::Inch, {perInch(x), 1}, {perInch(y), 1}};
        else
            r = {TResolution::Centimetre, {x, 100}, {y, 100}};
    });
    return r;
}

// The resolution of a source's bytes: a JPEG's JFIF density when it has a
// unit, else its EXIF's, else the JFIF aspect ratio; a PNG's pHYs; a TIFF's
// own. Unknown for anything else, and where a JPEG or PNG says no more than
// that its pixels are square.
// The density a JPEG's JFIF segment declares (unknown for the encoders'
// "no unit, 1:1" and for values out of range); Present says whether the
// JPEG has a JFIF segment at all.
TResolution JfifResolution(const TBytes& source, const std::vector<TJpegSegment>& segments,
                           bool& Present)
{
    TResolution jfif;
    const size_t at = JfifSegment(source, segments);
    Present = at != 0;
    if (Present) {
        const unsigned units = source[at + 7], x = Be16(&source[at + 8]), y = Be16(&source[at + 10]);
        if (x > 0 && y > 0 && units <= 2 && (units > 0 || x != y))
            jfif = {static_cast<decltype(jfif.Unit)>(units + 1), {x, 1}, {y, 1}};
    }
    return jfif;
}

TResolution SourceResolution(const TBytes& source)
{
    const std::vector<TJpegSegment> segments = JpegSegments(source);
    if (!segments.empty()) {
        bool present = false;
        const TResolution jfif = JfifResolution(source, segments, present);
        if (jfif.Known() && jfif.Unit != TResolution::None)
            return jfif;
        const TResolution exif = TiffResolution(TiffStructure(source));
        return exif.Known() ? exif : jfif;
    }
    if (IsPng(source))
        return PngResolution(source);
    if (IsTiff(source))
        return TiffResolution(TiffStructure(source));
    return {};
}

// The TIFF file Tiff with Resolution in the X and YResolution and the
// ResolutionUnit its encoder wrote into IFD0 (72 per inch, the usual
// default of TIFF and EXIF, when unknown): the values are rewritten in their
// places. Tiff unchanged where it lacks one of the three.
TBytes WithTiffResolution(TBytes Tiff, TResolution resolution)
{
    const TTiffView tiff = TiffStructure(Tiff);
    if (tiff.Bytes != Tiff.data())
        return Tiff;
    const std::optional<TTiffEntry> x = FindTiffEntry(tiff, 0x011A, false),
                                    y = FindTiffEntry(tiff, 0x011B, false),
                                    unit = FindTiffEntry(tiff, 0x0128, false);
    if (!x || !y || !unit || x->Type != 5 || y->Type != 5 || unit->Type != 3 || x->Count != 1 ||
        y->Count != 1 || unit->Count != 1)
        return Tiff;
    if (!resolution.Known())
        resolution = {TResolution::Inch, {72, 1}, {72, 1}};
    TBytes& out = Tiff;
    auto put16 = [&](size_t at, unsigned v) {
        out[at + (tiff.Big ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
        out[at + (tiff.Big ? 1 : 0)] = static_cast<unsigned char>(v & 0xff);
    };
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at + (tiff.Big ? 0 : 2), v >> 16);
        put16(at + (tiff.Big ? 2 : 0), v & 0xffff);
    };
    put32(x->Value, resolution.X.first);
    put32(x->Value + 4, resolution.X.second);
    put32(y->Value, resolution.Y.first);
    put32(y->Value + 4, resolution.Y.second);
    put16(unit->Value, resolution.Unit);
    return Tiff;
}

// A PNG chunk: its length, type, data and CRC.
TBytes PngChunk(const char* type, const TBytes& data)
{
    TBytes chunk;
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<unsigned char>(data.size() >> (24 - 8 * i)));
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<unsigned char>(crc >> (24 - 8 * i)));
    return chunk;
}

constexpr size_t PngIhdrEnd = 8 + 8 + 13 + 4;

bool HasPngIhdr(const TBytes& png)
{
    return png.size() >= PngIhdrEnd && std::memcmp(png.data() + 12, "IHDR", 4) == 0;
}

// The PNG with a chunk of Type holding Data after its IHDR (before any
// picture data, where every chunk that describes the picture may be).
TBytes WithPngChunk(const TBytes& png, const char* type, const TBytes& data)
{
    if (!HasPngIhdr(png))
        return png;
    const TBytes chunk = PngChunk(type, data);
    TBytes out(png.begin(), png.begin() + PngIhdrEnd);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + PngIhdrEnd, png.end());
    return out;
}

// The PNG with Resolution as its pHYs chunk after IHDR, in place of the one
// its encoder wrote; none when the resolution is unknown (a PNG need not
// say).
TBytes WithPngResolution(const TBytes& png, const TResolution& resolution)
{
    if (!HasPngIhdr(png))
        return png;
    TBytes out(png.begin(), png.begin() + PngIhdrEnd);
    if (resolution.Known()) {
        uint32_t x = 0, y = 0;
        unsigned char unit = 1;  // per metre
        auto perMetre = [&](std::pair<uint32_t, uint32_t> v) {
            const double metres = resolution.Unit == TResolution::Inch ? 0.0254 : 0.01;
            return static_cast<uint32_t>(
                std::clamp(double(v.first) / v.second / metres + 0.5, 1.0, double(0x7FFFFFFF)));
        };
        if (resolution.Unit == TResolution::None) {
            Ratio(resolution.X, resolution.Y, 0x7FFFFFFF, x, y);
            unit = 0;
        } else {
            x = perMetre(resolution.X);
            y = perMetre(resolution.Y);
        }
        TBytes data;
        for (uint32_t v : {x, y})
            for (int i = 0; i < 4; ++i)
                data.push_back(static_cast<unsigned char>(v >> (24 - 8 * i)));
        data.push_back(unit);
        const TBytes chunk = PngChunk("pHYs", data);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    // The rest as it was, without its pHYs.
    size_t copied = PngIhdrEnd;
    ForEachPngChunkBeforeData(png, [&](const std::string& type, size_t data, size_t size) {
        if (type == "pHYs") {
            out.insert(out.end(), png.begin() + long(copied), png.begin() + long(data - 8));
            copied = data + size + 4;
        }
    });
    out.insert(out.end(), png.begin() + long(copied), png.end());
    return out;
}

// Jpeg with Resolution as the density of its JFIF segment (the encoder's
// "no unit, square pixels" when it is unknown) and the Photoshop resources
// of Extras in APP13 segments after its other APPn segments.
TBytes WithJpegExtras(TBytes jpeg, const TJpegExtras& extras, const TResolution& resolution)
{
    TBytes out = std::move(jpeg);
    const std::vector<TJpegSegment> segments = JpegSegments(out);
    if (segments.empty())
        return out;
    if (const size_t jfif = JfifSegment(out, segments); jfif && resolution.Known()) {
        // Units 0 (the aspect ratio only), 1 per inch, 2 per centimetre;
        // 16-bit densities.
        uint32_t x = 0, y = 0;
        if (resolution.Unit == TResolution::None) {
            Ratio(resolution.X, resolution.Y, 0xFFFF, x, y);
        } else {
            x = std::clamp<uint32_t>(Rounded(resolution.X), 1, 0xFFFF);
            y = std::clamp<uint32_t>(Rounded(resolution.Y), 1, 0xFFFF);
        }
        const unsigned char jfifUnits[] = {0, 0, 1, 2};
        out[jfif + 7] = jfifUnits[resolution.Unit];
        out[jfif + 8] = static_cast<unsigned char>(x >> 8);
        out[jfif + 9] = static_cast<unsigned char>(x & 0xff);
        out[jfif + 10] = static_cast<unsigned char>(y >> 8);
        out[jfif + 11] = static_cast<unsigned char>(y & 0xff);
    }
    const TBytes resources = CarriedPhotoshopResources(extras.Photoshop);
    if (resources.empty())
        return out;
    size_t insertAt = 2;
    for (const TJpegSegment& s : segments) {
        if (s.Marker < 0xE0 || s.Marker > 0xEF)
            break;
        insertAt = s.Data + s.Size;
    }
    TBytes segmentsOut;
    constexpr size_t maxData = 65533 - 14;
    for (size_t from = 0; from < resources.size(); from += maxData) {
        const size_t n = std::min(maxData, resources.size() - from);
        const size_t length = n + 14 + 2;
        segmentsOut.insert(segmentsOut.end(), {0xFF, 0xED, static_cast<unsigned char>(length >> 8),
                                               static_cast<unsigned char>(length & 0xff)});
        segmentsOut.insert(segmentsOut.end(), PhotoshopSignature, PhotoshopSignature + 14);
        segmentsOut.insert(segmentsOut.end(), resources.begin() + long(from),
                           resources.begin() + long(from + n));
    }
    out.insert(out.begin() + long(insertAt), segmentsOut.begin(), segmentsOut.end());
    return out;
}

// Whether JpegSegments reads the same segments from Head as from the whole
// file Head begins: its walk ends at a scan, at the end marker or at a byte
// that is no marker, not at the end of Head.
bool HoldsJpegSegments(const TBytes& head)
{
    if (head.size() < 4)
        return false;
    if (head[0] != 0xFF || head[1] != 0xD8)
        return true;
    size_t at = 2;
    while (at + 4 <= head.size()) {
        if (head[at] != 0xFF)
            return true;
        const unsigned char marker = head[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return true;
        const size_t length = Be16(&head[at + 2]);
        if (length < 2)
            return true;
        if (at + 2 + length > head.size())
            return false;
        at += 2 + length;
    }
    return false;
}

// The start of a JPEG file, as much as JpegSegments reads (its segments up
// to the first scan), without reading the compressed picture; empty when
// the file cannot be read.
TBytes ReadJpegHead(const std::string& fileName)
{
    try {
        const FileAccess::TRegularFile file(fileName, MaxFileBytes());
        TBytes head;
        for (uint64_t want = uint64_t(64) << 10;; want *= 4) {
            const size_t size = static_cast<size_t>(std::min(want, file.Size()));
            head.resize(size);
            head.resize(file.ReadAt(0, reinterpret_cast<char*>(head.data()), size));
            if (head.size() < size || size == file.Size() || HoldsJpegSegments(head))
                return head;
        }
    } catch (const std::exception&) {
        return {};
    }
}

// The source's bytes, if it is a regular file within the size any picture
// may have (anything else has nothing to carry).
TBytes ReadFileBytes(const std::string& fileName)
{
    TBytes bytes;
    try {
        const size_t got = FileAccess::ReadRegularFile(fileName, MaxFileBytes(), [&](size_t size) {
            bytes.resize(size);
            return reinterpret_cast<char*>(bytes.data());
        });
        bytes.resize(got);
    } catch (const std::exception&) {
        bytes.clear();
    }
    return bytes;
}

// What the metadata step reads of the source: of a JPEG only its segments
// before the first scan (its EXIF, maker note, Photoshop block and JFIF
// density are all there), so that a large photo is not read a second time
// whole; any other file whole.
TBytes ReadSourceBytes(const std::string& fileName)
{
    TBytes head = ReadJpegHead(fileName);
    if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8)
        return head;
    return ReadFileBytes(fileName);
}

// Through Exiv2: the EXIF, the IPTC (unless withIptc is false) and the XMP
// of source.File (whose bytes are sourceBytes) with source.IccProfile, into
// encoded.
TBytes CarryPictureMetadata(const TSaveSource& source, TBytes encoded, int width, int height,
                            const std::function<TBytes()>& thumbnail, bool withIptc,
                            const TBytes& sourceBytes);

// The PNG with an iCCP chunk holding Profile after its IHDR (where the
// format wants it, before any picture data). Written here: the Exiv2 of
// Debian 12 writes the chunk with an empty name, which readers refuse.
TBytes WithPngProfile(const TBytes& png, const TBytes& profile)
{
    if (profile.empty() || !HasPngIhdr(png))
        return png;
    uLongf packedSize = compressBound(static_cast<uLong>(profile.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, profile.data(), static_cast<uLong>(profile.size()),
                  9) != Z_OK)
        return png;
    static const char name[] = "ICC Profile";
    TBytes data(name, name + sizeof name);  // with its 0 byte
    data.push_back(0);                      // deflate
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
    return WithPngChunk(png, "iCCP", data);
}

}  // namespace

TBytes CarryMetadata(const TSaveSource& source, TBytes encoded, int width, int height,
                     const std::function<TBytes()>& thumbnail)
{
    const TBytes sourceBytes = source.File.empty() ? TBytes() : ReadSourceBytes(source.File);
    const TResolution resolution = SourceResolution(sourceBytes);
    if (IsPng(encoded)) {
        TSaveSource withoutProfile{source.File, {}};
        return WithPngProfile(
            WithPngResolution(CarryPictureMetadata(withoutProfile, std::move(encoded), width,
                                                   height, thumbnail, true, sourceBytes),
                              resolution),
            source.IccProfile);
    }
    if (IsTiff(encoded)) {
        // A TIFF takes the source's IPTC record as the source stored it
        // (Exiv2 would re-encode its values), its Photoshop resources, and
        // a Software field that names the program that wrote it.
        const TBytes iptc = StoredIptc(sourceBytes);
        TBytes carried = CarryPictureMetadata(source, std::move(encoded), width, height, thumbnail,
                                              iptc.empty(), sourceBytes);
        std::vector<TNewTiffEntry> entries = TiffIptcEntry(iptc);
        const TBytes resources = TiffPhotoshopResources(
            SourcePhotoshopResources(sourceBytes), entries.empty() ? TBytes() : entries[0].Value);
        if (!resources.empty())
            entries.push_back(
                {ImageResourcesTag, 1, static_cast<uint32_t>(resources.size()), resources});
        const std::string software = SoftwareName();
        entries.push_back({SoftwareTag, 2, static_cast<uint32_t>(software.size() + 1),
                           TBytes(software.c_str(), software.c_str() + software.size() + 1)});
        return WithTiffResolution(WithTiffEntries(std::move(carried), std::move(entries)),
                                  resolution);
    }
    // A JPEG: Exiv2 writes EXIF, XMP and the profile; from a JPEG, the IPTC
    // goes inside the Photoshop block as it was (Exiv2 would re-encode its
    // values).
    const TJpegExtras extras = ReadJpegExtras(sourceBytes);
    // A JPEG from a JPEG with a JFIF segment keeps that segment's density as
    // it was (its "no unit" included); the source's resolution otherwise.
    bool sourceJfif = false;
    const TResolution jfif = JfifResolution(sourceBytes, JpegSegments(sourceBytes), sourceJfif);
    return WithJpegExtras(CarryPictureMetadata(source, std::move(encoded), width, height, thumbnail,
                                               !extras.Read, sourceBytes),
                          extras, sourceJfif ? jfif : resolution);
}

namespace {

TBytes CarryPictureMetadata(const TSaveSource& source, TBytes encoded, int width, int height,
                            const std::function<TBytes()>& thumbnail, bool withIptc,
                            const TBytes& sourceBytes)
{
    InitialiseExiv2();
    try {
        TMetadata m;
        if (!source.File.empty()) {
            try {
                ReadSourceMetadata(source.File, m);
            } catch (const std::exception&) {
                // The profile still goes with the planes.
                m.Exif.clear();
                m.Iptc.clear();
                m.Xmp.clear();
            }
        }
        const TBytes& icc = source.IccProfile;
        if (m.Exif.empty() && m.Iptc.empty() && m.Xmp.empty() && icc.empty())
            return encoded;  // nothing to carry: the bytes stay as encoded

        const bool tiff = IsTiff(encoded);
        // The source's Software, which a maker note's place can need back.
        // A TIFF's is written after Exiv2.
        std::optional<Exiv2::Exifdatum> sourceSoftware;
        if (auto it = m.Exif.findKey(Exiv2::ExifKey("Exif.Image.Software")); it != m.Exif.end()) {
            sourceSoftware = *it;
            if (tiff)
                m.Exif.erase(it);
        }
        EraseKeys(m.Exif, std::begin(StorageKeys), std::end(StorageKeys));
        if (tiff)
            EraseKeys(m.Exif, std::begin(TiffPixelKeys), std::end(TiffPixelKeys));
        KeepCarriedGroups(m.Exif);
        // The thumbnail showed the picture before editing: made again from
        // the result, or gone with its IFD1 entries. A TIFF has none: its
        // IFD1 would be a second page to every reader.
        const bool hadThumbnail = Exiv2::ExifThumbC(m.Exif).copy().size_ > 0;
        Exiv2::ExifThumb(m.Exif).erase();
        if (hadThumbnail && thumbnail && !tiff) {
            const TBytes small = thumbnail();
            if (!small.empty())
                Exiv2::ExifThumb(m.Exif).setJpegThumbnail(
                    small.data(), static_cast<long>(small.size()), Exiv2::URational(72, 1),
                    Exiv2::URational(72, 1), 2);
        }
        if (!m.Exif.empty()) {
            // In the source's own types where it has them, so the rest of
            // its layout need not move.
            auto set = [&](const char* key, uint32_t value, bool isShort) {
                auto it = m.Exif.findKey(Exiv2::ExifKey(key));
                if (it != m.Exif.end() &&
                    (it->typeId() == Exiv2::unsignedShort ? value <= 0xffff : true))
                    it->setValue(std::to_string(value));
                else if (isShort)
                    m.Exif[key] = static_cast<uint16_t>(value);
                else
                    m.Exif[key] = value;
            };
            set("Exif.Image.Orientation", 1, true);
            if (!tiff)
                m.Exif["Exif.Image.Software"] = SoftwareName();
            // The pixel dimensions of the EXIF are those of compressed data:
            // a TIFF has its own, and the EXIF's are not for it.
            if (tiff) {
                EraseKeys(m.Exif, std::begin(TiffDimensionKeys), std::end(TiffDimensionKeys));
            } else {
                set("Exif.Photo.PixelXDimension", static_cast<uint32_t>(width), false);
                set("Exif.Photo.PixelYDimension", static_cast<uint32_t>(height), false);
            }
        }
        auto setIfPresent = [&](const char* key, const std::string& value) {
            auto it = m.Xmp.findKey(Exiv2::XmpKey(key));
            if (it != m.Xmp.end())
                it->setValue(value);
        };
        setIfPresent("Xmp.tiff.Orientation", "1");
        setIfPresent("Xmp.exif.PixelXDimension", std::to_string(width));
        setIfPresent("Xmp.exif.PixelYDimension", std::to_string(height));
        setIfPresent("Xmp.tiff.ImageWidth", std::to_string(width));
        setIfPresent("Xmp.tiff.ImageLength", std::to_string(height));

        // A maker note Exiv2 could not parse goes into the file as a block of
        // bytes; its offsets hold only where it keeps its place, so moved it
        // is dropped rather than carried with values that point elsewhere.
        bool unparsedNote = false;
        if (m.Exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")) != m.Exif.end()) {
            unparsedNote = true;
            for (const Exiv2::Exifdatum& d : m.Exif)
                if (d.groupName() == "MakerNote")
                    unparsedNote = false;
        }
        bool noteMayStay = !tiff && !IsPng(encoded) && !JpegSegments(sourceBytes).empty() &&
                           StoredMakerNote(sourceBytes).has_value();
        enum class TSoftware { Named, GivenWay } software = TSoftware::Named;
        bool makerNotesDropped = false;
        for (;;) {
            auto target =
                Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
            if (!target.get())
                return encoded;
            // A PNG's EXIF goes into its standard eXIf chunk, written here:
            // Exiv2 would write the text chunk of an older convention.
            const bool png = target->imageType() == Exiv2::ImageType::png;
            Exiv2::Blob pngExif;
            if (!png)
                target->setExifData(m.Exif);
            // PNG has no place for IPTC that readers agree on.
            if (withIptc && target->imageType() != Exiv2::ImageType::png)
                target->setIptcData(m.Iptc);
            target->setXmpData(m.Xmp);
            if (!icc.empty()) {
                Exiv2::DataBuf profile(icc.data(), static_cast<long>(icc.size()));
                target->setIccProfile(profile, false);
            }
            try {
                if (png && !m.Exif.empty())
                    Exiv2::ExifParser::encode(pngExif, Exiv2::littleEndian, m.Exif);
                target->writeMetadata();
            } catch (const std::exception&) {
                if (makerNotesDropped)
                    throw;
                DropMakerNotes(m.Exif);
                makerNotesDropped = true;
                unparsedNote = noteMayStay = false;
                continue;
            }
            Exiv2::BasicIo& io = target->io();
            if (io.open() != 0)
                return encoded;
            const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
            io.close();
            if (written.size_ <= 0)
                return encoded;
            TBytes result(written.pData_, written.pData_ + written.size_);
            if (!pngExif.empty())
                result = WithPngChunk(result, "eXIf", TBytes(pngExif.begin(), pngExif.end()));
            // A JPEG's maker note keeps its place and its bytes where the
            // source's Software field does: the name of this program gives
            // way. Where the note moves whatever that field says, the name
            // goes in, and a note Exiv2 could not parse goes out (its
            // offsets would point elsewhere).
            if ((noteMayStay || unparsedNote) && !MakerNoteInPlace(sourceBytes, result)) {
                if (software == TSoftware::Named && noteMayStay) {
                    auto it = m.Exif.findKey(Exiv2::ExifKey("Exif.Image.Software"));
                    if (it != m.Exif.end() &&
                        (!sourceSoftware || it->toString() != sourceSoftware->toString())) {
                        if (sourceSoftware)
                            it->setValue(sourceSoftware->toString());
                        else
                            m.Exif.erase(it);
                        software = TSoftware::GivenWay;
                        continue;
                    }
                }
                noteMayStay = false;
                const bool nameBack = software == TSoftware::GivenWay;
                if (nameBack)
                    m.Exif["Exif.Image.Software"] = SoftwareName();
                software = TSoftware::Named;
                if (unparsedNote) {
                    m.Exif.erase(m.Exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")));
                    unparsedNote = false;
                    continue;
                }
                if (nameBack)
                    continue;
            }
            return result;
        }
    } catch (const std::exception&) {
        return encoded;
    }
}

}  // namespace

}  // namespace PictureFile::Detail
