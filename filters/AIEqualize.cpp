#include "AIEqualize.h"

#include <algorithm>

namespace {

constexpr int Levels = 4096;
// Colour differences in luminance mode are kept offset by this.
constexpr int DifferenceOffset = 4096;

// round(Level x Count / 4096), ties to even, from the exact product.
int64_t RankBoundary(int64_t Level, int64_t Count)
{
    const int64_t product = Level * Count;
    int64_t quotient = product >> 12;
    const int64_t remainder = product & (Levels - 1);
    if (remainder > Levels / 2 || (remainder == Levels / 2 && (quotient & 1) != 0))
        ++quotient;
    return quotient;
}

}  // namespace

void TAIEqualize::Apply(TPixelArray& Planes, int Width, int Height, int Channels, int Strength)
{
    if (Width <= 0 || Height <= 0 || (Channels != 0 && Channels != 1))
        return;
    Strength = std::clamp(Strength, 0, 100);
    TProgressCounter progress(OnProgress, this, Channels == 0 ? Levels : 3 * Levels);

    // The sort: one list per value through Links (heads 0..4095, then one
    // link per pixel in scan order), the plane's values in scan order in
    // Values.
    const size_t count = static_cast<size_t>(Width) * static_cast<size_t>(Height);
    std::vector<int32_t> links(Levels + count);
    std::vector<uint16_t> values(count);

    if (Channels == 0) {
        SplitLuminance(Planes, Width, Height);
        EqualizePlane(Planes, 0, Width, Height, Strength, links, values, progress);
        RecombineLuminance(Planes, Width, Height);
    } else {
        for (int p = 0; p < 3; ++p)
            EqualizePlane(Planes, p, Width, Height, Strength, links, values, progress);
    }
}

// Plane 0 takes L = (r + g + b) div 3, planes 1 and 2 the differences
// L - r and L - g offset by 4096.
void TAIEqualize::SplitLuminance(TPixelArray& Planes, int Width, int Height)
{
    for (int y = 0; y < Height; ++y) {
        uint16_t* r = Planes.Row(0, y);
        uint16_t* g = Planes.Row(1, y);
        uint16_t* b = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int red = r[x];
            const int green = g[x];
            const int luminance = (red + green + b[x]) / 3;
            r[x] = static_cast<uint16_t>(luminance);
            g[x] = static_cast<uint16_t>(luminance - red + DifferenceOffset);
            b[x] = static_cast<uint16_t>(luminance - green + DifferenceOffset);
        }
    }
}

// Counting sort through per-value lists, linear in the number of pixels.
// Each list runs from the last scanned pixel of its value to the first, so
// equal values are ranked in reverse scan order. Level l takes the ranks
// round(l N / 4096) .. round((l + 1) N / 4096) - 1.
void TAIEqualize::EqualizePlane(TPixelArray& Planes, int Plane, int Width, int Height,
                                int Strength, std::vector<int32_t>& Links,
                                std::vector<uint16_t>& Values, TProgressCounter& Progress)
{
    int32_t* heads = Links.data();
    int32_t* next = Links.data() + Levels;
    std::fill(heads, heads + Levels, -1);
    int32_t index = 0;
    for (int y = 0; y < Height; ++y) {
        const uint16_t* s = Planes.Row(Plane, y);
        for (int x = 0; x < Width; ++x, ++index) {
            const uint16_t v = s[x];
            Values[index] = v;
            next[index] = heads[v];
            heads[v] = index;
        }
    }

    // Walk the lists in rising value while the levels take their ranks. A
    // pixel's value is that of the list it is found in, so the new value
    // can be written straight back into Values.
    const int64_t count = static_cast<int64_t>(Width) * Height;
    int value = 0;
    int32_t pixel = heads[0];
    int64_t start = 0;
    for (int level = 0; level < Levels; ++level) {
        const int64_t end = RankBoundary(level + 1, count);
        for (int64_t rank = start; rank < end; ++rank) {
            while (pixel < 0)
                pixel = heads[++value];
            const int32_t following = next[pixel];
            Values[pixel] = static_cast<uint16_t>(((100 - Strength) * value + Strength * level) / 100);
            pixel = following;
        }
        start = end;
        Progress.Step(1);
    }

    index = 0;
    for (int y = 0; y < Height; ++y) {
        uint16_t* s = Planes.Row(Plane, y);
        std::copy(Values.data() + index, Values.data() + index + Width, s);
        index += Width;
    }
}

// r = clamp(L' - (plane 1 - 4096)), g likewise from plane 2, and
// b = clamp(3 L' - r - g) from the clamped r and g.
void TAIEqualize::RecombineLuminance(TPixelArray& Planes, int Width, int Height)
{
    for (int y = 0; y < Height; ++y) {
        uint16_t* l = Planes.Row(0, y);
        uint16_t* dr = Planes.Row(1, y);
        uint16_t* dg = Planes.Row(2, y);
        for (int x = 0; x < Width; ++x) {
            const int luminance = l[x];
            const int red = ClampSample(luminance - (dr[x] - DifferenceOffset));
            const int green = ClampSample(luminance - (dg[x] - DifferenceOffset));
            l[x] = static_cast<uint16_t>(red);
            dr[x] = static_cast<uint16_t>(green);
            dg[x] = static_cast<uint16_t>(ClampSample(3 * luminance - red - green));
        }
    }
}
