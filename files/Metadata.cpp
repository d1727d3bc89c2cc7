// Photo metadata through Exiv2: the orientation and the embedded profile on
// load, and the EXIF, IPTC and XMP of a source carried into a saved JPEG,
// PNG or TIFF with the profile of the planes.
#include "FileAccess.h"
#include "PictureBackends.h"

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

#include <zlib.h>

#include <cstring>
#include <algorithm>
#include <optional>
#include <functional>
#include <memory>
#include <mutex>

namespace PictureFile::Detail {

namespace {

// Exiv2's XMP toolkit is shared by every thread; folder runs with several
// jobs read and write metadata at once, so its calls take this lock.
void LockXmp(void* Lock, bool Locking)
{
    if (Locking)
        static_cast<std::mutex*>(Lock)->lock();
    else
        static_cast<std::mutex*>(Lock)->unlock();
}

void InitialiseExiv2()
{
    static std::once_flag once;
    static std::mutex xmpLock;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(LockXmp, &xmpLock);
    });
}

// Fields that describe how a TIFF source stored its pixels (and its own
// thumbnail): they mean nothing in a JPEG, and some would contradict it.
const char* const StorageKeys[] = {
    "Exif.Image.ImageWidth",        "Exif.Image.ImageLength",     "Exif.Image.BitsPerSample",
    "Exif.Image.Compression",       "Exif.Image.PhotometricInterpretation",
    "Exif.Image.StripOffsets",      "Exif.Image.SamplesPerPixel", "Exif.Image.RowsPerStrip",
    "Exif.Image.StripByteCounts",   "Exif.Image.PlanarConfiguration",
    "Exif.Image.TileWidth",         "Exif.Image.TileLength",      "Exif.Image.TileOffsets",
    "Exif.Image.TileByteCounts",    "Exif.Image.SampleFormat",    "Exif.Image.ExtraSamples",
    "Exif.Image.Predictor",         "Exif.Image.FillOrder",       "Exif.Image.NewSubfileType",
    "Exif.Image.SubIFDs",           "Exif.Image.InterColorProfile", "Exif.Image.JPEGTables",
    "Exif.Image.ColorMap",          "Exif.Image.XMLPacket",       "Exif.Image.IPTCNAA",
    "Exif.Image.ImageResources",
};

struct TMetadata {
    Exiv2::ExifData Exif;
    Exiv2::IptcData Iptc;
    Exiv2::XmpData Xmp;
    Exiv2::DataBuf Icc;  // the source's own profile (read for loading only)
};

// HEIF keeps EXIF and XMP as items of its own and the ICC profile in a
// colour box, which the Exiv2 of Debian 12 does not read: libheif does.
bool ReadHeifMetadata(const std::string& sourceFile, TMetadata& m)
{
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    if (heif_context_read_from_file(context.get(), sourceFile.c_str(), nullptr).code != heif_error_Ok)
        return false;
    heif_image_handle* raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        raw, heif_image_handle_release);
    const int count = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
    heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, ids.data(), count);
    for (heif_item_id id : ids) {
        const std::string type = heif_image_handle_get_metadata_type(handle.get(), id);
        const std::string content = heif_image_handle_get_metadata_content_type(handle.get(), id);
        std::vector<unsigned char> block(heif_image_handle_get_metadata_size(handle.get(), id));
        if (block.empty() ||
            heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok)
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
    const size_t iccSize = heif_image_handle_get_raw_color_profile_size(handle.get());
    if (iccSize > 0) {
        m.Icc.alloc(static_cast<long>(iccSize));
        if (heif_image_handle_get_raw_color_profile(handle.get(), m.Icc.pData_).code != heif_error_Ok)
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

TBytes ProfileBytes(const TMetadata& m)
{
    return m.Icc.size_ > 0 ? TBytes(m.Icc.pData_, m.Icc.pData_ + m.Icc.size_) : TBytes();
}

// Maker notes (a camera's own fields) can push the EXIF of a raw file past
// the 64 KB a JPEG segment holds; the standard fields are kept without them.
void DropMakerNotes(Exiv2::ExifData& exif)
{
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        if (group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop")
            ++it;
        else
            it = exif.erase(it);
    }
    auto note = exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote"));
    if (note != exif.end())
        exif.erase(note);
}

}  // namespace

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

unsigned Be16(const unsigned char* at) { return (unsigned(at[0]) << 8) | at[1]; }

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

// What a JPEG source holds beside EXIF and XMP: its JFIF density and its
// Photoshop resource block (resolution, IPTC, paths, ...).
struct TJpegExtras {
    bool Jfif = false;
    unsigned char Units = 0;  // 0 aspect ratio only, 1 dots per inch, 2 per cm
    unsigned XDensity = 1, YDensity = 1;
    TBytes Photoshop;  // the resources of every APP13 segment, joined
    bool Read = false;
};

TJpegExtras ReadJpegExtras(const TBytes& jpeg)
{
    TJpegExtras extras;
    const std::vector<TJpegSegment> segments = JpegSegments(jpeg);
    extras.Read = !segments.empty();
    for (const TJpegSegment& s : segments) {
        if (s.Marker == 0xE0 && SegmentStartsWith(jpeg, s, "JFIF\0", 5) && s.Size >= 12 && !extras.Jfif) {
            extras.Jfif = true;
            extras.Units = jpeg[s.Data + 7];
            extras.XDensity = Be16(&jpeg[s.Data + 8]);
            extras.YDensity = Be16(&jpeg[s.Data + 10]);
        } else if (s.Marker == 0xED && SegmentStartsWith(jpeg, s, PhotoshopSignature, 14)) {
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
        return Big ? (unsigned(Bytes[at]) << 8) | Bytes[at + 1] : (unsigned(Bytes[at + 1]) << 8) | Bytes[at];
    }
    uint32_t U32(size_t at) const
    {
        return Big ? (uint32_t(U16(at)) << 16) | U16(at + 2) : (uint32_t(U16(at + 2)) << 16) | U16(at);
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

constexpr unsigned MakerNoteTag = 0x927C, IptcTag = 0x83BB;

// The maker note of a TIFF structure: where it starts and its bytes.
std::optional<std::pair<size_t, TBytes>> StoredMakerNote(const TBytes& data)
{
    const TTiffView tiff = TiffStructure(data);
    const std::optional<TTiffEntry> note = FindTiffEntry(tiff, MakerNoteTag, true);
    if (!note || note->Size <= 4)
        return std::nullopt;
    return std::make_pair(note->Value, TBytes(tiff.Bytes + note->Value, tiff.Bytes + note->Value + note->Size));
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

// The TIFF file Tiff with Record as its IPTC entry (type LONG, zero-padded
// to whole values, as Photoshop writes it): IFD0 with the entry added is
// written again after the file's end and the header points to it, so
// nothing else moves. Tiff unchanged when its IFD0 cannot be read.
TBytes WithTiffIptc(const TBytes& Tiff, const TBytes& Record)
{
    const TTiffView tiff = TiffStructure(Tiff);
    if (tiff.Bytes != Tiff.data() || Record.empty() || FindTiffEntry(tiff, IptcTag, false))
        return Tiff;
    const size_t ifd0 = tiff.U32(4);
    if (ifd0 < 8 || ifd0 + 2 > Tiff.size())
        return Tiff;
    const size_t count = tiff.U16(ifd0);
    if (count >= 0xFFFF || ifd0 + 2 + 12 * count + 4 > Tiff.size())
        return Tiff;
    auto put16 = [&](TBytes& out, unsigned v) {
        if (tiff.Big)
            out.insert(out.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        else
            out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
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
    TBytes out = Tiff;
    if (out.size() % 2)
        out.push_back(0);  // values start on a word boundary
    const size_t recordAt = out.size();
    out.insert(out.end(), Record.begin(), Record.end());
    while ((out.size() - recordAt) % 4)
        out.push_back(0);
    const uint32_t values = static_cast<uint32_t>((out.size() - recordAt) / 4);
    const size_t newIfd = out.size();
    if (newIfd + 2 + 12 * (count + 1) + 4 > 0xFFFFFFFFu)
        return Tiff;
    put16(out, static_cast<unsigned>(count + 1));
    bool added = false;
    for (size_t i = 0; i <= count; ++i) {
        const size_t at = ifd0 + 2 + 12 * i;
        // Entries in the order of their tags.
        if (!added && (i == count || tiff.U16(at) > IptcTag)) {
            put16(out, IptcTag);
            put16(out, 4);
            put32(out, values);
            put32(out, static_cast<uint32_t>(recordAt));
            added = true;
        }
        if (i < count)
            out.insert(out.end(), Tiff.begin() + long(at), Tiff.begin() + long(at + 12));
    }
    const size_t next = ifd0 + 2 + 12 * count;
    out.insert(out.end(), Tiff.begin() + long(next), Tiff.begin() + long(next + 4));
    TBytes header;
    put32(header, static_cast<uint32_t>(newIfd));
    std::copy(header.begin(), header.end(), out.begin() + 4);
    return out;
}

// Jpeg with the JFIF density of Extras in its JFIF segment and the
// Photoshop resources in APP13 segments after its other APPn segments.
TBytes WithJpegExtras(const TBytes& jpeg, const TJpegExtras& extras)
{
    TBytes out = jpeg;
    const std::vector<TJpegSegment> segments = JpegSegments(out);
    if (segments.empty())
        return jpeg;
    if (extras.Jfif) {
        for (const TJpegSegment& s : segments)
            if (s.Marker == 0xE0 && SegmentStartsWith(out, s, "JFIF\0", 5) && s.Size >= 12) {
                out[s.Data + 7] = extras.Units;
                out[s.Data + 8] = static_cast<unsigned char>(extras.XDensity >> 8);
                out[s.Data + 9] = static_cast<unsigned char>(extras.XDensity & 0xff);
                out[s.Data + 10] = static_cast<unsigned char>(extras.YDensity >> 8);
                out[s.Data + 11] = static_cast<unsigned char>(extras.YDensity & 0xff);
                break;
            }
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

// Through Exiv2: the EXIF, the IPTC (unless withIptc is false) and the XMP
// of source.File (whose bytes are sourceBytes) with source.IccProfile, into
// encoded.
TBytes CarryPictureMetadata(const TSaveSource& source, const TBytes& encoded, int width, int height,
                            const std::function<TBytes()>& thumbnail, bool withIptc,
                            const TBytes& sourceBytes);

// The PNG with an iCCP chunk holding Profile after its IHDR (where the
// format wants it, before any picture data). Written here: the Exiv2 of
// Debian 12 writes the chunk with an empty name, which readers refuse.
TBytes WithPngProfile(const TBytes& png, const TBytes& profile)
{
    constexpr size_t ihdrEnd = 8 + 8 + 13 + 4;
    if (profile.empty() || png.size() < ihdrEnd || std::memcmp(png.data() + 12, "IHDR", 4) != 0)
        return png;
    uLongf packedSize = compressBound(static_cast<uLong>(profile.size()));
    std::vector<unsigned char> packed(packedSize);
    if (compress2(packed.data(), &packedSize, profile.data(), static_cast<uLong>(profile.size()), 9) != Z_OK)
        return png;
    static const char name[] = "ICC Profile";
    TBytes chunk(4);
    chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
    chunk.insert(chunk.end(), name, name + sizeof name);  // with its 0 byte
    chunk.push_back(0);                                   // deflate
    chunk.insert(chunk.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
    const uint32_t length = static_cast<uint32_t>(chunk.size() - 8);
    for (int i = 0; i < 4; ++i)
        chunk[size_t(i)] = static_cast<unsigned char>(length >> (24 - 8 * i));
    const uint32_t crc = static_cast<uint32_t>(
        crc32(crc32(0, nullptr, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4)));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(static_cast<unsigned char>(crc >> (24 - 8 * i)));
    TBytes out(png.begin(), png.begin() + ihdrEnd);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + ihdrEnd, png.end());
    return out;
}

bool IsPng(const TBytes& data)
{
    return data.size() > 8 && std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
}

}  // namespace

TBytes CarryMetadata(const TSaveSource& source, const TBytes& encoded, int width, int height,
                     const std::function<TBytes()>& thumbnail)
{
    const TBytes sourceBytes = source.File.empty() ? TBytes() : ReadFileBytes(source.File);
    if (IsPng(encoded)) {
        TSaveSource withoutProfile{source.File, {}};
        return WithPngProfile(
            CarryPictureMetadata(withoutProfile, encoded, width, height, thumbnail, true, sourceBytes),
            source.IccProfile);
    }
    const bool jpeg = !JpegSegments(encoded).empty();
    TJpegExtras extras;
    if (jpeg)
        extras = ReadJpegExtras(sourceBytes);
    if (!extras.Read) {
        // A TIFF takes the source's IPTC record as the source stored it
        // (Exiv2 would re-encode its values).
        const TTiffView tiff = TiffStructure(encoded);
        const TBytes iptc = tiff.Size > 0 && tiff.Bytes == encoded.data() ? StoredIptc(sourceBytes) : TBytes();
        if (!iptc.empty())
            return WithTiffIptc(
                CarryPictureMetadata(source, encoded, width, height, thumbnail, false, sourceBytes), iptc);
        return CarryPictureMetadata(source, encoded, width, height, thumbnail, true, sourceBytes);
    }
    // A JPEG from a JPEG: Exiv2 writes EXIF, XMP and the profile; the IPTC
    // goes inside the Photoshop block as it was (Exiv2 would re-encode its
    // values), and the JFIF density is the source's.
    return WithJpegExtras(
        CarryPictureMetadata(source, encoded, width, height, thumbnail, false, sourceBytes), extras);
}

namespace {

TBytes CarryPictureMetadata(const TSaveSource& source, const TBytes& encoded, int width, int height,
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

        for (const char* key : StorageKeys) {
            auto it = m.Exif.findKey(Exiv2::ExifKey(key));
            if (it != m.Exif.end())
                m.Exif.erase(it);
        }
        // The thumbnail showed the picture before editing: made again from
        // the result, or gone with its IFD1 entries.
        const bool hadThumbnail = Exiv2::ExifThumbC(m.Exif).copy().size_ > 0;
        Exiv2::ExifThumb(m.Exif).erase();
        if (hadThumbnail && thumbnail) {
            const TBytes small = thumbnail();
            if (!small.empty())
                Exiv2::ExifThumb(m.Exif).setJpegThumbnail(small.data(), static_cast<long>(small.size()),
                                                         Exiv2::URational(72, 1), Exiv2::URational(72, 1), 2);
        }
        if (!m.Exif.empty()) {
            // In the source's own types where it has them, so the rest of
            // its layout need not move.
            auto set = [&](const char* key, uint32_t value, bool isShort) {
                auto it = m.Exif.findKey(Exiv2::ExifKey(key));
                if (it != m.Exif.end() && (it->typeId() == Exiv2::unsignedShort ? value <= 0xffff : true))
                    it->setValue(std::to_string(value));
                else if (isShort)
                    m.Exif[key] = static_cast<uint16_t>(value);
                else
                    m.Exif[key] = value;
            };
            set("Exif.Image.Orientation", 1, true);
            set("Exif.Photo.PixelXDimension", static_cast<uint32_t>(width), false);
            set("Exif.Photo.PixelYDimension", static_cast<uint32_t>(height), false);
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
        bool makerNotesDropped = false;
        for (;;) {
            auto target = Exiv2::ImageFactory::open(encoded.data(), static_cast<long>(encoded.size()));
            if (!target.get())
                return encoded;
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
                target->writeMetadata();
            } catch (const std::exception&) {
                if (makerNotesDropped)
                    throw;
                DropMakerNotes(m.Exif);
                makerNotesDropped = true;
                unparsedNote = false;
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
            if (unparsedNote && !MakerNoteInPlace(sourceBytes, result)) {
                m.Exif.erase(m.Exif.findKey(Exiv2::ExifKey("Exif.Photo.MakerNote")));
                unparsedNote = false;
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
