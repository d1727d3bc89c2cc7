// Autodesk Animator CEL pictures through Pictorel's own reader (FuzzPictureReader.h).
#include "FuzzPictureReader.h"

namespace {

int FuzzCel(const uint8_t* Data, size_t Size)
{
    return FuzzPictureReader("input.cel", Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("cel", FuzzCel)
