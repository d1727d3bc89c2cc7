// The formats ImageMagick reads for us, by extension: its own name of each
// and the name info shows. Kept apart from MagickFile.cpp so that the
// programs that only name these formats (info from the header) do not link
// ImageMagick, which only the decoder program loads.
#include "PictureBackends.h"

namespace PictureFile::Detail {

namespace {

const TMagickFormat MagickFormats[] = {
    {"psd", "PSD", "Photoshop"}, {"pcx", "PCX", "PCX"}, {"pcd", "PCD", "Photo CD"},
    {"sgi", "SGI", "SGI"},       {"rgb", "SGI", "SGI"}, {"rgba", "SGI", "SGI"},
    {"bw", "SGI", "SGI"},        {"cut", "CUT", "CUT"}, {"tif", "TIFF", "TIFF"},
    {"tiff", "TIFF", "TIFF"},    {"png", "PNG", "PNG"},
};

}  // namespace

const TMagickFormat* FindMagickFormat(const std::string& ext)
{
    for (const TMagickFormat& f : MagickFormats)
        if (ext == f.Ext)
            return &f;
    return nullptr;
}

std::string MagickFormatName(const std::string& ext)
{
    const TMagickFormat* format = FindMagickFormat(ext);
    return format ? format->Name : std::string();
}

}  // namespace PictureFile::Detail
