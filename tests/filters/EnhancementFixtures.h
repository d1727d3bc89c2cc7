// Small pictures and checks shared by the enhancement filter tests.
#pragma once

#include "AIDefinitions.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace Fixture {

// Planes of Height x Width with every sample of every plane at Value.
inline TPixelArray Flat(int Width, int Height, uint16_t Value)
{
    TPixelArray planes(Height, Width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                planes(p, y, x) = Value;
    return planes;
}

// A busy but deterministic picture: a different value pattern per plane.
inline TPixelArray Pattern(int Width, int Height)
{
    TPixelArray planes(Height, Width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                planes(p, y, x) = static_cast<uint16_t>((x * 517 + y * 1231 + p * 977 + x * y * 37) % 4096);
    return planes;
}

// Records every fraction a filter reports.
struct ProgressLog {
    std::vector<double> Fractions;
    TProgressEvent Event()
    {
        return [this](const void*, double f) { Fractions.push_back(f); };
    }
    // Reported at least once, never falling back, never above 1, and ending at exactly 1.
    void ExpectCompleteRun() const
    {
        ASSERT_FALSE(Fractions.empty());
        for (size_t i = 1; i < Fractions.size(); ++i)
            EXPECT_LE(Fractions[i - 1], Fractions[i]) << "at report " << i;
        EXPECT_GE(Fractions.front(), 0.0);
        EXPECT_EQ(Fractions.back(), 1.0);
    }
};

// The picture sizes at which lines and blocks get short: every filter must
// keep to its planes at each of them.
inline const std::vector<std::pair<int, int>>& SmallSizes()
{
    static const std::vector<std::pair<int, int>> sizes = {
        {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {1, 3}, {3, 3}, {5, 4}, {7, 9}, {2, 17},
        {17, 2}, {23, 25}, {31, 33}, {33, 31}, {47, 65}, {64, 96}, {97, 99}};
    return sizes;
}

// Runs Filter on a picture of Width x Height placed in planes with a margin
// of sentinel samples to the right and below, and checks that the filter
// wrote nothing outside its picture and nothing beyond 0..4095. It runs the
// filter again on planes of exactly the picture's size (where the sanitizer
// build catches any access past the end) and expects the same picture: a
// read outside the picture would have seen different samples in the two.
inline void ExpectStaysInside(int Width, int Height,
                              const std::function<void(TPixelArray&, int, int)>& Filter)
{
    constexpr uint16_t Sentinel = 0xBEEF;
    const int margin = 3;
    TPixelArray planes(Height + margin, Width + margin);
    const TPixelArray inside = Pattern(Width, Height);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height + margin; ++y)
            for (int x = 0; x < Width + margin; ++x)
                planes(p, y, x) = (y < Height && x < Width) ? inside(p, y, x) : Sentinel;
    Filter(planes, Width, Height);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height + margin; ++y)
            for (int x = 0; x < Width + margin; ++x) {
                if (y < Height && x < Width)
                    ASSERT_LE(planes(p, y, x), MaxSample) << Width << "x" << Height << " at " << p
                                                           << "," << y << "," << x;
                else
                    ASSERT_EQ(planes(p, y, x), Sentinel) << Width << "x" << Height << " at " << p
                                                         << "," << y << "," << x;
            }
    TPixelArray exact = inside;
    Filter(exact, Width, Height);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                ASSERT_EQ(exact(p, y, x), planes(p, y, x)) << Width << "x" << Height << " at " << p
                                                           << "," << y << "," << x;
}

}  // namespace Fixture
