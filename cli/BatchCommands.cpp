// batch: a batch file replayed on one picture, or on every "*.jpg" picture of
// a folder as the window's folder batch does.
#include "Cli.h"

#include "BatchFile.h"
#include "FolderRun.h"
#include "PictureFile.h"

#include <filesystem>
#include <iostream>

// Reads a batch file for a command and checks that every step can run, so that nothing
// runs when any part of it cannot.
TBatchFile ReadBatchForCommand(const std::string& fileName)
{
    TBatchFile file;
    try {
        file = LoadBatchFile(fileName);
    } catch (const EBatchFileIOError& e) {
        throw EFileError(e.what());
    } catch (const EBatchFileError& e) {
        throw EUsageError(e.what());
    }
    return file;
}

namespace {

constexpr const char* BatchUsage =
    "usage: pictorel-cli batch IN OUT --batch FILE [--depth 8|12]\n"
    "       pictorel-cli batch --folder IN_DIR OUT_DIR --batch FILE";

int RunFolder(const std::string& inputFolder, const std::string& outputFolder,
              const TBatchFile& file)
{
    namespace fs = std::filesystem;
    for (const std::string& folder : {inputFolder, outputFolder})
        if (!fs::is_directory(folder))
            throw EFileError("\"" + folder + "\" is not a folder");

    TFolderRun run;
    run.Load = [](const std::string& name, TPixelArray& planes, int& width, int& height) {
        PictureFile::LoadPlanes(name, planes, width, height);
    };
    // The names end in .jpg, so the results are JPEG files of quality 90.
    run.Save = [](const TPixelArray& planes, int width, int height, const std::string& name) {
        CommandRunContext().CheckCancel();
        PictureFile::SavePlanes(planes, width, height, name);
    };
    run.OnFile = [](int index, int count, const std::string& name) {
        std::cerr << index + 1 << " of " << count << ": " << name << "\n";
    };
    run.OnMessage = [](const std::string& message) { std::cerr << message << "\n"; };
    run.HistoryDepth = 0;

    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    document.LightX = file.LightX;
    document.LightY = file.LightY;
    const TFolderRun::TResult result =
        run.Run(file.Batch, document, fs::path(inputFolder), fs::path(outputFolder));

    std::cerr << result.Written.size() << " written to " << result.OutputFolder.string();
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
    int depth = 8;
    bool depthGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (ReadDepthOption(args, i, depth)) {
            depthGiven = true;
            continue;
        }
        if (args[i] == "--batch") {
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
    if (files.size() != 2 || batchFile.empty())
        throw EUsageError(BatchUsage);
    if (folder && depthGiven)
        throw EUsageError("--depth does not apply to a folder run, which writes JPEG files");

    const TBatchFile file = ReadBatchForCommand(batchFile);
    if (folder)
        return RunFolder(files[0], files[1], file);

    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(files[0], planes, width, height);
    TActiveImage document;
    document.SetRunContext(&CommandRunContext());
    document.TakePlanes(std::move(planes), width, height, 0);
    document.LightX = file.LightX;
    document.LightY = file.LightY;
    file.Batch.Run(document);
    CommandRunContext().CheckCancel();
    document.ReleaseSpare();
    PictureFile::SavePlanes(document.FPlanes, document.FWidth, document.FHeight, files[1], depth);
    return 0;
}
