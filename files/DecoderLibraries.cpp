// What the decoder program loads before it confines itself: ImageMagick's
// configuration and policy, Qt's list of image plug-ins, libheif's plug-ins,
// the standard CMYK profile. Afterwards the file system is closed to writes
// and most reads. Then the decode itself through the chosen library: only
// the decoder program calls these, so only it links ImageMagick, LibRaw and
// libheif (each costs a program that loads it several milliseconds at
// start-up).
#include "Colour.h"
#include "DecoderProtocol.h"

#include <Magick++.h>
#include <QImageReader>
#include <libheif/heif.h>
#include <omp.h>

#include <algorithm>

namespace PictureFile::Detail {

void PrepareDecoderLibraries(TDecoderLibrary library, int threads)
{
    // LibRaw's and ImageMagick's parallel loops use the run's thread count.
    omp_set_num_threads(std::max(threads, 1));
    // CMYK without a profile of its own is converted through a profile file.
    Colour::Preload();
    switch (library) {
    case TDecoderLibrary::Qt:
        QImageReader::supportedImageFormats();
        break;
    case TDecoderLibrary::Magick:
        InitialiseMagick();
        Magick::ResourceLimits::thread(static_cast<MagickCore::MagickSizeType>(threads));
        break;
    case TDecoderLibrary::Heif:
        heif_init(nullptr);
        break;
    case TDecoderLibrary::Raw:
    case TDecoderLibrary::PostScript:
        break;
    }
}

TDecoded DecodeInDecoder(const std::string& fileName, const TBytes& data, const std::string& ext,
                         TDecoderLibrary library, const TStructure* header, const TRunContext& run)
{
    if (data.empty())
        Fail(fileName, "is empty");
    const int depth = header ? header->Depth : 0;
    switch (library) {
    case TDecoderLibrary::Qt: {
        TDecoded decoded = DecodeWithQt(fileName, data, ext, run);
        decoded.BitDepth = depth;
        return decoded;
    }
    case TDecoderLibrary::Magick: {
        TDecoded decoded = DecodeWithMagick(fileName, data, ext, run, header);
        // A PNG or TIFF the reader sent on to ImageMagick: the deeper of the
        // two depths.
        if (ext == "png" || ext == "tif" || ext == "tiff")
            decoded.BitDepth = std::max(decoded.BitDepth, depth);
        return decoded;
    }
    case TDecoderLibrary::Raw:
        return DecodeRaw(fileName, data);
    case TDecoderLibrary::Heif:
        return DecodeHeif(fileName, data);
    case TDecoderLibrary::PostScript:
        break;
    }
    Fail(fileName, "has no reader in the decoder");
}

}  // namespace PictureFile::Detail
