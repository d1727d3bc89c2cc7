// The folder run: every "*.jpg" picture of an input folder, in name order,
// taken in as the document, run through the batch and written as a JPEG of
// the same name into the output folder, or into the input folder's
// subfolder "filtered" when both are the same folder. The input folder's
// files are never written to.
//
// Picture files are read and written through the caller's functions, so the
// run itself needs no picture library. A file that cannot be read or written
// is reported and skipped, and the run goes on (or, with StopAtFailure,
// ends there); a picture shown smaller than 16 x 16 is skipped with a
// message and nothing is written for it.
#pragma once

#include "Batch.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A folder run that cannot start: it would write into its input folder.
class EFolderRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TFolderRun {
public:
    using TLoad = std::function<void(const std::string& FileName, TPixelArray& Planes, int& Width,
                                     int& Height)>;
    using TSave = std::function<void(const TPixelArray& Planes, int Width, int Height,
                                     const std::string& FileName)>;

    TLoad Load;
    TSave Save;
    // Before file Index (0-based) of Count is read.
    std::function<void(int Index, int Count, const std::string& Name)> OnFile;
    // A file skipped or failed, with the reason.
    std::function<void(const std::string& Message)> OnMessage;
    // The size a picture of this size is shown at (the window's zoom); by
    // default its own. Only a picture shown at least 16 x 16 is taken in.
    std::function<std::pair<int, int>(int Width, int Height)> ShownSize;
    // After a picture became the document, before the batch runs.
    std::function<void(TActiveImage& Document, const std::string& Path)> OnTakenIn;
    // Events of each file's batch run.
    TBatch::TRunEvents RunEvents;
    // History depth the document gets for each picture.
    int HistoryDepth = 4;
    // A file that cannot be read, run or written ends the run at it (after
    // OnMessage) instead of being skipped; files written before it stay.
    bool StopAtFailure = false;

    struct TResult {
        std::filesystem::path OutputFolder;
        std::vector<std::string> Written;
        std::vector<std::string> Skipped;  // too small
        std::vector<std::string> Failed;   // could not be read, run or written
    };

    // The "*.jpg" files of Folder (the mask matched without regard to case,
    // as on the platform it comes from), sorted by name.
    static std::vector<std::string> PictureNames(const std::filesystem::path& Folder);
    // The folder results go to: OutputFolder, or InputFolder/"filtered"
    // (created if needed) when both name the same folder.
    static std::filesystem::path ResultFolder(const std::filesystem::path& InputFolder,
                                              const std::filesystem::path& OutputFolder);

    // Throws EFolderRunError when ResultFolder, resolved with its symbolic
    // links followed, is InputFolder itself ("filtered" a link back to it, or
    // the output folder a link to the input folder), so the sources would be
    // overwritten. A folder inside the input folder is fine: only the input
    // folder's own files are read.
    static void CheckResultFolder(const std::filesystem::path& InputFolder,
                                  const std::filesystem::path& ResultFolder);

    // Runs the batch over the folder; throws EFolderRunError, before reading
    // anything, when CheckResultFolder refuses the result folder. Current, when given, receives the
    // pictures' aspect ratios and the crop-preview suspension while a
    // picture is taken in. A cancel of the document's run context
    // (TRunCancelled) is no failed picture: it ends the run and reaches the
    // caller, and the picture it stopped is not saved.
    TResult Run(const TBatch& Batch, TActiveImage& Document,
                const std::filesystem::path& InputFolder,
                const std::filesystem::path& OutputFolder, TActiveGUI* Current = nullptr) const;
};
