/*
 * Shades each pixel by how its blurred brightness differs from that of one diagonal neighbour.
 * Apply sums the blurred planes, turns the sums into a single relief plane and blends that plane
 * over all three colours. The relief is complete before Planes is written, and the sums are
 * released by then. The public Blur works in place and is not a step of Apply.
 */
#include "Emboss.h"

#include "common/Blend.h"
#include "common/BoxBlur.h"

void TEmboss::Apply(TPixelArray& Planes, int Width, int Height, int EmbossRadius,
                    int EmbossStrength, int EmbossType)
{
    if (Width <= 0 || Height <= 0)
        return;
    // Only the sum of the three blurred planes is needed; its working planes
    // are gone before the relief is built.
    std::vector<uint16_t> relief;
    {
        TPlaneBuffer<uint16_t> blurredSums(static_cast<size_t>(Width) * Height);
        {
            TProgressCounter progress(
                OnProgress, this,
                EmbossRadius < 1 ? 0 : BoxBlur::FourBoxBlurSteps(3, Width, Height, EmbossRadius),
                *Run);
            BoxBlur::BlurredSums(Planes, Width, Height, EmbossRadius, progress, blurredSums.data());
        }
        // BuildRelief indexes the vector directly, so it must already have its full size.
        relief.assign(static_cast<size_t>(Width) * static_cast<size_t>(Height), 0);
        BuildRelief(*Run, blurredSums.data(), Width, Height, EmbossRadius, EmbossType, relief);
    }
    BlendRelief(*Run, Planes, Width, Height, relief, EmbossStrength);
}

void TEmboss::Blur(TPixelArray& Planes, int Radius, int Width, int Height)
{
    if (Width <= 0 || Height <= 0 || Radius < 1)
        return;
    TProgressCounter progress(OnProgress, this, BoxBlur::FourBoxBlurSteps(3, Width, Height, Radius),
                              *Run);
    BoxBlur::FourBoxBlur(Planes, Width, Height, Radius, 100, progress);
}

// relief = (S(y, x) - S(neighbour)) x radius + 2048, clamped, S the sum of the
// blurred colour components. The row and the column without a neighbour
// copy their inner row and column, the row first, so the corner takes the
// value of its diagonal inner neighbour.
void TEmboss::BuildRelief(const TRunContext& Run, const uint16_t* BlurredSums, int Width,
                          int Height, int EmbossRadius, int EmbossType,
                          std::vector<uint16_t>& Relief)
{
    // Without this exit, a single row would make the border copy below read a row outside the
    // buffer, and a single column would do the same sideways.
    if (Width < 2 || Height < 2) {
        std::fill(Relief.begin(), Relief.end(), uint16_t(2048));
        return;
    }
    // A type outside the four listed values falls through to -1 for both steps and acts as UpLeft.
    const int dy = (EmbossType == BottomLeft || EmbossType == BottomRight) ? 1 : -1;
    const int dx = (EmbossType == UpRight || EmbossType == BottomRight) ? 1 : -1;
    // These ranges keep y + dy and x + dx inside the picture. With Height 4, dy = -1 computes rows
    // 1..3 against rows 0..2, and dy = 1 computes rows 0..2 against rows 1..3.
    const int firstRow = dy < 0 ? 1 : 0;
    const int lastRow = dy < 0 ? Height - 1 : Height - 2;
    const int firstColumn = dx < 0 ? 1 : 0;
    const int lastColumn = dx < 0 ? Width - 1 : Width - 2;
    const int64_t radius = EmbossRadius;

    ForEachRow(Run, lastRow - firstRow + 1, 3 * int64_t(Width), [&](int row) {
        const int y = firstRow + row;
        const uint16_t* here = BlurredSums + static_cast<size_t>(y) * Width;
        const uint16_t* there = BlurredSums + static_cast<size_t>(y + dy) * Width;
        uint16_t* relief = Relief.data() + static_cast<size_t>(y) * Width;
        for (int x = firstColumn; x <= lastColumn; ++x) {
            // Equal sums give 2048. Sums of 6000 here and 5900 there with radius 4 give 100 x 4 +
            // 2048 = 2448.
            const int64_t value = (int64_t(here[x]) - there[x + dx]) * radius + 2048;
            relief[x] =
                static_cast<uint16_t>(value < 0 ? 0 : (value > MaxSample ? MaxSample : value));
        }
    });

    // Needs the finished rows above. Subtracting dy steps back inside: row 0 copies row 1, or row
    // Height - 1 copies row Height - 2. Only the computed columns are copied, as the outer one is
    // still unset.
    const int missingRow = dy < 0 ? 0 : Height - 1;
    const uint16_t* inner = Relief.data() + static_cast<size_t>(missingRow - dy) * Width;
    std::copy(inner + firstColumn, inner + lastColumn + 1,
              Relief.data() + static_cast<size_t>(missingRow) * Width + firstColumn);
    const int missingColumn = dx < 0 ? 0 : Width - 1;
    // Runs over every row, including the one just copied, which fills the corner.
    for (int y = 0; y < Height; ++y) {
        uint16_t* relief = Relief.data() + static_cast<size_t>(y) * Width;
        relief[missingColumn] = relief[missingColumn - dx];
    }
}

void TEmboss::BlendRelief(const TRunContext& Run, TPixelArray& Planes, int Width, int Height,
                          const std::vector<uint16_t>& Relief, int EmbossStrength)
{
    // The three planes blend toward the same relief, so colour fades as the strength rises.
    for (int p = 0; p < 3; ++p)
        ForEachRow(Run, Height, Width, [&](int y) {
            Blend::RowByPercent(Planes.Row(p, y), Relief.data() + static_cast<size_t>(y) * Width,
                                Width, EmbossStrength);
        });
}
