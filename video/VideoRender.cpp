/*
 * Turns a video set-up into engine settings and then drives the engine over a range of output
 * files. SetUpVideoEngine has to come before a run, because FileCount and the run methods read the
 * counts, size and field flags it stores in the engine. TVideoRender::Run puts a read-ahead in
 * front of the engine and a write-behind after it, then RunFrames takes one frame at a time
 * through PipelineFrame and hands on finished pictures, weaving two frames into one for interlaced
 * output. The free functions around this work out frame counts, file sizes and names, check disk
 * space, and split a range of files over several threads.
 */
#include "VideoRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/statvfs.h>

namespace {

// A rate of exactly 0 counts as not set and becomes the PAL rate; other values pass through
// unchanged.
double RateOrDefault(double Rate)
{
    return Rate == 0.0 ? PalFrameRate : Rate;
}

// A row of 8-bit samples as 12-bit ones: blocks of a fixed length, which the
// compiler vectorises at the default optimisation level, then the rest one
// at a time; kept out of line so that __restrict keeps its meaning.
[[gnu::noinline]] void ExpandRow(const uint8_t* __restrict From, uint16_t* __restrict To, int Width)
{
    constexpr int Block = 16;
    int x = 0;
    for (; x + Block <= Width; x += Block)
        for (int k = 0; k < Block; ++k)
            To[x + k] = Expand8To12(From[x + k]);
    for (; x < Width; ++x)
        To[x] = Expand8To12(From[x]);
}

}  // namespace

// Returns false and leaves Width and Height as they were unless Choice is one of the two fixed
// sizes.
bool AutoResizeSize(int32_t Choice, int& Width, int& Height)
{
    if (Choice != ResizeToPal && Choice != ResizeToNtsc)
        return false;
    Width = 720;
    Height = Choice == ResizeToPal ? 576 : 480;
    return true;
}

// Scales the frame count by the rate ratio and divides by the speed in percent: 250 frames from 25
// to 30 fps at speed 100 give 250 * 100 * 30 / (100 * 25) = 300, and at speed 50 they give 600.
// The count is of full frames; SetUpVideoEngine doubles it for interlaced output.
int32_t VideoOutputCount(int32_t FrameCount, const TVideoSetup& Setup)
{
    const double source = RateOrDefault(Setup.SourceRate);
    const double destination = RateOrDefault(Setup.DestinationRate);
    const double count = std::nearbyint(static_cast<double>(FrameCount) * 100.0 * destination /
                                        (static_cast<double>(Setup.Speed) * source));
    // Written as a negation so that NaN, which 0 frames at speed 0 produce, is refused here too;
    // the message then shows 0.
    if (!(count >= 1.0)) {
        std::ostringstream message;
        message << "no output frames: " << FrameCount << " frames at " << source << " fps to "
                << destination << " fps at speed " << Setup.Speed << " % give "
                << (std::isfinite(count) ? count : 0.0) << " output frames";
        throw EVideoSetupError(message.str());
    }
    // Also catches the infinity that a speed of 0 gives for a positive frame count, so the cast to
    // int32_t below only sees values in range.
    if (count > static_cast<double>(MaxVideoOutputFrames)) {
        std::ostringstream message;
        message.precision(12);
        message << "too many output frames: " << FrameCount << " frames at " << source << " fps to "
                << destination << " fps at speed " << Setup.Speed << " % give " << count
                << "; a render makes at most " << MaxVideoOutputFrames;
        throw EVideoSetupError(message.str());
    }
    return static_cast<int32_t>(count);
}

// Every check comes before the first change to the engine, so a refused set-up throws with the
// engine's previous state intact.
void SetUpVideoEngine(TVideoProcessing& Engine, const std::string& Folder, int32_t FrameCount,
                      int32_t Width, int32_t Height, const TVideoSetup& Setup)
{
    if (FrameCount < MinimumVideoFrames)
        throw EVideoSetupError("a video needs at least " + std::to_string(MinimumVideoFrames) +
                               " frames, found " + std::to_string(FrameCount));
    if (Width <= 0 || Height <= 0)
        throw EVideoSetupError("the first frame has no pixels");
    const bool sourceInterlaced = Setup.SourceFieldMode != Progressive;
    const bool outputInterlaced = Setup.OutputFieldMode != Progressive;
    // Held in 64 bits so that doubling for interlaced fields cannot overflow before the range
    // check below.
    int64_t outputCount = VideoOutputCount(FrameCount, Setup);
    int64_t sourceCount = FrameCount;
    if (outputInterlaced)
        outputCount *= 2;
    if (sourceInterlaced)
        sourceCount *= 2;
    if (outputCount > std::numeric_limits<int32_t>::max() ||
        sourceCount > std::numeric_limits<int32_t>::max())
        throw EVideoSetupError("too many frames for one video");

    Engine.FreeBuffers();
    Engine.FRequestedFrame = -1;
    Engine.FFolder = Folder;
    Engine.FNoiseReduction = Setup.NoiseReduction;
    Engine.FVHSCleanup = Setup.VHSCleanup;
    Engine.FEngineKind = Setup.Engine;
    Engine.FSourceInterlaced = sourceInterlaced;
    Engine.FSourceFieldMode = Setup.SourceFieldMode;
    Engine.FHeight = Height;
    Engine.FWidth = Width;
    Engine.FSourceCount = static_cast<int32_t>(sourceCount);
    Engine.FOutputCount = static_cast<int32_t>(outputCount);
    Engine.FOutputInterlaced = outputInterlaced;
    Engine.FOutputFieldMode = Setup.OutputFieldMode;
    // Must stay last: the images are allocated from the FHeight and FWidth set above.
    Engine.AllocateBuffers();
}

// The engine counts frames from 0 and the text from 1: frame 4 of 300 reads "Image 5 of 300 : ".
// The sum is made in 64 bits so that it cannot overflow.
std::string VideoStatusText(const TVideoProcessing& Engine, const std::string& Text)
{
    return "Image " + std::to_string(int64_t(Engine.FCurrentFrame) + 1) + " of " +
           std::to_string(Engine.FOutputCount) + " : " + Text;
}

// A 54-byte BMP header plus four bytes per pixel: 720 x 576 gives 54 + 1658880 = 1658934. Widening
// to 64 bits before multiplying keeps large sizes from overflowing, and negative sizes count as 0.
uint64_t RenderedFileBytes(int Width, int Height)
{
    return 54 + 4 * static_cast<uint64_t>(std::max(Width, 0)) *
                    static_cast<uint64_t>(std::max(Height, 0));
}

void CheckOutputFits(const std::string& Folder, int64_t Files, uint64_t BytesPerFile)
{
    struct statvfs info;
    if (::statvfs(Folder.c_str(), &info) != 0)
        return;  // no figure to check against; a failed write still reports
    // 128 bits hold any product of two 64-bit factors, so a huge request cannot wrap round and
    // appear to fit.
    const unsigned __int128 needed =
        static_cast<unsigned __int128>(std::max<int64_t>(Files, 0)) * BytesPerFile;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize rather than
    // f_bsize.
    const unsigned __int128 available =
        static_cast<unsigned __int128>(info.f_bavail) * info.f_frsize;
    if (needed <= available)
        return;
    // Amounts from ten million bytes are rounded up to whole megabytes: 10000001 bytes read as 11
    // MB.
    auto amount = [](unsigned __int128 bytes) {
        if (bytes < 10'000'000)
            return std::to_string(static_cast<uint64_t>(bytes)) + " bytes";
        return std::to_string(static_cast<uint64_t>((bytes + 999'999) / 1'000'000)) + " MB";
    };
    throw EVideoSetupError("the render needs " + amount(needed) + " for " + std::to_string(Files) +
                           " frame files of " + std::to_string(BytesPerFile) + " bytes, but \"" +
                           Folder + "\" has " + amount(available) + " free; nothing was written");
}

// Zero padding to eight digits makes the names sort in frame order: 42 gives rendered00000042.bmp.
// Longer numbers keep all their digits.
std::string RenderedFileName(int64_t Number)
{
    std::string digits = std::to_string(Number);
    if (digits.size() < 8)
        digits.insert(0, 8 - digits.size(), '0');
    return "rendered" + digits + ".bmp";
}

// Copies without scaling: a larger picture is cropped at the right and bottom, a smaller one is
// filled up with black. Row is only called for rows that are copied, so it need not handle others.
// Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is ignored.
void DrawPictureTopLeft(const std::function<const uint32_t*(int y)>& Row, int PictureWidth,
                        int PictureHeight, TByteImage& Planes)
{
    const int height = Planes.AllocatedHeight();
    const int width = Planes.AllocatedWidth();
    const int rows = std::min(height, std::max(PictureHeight, 0));
    const int columns = std::min(width, std::max(PictureWidth, 0));
    for (int y = 0; y < height; ++y) {
        uint8_t* red = Planes.Row(0, y);
        uint8_t* green = Planes.Row(1, y);
        uint8_t* blue = Planes.Row(2, y);
        int x = 0;
        if (y < rows) {
            const uint32_t* line = Row(y);
            for (; x < columns; ++x) {
                const uint32_t pixel = line[x];
                red[x] = static_cast<uint8_t>((pixel >> 16) & 0xff);
                green[x] = static_cast<uint8_t>((pixel >> 8) & 0xff);
                blue[x] = static_cast<uint8_t>(pixel & 0xff);
            }
        }
        // x is the first column not copied, which is 0 for rows below the picture, so those are
        // blackened whole.
        std::fill(red + x, red + width, uint8_t(0));
        std::fill(green + x, green + width, uint8_t(0));
        std::fill(blue + x, blue + width, uint8_t(0));
    }
}

// Takes the smallest of three limits: threads, engines that fit in 1 GiB, and parts of at least 25
// files. For 720 x 576 an engine is put at 70 * 3 * 414720 = 87091200 bytes, so 12 fit; with 16
// threads and 250 files the result is min(16, 12, 10) = 10. Fewer than 50 files give one part.
int VideoRenderParts(int Threads, int64_t Files, int Width, int Height)
{
    const int threads = Threads <= 0 ? HardwareThreads() : Threads;
    // An enhanced engine holds some seventy images of the frame's size in
    // its caches and pipeline.
    constexpr int64_t ImagesPerEngine = 70;
    constexpr int64_t MemoryForEngines = int64_t(1) << 30;
    constexpr int64_t ShortestPart = 25;
    const int64_t perEngine = std::max<int64_t>(1, ImagesPerEngine * 3 * std::max(Width, 1) *
                                                       int64_t(std::max(Height, 1)));
    const int64_t parts =
        std::min<int64_t>({threads, MemoryForEngines / perEngine, Files / ShortestPart});
    return static_cast<int>(std::max<int64_t>(parts, 1));
}

// FirstFile and LastFile are both inclusive. An empty range still calls Part once, with Last below
// First.
void RunVideoParts(int Parts, int64_t FirstFile, int64_t LastFile,
                   const std::function<void(int64_t First, int64_t Last,
                                            const std::function<bool()>& Stopped)>& Part)
{
    const int64_t files = std::max<int64_t>(LastFile - FirstFile + 1, 0);
    // No more parts than files, so that no part of a split range is empty.
    const int parts = static_cast<int>(std::clamp<int64_t>(Parts, 1, std::max<int64_t>(files, 1)));
    if (parts == 1) {
        Part(FirstFile, LastFile, [] { return false; });
        return;
    }
    std::atomic<bool> stopped{false};
    std::mutex lock;
    std::exception_ptr failure;
    bool cancelledOnly = true;  // the failure kept is a cancel: a real one replaces it
    auto run = [&](int k) {
        // Adjacent parts use the same rounded boundary, so there are no gaps or overlaps: 10 files
        // in 3 parts give 0-2, 3-5 and 6-9.
        const int64_t first = FirstFile + files * k / parts;
        const int64_t last = FirstFile + files * (k + 1) / parts - 1;
        try {
            Part(first, last, [&stopped] { return stopped.load(); });
        } catch (...) {
            // An exception leaving a std::thread would end the program, so it is kept here and
            // rethrown after the joins. Rethrowing it locally is how its type is told apart.
            bool cancel = false;
            try {
                throw;
            } catch (const TRunCancelled&) {
                cancel = true;
            } catch (...) {
            }
            const std::lock_guard guard(lock);
            if (!failure || (cancelledOnly && !cancel)) {
                failure = std::current_exception();
                cancelledOnly = cancel;
            }
            // Set after the failure is stored, so the other parts see the stop only once its cause
            // is on record.
            stopped = true;
        }
    };
    std::vector<std::thread> threads;
    for (int k = 1; k < parts; ++k)
        threads.emplace_back(run, k);
    // The calling thread does the first part itself, so only parts - 1 threads are started.
    run(0);
    for (std::thread& thread : threads)
        thread.join();
    // Read without the lock, which is fine only because all threads have been joined.
    if (failure)
        std::rethrow_exception(failure);
}

// Renders one frame and widens it to 12-bit samples before OnProcessFrame is called, so that hook
// works on the wider planes.
void TVideoRender::PipelineFrame(int32_t Number, TPixelArray& Planes, int& Width, int& Height)
{
    FEngine.RenderFrame(Number);
    Width = FEngine.FWidth;
    Height = FEngine.FHeight;
    Planes.SetSizeForOverwrite(Height, Width);
    // Every row of the three planes, on the engine's threads.
    const int height = Height, width = Width;
    ForEachRow(*FEngine.Run, 3 * height, width, [&](int step) {
        // The steps run through the planes one after another: at height 576, step 600 is plane 1,
        // row 24.
        const int p = step / height, r = step % height;
        ExpandRow(FEngine.FOutput.Row(p, r), Planes.Row(p, r), width);
    });
    if (OnProcessFrame)
        OnProcessFrame(Number, Planes, Width, Height);
}

int32_t TVideoRender::FileCount() const
{
    return FEngine.FOutputInterlaced ? FEngine.FOutputCount / 2 : FEngine.FOutputCount;
}

void TVideoRender::Run()
{
    Run(0, FileCount() - 1);
}

void TVideoRender::Run(int64_t FirstFile, int64_t LastFile)
{
    // The destructor puts the engine's loader back on an exception as well. This matters because
    // the replacement loader refers to a local of this call and must not outlive it.
    struct TRequestReset {
        TVideoProcessing& Engine;
        decltype(Engine.OnLoadPicture) Load = Engine.OnLoadPicture;
        ~TRequestReset()
        {
            Engine.FRequestedFrame = -1;
            Engine.OnLoadPicture = Load;
        }
    } requestReset{FEngine};
    // The pictures read ahead, the frames written behind: declared after the
    // reset, so that both have stopped before the engine's reader is back.
    std::optional<TPictureReadAhead> readAhead;
    if (ReadPicture) {
        // Pictures, not source units: an interlaced source has two units per picture.
        const int32_t pictures =
            FEngine.FSourceInterlaced ? FEngine.FSourceCount / 2 : FEngine.FSourceCount;
        readAhead.emplace(ReadPicture, pictures, FEngine.FHeight, FEngine.FWidth, 6, ReadThreads);
        FEngine.OnLoadPicture =
            [this, &readAhead](int32_t Index, int32_t, int32_t, TByteImage& Planes) {
            readAhead->Load(Index, Planes);
            if (OnPictureTaken)
                OnPictureTaken(Index, Planes);
        };
    }
    std::optional<TFrameWriteBehind> writeBehind;
    if (OnWriteFrame)
        writeBehind.emplace(OnWriteFrame, 1);
    // The frame's planes go to the writer as they are: the next frame
    // overwrites the planes the writer gives back.
    auto write = [&](int32_t Number, TPixelArray& Planes, int Width, int Height) {
        if (writeBehind)
            writeBehind->Hand(Number, Planes, Width, Height);
    };
    RunFrames(FirstFile, LastFile, write);
    // Reached only when all frames were handed over; if RunFrames throws, the destructors stop the
    // writer first, then the read-ahead, then restore the loader.
    if (writeBehind)
        writeBehind->Finish();
}

void TVideoRender::RunFrames(int64_t FirstFile, int64_t LastFile, const THandFrame& Write)
{
    const bool interlaced = FEngine.FOutputInterlaced;
    // The row parity of the field shown first, which is taken from the earlier frame of each pair.
    const int fieldRow = FEngine.FOutputFieldMode == LowerFieldFirst ? 1 : 0;
    // One field of the previous (even) frame, as 8-bit samples.
    TByteImage fieldStore;
    int storeWidth = 0;
    TPixelArray planes;
    int width = 0, height = 0;
    // Interlaced output: file k is woven from frames 2k and 2k + 1.
    const int64_t perFile = interlaced ? 2 : 1;
    // Starting on a multiple of perFile means an interlaced run begins with an even frame, so the
    // field store is filled before an odd frame needs it. Files 3 to 5 interlaced are frames 6 to
    // 11, with end at 12.
    const int64_t first = std::max<int64_t>(FirstFile, 0) * perFile;
    const int64_t end = std::min<int64_t>(
        (std::max<int64_t>(LastFile, FirstFile - 1) + 1) * perFile, FEngine.FOutputCount);
    for (int64_t frame = first; frame < end; ++frame) {
        const int32_t number = static_cast<int32_t>(frame);
        // Tested before each frame, so a cancel takes effect without starting another one.
        if (Cancelled && Cancelled())
            throw TRunCancelled();
        FEngine.FRequestedFrame = number;
        PipelineFrame(number, planes, width, height);
        // Every frame comes out of the same processing at the same size.
        if (frame == first && !OutputFolder.empty())
            CheckOutputFits(OutputFolder, (end - first) / perFile,
                            RenderedFileBytes(width, height));
        if (!interlaced) {
            Write(number, planes, width, height);
            continue;
        }
        // The field has to be copied out, since planes is reused and the odd frame overwrites it.
        // Halving the height keeps 2 * i + fieldRow inside the image for either parity.
        if ((number & 1) == 0) {
            fieldStore.SetSize(height >> 1, width);
            storeWidth = width;
            for (int p = 0; p < 3; ++p)
                for (int i = 0; i < (height >> 1); ++i) {
                    const uint16_t* from = planes.Row(p, 2 * i + fieldRow);
                    uint8_t* to = fieldStore.Row(p, i);
                    for (int c = 0; c < width; ++c)
                        to[c] = Reduce12To8(from[c]);
                }
            continue;
        }
        // Both frames of a pair come through the same processing and so have
        // the same size; should they not, only the rows and columns both have
        // are woven.
        const int rows = std::min(height >> 1, fieldStore.AllocatedHeight());
        const int columns = std::min(width, storeWidth);
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < rows; ++i) {
                const uint8_t* from = fieldStore.Row(p, i);
                // Only the rows of the earlier field are replaced; the rows between them stay from
                // the odd frame. With the upper field first, rows 0, 2, 4 come from frame 2k and
                // rows 1, 3, 5 from frame 2k + 1.
                uint16_t* to = planes.Row(p, 2 * i + fieldRow);
                for (int c = 0; c < columns; ++c)
                    to[c] = Expand8To12(from[c]);
            }
        // Halving the odd frame number gives the file number: frames 6 and 7 make file 3.
        Write(number >> 1, planes, width, height);
    }
}
