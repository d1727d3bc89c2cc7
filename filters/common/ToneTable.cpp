/*
 * Replaces samples in place by their table entries. Both public calls share one loop that numbers
 * the rows of the requested planes consecutively, so a single pass covers one plane or three.
 */
#include "common/ToneTable.h"

#include "common/RowLoop.h"

namespace {

// Table must not overlap Row, which is read and rewritten in place, or the __restrict promise
// breaks.
PICTOREL_ROW_FUNCTION PICTOREL_ROW_CLONES void MapRow(uint16_t* __restrict Row, const uint16_t* __restrict Table,
                                  int Width)
{
    for (int x = 0; x < Width; ++x)
        Row[x] = Table[Row[x]];
}

// Planes First .. Last - 1, plane by plane, row by row (the order the
// progress steps come in with one thread).
void MapPlanes(TPixelArray& Planes, int First, int Last, int Width, int Height,
               const TToneTable& Table, TProgressCounter& Progress)
{
    if (Height <= 0)
        return;
    const uint16_t* table = Table.data();
    // With First 0 and Height 100, index 250 is row 50 of plane 2.
    ForEachRow(Progress, (Last - First) * Height, Width, [&](int index) {
        MapRow(Planes.Row(First + index / Height, index % Height), table, Width);
    });
}

}  // namespace

void MapPlane(TPixelArray& Planes, int Plane, int Width, int Height, const TToneTable& Table,
              TProgressCounter& Progress)
{
    MapPlanes(Planes, Plane, Plane + 1, Width, Height, Table, Progress);
}

void MapAllPlanes(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress)
{
    MapPlanes(Planes, 0, TPixelArray::PlaneCount, Width, Height, Table, Progress);
}
