// The folder run: every "*.jpg" of the input folder through the batch, into
// another folder or into "filtered"; the input files stay untouched; files
// that cannot be read, or are too small, are reported and skipped.
#include "FolderRun.h"
#include "FolderTest.h"
#include "Operations.h"
#include "PictureFile.h"
#include "QtCoreTestEnvironment.h"
#include "SettingsTable.h"
#include "TempFolder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <tuple>

namespace fs = std::filesystem;

namespace {

// These tests run a recorded batch over a folder of pictures and compare the reports, the written
// files and the untouched inputs. The fixture builds the input folder, remembers its bytes and
// connects the run's callbacks, which append to progress and messages; a test that runs twice has
// to clear both before checking them again. ExpectResults checks the standard outcome and
// ExpectInputUntouched the inputs. Other tests change one setting of the run, such as Jobs,
// StopAtFailure or SkipExisting. The last two check, without the fixture, how a picture list is
// read and divided.
std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class FolderRunTest : public TFolderTest {
protected:
    FolderRunTest() : TFolderTest("pictorel_folder_run") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        input = folder / "in";
        fs::create_directories(input);
        const fs::path photo = fs::path(PICTOREL_TEST_DATA) / "photo.jpg";
        fs::copy_file(photo, input / "b.jpg");
        fs::copy_file(photo, input / "a.JPG");
        std::ofstream(input / "c.jpg") << "not a picture";
        std::ofstream(input / "notes.txt") << "ignored";
        TPixelArray tiny(8, 8);
        PictureFile::SavePlanes(tiny, 8, 8, (input / "d.jpg").string());
        for (const char* name : {"a.JPG", "b.jpg", "c.jpg", "d.jpg", "notes.txt"})
            before[name] = Bytes(input / name);

        // One brightness step.
        TFilterSettings current = DefaultSettings();
        FeedSetting(current, "Brightness", 140);
        batch.StartRecording(false);
        batch.StoreStep(0, current, IdentityConvolutionMatrix());
        batch.StopRecording();

        run.Load = [](const std::string& name, TPixelArray& planes, int& w, int& h) {
            PictureFile::LoadPlanes(name, planes, w, h);
        };
        run.Save = [](const TPixelArray& planes, int w, int h, const std::string& name) {
            PictureFile::SavePlanes(planes, w, h, name);
        };
        run.OnFile = [this](int i, int count, const std::string& name) {
            progress.push_back(std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                               name);
        };
        run.OnMessage = [this](const std::string& m) { messages.push_back(m); };
    }

    // Compares the bytes of each remembered file, then the number of regular files. Subfolders are
    // not counted, so results in "filtered" or "results" are allowed, while a stray file directly
    // in the input folder is not.
    void ExpectInputUntouched()
    {
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(Bytes(input / name), bytes) << name;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(input))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), before.size());
    }

    void ExpectResults(const TFolderRun::TResult& result, const fs::path& out)
    {
        EXPECT_EQ(result.OutputFolder, out);
        EXPECT_EQ(result.Written, (std::vector<std::string>{"a.JPG", "b.jpg"}));
        EXPECT_EQ(result.Failed, std::vector<std::string>{"c.jpg"});
        EXPECT_EQ(result.Skipped, std::vector<std::string>{"d.jpg"});
        EXPECT_EQ(progress, (std::vector<std::string>{"1 of 4: a.JPG", "2 of 4: b.jpg",
                                                      "3 of 4: c.jpg", "4 of 4: d.jpg"}));
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].rfind("c.jpg: ", 0), 0u);
        EXPECT_EQ(messages[1], "d.jpg: the picture is 8 x 8, smaller than 16 x 16; skipped");
        EXPECT_FALSE(fs::exists(out / "c.jpg"));
        EXPECT_FALSE(fs::exists(out / "d.jpg"));

        // The result is the batch's picture, written as JPEG.
        TPixelArray original, written;
        int w = 0, h = 0, ow = 0, oh = 0;
        PictureFile::LoadPlanes((input / "b.jpg").string(), original, ow, oh);
        PictureFile::LoadPlanes((out / "b.jpg").string(), written, w, h);
        EXPECT_EQ(w, ow);
        EXPECT_EQ(h, oh);
        TImageDocument expected;
        expected.LoadPlanes(original, ow, oh, 0);
        batch.Run(expected);
        const std::string name = (folder / "expected.jpg").string();
        PictureFile::SavePlanes(expected.Planes(), ow, oh, name);
        EXPECT_EQ(Bytes(out / "b.jpg"), Bytes(name));
    }

    fs::path input;
    // File name to content, as it was before the run.
    std::map<std::string, std::string> before;
    TBatch batch;
    TFolderRun run;
    std::vector<std::string> progress, messages;
};

TEST_F(FolderRunTest, DifferentOutputFolder)
{
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "b.jpg") << "old";  // overwritten
    TImageDocument document;
    ExpectResults(run.Run(batch, document, input, out), out);
    ExpectInputUntouched();
    EXPECT_FALSE(fs::exists(input / "filtered"));
    // The last picture stays the document.
    EXPECT_GT(document.Width(), 15);
}

TEST_F(FolderRunTest, SameFolderWritesIntoFiltered)
{
    TImageDocument document;
    // The same folder by another spelling is still the same folder.
    const fs::path sameFolder = input / "." / "";
    const TFolderRun::TResult result = run.Run(batch, document, input, sameFolder);
    ExpectResults(result, input / "filtered");
    ExpectInputUntouched();
    EXPECT_TRUE(fs::is_directory(input / "filtered"));
    ASSERT_TRUE(result.AspectRatio);
    EXPECT_DOUBLE_EQ(*result.AspectRatio,
                     static_cast<double>(document.Width()) / document.Height());

    // Running again overwrites the results; "filtered" is not an input.
    progress.clear();
    messages.clear();
    ExpectResults(run.Run(batch, document, input, input), input / "filtered");
}

TEST_F(FolderRunTest, AResultFolderThatResolvesToTheInputFolderIsRefusedBeforeAnyWrite)
{
    // "filtered" a link back to the input folder; an output folder that is a
    // link to the input folder, or a link to "filtered" when that is one.
    fs::create_directory_symlink(input, input / "filtered");
    fs::create_directory_symlink(input, folder / "alias");
    fs::create_directory_symlink(input / "filtered", folder / "alias2");
    for (const fs::path& out : {input, folder / "alias", folder / "alias2"}) {
        SCOPED_TRACE(out.string());
        TImageDocument document;
        EXPECT_THROW(run.Run(batch, document, input, out), EFolderRunError);
        EXPECT_TRUE(progress.empty());
        ExpectInputUntouched();
    }
    // A real folder inside the input folder takes the results.
    fs::create_directories(input / "results");
    TImageDocument document;
    ExpectResults(run.Run(batch, document, input, input / "results"), input / "results");
}

TEST_F(FolderRunTest, APictureShownTooSmallIsSkippedNamingTheShownSize)
{
    // At a quarter of its size a 40 x 40 picture is shown 10 x 10.
    PictureFile::SavePlanes(TPixelArray(40, 40), 40, 40, (input / "e.jpg").string());
    before["e.jpg"] = Bytes(input / "e.jpg");
    run.ShownSize = [](int w, int h) { return std::pair<int, int>(w / 4, h / 4); };
    const fs::path out = folder / "out";
    fs::create_directories(out);
    TImageDocument document;
    const TFolderRun::TResult result = run.Run(batch, document, input, out);
    EXPECT_EQ(result.Written, (std::vector<std::string>{"a.JPG", "b.jpg"}));
    EXPECT_EQ(result.Skipped, (std::vector<std::string>{"d.jpg", "e.jpg"}));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1],
              "d.jpg: the picture is 8 x 8, shown at 2 x 2, smaller than 16 x 16; skipped");
    EXPECT_EQ(messages[2],
              "e.jpg: the picture is 40 x 40, shown at 10 x 10, smaller than 16 x 16; skipped");
    EXPECT_FALSE(fs::exists(out / "e.jpg"));
    ExpectInputUntouched();
}

TEST_F(FolderRunTest, StopAtFailureEndsTheRunAtTheFailedFile)
{
    // With several jobs the pictures after the failed one may be under way
    // already; they are neither written nor reported.
    for (int jobs : {1, 4}) {
        SCOPED_TRACE(jobs);
        const fs::path out = folder / ("out" + std::to_string(jobs));
        fs::create_directories(out);
        progress.clear();
        messages.clear();
        run.StopAtFailure = true;
        run.Jobs = jobs;
        TImageDocument document;
        const TFolderRun::TResult result = run.Run(batch, document, input, out);
        EXPECT_EQ(result.Written, (std::vector<std::string>{"a.JPG", "b.jpg"}));
        EXPECT_EQ(result.Failed, std::vector<std::string>{"c.jpg"});
        EXPECT_TRUE(result.Skipped.empty());  // d.jpg is never reached
        EXPECT_EQ(progress.size(), 3u);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].rfind("c.jpg: ", 0), 0u);
        EXPECT_TRUE(fs::exists(out / "b.jpg"));
        std::error_code error;
        EXPECT_EQ(std::distance(fs::directory_iterator(out, error), fs::directory_iterator()), 2);
        ExpectInputUntouched();
    }
}

// Several jobs: the same files, the same reports in the same order, and the
// last picture taken in as the document, as one job gives.
TEST_F(FolderRunTest, SeveralJobsGiveTheRunOfOneJob)
{
    for (int i = 0; i < 6; ++i) {
        const std::string name = "m" + std::to_string(i) + ".jpg";
        fs::copy_file(input / (i % 2 ? "b.jpg" : "d.jpg"), input / name);
        before[name] = Bytes(input / name);
    }
    auto runWith = [&](int jobs, const fs::path& out) {
        fs::create_directories(out);
        progress.clear();
        messages.clear();
        std::vector<int> done;
        run.Jobs = jobs;
        run.OnFileDone = [&](int n, int count, const std::string&) {
            EXPECT_EQ(count, 10);
            done.push_back(n);
        };
        TImageDocument document;
        const TFolderRun::TResult result = run.Run(batch, document, input, out);
        EXPECT_EQ(done, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) << jobs;
        return std::tuple(result, progress, messages,
                          std::vector<uint16_t>(document.Planes().Row(1, 0),
                                                document.Planes().Row(1, 0) + document.Width()),
                          result.AspectRatio);
    };
    const auto one = runWith(1, folder / "one");
    for (int jobs : {3, 0}) {
        const fs::path out = folder / ("jobs" + std::to_string(jobs));
        const auto several = runWith(jobs, out);
        const TFolderRun::TResult& a = std::get<0>(one);
        const TFolderRun::TResult& b = std::get<0>(several);
        EXPECT_EQ(b.Written, a.Written);
        EXPECT_EQ(b.Skipped, a.Skipped);
        EXPECT_EQ(b.Failed, a.Failed);
        EXPECT_EQ(std::get<1>(several), std::get<1>(one));  // OnFile, in file order
        EXPECT_EQ(std::get<2>(several), std::get<2>(one));  // messages, in file order
        EXPECT_EQ(std::get<3>(several), std::get<3>(one));  // the document: the last taken in
        EXPECT_EQ(std::get<4>(several), std::get<4>(one));
        for (const std::string& name : a.Written)
            EXPECT_EQ(Bytes(out / name), Bytes(folder / "one" / name)) << name;
    }
    EXPECT_EQ(std::get<0>(one).Written.size(), 5u);
    ExpectInputUntouched();
}

// A job whose picture is done goes on with the next one while the report of
// an earlier, slower picture is still to come: the first picture is held in
// Load until the third one is asked for, which only a job that did not wait
// for the first one's report can do.
TEST_F(FolderRunTest, AJobDoesNotWaitForTheReportOfAnEarlierPicture)
{
    if (HardwareThreads() < 2)
        GTEST_SKIP() << "one core: one job";
    std::mutex lock;
    std::condition_variable changed;
    bool thirdAskedFor = false;
    bool firstWaited = false;
    run.Load = [&](const std::string& name, TPixelArray& planes, int& w, int& h) {
        const std::string file = fs::path(name).filename().string();
        {
            std::unique_lock guard(lock);
            if (file == "c.jpg") {
                thirdAskedFor = true;
                changed.notify_all();
            } else if (file == "a.JPG") {
                // Only a guard against a run that would never get there.
                firstWaited = changed.wait_for(guard, std::chrono::seconds(20),
                                               [&] { return thirdAskedFor; });
            }
        }
        PictureFile::LoadPlanes(name, planes, w, h);
    };
    run.Jobs = 2;
    const fs::path out = folder / "out";
    fs::create_directories(out);
    TImageDocument document;
    const TFolderRun::TResult result = run.Run(batch, document, input, out);
    EXPECT_TRUE(firstWaited);
    ExpectResults(result, out);
}

TEST_F(FolderRunTest, SkipExistingLeavesFinishedOutputsAlone)
{
    const fs::path out = folder / "out";
    fs::create_directories(out);
    std::ofstream(out / "b.jpg") << "finished before";
    run.SkipExisting = true;
    for (int jobs : {1, 2}) {
        run.Jobs = jobs;
        fs::remove(out / "a.JPG");
        TImageDocument document;
        const TFolderRun::TResult result = run.Run(batch, document, input, out);
        EXPECT_EQ(result.Written, std::vector<std::string>{"a.JPG"});
        EXPECT_EQ(result.Kept, std::vector<std::string>{"b.jpg"});
        EXPECT_EQ(result.Failed, std::vector<std::string>{"c.jpg"});
        EXPECT_EQ(Bytes(out / "b.jpg"), "finished before");
        EXPECT_TRUE(fs::exists(out / "a.JPG"));
    }
}

TEST_F(FolderRunTest, CancelEndsTheRunBetweenPictures)
{
    const fs::path out = folder / "out";
    fs::create_directories(out);
    for (int jobs : {1, 2}) {
        run.Jobs = jobs;
        int started = 0;
        run.Cancelled = [&] { return started++ == 1; };  // after the first picture
        TImageDocument document;
        const TFolderRun::TResult result = run.Run(batch, document, input, out);
        EXPECT_TRUE(result.Cancelled);
        EXPECT_EQ(result.Written, std::vector<std::string>{"a.JPG"}) << jobs;
        EXPECT_TRUE(result.Failed.empty());
        EXPECT_FALSE(fs::exists(out / "b.jpg"));
        fs::remove(out / "a.JPG");
    }
}

// A load stopped by the run's own cancel (a decoder ended by Cancel) leaves
// its picture out, unreported and not failed, and ends the run as between
// pictures; a cancel that is not the run's still leaves Run at once.
TEST_F(FolderRunTest, ALoadStoppedByTheRunsCancelLeavesItsPictureOut)
{
    const fs::path out = folder / "out";
    fs::create_directories(out);
    bool cancelled = false;
    run.Cancelled = [&] { return cancelled; };
    run.Load = [&](const std::string& name, TPixelArray& planes, int& w, int& h) {
        if (fs::path(name).filename() == "b.jpg") {
            cancelled = true;
            throw TRunCancelled();
        }
        PictureFile::LoadPlanes(name, planes, w, h);
    };
    std::vector<std::string> reported, done;
    run.OnReport = [&](const TFolderRun::TFileReport& r) { reported.push_back(r.Name); };
    run.OnFileDone = [&](int, int, const std::string& name) { done.push_back(name); };
    TImageDocument document;
    const TFolderRun::TResult result = run.Run(batch, document, input, out);
    EXPECT_TRUE(result.Cancelled);
    EXPECT_EQ(result.Written, std::vector<std::string>{"a.JPG"});
    EXPECT_TRUE(result.Failed.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(reported, std::vector<std::string>{"a.JPG"});
    EXPECT_EQ(done, std::vector<std::string>{"a.JPG"});
    EXPECT_FALSE(fs::exists(out / "b.jpg"));

    // Thrown with the run not cancelled: it goes through.
    fs::remove(out / "a.JPG");
    run.Cancelled = [] { return false; };
    run.Load = [](const std::string&, TPixelArray&, int&, int&) { throw TRunCancelled(); };
    EXPECT_THROW(run.Run(batch, document, input, out), TRunCancelled);
}

TEST(FolderRunShards, TheShardsOfAListAreItsSortedSlices)
{
    std::vector<fs::path> pictures;
    // The names are deliberately unsorted, and one lies in a subfolder, so ShardOf has to sort
    // before it divides.
    for (const char* name : {"e.jpg", "b.jpg", "a/x.jpg", "d.jpg", "c.jpg", "f.jpg", "g.jpg"})
        pictures.emplace_back(name);
    std::vector<fs::path> sorted = pictures;
    std::sort(sorted.begin(), sorted.end());
    // Seven pictures in three shards must be split into sizes of 3, 2 and 2 in some order. Nine
    // shards are more than there are pictures, so two of them stay empty.
    for (int shards : {1, 2, 3, 7, 9}) {
        std::vector<fs::path> joined;
        size_t smallest = pictures.size(), largest = 0;
        for (int k = 0; k < shards; ++k) {
            const std::vector<fs::path> shard = TFolderRun::ShardOf(pictures, k, shards);
            smallest = std::min(smallest, shard.size());
            largest = std::max(largest, shard.size());
            joined.insert(joined.end(), shard.begin(), shard.end());
        }
        // Joined in the order of k, the shards give back the sorted list, so no picture is lost,
        // doubled or out of place.
        EXPECT_EQ(joined, sorted) << shards;
        EXPECT_LE(largest - smallest, 1u) << shards;
    }
    // Shards count from 0, so of two shards the last is 1; an index of 2 or below 0 is refused.
    EXPECT_THROW(TFolderRun::ShardOf(pictures, 2, 2), std::invalid_argument);
    EXPECT_THROW(TFolderRun::ShardOf(pictures, -1, 2), std::invalid_argument);
}

TEST(FolderRunShards, AListFileHoldsOnePathALine)
{
    const TTempFolder temp("pictorel_list_test");
    const fs::path list = temp.Path() / "list.txt";
    // Binary mode keeps the line ends as written. The reader must drop the carriage return, pass
    // over the empty line, keep the space inside a name and accept a last line without a line end.
    std::ofstream(list, std::ios::binary) << "a b.jpg\r\n\n/x/c.jpg\nlast.jpg";
    EXPECT_EQ(TFolderRun::ReadPictureList(list),
              (std::vector<fs::path>{"a b.jpg", "/x/c.jpg", "last.jpg"}));
    fs::remove(list);
    // A missing list is an error and is not taken for an empty one.
    EXPECT_THROW(TFolderRun::ReadPictureList(list), std::runtime_error);
}

}  // namespace
