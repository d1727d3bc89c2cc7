#include "common/EdgeDirectedDoubling.h"

namespace EdgeDirectedDoubling {

namespace {

void Step(TProgressCounter* Progress, int64_t Steps)
{
    if (Progress && Steps != 0)
        Progress->Step(Steps);
}

}  // namespace

void PlaceSharpened(const uint16_t* Source, ptrdiff_t SourceStride, int Width, int Height,
                    uint16_t* Grid, ptrdiff_t GridStride, const TRunContext& Run,
                    TProgressCounter* Progress, int64_t PlaceStep, int64_t SharpenStep)
{
    ForEachRow(Run, Height, Width, [&](int y) {
        const uint16_t* from = Source + y * SourceStride;
        uint16_t* to = Grid + 2 * y * GridStride;
        for (int x = 0; x < Width; ++x)
            to[2 * x] = from[x];
        Step(Progress, PlaceStep);
    });
    // The sharpening reads the source only, so its rows are independent.
    ForEachRow(Run, std::max(Height - 2, 0), 5 * int64_t(Width), [&](int inner) {
        const int y = inner + 1;
        const uint16_t* row = Source + y * SourceStride;
        const uint16_t* above = row - SourceStride;
        const uint16_t* below = row + SourceStride;
        uint16_t* to = Grid + 2 * y * GridStride;
        for (int x = 1; x + 1 < Width; ++x) {
            const int m = (above[x] + row[x - 1] + row[x + 1] + below[x]) >> 2;
            to[2 * x] = static_cast<uint16_t>(ClampSample(2 * row[x] - m));
        }
        Step(Progress, SharpenStep);
    });
}

// Each pass writes cells that no other row of the same pass reads (centres
// read even cells; row cells read even cells and centres; column cells read
// even cells and row cells), so the rows of a pass are independent.
void FillOddCells(uint16_t* Grid, ptrdiff_t GridStride, int Width, int Height,
                  const TRunContext& Run, TProgressCounter* Progress, int64_t RowStep)
{
    if (Width <= 0 || Height <= 0)
        return;
    auto row = [&](int y) { return Grid + y * GridStride; };
    const int lastRow = 2 * Height - 1;
    const ptrdiff_t lastColumn = 2 * static_cast<ptrdiff_t>(Width) - 1;
    const int64_t samples = 4 * int64_t(Width);

    ForEachRow(Run, Height - 1, samples, [&](int y) {
        const uint16_t* top = row(2 * y);
        const uint16_t* bottom = row(2 * y + 2);
        uint16_t* to = row(2 * y + 1);
        for (int x = 0; x + 1 < Width; ++x)
            to[2 * x + 1] = static_cast<uint16_t>(
                Pick(top[2 * x], top[2 * x + 2], bottom[2 * x], bottom[2 * x + 2]));
        to[lastColumn] = top[lastColumn - 1];
        Step(Progress, RowStep);
    });
    for (int x = 0; x < Width; ++x) {
        row(lastRow)[2 * x + 1] = row(lastRow - 1)[2 * x];
        row(0)[2 * x + 1] = row(0)[2 * x];
    }

    ForEachRow(Run, Height - 1, samples, [&](int i) {
        const int y = i + 1;
        const uint16_t* above = row(2 * y - 1);
        const uint16_t* below = row(2 * y + 1);
        uint16_t* cells = row(2 * y);
        for (int x = 0; x + 1 < Width; ++x)
            cells[2 * x + 1] = static_cast<uint16_t>(
                Pick(above[2 * x + 1], cells[2 * x], cells[2 * x + 2], below[2 * x + 1]));
        cells[lastColumn] = cells[lastColumn - 1];
        Step(Progress, RowStep);
    });

    ForEachRow(Run, Height - 1, samples, [&](int y) {
        const uint16_t* above = row(2 * y);
        const uint16_t* below = row(2 * y + 2);
        uint16_t* cells = row(2 * y + 1);
        for (int x = 1; x < Width; ++x)
            cells[2 * x] = static_cast<uint16_t>(
                Pick(above[2 * x], cells[2 * x - 1], cells[2 * x + 1], below[2 * x]));
        cells[0] = above[0];
        Step(Progress, RowStep);
    });
    for (int x = 0; x < Width; ++x)
        row(lastRow)[2 * x] = row(lastRow - 1)[2 * x];
}

}  // namespace EdgeDirectedDoubling
