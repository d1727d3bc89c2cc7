// The pass shapes of the filters, on top of the row-range helpers of
// RunContext.h: a row pass that counts several progress steps per row, and a
// column pass split into strips of whole columns.
#pragma once

#include "Planes.h"

#include <algorithm>
#include <cstdint>

// Body(row) for every row; Step progress steps after each row (none when Step
// is 0). Rows must not read what other rows write.
template <typename Body>
void ForEachRowStepping(TProgressCounter& Progress, int64_t Step, int Rows, int64_t SamplesPerRow,
                        Body&& body)
{
    ForEachRow(Progress.Run(), Rows, SamplesPerRow, [&](int row) {
        body(row);
        if (Step != 0)
            Progress.Step(Step);
    });
}

// Body(First, End) for the column strips [First, End) of StripWidth columns
// (the last one narrower) of a Width x Height plane: a pass that walks down
// the columns, each column independent of the others. Cancel is checked per
// strip.
template <typename Body>
void ForEachColumnStrip(const TRunContext& Run, int Width, int Height, int StripWidth, Body&& body)
{
    if (Width <= 0 || StripWidth <= 0)
        return;
    const int strips = (Width + StripWidth - 1) / StripWidth;
    ForEachRow(Run, strips, static_cast<int64_t>(StripWidth) * std::max(Height, 1), [&](int strip) {
        const int first = strip * StripWidth;
        body(first, std::min(Width, first + StripWidth));
    });
}
