#include "RunContext.h"
#include "ThreadAnnotations.h"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <cstdlib>

struct TRunContext::TArena {
    explicit TArena(int threads) : Arena(threads) {}
    tbb::task_arena Arena;
};

int HardwareThreads()
{
    const int n = tbb::info::default_concurrency();
    return n > 0 ? n : 1;
}

int ThreadsFromEnvironment(int Fallback)
{
    const char* text = std::getenv("PICTOREL_THREADS");
    if (!text || !*text)
        return Fallback;
    char* end = nullptr;
    const long threads = std::strtol(text, &end, 10);
    return *end == 0 && threads >= 0 && threads <= 1024 ? static_cast<int>(threads) : Fallback;
}

TRunContext::TRunContext(int Threads) : FThreads(Threads <= 0 ? HardwareThreads() : Threads)
{
    if (FThreads > 1)
        FArena = std::make_unique<TArena>(FThreads);
}

TRunContext::~TRunContext() = default;

const TRunContext& TRunContext::Serial()
{
    static const TRunContext serial(1);
    return serial;
}

void TRunContext::ParallelFor(int Count, int Grain,
                              const std::function<void(int Begin, int End)>& Body) const
{
    if (Count <= 0)
        return;
    if (Grain < 1)
        Grain = 1;
    if (!FArena || Count <= Grain) {
        // Rows are independent of each other, so one range gives the result
        // of any split.
        Body(0, Count);
        return;
    }
    // The tasks start after what came before them and end before what
    // follows (told to ThreadSanitizer, which does not see oneTBB's own
    // hand-overs; nothing without it).
    char fork = 0, join = 0;
    HandedOver(&fork);
    FArena->Arena.execute([&] {
        // simple_partitioner splits down to ranges of at most Grain items;
        // the range boundaries do not matter to the result, only to speed.
        tbb::parallel_for(
            tbb::blocked_range<int>(0, Count, static_cast<size_t>(Grain)),
            [&](const tbb::blocked_range<int>& r) {
            TakenOver(&fork);
            Body(r.begin(), r.end());
            HandedOver(&join);
            },
            tbb::simple_partitioner());
    });
    TakenOver(&join);
}

void TRunContext::Execute(const std::function<void()>& Work) const
{
    if (!FArena) {
        Work();
        return;
    }
    char fork = 0, join = 0;
    HandedOver(&fork);
    FArena->Arena.execute([&] {
        TakenOver(&fork);
        Work();
        HandedOver(&join);
    });
    TakenOver(&join);
}
