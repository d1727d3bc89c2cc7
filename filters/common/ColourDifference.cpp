/*
 * Turns rows of red, green and blue in place into a brightness and two differences, and back
 * again. Split and Merge hand their row function to EveryRow, which gives it the same row of all
 * three planes; their overloads differ in where the run context comes from and whether progress is
 * reported.
 */
#include "ColourDifference.h"

namespace ColourDifference {

void SplitRow(uint16_t* Red, uint16_t* Green, uint16_t* Blue, int Width)
{
    for (int x = 0; x < Width; ++x) {
        const int r = Red[x];
        const int g = Green[x];
        const int y = (r + g + Blue[x]) / 3;
        Red[x] = static_cast<uint16_t>(y);
        // The offset keeps the stored value from going negative: for samples of 0..MaxSample, y -
        // r falls no lower than about -2/3 of MaxSample.
        Green[x] = static_cast<uint16_t>(y - r + MaxSample);
        Blue[x] = static_cast<uint16_t>(y - g + MaxSample);
    }
}

void MergeRow(uint16_t* Brightness, uint16_t* RedDifference, uint16_t* GreenDifference, int Width)
{
    for (int x = 0; x < Width; ++x) {
        const int y = Brightness[x];
        const int r = ClampSample(y + MaxSample - RedDifference[x]);
        const int g = ClampSample(y + MaxSample - GreenDifference[x]);
        Brightness[x] = static_cast<uint16_t>(r);
        RedDifference[x] = static_cast<uint16_t>(g);
        // Blue is rebuilt from the sum, so it lacks the remainder dropped by the division by 3:
        // 10, 20, 32 gives y = 20 and comes back as 10, 20, 30.
        GreenDifference[x] = static_cast<uint16_t>(ClampSample(3 * y - r - g));
    }
}

namespace {

template <typename RowFunction>
void EveryRow(TPixelArray& Planes, int Width, int Height, const TRunContext& Run,
              TProgressCounter* Progress, int64_t RowStep, RowFunction&& rowFunction)
{
    ForEachRow(Run, Height, 3 * static_cast<int64_t>(Width), [&](int row) {
        rowFunction(Planes.Row(0, row), Planes.Row(1, row), Planes.Row(2, row), Width);
        if (Progress && RowStep != 0)
            Progress->Step(RowStep);
    });
}

// Without a counter there is no run context to borrow, so the rows run serially.
const TRunContext& RunOf(const TProgressCounter* Progress)
{
    return Progress ? Progress->Run() : TRunContext::Serial();
}

}  // namespace

void Split(TPixelArray& Planes, int Width, int Height, TProgressCounter* Progress, int64_t RowStep)
{
    EveryRow(Planes, Width, Height, RunOf(Progress), Progress, RowStep, SplitRow);
}

void Merge(TPixelArray& Planes, int Width, int Height, TProgressCounter* Progress, int64_t RowStep)
{
    EveryRow(Planes, Width, Height, RunOf(Progress), Progress, RowStep, MergeRow);
}

void Split(TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    EveryRow(Planes, Width, Height, Run, nullptr, 0, SplitRow);
}

void Merge(TPixelArray& Planes, int Width, int Height, const TRunContext& Run)
{
    EveryRow(Planes, Width, Height, Run, nullptr, 0, MergeRow);
}

}  // namespace ColourDifference
