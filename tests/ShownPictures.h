// Records what an image document hands to its completion callback.
#pragma once

#include "ImageDocument.h"

#include <vector>

struct TShown {
    TRenderTarget Target = TRenderTarget::Picture;
    TPixelArray Planes;
    int Width = -1, Height = -1;
};

// A completion callback that appends a copy of every picture shown to Shown.
inline TImageDocument::TCompletedEvent RecordShown(std::vector<TShown>& Shown)
{
    return [&Shown](TImageDocument*, TRenderTarget target, const TPixelArray& planes, int w,
                    int h) {
        TShown shown;
        shown.Target = target;
        shown.Planes.CopyFrom(planes, h, w);
        shown.Width = w;
        shown.Height = h;
        Shown.push_back(std::move(shown));
    };
}
