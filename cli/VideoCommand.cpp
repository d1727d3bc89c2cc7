// video: a folder of BMP frames or a video file through the video engine
// into numbered 32-bit BMP files, as the window's render run does, or into a
// video file with the source's sound; or only output frames A..B of the
// render (--frames), so that separate processes can share one render.
#include "Cli.h"

#include "BatchFile.h"
#include "FileAccess.h"
#include "FolderRun.h"
#include "ImageDocument.h"
#include "Operations.h"
#include "PictureFile.h"
#include "Progress.h"
#include "RunReport.h"
#include "VideoFile.h"
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

struct TVideoOptions {
    std::string InputFolder;   // a folder of BMP frames or a video file
    std::string OutputFolder;  // a folder of BMP frames or a .mkv / .mp4 file
    TVideoSetup Setup;
    // Given on the command line; a video file's stream supplies the others.
    bool SourceModeGiven = false, SourceRateGiven = false, DestinationRateGiven = false;
    int AutoResize = KeepOriginalSize;
    std::optional<std::string> BatchFile;
    // --frames A-B: output files A .. B only.
    std::optional<std::pair<int64_t, int64_t>> Frames;
    bool Quiet = false;
    bool Verbose = false;  // the engine's status lines too
    bool Count = false;    // print the number of output frames, render nothing
    std::string Manifest;
    // A video file that ends before its header says: rendered as far as it
    // goes, and a failure (exit status 2) unless allowed.
    bool AllowTruncated = false;
};

// The fastest rate taken for a source or an output: beyond it no encoder
// takes the rate, and no camera films.
constexpr double MaxFrameRate = 10000;

// Moves i onto the value, so the loop in ReadOptions goes on behind it. The next word is taken as
// it stands, even if it looks like another option. The reference points into args and lives as
// long as args does.
const std::string& ValueOf(const TArguments& args, size_t& i)
{
    if (i + 1 >= args.size())
        throw EUsageError(args[i] + " needs a value");
    return args[++i];
}

int FieldMode(const std::string& option, const std::string& value)
{
    if (value == "upper")
        return UpperFieldFirst;
    if (value == "lower")
        return LowerFieldFirst;
    if (value == "progressive")
        return Progressive;
    throw EUsageError(option + " must be upper, lower or progressive, not \"" + value + "\"");
}

double Rate(const std::string& option, const std::string& value)
{
    errno = 0;
    char* end = nullptr;
    const double rate = std::strtod(value.c_str(), &end);
    if (value.empty() || std::isspace(static_cast<unsigned char>(value[0])) || *end != '\0' ||
        errno == ERANGE || !std::isfinite(rate))
        throw EUsageError(option +
                          " must be a number of frames per second (25, 29.97, ...), not \"" +
                          value + "\"");
    if (rate < 0)
        throw EUsageError(option + " must not be negative, not \"" + value + "\"");
    if (rate > MaxFrameRate)
        throw EUsageError(option + " must lie from 0 to " + std::to_string(int(MaxFrameRate)) +
                          " frames per second, not " + value);
    return rate;
}

// "A-B": output files A to B, counted from 0, both included.
std::pair<int64_t, int64_t> FrameRange(const std::string& value)
{
    auto number = [&](const std::string& text, int64_t& n) {
        if (text.empty() || text.size() > 12 ||
            !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
            return false;
        n = std::stoll(text);
        return true;
    };
    const size_t dash = value.find('-');
    int64_t first = 0, last = 0;
    if (dash == std::string::npos || !number(value.substr(0, dash), first) ||
        !number(value.substr(dash + 1), last))
        throw EUsageError("--frames must be A-B, the first and last output frame counted from 0 "
                          "(0-99, 100-199, ...), not \"" +
                          value + "\"");
    if (last < first)
        throw EUsageError("--frames " + value + ": the last frame comes before the first");
    return {first, last};
}

int Speed(const std::string& value)
{
    size_t used = 0;
    int speed = 0;
    try {
        speed = std::stoi(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || std::isspace(static_cast<unsigned char>(value[0])))
        throw EUsageError("--speed must be a whole percentage from 25 to 400, not \"" + value +
                          "\"");
    if (speed < 25 || speed > 400)
        throw EUsageError("--speed must lie from 25 to 400 percent, not " + value);
    return speed;
}

TVideoOptions ReadOptions(const TArguments& args)
{
    TVideoOptions options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--in")
            options.InputFolder = ValueOf(args, i);
        else if (a == "--out")
            options.OutputFolder = ValueOf(args, i);
        else if (a == "--source-mode") {
            options.Setup.SourceFieldMode = FieldMode(a, ValueOf(args, i));
            options.SourceModeGiven = true;
        } else if (a == "--output-mode")
            options.Setup.OutputFieldMode = FieldMode(a, ValueOf(args, i));
        else if (a == "--source-rate") {
            options.Setup.SourceRate = Rate(a, ValueOf(args, i));
            options.SourceRateGiven = true;
        } else if (a == "--dest-rate") {
            options.Setup.DestinationRate = Rate(a, ValueOf(args, i));
            options.DestinationRateGiven = true;
        } else if (a == "--speed")
            options.Setup.Speed = Speed(ValueOf(args, i));
        else if (a == "--noise-reduction")
            options.Setup.NoiseReduction = true;
        else if (a == "--vhs")
            options.Setup.VHSCleanup = true;
        else if (a == "--engine") {
            const std::string& value = ValueOf(args, i);
            if (value == "specified")
                options.Setup.Engine = TVideoEngineKind::Specified;
            else if (value == "enhanced")
                options.Setup.Engine = TVideoEngineKind::Enhanced;
            else
                throw EUsageError("--engine must be specified or enhanced, not \"" + value + "\"");
        } else if (a == "--resize") {
            const std::string& value = ValueOf(args, i);
            if (value == "pal")
                options.AutoResize = ResizeToPal;
            else if (value == "ntsc")
                options.AutoResize = ResizeToNtsc;
            else if (value == "keep")
                options.AutoResize = KeepOriginalSize;
            else
                throw EUsageError("--resize must be pal, ntsc or keep, not \"" + value + "\"");
        } else if (a == "--batch")
            options.BatchFile = ValueOf(args, i);
        else if (a == "--frames")
            options.Frames = FrameRange(ValueOf(args, i));
        else if (IsQuietOption(a))
            options.Quiet = true;
        else if (a == "--verbose")
            options.Verbose = true;
        else if (a == "--count")
            options.Count = true;
        else if (a == "--manifest")
            options.Manifest = ValueOf(args, i);
        else if (a == "--allow-truncated")
            options.AllowTruncated = true;
        else if (a == "--") {
            // The files come with --in and --out: nothing may follow.
            if (i + 1 < args.size())
                throw EUsageError("video takes its files with --in and --out, not \"" +
                                  args[i + 1] + "\"");
        } else
            throw EUsageError("unknown option \"" + a + "\"");
    }
    if (options.Quiet && options.Verbose)
        throw EUsageError("--quiet and --verbose exclude each other");
    if (options.InputFolder.empty() || (options.OutputFolder.empty() && !options.Count))
        throw EUsageError(
            "usage: pictorel-cli video --in DIR|FILE --out DIR|FILE.mkv|FILE.mp4\n"
            "       [--source-mode upper|lower|progressive]\n"
            "       [--output-mode upper|lower|progressive] [--source-rate R] [--dest-rate R]\n"
            "       [--speed PERCENT] [--noise-reduction] [--vhs] [--resize pal|ntsc|keep]\n"
            "       [--batch FILE] [--frames A-B] [--quiet|--verbose] [--engine "
            "specified|enhanced]\n"
            "       [--allow-truncated] [--manifest FILE] [--count]");
    return options;
}

// The "*.bmp" files of Folder, sorted by name.
std::vector<std::string> FrameNames(const fs::path& Folder)
{
    // Takes the failures of both calls without an exception of the file system library, so that
    // they come out as EFileError with the folder's name.
    std::error_code error;
    if (!fs::is_directory(Folder, error))
        throw EFileError("\"" + Folder.string() + "\" is not a folder");
    std::vector<std::string> names = SortedFileNames(Folder, ".bmp", error);
    if (error)
        throw EFileError("\"" + Folder.string() + "\" cannot be read (" + error.message() + ")");
    return names;
}

}  // namespace

namespace {

std::atomic<bool> Interrupted{false};
void Interrupt(int signal)
{
    NoteInterrupt(signal);
    Interrupted = true;
}

// ".mkv" of "Clip.MKV".
std::string LowerExtension(const fs::path& path)
{
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Names of video containers that are not written, so that "--out clip.avi"
// is not taken for a folder.
bool IsVideoFileExtension(const fs::path& path)
{
    const std::string extension = LowerExtension(path);
    for (const char* known : {".avi", ".mov", ".mpg", ".mpeg", ".m2v", ".ts", ".m2ts", ".mts",
                              ".vob", ".dv", ".webm", ".m4v", ".wmv", ".flv", ".ogv", ".3gp"})
        if (extension == known)
            return true;
    return false;
}

const char* FieldModeName(int mode)
{
    return mode == UpperFieldFirst   ? "interlaced, upper field first"
           : mode == LowerFieldFirst ? "interlaced, lower field first"
                                     : "progressive";
}

// Where the source pictures come from: the BMP files of a folder or the
// pictures of a video file.
struct TVideoSource {
    std::vector<std::string> Frames;           // folder
    std::unique_ptr<TVideoFileReader> Reader;  // file
    int32_t Count = 0, Width = 0, Height = 0;
};

TVideoSource OpenSource(const fs::path& input, TVideoOptions& options)
{
    TVideoSource source;
    std::error_code error;
    if (fs::is_directory(input, error)) {
        source.Frames = FrameNames(input);
        if (source.Frames.size() < static_cast<size_t>(MinimumVideoFrames))
            throw EUsageError("a video needs at least " + std::to_string(MinimumVideoFrames) +
                              " .bmp frame files in \"" + input.string() + "\", found " +
                              std::to_string(source.Frames.size()));
        if (source.Frames.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
            throw EUsageError("too many frame files in \"" + input.string() + "\"");
        // The engine works at the first frame's size.
        const QImage first = PictureFile::LoadBitmap((input / source.Frames[0]).string());
        source.Count = static_cast<int32_t>(source.Frames.size());
        source.Width = first.width();
        source.Height = first.height();
        return source;
    }
    // Only a regular file is handed to FFmpeg: a FIFO would block it, a
    // device never end. Both are refused from their file type, unread.
    try {
        FileAccess::CheckRegularFile(input.string(), std::numeric_limits<uint64_t>::max());
        source.Reader = std::make_unique<TVideoFileReader>(input.string());
    } catch (const EFileAccessError& e) {
        throw EFileError("\"" + input.string() + "\": " + e.what());
    } catch (const EVideoFileError& e) {
        throw EFileError(e.what());
    }
    const TVideoFileInfo& info = source.Reader->Info();
    // Too few pictures is the file's fault, not the command line's.
    if (info.FrameCount < MinimumVideoFrames)
        throw EFileError("\"" + input.string() + "\": a video needs at least " +
                         std::to_string(MinimumVideoFrames) + " frames, found " +
                         std::to_string(info.FrameCount));
    if (info.FrameCount > std::numeric_limits<int32_t>::max() / 2)
        throw EUsageError("too many pictures in \"" + input.string() + "\"");
    source.Count = static_cast<int32_t>(info.FrameCount);
    source.Width = info.Width;
    source.Height = info.Height;
    TakeSetupFromStream(
        info, {options.SourceModeGiven, options.SourceRateGiven, options.DestinationRateGiven},
        options.Setup);
    std::ostringstream said;
    said << PrintableText(input.string()) << ": " << info.Codec << ", " << info.Width << " x "
         << info.Height << ", " << info.FrameCount << " pictures at " << info.FrameRate << " fps, "
         << FieldModeName(info.FieldMode) << (info.HasAudio ? ", with sound" : ", no sound")
         << "; read as " << FieldModeName(options.Setup.SourceFieldMode) << " at "
         << options.Setup.SourceRate << " fps";
    std::cerr << said.str() << "\n";
    return source;
}

// The output: a video file's writer (with the source's sound, and for a chunk
// the sound of the whole render of files files named), or the folder of
// frame files made (then no writer).
std::unique_ptr<TVideoFileWriter> OpenOutput(const TVideoOptions& options,
                                             const TVideoSource& source, const fs::path& input,
                                             const fs::path& output, bool fileOutput, int64_t files)
{
    std::error_code error;
    if (!fileOutput) {
        fs::create_directories(output, error);
        if (error || !fs::is_directory(output))
            throw EFileError("the output folder \"" + output.string() + "\" cannot be made" +
                             (error ? " (" + error.message() + ")" : std::string()));
        return nullptr;
    }
    TVideoFileWriter::TOptions writing;
    writing.FrameRate =
        options.Setup.DestinationRate == 0 ? PalFrameRate : options.Setup.DestinationRate;
    writing.FieldMode = options.Setup.OutputFieldMode;
    if (source.Reader && source.Reader->Info().HasAudio)
        writing.AudioSource = input.string();
    if (source.Reader) {
        writing.AudioTempo = SoundTempo(source.Reader->Info(), options.Setup);
        writing.PictureStart = source.Reader->Info().StartTime;
    }
    if (options.Frames) {
        // A chunk names the sound the whole render carries, for join-video.
        writing.Chunk = TVideoFileWriter::TOptions::TChunk{
            options.Frames->first, std::min<int64_t>(options.Frames->second, files - 1), files};
        if (!writing.AudioSource.empty())
            writing.AudioSource = fs::absolute(input).string();
    }
    if (!output.parent_path().empty()) {
        fs::create_directories(output.parent_path(), error);
        if (!fs::is_directory(output.parent_path()))
            throw EFileError("the folder of \"" + output.string() + "\" cannot be made" +
                             (error ? " (" + error.message() + ")" : std::string()));
    }
    return std::make_unique<TVideoFileWriter>(output.string(), writing);
}

}  // namespace

int RunVideo(const TArguments& args)
{
    TVideoOptions options = ReadOptions(args);
    std::optional<TBatchFile> batch;
    if (options.BatchFile)
        batch = ReadBatchForCommand(*options.BatchFile);

    const fs::path input(options.InputFolder);
    const fs::path output(options.OutputFolder);
    std::error_code error;
    const bool fileOutput = IsVideoOutputName(output.string()) && !fs::is_directory(output, error);
    if (!fileOutput && !fs::is_directory(output, error) && IsVideoFileExtension(output))
        throw EUsageError("\"" + output.string() +
                          "\": a video file is written as .mkv (FFV1, "
                          "lossless) or .mp4 (H.264); any other name is a folder of frames");
    if (fileOutput && options.Frames && LowerExtension(output.string()) != ".mkv")
        throw EUsageError("--frames writes a chunk into a folder of frames or an .mkv file "
                          "(FFV1), which join-video joins; not \"" +
                          output.string() + "\"");
    TVideoSource source = OpenSource(input, options);

    TVideoProcessing engine;
    engine.Run = &CommandRunContext();  // --threads; the frames are the same for every count
    try {
        SetUpVideoEngine(engine, input.string(), source.Count, source.Width, source.Height,
                         options.Setup);
    } catch (const EVideoSetupError& e) {
        throw EUsageError(e.what());
    }
    // --count: the output frames (files) of the render, for a list of chunks.
    if (options.Count) {
        std::cout << TVideoRender(engine).FileCount() << "\n";
        return ExitDone;
    }
    TManifest manifest(options.Manifest);

    std::unique_ptr<TVideoFileWriter> writer =
        OpenOutput(options, source, input, output, fileOutput, TVideoRender(engine).FileCount());

    // On a terminal the bar stands for the lines of the frames written; the
    // engine's own status lines (about twenty a frame) only with --verbose.
    TProgressBar bar(TProgressBar::Wanted(options.Quiet), "frames");
    if (!bar.Shown() && options.Verbose)
        engine.OnStatus = [&](const char* text) { bar.Print(VideoStatusText(engine, text)); };

    // Binds a render to the command: the pictures read ahead of its engine (a
    // video file's one at a time, frame files on two threads), and each frame
    // made Document with an empty history, the recorded batch run on it, then
    // the PAL or NTSC resize ("Advanced - Interpolation", no cropping).
    auto bind = [&](TVideoRender& render, TImageDocument& document, TRunContext& context) {
        if (source.Reader)
            render.ReadPicture = [&](int32_t index, TByteImage& planes) {
                source.Reader->ReadFrame(index, planes);
            };
        else
            render.ReadPicture = [&](int32_t index, TByteImage& planes) {
                const std::string name = (input / source.Frames.at(index)).string();
                if (PictureFile::LoadPlainBmp(name, planes))
                    return;
                const QImage picture = PictureFile::LoadBitmap(name);
                DrawPictureTopLeft(
                    [&](int y) {
                    return reinterpret_cast<const uint32_t*>(picture.constScanLine(y));
                    },
                    picture.width(), picture.height(), planes);
            };
        render.ReadThreads = source.Reader ? 1 : 2;
        document.SetRunContext(&context);
        // A cancelled or failed command writes nothing: no copy to fall back on.
        document.SetApplyInPlace(true);
        if (batch)
            document.SetLightCentre(batch->LightX, batch->LightY);
        if (batch || options.AutoResize != KeepOriginalSize)
            render.OnProcessFrame = [&](int32_t, TPixelArray& planes, int& width, int& height) {
                document.LoadPlanes(planes, width, height, 0);
                TFrameResize resize{0, 0, AutoResizeMode};
                if (!AutoResizeSize(options.AutoResize, resize.Width, resize.Height))
                    resize.Width = 0;
                RunFrameSteps(document, batch ? &batch->Batch : nullptr, resize);
                width = document.Width();
                height = document.Height();
                planes.CopyFrom(document.Planes(), height, width);
            };
    };
    TVideoRender render(engine);
    int64_t firstFile = 0, lastFile = render.FileCount() - 1;
    if (options.Frames) {
        if (options.Frames->first > lastFile)
            throw EUsageError("--frames " + std::to_string(options.Frames->first) + "-" +
                              std::to_string(options.Frames->second) + ": the render has " +
                              std::to_string(lastFile + 1) + " output frames (0-" +
                              std::to_string(lastFile) + ")");
        firstFile = options.Frames->first;
        lastFile = std::min(lastFile, options.Frames->second);
    }
    // Each frame's line names the chunk (--frames) it belongs to, so that
    // the logs of many chunks can be read together.
    const std::string chunk = std::to_string(firstFile) + "-" + std::to_string(lastFile);
    const std::string prefix = options.Frames ? "frames " + chunk + ", " : std::string();
    const int64_t files = lastFile - firstFile + 1;
    int64_t written = 0;
    if (!writer)
        FilesWritten() = 0;
    auto lastWrite = std::chrono::steady_clock::now();
    // The frames are written behind the engine, on a thread of their own, in
    // order (the lines and the manifest follow them). Each frame file is
    // synced before its rename, so a file that is there is complete; the
    // folder, which makes the new names last through a crash, is synced once
    // per 25 files and at the end.
    // Renders in parts write from a thread each: the files at once, their
    // lines and counts one after another.
    std::mutex writing;
    auto writeFrame = [&](int32_t number, const TPixelArray& planes, int width, int height) {
        std::string name;
        std::optional<uint64_t> bytes;
        if (writer) {
            writer->WriteFrame(planes, width, height);
            name = "frame " + std::to_string(number);
        } else {
            name = RenderedFileName(number);
            PictureFile::SaveBmpPlanes(planes, width, height, (output / name).string(), false);
            ++FilesWritten();
            bytes = RenderedFileBytes(width, height);
        }
        const std::lock_guard lock(writing);
        ++written;
        if (!writer && written % 25 == 0)
            FileAccess::SyncFolder(output.string());
        const auto now = std::chrono::steady_clock::now();
        manifest.Item(name, "written", bytes,
                      std::chrono::duration<double, std::milli>(now - lastWrite).count(), "");
        lastWrite = now;
        if (!options.Quiet && !bar.Shown())
            bar.Print(prefix + std::to_string(written) + " of " + std::to_string(files) + ": " +
                      name);
        bar.Update(written, files, name);
    };
    bool writerFinished = false;
    auto summary = [&](int exitCode, int64_t failed, bool interrupted) {
        // Frames in a video file are written only when the file is there.
        struct stat info;
        const bool fileThere = fileOutput && writerFinished && ::stat(output.c_str(), &info) == 0;
        nlohmann::ordered_json said{
            {"frames", chunk},       {"written", fileOutput && !fileThere ? 0 : written},
            {"failed", failed},      {"interrupted", interrupted},
            {"exit_code", exitCode},
        };
        if (fileOutput) {
            said["output"] = PrintableText(output.string());
            said["bytes"] = fileThere ? nlohmann::ordered_json(static_cast<uint64_t>(info.st_size))
                                      : nlohmann::ordered_json();
        }
        return said;
    };
    // Ctrl-C or SIGTERM stops between frames; a video file being written is
    // removed, frame files written stay.
    Interrupted = false;
    // Frame files into a folder, without a recorded batch (which may change
    // the frames' size, known then only from the first one), render in parts
    // side by side where that is faster (VideoRenderParts): each part is its
    // own engine on its share of the threads, and every frame is a function
    // of its number alone, so the files are those of one render.
    const int threads = CommandRunContext().Threads();
    const int parts = writer || source.Reader || batch
                          ? 1
                          : VideoRenderParts(threads, files, engine.FWidth, engine.FHeight);
    std::mutex failing;
    std::optional<int64_t> failedFile;  // where a part failed
    auto runPart = [&](int64_t first, int64_t last, const std::function<bool()>& stopped) {
        std::optional<TRunContext> context;
        std::optional<TVideoProcessing> partEngine;
        TVideoRender* run = &render;
        std::optional<TVideoRender> part;
        TImageDocument document;
        if (parts == 1) {
            bind(render, document, CommandRunContext());
        } else {
            context.emplace(std::max(1, threads / parts));
            partEngine.emplace();
            partEngine->Run = &*context;
            SetUpVideoEngine(*partEngine, input.string(), source.Count, source.Width, source.Height,
                             options.Setup);
            run = &part.emplace(*partEngine);
            bind(*run, document, *context);
        }
        int64_t partWritten = 0;
        run->OnWriteFrame = [&](int32_t number, const TPixelArray& planes, int width, int height) {
            writeFrame(number, planes, width, height);
            ++partWritten;
        };
        run->Cancelled = [&stopped] { return Interrupted.load() || stopped(); };
        if (!writer && parts == 1)
            run->OutputFolder = output.string();
        try {
            run->Run(first, last);
        } catch (...) {
            const std::lock_guard lock(failing);
            if (!stopped() && !failedFile)
                failedFile = first + partWritten;
            throw;
        }
    };
    const auto previous = std::signal(SIGINT, Interrupt);
    const auto previousTerm = std::signal(SIGTERM, Interrupt);
    // A frame that fails ends the render: the manifest names it.
    auto failed = [&](const std::string& message) {
        std::signal(SIGINT, previous);
        std::signal(SIGTERM, previousTerm);
        bar.Finish();
        const int64_t at = failedFile.value_or(firstFile + written);
        if (written < files)
            manifest.Item(writer ? "frame " + std::to_string(at) : RenderedFileName(at), "failed",
                          std::nullopt, 0, message);
        manifest.Finish(summary(ExitRunFailed, 1, false));
    };
    try {
        // A render that stops early has written what it finished first.
        if (parts > 1) {
            // Every part's frames come out at the size the engine or the
            // resize gives them: the folder is checked for all of them first.
            int width = engine.FWidth, height = engine.FHeight;
            AutoResizeSize(options.AutoResize, width, height);
            CheckOutputFits(output.string(), files, RenderedFileBytes(width, height));
        }
        RunVideoParts(parts, firstFile, lastFile, runPart);
        if (writer) {
            writer->Finish();
            writerFinished = true;
        } else {
            FileAccess::SyncFolder(output.string());
        }
    } catch (const EVideoFileError& e) {
        failed(e.what());
        throw EFileError(e.what());
    } catch (const EVideoSetupError& e) {  // the frames would not fit the output folder
        failed(e.what());
        throw EFileError(e.what());
    } catch (const TRunCancelled&) {
        if (!writer)
            FileAccess::SyncFolder(output.string());
        std::signal(SIGINT, previous);
        std::signal(SIGTERM, previousTerm);
        bar.Finish();
        writer.reset();  // the temporary video file goes
        manifest.Finish(summary(InterruptExitStatus(), 0, true));
        throw;
    } catch (const std::exception& e) {
        failed(e.what());
        throw;
    }
    std::signal(SIGINT, previous);
    std::signal(SIGTERM, previousTerm);
    bar.Finish();
    if (writer)
        std::cerr << PrintableText(output.string()) << ": " << written << " frames at "
                  << options.Setup.DestinationRate << " fps, "
                  << FieldModeName(options.Setup.OutputFieldMode) << "; video "
                  << writer->EncoderDescription() << "; sound " << writer->AudioDescription()
                  << "\n";
    if (source.Reader && source.Reader->Info().EndsEarly) {
        const std::string said = "\"" + input.string() + "\": the file ends early after frame " +
                                 std::to_string(source.Reader->Info().FrameCount);
        if (!options.AllowTruncated) {
            manifest.Finish(summary(ExitRunFailed, 0, false));
            throw EFileError(said + " (rendered as far as it goes; --allow-truncated accepts it)");
        }
        std::cerr << PrintableText(said) << "\n";
    }
    manifest.Finish(summary(ExitDone, 0, false));
    return ExitDone;
}

// join-video: the chunk files of one render as one video file.
int RunJoinVideo(const TArguments& args)
{
    std::vector<std::string> chunks;
    std::string output;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--out")
            output = ValueOf(args, i);
        else if (args[i].size() > 1 && args[i][0] == '-')
            throw EUsageError("unknown option \"" + args[i] + "\"");
        else
            chunks.push_back(args[i]);
    }
    if (chunks.empty() || output.empty())
        throw EUsageError("usage: pictorel-cli join-video CHUNK.mkv... --out FILE.mkv");
    if (LowerExtension(output) != ".mkv")
        throw EUsageError("join-video writes an .mkv file (FFV1 and FLAC, as the chunks), not \"" +
                          output + "\"");
    Interrupted = false;
    const auto previous = std::signal(SIGINT, Interrupt);
    const auto previousTerm = std::signal(SIGTERM, Interrupt);
    int64_t frames = 0;
    try {
        frames = JoinVideoChunks(chunks, output, [] { return Interrupted.load(); });
    } catch (const EVideoFileError& e) {
        std::signal(SIGINT, previous);
        std::signal(SIGTERM, previousTerm);
        throw EFileError(e.what());
    } catch (...) {
        std::signal(SIGINT, previous);
        std::signal(SIGTERM, previousTerm);
        throw;
    }
    std::signal(SIGINT, previous);
    std::signal(SIGTERM, previousTerm);
    std::cerr << PrintableText(output) << ": " << frames << " frames from " << chunks.size()
              << (chunks.size() == 1 ? " chunk" : " chunks") << "\n";
    return ExitDone;
}
