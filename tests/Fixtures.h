// Small deterministic pictures, a progress recorder and the picture-bounds
// check shared by the filter tests.
#pragma once

#include "Planes.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace Fixture {

using TRgb = std::array<int, 3>;

// Planes of Height x Width with every pixel the colour (Red, Green, Blue).
inline TPixelArray Flat(int Width, int Height, int Red, int Green, int Blue)
{
    TPixelArray planes(Height, Width);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            planes(0, y, x) = static_cast<uint16_t>(Red);
            planes(1, y, x) = static_cast<uint16_t>(Green);
            planes(2, y, x) = static_cast<uint16_t>(Blue);
        }
    return planes;
}

inline TPixelArray Flat(int Width, int Height, int Grey)
{
    return Flat(Width, Height, Grey, Grey, Grey);
}

inline TPixelArray Flat(int Width, int Height, TRgb Colour)
{
    return Flat(Width, Height, Colour[0], Colour[1], Colour[2]);
}

// One row of the given pixels.
inline TPixelArray Pixels(const std::vector<TRgb>& Row)
{
    TPixelArray planes(1, static_cast<int>(Row.size()));
    for (size_t x = 0; x < Row.size(); ++x)
        for (int p = 0; p < 3; ++p)
            planes(p, 0, static_cast<int>(x)) = static_cast<uint16_t>(Row[x][p]);
    return planes;
}

inline TRgb At(const TPixelArray& Planes, int Y, int X)
{
    return {Planes(0, Y, X), Planes(1, Y, X), Planes(2, Y, X)};
}

// The next value of a fixed xorshift sequence, for grain that is the same on
// every run.
inline uint32_t NextGrain(uint32_t& State)
{
    State ^= State << 13;
    State ^= State >> 17;
    State ^= State << 5;
    return State;
}

// A texture with edges, different in every plane, covering 0..4095.
inline TPixelArray Textured(int Width, int Height)
{
    TPixelArray planes(Height, Width);
    uint32_t state = 2463534242u;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                const uint32_t grain = NextGrain(state);
                const int base = ((x + 2 * y + p) % 5) * 900;
                planes(p, y, x) = static_cast<uint16_t>(ClampSample(base + int(grain % 400) - 100));
            }
    return planes;
}

// Planes of Width x Height whose sample at (p, y, x) is Sample(p, y, x),
// asked plane by plane and row by row, so that a sample drawn from a running
// sequence (NextGrain) is the same on every run.
template <class TSample>
TPixelArray Drawn(int Width, int Height, TSample&& Sample)
{
    TPixelArray planes(Height, Width);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                planes(p, y, x) = static_cast<uint16_t>(Sample(p, y, x));
    return planes;
}

// The weights of a woven pattern: the sample at (p, y, x) is
// (x * X + y * Y + p * Plane + x * y * Cross) mod 4096, busy and
// deterministic, different in every plane.
struct TWeave {
    int X, Y, Plane, Cross;
};

inline TPixelArray Woven(int Width, int Height, TWeave Weave)
{
    return Drawn(Width, Height, [Weave](int p, int y, int x) {
        return (x * Weave.X + y * Weave.Y + p * Weave.Plane + x * y * Weave.Cross) % 4096;
    });
}

// A busy but deterministic picture: a different value pattern per plane.
inline TPixelArray Pattern(int Width, int Height)
{
    return Woven(Width, Height, {517, 1231, 977, 37});
}

// Different ramps in the three planes, with a fixed grain so that
// neighbouring pixels differ in colour; all samples within 0..4095.
inline TPixelArray Colourful(int Width, int Height)
{
    TPixelArray planes(Height, Width);
    uint32_t state = 2463534242u;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int p = 0; p < 3; ++p) {
                const uint32_t grain = NextGrain(state);
                const int base = (p == 0   ? x * 4095 / Width
                                  : p == 1 ? y * 4095 / Height
                                           : 4095 - x * 2000 / Width);
                planes(p, y, x) = static_cast<uint16_t>(ClampSample(base + int(grain % 601) - 300));
            }
    return planes;
}

// The message of the TError that Call throws, or "no error" when it throws
// none.
template <class TError>
std::string Refusal(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const TError& e) {
        return e.what();
    }
    return "no error";
}

// Records every fraction a filter reports.
struct TProgressLog {
    std::vector<double> Fractions;
    TProgressEvent Event()
    {
        return [this](const void*, double Fraction) { Fractions.push_back(Fraction); };
    }
    // Reported at least once, never falling back, never below 0, and ending
    // at exactly 1.
    void ExpectCompleteRun() const
    {
        ASSERT_FALSE(Fractions.empty());
        for (size_t i = 1; i < Fractions.size(); ++i)
            EXPECT_LE(Fractions[i - 1], Fractions[i]) << "at report " << i;
        EXPECT_GE(Fractions.front(), 0.0);
        EXPECT_EQ(Fractions.back(), 1.0);
    }
    // The same, in exactly ExpectedReports reports.
    void ExpectCompleteRun(size_t ExpectedReports) const
    {
        ASSERT_EQ(Fractions.size(), ExpectedReports);
        ExpectCompleteRun();
    }
    // Every report above the one before.
    bool Rising() const
    {
        for (size_t i = 1; i < Fractions.size(); ++i)
            if (Fractions[i] <= Fractions[i - 1])
                return false;
        return true;
    }
};

// Runs a new TFilter, reporting to a progress log, on Pattern(w, h) of each
// of Sizes with the arguments Args after the size, and expects a complete run
// of reports each time.
template <class TFilter, class... TArgs>
void ExpectCompleteRuns(std::initializer_list<std::pair<int, int>> Sizes, const TArgs&... Args)
{
    for (const auto& [w, h] : Sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        TProgressLog log;
        TFilter filter;
        filter.OnProgress = log.Event();
        TPixelArray planes = Pattern(w, h);
        filter.Apply(planes, w, h, Args...);
        log.ExpectCompleteRun();
    }
}

// The picture sizes at which lines and blocks get short: every filter must
// keep to its planes at each of them.
inline const std::vector<std::pair<int, int>>& SmallSizes()
{
    static const std::vector<std::pair<int, int>> sizes = {
        {1, 1},  {1, 2},  {2, 1},   {2, 2},   {3, 1},   {1, 3},   {3, 3},   {5, 4},  {7, 9},
        {2, 17}, {17, 2}, {23, 25}, {31, 33}, {33, 31}, {47, 65}, {64, 96}, {97, 99}};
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
                    ASSERT_LE(planes(p, y, x), MaxSample)
                        << Width << "x" << Height << " at " << p << "," << y << "," << x;
                else
                    ASSERT_EQ(planes(p, y, x), Sentinel)
                        << Width << "x" << Height << " at " << p << "," << y << "," << x;
            }
    TPixelArray exact = inside;
    Filter(exact, Width, Height);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x)
                ASSERT_EQ(exact(p, y, x), planes(p, y, x))
                    << Width << "x" << Height << " at " << p << "," << y << "," << x;
}

}  // namespace Fixture
