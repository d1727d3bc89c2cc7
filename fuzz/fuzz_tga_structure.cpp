// The structure check of Targa files: the header, colour map and run-length packets
// (FuzzStructureCheck.h).
#include "FuzzStructureCheck.h"

namespace {

int FuzzTgaStructure(const uint8_t* Data, size_t Size)
{
    return FuzzStructureCheck(PictureFile::Detail::CheckTga, Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("tga_structure", FuzzTgaStructure)
