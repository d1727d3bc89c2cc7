// The structure check of GIF files: the blocks and the first picture's LZW data
// (FuzzStructureCheck.h).
#include "FuzzStructureCheck.h"

namespace {

int FuzzGifStructure(const uint8_t* Data, size_t Size)
{
    return FuzzStructureCheck(PictureFile::Detail::CheckGif, Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("gif_structure", FuzzGifStructure)
