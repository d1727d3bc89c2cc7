// How one run of a filter, a document operation or a video frame is carried
// out: on how many threads, whether it has been asked to stop, and where its
// progress goes.
//
// The one rule of every parallel pass: the result is bit-identical whatever
// the thread count. Each row is computed from inputs nobody writes during the
// pass, so where ForEachRow cuts its ranges (which does change with the thread
// count, see ParallelFor) cannot change a row; reductions go through
// ReduceRows, whose ranges depend only on the size and whose partials combine
// in range order. A pass that reads what it has just written stays serial.
//
//   TProgressCounter progress(OnProgress, this, 2 * Height, *Run);
//   ForEachRow(progress, Height, 3 * Width, [&](int y) { ... row y ... });
//
// ForEachRow checks for cancel before each row (throwing TRunCancelled) and
// counts one progress step after it. With one thread it is the plain loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// Thrown out of a run that was cancelled; whoever started the run catches it
// and throws its partial result away.
class TRunCancelled : public std::runtime_error {
public:
    TRunCancelled() : std::runtime_error("Cancelled") {}
};

class TRunContext {
public:
    // Threads: 0 = every core of the machine, 1 = no worker threads, N = at
    // most N threads.
    explicit TRunContext(int Threads = 1);
    ~TRunContext();
    TRunContext(const TRunContext&) = delete;
    TRunContext& operator=(const TRunContext&) = delete;

    // The context of code that was given none: one thread, never cancelled.
    static const TRunContext& Serial();

    // The thread count in effect (at least 1).
    int Threads() const { return FThreads; }
    bool Parallel() const { return FThreads > 1; }

    // Asks the run to stop at its next row; safe from any thread.
    void Cancel() { FCancelled.store(true, std::memory_order_relaxed); }
    // Makes the context usable for the next run.
    void ResetCancel() { FCancelled.store(false, std::memory_order_relaxed); }
    bool Cancelled() const { return FCancelled.load(std::memory_order_relaxed); }
    void CheckCancel() const
    {
        if (Cancelled())
            throw TRunCancelled();
    }

    // Runs Body(Begin, End) over contiguous ranges that cover [0, Count) once,
    // on the context's threads, in no particular order. With one thread, or
    // when Count <= Grain, that is one call Body(0, Count). Otherwise oneTBB
    // halves [0, Count) again and again (the lower half gets the odd item
    // less) until every range holds at most Grain items, so each range holds
    // between ceil(Grain / 2) and Grain items and the cuts depend only on
    // Count and Grain, not on which of several threads runs what. Returns when
    // every range is done; an exception of a range (cancel included) is
    // rethrown here once the others have stopped.
    void ParallelFor(int Count, int Grain,
                     const std::function<void(int Begin, int End)>& Body) const;

    // Runs Work on the context's threads, so that the parallel passes it
    // reaches through code that was given no context (library calls) use the
    // same limit.
    void Execute(const std::function<void()>& Work) const;

private:
    struct TArena;
    int FThreads;
    std::atomic<bool> FCancelled{false};
    std::unique_ptr<TArena> FArena;
};

// The number of cores this machine offers to the program.
int HardwareThreads();

// The thread count PICTOREL_THREADS names in the environment (0 = all cores,
// up to 1024), else Fallback: the default of the document's own context and
// of the command line, so that a whole test suite can run at another count.
int ThreadsFromEnvironment(int Fallback);

// Progress event of a filter: the filter object and a fraction 0..1.
using TProgressEvent = std::function<void(const void* Sender, double Fraction)>;

// Counts the steps of one filter call and reports counter / total after each.
//   TProgressCounter progress(OnProgress, this, 2 * height, *Run);
//   ... progress.Step();   // once per row of each pass
// With one thread every step is reported, in order. With several, steps come
// from any thread; the reports stay monotone (a step overtaken by a later one
// is not reported) and the last one is exactly total / total.
class TProgressCounter {
public:
    TProgressCounter(const TProgressEvent& Event, const void* Sender, int64_t Total,
                     const TRunContext& Run = TRunContext::Serial())
        : FEvent(Event), FSender(Sender), FTotal(Total), FRun(Run)
    {
    }

    void Step(int64_t n = 1)
    {
        if (!FRun.Parallel()) {
            const int64_t value = FCounter.load(std::memory_order_relaxed) + n;
            FCounter.store(value, std::memory_order_relaxed);
            if (FEvent && FTotal > 0)
                FEvent(FSender, static_cast<double>(value) / static_cast<double>(FTotal));
            return;
        }
        const int64_t value = FCounter.fetch_add(n, std::memory_order_relaxed) + n;
        if (!FEvent || FTotal <= 0)
            return;
        std::lock_guard lock(FReportLock);
        if (value <= FReported)
            return;
        FReported = value;
        FEvent(FSender, static_cast<double>(value) / static_cast<double>(FTotal));
    }

    int64_t Counter() const { return FCounter.load(std::memory_order_relaxed); }
    int64_t Total() const { return FTotal; }
    const TRunContext& Run() const { return FRun; }

private:
    const TProgressEvent& FEvent;
    const void* FSender;
    int64_t FTotal;
    const TRunContext& FRun;
    std::atomic<int64_t> FCounter{0};
    std::mutex FReportLock;
    int64_t FReported = 0;
};

// Rows per range for a pass that touches SamplesPerRow samples of each row:
// enough that a range is worth a thread (about 64 K samples), so small
// pictures and quick previews run on one thread. Depends only on the size.
inline int RowsPerRange(int64_t SamplesPerRow)
{
    constexpr int64_t SamplesPerRange = 1 << 16;
    if (SamplesPerRow <= 0)
        return 1 << 30;
    const int64_t rows = (SamplesPerRange + SamplesPerRow - 1) / SamplesPerRow;
    return static_cast<int>(rows < 1 ? 1 : (rows > (1 << 30) ? (1 << 30) : rows));
}

namespace RunDetail {
template <typename Scratch, typename MakeScratch, typename Body>
void ForEachRow(const TRunContext& Run, TProgressCounter* Progress, int Rows, int64_t SamplesPerRow,
                MakeScratch&& Make, Body&& body)
{
    if (Rows <= 0)
        return;
    Run.ParallelFor(Rows, RowsPerRange(SamplesPerRow), [&](int begin, int end) {
        Scratch scratch = Make();
        for (int row = begin; row < end; ++row) {
            Run.CheckCancel();
            body(row, scratch);
            if (Progress)
                Progress->Step();
        }
    });
}
struct TNoScratch {};
}  // namespace RunDetail

// Body(row) for every row 0 .. Rows - 1: cancel checked before each row, one
// progress step after it. Rows must not read what other rows write.
template <typename Body>
void ForEachRow(TProgressCounter& Progress, int Rows, int64_t SamplesPerRow, Body&& body)
{
    RunDetail::ForEachRow<RunDetail::TNoScratch>(
        Progress.Run(), &Progress, Rows, SamplesPerRow, [] { return RunDetail::TNoScratch{}; },
        [&](int row, RunDetail::TNoScratch&) { body(row); });
}

// The same without progress.
template <typename Body>
void ForEachRow(const TRunContext& Run, int Rows, int64_t SamplesPerRow, Body&& body)
{
    RunDetail::ForEachRow<RunDetail::TNoScratch>(
        Run, nullptr, Rows, SamplesPerRow, [] { return RunDetail::TNoScratch{}; },
        [&](int row, RunDetail::TNoScratch&) { body(row); });
}

// Body(row, scratch) with one scratch object per range, made by Make():
// working rows a pass needs are never shared between threads.
template <typename MakeScratch, typename Body>
void ForEachRowWithScratch(TProgressCounter& Progress, int Rows, int64_t SamplesPerRow,
                           MakeScratch&& Make, Body&& body)
{
    using Scratch = decltype(Make());
    RunDetail::ForEachRow<Scratch>(Progress.Run(), &Progress, Rows, SamplesPerRow, Make, body);
}
template <typename MakeScratch, typename Body>
void ForEachRowWithScratch(const TRunContext& Run, int Rows, int64_t SamplesPerRow,
                           MakeScratch&& Make, Body&& body)
{
    using Scratch = decltype(Make());
    RunDetail::ForEachRow<Scratch>(Run, nullptr, Rows, SamplesPerRow, Make, body);
}

// A reduction over rows (sums, minima, maxima, histograms): Body(row, partial)
// adds row into the partial of its range, which starts as a copy of Identity;
// Combine(into, from) merges the partials in range order. The ranges depend
// only on the size, so the result is the same for every thread count even
// where Combine is not associative. Progress is counted per row when given.
template <typename T, typename Body, typename Combine>
T ReduceRows(const TRunContext& Run, TProgressCounter* Progress, int Rows, int64_t SamplesPerRow,
             const T& Identity, Body&& body, Combine&& combine)
{
    if (Rows <= 0)
        return Identity;
    // At most 256 partials, so per-range histograms stay small.
    int grain = RowsPerRange(SamplesPerRow);
    if ((Rows + grain - 1) / grain > 256)
        grain = (Rows + 255) / 256;
    const int ranges = (Rows + grain - 1) / grain;
    if (ranges == 1) {
        T result = Identity;
        for (int row = 0; row < Rows; ++row) {
            Run.CheckCancel();
            body(row, result);
            if (Progress)
                Progress->Step();
        }
        return result;
    }
    std::vector<T> partials(static_cast<size_t>(ranges), Identity);
    Run.ParallelFor(ranges, 1, [&](int first, int last) {
        for (int range = first; range < last; ++range) {
            const int begin = range * grain;
            const int end = begin + grain < Rows ? begin + grain : Rows;
            for (int row = begin; row < end; ++row) {
                Run.CheckCancel();
                body(row, partials[static_cast<size_t>(range)]);
                if (Progress)
                    Progress->Step();
            }
        }
    });
    T result = std::move(partials[0]);
    for (int range = 1; range < ranges; ++range)
        combine(result, partials[static_cast<size_t>(range)]);
    return result;
}
