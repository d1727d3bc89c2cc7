#include "ImpulseRemoval.h"

#include "common/Passes.h"

#include <algorithm>
#include <cstdlib>

namespace ImpulseRemoval {

namespace {

inline bool IsImpulse(int left, int centre, int right, int limit)
{
    const bool extreme = (centre < left && centre < right) || (centre > left && centre > right);
    return extreme && std::abs(left + right - 2 * centre) < limit;
}

// Columns of the vertical pass are handled in strips so that each row of a
// strip is read once per step down; every column still sees exactly the
// sequence of values of a column-by-column walk.
constexpr int StripWidth = 128;

}  // namespace

void Remove(TPixelArray& Planes, int Plane, int Width, int Height, int Limit,
            TProgressCounter* Progress, int64_t LineStep)
{
    const TRunContext& run = Progress ? Progress->Run() : TRunContext::Serial();
    // Each row, and then each column, is a walk that reads what it has just
    // written, so a line stays on one thread; the lines are independent.
    ForEachRow(run, Height, Width, [&](int y) {
        uint16_t* s = Planes.Row(Plane, y);
        for (int x = 1; x + 1 < Width; ++x) {
            const int left = s[x - 1];
            const int right = s[x + 1];
            if (IsImpulse(left, s[x], right, Limit))
                s[x] = static_cast<uint16_t>((left + right) >> 1);
        }
        if (Progress && LineStep != 0)
            Progress->Step(LineStep);
    });

    ForEachColumnStrip(run, Width, Height, StripWidth, [&](int x0, int x1) {
        for (int y = 1; y + 1 < Height; ++y) {
            const uint16_t* above = Planes.Row(Plane, y - 1);
            uint16_t* centre = Planes.Row(Plane, y);
            const uint16_t* below = Planes.Row(Plane, y + 1);
            for (int x = x0; x < x1; ++x)
                if (IsImpulse(above[x], centre[x], below[x], Limit))
                    centre[x] = static_cast<uint16_t>((above[x] + below[x]) >> 1);
        }
        if (Progress && LineStep != 0)
            for (int x = x0; x < x1; ++x)
                Progress->Step(LineStep);
    });
}

}  // namespace ImpulseRemoval
