#include "common/ToneTable.h"

void MapPlane(TPixelArray& Planes, int Plane, int Width, int Height, const TToneTable& Table,
              TProgressCounter& Progress)
{
    const uint16_t* table = Table.data();
    for (int y = 0; y < Height; ++y) {
        uint16_t* row = Planes.Row(Plane, y);
        for (int x = 0; x < Width; ++x)
            row[x] = table[row[x]];
        Progress.Step();
    }
}

void MapAllPlanes(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress)
{
    for (int p = 0; p < TPixelArray::PlaneCount; ++p)
        MapPlane(Planes, p, Width, Height, Table, Progress);
}
