#include "ArtifactRemoval.h"

#include "Vectorize.h"

#include "common/ColourDifference.h"
#include "common/ImpulseRemoval.h"
#include "common/Passes.h"
#include "common/RowLoop.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// A boundary step whose half is this large or larger is taken for a real
// edge and left alone; so is a ripple whose |L + R - 2 C| reaches it.
constexpr int ArtifactLimit = 512;
constexpr int BlockSize = 8;
// Columns of the vertical passes are handled in strips of this many, row by
// row; every column still sees the values of a column-by-column walk.
constexpr int StripWidth = 128;

// Rows of the horizontal deblocking are handled in groups of this many,
// turned on their side, so that each boundary is treated on all rows of the
// group at once.
constexpr int GroupRows = 16;

// The boundary ramps (see DeblockRows) on GroupRows rows at once: the rows
// are copied into Turned with column x at Turned[x x GroupRows], treated
// boundary by boundary as vector lanes, and copied back. An untreated row
// ramps by 0.
[[gnu::always_inline]] inline void DeblockRowGroupBody(uint16_t* const* Rows, int Blocks,
                                                       uint16_t* Turned)
{
    const int columns = BlockSize * (Blocks - 1);
    for (int r = 0; r < GroupRows; ++r)
        for (int x = 0; x < columns; ++x)
            Turned[x * GroupRows + r] = Rows[r][x];
    for (int k = 1; k <= Blocks - 2; ++k) {
        const int b = BlockSize * k;
        const uint16_t* before = Turned + (b - 1) * GroupRows;
        const uint16_t* after = Turned + b * GroupRows;
        int left[GroupRows];
        int right[GroupRows];
        for (int r = 0; r < GroupRows; ++r) {
            const int mid = (before[r] + after[r]) >> 1;
            const int step = mid - before[r];
            const bool treated = step < ArtifactLimit && -step < ArtifactLimit;
            left[r] = treated ? step : 0;
            right[r] = treated ? mid - after[r] : 0;
        }
        for (int i = 0; i < BlockSize; ++i) {
            uint16_t* s = Turned + (b - BlockSize + i) * GroupRows;
            for (int r = 0; r < GroupRows; ++r)
                s[r] = static_cast<uint16_t>(ClampSample(s[r] + i * left[r] / 12));
        }
        for (int i = 0; i < BlockSize; ++i) {
            uint16_t* s = Turned + (b + BlockSize - 1 - i) * GroupRows;
            for (int r = 0; r < GroupRows; ++r)
                s[r] = static_cast<uint16_t>(ClampSample(s[r] + i * right[r] / 12));
        }
    }
    for (int r = 0; r < GroupRows; ++r)
        for (int x = 0; x < columns; ++x)
            Rows[r][x] = Turned[x * GroupRows + r];
}

PICTOREL_VECTOR_CLONES(DeblockRowGroup, DeblockRowGroupBody, Avx512)

// Samples[i] += Step x Steps[i] div 12 for Count samples, clamped.
PICTOREL_ROW_FUNCTION void Ramp(uint16_t* __restrict Samples, const int* __restrict Steps, int Step,
                                int Count)
{
    ForEachInRow(Count, [&](int i) {
        Samples[i] = static_cast<uint16_t>(ClampSample(Samples[i] + Step * Steps[i] / 12));
    });
}

// The 3 x 3 mean (div 9) of the inner samples of a row from its source rows.
PICTOREL_ROW_FUNCTION void MeanOfNine(const uint16_t* __restrict Above,
                                      const uint16_t* __restrict Centre,
                                      const uint16_t* __restrict Below, uint16_t* __restrict Out,
                                      int Width)
{
    ForEachInRow(Width - 2, [&](int i) {
        const int x = i + 1;
        const int sum = Above[x - 1] + Above[x] + Above[x + 1] + Centre[x - 1] + Centre[x] +
                        Centre[x + 1] + Below[x - 1] + Below[x] + Below[x + 1];
        Out[x] = static_cast<uint16_t>(sum / 9);
    });
}

}  // namespace

void TArtifactRemoval::Apply(TPixelArray& Planes, int Width, int Height, bool Deblock, bool Dering,
                             bool FixChrominance)
{
    if (Width <= 0 || Height <= 0)
        return;
    const int64_t h = Height;
    const int64_t w = Width;
    int64_t total = 0;
    if (Deblock || Dering)
        total += 6 * h;
    if (Deblock)
        total += 9 * h + 9 * w;
    if (Dering)
        total += 6 * h + 6 * w;
    if (FixChrominance)
        total += 9 * h + 8 * (h + 4 * std::max<int64_t>(h - 2, 0));  // 49 h - 64 from 2 rows on
    TProgressCounter progress(OnProgress, this, total, *Run);

    if (Deblock || Dering) {
        TPixelArray input;
        input.SetSizeForOverwrite(Height, Width);
        for (int p = 0; p < 3; ++p)
            ForEachRow(progress, Height, Width, [&](int y) {
                const uint16_t* from = Planes.Row(p, y);
                std::copy(from, from + Width, input.Row(p, y));
            });
        if (Deblock) {
            for (int p = 0; p < 3; ++p)
                DeblockRows(Planes, p, Width, Height, progress);
            for (int p = 0; p < 3; ++p)
                DeblockColumns(Planes, p, Width, Height, progress);
        }
        if (Dering)
            for (int p = 0; p < 3; ++p)
                ImpulseRemoval::Remove(Planes, p, Width, Height, ArtifactLimit, &progress, 2);
        BlendWithInput(Planes, input, Width, Height, progress);
    }

    if (FixChrominance) {
        ColourDifference::Split(Planes, Width, Height, &progress, 3);
        TPlane<uint16_t> temporary;
        temporary.SetSize(Height, Width);
        for (int p = 1; p <= 2; ++p)
            SmoothDifferences(Planes, p, Width, Height, temporary, progress);
        ColourDifference::Merge(Planes, Width, Height, &progress, 6);
    }
}

// The boundary between blocks k - 1 and k (k = 1 .. blocks - 2; the one
// between the last two whole blocks is not treated). Only the left step
// DL = Mid - A gates both ramps.
void TArtifactRemoval::DeblockRows(TPixelArray& Planes, int Plane, int Width, int Height,
                                   TProgressCounter& Progress)
{
    const int blocks = Width >> 3;
    // Whole groups of rows turned on their side, the rest one row at a time.
    const int groups = blocks >= 3 ? Height / GroupRows : 0;
    auto makeTurned = [&] { return std::vector<uint16_t>(static_cast<size_t>(Width) * GroupRows); };
    ForEachRowWithScratch(Progress.Run(), groups, int64_t(GroupRows) * Width, makeTurned,
                          [&](int group, std::vector<uint16_t>& turned) {
        uint16_t* rows[GroupRows];
        for (int r = 0; r < GroupRows; ++r)
            rows[r] = Planes.Row(Plane, group * GroupRows + r);
        DeblockRowGroup(rows, blocks, turned.data());
        for (int r = 0; r < GroupRows; ++r)
            Progress.Step(3);
    });
    ForEachRowStepping(Progress, 3, Height - groups * GroupRows, Width, [&](int row) {
        uint16_t* s = Planes.Row(Plane, groups * GroupRows + row);
        for (int k = 1; k <= blocks - 2; ++k) {
            const int b = BlockSize * k;
            const int mid = (s[b - 1] + s[b]) >> 1;
            const int left = mid - s[b - 1];
            const int right = mid - s[b];
            if (std::abs(left) >= ArtifactLimit)
                continue;
            // Walking from the far end of each block toward the boundary, the
            // correction after i steps is (i x step) div 12: 0 at the far end,
            // 7 x step div 12 beside the boundary.
            for (int i = 0; i < BlockSize; ++i) {
                uint16_t& sample = s[b - BlockSize + i];
                sample = static_cast<uint16_t>(ClampSample(sample + i * left / 12));
            }
            for (int i = 0; i < BlockSize; ++i) {
                uint16_t& sample = s[b + BlockSize - 1 - i];
                sample = static_cast<uint16_t>(ClampSample(sample + i * right / 12));
            }
        }
    });
}

void TArtifactRemoval::DeblockColumns(TPixelArray& Planes, int Plane, int Width, int Height,
                                      TProgressCounter& Progress)
{
    const int blocks = Height >> 3;
    ForEachColumnStrip(Progress.Run(), Width, Height, StripWidth, [&](int x0, int x1) {
        const int n = x1 - x0;
        int up[StripWidth];
        int down[StripWidth];
        for (int k = 1; k <= blocks - 2; ++k) {
            const int b = BlockSize * k;
            const uint16_t* above = Planes.Row(Plane, b - 1) + x0;
            const uint16_t* below = Planes.Row(Plane, b) + x0;
            for (int i = 0; i < n; ++i) {
                const int mid = (above[i] + below[i]) >> 1;
                up[i] = mid - above[i];
                down[i] = mid - below[i];
                // An untreated column moves by 0: its samples stay as they
                // are, which keeps the loops below free of branches.
                if (std::abs(up[i]) >= ArtifactLimit)
                    up[i] = down[i] = 0;
            }
            for (int step = 0; step < BlockSize; ++step)
                Ramp(Planes.Row(Plane, b - BlockSize + step) + x0, up, step, n);
            for (int step = 0; step < BlockSize; ++step)
                Ramp(Planes.Row(Plane, b + BlockSize - 1 - step) + x0, down, step, n);
        }
        for (int i = 0; i < n; ++i)
            Progress.Step(3);
    });
}

// Deblocking and deringing keep a quarter of the input: (3 P + O) shr 2.
void TArtifactRemoval::BlendWithInput(TPixelArray& Planes, const TPixelArray& Input, int Width,
                                      int Height, TProgressCounter& Progress)
{
    for (int p = 0; p < 3; ++p)
        ForEachRow(Progress, Height, Width, [&](int y) {
            uint16_t* s = Planes.Row(p, y);
            const uint16_t* o = Input.Row(p, y);
            for (int x = 0; x < Width; ++x)
                s[x] = static_cast<uint16_t>((3 * s[x] + o[x]) >> 2);
        });
}

// Four 3 x 3 means, one after the other, over the inner samples of a
// colour-difference plane; the outermost rows and columns stay. The plane is
// copied into Temporary once, and the means then go back and forth between
// the two (their borders equal), ending in the plane. Each mean counts the
// steps of a copy and of the mean, as if it started from a fresh copy; all
// these blocks of steps are alike, so smoothing one plane after the other
// reports what taking the two planes' means in turn would.
void TArtifactRemoval::SmoothDifferences(TPixelArray& Planes, int Plane, int Width, int Height,
                                         TPlane<uint16_t>& Temporary, TProgressCounter& Progress)
{
    ForEachRow(Progress, Height, Width, [&](int y) {
        const uint16_t* from = Planes.Row(Plane, y);
        std::copy(from, from + Width, Temporary.Row(y));
    });
    for (int pass = 0; pass < 4; ++pass) {
        if (pass > 0)
            for (int y = 0; y < Height; ++y)
                Progress.Step(1);
        const bool intoTemporary = pass % 2 == 0;
        auto source = [&](int y) -> const uint16_t* {
            return intoTemporary ? Planes.Row(Plane, y) : Temporary.Row(y);
        };
        ForEachRowStepping(Progress, 4, std::max(Height - 2, 0), 9 * int64_t(Width), [&](int row) {
            const int y = row + 1;
            MeanOfNine(source(y - 1), source(y), source(y + 1),
                       intoTemporary ? Temporary.Row(y) : Planes.Row(Plane, y), Width);
        });
    }
}
