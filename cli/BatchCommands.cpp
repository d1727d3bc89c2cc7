// batch: a batch file replayed on one picture, or on every "*.jpg" picture of
// a folder as the window's folder batch does: several pictures at once
// (--jobs), from a list file instead of the folder listing (--list), one
// shard of the sorted pictures (--shard K/N) and a resumed run that leaves
// finished outputs alone (--skip-existing).
#include "Cli.h"

#include "BatchFile.h"
#include "FolderRun.h"
#include "PictureFile.h"
#include "Progress.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>

namespace fs = std::filesystem;

// Reads a batch file for a command and checks that every step can run, so that nothing
// runs when any part of it cannot.
TBatchFile ReadBatchForCommand(const std::string& fileName)
{
    TBatchFile file;
    try {
        file = LoadBatchFile(fileName);
    } catch (const EBatchFileIOError& e) {
        throw EFileError(e.what());
    } catch (const EBatchFileEndsEarly& e) {
        throw EFileError(e.what());  // a file cut short, not a command line written wrong
    } catch (const EBatchFileError& e) {
        throw EUsageError(e.what());
    }
    return file;
}

namespace {

constexpr const char* BatchUsage =
    "usage: pictorel-cli batch IN OUT --batch FILE [--depth 8|12] [--quiet]\n"
    "       pictorel-cli batch --folder IN_DIR OUT_DIR --batch FILE [--jobs N]\n"
    "                          [--shard K/N] [--skip-existing] [--quiet]\n"
    "       pictorel-cli batch --folder --list FILE OUT_DIR --batch FILE [--jobs N]\n"
    "                          [--shard K/N] [--skip-existing] [--quiet]";

// The folder run's own options.
struct TFolderOptions {
    int Jobs = 0;  // every core
    std::string ListFile;
    int Shard = 0, Shards = 1;
    bool SkipExisting = false;
};

int WholeNumber(const std::string& option, const std::string& value, int minimum)
{
    size_t used = 0;
    long number = 0;
    try {
        number = std::stol(value, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != value.size() || !std::isdigit(static_cast<unsigned char>(value[0])) ||
        number < minimum || number > 1 << 20)
        throw EUsageError(option + " must be a whole number from " + std::to_string(minimum) +
                          ", not \"" + value + "\"");
    return static_cast<int>(number);
}

// "K/N": shard K (0 .. N - 1) of N.
void ReadShard(const std::string& value, TFolderOptions& options)
{
    const size_t slash = value.find('/');
    if (slash == std::string::npos)
        throw EUsageError("--shard must be K/N (shard K of N, K from 0 to N - 1), not \"" + value +
                          "\"");
    options.Shard = WholeNumber("--shard's K", value.substr(0, slash), 0);
    options.Shards = WholeNumber("--shard's N", value.substr(slash + 1), 1);
    if (options.Shard >= options.Shards)
        throw EUsageError("--shard " + value + ": K must lie from 0 to N - 1 (shards count from 0)");
}

// Reads a folder run option at args[i] (advancing i); true when it was one.
bool ReadFolderOption(const TArguments& args, size_t& i, TFolderOptions& options)
{
    const std::string& a = args[i];
    if (a != "--jobs" && a != "--list" && a != "--shard" && a != "--skip-existing")
        return false;
    if (a == "--skip-existing") {
        options.SkipExisting = true;
        return true;
    }
    if (i + 1 >= args.size())
        throw EUsageError(a + " needs a value");
    const std::string& value = args[++i];
    if (a == "--jobs")
        options.Jobs = WholeNumber(a, value, 0);
    else if (a == "--list")
        options.ListFile = value;
    else
        ReadShard(value, options);
    return true;
}

// The pictures of the run: the folder's "*.jpg" files or the list file's
// paths, then the shard's slice of them.
std::vector<fs::path> RunPictures(const std::string& inputFolder, const TFolderOptions& options)
{
    std::vector<fs::path> pictures;
    if (options.ListFile.empty()) {
        for (const std::string& name : TFolderRun::PictureNames(inputFolder))
            pictures.push_back(fs::path(inputFolder) / name);
    } else {
        try {
            pictures = TFolderRun::ReadPictureList(options.ListFile);
        } catch (const std::runtime_error& e) {
            throw EFileError(e.what());
        }
    }
    pictures = TFolderRun::ShardOf(std::move(pictures), options.Shard, options.Shards);
    return pictures;
}

// A list names pictures of any folders: their names must not meet in the
// output folder, and no picture may be its own output.
void CheckListOutputs(const std::vector<fs::path>& pictures, const fs::path& outputFolder)
{
    std::map<std::string, std::string> seen;
    for (const fs::path& picture : pictures) {
        const std::string name = picture.filename().string();
        const auto [at, added] = seen.emplace(name, picture.string());
        if (!added)
            throw EUsageError("the list names two pictures called \"" + name + "\" (\"" +
                              at->second + "\" and \"" + picture.string() +
                              "\"), which would both be written as one file");
        std::error_code error;
        if (fs::equivalent(picture.parent_path().empty() ? "." : picture.parent_path(),
                           outputFolder, error))
            throw EUsageError("\"" + picture.string() +
                              "\" lies in the output folder and would be written over");
    }
}

int RunFolder(const std::string& inputFolder, const std::string& outputFolder,
              const TBatchFile& file, const TFolderOptions& options, bool quiet)
{
    if (options.ListFile.empty() && !fs::is_directory(inputFolder))
        throw EFileError("\"" + inputFolder + "\" is not a folder");
    if (!fs::is_directory(outputFolder))
        throw EFileError("\"" + outputFolder + "\" is not a folder");

    const std::vector<fs::path> pictures = RunPictures(inputFolder, options);
    fs::path resultFolder = outputFolder;
    if (options.ListFile.empty())
        resultFolder = TFolderRun::ResultFolder(inputFolder, outputFolder);
    else
        CheckListOutputs(pictures, outputFolder);

    TProgressBar bar(TProgressBar::Wanted(quiet));
    TFolderRun run;
    run.Load = [](const std::string& name, TPixelArray& planes, int& width, int& height) {
        PictureFile::LoadPlanes(name, planes, width, height, nullptr,
                            CommandRunContext());
    };
    // The names end in .jpg, so the results are JPEG files of quality 90,
    // with the metadata of the pictures they come from.
    run.SaveFrom = [](const TPixelArray& planes, int width, int height, const std::string& name,
                      const std::string& source) {
        CommandRunContext().CheckCancel();
        PictureFile::SavePlanes(planes, width, height, name, 8, source, CommandRunContext());
    };
    // On a terminal the bar shows the file being worked on; elsewhere each
    // file has its line, in file order whatever the number of jobs.
    if (!bar.Shown())
        run.OnFile = [](int index, int count, const std::string& name) {
            std::cerr << index + 1 << " of " << count << ": " << name << "\n";
        };
    run.OnFileDone = [&bar](int done, int count, const std::string& name) {
        bar.Update(done, count, name);
    };
    run.OnMessage = [&bar](const std::string& message) { bar.Print(message); };
    run.HistoryDepth = 0;
    run.Jobs = options.Jobs;
    run.SkipExisting = options.SkipExisting;
    // Ctrl-C: no picture after it starts, none in flight is saved (run.Save
    // checks), and the command ends as interrupted.
    run.Cancelled = [] { return CommandRunContext().Cancelled(); };

    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    // A cancelled or failed command writes nothing: no copy to fall back on.
    document.ApplyInPlace = true;
    document.LightX = file.LightX;
    document.LightY = file.LightY;
    const TFolderRun::TResult result =
        run.RunPictures(file.Batch, document, pictures, resultFolder);
    bar.Finish();
    CommandRunContext().CheckCancel();

    std::cerr << result.Written.size() << " written to " << result.OutputFolder.string();
    if (!result.Kept.empty())
        std::cerr << ", " << result.Kept.size() << " already there";
    if (!result.Skipped.empty())
        std::cerr << ", " << result.Skipped.size() << " skipped";
    if (!result.Failed.empty()) {
        std::cerr << ", " << result.Failed.size() << " failed:";
        for (const std::string& name : result.Failed)
            std::cerr << " " << name;
    }
    std::cerr << "\n";
    return result.Failed.empty() ? 0 : 2;
}

}  // namespace

int RunBatch(const TArguments& args)
{
    std::vector<std::string> files;
    std::string batchFile;
    bool folder = false;
    bool quiet = false;
    bool folderOptionGiven = false;
    TFolderOptions folderOptions;
    int depth = 8;
    bool depthGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (TakeWordsAfterOptions(args, i, files))
            break;
        if (ReadDepthOption(args, i, depth)) {
            depthGiven = true;
            continue;
        }
        if (ReadFolderOption(args, i, folderOptions)) {
            folderOptionGiven = true;
            continue;
        }
        if (IsQuietOption(args[i])) {
            quiet = true;
        } else if (args[i] == "--batch") {
            if (i + 1 >= args.size())
                throw EUsageError("--batch needs a batch file");
            batchFile = args[++i];
        } else if (args[i] == "--folder") {
            folder = true;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw EUsageError("unknown option \"" + args[i] + "\"\n" + BatchUsage);
        } else {
            files.push_back(args[i]);
        }
    }
    const bool list = !folderOptions.ListFile.empty();
    folder = folder || list;
    if (files.size() != (list ? 1u : 2u) || batchFile.empty())
        throw EUsageError(BatchUsage);
    if (folder && depthGiven)
        throw EUsageError("--depth does not apply to a folder run, which writes JPEG files");
    if (!folder && folderOptionGiven)
        throw EUsageError("--jobs, --list, --shard and --skip-existing apply to a folder run "
                          "(batch --folder)\n" + std::string(BatchUsage));

    const TBatchFile file = ReadBatchForCommand(batchFile);
    if (folder)
        return list ? RunFolder(std::string(), files[0], file, folderOptions, quiet)
                    : RunFolder(files[0], files[1], file, folderOptions, quiet);

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(files[0], planes, width, height, nullptr,
                            CommandRunContext());
    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    // A cancelled or failed command writes nothing: no copy to fall back on.
    document.ApplyInPlace = true;
    document.TakePlanes(std::move(planes), width, height, 0);
    document.LightX = file.LightX;
    document.LightY = file.LightY;
    TProgressBar bar(TProgressBar::Wanted(quiet), "steps");
    int step = 0;
    TBatch::TRunEvents events;
    events.OnStep = [&](int index, int count) {
        step = index;
        bar.Update(index, count, "step " + std::to_string(index + 1) + " of " +
                                     std::to_string(count));
    };
    if (bar.Shown())
        document.OnProgress = [&](double fraction) {
            bar.Fraction((step + fraction) / std::max(1, file.Batch.BatchCount),
                         "step " + std::to_string(step + 1) + " of " +
                             std::to_string(file.Batch.BatchCount));
        };
    file.Batch.Run(document, nullptr, events);
    bar.Finish();
    CommandRunContext().CheckCancel();
    document.ReleaseSpare();
    PictureFile::SavePlanes(document.FPlanes, document.FWidth, document.FHeight, files[1], depth,
                            files[0], CommandRunContext());
    return 0;
}
