#include "VideoProcessing.h"

#include "ByteSamples.h"
#include "EnhancedEngine.h"
#include "Vectorize.h"
#include "VideoKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace {

using VideoKernels::Border;
using VideoKernels::ZeroVector;
// Blocks whose zero-displacement cost is at most this (an average difference
// of 16 per sample) are taken as static and not searched.
constexpr int32_t StaticBlockCost = 768;
// Bytes after the last padded plane that vector loads may touch.
constexpr size_t PaddedSlack = 64;
// Work of one block row of the search, in samples, for the row ranges: a
// searched block costs a few hundred times its samples.
constexpr int64_t SearchWorkPerSample = 256;

using ByteSamples::ClampByte;
using VideoKernels::TBlock;

}  // namespace

TVideoProcessing::TVideoProcessing() = default;
TVideoProcessing::~TVideoProcessing() = default;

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
    ForgetContents();
}

void TVideoProcessing::ForgetContents()
{
    if (FEnhanced)
        FEnhanced->Forget();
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
    for (TPaddedImage& image : FWork)
        image = TPaddedImage();
    FBlurred.Clear();
    for (TBlockVectors& vectors : FVectors)
        vectors = TBlockVectors();
    FEnhanced.reset();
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
    // One step per pair of rows of one plane; each writes its own two rows.
    ForEachRow(*Run, 3 * (H >> 1), 4 * int64_t(W), [&](int step) {
        const int p = step / (H >> 1);
        const int r = 2 * (step % (H >> 1));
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
    });
    // With an odd number of rows the last row belongs to neither pair of
    // rows; both field images take the picture's own last row.
    if (H & 1)
        for (int p = 0; p < 3; ++p) {
            const uint8_t* last = FOutput.Row(p, H - 1);
            std::copy(last, last + W, FFieldImages[1].Row(p, H - 1));
            std::copy(last, last + W, FFieldImages[2].Row(p, H - 1));
        }
}

void TVideoProcessing::LoadSource(int Entry, int32_t Index)
{
    // The entry's old content is gone from here on, whatever happens next.
    FCacheKeys[Entry] = -1;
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

// ---- Block search

// Copies Source (H x W) into Padded at offset (8, 8), sized (H + 16) x
// (W + 16), repeating the edge rows above and below and then the edge
// columns left and right of every row, so corners take the corner sample.
void TVideoProcessing::Pad(const TByteImage& Source, TPaddedImage& Padded) const
{
    const int H = FHeight, W = FWidth;
    Padded.Stride = W + 2 * Border;
    Padded.PlaneSize = static_cast<size_t>(H + 2 * Border) * Padded.Stride;
    const size_t size = 3 * Padded.PlaneSize + PaddedSlack;
    if (Padded.Data.size() != size)
        Padded.Data.assign(size, 0);
    ForEachRow(*Run, 3 * (H + 2 * Border), Padded.Stride, [&](int step) {
        const int p = step / (H + 2 * Border);
        const int r = step % (H + 2 * Border);
        const uint8_t* from = Source.Row(p, std::clamp(r - Border, 0, H - 1));
        uint8_t* row = Padded.Row(p, r);
        std::copy(from, from + W, row + Border);
        std::fill(row, row + Border, from[0]);
        std::fill(row + W + Border, row + W + 2 * Border, from[W - 1]);
    });
}

// Full block search: for every 4 x 4 block of Current, the displacement
// (VY, VX), each 0..16 with 8 meaning none, at which the padded Reference
// matches it best by the sum of absolute differences over the three planes.
// Static blocks (zero cost at most 768) keep the zero vector without a search;
// only a strictly cheaper candidate replaces the best, so ties keep the zero
// vector or the first candidate in scan order. Samples outside the last full
// block row or column keep the zero vector. Block rows are independent.
void TVideoProcessing::FindMotionVectors(const TByteImage& Current, const TPaddedImage& Reference,
                                         TBlockVectors& Vectors) const
{
    Vectors.Rows = FHeight >> 2;
    Vectors.Columns = FWidth >> 2;
    const size_t blocks = static_cast<size_t>(Vectors.Rows) * Vectors.Columns;
    Vectors.Y.assign(blocks, ZeroVector);
    Vectors.X.assign(blocks, ZeroVector);
    const ptrdiff_t stride = Reference.Stride;
    const Vectorize::TLevel form = Vectorize::Level();
    const bool vectors = form != Vectorize::TLevel::Plain;
    ForEachRow(*Run, Vectors.Rows, SearchWorkPerSample * 4 * FWidth, [&](int j) {
        const int top = 4 * j;
        TBlock block;
        int hintY = ZeroVector, hintX = ZeroVector;
        for (int k = 0; k < Vectors.Columns; ++k) {
            const int left = 4 * k;
            // The reference samples of candidate (0, 0) in each plane.
            const uint8_t* origin[3];
            for (int p = 0; p < 3; ++p) {
                origin[p] = Reference.Row(p, top) + left;
                for (int f = 0; f < 4; ++f)
                    std::copy_n(Current.Row(p, top + f) + left, 4, block[p][f]);
            }
            int32_t best =
                VideoKernels::BlockCost(vectors, block, origin, Border * stride + Border, stride);
            int bestY = ZeroVector, bestX = ZeroVector;
            if (best <= StaticBlockCost) {
                hintY = hintX = ZeroVector;
                continue;
            }
            VideoKernels::SearchBlock(form, block, origin, stride, hintY, hintX, best, bestY,
                                      bestX);
            hintY = bestY;
            hintX = bestX;
            const size_t at = static_cast<size_t>(j) * Vectors.Columns + k;
            Vectors.Y[at] = static_cast<uint8_t>(bestY);
            Vectors.X[at] = static_cast<uint8_t>(bestX);
        }
    });
}

namespace {

// Calls Sample(x, displacement) for every column x of row R, with the
// displacement of the padded reference (rows and columns to add, 0..16 each)
// that the row's block vectors give; columns and rows outside the full
// blocks get the zero vector.
template <typename Sample>
inline void ForEachDisplacedColumn(const std::vector<uint8_t>& VectorY,
                                   const std::vector<uint8_t>& VectorX, int Rows, int Columns,
                                   int R, int Width, Sample&& sample)
{
    int x = 0;
    if ((R >> 2) < Rows) {
        const size_t at = static_cast<size_t>(R >> 2) * Columns;
        for (int k = 0; k < Columns; ++k) {
            const int vy = VectorY[at + k], vx = VectorX[at + k];
            for (int g = 0; g < 4; ++g, ++x)
                sample(x, vy, vx);
        }
    }
    for (; x < Width; ++x)
        sample(x, ZeroVector, ZeroVector);
}

}  // namespace

// ---- Deinterlacing

void TVideoProcessing::Deinterlace(int Current, int Other)
{
    const int H = FHeight, W = FWidth;
    Status("Generating work buffers");
    // Only the padded copy of the other field image is read; the copy of
    // field image 1 is the sharpblending temporary, kept apart below.
    TPaddedImage& reference = FWork[0];
    Pad(FFieldImages[Other], reference);

    Status("Finding motion vectors");
    const TByteImage& current = FFieldImages[Current];
    TBlockVectors& vectors = FVectors[0];
    FindMotionVectors(current, reference, vectors);

    Status("Removing motion");
    TByteImage& result = FFieldImages[0];
    const ptrdiff_t stride = reference.Stride;
    ForEachRow(*Run, 3 * H, W, [&](int step) {
        const int p = step / H, r = step % H;
        const uint8_t* c = current.Row(p, r);
        uint8_t* out = result.Row(p, r);
        const uint8_t* base = reference.Row(p, r);
        ForEachDisplacedColumn(vectors.Y, vectors.X, vectors.Rows, vectors.Columns, r, W,
                               [&](int x, int vy, int vx) {
            out[x] = static_cast<uint8_t>((base[vy * stride + x + vx] + c[x]) >> 1);
        });
    });

    Status("Sharpblending fields");
    // A vertical 1-2-1 blur into a temporary, then a vertical sharpen back:
    // removes the remaining comb. Every blurred value lies in 0..255. The
    // blur reads only the result and the sharpen only the temporary, so each
    // pass splits into rows. A single row has no vertical neighbours and is
    // left as it is.
    if (H >= 2) {
        FBlurred.SetSize(H, W);
        TByteImage& temporary = FBlurred;
        ForEachRow(*Run, 3 * H, W, [&](int step) {
            const int p = step / H, r = step % H;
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
        });
        ForEachRow(*Run, 3 * H, W, [&](int step) {
            const int p = step / H, r = step % H;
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
        });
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
    ForEachRow(*Run, FHeight, 3 * int64_t(FWidth), [&](int r) {
        const uint8_t* units[3][3] = {
            {previous.Row(0, r), previous.Row(1, r), previous.Row(2, r)},
            {current.Row(0, r), current.Row(1, r), current.Row(2, r)},
            {next.Row(0, r), next.Row(1, r), next.Row(2, r)},
        };
        uint8_t* red = out.Row(0, r);
        uint8_t* green = out.Row(1, r);
        uint8_t* blue = out.Row(2, r);
        const uint8_t *r0 = units[0][0], *g0 = units[0][1], *b0 = units[0][2];
        const uint8_t *r1 = units[1][0], *g1 = units[1][1], *b1 = units[1][2];
        const uint8_t *r2 = units[2][0], *g2 = units[2][1], *b2 = units[2][2];
        // Written without branches so that the compiler vectorises it; div
        // by 4 truncates toward zero. (The width is a local: a byte store
        // could alias the member.)
        const int W = FWidth;
        for (int c = 0; c < W; ++c) {
            const int l0 = (r0[c] + 2 * g0[c] + b0[c]) >> 2;
            const int l1 = (r1[c] + 2 * g1[c] + b1[c]) >> 2;
            const int l2 = (r2[c] + 2 * g2[c] + b2[c]) >> 2;
            int sumRed = (l0 - r0[c]) + 2 * (l1 - r1[c]) + (l2 - r2[c]);
            int sumBlue = (l0 - b0[c]) + 2 * (l1 - b1[c]) + (l2 - b2[c]);
            sumRed = (sumRed + ((sumRed >> 31) & 3)) >> 2;
            sumBlue = (sumBlue + ((sumBlue >> 31) & 3)) >> 2;
            const int R = std::clamp(l1 - sumRed, 0, 255);
            const int B = std::clamp(l1 - sumBlue, 0, 255);
            const int G = 4 * l1 - R - B;
            red[c] = static_cast<uint8_t>(R);
            blue[c] = static_cast<uint8_t>(B);
            green[c] = static_cast<uint8_t>(std::clamp((G + ((G >> 31) & 1)) >> 1, 0, 255));
        }
    });
}

void TVideoProcessing::ReduceNoise(int Slot, int PreviousEntry, int NextEntry)
{
    const int H = FHeight, W = FWidth;
    Status("Generating denoise work buffers");
    Pad(FCache[PreviousEntry], FWork[0]);
    Pad(FCache[NextEntry], FWork[1]);

    Status("Caclulating denoise motion");
    TByteImage& current = FPrepared[Slot];
    FindMotionVectors(current, FWork[0], FVectors[0]);
    FindMotionVectors(current, FWork[1], FVectors[1]);

    Status("Reducing video noise");
    // Each result depends only on its own old value and the work images.
    const TBlockVectors& before = FVectors[0];
    const TBlockVectors& after = FVectors[1];
    const ptrdiff_t stride = FWork[0].Stride;
    ForEachRow(*Run, 3 * H, 2 * int64_t(W), [&](int step) {
        const int p = step / H, r = step % H;
        uint8_t* c = current.Row(p, r);
        const uint8_t* previous = FWork[0].Row(p, r);
        const uint8_t* next = FWork[1].Row(p, r);
        int x = 0;
        if ((r >> 2) < before.Rows) {
            const size_t at = static_cast<size_t>(r >> 2) * before.Columns;
            for (int k = 0; k < before.Columns; ++k) {
                const uint8_t* p0 = previous + before.Y[at + k] * stride + before.X[at + k];
                const uint8_t* n0 = next + after.Y[at + k] * stride + after.X[at + k];
                for (int g = 0; g < 4; ++g, ++x)
                    c[x] = static_cast<uint8_t>((p0[x] + 2 * c[x] + n0[x]) >> 2);
            }
        }
        const uint8_t* p0 = previous + ZeroVector * stride + ZeroVector;
        const uint8_t* n0 = next + ZeroVector * stride + ZeroVector;
        for (; x < W; ++x)
            c[x] = static_cast<uint8_t>((p0[x] + 2 * c[x] + n0[x]) >> 2);
    });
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

    FPreparedKeys[Slot] = -1;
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
    if (FOutputCount <= 0 || FSourceCount <= 0 || !BuffersReady())
        return;
    try {
        if (FEngineKind == TVideoEngineKind::Enhanced) {
            if (!FEnhanced)
                FEnhanced = std::make_unique<TEnhancedEngine>(*this);
            FEnhanced->RenderFrame(Frame);
        } else {
            RenderSpecified(Frame);
        }
    } catch (const TRunCancelled&) {
        // A pass stopped half-way: no cached image can be trusted.
        ForgetContents();
        throw;
    }
}

void TVideoProcessing::RenderSpecified(int32_t Frame)
{
    const int64_t N = FOutputCount;
    const int64_t S = FSourceCount;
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

    const int H = FHeight, W = FWidth;
    ForEachRow(*Run, 3 * H, W, [&, weight](int step) {
        const int p = step / H, r = step % H;
        const uint8_t* a = FPrepared[E].Row(p, r);
        const uint8_t* b = FPrepared[F].Row(p, r);
        uint8_t* out = FOutput.Row(p, r);
        VideoKernels::BlendRow(a, b, out, W, weight);
    });
    Status("Filtering");
}
