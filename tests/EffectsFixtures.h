// Small deterministic pictures and a progress recorder for the special
// effects tests.
#pragma once

#include "AIDefinitions.h"

#include <gtest/gtest.h>

#include <vector>

namespace effects_test {

// Width comes first here, but TPixelArray is built as (height, width) and indexed (plane, y, x).
// The casts do not clamp: a negative sample wraps, -1 becoming 65535.
inline TPixelArray Flat(int width, int height, int red, int green, int blue)
{
    TPixelArray planes(height, width);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            planes(0, y, x) = static_cast<uint16_t>(red);
            planes(1, y, x) = static_cast<uint16_t>(green);
            planes(2, y, x) = static_cast<uint16_t>(blue);
        }
    return planes;
}

inline TPixelArray Flat(int width, int height, int grey) { return Flat(width, height, grey, grey, grey); }

// A texture with edges, different in every plane, covering 0..4095.
inline TPixelArray Textured(int width, int height)
{
    TPixelArray planes(height, width);
    // The seed is fixed, so a size gives the same picture on every call. It must not be 0, from
    // which xorshift never leaves.
    uint32_t state = 2463534242u;
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                const int base = ((x + 2 * y + p) % 5) * 900;
                // The remainder becomes an int before 100 is taken off, so the sum may go
                // negative: base 0 with grain 30 gives -70, which would wrap to 65466 if cast
                // unclamped.
                planes(p, y, x) = static_cast<uint16_t>(ClampSample(base + int(state % 400) - 100));
            }
    return planes;
}

// Compares only the top left width x height samples, so both arrays must cover at least that.
inline bool SamePlanes(const TPixelArray& a, const TPixelArray& b, int width, int height)
{
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (a(p, y, x) != b(p, y, x))
                    return false;
    return true;
}

// Records every reported fraction.
struct TProgressLog {
    std::vector<double> Fractions;
    TProgressEvent Event()
    {
        // The event holds a pointer to this log, which must stay in place while the event is in
        // use.
        return [this](const void*, double fraction) { Fractions.push_back(fraction); };
    }
    // Fractions never fall, and the last one is exactly 1.
    void ExpectCompleteRun(size_t expectedReports) const
    {
        // Ends this method on a wrong count, so with expectedReports of at least 1 back() never
        // meets an empty vector.
        ASSERT_EQ(Fractions.size(), expectedReports);
        for (size_t i = 1; i < Fractions.size(); ++i)
            EXPECT_LE(Fractions[i - 1], Fractions[i]);
        EXPECT_EQ(Fractions.back(), 1.0);
    }
};

}  // namespace effects_test
