// The property every picture reader of ours keeps: any bytes either load as
// planes of a real size with every sample within 0..4095, or are refused with
// EPictureError. FileName's extension chooses the reader.
#pragma once

#include "FuzzFiles.h"
#include "FuzzTarget.h"
#include "PictureFile.h"

inline int FuzzPictureReader(const char* FileName, const uint8_t* Data, size_t Size)
{
    const std::string input = FuzzFile(FileName, Data, Size);
    TPixelArray planes;
    int width = 0, height = 0;
    try {
        PictureFile::LoadPlanes(input, planes, width, height);
    } catch (const EPictureError&) {
        return 0;
    }
    FUZZ_CHECK(width > 0 && height > 0);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                FUZZ_CHECK(planes(p, y, x) <= MaxSample);
    return 0;
}
