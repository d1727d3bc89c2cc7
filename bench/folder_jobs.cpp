// A folder run of many photos through a three-step batch (brightness and
// contrast, hue and saturation, sharpen) with one job on one thread (the
// document's own context: --jobs 1 --threads 1), one job on every core
// (--jobs 1), 2, 4 and 8 jobs and one job per core: the pictures per second
// of each, read and written as JPEG files.
// PICTOREL_BENCH_PICTURES (default 200) and PICTOREL_BENCH_MEGAPIXELS
// (default 12) set the folder; the JPEG files, each a picture of its own, are
// made once, in a temporary folder, before the timing.
#include "BenchCommon.h"
#include "ConvolutionFile.h"
#include "FolderRun.h"
#include "PictureFile.h"
#include "SettingsTable.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int Setting(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

struct TFolder {
    fs::path Root;
    int Pictures = 0;
    TBatch Batch;

    TFolder()
    {
        Pictures = Setting("PICTOREL_BENCH_PICTURES", 200);
        const double megapixels = Setting("PICTOREL_BENCH_MEGAPIXELS", 12);
        // 4:3, as a camera makes them.
        const int width = static_cast<int>(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3)));
        const int height = width * 3 / 4;
        Root = fs::temp_directory_path() / ("pictorel_bench_folder_" + std::to_string(getpid()));
        fs::create_directories(Root / "in");
        // Distinct pictures (each with grain of its own), as camera-like
        // JPEGs without restart markers (PICTOREL_BENCH_SOURCE=clean: copies
        // of one picture saved by Pictorel, with its restart markers, as
        // earlier runs had).
        const bool clean = BenchCleanSource();
        for (int i = 0; i < Pictures; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "photo%04d.jpg", i);
            const fs::path file = Root / "in" / name;
            if (clean && i > 0)
                fs::copy_file(Root / "in" / "photo0000.jpg", file);
            else if (clean)
                PictureFile::SavePlanes(MakeCleanBenchPicture(width, height), width, height,
                                        file.string());
            else
                SaveCameraLikeJpeg(MakeCleanBenchPicture(width, height, 12345 + 7919 * i), width,
                                   height, file.string());
        }

        TFilterSettings current = DefaultSettings();
        Batch.StartRecording(false);
        FeedSetting(current, "Brightness", 110);
        FeedSetting(current, "Contrast", 115);
        Batch.StoreStep(0, current, IdentityConvolutionMatrix());
        FeedSetting(current, "Hue", 8);
        FeedSetting(current, "Saturation", 120);
        Batch.StoreStep(1, current, IdentityConvolutionMatrix());
        FeedSetting(current, "Sharpness", 40);
        Batch.StoreStep(2, current, IdentityConvolutionMatrix());
        Batch.StopRecording();
        if (Batch.BatchCount != 3)
            std::abort();
    }
    ~TFolder() { fs::remove_all(Root); }
};

// CPU seconds of every thread of the process so far.
double ProcessCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

TFolder& Folder()
{
    static TFolder folder;
    return folder;
}

// state.range(0): jobs (0 = one per core). state.range(1): 1 to run each
// picture of one job on every core, as `pictorel-cli batch --jobs 1` does
// (its loads, filters and saves); 0 for one thread in all, the baseline of
// the speed-up.
void FolderRun(benchmark::State& state)
{
    TFolder& folder = Folder();
    TFolderRun run;
    const bool everyCore = state.range(1) == 1;
    static TRunContext allCores(0);
    const TRunContext& pictureRun = everyCore ? allCores : TRunContext::Serial();
    run.Load = [&](const std::string& name, TPixelArray& planes, int& width, int& height) {
        PictureFile::LoadPlanes(name, planes, width, height, nullptr, pictureRun);
    };
    run.Save = [&](const TPixelArray& planes, int width, int height, const std::string& name) {
        PictureFile::SavePlanes(planes, width, height, name, 8, {}, pictureRun);
    };
    run.HistoryDepth = 0;
    run.Jobs = static_cast<int>(state.range(0));
    const fs::path out = folder.Root / ("out" + std::to_string(state.range(0)) + "_" +
                                        std::to_string(state.range(1)));
    fs::create_directories(out);
    const double cpuBefore = ProcessCpuSeconds();
    for (auto _ : state) {
        TImageDocument document;
        if (everyCore)
            document.SetThreads(0);
        // As the command line runs it: a failed picture is not written, so
        // the steps need no copy to fall back on.
        document.SetApplyInPlace(true);
        const TFolderRun::TResult result = run.Run(folder.Batch, document, folder.Root / "in", out);
        if (static_cast<int>(result.Written.size()) != folder.Pictures)
            state.SkipWithError("not every picture was written");
    }
    state.SetItemsProcessed(state.iterations() * folder.Pictures);
    // The CPU time of all threads: on a machine shared with other work the
    // wall-clock gain of many jobs is bounded by the cores left to them, while
    // an unchanged total CPU time shows the jobs add no work of their own.
    state.counters["all_threads_cpu_s"] = ProcessCpuSeconds() - cpuBefore;
    state.counters["cores"] = HardwareThreads();
    state.counters["pictures"] = folder.Pictures;
}

}  // namespace

// 1 job on one thread (--jobs 1 --threads 1), 1 job on every core (--jobs 1),
// 2, 4 and 8 jobs, and one per core.
BENCHMARK(FolderRun)
    ->Name("FolderRun/jobs")
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({8, 0})
    ->Args({0, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    int qtArgc = 1;
    QCoreApplication application(qtArgc, argv);  // Qt's image plugins
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
