#include "FolderRun.h"
#include "ThreadAnnotations.h"

#include "BatchFile.h"
#include "FileAccess.h"

#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

bool EndsWithNoCase(const std::string& name, const std::string& extension)
{
    // Without this test the subtraction below would wrap round for a short name. For photo.JPG and
    // .jpg, start is 5 and the last four characters are compared.
    if (name.size() < extension.size())
        return false;
    for (size_t i = 0, start = name.size() - extension.size(); i < extension.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(name[start + i])) !=
            std::tolower(static_cast<unsigned char>(extension[i])))
            return false;
    return true;
}

std::string Size(int width, int height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

// The proportions of a picture taken in (never empty: it is shown at least
// 16 x 16), as its batch left them.
double AspectRatioOf(const TImageDocument& Document)
{
    return static_cast<double>(Document.Width()) / Document.Height();
}

bool SameFolder(const fs::path& a, const fs::path& b)
{
    // The equivalent call compares the folders themselves but fails when one does not exist; the
    // path comparison then still finds in/../in and in to be equal.
    std::error_code error;
    if (fs::equivalent(a, b, error))
        return true;
    return fs::absolute(a).lexically_normal() == fs::absolute(b).lexically_normal();
}

}  // namespace

TFolderListing ListFolder(const fs::path& Folder, const std::vector<std::string>& Extensions,
                          std::error_code& Error)
{
    TFolderListing listing;
    for (fs::directory_iterator it(Folder, Error), end; !Error && it != end; it.increment(Error)) {
        const std::string name = it->path().filename().string();
        if (std::none_of(Extensions.begin(), Extensions.end(), [&](const std::string& extension) {
                return EndsWithNoCase(name, extension);
            }))
            continue;
        std::error_code typeError;
        const fs::file_status status = it->status(typeError);
        if (fs::is_regular_file(status))
            listing.Files.push_back(name);
        else if (fs::is_directory(status))
            listing.Others.emplace_back(name, "is a folder, not a file");
        else if (!fs::exists(status))
            listing.Others.emplace_back(name, "is a broken symbolic link");
        else
            listing.Others.emplace_back(name, "is not a regular file (a FIFO, device or socket)");
    }
    std::sort(listing.Files.begin(), listing.Files.end());
    std::sort(listing.Others.begin(), listing.Others.end());
    return listing;
}

std::vector<std::string> SortedFileNames(const fs::path& Folder, const std::string& Extension,
                                         std::error_code& Error)
{
    return ListFolder(Folder, {Extension}, Error).Files;
}

std::vector<std::string> TFolderRun::PictureNames(const fs::path& Folder)
{
    std::error_code error;
    std::vector<std::string> names = SortedFileNames(Folder, ".jpg", error);
    if (error)
        throw fs::filesystem_error("directory iterator cannot open directory", Folder, error);
    return names;
}

void TFolderRun::CheckResultFolder(const fs::path& InputFolder, const fs::path& ResultFolder)
{
    // Resolved, symbolic links followed: "filtered" may be a link back to the
    // input folder, or the output folder a link to it.
    std::error_code inputError, resultError, equivalentError;
    const fs::path input = fs::weakly_canonical(fs::absolute(InputFolder), inputError);
    const fs::path result = fs::weakly_canonical(fs::absolute(ResultFolder), resultError);
    // The weakly_canonical calls also resolve paths whose last parts do not exist yet, so the
    // comparison works before the output folder is made; equivalent finds one folder reached by
    // two different resolved paths. Either match refuses the run.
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
    fs::path filtered = InputFolder / "filtered";
    std::error_code ignored;  // it may exist already; a write will report a real failure
    fs::create_directory(filtered, ignored);
    return filtered;
}

std::vector<fs::path> TFolderRun::ReadPictureList(const fs::path& ListFile)
{
    // As a batch file: a regular file only (a FIFO would block, a device
    // never end), refused unread beyond the batch files' size.
    std::string text;
    try {
        text = FileAccess::ReadRegularFile(ListFile.string(), MaxBatchFileBytes);
    } catch (const EFileAccessError& e) {
        const std::string reason = e.what();
        throw std::runtime_error(
            "\"" + ListFile.string() + "\" " +
            (reason.rfind("is ", 0) == 0 ? reason : "cannot be read (" + reason + ")"));
    }
    std::vector<fs::path> pictures;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            pictures.emplace_back(line);
    }
    return pictures;
}

std::vector<fs::path> TFolderRun::ShardOf(std::vector<fs::path> Pictures, int Shard, int Shards)
{
    if (Shards < 1 || Shard < 0 || Shard >= Shards)
        throw std::invalid_argument("shard " + std::to_string(Shard) + " of " +
                                    std::to_string(Shards) + " does not exist");
    // Runs that each take one shard must agree on the order, whatever order the list came in.
    std::sort(Pictures.begin(), Pictures.end());
    const int64_t count = static_cast<int64_t>(Pictures.size());
    // Each shard ends where the next begins, so none overlap and no picture is lost. Ten pictures
    // in three shards give indexes 0..2, 3..5 and 6..9. With fewer pictures than shards some are
    // empty. The product is taken in 64 bits.
    const int64_t begin = count * Shard / Shards;
    const int64_t end = count * (Shard + 1) / Shards;
    return {Pictures.begin() + begin, Pictures.begin() + end};
}

using TOutcome = TFolderRun::TOutcome;

// What became of one picture, kept until it is reported in file order.
struct TFolderRun::TPictureRun {
    TOutcome Outcome = TFolderRun::NotRun;
    std::vector<std::string> Messages;
    std::string Reason;
    double Milliseconds = 0;
    bool TakenIn = false;
    // Several jobs that stop at a failure: the result waits in Document to
    // be written in file order (Target), so that no picture after a failed
    // one is written, as with one job.
    bool SavePending = false;
    fs::path Target;
    std::string Source;
    // Several jobs: the picture's own document.
    std::unique_ptr<TImageDocument> Document;
};

void TFolderRun::RunPicture(const TBatch& Batch, TImageDocument& Document, const fs::path& Path,
                            const fs::path& ResultFolder, TPictureRun& Run) const
{
    const std::string name = Path.filename().string();
    const fs::path target = ResultFolder / name;
    const auto start = std::chrono::steady_clock::now();
    struct TTimer {
        TPictureRun& Run;
        std::chrono::steady_clock::time_point Start;
        ~TTimer()
        {
            Run.Milliseconds =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - Start)
                    .count();
        }
    } timer{Run, start};
    auto fail = [&](const std::string& reason) {
        Run.Outcome = Failed;
        Run.Reason = reason;
        Run.Messages.push_back(name + ": " + reason);
    };
    if (SkipExisting) {
        std::error_code error;
        if (fs::is_regular_file(target, error)) {
            Run.Outcome = Kept;
            return;
        }
    }

    TPixelArray planes;
    int width = 0, height = 0;
    try {
        Load(Path.string(), planes, width, height);
    } catch (const TRunCancelled&) {
        // Stopped by the run's own cancel: the picture is left out and the
        // run ends as between pictures, the others under way finished.
        if (Cancelled && Cancelled())
            return;
        throw;  // the whole run stops, no file failed
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    const auto [shownWidth, shownHeight] =
        ShownSize ? ShownSize(width, height) : std::pair<int, int>(width, height);
    if (shownWidth < 16 || shownHeight < 16) {
        Run.Outcome = Skipped;
        std::string size = "the picture is " + Size(width, height);
        if (shownWidth != width || shownHeight != height)
            size += ", shown at " + Size(shownWidth, shownHeight);
        Run.Reason = size + ", smaller than 16 x 16";
        Run.Messages.push_back(name + ": " + Run.Reason + "; skipped");
        return;
    }

    // Handed over emptied: what the document did not take (it copies planes
    // of another allocated size) is freed before the batch runs.
    Document.TakePlanes(std::exchange(planes, TPixelArray()), width, height, HistoryDepth);
    Run.TakenIn = true;
    if (OnTakenIn)
        OnTakenIn(Document, Path.string());

    try {
        Batch.Run(Document, RunEvents);
        if (Run.SavePending) {
            Run.Target = target;
            Run.Source = Path.string();
            Run.Outcome = Written;
            return;
        }
        if (SaveFrom)
            SaveFrom(Document.Planes(), Document.Width(), Document.Height(), target.string(),
                     Path.string());
        else
            Save(Document.Planes(), Document.Width(), Document.Height(), target.string());
    } catch (const TRunCancelled&) {
        throw;
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    Run.Outcome = Written;
}

namespace {

// Adds a finished picture to the result and passes its report and messages on.
void Report(TFolderRun::TResult& Result, const std::string& Name, TOutcome Outcome,
            const std::vector<std::string>& Messages,
            const std::function<void(const std::string&)>& OnMessage,
            const std::function<void(const TFolderRun::TFileReport&)>& OnReport,
            TFolderRun::TFileReport Said)
{
    using enum TFolderRun::TOutcome;
    if (OnReport && Outcome != NotRun) {
        Said.Name = Name;
        Said.Outcome = Outcome;
        OnReport(Said);
    }
    switch (Outcome) {
    case Written:
        Result.Written.push_back(Name);
        break;
    case Skipped:
        Result.Skipped.push_back(Name);
        break;
    case Failed:
        Result.Failed.push_back(Name);
        break;
    case Kept:
        Result.Kept.push_back(Name);
        break;
    case NotRun:
        break;
    }
    if (OnMessage)
        for (const std::string& message : Messages)
            OnMessage(message);
}

}  // namespace

TFolderRun::TResult TFolderRun::Run(const TBatch& Batch, TImageDocument& Document,
                                    const fs::path& InputFolder, const fs::path& OutputFolder) const
{
    const fs::path resultFolder = ResultFolder(InputFolder, OutputFolder);
    CheckResultFolder(InputFolder, resultFolder);
    std::vector<fs::path> pictures;
    for (const std::string& name : PictureNames(InputFolder))
        pictures.push_back(InputFolder / name);
    return RunPictures(Batch, Document, pictures, resultFolder);
}

TFolderRun::TResult TFolderRun::RunPictures(const TBatch& Batch, TImageDocument& Document,
                                            const std::vector<fs::path>& Pictures,
                                            const fs::path& ResultFolder) const
{
    // No picture may be written over: the folders the pictures come from
    // are each checked as an input folder.
    std::vector<fs::path> folders;
    for (const fs::path& picture : Pictures) {
        const fs::path folder = picture.has_parent_path() ? picture.parent_path() : fs::path(".");
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            CheckResultFolder(folder, ResultFolder);
            folders.push_back(folder);
        }
    }
    // The pictures of a folder mostly share one size: each one's planes and
    // working planes take the blocks of the one before, already faulted in.
    PlaneMemory::TBlockReuse reuse;
    const int jobs = std::min(Jobs <= 0 ? HardwareThreads() : Jobs, HardwareThreads());
    if (jobs > 1 && Pictures.size() > 1)
        return RunInParallel(Batch, Document, Pictures, ResultFolder);

    TResult result;
    result.OutputFolder = ResultFolder;
    const int count = static_cast<int>(Pictures.size());
    for (int i = 0; i < count; ++i) {
        if (Cancelled && Cancelled()) {
            result.Cancelled = true;
            break;
        }
        const std::string name = Pictures[i].filename().string();
        if (OnFile)
            OnFile(i, count, name);
        TPictureRun run;
        RunPicture(Batch, Document, Pictures[i], ResultFolder, run);
        if (run.TakenIn)
            result.AspectRatio = AspectRatioOf(Document);
        Report(result, name, run.Outcome, run.Messages, OnMessage, OnReport,
               {i, count, {}, NotRun, run.Reason, run.Milliseconds});
        if (OnFileDone && run.Outcome != NotRun)
            OnFileDone(i + 1, count, name);
        if (run.Outcome == Failed && StopAtFailure)
            break;
    }
    return result;
}

// Pictures flow through a pipeline of three stages: the file order hands out
// the next picture while fewer than Jobs are under way, the pictures run at
// once on documents of their own, and the reports come out in file order. The
// report of a picture that finishes early waits for those before it, so what
// the caller hears is what one job would have said.
TFolderRun::TResult TFolderRun::RunInParallel(const TBatch& Batch, TImageDocument& Document,
                                              const std::vector<fs::path>& Pictures,
                                              const fs::path& ResultFolder) const
{
    // More jobs than cores would only wait for each other.
    const int jobs = std::min(Jobs <= 0 ? HardwareThreads() : Jobs, HardwareThreads());
    TResult result;
    result.OutputFolder = ResultFolder;
    const int count = static_cast<int>(Pictures.size());
    std::atomic<bool> stop{false};
    std::atomic<bool> cancelled{false};
    std::mutex doneLock;
    int done = 0;
    std::unique_ptr<TImageDocument> lastTakenIn;
    // Without StopAtFailure every picture that starts is reported, so the
    // last one taken in is the one of the highest index: each job keeps its
    // document there only if it is the latest so far, and no other picture
    // holds its planes while it waits for its report.
    std::mutex latestLock;
    int latestIndex = -1;
    std::unique_ptr<TImageDocument> latest;

    struct TToken {
        int Index = 0;
        std::unique_ptr<TPictureRun> Run;
    };
    int next = 0;
    bool failureReported = false;
    // A picture's report waits for those before it, and so does its token:
    // with only one token per job, a job whose picture is done but whose
    // report waits for a slower picture before it would sit idle. Spare
    // tokens let it start the next picture meanwhile (the arena still runs
    // at most Jobs at once). Pictures that wait to be written in file order
    // (StopAtFailure) hold their planes, so they get one token per job.
    const size_t tokens = static_cast<size_t>(StopAtFailure ? jobs : 4 * jobs);
    tbb::task_arena arena(jobs);
    // Each stage's work follows the stage before it for the same picture,
    // and the run's end follows them all (told to ThreadSanitizer, which
    // does not see oneTBB's hand-overs; nothing without it).
    char stages = 0;
    HandedOver(&stages);
    arena.execute([&] {
        tbb::parallel_pipeline(
            tokens, tbb::make_filter<void, TToken>(
                        tbb::filter_mode::serial_in_order,
                        [&](tbb::flow_control& control) {
            const THandOverScope stage(&stages);
            if (next >= count || stop.load()) {
                control.stop();
                return TToken{};
            }
            if (Cancelled && Cancelled()) {
                cancelled = true;
                control.stop();
                return TToken{};
            }
            TToken token{next++, std::make_unique<TPictureRun>()};
            return token;
                        }) &
            tbb::make_filter<TToken, TToken>(
                tbb::filter_mode::parallel,
                [&](TToken token) {
            const THandOverScope stage(&stages);
            TPictureRun& run = *token.Run;
            // A document of the picture's own: its filters run on
            // one thread, the jobs being the parallelism. The last
            // Jobs pictures may take up to Jobs threads: as the jobs
            // before them end, the cores they leave join these
            // pictures' rows instead of waiting for the run's end
            // (the bytes are the same at every thread count).
            run.Document = std::make_unique<TImageDocument>();
            run.Document->SetThreads(token.Index >= count - jobs ? jobs : 1);
            // A caller that needs no picture back from a failed
            // batch lets each one's steps work in place, as its
            // own document would with one job.
            run.Document->SetApplyInPlace(Document.ApplyInPlace());
            run.Document->SetLightCentre(Document.LightX(), Document.LightY());
            run.SavePending = StopAtFailure;
            RunPicture(Batch, *run.Document, Pictures[token.Index], ResultFolder, run);
            if (run.Outcome == Failed && StopAtFailure)
                stop = true;
            if (!run.TakenIn && !(run.SavePending && run.Outcome == Written))
                run.Document.reset();
            if (run.Document && !StopAtFailure) {
                run.Document->ReleaseSpare();
                {
                    std::lock_guard lock(latestLock);
                    if (token.Index > latestIndex) {
                        latestIndex = token.Index;
                        std::swap(latest, run.Document);
                    }
                }
                run.Document.reset();  // outside the lock
            }
            if (OnFileDone && run.Outcome != NotRun) {
                std::lock_guard lock(doneLock);
                OnFileDone(++done, count, Pictures[token.Index].filename().string());
            }
            return token;
                }) &
            tbb::make_filter<TToken, void>(tbb::filter_mode::serial_in_order, [&](TToken token) {
                const THandOverScope stage(&stages);
                const std::string name = Pictures[token.Index].filename().string();
                std::lock_guard lock(doneLock);
                // After a failure one job would have stopped: the
                // pictures that were under way are neither written
                // nor reported.
                if (failureReported)
                    return;
                if (OnFile)
                    OnFile(token.Index, count, name);
                TPictureRun& run = *token.Run;
                if (run.SavePending && run.Outcome == Written) {
                    TImageDocument& picture = *run.Document;
                    try {
                        if (SaveFrom)
                            SaveFrom(picture.Planes(), picture.Width(), picture.Height(),
                                     run.Target.string(), run.Source);
                        else
                            Save(picture.Planes(), picture.Width(), picture.Height(),
                                 run.Target.string());
                    } catch (const std::exception& e) {
                        run.Outcome = Failed;
                        run.Reason = e.what();
                        run.Messages.push_back(name + ": " + e.what());
                        stop = true;
                    }
                }
                if (run.Outcome == Failed && StopAtFailure)
                    failureReported = true;
                Report(result, name, run.Outcome, run.Messages, OnMessage, OnReport,
                       {token.Index, count, {}, NotRun, run.Reason, run.Milliseconds});
                if (run.Document)
                    lastTakenIn = std::move(run.Document);
            }));
    });
    TakenOver(&stages);
    result.Cancelled = cancelled;
    if (latest)
        lastTakenIn = std::move(latest);

    // The last picture taken in stays the document, as after a run of one job.
    if (lastTakenIn) {
        result.AspectRatio = AspectRatioOf(*lastTakenIn);
        Document.TakePicture(*lastTakenIn, HistoryDepth);
    }
    return result;
}
