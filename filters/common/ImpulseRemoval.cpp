#include "ImpulseRemoval.h"

#include "Vectorize.h"

#include "common/Passes.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ImpulseRemoval {

namespace {

// Columns of the vertical pass are handled in strips so that each row of a
// strip is read once per step down (wide enough that each step down pays for
// its jump to another page); every column still sees exactly the
// sequence of values of a column-by-column walk.
constexpr int StripWidth = 256;
// Rows of the horizontal pass are handled in groups of this many, turned on
// their side so that the walk along the rows runs on all rows of the group
// at once.
constexpr int GroupRows = 16;

// One step of the walk along Count lines side by side: Centre[i] lies between
// Before[i] (already walked) and After[i]. Without branches, so that the
// lines run as vector lanes.
[[gnu::always_inline]] inline void Step(const uint16_t* __restrict Before,
                                        uint16_t* __restrict Centre,
                                        const uint16_t* __restrict After, int Count, int Limit)
{
#pragma GCC ivdep
    for (int i = 0; i < Count; ++i) {
        const int left = Before[i], centre = Centre[i], right = After[i];
        const int low = std::min(left, right), high = std::max(left, right);
        const bool extreme = (centre < low) | (centre > high);
        const int bend = left + right - 2 * centre;
        const bool small = (bend < Limit) & (-bend < Limit);
        Centre[i] = static_cast<uint16_t>((extreme & small) ? (left + right) >> 1 : centre);
    }
}

// Step on Count lines of rows, out of line so that what __restrict says of
// the three rows holds in the vectorised loop.
[[gnu::always_inline]] inline void StepRowsBody(const uint16_t* __restrict Before,
                                                uint16_t* __restrict Centre,
                                                const uint16_t* __restrict After, int Count,
                                                int Limit)
{
    Step(Before, Centre, After, Count, Limit);
}

// The AVX-512 form of the branch-free step does not vectorise with this
// compiler, so AVX2 is the best form here and below.
PICTOREL_VECTOR_CLONES(StepRows, StepRowsBody, Avx2)

// The vertical pass on columns [First, End), the rows top to bottom.
void WalkColumns(TPixelArray& Planes, int Plane, int Height, int First, int End, int Limit)
{
    for (int y = 1; y + 1 < Height; ++y)
        StepRows(Planes.Row(Plane, y - 1) + First, Planes.Row(Plane, y) + First,
                 Planes.Row(Plane, y + 1) + First, End - First, Limit);
}

// The horizontal pass on GroupRows rows from First: the rows are copied into
// Turned with column x at Turned[x x GroupRows], walked along x all at once,
// and copied back.
[[gnu::always_inline]] inline void WalkRowGroupBody(TPixelArray& Planes, int Plane, int Width,
                                                    int First, int Limit, uint16_t* Turned)
{
    for (int r = 0; r < GroupRows; ++r) {
        const uint16_t* row = Planes.Row(Plane, First + r);
        for (int x = 0; x < Width; ++x)
            Turned[x * GroupRows + r] = row[x];
    }
    for (int x = 1; x + 1 < Width; ++x) {
        uint16_t* centre = Turned + x * GroupRows;
        Step(centre - GroupRows, centre, centre + GroupRows, GroupRows, Limit);
    }
    for (int r = 0; r < GroupRows; ++r) {
        uint16_t* row = Planes.Row(Plane, First + r);
        for (int x = 1; x + 1 < Width; ++x)
            row[x] = Turned[x * GroupRows + r];
    }
}

PICTOREL_VECTOR_CLONES(WalkRowGroup, WalkRowGroupBody, Avx2)

// The horizontal pass on one row, left to right.
void WalkRow(uint16_t* Row, int Width, int Limit)
{
    for (int x = 1; x + 1 < Width; ++x)
        Step(Row + x - 1, Row + x, Row + x + 1, 1, Limit);
}

}  // namespace

void Remove(TPixelArray& Planes, int Plane, int Width, int Height, int Limit,
            TProgressCounter* Progress, int64_t LineStep)
{
    const TRunContext& run = Progress ? Progress->Run() : TRunContext::Serial();
    auto stepRows = [&](int rows) {
        if (Progress && LineStep != 0)
            for (int i = 0; i < rows; ++i)
                Progress->Step(LineStep);
    };
    // Each row, and then each column, is a walk that reads what it has just
    // written, so a line stays on one thread; the lines are independent.
    const int groups = Width >= 3 ? Height / GroupRows : 0;
    auto makeTurned = [&] { return std::vector<uint16_t>(static_cast<size_t>(Width) * GroupRows); };
    ForEachRowWithScratch(run, groups, int64_t(GroupRows) * Width, makeTurned,
                          [&](int group, std::vector<uint16_t>& turned) {
        WalkRowGroup(Planes, Plane, Width, group * GroupRows, Limit, turned.data());
        stepRows(GroupRows);
    });
    ForEachRow(run, Height - groups * GroupRows, Width, [&](int i) {
        WalkRow(Planes.Row(Plane, groups * GroupRows + i), Width, Limit);
        stepRows(1);
    });

    ForEachColumnStrip(run, Width, Height, StripWidth, [&](int x0, int x1) {
        WalkColumns(Planes, Plane, Height, x0, x1, Limit);
        if (Progress && LineStep != 0)
            for (int x = x0; x < x1; ++x)
                Progress->Step(LineStep);
    });
}

}  // namespace ImpulseRemoval
