#include "common/EdgeDirectedDoubling.h"

#include "Vectorize.h"

namespace EdgeDirectedDoubling {

namespace {

void Step(TProgressCounter* Progress, int64_t Steps)
{
    if (Progress && Steps != 0)
        Progress->Step(Steps);
}

// The three kinds of odd cells, one grid row at a time: plain loops over the
// cells of the row (reading cells of the other parity only), which the
// compiler runs as vector operations on the machine's best instruction set.
// The cells of one parity are every other sample, which the compiler's cost
// model would leave scalar although the vector form is faster.

// Pick on 16-bit values (sums of four samples of 0..4095 stay below 2^16),
// which keeps the vector lanes narrow.
[[gnu::always_inline]] inline uint16_t Pick16(uint16_t A, uint16_t B, uint16_t D, uint16_t E)
{
    const uint16_t mean = uint16_t(uint16_t(A + B + D + E) >> 2);
    const uint16_t low = std::max(std::min(A, B), std::min(D, E));
    const uint16_t high = std::min(std::max(A, B), std::max(D, E));
    const uint16_t towardHigh = uint16_t(std::max(mean, high) - std::min(mean, high));
    const uint16_t towardLow = uint16_t(std::max(mean, low) - std::min(mean, low));
    return uint16_t(uint16_t(mean + (towardHigh >= towardLow ? high : low)) >> 1);
}

// Centres: Count cells (2 x + 1) of a grid row between the even rows Top and
// Bottom.
[[gnu::always_inline]] inline void CentresBody(const uint16_t* __restrict Top,
                                               const uint16_t* __restrict Bottom,
                                               uint16_t* __restrict To, int Count)
{
    for (int x = 0; x < Count; ++x)
        To[2 * x + 1] = Pick16(Top[2 * x], Top[2 * x + 2], Bottom[2 * x], Bottom[2 * x + 2]);
}

// Cells (2 x + 1), x < Count, of an even grid row between its even cells and
// the centres above and below.
[[gnu::always_inline]] inline void RowCellsBody(const uint16_t* __restrict Above, uint16_t* Cells,
                                                const uint16_t* __restrict Below, int Count)
{
#pragma GCC ivdep
    for (int x = 0; x < Count; ++x)
        Cells[2 * x + 1] =
            Pick16(Above[2 * x + 1], Cells[2 * x], Cells[2 * x + 2], Below[2 * x + 1]);
}

// Cells (2 x), 1 <= x < End, of an odd grid row between its centres and the
// even rows above and below.
[[gnu::always_inline]] inline void ColumnCellsBody(const uint16_t* __restrict Above,
                                                   uint16_t* Cells,
                                                   const uint16_t* __restrict Below, int End)
{
#pragma GCC ivdep
    for (int x = 1; x < End; ++x)
        Cells[2 * x] = Pick16(Above[2 * x], Cells[2 * x - 1], Cells[2 * x + 1], Below[2 * x]);
}

PICTOREL_VECTOR_CLONES(Centres, CentresBody, Avx512, gnu::optimize("vect-cost-model=unlimited"))
PICTOREL_VECTOR_CLONES(RowCells, RowCellsBody, Avx512, gnu::optimize("vect-cost-model=unlimited"))
PICTOREL_VECTOR_CLONES(ColumnCells, ColumnCellsBody, Avx512,
                       gnu::optimize("vect-cost-model=unlimited"))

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
        Centres(top, bottom, to, Width - 1);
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
        RowCells(above, cells, below, Width - 1);
        cells[lastColumn] = cells[lastColumn - 1];
        Step(Progress, RowStep);
    });

    ForEachRow(Run, Height - 1, samples, [&](int y) {
        const uint16_t* above = row(2 * y);
        const uint16_t* below = row(2 * y + 2);
        uint16_t* cells = row(2 * y + 1);
        ColumnCells(above, cells, below, Width);
        cells[0] = above[0];
        Step(Progress, RowStep);
    });
    for (int x = 0; x < Width; ++x)
        row(lastRow)[2 * x] = row(lastRow - 1)[2 * x];
}

}  // namespace EdgeDirectedDoubling
