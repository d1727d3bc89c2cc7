// Shared fixtures of the benchmarks: a photo-like 6000 x 4000 picture made in
// the program, and the plain copy of its planes that every benchmark is
// reported beside (the ratio stays stable on a noisy machine).
#pragma once

#include "AIDefinitions.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

constexpr int BenchWidth = 6000;
constexpr int BenchHeight = 4000;

// Smooth gradients with some texture and a few hard edges, all in 0..4095.
inline TPixelArray MakeBenchPicture(int width = BenchWidth, int height = BenchHeight)
{
    TPixelArray planes(height, width);
    uint32_t noise = 12345;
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

// The run context of the filter benchmarks: PICTOREL_BENCH_THREADS threads
// (0 every core), one when it is not set.
inline const TRunContext& BenchRun()
{
    static const TRunContext run([] {
        const char* threads = std::getenv("PICTOREL_BENCH_THREADS");
        return threads ? std::atoi(threads) : 1;
    }());
    return run;
}

// A filter object that runs on BenchRun().
template <typename Filter>
Filter BenchFilter()
{
    Filter filter;
    filter.Run = &BenchRun();
    return filter;
}

// The reference: one plain copy of the planes.
inline void BenchPlainCopy(benchmark::State& state)
{
    const TPixelArray source = MakeBenchPicture();
    TPixelArray target;
    for (auto _ : state) {
        target.CopyFrom(source, BenchHeight, BenchWidth);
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

#define PICTOREL_BENCH_PLAIN_COPY() \
    BENCHMARK(BenchPlainCopy)->Name("PlainCopy")->Unit(benchmark::kMillisecond)
