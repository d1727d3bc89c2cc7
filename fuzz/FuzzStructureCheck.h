// The property every structure check keeps (the walk over a file's header,
// chunks, strips or packets that runs before a library sees the file): any
// bytes are either refused with EPictureError or pass with a size within the
// pixel limit, and the walk reads nothing outside the bytes (the sanitizers
// see to that). The checks are internal to files/; the fuzz targets are the
// one other place that calls them.
#pragma once

#include "FuzzTarget.h"
#include "PictureBackends.h"

#include <vector>

inline int FuzzStructureCheck(
    PictureFile::Detail::TStructure (*Check)(const std::string&, const std::vector<unsigned char>&),
    const uint8_t* Data, size_t Size)
{
    // The checks take the whole file as the readers hold it.
    const std::vector<unsigned char> bytes(Data, Data + Size);
    PictureFile::Detail::TStructure structure;
    try {
        structure = Check("input", bytes);
    } catch (const EPictureError&) {
        return 0;
    }
    // A size is given, within the limit, unless the check leaves the file
    // to its library (BigTIFF).
    FUZZ_CHECK((structure.Width == 0) == (structure.Height == 0));
    FUZZ_CHECK(structure.Width * structure.Height <= PictureFile::Detail::MaxPixelCount());
    FUZZ_CHECK(structure.Depth >= 0 && structure.Depth <= 64);
    return 0;
}
