// What the decoder program loads before it confines itself: ImageMagick's
// configuration and policy, Qt's list of image plug-ins, libheif's plug-ins,
// the standard CMYK profile. Afterwards the file system is closed to writes
// and most reads.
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

}  // namespace PictureFile::Detail
