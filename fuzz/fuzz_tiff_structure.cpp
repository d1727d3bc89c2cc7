// The structure check of TIFF files: the directory's fields, strips and tiles
// (FuzzStructureCheck.h).
#include "FuzzStructureCheck.h"

namespace {

int FuzzTiffStructure(const uint8_t* Data, size_t Size)
{
    return FuzzStructureCheck(PictureFile::Detail::CheckTiff, Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("tiff_structure", FuzzTiffStructure)
