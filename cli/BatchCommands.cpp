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
#include "RunReport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sys/stat.h>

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
        // A batch file that is not of the form is the run's input failing.
        throw EFileError(e.what());
    }
    return file;
}

namespace {

constexpr const char* BatchUsage =
    "usage: pictorel-cli batch IN OUT --batch FILE [--depth 8|12] [--quiet]\n"
    "       pictorel-cli batch --folder IN_DIR OUT_DIR --batch FILE [--jobs N]\n"
    "                          [--shard K/N] [--skip-existing] [--manifest FILE] [--quiet]\n"
    "       pictorel-cli batch --list FILE OUT_DIR --batch FILE [--jobs N]\n"
    "                          [--shard K/N] [--skip-existing] [--manifest FILE] [--quiet]";

// The folder run's own options.
struct TFolderOptions {
    int Jobs = 0;  // every core
    std::string ListFile;
    int Shard = 0, Shards = 1;
    bool ShardGiven = false;
    bool SkipExisting = false;
    std::string Manifest;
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
    options.ShardGiven = true;
    options.Shard = WholeNumber("--shard's K", value.substr(0, slash), 0);
    options.Shards = WholeNumber("--shard's N", value.substr(slash + 1), 1);
    if (options.Shard >= options.Shards)
        throw EUsageError("--shard " + value +
                          ": K must lie from 0 to N - 1 (shards count from 0)");
}

// Reads a folder run option at args[i] (advancing i); true when it was one.
bool ReadFolderOption(const TArguments& args, size_t& i, TFolderOptions& options)
{
    const std::string& a = args[i];
    if (a != "--jobs" && a != "--list" && a != "--shard" && a != "--skip-existing" &&
        a != "--manifest")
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
    else if (a == "--manifest")
        options.Manifest = value;
    else
        ReadShard(value, options);
    return true;
}

// The JPEG names a folder run takes: .jpg, .jpeg, .jpe and .jfif.
std::vector<std::string> JpegExtensions()
{
    for (const PictureFile::TFileFormat& format : PictureFile::FileFormats())
        if (format.Name == "JPEG") {
            std::vector<std::string> extensions;
            for (const std::string& extension : format.Extensions)
                extensions.push_back("." + extension);
            return extensions;
        }
    return {".jpg"};
}

// The entries of the run: the folder's JPEG files (and whatever else is named
// like one, which is skipped) or the list file's paths, then the shard's
// slice of them.
struct TRunEntries {
    std::vector<fs::path> Pictures;
    std::vector<std::pair<fs::path, std::string>> NotFiles;  // path, why skipped
};

TRunEntries RunEntries(const std::string& inputFolder, const TFolderOptions& options)
{
    std::vector<fs::path> all;
    std::map<fs::path, std::string> notFiles;
    if (options.ListFile.empty()) {
        std::error_code error;
        const TFolderListing listing = ListFolder(inputFolder, JpegExtensions(), error);
        if (error)
            throw EFileError("\"" + inputFolder + "\" cannot be read (" + error.message() + ")");
        for (const std::string& name : listing.Files)
            all.push_back(fs::path(inputFolder) / name);
        for (const auto& [name, why] : listing.Others) {
            all.push_back(fs::path(inputFolder) / name);
            notFiles[all.back()] = why;
        }
    } else {
        try {
            all = TFolderRun::ReadPictureList(options.ListFile);
        } catch (const std::runtime_error& e) {
            throw EFileError(e.what());
        }
    }
    // What is not a file is sharded with the pictures, so that exactly one
    // shard names it.
    TRunEntries entries;
    for (fs::path& entry : TFolderRun::ShardOf(std::move(all), options.Shard, options.Shards)) {
        const auto notFile = notFiles.find(entry);
        if (notFile != notFiles.end())
            entries.NotFiles.emplace_back(entry, notFile->second);
        else
            entries.Pictures.push_back(std::move(entry));
    }
    return entries;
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
            throw EFileError("the list names two pictures called \"" + name + "\" (\"" +
                             at->second + "\" and \"" + picture.string() +
                             "\"), which would both be written as one file");
        std::error_code error;
        if (fs::equivalent(picture.parent_path().empty() ? "." : picture.parent_path(),
                           outputFolder, error))
            throw EFileError("\"" + picture.string() +
                             "\" lies in the output folder and would be written over");
    }
}

std::optional<uint64_t> FileSize(const fs::path& file)
{
    struct stat info;
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

int RunFolder(const std::string& inputFolder, const std::string& outputFolder,
              const TBatchFile& file, const TFolderOptions& options, bool quiet)
{
    if (options.ListFile.empty() && !fs::is_directory(inputFolder))
        throw EFileError("\"" + inputFolder + "\" is not a folder");
    if (!fs::is_directory(outputFolder))
        throw EFileError("\"" + outputFolder + "\" is not a folder");

    const TRunEntries entries = RunEntries(inputFolder, options);
    const std::vector<fs::path>& pictures = entries.Pictures;
    fs::path resultFolder = outputFolder;
    if (options.ListFile.empty())
        resultFolder = TFolderRun::ResultFolder(inputFolder, outputFolder);
    else
        CheckListOutputs(pictures, outputFolder);
    TManifest manifest(options.Manifest);

    // Every line of the run names its shard, so that the logs of many shards
    // can be read together.
    const std::string shard = std::to_string(options.Shard) + "/" + std::to_string(options.Shards);
    const std::string prefix = options.ShardGiven ? "shard " + shard + ", " : std::string();
    TProgressBar bar(TProgressBar::Wanted(quiet));

    // A resumed run clears what a killed run left: the temporary files of
    // this shard's outputs that no running write holds.
    if (options.SkipExisting) {
        std::vector<std::string> targets;
        targets.reserve(pictures.size());
        for (const fs::path& picture : pictures)
            targets.push_back(picture.filename().string());
        const std::vector<std::string> removed =
            FileAccess::RemoveStaleTemporaries(resultFolder.string(), targets);
        for (const std::string& name : removed)
            bar.Print(prefix + "removed the stale temporary file " + PrintableText(name));
    }

    int64_t skipped = 0, failed = 0, notFiles = 0;
    for (const auto& [path, why] : entries.NotFiles) {
        const std::string name = path.filename().string();
        bar.Print(prefix + PrintableText(name) + ": skipped (" + why + ")");
        manifest.Item(name, "skipped", std::nullopt, 0, why);
        ++skipped;
        ++notFiles;
    }

    FilesWritten() = 0;
    TFolderRun run;
    run.Load = [](const std::string& name, TPixelArray& planes, int& width, int& height) {
        PictureFile::LoadPlanes(name, planes, width, height, nullptr, CommandRunContext());
    };
    // The results are JPEG files of quality 90, with the metadata of the
    // pictures they come from.
    run.SaveFrom = [](const TPixelArray& planes, int width, int height, const std::string& name,
                      const std::string& source) {
        CommandRunContext().CheckCancel();
        PictureFile::SavePlanes(planes, width, height, name, 8, source, CommandRunContext());
        ++FilesWritten();
    };
    // One line per file, in file order whatever the number of jobs: on a
    // terminal the bar stands for the lines of the files written.
    run.OnReport = [&](const TFolderRun::TFileReport& report) {
        const std::string line = prefix + std::to_string(report.Index + 1) + " of " +
                                 std::to_string(report.Count) + ": " + PrintableText(report.Name);
        const char* status = "written";
        std::optional<uint64_t> bytes;
        std::string message = report.Reason;
        switch (report.Outcome) {
        case TFolderRun::Written:
            bytes = FileSize(resultFolder / report.Name);
            if (!quiet && !bar.Shown())
                bar.Print(line);
            break;
        case TFolderRun::Kept:
            ++skipped;
            status = "skipped";
            message = "already there";
            bytes = FileSize(resultFolder / report.Name);
            if (!quiet)
                bar.Print(line + ": skipped (already there)");
            break;
        case TFolderRun::Skipped:
            ++skipped;
            status = "skipped";
            bar.Print(line + ": skipped (" + PrintableText(report.Reason) + ")");
            break;
        case TFolderRun::Failed:
            ++failed;
            status = "failed";
            bar.Print(line + ": failed: " + PrintableText(report.Reason));
            break;
        case TFolderRun::NotRun:
            return;
        }
        manifest.Item(report.Name, status, bytes, report.Milliseconds, message);
    };
    run.OnFileDone = [&bar](int done, int count, const std::string& name) {
        bar.Update(done, count, PrintableText(name));
    };
    run.HistoryDepth = 0;
    run.Jobs = options.Jobs;
    run.SkipExisting = options.SkipExisting;
    // Ctrl-C: no picture after it starts, none in flight is saved (run.Save
    // checks), and the command ends as interrupted.
    run.Cancelled = [] { return CommandRunContext().Cancelled(); };

    TImageDocument document;
    document.SetRunContext(&CommandRunContext());
    // A cancelled or failed command writes nothing: no copy to fall back on.
    document.SetApplyInPlace(true);
    document.SetLightCentre(file.LightX, file.LightY);
    TFolderRun::TResult result;
    auto summary = [&](int exitCode, bool interrupted) {
        return nlohmann::ordered_json{
            {"shard", shard},
            {"pictures", pictures.size() + entries.NotFiles.size()},
            {"written", FilesWritten().load()},
            {"skipped", skipped},
            {"failed", failed},
            {"interrupted", interrupted},
            {"exit_code", exitCode},
        };
    };
    try {
        result = run.RunPictures(file.Batch, document, pictures, resultFolder);
        bar.Finish();
        CommandRunContext().CheckCancel();
    } catch (const TRunCancelled&) {
        bar.Finish();
        manifest.Finish(summary(InterruptExitStatus(), true));
        throw;
    }

    const int exitCode = result.Failed.empty() ? ExitDone : ExitSomeFailed;
    std::cerr << prefix << result.Written.size() << " written to "
              << PrintableText(result.OutputFolder.string());
    if (!result.Kept.empty())
        std::cerr << ", " << result.Kept.size() << " already there";
    if (notFiles + result.Skipped.size() > 0)
        std::cerr << ", " << notFiles + result.Skipped.size() << " skipped";
    if (!result.Failed.empty()) {
        std::cerr << ", " << result.Failed.size() << " failed:";
        for (const std::string& name : result.Failed)
            std::cerr << "\n  " << PrintableText(name);
    }
    std::cerr << "\n";
    manifest.Finish(summary(exitCode, false));
    return exitCode;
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
        throw EUsageError("--jobs, --list, --shard, --skip-existing and --manifest apply to a "
                          "folder run "
                          "(batch --folder)\n" +
                          std::string(BatchUsage));

    const TBatchFile file = ReadBatchForCommand(batchFile);
    if (folder)
        return list ? RunFolder(std::string(), files[0], file, folderOptions, quiet)
                    : RunFolder(files[0], files[1], file, folderOptions, quiet);

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::TPictureInfo info;
    PictureFile::LoadPlanes(files[0], planes, width, height, &info, CommandRunContext());
    TImageDocument document;
    PrepareCommandDocument(document, std::move(planes), width, height);
    document.SetLightCentre(file.LightX, file.LightY);
    TProgressBar bar(TProgressBar::Wanted(quiet), "steps");
    int step = 0;
    TBatch::TRunEvents events;
    events.OnStep = [&](int index, int count) {
        step = index;
        bar.Update(index, count,
                   "step " + std::to_string(index + 1) + " of " + std::to_string(count));
    };
    if (bar.Shown())
        document.OnProgress = [&](double fraction) {
            bar.Fraction((step + fraction) / std::max(1, file.Batch.BatchCount),
                         "step " + std::to_string(step + 1) + " of " +
                             std::to_string(file.Batch.BatchCount));
        };
    file.Batch.Run(document, events);
    bar.Finish();
    SaveCommandDocument(document, files[1], depth, {files[0], info.IccProfile});
    return 0;
}
