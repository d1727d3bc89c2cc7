// The video driver without a window: sets the video engine up for a folder of
// frame files and runs output frames through the whole pipeline (the engine's
// frame, its 12-bit planes, the host's processing such as the recorded batch
// and the PAL or NTSC resize, and for interlaced output the weave of each pair
// of frames into one), handing every finished frame to the host to be written.
// It knows nothing of files, pictures or windows: reading, processing and
// writing are the host's callbacks, so the command line and the main window
// share it.
#pragma once

#include "Planes.h"
#include "RunContext.h"
#include "VideoPipeline.h"
#include "VideoProcessing.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// A set-up that gives no valid output (too few frames, no output frame).
class EVideoSetupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Field modes, as the items of the field mode lists.
enum TVideoFieldMode : int32_t {
    UpperFieldFirst = 0,
    LowerFieldFirst = 1,
    Progressive = 2,
};

// Auto resize choices, as the items of the auto resize list: after the
// recorded batch every frame is resized to the PAL or NTSC picture size with
// the interpolating resize mode, or keeps its size.
enum TAutoResize : int32_t {
    ResizeToPal = 0,
    ResizeToNtsc = 1,
    KeepOriginalSize = 2,
};
// Resize mode of the auto resize: "Advanced - Interpolation".
constexpr int AutoResizeMode = 1;
// The frame size of an auto resize choice; false (nothing set) for any
// choice that keeps the size.
bool AutoResizeSize(int32_t Choice, int& Width, int& Height);

constexpr double PalFrameRate = 25.0;
constexpr double NtscFrameRate = 29.97;
// Fewest frame files that make a video.
constexpr int32_t MinimumVideoFrames = 3;
// Most output frames a render makes (400 days at 25 frames per second).
constexpr int32_t MaxVideoOutputFrames = 10'000'000;

struct TVideoSetup {
    int32_t SourceFieldMode = Progressive;
    int32_t OutputFieldMode = Progressive;
    double SourceRate = PalFrameRate;       // frames per second; 0 stands for 25
    double DestinationRate = PalFrameRate;  // frames per second; 0 stands for 25
    int32_t Speed = 100;                    // playing speed in percent
    bool NoiseReduction = false;
    bool VHSCleanup = false;
    TVideoEngineKind Engine = TVideoEngineKind::Specified;
};

// Output frames for FrameCount pictures, before the doubling for interlaced
// output: FrameCount x 100 x destination rate / (speed x source rate),
// rounded to nearest with ties to even. Throws EVideoSetupError when that is
// not at least 1 or is over MaxVideoOutputFrames.
int32_t VideoOutputCount(int32_t FrameCount, const TVideoSetup& Setup);

// Sets Engine up anew for FrameCount frame files of Folder, every frame held
// at Width x Height: frees its buffers, sets its fields (source units and
// output frames doubled for interlaced source and output), allocates the
// buffers and sets FRequestedFrame to -1. Throws EVideoSetupError, before
// touching the engine, for fewer than 3 frames, an empty size or a count
// that gives no output.
void SetUpVideoEngine(TVideoProcessing& Engine, const std::string& Folder, int32_t FrameCount,
                      int32_t Width, int32_t Height, const TVideoSetup& Setup);

// The engine's status line: "Image " (current frame + 1) " of " (output
// count) " : " Text.
std::string VideoStatusText(const TVideoProcessing& Engine, const std::string& Text);

// "rendered" + the number with at least 8 digits, zero-padded, + ".bmp".
std::string RenderedFileName(int64_t Number);
// The size of one rendered file: a 32-bit BMP of Width x Height.
uint64_t RenderedFileBytes(int Width, int Height);
// Throws EVideoSetupError when Files files of BytesPerFile bytes do not fit in
// the space Folder's file system has free.
void CheckOutputFits(const std::string& Folder, int64_t Files, uint64_t BytesPerFile);

// Draws a 32-bit picture (blue in bits 0..7, green 8..15, red 16..23) of
// PictureWidth x PictureHeight at the top-left corner of Planes, which keep
// their own size: whatever the picture does not cover is black, whatever
// lies beyond the planes is cut. Row(y) gives picture row y.
void DrawPictureTopLeft(const std::function<const uint32_t*(int y)>& Row, int PictureWidth,
                        int PictureHeight, TByteImage& Planes);

// How many parts side by side, each a render run of its own engine on its
// share of the threads, make a render of Files files of Width x Height
// source frames fastest on Threads threads (0: every core). An engine on one
// thread keeps it busy, where one engine on many waits for its threads at
// each of its short passes, so every thread gets its part, as far as the
// engines' caches stay within about a gigabyte and no part is shorter than
// 25 files; 1 for a render best run whole.
int VideoRenderParts(int Threads, int64_t Files, int Width, int Height);

// Runs files FirstFile .. LastFile as Parts contiguous parts at once, each
// Part(First, Last, Stopped) on a thread of its own (the calling thread
// for one part). Stopped() turns true once a part has failed, so that the
// others stop at their next frame (their render's Cancelled); the first
// failure is thrown when every part has ended.
void RunVideoParts(int Parts, int64_t FirstFile, int64_t LastFile,
                   const std::function<void(int64_t First, int64_t Last,
                                            const std::function<bool()>& Stopped)>& Part);

class TVideoRender {
public:
    // Runs the host's per-frame work on the frame's 12-bit planes (recorded
    // batch, PAL or NTSC resize); may change Width and Height.
    using TProcessFrameEvent =
        std::function<void(int32_t Number, TPixelArray& Planes, int& Width, int& Height)>;
    // Writes one finished frame as output file FileNumber.
    using TWriteFrameEvent =
        std::function<void(int32_t FileNumber, const TPixelArray& Planes, int Width, int Height)>;

    explicit TVideoRender(TVideoProcessing& Engine) : FEngine(Engine) {}

    TProcessFrameEvent OnProcessFrame;
    // During a render run it is called on a thread of its own, one frame at
    // a time and in order, a few frames behind the engine (TFrameWriteBehind):
    // the run returns once every frame is written, and throws the first
    // write that failed; a run that stops early (a failure, a cancel) still
    // writes the frames the engine finished before it.
    TWriteFrameEvent OnWriteFrame;
    // When set, a render run reads the source pictures through it, ahead of
    // the engine on threads of their own (TPictureReadAhead: ReadThreads at
    // once, 1 for a reader that goes one picture at a time), in place of the
    // engine's OnLoadPicture; OnPictureTaken then sees each picture as the
    // engine takes it, on the engine's thread.
    TPictureReadAhead::TRead ReadPicture;
    int ReadThreads = 2;
    std::function<void(int32_t Index, const TByteImage& Planes)> OnPictureTaken;
    // The folder the frame files go to; when given, Run checks with the
    // first finished frame, before anything is written, that all the files
    // of the run fit in its free space (CheckOutputFits).
    std::string OutputFolder;
    // Asked before each engine frame of a render run; true stops the run
    // there with TRunCancelled (the files written so far stay).
    std::function<bool()> Cancelled;

    // Output frame Number through the pipeline up to the write: the engine's
    // frame, converted to 12-bit planes as a picture read in, then the host's
    // processing. The result is in Planes (Width x Height).
    void PipelineFrame(int32_t Number, TPixelArray& Planes, int& Width, int& Height);

    // The render run: every output frame in order through the pipeline, each
    // written as its own file for progressive output; for interlaced output
    // each even frame supplies the rows of the field named first by the output
    // field mode and the following odd frame the other rows of file Number / 2.
    void Run();
    // The part of the render run that writes output files FirstFile ..
    // LastFile (clamped to the files there are), reading only the source
    // units those frames need. Every source unit and so every output frame is
    // a function of its number alone, so a part writes exactly the files the
    // whole run writes for those numbers, and parts run in any order, by any
    // processes, make up the whole run.
    void Run(int64_t FirstFile, int64_t LastFile);

    // The number of files a render run writes: one per output frame, one per
    // pair of frames for interlaced output.
    int32_t FileCount() const;

private:
    // The frames of Run, each handed to Write, which may take its planes.
    using THandFrame =
        std::function<void(int32_t FileNumber, TPixelArray& Planes, int Width, int Height)>;
    void RunFrames(int64_t FirstFile, int64_t LastFile, const THandFrame& Write);

    TVideoProcessing& FEngine;
};
