// The enhanced video engine: the same job as the one of TVideoProcessing
// (source units in, output frames out, at another rate and speed), done with
// stronger tools, for a host that chose it in the engine's set-up:
//  - a hierarchical motion search on every 8 x 8 block, at quarter-sample
//    precision, between neighbouring source units;
//  - deinterlacing that keeps the field's own rows and fills each missing
//    row from the motion-compensated neighbouring fields (the next one, or
//    the one after it where the motion lands on its real rows), as far as
//    the two sides and the field's own rows around agree, and otherwise
//    from a spatial interpolation that picks its kernel (diagonal, two-row
//    mean, sharper four-row) per sample;
//  - temporal noise reduction whose weights follow the noise measured in the
//    picture, so that a clean source is left alone;
//  - VHS cleanup of the BT.601 colour differences (luma kept exactly as it
//    was, up to the rounding of the samples), smoothed in time along the
//    motion and in space along the luma;
//  - frame-rate and speed conversion by motion-compensated interpolation
//    along the motion of the whole picture or of each block (per sample at
//    motion edges), with the nearer unit taken where the two disagree
//    (occlusions), the end inside the picture where the other lies beyond
//    it, and the plain blend where the vectors do not match at all or the
//    camera shakes.
// Every output frame is a function of the source pictures and the set-up
// only: the same bytes in any order of rendering and for every thread count.
#pragma once

#include "Planes.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class TVideoProcessing;

class TEnhancedEngine {
public:
    // Reads the set-up (size, counts, modes, filters, events, run context)
    // from Host at every frame and writes Host.FOutput and FCurrentFrame.
    explicit TEnhancedEngine(TVideoProcessing& Host) : FHost(Host) {}

    void RenderFrame(int32_t Frame);
    // Drops every cached picture, field and vector (after a set-up or a
    // cancelled frame).
    void Forget();

    // Motion of the blocks of one unit towards another: per 8 x 8 block, the
    // displacement in quarter samples at which the other unit matches, and
    // the mean absolute luma difference there (per sample, x 16).
    struct TVectorField {
        int BlocksX = 0, BlocksY = 0;
        std::vector<int16_t> X, Y;
        std::vector<int32_t> Error;
    };
    // A luma plane with replicated borders, and its half and quarter sizes.
    struct TLumaPyramid {
        struct TLevel {
            int Width = 0, Height = 0, Pad = 0, Stride = 0;
            TPlane<uint8_t> Data;  // (Height + 2 Pad) rows of Stride
            const uint8_t* At(int x, int y) const { return Data.Row(y + Pad) + (x + Pad); }
        };
        TLevel Level[3];
    };
    // One side in time of a field being deinterlaced, and the sides with the
    // block grid of their motion (defined with the deinterlacing).
    struct TFieldSide;
    struct TFieldMotion;

private:
    TVideoProcessing& FHost;
    std::map<int32_t, TByteImage> FPictures;      // source pictures by number
    std::map<int32_t, TByteImage> FMotionFrames;  // full frames the motion is measured on
    std::map<int32_t, TLumaPyramid> FPyramids;
    std::map<std::pair<int32_t, int32_t>, TVectorField> FVectors;
    std::map<std::pair<int32_t, int32_t>, TVectorField> FReversed;
    std::map<std::pair<int32_t, int32_t>, TVectorField> FNeighbourMotion;
    std::map<int32_t, TByteImage> FUnits;     // deinterlaced units
    std::map<int32_t, int32_t> FNoise;        // noise variance of a unit, x 16
    std::map<int32_t, TByteImage> FPrepared;  // cleaned units
    int32_t FLastFrame = -2;                  // the frame rendered last
    // Images dropped from the caches, whose memory new images of the same
    // size take again (no fresh pages to fault in); guarded by FSpareLock, as
    // the cleanup and the deinterlacing ahead take them at the same time.
    std::vector<TByteImage> FSpare;
    std::mutex FSpareLock;
    std::vector<uint8_t> FLuma;  // the lumas of a cleanup (unit and neighbours)
    // An image of the picture's size from FSpare (or new), samples unset.
    TByteImage Recycled();
    void Recycle(TByteImage&& Image);

    int32_t Clamp(int32_t Index) const;
    const TByteImage& Picture(int32_t Number);
    const TByteImage& MotionFrame(int32_t Index);
    // Changes the missing rows of Frame, MotionFrame(Index), where another
    // kernel than its four-row one is chosen: the spatial interpolation the
    // deinterlacing falls back to.
    void SpatialFallback(int32_t Index, TByteImage& Frame);
    const TLumaPyramid& Pyramid(int32_t Index);
    // The motion from unit From to unit To. Backwards (To before From) it
    // is the forward motion reversed, unless Search asks for a search of
    // its own (the rate conversion matches both ways).
    const TVectorField& Vectors(int32_t From, int32_t To, bool Search = false);
    // Motion from unit Index to its neighbour Index +- 1. For an interlaced
    // source it is half the motion to the unit two away, which has the same
    // parity: two fields of different parity never match exactly, and their
    // mismatch would pass for vertical motion.
    const TVectorField& NeighbourMotion(int32_t Index, int32_t Neighbour);
    const TByteImage& Unit(int32_t Index);
    // Where the missing rows of unit Index (its field's own rows in Unit)
    // are still, and so woven from the fields of the other parity A and B
    // (their mean): Woven is 1 there, per sample, or empty when nothing is.
    struct TStillSamples {
        std::vector<uint8_t> Woven;
        const TByteImage* A = nullptr;
        const TByteImage* B = nullptr;
    };
    TStillSamples StillSamples(int32_t Index, const TByteImage& Unit);
    // The noise of unit Index the still samples are told by: the residual
    // of the motion search to its same-parity neighbour in its best tenth.
    int32_t StillResidual(int32_t Index);
    // The deinterlacing's steps: the parity of unit Index's field, whether
    // the motion is steady around it, its sides in time, the fill of its
    // missing rows from them and the weave of its still samples.
    int FieldParity(int32_t Index) const;
    bool SteadyFields(int32_t Index);
    TFieldSide FieldSide(int32_t Index, int Direction, bool Steady, TFieldMotion& Motion);
    TFieldMotion FieldMotion(int32_t Index);
    void FillFromFields(const TFieldMotion& Motion, const TStillSamples& Still, int Parity,
                        TByteImage& Unit);
    void WeaveStill(const TStillSamples& Still, TByteImage& Unit);
    const TByteImage& Prepared(int32_t Index);
    // What the cleanup of a unit reads: the unit, its neighbours and the
    // motion from it to them.
    struct TCleanupInputs {
        int32_t Index = 0;
        const TByteImage* Current = nullptr;
        const TByteImage* Others[2] = {};
        const TVectorField* Fields[2] = {};
        int Count = 0;
    };
    bool CleansUnits() const;
    TCleanupInputs CleanupInputs(int32_t Index);
    void CleanupStatus();
    TByteImage Clean(const TCleanupInputs& Inputs);
    // The cleanup's two passes: the neighbours moved onto the unit with the
    // lumas of all three (in FLuma), then the cleaned rows.
    void MoveNeighbours(const TCleanupInputs& Inputs, TByteImage (&Neighbours)[2]);
    void CleanRows(const TCleanupInputs& Inputs, const TByteImage (&Neighbours)[2],
                   int32_t Variance, TByteImage& Out);
    // Cleans the units Cleaned; on several threads, with frames asked for
    // in order, deinterlaces the next frame's units at the same time. So
    // Unit and everything it calls must leave FNoise, FPrepared and FLuma
    // alone, and Clean every cache but FNoise (FSpare has its lock).
    void CleanAhead(int32_t Frame, const std::vector<int32_t>& Cleaned, bool InOrder);
    // Noise variance of unit Index (x 16), from its luma and that of its
    // neighbour moved onto it.
    int32_t NoiseVariance(int32_t Index, const uint8_t* Luma, const uint8_t* MovedLuma);
    // Whether the camera shakes between units D and D + 1, so that the pose
    // of a frame between them cannot be told from the motion.
    bool Shakes(int32_t D);
    // The frame at Weight (1/256) between units D and Following, A and B
    // cleaned, by motion-compensated interpolation into Host.FOutput.
    void InterpolateMotion(const TByteImage& A, const TByteImage& B, int32_t D, int32_t Following,
                           int Weight);
    // Keeps the cached data near unit Index only.
    void Trim(int32_t Index);
    void Status(const char* Text);
};
