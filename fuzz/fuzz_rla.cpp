// Wavefront RLA pictures through Pictorel's own reader (FuzzPictureReader.h):
// a picture that loads keeps every sample in range, and a scan line table
// that claims more than the data holds is refused before allocating.
#include "FuzzPictureReader.h"

namespace {

int FuzzRla(const uint8_t* Data, size_t Size)
{
    return FuzzPictureReader("input.rla", Data, Size);
}

}  // namespace

PICTOREL_FUZZ_TARGET("rla", FuzzRla)
