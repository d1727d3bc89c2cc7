// 4096-entry tone tables, indexed by a 12-bit sample, and the pass that runs
// the samples of a plane through one. Tables live on the stack of the call
// that builds them (8 KB each); nothing is cached between calls.
#pragma once

#include "Planes.h"

#include <array>
#include <cstdint>

constexpr int ToneTableSize = 4096;
using TToneTable = std::array<uint16_t, ToneTableSize>;

// Row[x] = Table[Row[x]] for x in 0 .. Width - 1. The lookups are scalar
// (a vector gather is slower here), so the row is read and written four
// samples to a 64-bit word, which halves the loads and stores beside the
// table lookups themselves.
void MapRowThroughTable(uint16_t* Row, const uint16_t* Table, int Width);

// Every sample s of plane Plane (0 red, 1 green, 2 blue) becomes Table[s],
// row by row; one progress step per row. The rows run on the threads of
// Progress's run context. The samples must be 0..4095 and the
// table's values too.
void MapPlane(TPixelArray& Planes, int Plane, int Width, int Height, const TToneTable& Table,
              TProgressCounter& Progress);

// MapPlane on plane 0, then 1, then 2.
void MapAllPlanes(TPixelArray& Planes, int Width, int Height, const TToneTable& Table,
                  TProgressCounter& Progress);
