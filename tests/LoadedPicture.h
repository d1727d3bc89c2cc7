// A picture read with PictureFile::LoadPlanes together with what its file
// held, for the tests of the readers.
#pragma once

#include "PictureFile.h"

#include <string>

struct TLoaded {
    TPixelArray Planes;
    int Width = 0, Height = 0;
    PictureFile::TPictureInfo Info;
};

// Reads FileName (an EPictureError when it cannot).
inline TLoaded LoadPicture(const std::string& FileName)
{
    TLoaded l;
    PictureFile::LoadPlanes(FileName, l.Planes, l.Width, l.Height, &l.Info);
    return l;
}
