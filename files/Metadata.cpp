// Photo metadata through Exiv2: the orientation on load, and the EXIF, IPTC,
// XMP and ICC profile of a source carried into a saved JPEG.
#include "PictureBackends.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

namespace PictureFile::Detail {

namespace {

void InitialiseExiv2()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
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

TBytes CarryMetadata(const std::string& sourceFile, const TBytes& jpeg, int width, int height)
{
    InitialiseExiv2();
    try {
        auto source = Exiv2::ImageFactory::open(sourceFile);
        if (!source.get())
            return jpeg;
        source->readMetadata();
        if (source->exifData().empty() && source->iptcData().empty() &&
            source->xmpData().empty() && !source->iccProfileDefined())
            return jpeg;  // nothing to carry: the bytes stay as encoded
        auto target = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
        if (!target.get())
            return jpeg;

        Exiv2::ExifData exif = source->exifData();
        Exiv2::DataBuf icc;
        if (source->iccProfileDefined()) {
            icc = Exiv2::DataBuf(source->iccProfile()->pData_, source->iccProfile()->size_);
        } else {
            auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
            if (it != exif.end() && it->size() > 0) {
                icc.alloc(static_cast<long>(it->size()));
                it->copy(icc.pData_, Exiv2::invalidByteOrder);
            }
        }
        for (const char* key : StorageKeys) {
            auto it = exif.findKey(Exiv2::ExifKey(key));
            if (it != exif.end())
                exif.erase(it);
        }
        Exiv2::ExifThumb(exif).erase();
        if (!exif.empty()) {
            exif["Exif.Image.Orientation"] = static_cast<uint16_t>(1);
            exif["Exif.Photo.PixelXDimension"] = static_cast<uint32_t>(width);
            exif["Exif.Photo.PixelYDimension"] = static_cast<uint32_t>(height);
        }
        Exiv2::XmpData xmp = source->xmpData();
        auto setIfPresent = [&](const char* key, const std::string& value) {
            auto it = xmp.findKey(Exiv2::XmpKey(key));
            if (it != xmp.end())
                it->setValue(value);
        };
        setIfPresent("Xmp.tiff.Orientation", "1");
        setIfPresent("Xmp.exif.PixelXDimension", std::to_string(width));
        setIfPresent("Xmp.exif.PixelYDimension", std::to_string(height));
        setIfPresent("Xmp.tiff.ImageWidth", std::to_string(width));
        setIfPresent("Xmp.tiff.ImageLength", std::to_string(height));

        target->setExifData(exif);
        target->setIptcData(source->iptcData());
        target->setXmpData(xmp);
        if (icc.size_ > 0)
            target->setIccProfile(icc, false);
        target->writeMetadata();
        Exiv2::BasicIo& io = target->io();
        if (io.open() != 0)
            return jpeg;
        const Exiv2::DataBuf written = io.read(static_cast<long>(io.size()));
        io.close();
        if (written.size_ <= 0)
            return jpeg;
        return TBytes(written.pData_, written.pData_ + written.size_);
    } catch (const std::exception&) {
        return jpeg;
    }
}

}  // namespace PictureFile::Detail
