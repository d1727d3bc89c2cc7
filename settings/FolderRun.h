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
//
// Several pictures can run at once (Jobs), each on a document of its own with
// one thread (the last ones of the run with more, as the cores of the jobs
// that ended are free); the files written and every report, in its order,
// are those of a run of one job. A run can also take an explicit list of pictures (from a
// list file, or one shard of a list) instead of a folder listing.
#pragma once

#include "Batch.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

// The names of the regular files of Folder whose names end in Extension
// (".jpg"), matched without regard to case as the masks of the window's
// file lists are, sorted by name. Error receives a folder that cannot be
// read; the names found until then are returned.
std::vector<std::string> SortedFileNames(const std::filesystem::path& Folder,
                                         const std::string& Extension, std::error_code& Error);

// The entries of Folder whose names end in one of Extensions (".jpg",
// ".jpeg"), matched without regard to case, sorted by name: the regular files
// (symbolic links followed) in Files, anything else so named (a folder, a
// FIFO, a device, a broken link) in Others with why it is not taken. Error
// receives a folder that cannot be read.
struct TFolderListing {
    std::vector<std::string> Files;
    std::vector<std::pair<std::string, std::string>> Others;  // name, "is a folder, not a file"
};
TFolderListing ListFolder(const std::filesystem::path& Folder,
                          const std::vector<std::string>& Extensions, std::error_code& Error);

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

    // The same, also given the path of the picture the result comes from (so
    // that its metadata can be kept); used instead of Save when assigned.
    using TSaveFrom = std::function<void(const TPixelArray& Planes, int Width, int Height,
                                         const std::string& FileName, const std::string& Source)>;

    // What became of a picture: written, skipped (shown smaller than 16 x 16),
    // failed (could not be read, run or written) or kept (SkipExisting).
    enum TOutcome { NotRun, Written, Skipped, Failed, Kept };
    struct TFileReport {
        int Index = 0;  // in the run's order, 0-based
        int Count = 0;
        std::string Name;
        TOutcome Outcome = NotRun;
        std::string Reason;       // why it was skipped or failed; empty otherwise
        double Milliseconds = 0;  // its reading, batch and writing
    };

    TLoad Load;
    TSave Save;
    TSaveFrom SaveFrom;
    // Before file Index (0-based) of Count is read; with several jobs, in
    // file order as the files' reports come out.
    std::function<void(int Index, int Count, const std::string& Name)> OnFile;
    // A file skipped or failed, with the reason; always in file order.
    std::function<void(const std::string& Message)> OnMessage;
    // After a file is finished (written, skipped, kept or failed): Done files
    // of Count so far. With several jobs files finish in any order, but Done
    // counts up by one each time and the calls never overlap.
    std::function<void(int Done, int Count, const std::string& Name)> OnFileDone;
    // Each file's outcome, in file order whatever the number of jobs, when
    // it is reported (with OnMessage).
    std::function<void(const TFileReport& Report)> OnReport;
    // Asked before each file starts; true ends the run there. Files already
    // under way are finished and reported. A Load that throws TRunCancelled
    // once Cancelled() says true leaves its picture out, unreported, and the
    // run ends there in the same way. (Any other TRunCancelled thrown by a
    // picture's own run leaves Run at once, with no file counted failed.)
    std::function<bool()> Cancelled;
    // The size a picture of this size is shown at (the window's zoom); by
    // default its own. Only a picture shown at least 16 x 16 is taken in.
    std::function<std::pair<int, int>(int Width, int Height)> ShownSize;
    // After a picture became the document, before the batch runs.
    std::function<void(TImageDocument& Document, const std::string& Path)> OnTakenIn;
    // Events of each file's batch run.
    TBatch::TRunEvents RunEvents;
    // History depth the document gets for each picture.
    int HistoryDepth = 4;
    // A file that cannot be read, run or written ends the run at it (after
    // OnMessage) instead of being skipped; files written before it stay. With
    // several jobs the pictures run side by side but are written in file
    // order, and those after the failed one are neither written nor
    // reported, so the files and reports are those of one job.
    bool StopAtFailure = false;
    // Pictures run at once: 1 = one after another on the caller's document;
    // N = up to N (at most one per core), each on a document of its own with
    // one thread (the last N pictures with up to N) that takes the light
    // position and ApplyInPlace of the caller's; 0 = one per core. With more
    // than one, Load, Save,
    // ShownSize, OnTakenIn and RunEvents are called from worker threads (one
    // picture per call, several at once), and the caller's document receives
    // the last picture taken in when the run ends.
    int Jobs = 1;
    // A picture whose output file exists already is left alone (reported as
    // kept): every write is renamed into place, so a file that exists is
    // complete, and a run that was stopped resumes where it was.
    bool SkipExisting = false;

    struct TResult {
        std::filesystem::path OutputFolder;
        std::vector<std::string> Written;
        std::vector<std::string> Skipped;  // too small
        std::vector<std::string> Failed;   // could not be read, run or written
        std::vector<std::string> Kept;     // output there already (SkipExisting)
        bool Cancelled = false;            // Cancelled() ended the run early
        // Width / height of the last picture taken in, as its batch left it
        // (what the window's resize edits keep); none when none was taken in.
        std::optional<double> AspectRatio;
    };

    // The "*.jpg" files of Folder, sorted by name (SortedFileNames); throws
    // std::filesystem::filesystem_error for a folder that cannot be read.
    static std::vector<std::string> PictureNames(const std::filesystem::path& Folder);
    // The folder results go to: OutputFolder, or InputFolder/"filtered"
    // (created if needed) when both name the same folder.
    static std::filesystem::path ResultFolder(const std::filesystem::path& InputFolder,
                                              const std::filesystem::path& OutputFolder);
    // Picture paths from a list file, one a line (blank lines and a line's
    // trailing carriage return ignored), in the file's order. Throws
    // std::runtime_error when the file cannot be read.
    static std::vector<std::filesystem::path> ReadPictureList(
        const std::filesystem::path& ListFile);
    // Slice Shard (0 .. Shards - 1) of Shards of the sorted Pictures: the
    // sorted list cut into Shards contiguous slices whose sizes differ by at
    // most one, so that the slices of every Shard together are the whole list.
    static std::vector<std::filesystem::path> ShardOf(std::vector<std::filesystem::path> Pictures,
                                                      int Shard, int Shards);

    // Throws EFolderRunError when ResultFolder, resolved with its symbolic
    // links followed, is InputFolder itself ("filtered" a link back to it, or
    // the output folder a link to the input folder), so the sources would be
    // overwritten. A folder inside the input folder is fine: only the input
    // folder's own files are read.
    static void CheckResultFolder(const std::filesystem::path& InputFolder,
                                  const std::filesystem::path& ResultFolder);

    // Runs the batch over the folder; throws EFolderRunError, before reading
    // anything, when CheckResultFolder refuses the result folder.
    TResult Run(const TBatch& Batch, TImageDocument& Document,
                const std::filesystem::path& InputFolder,
                const std::filesystem::path& OutputFolder) const;
    // Runs the batch over the pictures Pictures, in their order, writing each
    // as its file name into ResultFolder (which must be a folder that exists);
    // throws EFolderRunError, before reading anything, when CheckResultFolder
    // refuses ResultFolder for the folder of any of the pictures.
    TResult RunPictures(const TBatch& Batch, TImageDocument& Document,
                        const std::vector<std::filesystem::path>& Pictures,
                        const std::filesystem::path& ResultFolder) const;

private:
    struct TPictureRun;
    void RunPicture(const TBatch& Batch, TImageDocument& Document,
                    const std::filesystem::path& Path, const std::filesystem::path& ResultFolder,
                    TPictureRun& Run) const;
    TResult RunInParallel(const TBatch& Batch, TImageDocument& Document,
                          const std::vector<std::filesystem::path>& Pictures,
                          const std::filesystem::path& ResultFolder) const;
};
