// Rotation and mirror: flips the picture left to right or top to bottom, and
// turns it by a small angle while keeping its size. The turn zooms in just
// enough to leave no empty corners, samples the source bilinearly and
// sharpens slightly beforehand to make up for the softening.
#pragma once

#include "Planes.h"

#include <cstdint>

class TRotation {
public:
    TProgressEvent OnProgress;
    // Threads and cancel of the next call (see RunContext.h).
    const TRunContext* Run = &TRunContext::Serial();

    // Column k swaps with column Width - 1 - k in every row and plane.
    void MirrorHorizontal(TPixelArray& Planes, int Width, int Height);
    // Row j swaps with row Height - 1 - j in every plane.
    void MirrorVertical(TPixelArray& Planes, int Width, int Height);
    // Turns the content clockwise on screen by Angle degrees (-45..45); Angle 0
    // leaves the planes untouched. Progress: one step per output row, total
    // Height.
    void Rotate(TPixelArray& Planes, int Width, int Height, int Angle);

    // The zoom and the 16.16 source positions of the turn: output row r,
    // column c samples the source at (StartX + r DxRow + c DxColumn,
    // StartY + r DyRow + c DyColumn).
    struct TMapping {
        double Zoom = 1;
        int64_t StartX = 0, StartY = 0;
        int64_t DxColumn = 0, DyColumn = 0;
        int64_t DxRow = 0, DyRow = 0;
    };
    static TMapping Mapping(int Width, int Height, int Angle);

private:
    void PreSharpen(TPixelArray& Planes, TPixelArray& Work, int Width, int Height);
    void Resample(const TPixelArray& Planes, TPixelArray& Work, int Width, int Height,
                  const TMapping& Mapping);
};
