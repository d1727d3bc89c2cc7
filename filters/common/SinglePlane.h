// One zero-filled plane of 16-bit samples with its own size: the working
// plane of filters that pad or transform one colour plane at a time.
#pragma once

#include "PlaneMemory.h"

#include <cstddef>
#include <cstdint>

class TSinglePlane {
public:
    // Sizes the plane to Height x Width, all samples 0.
    void SetSize(int Height, int Width)
    {
        FWidth = Width > 0 ? Width : 0;
        FHeight = Height > 0 ? Height : 0;
        FSamples = TPlaneBuffer<uint16_t>(static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), true);
    }

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

    uint16_t* Row(int r) { return FSamples.data() + static_cast<ptrdiff_t>(r) * FWidth; }
    const uint16_t* Row(int r) const { return FSamples.data() + static_cast<ptrdiff_t>(r) * FWidth; }
    uint16_t& operator()(int r, int c) { return Row(r)[c]; }
    uint16_t operator()(int r, int c) const { return Row(r)[c]; }

private:
    TPlaneBuffer<uint16_t> FSamples;
    int FWidth = 0;
    int FHeight = 0;
};
