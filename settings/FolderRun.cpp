#include "FolderRun.h"

#include <algorithm>
#include <cctype>

namespace fs = std::filesystem;

namespace {

bool IsJpegName(const std::string& name)
{
    if (name.size() < 4)
        return false;
    std::string extension = name.substr(name.size() - 4);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".jpg";
}

std::string Size(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code error;
    if (fs::equivalent(a, b, error))
        return true;
    return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

}  // namespace

std::vector<std::string> TFolderRun::PictureNames(const fs::path& Folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(Folder)) {
        std::error_code error;
        const std::string name = entry.path().filename().string();
        if (IsJpegName(name) && entry.is_regular_file(error))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void TFolderRun::CheckResultFolder(const fs::path& InputFolder, const fs::path& ResultFolder)
{
    // Resolved, symbolic links followed: "filtered" may be a link back to the
    // input folder, or the output folder a link to it.
    std::error_code inputError, resultError, equivalentError;
    const fs::path input = fs::weakly_canonical(fs::absolute(InputFolder), inputError);
    const fs::path result = fs::weakly_canonical(fs::absolute(ResultFolder), resultError);
    if ((!inputError && !resultError && input == result) ||
        fs::equivalent(InputFolder, ResultFolder, equivalentError))
        throw EFolderRunError("the results would be written into the input folder \"" +
                              InputFolder.string() + "\" itself (\"" + ResultFolder.string() +
                              "\" is that folder); nothing was written");
}

fs::path TFolderRun::ResultFolder(const fs::path& InputFolder, const fs::path& OutputFolder)
{
    if (!SameFolder(InputFolder, OutputFolder))
        return OutputFolder;
    const fs::path filtered = InputFolder / "filtered";
    std::error_code ignored;  // it may exist already; a write will report a real failure
    fs::create_directory(filtered, ignored);
    return filtered;
}

TFolderRun::TResult TFolderRun::Run(const TBatch& Batch, TActiveImage& Document,
                                    const fs::path& InputFolder, const fs::path& OutputFolder,
                                    TActiveGUI* Current) const
{
    TResult result;
    const std::vector<std::string> names = PictureNames(InputFolder);
    result.OutputFolder = ResultFolder(InputFolder, OutputFolder);
    CheckResultFolder(InputFolder, result.OutputFolder);
    const int count = static_cast<int>(names.size());
    for (int i = 0; i < count; ++i) {
        const std::string& name = names[i];
        if (OnFile)
            OnFile(i, count, name);
        auto fail = [&](const std::string& reason) {
            result.Failed.push_back(name);
            if (OnMessage)
                OnMessage(name + ": " + reason);
        };

        TPixelArray planes;
        int width = 0, height = 0;
        try {
            Load((InputFolder / name).string(), planes, width, height);
        } catch (const TRunCancelled&) {
            throw;  // a cancel ends the whole run, not one picture
        } catch (const std::exception& e) {
            fail(e.what());
            if (StopAtFailure)
                break;
            continue;
        }
        const auto [shownWidth, shownHeight] =
            ShownSize ? ShownSize(width, height) : std::pair<int, int>(width, height);
        if (shownWidth < 16 || shownHeight < 16) {
            result.Skipped.push_back(name);
            if (OnMessage) {
                std::string size = "the picture is " + Size(width, height);
                if (shownWidth != width || shownHeight != height)
                    size += ", shown at " + Size(shownWidth, shownHeight);
                OnMessage(name + ": " + size + ", smaller than 16 x 16; skipped");
            }
            continue;
        }

        if (Current)
            Current->CropPreviewSuspended = true;
        Document.LoadPlanes(planes, width, height, HistoryDepth);
        planes.Clear();
        if (Current) {
            Current->AspectRatio = static_cast<double>(width) / height;
            Current->CropPreviewSuspended = false;
        }
        if (OnTakenIn)
            OnTakenIn(Document, (InputFolder / name).string());

        try {
            Batch.Run(Document, Current, RunEvents);
            Save(Document.FPlanes, Document.FWidth, Document.FHeight,
                 (result.OutputFolder / name).string());
        } catch (const TRunCancelled&) {
            throw;
        } catch (const std::exception& e) {
            fail(e.what());
            if (StopAtFailure)
                break;
            continue;
        }
        result.Written.push_back(name);
    }
    return result;
}
