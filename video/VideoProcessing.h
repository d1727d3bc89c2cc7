// The video engine. It turns a numbered sequence of source pictures (the
// frame files of a folder, read for it by the host) into a sequence of output
// frames of another length: interlaced pictures are taken in field by field
// and each field is made a full frame by motion-compensated deinterlacing;
// each source unit can be cleaned of VHS colour noise and of temporal noise;
// every output frame blends the two source units nearest to it in time, which
// converts the frame rate and the playing speed.
//
// All images are 8-bit planes (TByteImage) of FHeight x FWidth. The host sets
// the public fields, calls FreeBuffers and AllocateBuffers around a set-up,
// then RenderFrame once per output frame, and reads FOutput. Nothing here
// knows about files or windows: source pictures come through OnLoadPicture,
// progress texts go out through OnStatus.
#pragma once

#include "Planes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TEnhancedEngine;

// Which engine makes the output frames: the one described by the fields
// and operations below, or the enhanced one (EnhancedEngine.h). Both are
// deterministic and give the same bytes for every thread count.
enum class TVideoEngineKind : int32_t {
    Specified = 0,
    Enhanced = 1,
};

class TVideoProcessing {
public:
    TVideoProcessing();
    ~TVideoProcessing();
    TVideoProcessing(const TVideoProcessing&) = delete;
    TVideoProcessing& operator=(const TVideoProcessing&) = delete;

    // Asks the host to read source picture Index into Planes, which the
    // engine has allocated with Height rows and Width columns.
    using TLoadPictureEvent =
        std::function<void(int32_t Index, int32_t Width, int32_t Height, TByteImage& Planes)>;
    using TStatusEvent = std::function<void(const char* Text)>;

    // Output frame being rendered, 0-based.
    int32_t FCurrentFrame = 0;
    // 0: the last deinterlacing result (or the last progressive picture);
    // 1: the first field image; 2: the second field image.
    std::array<TByteImage, 3> FFieldImages;
    // Source index whose result is in field image 0; -1 = none.
    int32_t FLastSource = -1;
    // Three source units after intake (and deinterlacing).
    std::array<TByteImage, 3> FCache;
    // Source index held by each cache entry; -1 = empty.
    std::array<int32_t, 3> FCacheKeys = {-1, -1, -1};
    bool FNoiseReduction = false;
    bool FVHSCleanup = false;
    // Number of output frames N.
    int32_t FOutputCount = 0;
    bool FOutputInterlaced = false;
    // 0 upper field first, 1 lower field first, 2 progressive.
    int32_t FOutputFieldMode = 2;
    // -1 while single frames are previewed; during a render run the output
    // frame wanted.
    int32_t FRequestedFrame = -1;
    // The rendered output frame; also the buffer a source picture is read into.
    TByteImage FOutput;
    // The input folder the engine is set up for; empty: set it up again.
    std::string FFolder;
    bool FSourceInterlaced = false;
    // 0 upper field first, 1 lower field first, 2 progressive.
    int32_t FSourceFieldMode = 2;
    // Source picture now in FOutput and split into the field images; -1 = none.
    int32_t FLoadedPicture = -1;
    TLoadPictureEvent OnLoadPicture;
    TStatusEvent OnStatus;
    // The two prepared (cleaned) source units output frames are blended from.
    std::array<TByteImage, 2> FPrepared;
    // Source index held by each prepared image; -1 = empty.
    std::array<int32_t, 2> FPreparedKeys = {-1, -1};
    int32_t FHeight = 0;
    // Number of source units S: the pictures, doubled for an interlaced source.
    int32_t FSourceCount = 0;
    int32_t FWidth = 0;

    // Threads and cancel of every pass; the frames are the same bytes for
    // every thread count. A cancelled frame throws TRunCancelled and leaves
    // the engine with empty caches (set up, ready for the next frame).
    const TRunContext* Run = &TRunContext::Serial();
    // The engine RenderFrame uses; set with the other fields at a set-up.
    TVideoEngineKind FEngineKind = TVideoEngineKind::Specified;

    // Allocates every image at FHeight x FWidth, all zero, and empties the
    // cache, the prepared slots and the loaded picture.
    void AllocateBuffers();
    void FreeBuffers();

    // Brings source unit Index into cache entry Entry (0..2): reads the
    // picture if needed, splits and deinterlaces it for an interlaced source.
    void LoadSource(int Entry, int32_t Index);
    // Makes prepared slot Slot (0 or 1) hold source unit Index after the VHS
    // chrominance cleanup and the noise reduction, when they are on.
    void PrepareFrame(int Slot, int32_t Index);
    // Renders output frame Frame (0 .. FOutputCount - 1) into FOutput.
    void RenderFrame(int32_t Frame);

    // Makes a full frame in field image 0 from field image Current, with the
    // other field image Other (1 and 2, one of each) motion-compensated onto it.
    void Deinterlace(int Current, int Other);
    // Averages prepared slot Slot in time (weights 1, 2, 1) with its
    // motion-compensated counterparts in cache entries PreviousEntry and
    // NextEntry.
    void ReduceNoise(int Slot, int PreviousEntry, int NextEntry);

private:
    // The block search's padded reference: (H + 16) x (W + 16) per plane,
    // with slack after the last plane so vector loads may run past a row.
    struct TPaddedImage {
        int Stride = 0;
        size_t PlaneSize = 0;
        std::vector<uint8_t> Data;
        const uint8_t* Row(int Plane, int PaddedRow) const
        {
            return Data.data() + Plane * PlaneSize + static_cast<size_t>(PaddedRow) * Stride;
        }
        uint8_t* Row(int Plane, int PaddedRow)
        {
            return Data.data() + Plane * PlaneSize + static_cast<size_t>(PaddedRow) * Stride;
        }
    };
    // One vector per 4 x 4 block, each component 0..16 (8 = no displacement).
    struct TBlockVectors {
        int Rows = 0, Columns = 0;
        std::vector<uint8_t> Y, X;
    };

    void Status(const char* Text);
    void RenderSpecified(int32_t Frame);
    void ForgetContents();
    void Pad(const TByteImage& Source, TPaddedImage& Padded) const;
    void FindMotionVectors(const TByteImage& Current, const TPaddedImage& Reference,
                           TBlockVectors& Vectors) const;
    bool BuffersReady() const;
    // The lowest-numbered cache entry holding Index, or -1.
    int FindEntry(int32_t Index) const;
    // Splits FOutput into field image 1 (upper field, odd rows interpolated)
    // and field image 2 (lower field, even rows interpolated).
    void SplitFields();
    // Writes prepared slot Slot from the Current entry's luminance and the
    // 1-2-1 time average of the three entries' colour differences.
    void CleanVHSChrominance(int Slot, int PreviousEntry, int CurrentEntry, int NextEntry);

    // Work images kept between calls only so that their pages are not
    // faulted in afresh for every field; every value is written before use.
    std::array<TPaddedImage, 2> FWork;
    TByteImage FBlurred;
    std::array<TBlockVectors, 2> FVectors;
    std::unique_ptr<TEnhancedEngine> FEnhanced;
};
