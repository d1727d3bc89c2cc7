// video: a folder of BMP frames through the video engine into numbered
// 32-bit BMP files, as the window's render run does.
#include "Cli.h"

#include "ActiveImage.h"
#include "BatchFile.h"
#include "Operations.h"
#include "PictureFile.h"
#include "VideoProcessing.h"
#include "VideoRender.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>

namespace fs = std::filesystem;

namespace {

struct TVideoOptions {
    std::string InputFolder;
    std::string OutputFolder;
    TVideoSetup Setup;
    int AutoResize = KeepOriginalSize;
    std::optional<std::string> BatchFile;
};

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
        throw EUsageError(option + " must be a number of frames per second (25, 29.97, ...), not \"" +
                          value + "\"");
    if (rate < 0)
        throw EUsageError(option + " must not be negative, not \"" + value + "\"");
    return rate;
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
        throw EUsageError("--speed must be a whole percentage from 25 to 400, not \"" + value + "\"");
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
        else if (a == "--source-mode")
            options.Setup.SourceFieldMode = FieldMode(a, ValueOf(args, i));
        else if (a == "--output-mode")
            options.Setup.OutputFieldMode = FieldMode(a, ValueOf(args, i));
        else if (a == "--source-rate")
            options.Setup.SourceRate = Rate(a, ValueOf(args, i));
        else if (a == "--dest-rate")
            options.Setup.DestinationRate = Rate(a, ValueOf(args, i));
        else if (a == "--speed")
            options.Setup.Speed = Speed(ValueOf(args, i));
        else if (a == "--noise-reduction")
            options.Setup.NoiseReduction = true;
        else if (a == "--vhs")
            options.Setup.VHSCleanup = true;
        else if (a == "--resize") {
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
        else
            throw EUsageError("unknown option \"" + a + "\"");
    }
    if (options.InputFolder.empty() || options.OutputFolder.empty())
        throw EUsageError(
            "usage: pictorel-cli video --in DIR --out DIR [--source-mode upper|lower|progressive]\n"
            "       [--output-mode upper|lower|progressive] [--source-rate R] [--dest-rate R]\n"
            "       [--speed PERCENT] [--noise-reduction] [--vhs] [--resize pal|ntsc|keep]\n"
            "       [--batch FILE]");
    return options;
}

// The "*.bmp" files of Folder, sorted by name. The mask is matched without
// regard to case, as on the platform the frame folders come from.
std::vector<std::string> FrameNames(const fs::path& Folder)
{
    std::error_code error;
    if (!fs::is_directory(Folder, error))
        throw EFileError("\"" + Folder.string() + "\" is not a folder");
    std::vector<std::string> names;
    for (fs::directory_iterator it(Folder, error), end; !error && it != end; it.increment(error)) {
        std::string extension = it->path().extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (extension == ".bmp" && it->is_regular_file())
            names.push_back(it->path().filename().string());
    }
    if (error)
        throw EFileError("\"" + Folder.string() + "\" cannot be read (" + error.message() + ")");
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

int RunVideo(const TArguments& args)
{
    const TVideoOptions options = ReadOptions(args);
    std::optional<TBatchFile> batch;
    if (options.BatchFile)
        batch = ReadBatchForCommand(*options.BatchFile);

    const fs::path input(options.InputFolder);
    const fs::path output(options.OutputFolder);
    const std::vector<std::string> frames = FrameNames(input);
    if (frames.size() < static_cast<size_t>(MinimumVideoFrames))
        throw EUsageError("a video needs at least " + std::to_string(MinimumVideoFrames) +
                          " .bmp frame files in \"" + input.string() + "\", found " +
                          std::to_string(frames.size()));
    if (frames.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2))
        throw EUsageError("too many frame files in \"" + input.string() + "\"");

    // The engine works at the first frame's size.
    const QImage first = PictureFile::LoadBitmap((input / frames[0]).string());
    TVideoProcessing engine;
    try {
        SetUpVideoEngine(engine, input.string(), static_cast<int32_t>(frames.size()),
                         first.width(), first.height(), options.Setup);
    } catch (const EVideoSetupError& e) {
        throw EUsageError(e.what());
    }

    std::error_code error;
    fs::create_directories(output, error);
    if (error || !fs::is_directory(output))
        throw EFileError("the output folder \"" + output.string() + "\" cannot be made" +
                         (error ? " (" + error.message() + ")" : std::string()));

    engine.OnLoadPicture = [&](int32_t index, int32_t, int32_t, TByteImage& planes) {
        const QImage picture = PictureFile::LoadBitmap((input / frames.at(index)).string());
        DrawPictureTopLeft(
            [&](int y) { return reinterpret_cast<const uint32_t*>(picture.constScanLine(y)); },
            picture.width(), picture.height(), planes);
    };
    engine.OnStatus = [&](const char* text) {
        std::cerr << VideoStatusText(engine, text) << "\n";
    };

    TVideoRender render(engine);
    // Each frame becomes the image document with an empty history, the
    // recorded batch runs on it, then the PAL or NTSC resize ("Advanced -
    // Interpolation", no cropping).
    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    if (batch) {
        document.LightX = batch->LightX;
        document.LightY = batch->LightY;
    }
    if (batch || options.AutoResize != KeepOriginalSize)
        render.OnProcessFrame = [&](int32_t, TPixelArray& planes, int& width, int& height) {
            document.LoadPlanes(planes, width, height, 0);
            if (batch)
                batch->Batch.Run(document);
            if (int resizedWidth, resizedHeight;
                AutoResizeSize(options.AutoResize, resizedWidth, resizedHeight))
                document.ApplyResizeCrop(resizedWidth, resizedHeight, AutoResizeMode, 0, 0, 0, 0);
            width = document.FWidth;
            height = document.FHeight;
            planes.CopyFrom(document.FPlanes, height, width);
        };
    render.OnWriteFrame = [&](int32_t number, const TPixelArray& planes, int width, int height) {
        PictureFile::SaveBmp(PictureFile::BitmapFromPlanes(planes, width, height),
                             (output / RenderedFileName(number)).string());
    };
    render.Run();
    return 0;
}
