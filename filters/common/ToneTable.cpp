/*
 * Runs samples through a lookup table in place. Both public passes go through MapPlanes, which
 * turns planes and rows into one index range and hands each row to MapRowThroughTable.
 */
#include "common/ToneTable.h"

#include "common/RowLoop.h"

#include <cstring>

PICTOREL_ROW_FUNCTION void MapRowThroughTable(uint16_t* __restrict Row,
                                              const uint16_t* __restrict Table, int Width)
{
    const auto mapWord = [Table](uint64_t v) {
        // Each result returns to the 16-bit lane its sample came from, so byte order does not
        // matter. Widening to 64 bits comes before the shift, as a shift by 32 or 48 would overrun
        // an int.
        return uint64_t{Table[v & 0xFFFF]} | uint64_t{Table[(v >> 16) & 0xFFFF]} << 16 |
               uint64_t{Table[(v >> 32) & 0xFFFF]} << 32 | uint64_t{Table[v >> 48]} << 48;
    };
    int x = 0;
    for (; x + 8 <= Width; x += 8) {
        uint64_t a, b;
        // memcpy allows the 64-bit access without alignment or aliasing trouble.
        std::memcpy(&a, Row + x, sizeof a);
        std::memcpy(&b, Row + x + 4, sizeof b);
        a = mapWord(a);
        b = mapWord(b);
        std::memcpy(Row + x, &a, sizeof a);
        std::memcpy(Row + x + 4, &b, sizeof b);
    }
    // For Width 19 the blocks cover 0 to 15 and this loop 16 to 18.
    for (; x < Width; ++x)
        Row[x] = Table[Row[x]];
}

namespace {

// Planes First .. Last - 1, plane by plane, row by row (the order the
// progress steps come in with one thread).
void MapPlanes(TPixelArray& Planes, int First, int Last, int Width, int Height,
               const TToneTable& Table, TProgressCounter& Progress)
{
    if (Height <= 0)
        return;
    const uint16_t* table = Table.data();
    ForEachRow(Progress, (Last - First) * Height, Width, [&](int index) {
        // With First 0 and Height 100, index 250 is row 50 of plane 2.
        MapRowThroughTable(Planes.Row(First + index / Height, index % Height), table, Width);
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
