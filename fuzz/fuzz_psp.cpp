// Paint Shop Pro pictures through Pictorel's own reader (FuzzPictureReader.h).
#include "FuzzPictureReader.h"

namespace {

int FuzzPsp(const uint8_t* Data, size_t Size)
{
    return FuzzPictureReader("input.psp", Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("psp", FuzzPsp)
