// Records what an image document hands to its completion callback.
#pragma once

#include "ImageDocument.h"

#include <vector>

struct TShown {
    TPixelArray Planes;
    int Width = -1, Height = -1;
};

// A completion callback that appends a copy of every picture shown to Shown.
inline TImageDocument::TCompletedEvent RecordShown(std::vector<TShown>& Shown)
{
    return [&Shown](TImageDocument*, const TPixelArray& planes, int w, int h) {
        TShown shown;
        shown.Planes.CopyFrom(planes, h, w);
        shown.Width = w;
        shown.Height = h;
        Shown.push_back(std::move(shown));
    };
}
