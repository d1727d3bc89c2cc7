#include "EnhancedEngine.h"

#include "ByteSamples.h"
#include "EnhancedKernels.h"
#include "Vectorize.h"
#include "VideoKernels.h"
#include "VideoProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <type_traits>

namespace {

constexpr int BlockSize = 8;
// Borders of the luma levels and the largest vector each level may hold, so
// that every window a candidate reads lies inside the borders.
constexpr int LevelPad[3] = {32, 16, 8};
constexpr int LevelWindowPad[3] = {2, 2, 1};
constexpr int CoarseRange = 4;    // full search at the quarter size: +-4 (+-16 samples)
constexpr int CoarsePenalty = 2;  // cost per sample of vector length at the quarter size
// A vector field search does a few hundred operations per sample of a block
// row; the row ranges are sized for it.
constexpr int64_t SearchWorkPerSample = 64;
// Disagreement of the two motion-compensated sides of a missing sample
// (levels) up to which they are taken as right.
constexpr int CloseSides = 32;
// Noise variance (x 16) below which a unit counts as clean: a luma noise of
// one level. Clean pictures measure 5 to 10 (the rounding of 8-bit samples,
// texture the quiet blocks still hold, sub-sample motion), a noise of 3 per
// RGB channel about 60.
constexpr int32_t NoiseFloor = 16;

using ByteSamples::ClampByte;
using ByteSamples::Luma;

inline int Median3(int a, int b, int c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Floor division of a signed value by 2^Bits, rounded to nearest.
inline int RoundShift(int v, int Bits)
{
    return (v + (1 << (Bits - 1))) >> Bits;
}

// Bilinear sample of one plane (Width x Height bytes) at (X16, Y16) in
// sixteenths of a sample; positions beyond the edges take the edge sample.
inline int Sample16(const uint8_t* Plane, int Width, int Height, int X16, int Y16)
{
    const int ix = X16 >> 4, iy = Y16 >> 4;
    const int fx = X16 & 15, fy = Y16 & 15;
    const int x0 = std::clamp(ix, 0, Width - 1), x1 = std::clamp(ix + 1, 0, Width - 1);
    const int y0 = std::clamp(iy, 0, Height - 1), y1 = std::clamp(iy + 1, 0, Height - 1);
    const uint8_t* r0 = Plane + static_cast<size_t>(y0) * Width;
    const uint8_t* r1 = Plane + static_cast<size_t>(y1) * Width;
    const int top = r0[x0] * (16 - fx) + r0[x1] * fx;
    const int bottom = r1[x0] * (16 - fx) + r1[x1] * fx;
    return (top * (16 - fy) + bottom * fy + 128) >> 8;
}

// Catmull-Rom taps (of 128) at quarter-sample phases 0, 1/4, 1/2, 3/4.
constexpr int CubicTaps[4][4] = {
    {0, 128, 0, 0}, {-9, 111, 29, -3}, {-8, 72, 72, -8}, {-3, 29, 111, -9}};

// Bicubic sample of one plane at (X4, Y4) in quarter samples, edges
// repeated; sharper than the bilinear one for the sub-sample motion of
// compensated neighbours.
inline int SampleQuarter(const uint8_t* Plane, int Width, int Height, int X4, int Y4)
{
    const int ix = X4 >> 2, iy = Y4 >> 2;
    const int fx = X4 & 3, fy = Y4 & 3;
    if (ix >= 1 && iy >= 1 && ix + 2 < Width && iy + 2 < Height) {
        const uint8_t* centre = Plane + static_cast<size_t>(iy) * Width + ix;
        if ((fx | fy) == 0)
            return *centre;
        const int* tx = CubicTaps[fx];
        auto across = [&](const uint8_t* r) {
            return tx[0] * r[-1] + tx[1] * r[0] + tx[2] * r[1] + tx[3] * r[2];
        };
        if (fy == 0)
            return ClampByte((across(centre) + 64) >> 7);
        const int* ty = CubicTaps[fy];
        const int sum = ty[0] * across(centre - Width) + ty[1] * across(centre) +
                        ty[2] * across(centre + Width) + ty[3] * across(centre + 2 * Width);
        return ClampByte((sum + 8192) >> 14);
    }
    auto row = [&](int y) {
        return Plane + static_cast<size_t>(std::clamp(y, 0, Height - 1)) * Width;
    };
    auto column = [&](int x) { return std::clamp(x, 0, Width - 1); };
    if (fx == 0 && fy == 0)
        return row(iy)[column(ix)];
    const int* tx = CubicTaps[fx];
    const int* ty = CubicTaps[fy];
    const int c0 = column(ix - 1), c1 = column(ix), c2 = column(ix + 1), c3 = column(ix + 2);
    int sum = 0;
    for (int j = 0; j < 4; ++j) {
        if (ty[j] == 0)
            continue;
        const uint8_t* r = row(iy - 1 + j);
        sum += ty[j] * (tx[0] * r[c0] + tx[1] * r[c1] + tx[2] * r[c2] + tx[3] * r[c3]);
    }
    return ClampByte((sum + 8192) >> 14);
}

// Eight-tap interpolation taps (of 64) at quarter-sample phases 0 to 3: a
// windowed sinc, flatter in the pass band than the Catmull-Rom taps, for
// the motion-compensated samples of the deinterlacing.
constexpr int LongTaps[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                {-1, 4, -10, 58, 17, -5, 1, 0},
                                {-1, 4, -11, 40, 40, -11, 4, -1},
                                {0, 1, -5, 17, 58, -10, 4, -1}};

// Sample of one plane at (X4, Y4) in quarter samples with the eight-tap
// filter across and down, edges repeated.
inline int SampleLong(const uint8_t* Plane, int Width, int Height, int X4, int Y4)
{
    const int ix = X4 >> 2, iy = Y4 >> 2;
    const int fx = X4 & 3, fy = Y4 & 3;
    const int* tx = LongTaps[fx];
    const bool inside = ix >= 3 && ix + 4 < Width;
    auto row = [&](int y) {
        return Plane + static_cast<size_t>(std::clamp(y, 0, Height - 1)) * Width;
    };
    auto across = [&](const uint8_t* r) {
        if (fx == 0)
            return 64 * r[std::clamp(ix, 0, Width - 1)];
        int sum = 0;
        if (inside) {
            const uint8_t* c = r + ix - 3;
            for (int k = 0; k < 8; ++k)
                sum += tx[k] * c[k];
        } else {
            for (int k = 0; k < 8; ++k)
                sum += tx[k] * r[std::clamp(ix - 3 + k, 0, Width - 1)];
        }
        return sum;
    };
    if (fy == 0)
        return ClampByte((across(row(iy)) + 32) >> 6);
    const int* ty = LongTaps[fy];
    int sum = 0;
    for (int k = 0; k < 8; ++k)
        if (ty[k] != 0)
            sum += ty[k] * across(row(iy - 3 + k));
    return ClampByte((sum + 2048) >> 12);
}

// Cubic interpolation taps (of 256) at sixteenth-sample phases, Keys'
// kernel with a = -0.75: for the in-between frames of a rate conversion,
// whose positions fall anywhere between the samples. Rounded to quarters,
// the two ends of a slow motion missed each other by up to an eighth of a
// sample; the Catmull-Rom kernel (a = -0.5) left the in-between frames at
// 85 % of the source's Laplacian energy on a slow pan and a zoom, a
// three-lobe Lanczos kernel overshot to 122 % on aliased detail; this one
// keeps 94 to 111 %.
constexpr int FineTaps[16][4] = {
    {0, 256, 0, 0},       {-11, 255, 13, -1},   {-18, 248, 29, -3},   {-24, 238, 47, -5},
    {-27, 225, 67, -9},   {-28, 209, 88, -13},  {-28, 192, 109, -17}, {-27, 173, 131, -21},
    {-24, 152, 152, -24}, {-21, 131, 173, -27}, {-17, 109, 192, -28}, {-13, 88, 209, -28},
    {-9, 67, 225, -27},   {-5, 47, 238, -24},   {-3, 29, 248, -18},   {-1, 13, 255, -11}};

// Sample of one plane at (X16, Y16) in sixteenths of a sample with the
// cubic taps across and down, edges repeated.
inline int SampleFine(const uint8_t* Plane, int Width, int Height, int X16, int Y16)
{
    const int ix = X16 >> 4, iy = Y16 >> 4;
    const int* tx = FineTaps[X16 & 15];
    const int* ty = FineTaps[Y16 & 15];
    const bool inside = ix >= 1 && ix + 2 < Width;
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
        if (ty[k] == 0)
            continue;
        const uint8_t* r =
            Plane + static_cast<size_t>(std::clamp(iy - 1 + k, 0, Height - 1)) * Width;
        int across;
        if (inside) {
            const uint8_t* c = r + ix - 1;
            across = tx[0] * c[0] + tx[1] * c[1] + tx[2] * c[2] + tx[3] * c[3];
        } else {
            across = 0;
            for (int i = 0; i < 4; ++i)
                across += tx[i] * r[std::clamp(ix - 1 + i, 0, Width - 1)];
        }
        sum += ty[k] * across;
    }
    return ClampByte((sum + (1 << 15)) >> 16);
}

// The middle value of V (the upper one of an even count).
inline int Middle(std::vector<int16_t> V)
{
    std::nth_element(V.begin(), V.begin() + static_cast<std::ptrdiff_t>(V.size() / 2), V.end());
    return V[V.size() / 2];
}

// Median of nine values (a sorting network's partial order).
inline int Median9(int (&v)[9])
{
    auto order = [&](int a, int b) {
        const int lo = std::min(v[a], v[b]), hi = std::max(v[a], v[b]);
        v[a] = lo;
        v[b] = hi;
    };
    order(1, 2);
    order(4, 5);
    order(7, 8);
    order(0, 1);
    order(3, 4);
    order(6, 7);
    order(1, 2);
    order(4, 5);
    order(7, 8);
    order(0, 3);
    order(5, 8);
    order(4, 7);
    order(3, 6);
    order(1, 4);
    order(2, 5);
    order(4, 7);
    order(4, 2);
    order(6, 4);
    order(4, 2);
    return v[4];
}

using TLevel = TEnhancedEngine::TLumaPyramid::TLevel;

void PadLevel(TLevel& L)
{
    for (int y = 0; y < L.Height; ++y) {
        uint8_t* row = const_cast<uint8_t*>(L.At(0, y));
        std::fill(row - L.Pad, row, row[0]);
        std::fill(row + L.Width, row + L.Width + L.Pad, row[L.Width - 1]);
    }
    const uint8_t* first = L.At(-L.Pad, 0);
    const uint8_t* last = L.At(-L.Pad, L.Height - 1);
    for (int y = 1; y <= L.Pad; ++y) {
        std::copy(first, first + L.Stride, const_cast<uint8_t*>(L.At(-L.Pad, -y)));
        std::copy(last, last + L.Stride, const_cast<uint8_t*>(L.At(-L.Pad, L.Height - 1 + y)));
    }
}

void SizeLevel(TLevel& L, int Width, int Height, int Pad)
{
    L.Width = Width;
    L.Height = Height;
    L.Pad = Pad;
    // Sixteen bytes of slack: a 12-wide window is read with 16-byte loads.
    L.Stride = Width + 2 * Pad + 16;
    L.Data.SetSize(Height + 2 * Pad, L.Stride);
}

// The block search of one level for one block: the cheapest of the
// candidates given, each refined by +-1 when Refine is set; ties keep the
// first candidate tried. Cost of candidate (dx, dy): the window's sum of
// absolute differences plus Penalty x (|dx| + |dy|).
struct TCandidate {
    int X = 0, Y = 0, Cost = 0;
};

}  // namespace

void TEnhancedEngine::Status(const char* Text)
{
    if (FHost.OnStatus)
        FHost.OnStatus(Text);
}

void TEnhancedEngine::Forget()
{
    FPictures.clear();
    FMotionFrames.clear();
    FPyramids.clear();
    FVectors.clear();
    FReversed.clear();
    FNeighbourMotion.clear();
    FUnits.clear();
    FNoise.clear();
    FPrepared.clear();
    FLastFrame = -2;
    const std::lock_guard lock(FSpareLock);
    FSpare.clear();
}

int32_t TEnhancedEngine::Clamp(int32_t Index) const
{
    return std::clamp<int32_t>(Index, 0, FHost.FSourceCount - 1);
}

const TByteImage& TEnhancedEngine::Picture(int32_t Number)
{
    auto found = FPictures.find(Number);
    if (found != FPictures.end())
        return found->second;
    TByteImage picture = Recycled();
    picture.SetSize(FHost.FHeight, FHost.FWidth);  // all zero for the host to fill
    if (FHost.OnLoadPicture)
        FHost.OnLoadPicture(Number, FHost.FWidth, FHost.FHeight, picture);
    if (picture.AllocatedHeight() != FHost.FHeight || picture.AllocatedWidth() != FHost.FWidth)
        throw std::logic_error("video frame delivered at the wrong size");
    return FPictures.emplace(Number, std::move(picture)).first->second;
}

// ---- Full frames of the source units

// Interlaced: the field's own rows, and each missing row interpolated from
// the two field rows above and the two below. (Interpolation along the
// direction in which the rows above and below match best, tried here, lost
// 0.3 to 2.7 dB on photographic texture against the straight one.)
const TByteImage& TEnhancedEngine::MotionFrame(int32_t Index)
{
    auto found = FMotionFrames.find(Index);
    if (found != FMotionFrames.end())
        return found->second;
    const int H = FHost.FHeight, W = FHost.FWidth;
    if (!FHost.FSourceInterlaced)
        return FMotionFrames.emplace(Index, Picture(Index)).first->second;
    const TByteImage& picture = Picture(Index >> 1);
    const int parity = (Index & 1) == FHost.FSourceFieldMode ? 0 : 1;
    if (H < 2)
        return FMotionFrames.emplace(Index, picture).first->second;
    TByteImage frame = Recycled();
    ForEachRow(*FHost.Run, H, 8 * int64_t(W), [&](int y) {
        if ((y & 1) == parity) {
            for (int p = 0; p < 3; ++p)
                std::copy_n(picture.Row(p, y), W, frame.Row(p, y));
            return;
        }
        const int ya = y - 1 >= 0 ? y - 1 : y + 1;
        const int yb = y + 1 < H ? y + 1 : y - 1;
        const int ya3 = y - 3 >= 0 ? y - 3 : ya;
        const int yb3 = y + 3 < H ? y + 3 : yb;
        // A four-row interpolation a little sharper than the cubic: fine
        // texture survives it better. It may overshoot; it is kept near the
        // two rows.
        for (int p = 0; p < 3; ++p)
            EnhancedKernels::MissingRow(picture.Row(p, ya), picture.Row(p, yb), picture.Row(p, ya3),
                                        picture.Row(p, yb3), W, frame.Row(p, y));
    });
    return FMotionFrames.emplace(Index, std::move(frame)).first->second;
}

namespace {

// Columns of R + 2G + B repeated on either side of the own rows the
// spatial fallback scores.
constexpr int FallbackPad = 4;

// R + 2G + B of the field's own rows (those of parity Parity), FallbackPad
// columns repeated on either side; rows of W + 2 FallbackPad values.
std::vector<int16_t> OwnRowSums(const TRunContext& Run, const TByteImage& Picture, int W, int H,
                                int Parity)
{
    const int stride = W + 2 * FallbackPad;
    std::vector<int16_t> sums(static_cast<size_t>(H) * stride);
    ForEachRow(Run, H, 4 * int64_t(W), [&](int y) {
        if ((y & 1) != Parity)
            return;
        int16_t* row = sums.data() + static_cast<size_t>(y) * stride + FallbackPad;
        const uint8_t* R = Picture.Row(0, y);
        const uint8_t* G = Picture.Row(1, y);
        const uint8_t* B = Picture.Row(2, y);
        for (int x = 0; x < W; ++x)
            row[x] = static_cast<int16_t>(R[x] + 2 * G[x] + B[x]);
        std::fill(row - FallbackPad, row, row[0]);
        std::fill(row + W, row + W + FallbackPad, row[W - 1]);
    });
    return sums;
}

// Working rows of the fallback for one range of rows: per column from -1 to
// W, the prediction errors of the own rows above and below along directions
// -1, 0, +1 and with the sharpening (16 bits hold them and their sums over
// three columns), then per column the kernel chosen.
struct TFallbackScratch {
    std::vector<int16_t> Terms[4];
    std::vector<uint8_t> Choice;
};

// Chooses the kernel of every column of missing row Y into Scratch.Choice;
// returns whether any column took a diagonal.
bool ChooseFallback(const std::vector<int16_t>& Sums, int W, int H, int Y,
                    TFallbackScratch& Scratch)
{
    // Own rows Y - 5 to Y + 5, mirrored into the picture in steps of two
    // rows; r[k] points at column -1.
    const int stride = W + 2 * FallbackPad;
    const int16_t* r[6];
    for (int k = 0; k < 6; ++k) {
        int yy = Y - 5 + 2 * k;
        while (yy < 0)
            yy += 2;
        while (yy >= H)
            yy -= 2;
        r[k] = Sums.data() + static_cast<size_t>(yy) * stride + FallbackPad - 1;
    }
    const int n = W + 2;
    for (int d = -1; d <= 1; ++d)
        EnhancedKernels::DirectionErrors(r, d, n, Scratch.Terms[d + 1].data());
    EnhancedKernels::SharpenedErrors(r, n, Scratch.Terms[3].data());
    return EnhancedKernels::ChooseInterpolation(Scratch.Terms[0].data(), Scratch.Terms[1].data(),
                                                Scratch.Terms[2].data(), Scratch.Terms[3].data(), W,
                                                Scratch.Choice.data());
}

// The four-row kernel along the chosen diagonal, through (x + d, Y - 1) and
// (x - d, Y + 1), at the columns of missing row Y that chose one.
void InterpolateDiagonally(const TByteImage& Picture, const uint8_t* Choice, int W, int H, int Y,
                           TByteImage& Frame)
{
    using EnhancedKernels::Left;
    const int ya = Y - 1 >= 0 ? Y - 1 : Y + 1;
    const int yb = Y + 1 < H ? Y + 1 : Y - 1;
    const int ya3 = Y - 3 >= 0 ? Y - 3 : ya;
    const int yb3 = Y + 3 < H ? Y + 3 : yb;
    for (int x = 0; x < W; ++x) {
        if (Choice[x] < Left)
            continue;
        const int d = Choice[x] == Left ? -1 : 1;
        const int xa = std::clamp(x + d, 0, W - 1), xb = std::clamp(x - d, 0, W - 1);
        const int xa3 = std::clamp(x + 3 * d, 0, W - 1), xb3 = std::clamp(x - 3 * d, 0, W - 1);
        for (int p = 0; p < 3; ++p)
            Frame(p, Y, x) = ByteSamples::FourRowInterpolation(
                Picture(p, ya, xa), Picture(p, yb, xb), Picture(p, ya3, xa3), Picture(p, yb3, xb3));
    }
}

}  // namespace

// The missing rows of an interlaced field's MotionFrame, interpolated again
// for the deinterlacing: what it keeps where the neighbouring fields do not
// hold the missing rows. The kernel is chosen per sample by how well
// it predicts the field's own rows from their neighbours in the field, one
// scale up (the two rows around a missing one stand two apart, the rows
// around an own row four apart), on R + 2G + B over three columns:
//  - along a diagonal, when the own rows are predicted along it with half
//    the error of the vertical: the four-row kernel along it;
//  - else the mean of the two rows, when the own rows are predicted better
//    by the mean of the rows two away than with the sharpening of those four
//    away (fine vertical texture, where the sharper kernel overshoots);
//  - else the four-row kernel of MotionFrame.
// (A choice by the match of the two rows themselves, as the usual
// edge-directed interpolations make it, lost 0.1 to 1.5 dB on a panned
// photo; so did blending the directions by their errors.) The motion search
// keeps MotionFrame: its vectors came out worse on these frames (0.5 dB less
// after deinterlacing a sub-sample pan).
void TEnhancedEngine::SpatialFallback(int32_t Index, TByteImage& Frame)
{
    const int H = FHost.FHeight, W = FHost.FWidth;
    if (!FHost.FSourceInterlaced || H < 2)
        return;
    const TRunContext& run = *FHost.Run;
    const TByteImage& picture = Picture(Index >> 1);
    const int parity = (Index & 1) == FHost.FSourceFieldMode ? 0 : 1;
    const std::vector<int16_t> sums = OwnRowSums(run, picture, W, H, parity);
    const size_t columns = static_cast<size_t>(W) + 2;
    ForEachRowWithScratch(
        run, H, 24 * int64_t(W),
        [&] {
        TFallbackScratch scratch;
        for (auto& t : scratch.Terms)
            t.resize(columns);
        scratch.Choice.resize(static_cast<size_t>(W));
        return scratch;
        },
        [&](int y, TFallbackScratch& scratch) {
        if ((y & 1) == parity)
            return;
        const bool directed = ChooseFallback(sums, W, H, y, scratch);
        const int ya = y - 1 >= 0 ? y - 1 : y + 1;
        const int yb = y + 1 < H ? y + 1 : y - 1;
        for (int p = 0; p < 3; ++p)
            EnhancedKernels::MeanWhereChosen(scratch.Choice.data(), picture.Row(p, ya),
                                             picture.Row(p, yb), W, Frame.Row(p, y));
        if (directed)
            InterpolateDiagonally(picture, scratch.Choice.data(), W, H, y, Frame);
    });
}

const TEnhancedEngine::TLumaPyramid& TEnhancedEngine::Pyramid(int32_t Index)
{
    auto found = FPyramids.find(Index);
    if (found != FPyramids.end())
        return found->second;
    const TByteImage& frame = MotionFrame(Index);
    const TRunContext& run = *FHost.Run;
    TLumaPyramid pyramid;
    int W = FHost.FWidth, H = FHost.FHeight;
    SizeLevel(pyramid.Level[0], W, H, LevelPad[0]);
    ForEachRow(run, H, 4 * int64_t(W), [&](int y) {
        // Luma, the vectorised row loop of the same rounding.
        EnhancedKernels::LumaRow(frame.Row(0, y), frame.Row(1, y), frame.Row(2, y), W,
                                 const_cast<uint8_t*>(pyramid.Level[0].At(0, y)));
    });
    PadLevel(pyramid.Level[0]);
    for (int l = 1; l < 3; ++l) {
        const TLevel& from = pyramid.Level[l - 1];
        TLevel& to = pyramid.Level[l];
        SizeLevel(to, (from.Width + 1) / 2, (from.Height + 1) / 2, LevelPad[l]);
        ForEachRow(run, to.Height, 4 * int64_t(to.Width), [&](int y) {
            uint8_t* row = const_cast<uint8_t*>(to.At(0, y));
            const uint8_t* a = from.At(0, 2 * y);
            const uint8_t* b = from.At(0, 2 * y + 1);  // the border row when past the end
            for (int x = 0; x < to.Width; ++x)
                row[x] = static_cast<uint8_t>(
                    (a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
        });
        PadLevel(to);
    }
    return FPyramids.emplace(Index, std::move(pyramid)).first->second;
}

// ---- Motion search

namespace {

// The block search at one level of the pyramids of two units.
struct TLevelSearch {
    const TLevel& A;  // the unit the blocks belong to
    const TLevel& B;  // the unit they are matched in
    int Size = 0;     // block side at this level
    int Pad = 0;      // border of the window around the block
    int Window = 0;   // Size + 2 Pad
    // Largest vector component: the windows of the last, partly covered
    // blocks reach up to a block beyond the picture.
    int Limit = 0;
    Vectorize::TLevel Form;  // the form of the kernels
    bool Vectors = false;    // Form is not the plain one

    TLevelSearch(const TLevel& LevelA, const TLevel& LevelB, int Level)
        : A(LevelA), B(LevelB), Size(BlockSize >> Level), Pad(LevelWindowPad[Level]),
          Window(Size + 2 * Pad), Limit(LevelPad[Level] - Size - 2), Form(Vectorize::Level()),
          Vectors(Form != Vectorize::TLevel::Plain)
    {
    }

    // Cost of the window with corner (X0, Y0) displaced by (Dx, Dy) samples.
    int Cost(int X0, int Y0, int Dx, int Dy) const
    {
        return EnhancedKernels::WindowCost(Vectors, A.At(X0, Y0), B.At(X0 + Dx, Y0 + Dy), A.Stride,
                                           Window, Window);
    }

    // The same at (X4, Y4) quarter samples, matched through the bicubic
    // interpolation that the compensation will use (at the full size, whose
    // windows are 12 wide).
    int QuarterCost(int X0, int Y0, int X4, int Y4) const
    {
        const int ix = X4 >> 2, iy = Y4 >> 2, fx = X4 & 3, fy = Y4 & 3;
        if (fx == 0 && fy == 0)
            return Cost(X0, Y0, ix, iy);
        return EnhancedKernels::SubWindowCost(Form, B.At(X0 + ix - 1, Y0 + iy - 1), B.Stride,
                                              A.At(X0, Y0), A.Stride, CubicTaps[fx], CubicTaps[fy]);
    }
};
static_assert(BlockSize + 2 * LevelWindowPad[0] == 12,
              "the quarter-sample costs take 12 x 12 windows");

// The cheapest whole-sample vector of block (I, J) of BX x BY: a full
// search at the quarter size; above it the block's own vector of the level
// below (VX, VY) refined by +-1, then the vectors of its four neighbours
// there. The own vector comes first: on flat ground, where every candidate
// costs the same, it stays.
TCandidate BestCandidate(const TLevelSearch& S, bool Coarsest, int I, int J, int BX, int BY,
                         const std::vector<int16_t>& VX, const std::vector<int16_t>& VY)
{
    const int x0 = I * S.Size - S.Pad, y0 = J * S.Size - S.Pad;
    TCandidate best;
    bool first = true;
    auto offer = [&](int dx, int dy, int penalty) {
        if (std::abs(dx) > S.Limit || std::abs(dy) > S.Limit)
            return;
        const int c = S.Cost(x0, y0, dx, dy) + penalty;
        if (first || c < best.Cost) {
            best = {dx, dy, c};
            first = false;
        }
    };
    if (Coarsest) {
        for (int dy = -CoarseRange; dy <= CoarseRange; ++dy)
            for (int dx = -CoarseRange; dx <= CoarseRange; ++dx)
                offer(dx, dy, CoarsePenalty * (std::abs(dx) + std::abs(dy)));
        return best;
    }
    const size_t at = static_cast<size_t>(J) * BX + I;
    const int ox = 2 * VX[at], oy = 2 * VY[at];
    offer(ox, oy, 0);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
            if (dx != 0 || dy != 0)
                offer(ox + dx, oy + dy, 0);
    const int neighbours[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& n : neighbours) {
        const int ni = I + n[0], nj = J + n[1];
        if (ni < 0 || nj < 0 || ni >= BX || nj >= BY)
            continue;
        const size_t nat = static_cast<size_t>(nj) * BX + ni;
        offer(2 * VX[nat], 2 * VY[nat], 0);
    }
    return best;
}

// The quarter-sample vector of block (I, J) at the full size around its best
// whole-sample one, Best: a step from the parabola through the costs on
// either side of it in each direction, then one quarter step at a time,
// across then down, while it pays (at most two rounds). X and Y of the
// result are in quarter samples, Cost is its window cost.
TCandidate QuarterRefinement(const TLevelSearch& S, int I, int J, TCandidate Best)
{
    const int x0 = I * S.Size - S.Pad, y0 = J * S.Size - S.Pad;
    auto step = [](int minus, int centre, int plus) {
        const int curvature = minus - 2 * centre + plus;
        if (curvature <= 0)
            return 0;
        const int q = (2 * (minus - plus) * 2 + curvature) / (2 * curvature);
        return std::clamp(q, -2, 2);
    };
    const int c0 = S.Cost(x0, y0, Best.X, Best.Y);
    int qx = 0, qy = 0;
    if (std::abs(Best.X) < S.Limit)
        qx = step(S.Cost(x0, y0, Best.X - 1, Best.Y), c0, S.Cost(x0, y0, Best.X + 1, Best.Y));
    if (std::abs(Best.Y) < S.Limit)
        qy = step(S.Cost(x0, y0, Best.X, Best.Y - 1), c0, S.Cost(x0, y0, Best.X, Best.Y + 1));
    int bx4 = 4 * Best.X + qx, by4 = 4 * Best.Y + qy;
    int bestCost = S.QuarterCost(x0, y0, bx4, by4);
    const int reach = 4 * S.Limit;
    for (int round = 0; round < 2; ++round) {
        const int cx4 = bx4, cy4 = by4;
        for (int d : {-1, 1})
            if (std::abs(cx4 + d) <= reach) {
                const int c = S.QuarterCost(x0, y0, cx4 + d, cy4);
                if (c < bestCost) {
                    bestCost = c;
                    bx4 = cx4 + d;
                }
            }
        const int rx4 = bx4;
        for (int d : {-1, 1})
            if (std::abs(cy4 + d) <= reach) {
                const int c = S.QuarterCost(x0, y0, rx4, cy4 + d);
                if (c < bestCost) {
                    bestCost = c;
                    by4 = cy4 + d;
                }
            }
        if (bx4 == cx4 && by4 == cy4)
            break;
    }
    return {bx4, by4, bestCost};
}

// The forward motion of an earlier unit reversed at the same blocks: the
// block of the later unit at c came from about c - v in the earlier one, so
// its vector is that block's, reversed (found in two steps).
TEnhancedEngine::TVectorField Reversed(const TEnhancedEngine::TVectorField& Forward)
{
    TEnhancedEngine::TVectorField field = Forward;
    const int BX = Forward.BlocksX, BY = Forward.BlocksY;
    for (int j = 0; j < BY; ++j)
        for (int i = 0; i < BX; ++i) {
            const size_t at = static_cast<size_t>(j) * BX + i;
            size_t source = at;
            for (int pass = 0; pass < 2; ++pass) {
                // Block centre 8 i + 4, displaced back by the vector (quarter samples).
                const int cx = 4 * (BlockSize * i + BlockSize / 2) - Forward.X[source];
                const int cy = 4 * (BlockSize * j + BlockSize / 2) - Forward.Y[source];
                const int si = std::clamp(cx >= 0 ? cx / (4 * BlockSize) : -1, 0, BX - 1);
                const int sj = std::clamp(cy >= 0 ? cy / (4 * BlockSize) : -1, 0, BY - 1);
                source = static_cast<size_t>(sj) * BX + si;
            }
            field.X[at] = static_cast<int16_t>(-Forward.X[source]);
            field.Y[at] = static_cast<int16_t>(-Forward.Y[source]);
            field.Error[at] = Forward.Error[source];
        }
    return field;
}

}  // namespace

// Per 8 x 8 block of unit From, the displacement towards unit To: a full
// search at the quarter size, refined at the half and the full size around
// the block's own vector and those of its four neighbours from the level
// below, then a quarter-sample step from the costs around the best. Each
// level is one pass over block rows that reads only the level before it.
const TEnhancedEngine::TVectorField& TEnhancedEngine::Vectors(int32_t From, int32_t To, bool Search)
{
    const auto key = std::make_pair(From, To);
    if (To < From && !Search) {
        // Backwards: the forward motion of the earlier unit, reversed. Half
        // the searches, and for smooth motion the same field; at motion
        // edges the per-sample checks take over.
        auto reversed = FReversed.find(key);
        if (reversed != FReversed.end())
            return reversed->second;
        return FReversed.emplace(key, Reversed(Vectors(To, From))).first->second;
    }
    auto found = FVectors.find(key);
    if (found != FVectors.end())
        return found->second;
    const TLumaPyramid& a = Pyramid(From);
    const TLumaPyramid& b = Pyramid(To);
    const int BX = (FHost.FWidth + BlockSize - 1) / BlockSize;
    const int BY = (FHost.FHeight + BlockSize - 1) / BlockSize;
    const size_t blocks = static_cast<size_t>(BX) * BY;
    std::vector<int16_t> vx(blocks, 0), vy(blocks, 0), nx(blocks, 0), ny(blocks, 0);
    std::vector<int32_t> error(blocks, 0);
    for (int level = 2; level >= 0; --level) {
        const TLevelSearch search(a.Level[level], b.Level[level], level);
        ForEachRow(*FHost.Run, BY, SearchWorkPerSample * BlockSize * FHost.FWidth, [&](int j) {
            for (int i = 0; i < BX; ++i) {
                TCandidate best = BestCandidate(search, level == 2, i, j, BX, BY, vx, vy);
                const size_t at = static_cast<size_t>(j) * BX + i;
                if (level == 0) {
                    best = QuarterRefinement(search, i, j, best);
                    error[at] = (best.Cost * 16) / (search.Window * search.Window);
                }
                nx[at] = static_cast<int16_t>(best.X);
                ny[at] = static_cast<int16_t>(best.Y);
            }
        });
        std::swap(vx, nx);
        std::swap(vy, ny);
    }
    TVectorField field;
    field.BlocksX = BX;
    field.BlocksY = BY;
    field.X = std::move(vx);
    field.Y = std::move(vy);
    field.Error = std::move(error);
    return FVectors.emplace(key, std::move(field)).first->second;
}

const TEnhancedEngine::TVectorField& TEnhancedEngine::NeighbourMotion(int32_t Index,
                                                                      int32_t Neighbour)
{
    const int32_t S = FHost.FSourceCount;
    if (!FHost.FSourceInterlaced)
        return Vectors(Index, Neighbour);
    const auto key = std::make_pair(Index, Neighbour);
    auto found = FNeighbourMotion.find(key);
    if (found != FNeighbourMotion.end())
        return found->second;
    const int direction = Neighbour > Index ? 1 : -1;
    int scale = 0;  // +1: half of the motion two units away that way; -1: the other way
    int32_t other = Index;
    if (Index + 2 * direction >= 0 && Index + 2 * direction < S) {
        other = Index + 2 * direction;
        scale = 1;
    } else if (Index - 2 * direction >= 0 && Index - 2 * direction < S) {
        other = Index - 2 * direction;
        scale = -1;
    }
    if (scale == 0)
        return Vectors(Index, Neighbour);
    TVectorField field = Vectors(Index, other);
    auto half = [scale](int16_t v) {
        const int w = scale * v;
        return static_cast<int16_t>(w >= 0 ? (w + 1) >> 1 : -((-w + 1) >> 1));
    };
    for (int16_t& v : field.X)
        v = half(v);
    for (int16_t& v : field.Y)
        v = half(v);
    return FNeighbourMotion.emplace(key, std::move(field)).first->second;
}

// ---- Deinterlacing

namespace {

// Distance, in quarter rows, from position Y4 (quarter rows) to the nearest
// row of parity Parity: 0 means a real row of a field of that parity.
inline int RowPhase(int Y4, int Parity)
{
    const int m = (((Y4 - 4 * Parity) % 8) + 8) % 8;
    return std::min(m, 8 - m);
}

// How far the motions to the fields two before and two after may fail to
// cancel, or a neighbour's own motion part from the halved one, while the
// motion still counts as steady (quarter samples).
constexpr int SteadyAcross = 2, SteadyDown = 4;

// Per block of a BX x BY grid, the median of the 3 x 3 blocks around (the
// grid's edges repeated).
std::vector<int16_t> BlockMedian(const TRunContext& Run, const std::vector<int16_t>& V, int BX,
                                 int BY)
{
    std::vector<int16_t> out(V.size());
    ForEachRow(Run, BY, 64 * int64_t(BX), [&](int j) {
        for (int i = 0; i < BX; ++i) {
            int list[9], n = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                    list[n++] = V[static_cast<size_t>(std::clamp(j + dj, 0, BY - 1)) * BX +
                                  std::clamp(i + di, 0, BX - 1)];
            out[static_cast<size_t>(j) * BX + i] = static_cast<int16_t>(Median9(list));
        }
    });
    return out;
}

// Half of each displacement, rounded away from zero.
std::vector<int16_t> Halved(const std::vector<int16_t>& V)
{
    std::vector<int16_t> out(V.size());
    for (size_t k = 0; k < V.size(); ++k)
        out[k] = static_cast<int16_t>(V[k] >= 0 ? (V[k] + 1) >> 1 : -((-V[k] + 1) >> 1));
    return out;
}

}  // namespace

// Each side: the neighbouring unit and the one after it, with the per-block
// displacements (quarter samples) towards each: for the one after, the
// motion searched between the two fields of the same parity itself, not
// twice its rounded half. Both are the medians of the 3 x 3 blocks around:
// single blocks of the search go astray on the interpolated rows of the
// fields (half a row off is the worst error a deinterlacer can make), and a
// median keeps the edges of moving objects where a mean would blur them.
struct TEnhancedEngine::TFieldSide {
    const TByteImage* Near = nullptr;
    const TByteImage* Far = nullptr;
    int NearParity = 0, FarParity = 0;
    std::vector<int16_t> NearX, NearY, FarX, FarY;
};

struct TEnhancedEngine::TFieldMotion {
    std::vector<TFieldSide> Sides;  // the side before, then the side after
    int BlocksX = 0, BlocksY = 0;
};

namespace {

// Per block of a missing row: which unit each side samples and how near its
// real rows that lands (the same for every sample of the block row).
struct TBlockSources {
    const TByteImage* Sources[2] = {nullptr, nullptr};
    bool Far[2] = {false, false};
    int SY[2] = {0, 0};
    int Phases[2] = {4, 4};
};

// Picks, per side, the neighbour or the one after it, whichever the motion
// of block At lands nearer to one of its real rows from row Y.
TBlockSources ChooseSources(const TEnhancedEngine::TFieldMotion& Motion, size_t At, int Y)
{
    TBlockSources chosen;
    const int last = static_cast<int>(Motion.Sides.size()) - 1;
    for (int s = 0; s <= last; ++s) {
        const TEnhancedEngine::TFieldSide& side = Motion.Sides[s];
        const int vy = side.NearY[At], wy = side.FarY[At];
        chosen.Sources[s] = side.Near;
        chosen.SY[s] = 4 * Y + vy;
        chosen.Phases[s] = RowPhase(chosen.SY[s], side.NearParity);
        if (side.Far && RowPhase(4 * Y + wy, side.FarParity) < chosen.Phases[s]) {
            chosen.Sources[s] = side.Far;
            chosen.Far[s] = true;
            chosen.SY[s] = 4 * Y + wy;
            chosen.Phases[s] = RowPhase(chosen.SY[s], side.FarParity);
        }
    }
    return chosen;
}

// This field's own rows above and below (YA, YB) of sample (X, Y), seen
// along the motion of block At in whichever neighbour holds real rows there,
// measured on green, the plane nearest to luma: the smallest mean absolute
// difference of the sides, or -1 where no side holds real rows.
int OwnRowsCheck(const TEnhancedEngine::TFieldMotion& Motion, size_t At, const TByteImage& Unit,
                 int X, int Y, int YA, int YB, int W, int H)
{
    int check = -1;
    for (const TEnhancedEngine::TFieldSide& side : Motion.Sides) {
        const int vy = side.NearY[At], wy = side.FarY[At];
        const TByteImage* probe = nullptr;
        int cx = 0, cy = 0;
        if (side.Far && RowPhase(4 * YA + wy, side.FarParity) <= 1) {
            probe = side.Far;
            cx = 4 * X + side.FarX[At];
            cy = 4 * Y + wy;
        } else if (RowPhase(4 * YA + vy, side.NearParity) <= 1) {
            probe = side.Near;
            cx = 4 * X + side.NearX[At];
            cy = 4 * Y + vy;
        }
        if (probe) {
            const uint8_t* plane = probe->Plane(1);
            const int c =
                (std::abs(SampleQuarter(plane, W, H, cx, cy + 4 * (YA - Y)) - Unit(1, YA, X)) +
                 std::abs(SampleQuarter(plane, W, H, cx, cy + 4 * (YB - Y)) - Unit(1, YB, X))) >>
                1;
            check = check < 0 ? c : std::min(check, c);
        }
    }
    return check;
}

// Bounds the spatial interpolation of missing sample (X, Y) of Unit by the
// two sides' motion-compensated predictions and the own rows' check.
void FillSample(const TEnhancedEngine::TFieldMotion& Motion, const TBlockSources& Chosen, size_t At,
                TByteImage& Unit, int X, int Y, int W, int H)
{
    const int ya = Y - 1 >= 0 ? Y - 1 : Y + 1;
    const int yb = Y + 1 < H ? Y + 1 : Y - 1;
    const int last = static_cast<int>(Motion.Sides.size()) - 1;
    int sx[2] = {0, 0};
    for (int s = 0; s <= last; ++s)
        sx[s] = 4 * X + (Chosen.Far[s] ? Motion.Sides[s].FarX[At] : Motion.Sides[s].NearX[At]);
    int predictions[2][3];
    for (int s = 0; s <= last; ++s)
        for (int p = 0; p < 3; ++p)
            predictions[s][p] = SampleLong(Chosen.Sources[s]->Plane(p), W, H, sx[s], Chosen.SY[s]);
    const int check = OwnRowsCheck(Motion, At, Unit, X, Y, ya, yb, W, H);
    for (int p = 0; p < 3; ++p) {
        const int fp = predictions[0][p], fn = predictions[last][p];
        const int t = (fp + fn + 1) >> 1;
        // Half the two sides' disagreement, a quarter where they agree
        // within CloseSides (the motion holds there; half let the spatial
        // kernel's guess through on the fine detail of a zoom). The rows'
        // check counts a quarter: the neighbours hold only interpolated rows
        // there as often as not.
        const int apart = std::abs(fp - fn);
        const int range = std::max(apart >> (apart <= CloseSides ? 2 : 1), check >> 2);
        Unit(p, Y, X) = ClampByte(std::clamp<int>(Unit(p, Y, X), t - range, t + range));
    }
}

}  // namespace

int TEnhancedEngine::FieldParity(int32_t Index) const
{
    return (Index & 1) == FHost.FSourceFieldMode ? 0 : 1;
}

// Steady motion moves the picture as far to the field two before as to the
// one two after, the other way: the camera shakes where the medians of the
// two motions do not cancel (more than half a sample across or a row down;
// checked on the searches made anyway).
bool TEnhancedEngine::SteadyFields(int32_t Index)
{
    if (Index - 2 < 0 || Index + 2 >= FHost.FSourceCount)
        return true;
    const TVectorField& before = Vectors(Index, Index - 2);
    const TVectorField& after = Vectors(Index, Index + 2);
    return before.X.size() < 16 ||
           (std::abs(Middle(before.X) + Middle(after.X)) <= 2 * SteadyAcross &&
            std::abs(Middle(before.Y) + Middle(after.Y)) <= 2 * SteadyDown);
}

// The side of unit Index in Direction (-1 before, 1 after), its neighbour
// at Near existing; sets the block grid of Motion.
TEnhancedEngine::TFieldSide TEnhancedEngine::FieldSide(int32_t Index, int Direction, bool Steady,
                                                       TFieldMotion& Motion)
{
    const int32_t S = FHost.FSourceCount;
    const int32_t near = Index + Direction, far = Index + 2 * Direction;
    const TRunContext& run = *FHost.Run;
    TFieldSide side;
    side.Near = &MotionFrame(near);
    side.NearParity = FieldParity(near);
    if (far < 0 || far >= S) {
        const TVectorField& field = NeighbourMotion(Index, near);
        Motion.BlocksX = field.BlocksX;
        Motion.BlocksY = field.BlocksY;
        side.NearX = BlockMedian(run, field.X, Motion.BlocksX, Motion.BlocksY);
        side.NearY = BlockMedian(run, field.Y, Motion.BlocksX, Motion.BlocksY);
        side.FarX = side.NearX;
        side.FarY = side.NearY;
        return side;
    }
    side.Far = &MotionFrame(far);
    side.FarParity = FieldParity(far);
    // The motion to the neighbour is then half of this one, as
    // NeighbourMotion makes it: halving, monotonic, keeps medians.
    const TVectorField& two = Vectors(Index, far);
    Motion.BlocksX = two.BlocksX;
    Motion.BlocksY = two.BlocksY;
    side.FarX = BlockMedian(run, two.X, Motion.BlocksX, Motion.BlocksY);
    side.FarY = BlockMedian(run, two.Y, Motion.BlocksX, Motion.BlocksY);
    side.NearX = Halved(side.FarX);
    side.NearY = Halved(side.FarY);
    // Halving holds while the motion is steady over the three fields. Where
    // the camera shakes (a hand-held shot: each field has a pose of its
    // own), the median of the blocks' vectors to the neighbour searched
    // directly is compared with that of the halved ones; where they part by
    // more than half a sample across or a row down (the parity mismatch of
    // the two fields biases the direct search by up to half a row), the
    // neighbour's own vectors are taken. A picture of fewer than 16 blocks
    // is too small to tell.
    if (!Steady) {
        const TVectorField& direct = Vectors(Index, near);
        if (direct.X.size() >= 16 &&
            (std::abs(Middle(direct.X) - Middle(side.NearX)) > SteadyAcross ||
             std::abs(Middle(direct.Y) - Middle(side.NearY)) > SteadyDown)) {
            side.NearX = BlockMedian(run, direct.X, Motion.BlocksX, Motion.BlocksY);
            side.NearY = BlockMedian(run, direct.Y, Motion.BlocksX, Motion.BlocksY);
        }
    }
    return side;
}

// The sides of unit Index that exist, before and after.
TEnhancedEngine::TFieldMotion TEnhancedEngine::FieldMotion(int32_t Index)
{
    TFieldMotion motion;
    const bool steady = SteadyFields(Index);
    for (int direction : {-1, 1}) {
        const int32_t near = Index + direction;
        if (near < 0 || near >= FHost.FSourceCount)
            continue;
        motion.Sides.push_back(FieldSide(Index, direction, steady, motion));
    }
    return motion;
}

// Fills the missing rows of Unit from the motion-compensated neighbouring
// fields, passing the still samples by.
void TEnhancedEngine::FillFromFields(const TFieldMotion& Motion, const TStillSamples& Still,
                                     int Parity, TByteImage& Unit)
{
    const int H = FHost.FHeight, W = FHost.FWidth;
    const int BX = Motion.BlocksX;
    ForEachRow(*FHost.Run, H, 48 * int64_t(W), [&](int y) {
        if ((y & 1) == Parity)
            return;
        const size_t blockRow = static_cast<size_t>(y / BlockSize) * BX;
        const int last = static_cast<int>(Motion.Sides.size()) - 1;
        for (int i = 0; i < BX; ++i) {
            const size_t at = blockRow + i;
            const TBlockSources chosen = ChooseSources(Motion, at, y);
            // Neither side reaches a real row: the neighbours offer only
            // their own interpolation, no better than this field's.
            if (std::min(chosen.Phases[0], chosen.Phases[last]) >= 2)
                continue;
            for (int x = i * BlockSize; x < std::min(W, (i + 1) * BlockSize); ++x)
                if (Still.Woven.empty() || !Still.Woven[static_cast<size_t>(y) * W + x])
                    FillSample(Motion, chosen, at, Unit, x, y, W, H);
        }
    });
}

// Gives the still samples of Unit the mean of the two fields around.
void TEnhancedEngine::WeaveStill(const TStillSamples& Still, TByteImage& Unit)
{
    if (Still.Woven.empty())
        return;
    const int H = FHost.FHeight, W = FHost.FWidth;
    ForEachRow(*FHost.Run, H, 6 * int64_t(W), [&](int y) {
        for (int p = 0; p < 3; ++p) {
            const uint8_t *a = Still.A->Row(p, y), *b = Still.B->Row(p, y);
            uint8_t* to = Unit.Row(p, y);
            const uint8_t* mask = Still.Woven.data() + static_cast<size_t>(y) * W;
            for (int x = 0; x < W; ++x)
                if (mask[x])
                    to[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
        }
    });
}

// The field's own rows stay. A missing sample is predicted on each side in
// time from the neighbouring field, or the one after it, whichever the
// motion lands nearer to one of its real rows (the field after next has the
// other parity, so vertical motion of an odd number of rows per field still
// finds real rows); T is the mean of the two sides. The check, as in the
// usual spatio-temporal deinterlacers but along the motion: how much the
// sides disagree and how well the same-parity fields match this field's own
// rows above and below bound how far the result may leave T towards the
// edge-directed interpolation S of the field itself.
const TByteImage& TEnhancedEngine::Unit(int32_t Index)
{
    auto found = FUnits.find(Index);
    if (found != FUnits.end())
        return found->second;
    if (!FHost.FSourceInterlaced)
        return FUnits.emplace(Index, Picture(Index)).first->second;
    // The spatial interpolation, changed below where the neighbouring
    // fields do better; the field's own rows stay.
    TByteImage unit = MotionFrame(Index);
    SpatialFallback(Index, unit);
    if (FHost.FSourceCount < 2 || FHost.FHeight < 2)
        return FUnits.emplace(Index, std::move(unit)).first->second;
    Status("Deinterlacing");
    const TFieldMotion motion = FieldMotion(Index);
    // Still samples are woven; the motion-compensated fill passes them by.
    const TStillSamples still = StillSamples(Index, unit);
    FillFromFields(motion, still, FieldParity(Index), unit);
    WeaveStill(still, unit);
    return FUnits.emplace(Index, std::move(unit)).first->second;
}

namespace {

// Per missing sample of the field of parity Parity, over three columns and
// three planes: in Across the sum of the other fields' (A, B) differences,
// in Own the largest of the sums of this field's own rows' differences to C
// and to D (rows above and below).
void StillDifferences(const TRunContext& Run, const TByteImage& A, const TByteImage& B,
                      const TByteImage& C, const TByteImage& D, const TByteImage& Unit, int Parity,
                      int W, int H, std::vector<uint16_t>& Across, std::vector<uint16_t>& Own)
{
    ForEachRow(Run, H, 40 * int64_t(W), [&](int y) {
        if ((y & 1) == Parity)
            return;
        const int ya = y - 1 >= 0 ? y - 1 : y + 1;
        const int yb = y + 1 < H ? y + 1 : y - 1;
        std::vector<uint16_t> ab(static_cast<size_t>(W), 0), oc(ab.size(), 0), od(ab.size(), 0);
        // The sums go through pointers that cannot alias the samples, so
        // that the loops vectorise (byte loads may alias any store).
        uint16_t* __restrict sab = ab.data();
        uint16_t* __restrict soc = oc.data();
        uint16_t* __restrict sod = od.data();
        for (int p = 0; p < 3; ++p) {
            const uint8_t *ra = A.Row(p, y), *rb = B.Row(p, y);
            const uint8_t *ua = Unit.Row(p, ya), *ub = Unit.Row(p, yb);
            const uint8_t *ca = C.Row(p, ya), *cb = C.Row(p, yb);
            const uint8_t *da = D.Row(p, ya), *db = D.Row(p, yb);
            for (int x = 0; x < W; ++x) {
                sab[x] = static_cast<uint16_t>(sab[x] + std::abs(ra[x] - rb[x]));
                soc[x] = static_cast<uint16_t>(soc[x] + std::abs(ua[x] - ca[x]) +
                                               std::abs(ub[x] - cb[x]));
                sod[x] = static_cast<uint16_t>(sod[x] + std::abs(ua[x] - da[x]) +
                                               std::abs(ub[x] - db[x]));
            }
        }
        const size_t row = static_cast<size_t>(y) * W;
        for (int x = 0; x < W; ++x) {
            const size_t l = static_cast<size_t>(std::max(x - 1, 0)), m = static_cast<size_t>(x),
                         r = static_cast<size_t>(std::min(x + 1, W - 1));
            Across[row + m] = static_cast<uint16_t>(ab[l] + ab[m] + ab[r]);
            Own[row + m] =
                static_cast<uint16_t>(std::max(oc[l] + oc[m] + oc[r], od[l] + od[m] + od[r]));
        }
    });
}

// Marks in Woven the samples of the missing rows to weave, block by block:
// a block where at least three quarters of them are still (Across and Own
// within the limits), and in it every sample not clearly moving.
void MarkStillBlocks(const TRunContext& Run, const std::vector<uint16_t>& Across,
                     const std::vector<uint16_t>& Own, int LimitAcross, int LimitOwn, int Parity,
                     int W, int H, std::vector<uint8_t>& Woven)
{
    const int blocksY = (H + BlockSize - 1) / BlockSize;
    ForEachRow(Run, blocksY, 8 * int64_t(W), [&](int j) {
        const int y0 = j * BlockSize, y1 = std::min(H, y0 + BlockSize);
        for (int x0 = 0; x0 < W; x0 += BlockSize) {
            const int x1 = std::min(W, x0 + BlockSize);
            int missing = 0, count = 0;
            for (int y = y0; y < y1; ++y) {
                if ((y & 1) == Parity)
                    continue;
                for (int x = x0; x < x1; ++x) {
                    const size_t at = static_cast<size_t>(y) * W + x;
                    ++missing;
                    count += Across[at] <= LimitAcross && Own[at] <= LimitOwn;
                }
            }
            if (missing == 0 || 4 * count < 3 * missing)
                continue;
            // In a still block a sample is woven unless it is clearly not
            // still (twice the limits), so that the noise's outliers are
            // woven with the rest.
            for (int y = y0; y < y1; ++y) {
                if ((y & 1) == Parity)
                    continue;
                for (int x = x0; x < x1; ++x) {
                    const size_t at = static_cast<size_t>(y) * W + x;
                    Woven[at] = Across[at] <= 2 * LimitAcross && Own[at] <= 2 * LimitOwn;
                }
            }
        }
    });
}

}  // namespace

// The noise: the motion search's residual (mean absolute luma difference,
// x 16) towards the next field of this parity, in the tenth of the blocks
// that match best; those are flat or still, and what is left there is the
// noise, with the little the interpolation of the fields' missing rows adds.
int32_t TEnhancedEngine::StillResidual(int32_t Index)
{
    const int32_t other = Index + 2 < FHost.FSourceCount ? Index + 2 : Index - 2;
    std::vector<int32_t> errors = Vectors(Index, other).Error;
    if (errors.empty())
        return 0;
    const size_t tenth = errors.size() / 10;
    std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(tenth),
                     errors.end());
    return errors[tenth];
}

// Still content is woven: a missing row is a real row of the fields of the
// other parity before and after, and where the scene does not move these
// hold it, up to the noise. A sample counts as still when, over it and its
// two neighbours along the row and the three planes, the fields of the other
// parity on both sides in time differ by no more than the noise, and this
// field's own rows above and below match the fields of its parity before and
// after as well (so that motion which happens to leave the other fields
// alike, as a vertical pan by a whole row per field does, is not taken for
// stillness). The noise is that of the flattest blocks: the tenth of the
// blocks where the two other fields differ least, whatever moves elsewhere.
// A block is woven where at least three quarters of its missing samples
// are still, so that single samples of moving texture that happen to match
// stay interpolated. Woven samples take the mean
// of the two other fields, which is each of them where they are equal: a
// still sequence comes out as its pictures. At the first and last units the
// two fields of the other parity are both on the side that exists.
TEnhancedEngine::TStillSamples TEnhancedEngine::StillSamples(int32_t Index, const TByteImage& Unit)
{
    TStillSamples still;
    const int H = FHost.FHeight, W = FHost.FWidth;
    const int32_t S = FHost.FSourceCount;
    // The fields of the other parity (A, B) and of this one (C, D).
    int32_t a = Index - 1, b = Index + 1, c = Index - 2, d = Index + 2;
    if (a < 0) {
        a = Index + 1;
        b = Index + 3;
        c = d = Index + 2;
    } else if (b >= S) {
        a = Index - 3;
        b = Index - 1;
        c = d = Index - 2;
    } else {
        if (c < 0)
            c = d;
        if (d >= S)
            d = c;
    }
    if (a < 0 || b >= S || c < 0 || d >= S || H < 4 || W < 3)
        return still;
    const TByteImage& A = MotionFrame(a);
    const TByteImage& B = MotionFrame(b);
    still.A = &A;
    still.B = &B;
    const TByteImage& C = MotionFrame(c);
    const TByteImage& D = MotionFrame(d);
    const int parity = FieldParity(Index);
    std::vector<uint16_t> across(static_cast<size_t>(H) * W, 0), own(across.size(), 0);
    StillDifferences(*FHost.Run, A, B, C, D, Unit, parity, W, H, across, own);
    // Nine differences of RGB samples sum to about 2 x 9 x 1.8 / 16 of the
    // residual when the noise is that of the samples.
    const int32_t residual = StillResidual(Index);
    // Still samples stay below twice the noise's sum, at least 9 (1 per
    // difference, the rounding of a clean source) and at most 60 (a noise
    // of sigma 3 or so: beyond it the motion-compensated rows do as well).
    const int limitAcross = std::clamp(2 * residual, 9, 60);
    const int limitOwn = 2 * limitAcross;
    still.Woven.assign(static_cast<size_t>(H) * W, 0);
    MarkStillBlocks(*FHost.Run, across, own, limitAcross, limitOwn, parity, W, H, still.Woven);
    return still;
}

// ---- Cleanup of one unit

// Noise variance of a unit's luma (x 16): from the motion-compensated
// differences to its predecessor (or successor), the lower quarter of the
// per-block mean squares, halved (a difference of two noisy samples).
// Blocks where the motion fails lie in the upper part and do not count.
// Luma is the unit's luma, MovedLuma that of the neighbour moved onto it
// (both H x W).
int32_t TEnhancedEngine::NoiseVariance(int32_t Index, const uint8_t* Luma, const uint8_t* MovedLuma)
{
    auto found = FNoise.find(Index);
    if (found != FNoise.end())
        return found->second;
    const int32_t S = FHost.FSourceCount;
    const int H = FHost.FHeight, W = FHost.FWidth;
    int32_t variance = 0;
    if (S >= 2 && H >= BlockSize && W >= BlockSize) {
        auto lumaRow = [&](int y) { return Luma + static_cast<size_t>(y) * W; };
        // Every second block across and down is enough for a statistic.
        const int BX = (W / BlockSize + 1) / 2, BY = (H / BlockSize + 1) / 2;
        std::vector<int32_t> squares(static_cast<size_t>(BX) * BY);
        // In space: the mean absolute response of the noise-only mask
        // [1 -2 1; -2 4 -2; 1 -2 1] in the quietest tenth of the blocks.
        // Sub-sample motion leaves interpolation differences in time that
        // look like light noise; a clean picture has quiet blocks in space,
        // so the smaller of the two estimates is taken.
        std::vector<int32_t> quiet(static_cast<size_t>(BX) * BY);
        ForEachRow(*FHost.Run, BY, 12 * int64_t(BlockSize) * W, [&](int half) {
            const int j = 2 * half;
            for (int n = 0; n < BX; ++n) {
                const int i = 2 * n;
                int64_t sum = 0;
                for (int y = j * BlockSize; y < (j + 1) * BlockSize; ++y) {
                    const uint8_t* c = lumaRow(y);
                    const uint8_t* moved = MovedLuma + static_cast<size_t>(y) * W;
                    for (int x = i * BlockSize; x < (i + 1) * BlockSize; ++x)
                        sum += (c[x] - moved[x]) * (c[x] - moved[x]);
                }
                squares[static_cast<size_t>(half) * BX + n] =
                    static_cast<int32_t>((sum * 16) / (BlockSize * BlockSize));
                int64_t response = 0;
                for (int y = std::max(1, j * BlockSize); y < std::min(H - 1, (j + 1) * BlockSize);
                     ++y) {
                    const uint8_t* above = lumaRow(y - 1);
                    const uint8_t* row = lumaRow(y);
                    const uint8_t* below = lumaRow(y + 1);
                    for (int x = std::max(1, i * BlockSize);
                         x < std::min(W - 1, (i + 1) * BlockSize); ++x)
                        response += std::abs(above[x - 1] - 2 * above[x] + above[x + 1] -
                                             2 * row[x - 1] + 4 * row[x] - 2 * row[x + 1] +
                                             below[x - 1] - 2 * below[x] + below[x + 1]);
                }
                quiet[static_cast<size_t>(half) * BX + n] = static_cast<int32_t>(response);
            }
        });
        std::vector<int32_t> sorted = squares;
        const size_t quarter = sorted.size() / 4;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(quarter),
                         sorted.end());
        const int32_t temporal = sorted[quarter] / 2;
        const size_t tenth = quiet.size() / 10;
        std::nth_element(quiet.begin(), quiet.begin() + static_cast<std::ptrdiff_t>(tenth),
                         quiet.end());
        // sigma = sqrt(pi / 2) x mean / 6; variance x 16.
        const double mean = double(quiet[tenth]) / double(BlockSize * BlockSize);
        const int32_t spatial =
            static_cast<int32_t>(16.0 * 1.5707963 * (mean / 6.0) * (mean / 6.0));
        variance = std::min(temporal, spatial);
        // Below one level there is nothing worth averaging away.
        if (variance < NoiseFloor)
            variance = 0;
    }
    FNoise.emplace(Index, variance);
    return variance;
}

// A neighbouring unit moved onto this one along the vectors, block by block:
// blocks whose taps all fall inside the neighbour go through the block
// interpolation (the same integers as SampleQuarter there), the others
// sample by sample.
static void CompensateBlockRow(const TByteImage& Neighbour,
                               const TEnhancedEngine::TVectorField& Field, int H, int W, int j,
                               TByteImage& Out)
{
    const Vectorize::TLevel form = Vectorize::Level();
    const int BX = Field.BlocksX;
    const int y0 = j * BlockSize, rows = std::min(BlockSize, H - y0);
    for (int i = 0; i < BX; ++i) {
        const size_t at = static_cast<size_t>(j) * BX + i;
        const int vx = Field.X[at], vy = Field.Y[at];
        const int x0 = i * BlockSize;
        const int ix = x0 + (vx >> 2), iy = y0 + (vy >> 2);
        if (x0 + BlockSize <= W && ix >= 1 && ix + BlockSize + 1 < W && iy >= 1 &&
            iy + rows + 1 < H) {
            if ((vx & 3) == 0 && (vy & 3) == 0) {
                // Whole-sample motion: the block's rows themselves.
                for (int p = 0; p < 3; ++p)
                    for (int r = 0; r < rows; ++r)
                        std::memcpy(Out.Row(p, y0 + r) + x0, Neighbour.Row(p, iy + r) + ix,
                                    BlockSize);
                continue;
            }
            for (int p = 0; p < 3; ++p)
                EnhancedKernels::InterpolateBlock(
                    form, Neighbour.Plane(p) + static_cast<size_t>(iy) * W + ix, W,
                    CubicTaps[vx & 3], CubicTaps[vy & 3], rows, Out.Row(p, y0) + x0, W);
            continue;
        }
        for (int y = y0; y < y0 + rows; ++y)
            for (int x = x0; x < std::min(W, x0 + BlockSize); ++x) {
                const int px = 4 * x + vx, py = 4 * y + vy;
                for (int p = 0; p < 3; ++p)
                    Out(p, y, x) =
                        static_cast<uint8_t>(SampleQuarter(Neighbour.Plane(p), W, H, px, py));
            }
    }
}

bool TEnhancedEngine::CleansUnits() const
{
    return (FHost.FNoiseReduction || FHost.FVHSCleanup) && FHost.FSourceCount >= 2;
}

TEnhancedEngine::TCleanupInputs TEnhancedEngine::CleanupInputs(int32_t Index)
{
    TCleanupInputs inputs;
    inputs.Index = Index;
    inputs.Current = &Unit(Index);
    for (int32_t other : {Index - 1, Index + 1})
        if (other >= 0 && other < FHost.FSourceCount) {
            inputs.Others[inputs.Count] = &Unit(other);
            inputs.Fields[inputs.Count++] = &NeighbourMotion(Index, other);
        }
    return inputs;
}

void TEnhancedEngine::CleanupStatus()
{
    if (FHost.FNoiseReduction)
        Status("Reducing video noise");
    if (FHost.FVHSCleanup)
        Status("Reducing VHS chrominance noise");
}

const TByteImage& TEnhancedEngine::Prepared(int32_t Index)
{
    auto found = FPrepared.find(Index);
    if (found != FPrepared.end())
        return found->second;
    if (!CleansUnits())
        return FPrepared.emplace(Index, Unit(Index)).first->second;
    const TCleanupInputs inputs = CleanupInputs(Index);
    CleanupStatus();
    return FPrepared.emplace(Index, Clean(inputs)).first->second;
}

// Moves the neighbours of the unit onto it (Neighbours, from FSpare) and
// forms the luma of all three in FLuma, block row by block row in one pass.
void TEnhancedEngine::MoveNeighbours(const TCleanupInputs& Inputs, TByteImage (&Neighbours)[2])
{
    const TByteImage& current = *Inputs.Current;
    const int H = FHost.FHeight, W = FHost.FWidth;
    const int count = Inputs.Count;
    for (int n = 0; n < count; ++n)
        Neighbours[n] = Recycled();
    const size_t samples = static_cast<size_t>(H) * W;
    // Kept from unit to unit: only one cleanup runs at a time.
    FLuma.resize(samples * 3);
    auto lumaOf = [&](int image) { return FLuma.data() + samples * image; };
    ForEachRow(*FHost.Run, (H + BlockSize - 1) / BlockSize,
               (12 * count + 4) * int64_t(BlockSize) * W,
               [&](int j) {
        for (int n = 0; n < count; ++n)
            CompensateBlockRow(*Inputs.Others[n], *Inputs.Fields[n], H, W, j, Neighbours[n]);
        for (int y = j * BlockSize; y < std::min(H, (j + 1) * BlockSize); ++y)
            for (int image = 0; image <= count; ++image) {
                const TByteImage& from = image == 0 ? current : Neighbours[image - 1];
                EnhancedKernels::LumaRow(from.Row(0, y), from.Row(1, y), from.Row(2, y), W,
                                         lumaOf(image) + static_cast<size_t>(y) * W);
            }
    });
}

// Cleans every row of the unit into Out from the moved Neighbours and the
// lumas in FLuma, at noise variance Variance.
void TEnhancedEngine::CleanRows(const TCleanupInputs& Inputs, const TByteImage (&Neighbours)[2],
                                int32_t Variance, TByteImage& Out)
{
    const TByteImage& current = *Inputs.Current;
    const int H = FHost.FHeight, W = FHost.FWidth;
    const bool nr = FHost.FNoiseReduction, vhs = FHost.FVHSCleanup;
    const int count = Inputs.Count;
    const size_t samples = static_cast<size_t>(H) * W;
    auto lumaOf = [&](int image) { return FLuma.data() + samples * image; };
    // Per range: for each neighbour the sums across of the five rows around
    // the current one (ring slot = row mod 5), and the differences of the row.
    struct TScratch {
        std::vector<int32_t> Padded, Across[2][5], Difference[2];
        int RowOf[2][5];
    };
    ForEachRowWithScratch(
        *FHost.Run, H, 40 * int64_t(W),
        [&] {
        TScratch scratch;
        scratch.Padded.resize(static_cast<size_t>(W) + 4);
        for (int n = 0; n < count; ++n) {
            for (int k = 0; k < 5; ++k) {
                scratch.Across[n][k].resize(W);
                scratch.RowOf[n][k] = -1;
            }
            scratch.Difference[n].resize(W);
        }
        return scratch;
        },
        [&](int y, TScratch& scratch) {
        EnhancedKernels::TCleanupRow row;
        for (int n = 0; n < count; ++n) {
            const int32_t* five[5];
            for (int k = 0; k < 5; ++k) {
                const int yy = std::clamp(y + k - 2, 0, H - 1);
                std::vector<int32_t>& across = scratch.Across[n][yy % 5];
                if (scratch.RowOf[n][yy % 5] != yy) {
                    const size_t at = static_cast<size_t>(yy) * W;
                    EnhancedKernels::SquareSumsAcross(lumaOf(0) + at, lumaOf(n + 1) + at, W,
                                                      scratch.Padded.data(), across.data());
                    scratch.RowOf[n][yy % 5] = yy;
                }
                five[k] = across.data();
            }
            EnhancedKernels::MeanOfFiveRows(five, W, scratch.Difference[n].data());
            row.Difference[n] = scratch.Difference[n].data();
            for (int p = 0; p < 3; ++p)
                row.Moved[n][p] = Neighbours[n].Row(p, y);
        }
        for (int p = 0; p < 3; ++p) {
            row.Current[p] = current.Row(p, y);
            row.Out[p] = Out.Row(p, y);
        }
        row.Neighbours = count;
        row.Variance = Variance;
        row.NoiseReduction = nr;
        row.VHSCleanup = vhs;
        EnhancedKernels::CleanRow(row, W);
    });
}

// Cleanup of one unit: the neighbours that exist moved onto it, the luma of
// all of them, the noise measured from it, then one pass over the rows that
// forms each row's local mean square luma differences to the neighbours
// (5 x 5, the picture's edges repeated), reduces the noise and cleans the
// colour (EnhancedKernels::CleanRow). Reads no cache but FNoise.
TByteImage TEnhancedEngine::Clean(const TCleanupInputs& Inputs)
{
    TByteImage neighbours[2];
    MoveNeighbours(Inputs, neighbours);
    const size_t samples = static_cast<size_t>(FHost.FHeight) * FHost.FWidth;
    const int32_t variance = NoiseVariance(Inputs.Index, FLuma.data(), FLuma.data() + samples);

    // Smoothing the colour in space as well (luma-guided means and a guided
    // filter over up to 9 x 7 were tried) costs more colour detail than it
    // removes noise on photographic material: the colour is averaged in time
    // only.
    TByteImage out = Recycled();
    CleanRows(Inputs, neighbours, variance, out);
    for (int n = 0; n < Inputs.Count; ++n)
        Recycle(std::move(neighbours[n]));
    return out;
}

// ---- Output frames

TByteImage TEnhancedEngine::Recycled()
{
    TByteImage image;
    {
        const std::lock_guard lock(FSpareLock);
        if (!FSpare.empty()) {
            image = std::move(FSpare.back());
            FSpare.pop_back();
        }
    }
    image.SetSizeForOverwrite(FHost.FHeight, FHost.FWidth);
    return image;
}

void TEnhancedEngine::Recycle(TByteImage&& Image)
{
    // A handful covers what one frame makes; more would only hold memory.
    constexpr size_t MostKept = 8;
    const std::lock_guard lock(FSpareLock);
    if (FSpare.size() < MostKept && !Image.Empty())
        FSpare.push_back(std::move(Image));
}

void TEnhancedEngine::Trim(int32_t Index)
{
    auto trim = [&](auto& cache, auto keyOf) {
        for (auto it = cache.begin(); it != cache.end();) {
            const int32_t k = keyOf(it->first);
            if (k < Index - 3 || k > Index + 4) {
                if constexpr (std::is_same_v<std::decay_t<decltype(it->second)>, TByteImage>)
                    Recycle(std::move(it->second));
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
    };
    auto unitKey = [](int32_t k) { return k; };
    trim(FMotionFrames, unitKey);
    trim(FPyramids, unitKey);
    trim(FUnits, unitKey);
    trim(FNoise, unitKey);
    trim(FPrepared, unitKey);
    trim(FVectors, [](const std::pair<int32_t, int32_t>& k) { return k.first; });
    trim(FReversed, [](const std::pair<int32_t, int32_t>& k) { return k.first; });
    trim(FNeighbourMotion, [](const std::pair<int32_t, int32_t>& k) { return k.first; });
    const int32_t picture = FHost.FSourceInterlaced ? Index >> 1 : Index;
    trim(FPictures, [&](int32_t k) { return k - picture + Index; });
}

// The cleanup of units Cleaned (those not cleaned yet). When frames come in
// order (a render run) on several threads, the units that the next frame
// will clean and that are not deinterlaced yet are deinterlaced at the same
// time, on the threads the cleanup leaves idle between its passes: every
// unit is a function of its number alone, so this changes when the bytes are
// made, never what they are. The cleanup reads only the inputs gathered
// before and FNoise, which the deinterlacing never touches; a failure of the
// work ahead is dropped (the next frame meets it again in its own turn).
void TEnhancedEngine::CleanAhead(int32_t Frame, const std::vector<int32_t>& Cleaned, bool InOrder)
{
    std::vector<TCleanupInputs> inputs;
    for (int32_t index : Cleaned)
        if (FPrepared.find(index) == FPrepared.end())
            inputs.push_back(CleanupInputs(index));
    if (inputs.empty())
        return;
    const TRunContext& run = *FHost.Run;
    const int64_t N = FHost.FOutputCount, S = FHost.FSourceCount;
    std::vector<int32_t> ahead;
    if (InOrder && run.Parallel() && Frame + 1 < N) {
        const int64_t position = static_cast<int64_t>(Frame + 1) * S;
        const int32_t next = static_cast<int32_t>(position / N);
        const int32_t following = next + 1 == S ? static_cast<int32_t>(S - 1) : next + 1;
        const bool blend = (position % N) * 256 / N != 0 && following != next;
        for (int32_t cleaned : {next, blend ? following : next})
            for (int32_t unit = cleaned - 1; unit <= cleaned + 1; ++unit)
                if (unit >= 0 && unit < S && FUnits.find(unit) == FUnits.end() &&
                    std::find(ahead.begin(), ahead.end(), unit) == ahead.end())
                    ahead.push_back(unit);
    }
    CleanupStatus();
    std::vector<TByteImage> cleaned(inputs.size());
    if (ahead.empty()) {
        for (size_t i = 0; i < inputs.size(); ++i)
            cleaned[i] = Clean(inputs[i]);
    } else {
        // Neither task lets an exception out of the pair, so neither is cut
        // short by the other's failure.
        std::exception_ptr failure;
        run.ParallelFor(2, 1, [&](int first, int last) {
            for (int task = first; task < last; ++task) {
                try {
                    if (task == 0) {
                        for (size_t i = 0; i < inputs.size(); ++i)
                            cleaned[i] = Clean(inputs[i]);
                    } else {
                        for (int32_t unit : ahead)
                            Unit(unit);
                    }
                } catch (...) {
                    if (task == 0)
                        failure = std::current_exception();
                }
            }
        });
        if (failure)
            std::rethrow_exception(failure);
    }
    for (size_t i = 0; i < inputs.size(); ++i)
        FPrepared.emplace(inputs[i].Index, std::move(cleaned[i]));
}

// At a motion edge, of the vectors of the four nearest blocks (quarter
// samples) and the sample's own block's (VX16, VY16, sixteenths, tried
// first), the one whose two ends match best over the 3 x 3 samples around
// (X, Y): the edge then runs between the samples, not between the blocks.
// The own vector stays where its ends match within a level per sample.
static void EdgeVector(const uint8_t* LumaA, const uint8_t* LumaB, int W, int H, int X, int Y,
                       int Weight, const int (&CX)[4], const int (&CY)[4], int& VX16, int& VY16)
{
    auto mismatch = [&](int vx16, int vy16) {
        const int ax = -RoundShift(Weight * vx16, 8), bx = vx16 + ax;
        const int ay = -RoundShift(Weight * vy16, 8), by = vy16 + ay;
        int sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const int px = 16 * (X + dx), py = 16 * (Y + dy);
                sum += std::abs(Sample16(LumaA, W, H, px + ax, py + ay) -
                                Sample16(LumaB, W, H, px + bx, py + by));
            }
        return sum;
    };
    int best = mismatch(VX16, VY16);
    // Ends that match within a level per sample keep the block's vector.
    if (best <= 9)
        return;
    const int ownX = VX16, ownY = VY16;
    for (int k = 0; k < 4; ++k) {
        if (4 * CX[k] == ownX && 4 * CY[k] == ownY)
            continue;
        const int m = mismatch(4 * CX[k], 4 * CY[k]);
        if (m < best) {
            best = m;
            VX16 = 4 * CX[k];
            VY16 = 4 * CY[k];
        }
    }
}

// The camera shakes around units D and D + 1 when the motion of the whole
// picture (the median of the block vectors) jumps by more than a sample from
// the pair before to this pair, and again to the next pair.
bool TEnhancedEngine::Shakes(int32_t D)
{
    constexpr int ShakeStep = 4;  // quarter samples, across plus down
    if (D < 1 || D + 2 >= FHost.FSourceCount)
        return false;
    auto global = [&](int32_t From) {
        const TVectorField& field = NeighbourMotion(From, From + 1);
        return std::make_pair(Middle(field.X), Middle(field.Y));
    };
    const auto before = global(D - 1), now = global(D), after = global(D + 1);
    auto jumps = [](std::pair<int, int> A, std::pair<int, int> B) {
        return std::abs(A.first - B.first) + std::abs(A.second - B.second) > ShakeStep;
    };
    return jumps(before, now) && jumps(now, after);
}

namespace {

// The displacement (quarter samples) chosen for each block of a frame
// between two units, and the mean absolute luma difference per sample of
// its two ends.
struct TChosenMotion {
    int BlocksX = 0, BlocksY = 0;
    std::vector<int16_t> X, Y;
    std::vector<int32_t> Cost;
};

// The ends, in sixteenths, of displacement V (quarter samples) at Weight
// (1/256 of the way from A to B): A is t v back, B the rest of v ahead.
inline void Ends(int Weight, int V, int& ToA, int& ToB)
{
    ToA = -RoundShift(Weight * V, 6);
    ToB = 4 * V + ToA;
}

// The sum of the absolute differences of the lumas LA and LB over the block
// at (X0, Y0), LA displaced by (AX, AY) and LB by (BX, BY) sixteenths.
int EndsCost(const std::vector<uint8_t>& LA, const std::vector<uint8_t>& LB, int W, int H, int X0,
             int Y0, int AX, int AY, int BX, int BY)
{
    // A whole block whose bilinear samples at both ends stay inside the
    // picture: the block kernel, the same sums.
    auto inside = [&](int dx, int dy) {
        const int ix = X0 + (dx >> 4), iy = Y0 + (dy >> 4);
        return ix >= 0 && iy >= 0 && ix + BlockSize < W && iy + BlockSize < H;
    };
    if (X0 + BlockSize <= W && Y0 + BlockSize <= H && inside(AX, AY) && inside(BX, BY)) {
        auto at = [&](const std::vector<uint8_t>& l, int dx, int dy) {
            return l.data() + static_cast<size_t>(Y0 + (dy >> 4)) * W + X0 + (dx >> 4);
        };
        return EnhancedKernels::BilinearBlockDifference(at(LA, AX, AY), AX & 15, AY & 15,
                                                        at(LB, BX, BY), BX & 15, BY & 15, W);
    }
    int cost = 0;
    for (int y = Y0; y < std::min(H, Y0 + BlockSize); ++y)
        for (int x = X0; x < std::min(W, X0 + BlockSize); ++x)
            cost += std::abs(Sample16(LA.data(), W, H, 16 * x + AX, 16 * y + AY) -
                             Sample16(LB.data(), W, H, 16 * x + BX, 16 * y + BY));
    return cost;
}

// For block (I, J) of the output frame, the displacement v from unit D to
// the next (quarter samples) whose two ends match best: A at x - t v and B
// at x + (1 - t) v. Candidates: the motion of the whole picture (Global,
// when it moves), none, the forward vectors of the block and its
// neighbours and the reversed backward ones.
void ChooseBlockVector(const TEnhancedEngine::TVectorField& Forward,
                       const TEnhancedEngine::TVectorField& Backward,
                       const std::vector<uint8_t>& LA, const std::vector<uint8_t>& LB, int W, int H,
                       int Weight, int GlobalX, int GlobalY, int I, int J, TChosenMotion& Chosen)
{
    const int BX = Chosen.BlocksX, BY = Chosen.BlocksY;
    int candidates[12][2];
    int count = 0;
    if (GlobalX != 0 || GlobalY != 0) {
        candidates[count][0] = GlobalX;
        candidates[count++][1] = GlobalY;
    }
    candidates[count][0] = 0;
    candidates[count++][1] = 0;
    const int unbiased = count;
    const int around[5][2] = {{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto& n : around) {
        const int ni = I + n[0], nj = J + n[1];
        if (ni < 0 || nj < 0 || ni >= BX || nj >= BY)
            continue;
        const size_t nat = static_cast<size_t>(nj) * BX + ni;
        candidates[count][0] = Forward.X[nat];
        candidates[count++][1] = Forward.Y[nat];
        candidates[count][0] = -Backward.X[nat];
        candidates[count++][1] = -Backward.Y[nat];
    }
    int bestCost = 0, bestBiased = 0, bestX = 0, bestY = 0;
    for (int c = 0; c < count; ++c) {
        int ax, bx, ay, by;
        Ends(Weight, candidates[c][0], ax, bx);
        Ends(Weight, candidates[c][1], ay, by);
        const int cost = EndsCost(LA, LB, W, H, I * BlockSize, J * BlockSize, ax, ay, bx, by);
        // A block's own motion must beat the picture's (or standing still)
        // by 2 per sample: on fine periodic detail (a checkerboard, stripes)
        // a shift by a period matches as well as none, and half of it,
        // which the in-between frame samples, is the detail inverted. On
        // flat ground, where every candidate costs about the same, the
        // picture's motion stays, so that the samples near textured blocks
        // are not pulled towards standing still.
        const int biased = c >= unbiased ? cost + 2 * BlockSize * BlockSize : cost;
        if (c == 0 || biased < bestBiased) {
            bestBiased = biased;
            bestCost = cost;
            bestX = candidates[c][0];
            bestY = candidates[c][1];
        }
    }
    const size_t at = static_cast<size_t>(J) * BX + I;
    Chosen.X[at] = static_cast<int16_t>(bestX);
    Chosen.Y[at] = static_cast<int16_t>(bestY);
    const int samples = (std::min(W, (I + 1) * BlockSize) - I * BlockSize) *
                        (std::min(H, (J + 1) * BlockSize) - J * BlockSize);
    Chosen.Cost[at] = bestCost / std::max(1, samples);
}

// The vector at sample (X, Y), in sixteenths: interpolated between the four
// nearest block centres where they agree (zooms and turns move every sample
// differently), the block's own at motion edges.
void SampleVector(const TChosenMotion& Chosen, const std::vector<uint8_t>& LA,
                  const std::vector<uint8_t>& LB, int W, int H, int X, int Y, int Weight, int& VX16,
                  int& VY16)
{
    constexpr int SmoothSpread = 8;  // quarter samples
    const int BX = Chosen.BlocksX, BY = Chosen.BlocksY;
    const size_t at = static_cast<size_t>(Y / BlockSize) * BX + X / BlockSize;
    VX16 = 4 * Chosen.X[at];
    VY16 = 4 * Chosen.Y[at];
    const int gx = 16 * X - 56, gy = 16 * Y - 56;  // from the first block centre
    const int i0 = gx >> 7, j0 = gy >> 7, fx = gx & 127, fy = gy & 127;
    int cx[4], cy[4];
    for (int k = 0; k < 4; ++k) {
        const int bi = std::clamp(i0 + (k & 1), 0, BX - 1);
        const int bj = std::clamp(j0 + (k >> 1), 0, BY - 1);
        cx[k] = Chosen.X[static_cast<size_t>(bj) * BX + bi];
        cy[k] = Chosen.Y[static_cast<size_t>(bj) * BX + bi];
    }
    const int spreadX = *std::max_element(cx, cx + 4) - *std::min_element(cx, cx + 4);
    const int spreadY = *std::max_element(cy, cy + 4) - *std::min_element(cy, cy + 4);
    if (spreadX <= SmoothSpread && spreadY <= SmoothSpread) {
        auto blend = [&](const int(&c)[4]) {
            const int top = c[0] * (128 - fx) + c[1] * fx;
            const int bottom = c[2] * (128 - fx) + c[3] * fx;
            // Quarter samples x 128 x 128 to sixteenths.
            return RoundShift(4 * (top * (128 - fy) + bottom * fy), 14);
        };
        VX16 = blend(cx);
        VY16 = blend(cy);
    } else {
        EdgeVector(LA.data(), LB.data(), W, H, X, Y, Weight, cx, cy, VX16, VY16);
    }
}

// Sample (X, Y) of the frame at Weight between units A and B along the
// vector (VX16, VY16) sixteenths: where the two ends disagree the sample
// is an occlusion (one end is hidden) and the unit nearer in time is taken;
// content entering or leaving the picture (an end beyond the edges reads
// repeated edge samples) takes the other end.
void InterpolateSample(const TByteImage& A, const TByteImage& B, const std::vector<uint8_t>& LA,
                       const std::vector<uint8_t>& LB, int W, int H, int X, int Y, int Weight,
                       int VX16, int VY16, TByteImage& Output)
{
    constexpr int Occlusion = 24;
    const int ax = -RoundShift(Weight * VX16, 8), bx = VX16 + ax;
    const int ay = -RoundShift(Weight * VY16, 8), by = VY16 + ay;
    const int X16 = 16 * X, Y16 = 16 * Y;
    const int mismatch = std::abs(Sample16(LA.data(), W, H, X16 + ax, Y16 + ay) -
                                  Sample16(LB.data(), W, H, X16 + bx, Y16 + by));
    auto outside = [&](int dx, int dy) {
        return X16 + dx < 0 || X16 + dx > 16 * (W - 1) || Y16 + dy < 0 || Y16 + dy > 16 * (H - 1);
    };
    const bool outsideA = outside(ax, ay), outsideB = outside(bx, by);
    for (int p = 0; p < 3; ++p) {
        const int fromA = SampleFine(A.Plane(p), W, H, X16 + ax, Y16 + ay);
        const int fromB = SampleFine(B.Plane(p), W, H, X16 + bx, Y16 + by);
        int v;
        if (outsideA != outsideB)
            v = outsideA ? fromB : fromA;
        else if (mismatch > Occlusion)
            v = Weight < 128 ? fromA : fromB;
        else
            v = ((256 - Weight) * fromA + Weight * fromB + 128) >> 8;
        Output(p, Y, X) = static_cast<uint8_t>(v);
    }
}

}  // namespace

// The frame at Weight (1/256) between units D and Following (A and B), by
// motion-compensated interpolation, into Host.FOutput.
void TEnhancedEngine::InterpolateMotion(const TByteImage& A, const TByteImage& B, int32_t D,
                                        int32_t Following, int Weight)
{
    const int H = FHost.FHeight, W = FHost.FWidth;
    TByteImage& output = FHost.FOutput;
    const TVectorField& forward = NeighbourMotion(D, Following);
    const TVectorField& backward =
        FHost.FSourceInterlaced ? NeighbourMotion(Following, D) : Vectors(Following, D, true);
    const TRunContext& run = *FHost.Run;
    Status("Interpolating motion");

    // Luma of both units for the matching.
    std::vector<uint8_t> la(static_cast<size_t>(H) * W), lb(la.size());
    ForEachRow(run, H, 4 * int64_t(W), [&](int y) {
        for (int x = 0; x < W; ++x) {
            const size_t at = static_cast<size_t>(y) * W + x;
            la[at] = static_cast<uint8_t>(Luma(A(0, y, x), A(1, y, x), A(2, y, x)));
            lb[at] = static_cast<uint8_t>(Luma(B(0, y, x), B(1, y, x), B(2, y, x)));
        }
    });
    TChosenMotion chosen;
    chosen.BlocksX = forward.BlocksX;
    chosen.BlocksY = forward.BlocksY;
    chosen.X.resize(static_cast<size_t>(chosen.BlocksX) * chosen.BlocksY);
    chosen.Y.resize(chosen.X.size());
    chosen.Cost.resize(chosen.X.size());
    const int globalX = Middle(forward.X), globalY = Middle(forward.Y);
    ForEachRow(run, chosen.BlocksY, 64 * int64_t(BlockSize) * W, [&](int j) {
        for (int i = 0; i < chosen.BlocksX; ++i)
            ChooseBlockVector(forward, backward, la, lb, W, H, Weight, globalX, globalY, i, j,
                              chosen);
    });
    // Blocks whose best match is still poor: the vectors are unreliable
    // there, and the plain blend is the safer picture.
    constexpr int UnreliableBlock = 24;
    ForEachRow(run, H, 24 * int64_t(W), [&](int y) {
        const size_t blockRow = static_cast<size_t>(y / BlockSize) * chosen.BlocksX;
        for (int x = 0; x < W; ++x) {
            if (chosen.Cost[blockRow + x / BlockSize] > UnreliableBlock) {
                for (int p = 0; p < 3; ++p)
                    output(p, y, x) = static_cast<uint8_t>(
                        ((256 - Weight) * A(p, y, x) + Weight * B(p, y, x)) >> 8);
                continue;
            }
            int vx16 = 0, vy16 = 0;
            SampleVector(chosen, la, lb, W, H, x, y, Weight, vx16, vy16);
            InterpolateSample(A, B, la, lb, W, H, x, y, Weight, vx16, vy16, output);
        }
    });
}

void TEnhancedEngine::RenderFrame(int32_t Frame)
{
    const int64_t N = FHost.FOutputCount;
    const int64_t S = FHost.FSourceCount;
    const int H = FHost.FHeight, W = FHost.FWidth;
    Frame = std::clamp<int32_t>(Frame, 0, static_cast<int32_t>(N - 1));
    FHost.FCurrentFrame = Frame;
    const int64_t position = static_cast<int64_t>(Frame) * S;
    const int32_t D = static_cast<int32_t>(position / N);
    const int weight = static_cast<int>(((position % N) * 256) / N);
    const int32_t following = D + 1 == S ? static_cast<int32_t>(S - 1) : D + 1;
    Trim(D);
    const bool between = weight != 0 && following != D;  // a frame between two units
    const bool inOrder = Frame == FLastFrame + 1;
    FLastFrame = Frame;
    if (CleansUnits())
        CleanAhead(Frame, between ? std::vector<int32_t>{D, following} : std::vector<int32_t>{D},
                   inOrder);

    const TByteImage& a = Prepared(D);
    TByteImage& output = FHost.FOutput;
    if (!between) {
        output.CopyFrom(a, H, W, *FHost.Run);
        Status("Filtering");
        return;
    }
    const TByteImage& b = Prepared(following);
    if (Shakes(D)) {
        // Where the in-between pose cannot be told, the plain blend is the
        // closest guess.
        ForEachRow(*FHost.Run, 3 * H, 2 * int64_t(W), [&](int step) {
            const int p = step / H, y = step % H;
            VideoKernels::BlendRow(a.Row(p, y), b.Row(p, y), output.Row(p, y), W, weight);
        });
        Status("Filtering");
        return;
    }
    InterpolateMotion(a, b, D, following, weight);
    Status("Filtering");
}
