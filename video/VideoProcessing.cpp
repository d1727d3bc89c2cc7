#include "VideoProcessing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Border of the padded work images: every motion candidate (offsets -8..8)
// can be read without a border test.
constexpr int Border = 8;
// Vector value of "no displacement" in padded coordinates.
constexpr int ZeroVector = Border;
constexpr int SearchRange = 2 * Border;  // offsets 0..16
// Blocks whose zero-displacement cost is at most this (an average difference
// of 16 per sample) are taken as static and not searched.
constexpr int32_t StaticBlockCost = 768;

constexpr uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Copies Source (Height x Width) into Padded at offset (8, 8), sized
// (Height + 16) x (Width + 16), repeating the edge rows above and below and
// then the edge columns left and right of every row, so corners take the
// corner sample.
void PadImage(const TByteImage& Source, int Height, int Width, TByteImage& Padded)
{
    Padded.SetSize(Height + 2 * Border, Width + 2 * Border);
    for (int p = 0; p < TByteImage::PlaneCount; ++p) {
        for (int r = 0; r < Height; ++r) {
            const uint8_t* from = Source.Row(p, r);
            std::copy(from, from + Width, Padded.Row(p, r + Border) + Border);
        }
        const uint8_t* first = Padded.Row(p, Border) + Border;
        const uint8_t* last = Padded.Row(p, Height + Border - 1) + Border;
        for (int r = 0; r < Border; ++r) {
            std::copy(first, first + Width, Padded.Row(p, r) + Border);
            std::copy(last, last + Width, Padded.Row(p, Height + Border + r) + Border);
        }
        for (int r = 0; r < Height + 2 * Border; ++r) {
            uint8_t* row = Padded.Row(p, r);
            std::fill(row, row + Border, row[Border]);
            std::fill(row + Width + Border, row + Width + 2 * Border, row[Width + Border - 1]);
        }
    }
}

// Sum of absolute differences between the 4 x 4 x 3 Block and the reference
// samples at Origin (one pointer per plane, rows Stride apart), stopping as
// soon as the partial sum exceeds Limit (the result then exceeds it too).
inline int32_t BlockCost(const uint8_t (&Block)[3][4][4], const uint8_t* const (&Origin)[3],
                         ptrdiff_t Offset, ptrdiff_t Stride, int32_t Limit)
{
    int32_t cost = 0;
    for (int p = 0; p < 3; ++p)
        for (int f = 0; f < 4; ++f) {
            const uint8_t* r = Origin[p] + Offset + f * Stride;
            const uint8_t* c = Block[p][f];
            cost += std::abs(c[0] - r[0]) + std::abs(c[1] - r[1]) + std::abs(c[2] - r[2]) +
                    std::abs(c[3] - r[3]);
            if (cost > Limit)
                return cost;
        }
    return cost;
}

// Costs of the candidates (VY, 0) .. (VY, 15) of one block at once, 16
// horizontal offsets side by side in 16-bit lanes (a cost is at most
// 48 x 255). Returns false, leaving Costs unset, when every one of them
// already exceeds Limit after a plane.
#if defined(__SSE2__)
inline bool RowOfCosts(const uint8_t (&Block)[3][4][4], const uint8_t* const (&Origin)[3],
                       ptrdiff_t RowOffset, ptrdiff_t Stride, int32_t Limit, uint16_t (&Costs)[16])
{
    const __m128i zero = _mm_setzero_si128();
    __m128i low = zero, high = zero;
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(std::min<int32_t>(Limit, 32767)));
    for (int p = 0; p < 3; ++p) {
        for (int f = 0; f < 4; ++f) {
            const uint8_t* r = Origin[p] + RowOffset + f * Stride;
            for (int g = 0; g < 4; ++g) {
                const __m128i reference =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + g));
                const __m128i sample = _mm_set1_epi8(static_cast<char>(Block[p][f][g]));
                const __m128i difference = _mm_or_si128(_mm_subs_epu8(reference, sample),
                                                        _mm_subs_epu8(sample, reference));
                low = _mm_add_epi16(low, _mm_unpacklo_epi8(difference, zero));
                high = _mm_add_epi16(high, _mm_unpackhi_epi8(difference, zero));
            }
        }
        // Every lane above the limit: no candidate of this row can win.
        const __m128i above = _mm_and_si128(_mm_cmpgt_epi16(low, limit), _mm_cmpgt_epi16(high, limit));
        if (_mm_movemask_epi8(above) == 0xffff)
            return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Costs), low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Costs + 8), high);
    return true;
}
#endif

// Full block search: for every 4 x 4 block of Current, the displacement
// (VY, VX), each 0..16 with 8 meaning none, at which the padded Reference
// matches it best by the sum of absolute differences over the three planes.
// Static blocks (zero cost at most 768) keep the zero vector without a search;
// only a strictly cheaper candidate replaces the best, so ties keep the zero
// vector or the first candidate in scan order (vertical offset outer,
// horizontal inner). Candidates whose partial cost already exceeds the best
// are abandoned, which cannot change the choice. Samples outside the last
// full block row or column keep the zero vector. VectorY and VectorX hold one
// value per sample.
template <typename Vector>
void FindMotionVectors(const TByteImage& Current, const TByteImage& Reference, int Height,
                       int Width, std::vector<Vector>& VectorY, std::vector<Vector>& VectorX)
{
    const size_t samples = static_cast<size_t>(Height) * static_cast<size_t>(Width);
    VectorY.assign(samples, Vector(ZeroVector));
    VectorX.assign(samples, Vector(ZeroVector));
    const ptrdiff_t stride = Width + 2 * Border;
    uint8_t block[3][4][4];
    for (int j = 0; j < (Height >> 2); ++j) {
        const int top = 4 * j;
        for (int k = 0; k < (Width >> 2); ++k) {
            const int left = 4 * k;
            // The reference samples of candidate (0, 0) in each plane.
            const uint8_t* origin[3];
            for (int p = 0; p < 3; ++p) {
                origin[p] = Reference.Row(p, top) + left;
                for (int f = 0; f < 4; ++f)
                    std::copy_n(Current.Row(p, top + f) + left, 4, block[p][f]);
            }
            int32_t best = BlockCost(block, origin, Border * stride + Border, stride,
                                     std::numeric_limits<int32_t>::max());
            int bestY = ZeroVector, bestX = ZeroVector;
            if (best > StaticBlockCost) {
                for (int vy = 0; vy <= SearchRange; ++vy) {
                    const ptrdiff_t rowOffset = vy * stride;
                    int vx = 0;
#if defined(__SSE2__)
                    uint16_t costs[16];
                    if (RowOfCosts(block, origin, rowOffset, stride, best, costs)) {
                        for (; vx < 16; ++vx)
                            if (costs[vx] < best) {
                                best = costs[vx];
                                bestY = vy;
                                bestX = vx;
                            }
                    }
                    vx = 16;
#endif
                    for (; vx <= SearchRange; ++vx) {
                        const int32_t cost = BlockCost(block, origin, rowOffset + vx, stride, best);
                        if (cost < best) {
                            best = cost;
                            bestY = vy;
                            bestX = vx;
                        }
                    }
                }
            }
            if (bestY == ZeroVector && bestX == ZeroVector)
                continue;
            for (int f = 0; f < 4; ++f) {
                const size_t at = static_cast<size_t>(top + f) * Width + left;
                std::fill_n(VectorY.begin() + at, 4, Vector(bestY));
                std::fill_n(VectorX.begin() + at, 4, Vector(bestX));
            }
        }
    }
}

}  // namespace

void TVideoProcessing::Status(const char* Text)
{
    if (OnStatus)
        OnStatus(Text);
}

bool TVideoProcessing::BuffersReady() const
{
    return FHeight > 0 && FWidth > 0 && FOutput.AllocatedHeight() == FHeight &&
           FOutput.AllocatedWidth() == FWidth;
}

void TVideoProcessing::AllocateBuffers()
{
    FOutput.SetSize(FHeight, FWidth);
    for (TByteImage& image : FFieldImages)
        image.SetSize(FHeight, FWidth);
    for (TByteImage& image : FCache)
        image.SetSize(FHeight, FWidth);
    for (TByteImage& image : FPrepared)
        image.SetSize(FHeight, FWidth);
    FLoadedPicture = -1;
    FLastSource = -1;
    FCacheKeys = {-1, -1, -1};
    FPreparedKeys = {-1, -1};
}

void TVideoProcessing::FreeBuffers()
{
    FOutput.Clear();
    for (TByteImage& image : FFieldImages)
        image.Clear();
    for (TByteImage& image : FCache)
        image.Clear();
    for (TByteImage& image : FPrepared)
        image.Clear();
}

int TVideoProcessing::FindEntry(int32_t Index) const
{
    for (int e = 0; e < 3; ++e)
        if (FCacheKeys[e] == Index)
            return e;
    return -1;
}

// ---- Source intake

void TVideoProcessing::SplitFields()
{
    const int H = FHeight, W = FWidth;
    for (int p = 0; p < 3; ++p) {
        for (int j = 0; j < (H >> 1); ++j) {
            const int r = 2 * j;
            const int up = r == 0 ? 0 : r - 1;
            const int down = r + 2 == H ? H - 1 : r + 2;
            const uint8_t* even = FOutput.Row(p, r);
            const uint8_t* odd = FOutput.Row(p, r + 1);
            const uint8_t* above = FOutput.Row(p, up);
            const uint8_t* below = FOutput.Row(p, down);
            uint8_t* upper0 = FFieldImages[1].Row(p, r);
            uint8_t* upper1 = FFieldImages[1].Row(p, r + 1);
            uint8_t* lower0 = FFieldImages[2].Row(p, r);
            uint8_t* lower1 = FFieldImages[2].Row(p, r + 1);
            for (int c = 0; c < W; ++c) {
                upper0[c] = even[c];
                upper1[c] = static_cast<uint8_t>((even[c] + below[c]) >> 1);
                lower0[c] = static_cast<uint8_t>((even[c] + above[c]) >> 1);
                lower1[c] = odd[c];
            }
        }
        // With an odd number of rows the last row belongs to neither pair of
        // rows; both field images take the picture's own last row.
        if (H & 1) {
            const uint8_t* last = FOutput.Row(p, H - 1);
            std::copy(last, last + W, FFieldImages[1].Row(p, H - 1));
            std::copy(last, last + W, FFieldImages[2].Row(p, H - 1));
        }
    }
}

void TVideoProcessing::LoadSource(int Entry, int32_t Index)
{
    if (Index == FLastSource) {
        FCache[Entry].CopyFrom(FFieldImages[0], FHeight, FWidth);
    } else if (FSourceInterlaced) {
        Status("Interlace detected");
        FLastSource = Index;
        const int32_t picture = Index >> 1;
        if (picture != FLoadedPicture) {
            FLoadedPicture = picture;
            if (OnLoadPicture)
                OnLoadPicture(picture, FWidth, FHeight, FOutput);
            if (!BuffersReady())
                throw std::logic_error("video frame delivered at the wrong size");
            SplitFields();
        }
        // Field image 1 holds the even rows: it is the current field for the
        // first-in-time unit of a picture when the upper field comes first.
        if ((Index & 1) == FSourceFieldMode)
            Deinterlace(1, 2);
        else
            Deinterlace(2, 1);
        FCache[Entry].CopyFrom(FFieldImages[0], FHeight, FWidth);
    } else {
        Status("No interlace detected");
        if (OnLoadPicture)
            OnLoadPicture(Index, FWidth, FHeight, FOutput);
        if (!BuffersReady())
            throw std::logic_error("video frame delivered at the wrong size");
        FCache[Entry].CopyFrom(FOutput, FHeight, FWidth);
        FFieldImages[0].CopyFrom(FOutput, FHeight, FWidth);
        FLoadedPicture = Index;
        FLastSource = Index;
    }
    FCacheKeys[Entry] = Index;
}

// ---- Deinterlacing

void TVideoProcessing::Deinterlace(int Current, int Other)
{
    const int H = FHeight, W = FWidth;
    Status("Generating work buffers");
    // Padded copies of field images 1 and 2. Every value they ever hold,
    // samples and the blurred values of the sharpblending, lies in 0..255, so
    // they are kept as bytes.
    std::array<TByteImage, 2> buffers;
    PadImage(FFieldImages[1], H, W, buffers[0]);
    PadImage(FFieldImages[2], H, W, buffers[1]);
    std::vector<int16_t> vectorY, vectorX;

    Status("Finding motion vectors");
    const TByteImage& current = FFieldImages[Current];
    const TByteImage& reference = buffers[Other - 1];
    FindMotionVectors(current, reference, H, W, vectorY, vectorX);

    Status("Removing motion");
    TByteImage& result = FFieldImages[0];
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < H; ++r) {
            const uint8_t* c = current.Row(p, r);
            uint8_t* out = result.Row(p, r);
            const int16_t* vy = vectorY.data() + static_cast<size_t>(r) * W;
            const int16_t* vx = vectorX.data() + static_cast<size_t>(r) * W;
            for (int x = 0; x < W; ++x)
                out[x] = static_cast<uint8_t>((reference(p, r + vy[x], x + vx[x]) + c[x]) >> 1);
        }

    Status("Sharpblending fields");
    // A vertical 1-2-1 blur into a temporary (buffer image 0, unpadded
    // indices), then a vertical sharpen back: removes the remaining comb. A
    // single row has no vertical neighbours and is left as it is.
    if (H >= 2) {
        TByteImage& temporary = buffers[0];
        for (int p = 0; p < 3; ++p) {
            for (int r = 0; r < H; ++r) {
                const uint8_t* above = result.Row(p, r == 0 ? 0 : r - 1);
                const uint8_t* here = result.Row(p, r);
                const uint8_t* below = result.Row(p, r == H - 1 ? H - 1 : r + 1);
                uint8_t* t = temporary.Row(p, r);
                if (r == 0)
                    for (int x = 0; x < W; ++x)
                        t[x] = static_cast<uint8_t>((here[x] + below[x]) >> 1);
                else if (r == H - 1)
                    for (int x = 0; x < W; ++x)
                        t[x] = static_cast<uint8_t>((above[x] + here[x]) >> 1);
                else
                    for (int x = 0; x < W; ++x)
                        t[x] = static_cast<uint8_t>((above[x] + 2 * here[x] + below[x]) >> 2);
            }
            for (int r = 0; r < H; ++r) {
                const uint8_t* t = temporary.Row(p, r);
                uint8_t* out = result.Row(p, r);
                if (r == 0 || r == H - 1) {
                    const uint8_t* neighbour = temporary.Row(p, r == 0 ? 1 : H - 2);
                    for (int x = 0; x < W; ++x)
                        out[x] = ClampByte(2 * t[x] - neighbour[x]);
                } else {
                    const uint8_t* above = temporary.Row(p, r - 1);
                    const uint8_t* below = temporary.Row(p, r + 1);
                    for (int x = 0; x < W; ++x)
                        out[x] = ClampByte(2 * t[x] - ((above[x] + below[x]) >> 1));
                }
            }
        }
    }
    Status("Deinterlace completed");
}

// ---- Cleanup of one source unit

void TVideoProcessing::CleanVHSChrominance(int Slot, int PreviousEntry, int CurrentEntry,
                                           int NextEntry)
{
    const TByteImage& previous = FCache[PreviousEntry];
    const TByteImage& current = FCache[CurrentEntry];
    const TByteImage& next = FCache[NextEntry];
    TByteImage& out = FPrepared[Slot];
    for (int r = 0; r < FHeight; ++r) {
        const uint8_t* units[3][3] = {
            {previous.Row(0, r), previous.Row(1, r), previous.Row(2, r)},
            {current.Row(0, r), current.Row(1, r), current.Row(2, r)},
            {next.Row(0, r), next.Row(1, r), next.Row(2, r)},
        };
        uint8_t* red = out.Row(0, r);
        uint8_t* green = out.Row(1, r);
        uint8_t* blue = out.Row(2, r);
        for (int c = 0; c < FWidth; ++c) {
            int sumRed = 0, sumBlue = 0, currentLuminance = 0;
            for (int u = 0; u < 3; ++u) {
                const int R = units[u][0][c], G = units[u][1][c], B = units[u][2][c];
                const int L = (R + 2 * G + B) >> 2;
                const int weight = u == 1 ? 2 : 1;
                sumRed += weight * (L - R);
                sumBlue += weight * (L - B);
                if (u == 1)
                    currentLuminance = L;
            }
            sumRed /= 4;
            sumBlue /= 4;
            const int R = ClampByte(currentLuminance - sumRed);
            const int B = ClampByte(currentLuminance - sumBlue);
            red[c] = static_cast<uint8_t>(R);
            blue[c] = static_cast<uint8_t>(B);
            green[c] = ClampByte((4 * currentLuminance - R - B) / 2);
        }
    }
}

void TVideoProcessing::ReduceNoise(int Slot, int PreviousEntry, int NextEntry)
{
    const int H = FHeight, W = FWidth;
    Status("Generating denoise work buffers");
    std::array<TByteImage, 2> references;
    PadImage(FCache[PreviousEntry], H, W, references[0]);
    PadImage(FCache[NextEntry], H, W, references[1]);
    std::vector<int32_t> previousY, previousX, nextY, nextX;

    Status("Caclulating denoise motion");
    TByteImage& current = FPrepared[Slot];
    FindMotionVectors(current, references[0], H, W, previousY, previousX);
    FindMotionVectors(current, references[1], H, W, nextY, nextX);

    Status("Reducing video noise");
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < H; ++r) {
            uint8_t* c = current.Row(p, r);
            const size_t at = static_cast<size_t>(r) * W;
            for (int x = 0; x < W; ++x) {
                const int before = references[0](p, r + previousY[at + x], x + previousX[at + x]);
                const int after = references[1](p, r + nextY[at + x], x + nextX[at + x]);
                c[x] = static_cast<uint8_t>((before + 2 * c[x] + after) >> 2);
            }
        }
    Status("Noise reduction completed");
}

void TVideoProcessing::PrepareFrame(int Slot, int32_t Index)
{
    const int32_t S = FSourceCount;
    const int32_t previous = std::max(Index - 1, 0);
    const int32_t next = Index + 1 == S ? S - 1 : Index + 1;
    int e0 = FindEntry(previous), e1 = -1, e2 = -1;
    if (e0 < 0) {
        e0 = 0;
        e1 = 1;
        e2 = 2;
        LoadSource(0, previous);
        if (previous == Index)
            e1 = e0;
        else
            LoadSource(1, Index);
        if (next == Index)
            e2 = e1;
        else
            LoadSource(2, next);
    } else if ((e1 = FindEntry(Index)) < 0) {
        e1 = (e0 + 1) % 3;
        e2 = 3 - e0 - e1;
        LoadSource(e1, Index);
        if (next == Index)
            e2 = e1;
        else
            LoadSource(e2, next);
    } else if ((e2 = FindEntry(next)) < 0) {
        // At the first unit previous and current share one entry; the lowest
        // other entry takes the next unit. Looking entries up from 0 upward
        // also repairs a cache left holding one index twice.
        e2 = 0;
        while (e2 == e0 || e2 == e1)
            ++e2;
        LoadSource(e2, next);
    }

    if (FVHSCleanup) {
        Status("Reducing VHS chrominance noise");
        CleanVHSChrominance(Slot, e0, e1, e2);
    } else {
        FPrepared[Slot].CopyFrom(FCache[e1], FHeight, FWidth);
    }
    if (FNoiseReduction)
        ReduceNoise(Slot, e0, e2);
    FPreparedKeys[Slot] = Index;
}

// ---- Output frames

void TVideoProcessing::RenderFrame(int32_t Frame)
{
    const int64_t N = FOutputCount;
    const int64_t S = FSourceCount;
    if (N <= 0 || S <= 0 || !BuffersReady())
        return;
    Frame = std::clamp<int32_t>(Frame, 0, static_cast<int32_t>(N - 1));
    FCurrentFrame = Frame;

    // Position of the frame in source units: D whole units and W / 256 of the
    // way to the next. W = (Frame x 256 x S) div N - 256 x D, taken from the
    // remainder of Frame x S so that no product leaves 64 bits.
    const int64_t position = static_cast<int64_t>(Frame) * S;
    const int32_t D = static_cast<int32_t>(position / N);
    const int weight = static_cast<int>(((position % N) * 256) / N);
    const int32_t following = D + 1 == S ? static_cast<int32_t>(S - 1) : D + 1;

    int E, F;
    if (FPreparedKeys[1] == D)
        E = 1;
    else if (FPreparedKeys[0] == D)
        E = 0;
    else
        E = -1;
    if (E < 0) {
        PrepareFrame(0, D);
        PrepareFrame(1, following);
        E = 0;
        F = 1;
    } else {
        F = 1 - E;
        if (FPreparedKeys[F] != following)
            PrepareFrame(F, following);
    }

    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < FHeight; ++r) {
            const uint8_t* a = FPrepared[E].Row(p, r);
            const uint8_t* b = FPrepared[F].Row(p, r);
            uint8_t* out = FOutput.Row(p, r);
            for (int c = 0; c < FWidth; ++c)
                out[c] = static_cast<uint8_t>(((256 - weight) * a[c] + weight * b[c]) >> 8);
        }
    Status("Filtering");
}
