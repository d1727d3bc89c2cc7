// Shared fixtures of the benchmarks: a photo-like 6000 x 4000 picture made in
// the program and passed through a camera-like JPEG, and the plain copy of its planes that every
// benchmark is reported beside (the ratio stays stable on a noisy machine).
#pragma once

#include "PictureFile.h"
#include "Planes.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

constexpr int BenchWidth = 6000;
constexpr int BenchHeight = 4000;

// Smooth gradients with some texture and a few hard edges, all in 0..4095;
// Seed sets the grain.
inline TPixelArray MakeCleanBenchPicture(int width = BenchWidth, int height = BenchHeight,
                                         uint32_t seed = 12345)
{
    TPixelArray planes(height, width);
    uint32_t noise = seed;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int grain = static_cast<int>((noise >> 16) & 63) - 32;
            const bool block = ((x / 500) + (y / 400)) % 2 == 0;
            const int base = (x * 2800) / width + (y * 1000) / height + (block ? 200 : 0);
            planes(0, y, x) = static_cast<uint16_t>(ClampSample(base + grain));
            planes(1, y, x) = static_cast<uint16_t>(ClampSample(3800 - base + grain));
            planes(2, y, x) = static_cast<uint16_t>(ClampSample((base * 3) / 4 + 400 + grain));
        }
    return planes;
}

// A picture as a camera leaves it: a JPEG of quality 90 written by libjpeg
// (through Qt's writer) with no restart markers, so every reader decodes it
// in one serial pass.
inline void SaveCameraLikeJpeg(const TPixelArray& planes, int width, int height,
                               const std::string& file)
{
    if (!PictureFile::BitmapFromPlanes(planes, width, height)
             .save(QString::fromStdString(file), "JPG", 90))
        std::abort();
}

// Whether the benchmarks work on the picture as made (PICTOREL_BENCH_SOURCE=
// clean, the figures of earlier runs) rather than on its camera-like JPEG.
inline bool BenchCleanSource()
{
    const char* source = std::getenv("PICTOREL_BENCH_SOURCE");
    return source && std::string(source) == "clean";
}

// The picture every benchmark works on: the clean picture through a
// camera-like JPEG and back (its blocks and the grain they keep), or the
// clean one itself.
inline TPixelArray MakeBenchPicture(int width = BenchWidth, int height = BenchHeight)
{
    if (BenchCleanSource())
        return MakeCleanBenchPicture(width, height);
    static std::map<std::pair<int, int>, TPixelArray> made;
    TPixelArray& picture = made[{width, height}];
    if (picture.AllocatedWidth() == 0) {
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("pictorel_bench_" + std::to_string(getpid()) + ".jpg"))
                                     .string();
        SaveCameraLikeJpeg(MakeCleanBenchPicture(width, height), width, height, file);
        int w = 0, h = 0;
        PictureFile::LoadPlanes(file, picture, w, h);
        std::filesystem::remove(file);
    }
    return picture;
}

// Every benchmark program runs its benchmarks once per thread count of
// "--threads=LIST" (default PICTOREL_BENCH_THREADS when set, else "1,0": one
// thread, then every core), each run headed by its count; BenchRun() is the run context of the
// current run, to be handed to every filter and document the benchmarks make.
inline std::unique_ptr<TRunContext>& BenchRunSlot()
{
    static std::unique_ptr<TRunContext> run = std::make_unique<TRunContext>(1);
    return run;
}
inline const TRunContext& BenchRun()
{
    return *BenchRunSlot();
}
inline TRunContext& BenchRunForDocument()
{
    return *BenchRunSlot();
}

// A filter object on BenchRun().
template <typename TFilter>
TFilter Filter()
{
    TFilter filter;
    filter.Run = &BenchRun();
    return filter;
}
template <typename TFilter>
TFilter BenchFilter()
{
    return Filter<TFilter>();
}

// "4" or "1,0": thread counts, 0 for every core.
inline std::vector<int> ThreadCounts(const std::string& List)
{
    std::vector<int> counts;
    for (size_t start = 0; start <= List.size();) {
        const size_t comma = std::min(List.find(',', start), List.size());
        counts.push_back(std::stoi(List.substr(start, comma - start)));
        start = comma + 1;
    }
    return counts;
}

inline int RunBenchmarksPerThreadCount(int argc, char** argv)
{
    const char* fromEnvironment = std::getenv("PICTOREL_BENCH_THREADS");
    std::vector<int> counts = ThreadCounts(fromEnvironment ? fromEnvironment : "1,0");
    std::vector<char*> rest;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            counts = ThreadCounts(argv[i] + 10);
            continue;
        }
        rest.push_back(argv[i]);
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    for (int threads : counts) {
        BenchRunSlot() = std::make_unique<TRunContext>(threads);
        std::printf("== threads %d%s ==\n", BenchRun().Threads(),
                    threads == 0 ? " (all cores)" : "");
        std::fflush(stdout);
        // A reporter of its own for each run: the library's default one does
        // not survive a second run.
        benchmark::ConsoleReporter reporter(benchmark::ConsoleReporter::OO_Tabular);
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    benchmark::Shutdown();
    return 0;
}

#define PICTOREL_BENCH_MAIN()                                                                      \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        return RunBenchmarksPerThreadCount(argc, argv);                                            \
    }

// The reference: one plain copy of the planes (on BenchRun()'s threads).
inline void BenchPlainCopy(benchmark::State& state)
{
    const TPixelArray source = MakeBenchPicture();
    TPixelArray target;
    for (auto _ : state) {
        target.CopyFrom(source, BenchHeight, BenchWidth, BenchRun());
        benchmark::DoNotOptimize(target.Row(0, 0));
        benchmark::ClobberMemory();
    }
}

// Times Run(planes) on a fresh copy of the picture in every iteration (the
// copy itself is not timed), since every filter changes its planes in place.
template <typename Run>
void BenchOnFreshPicture(benchmark::State& state, Run&& run)
{
    const TPixelArray source = MakeBenchPicture();
    TPixelArray planes;
    for (auto _ : state) {
        state.PauseTiming();
        planes.CopyFrom(source, BenchHeight, BenchWidth);
        state.ResumeTiming();
        run(planes);
        benchmark::DoNotOptimize(planes.Row(0, 0));
        benchmark::ClobberMemory();
    }
}

#define PICTOREL_BENCH_PLAIN_COPY()                                                                \
    BENCHMARK(BenchPlainCopy)->Name("PlainCopy")->Unit(benchmark::kMillisecond)
