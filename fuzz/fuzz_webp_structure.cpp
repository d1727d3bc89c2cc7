// The structure check of WebP files: the RIFF header and the first chunk's size
// (FuzzStructureCheck.h).
#include "FuzzStructureCheck.h"

namespace {

int FuzzWebpStructure(const uint8_t* Data, size_t Size)
{
    return FuzzStructureCheck(PictureFile::Detail::CheckWebp, Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("webp_structure", FuzzWebpStructure)
