/*
 * Checks that row work cut into ranges and shared among the threads of a TRunContext gives the
 * same outcome at several thread counts. The tests look at the cuts themselves, at each row
 * running once, at reductions, progress and cancelling, and at how the thread count is chosen.
 * Loop bodies may run at the same time, so they record what they see under a lock or in atomics,
 * and the checks follow once the loop has returned.
 */
#include "RunContext.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// One thread is the special case: the loops then run the whole count as a single range, and the
// tests expect so.
const int ThreadCounts[] = {1, 2, 3, 7};

// 1 << 12 samples per row gives ranges of 16 rows (RowsPerRange), so the
// passes below really are cut into many ranges.
constexpr int64_t SamplesPerRowThatSplits = 1 << 12;

struct TRange {
    int Begin, End;
    // Ordering by Begin alone is enough for ranges that do not overlap; an overlap still shows
    // when the caller walks the sorted list.
    bool operator<(const TRange& o) const { return Begin < o.Begin; }
    bool operator==(const TRange& o) const { return Begin == o.Begin && End == o.End; }
};

// Returns the ranges sorted by start, because threads deliver them in no fixed order.
std::vector<TRange> RangesOf(const TRunContext& run, int count, int grain)
{
    std::mutex lock;
    std::vector<TRange> ranges;
    run.ParallelFor(count, grain, [&](int begin, int end) {
        std::lock_guard hold(lock);
        ranges.push_back({begin, end});
    });
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

TEST(RunContextTest, ParallelForCoversTheCountOnceInHalvedRangesOfAtMostGrain)
{
    // 1000 over 7 is halved down to 8 or 7 rows, and an 8 is cut once more into 4 and 4. The last
    // two counts fit their grain and stay whole.
    const struct {
        int Count, Grain;
    } cases[] = {{1000, 7}, {1001, 64}, {65, 64}, {4096, 16}, {5, 10}, {1, 1}};
    for (const auto& c : cases) {
        std::vector<TRange> firstParallel;
        for (int threads : ThreadCounts) {
            TRunContext run(threads);
            const std::vector<TRange> ranges = RangesOf(run, c.Count, c.Grain);
            const std::string what = std::to_string(c.Count) + "/" + std::to_string(c.Grain) +
                                     " at " + std::to_string(threads) + " threads";
            ASSERT_FALSE(ranges.empty()) << what;
            // Each range must start where the one before it ended, which rules out gaps and
            // overlaps; the last end must be the count.
            int next = 0;
            for (const TRange& r : ranges) {
                ASSERT_EQ(r.Begin, next) << what;
                ASSERT_LT(r.Begin, r.End) << what;
                next = r.End;
            }
            EXPECT_EQ(next, c.Count) << what;
            if (threads == 1 || c.Count <= c.Grain) {
                EXPECT_EQ(ranges.size(), 1u) << what;
                continue;
            }
            for (const TRange& r : ranges) {
                EXPECT_LE(r.End - r.Begin, c.Grain) << what;
                // Only a range longer than the grain is halved, so no piece falls below half of
                // grain + 1: 65 over 64 gives 32 and 33, and the bound is 32.
                EXPECT_GE(r.End - r.Begin, (c.Grain + 1) / 2) << what;
            }
            // The cuts are the same whichever thread count runs them.
            if (firstParallel.empty())
                firstParallel = ranges;
            else
                EXPECT_EQ(ranges, firstParallel) << what;
        }
    }
}

TEST(RunContextTest, EveryRowRunsOnceAtEveryThreadCount)
{
    const int rows = 1001;
    // Without this the rows would fit one range and the test would show nothing about sharing
    // them.
    ASSERT_LT(RowsPerRange(SamplesPerRowThatSplits), rows);
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        // Counts rather than flags, so that a row run twice shows as well as one left out.
        std::vector<std::atomic<int>> seen(rows);
        ForEachRow(run, rows, SamplesPerRowThatSplits,
                   [&](int row) { seen[static_cast<size_t>(row)]++; });
        for (auto& s : seen)
            ASSERT_EQ(s.load(), 1) << threads << " threads";

        // The same pass with a scratch object per range: one per range, and
        // more than one range once there are threads to share them.
        std::vector<std::atomic<int>> seenWithScratch(rows);
        // Counts the calls that make a scratch object. With 16 rows per range, 1001 rows need at
        // least 63 ranges; halving may cut finer, hence a lower bound and not an equality.
        std::atomic<int> scratches{0};
        ForEachRowWithScratch(
            run, rows, SamplesPerRowThatSplits, [&] { return ++scratches; },
            [&](int row, int&) { seenWithScratch[static_cast<size_t>(row)]++; });
        for (auto& s : seenWithScratch)
            ASSERT_EQ(s.load(), 1) << threads << " threads";
        if (threads == 1)
            EXPECT_EQ(scratches.load(), 1);
        else
            EXPECT_GE(scratches.load(), (rows + RowsPerRange(SamplesPerRowThatSplits) - 1) /
                                            RowsPerRange(SamplesPerRowThatSplits))
                << threads << " threads";
    }
}

TEST(RunContextTest, ReductionsCombineInRangeOrderWhateverTheThreadCount)
{
    // Concatenation is not commutative: any change of order shows.
    const int rows = 3000;
    std::string expected;
    for (int row = 0; row < rows; ++row)
        expected += static_cast<char>('a' + row % 26);
    const int grain = RowsPerRange(SamplesPerRowThatSplits);
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        // A plain int, raised without a lock: the test relies on the combines not overlapping.
        int combines = 0;
        // The rows of one range append to its own string, and the strings are then joined. 3000
        // rows in ranges of 16 give 188 partials and so 187 combines, also at one thread.
        const std::string result = ReduceRows(
            run, nullptr, rows, SamplesPerRowThatSplits, std::string(),
            [](int row, std::string& s) { s += static_cast<char>('a' + row % 26); },
            [&](std::string& into, const std::string& from) {
            ++combines;
            into += from;
            });
        EXPECT_EQ(result, expected) << threads << " threads";
        // One partial per range of `grain` rows, at every thread count.
        EXPECT_EQ(combines, (rows + grain - 1) / grain - 1) << threads << " threads";
    }
}

TEST(RunContextTest, ProgressIsMonotoneAndEndsAtOne)
{
    const int rows = 5000;
    ASSERT_LT(RowsPerRange(SamplesPerRowThatSplits), rows);
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        std::vector<double> reports;
        // Appends without a lock, so the event must not be called by two threads at once.
        TProgressEvent event = [&](const void*, double f) { reports.push_back(f); };
        // The total covers both passes, so 1.0 may be reached only at the end of the second.
        TProgressCounter progress(event, nullptr, 2 * rows, run);
        std::atomic<int> ranges{0};
        for (int pass = 0; pass < 2; ++pass)
            ForEachRowWithScratch(
                progress, rows, SamplesPerRowThatSplits, [&] { return ++ranges; },
                [](int, int&) {});
        ASSERT_FALSE(reports.empty());
        // Strictly rising: a repeated value fails as well as a step back.
        for (size_t i = 1; i < reports.size(); ++i)
            ASSERT_LT(reports[i - 1], reports[i]) << threads << " threads";
        EXPECT_EQ(reports.back(), 1.0);
        EXPECT_EQ(progress.Counter(), 2 * rows);
        if (threads == 1) {
            // One thread reports after every row of both passes and makes one scratch object per
            // pass.
            EXPECT_EQ(reports.size(), 10000u);
            EXPECT_EQ(ranges.load(), 2);
        } else {
            EXPECT_GT(ranges.load(), 2) << threads << " threads";
        }
    }
}

TEST(RunContextTest, CancelStopsTheRunWithTRunCancelled)
{
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        std::atomic<int> done{0};
        // Rows already under way on other threads may still finish, so the test asks only that
        // some rows never ran. At one thread the rows form a single range, so the cancel has to
        // take effect inside it.
        EXPECT_THROW(ForEachRow(
                         run, 100000, 1,
                         [&](int row) {
            if (row == 10)
                run.Cancel();
            done++;
                         }),
                     TRunCancelled);
        EXPECT_LT(done.load(), 100000);
        // After the reset the same context must run a full pass again.
        run.ResetCancel();
        EXPECT_NO_THROW(ForEachRow(run, 10, 1, [](int) {}));
    }
}

TEST(RunContextTest, ZeroMeansEveryCore)
{
    EXPECT_EQ(TRunContext(0).Threads(), HardwareThreads());
    EXPECT_EQ(TRunContext::Serial().Threads(), 1);
}

TEST(RunContextTest, PictorelThreadsFromTheEnvironmentOrTheFallback)
{
    const char* before = std::getenv("PICTOREL_THREADS");
    // Copied because the setenv calls below may invalidate the text that getenv pointed to.
    const std::string kept = before ? before : "";
    // 5 is the fallback. Whole numbers from 0 to 1024 are taken as they are, 0 included; an unset
    // or empty variable, 1025, a negative number or trailing text as in "2x" gives the fallback.
    const struct {
        const char* Text;
        int Threads;
    } cases[] = {{nullptr, 5}, {"", 5},   {"7", 7},  {"0", 0}, {"1024", 1024},
                 {"1025", 5},  {"-1", 5}, {"2x", 5}, {"x", 5}};
    for (const auto& c : cases) {
        if (c.Text)
            ::setenv("PICTOREL_THREADS", c.Text, 1);
        else
            ::unsetenv("PICTOREL_THREADS");
        EXPECT_EQ(ThreadsFromEnvironment(5), c.Threads) << (c.Text ? c.Text : "(unset)");
    }
    // Puts the variable back for later tests, telling unset from empty; before is only compared
    // with null here, its text is not read.
    if (before)
        ::setenv("PICTOREL_THREADS", kept.c_str(), 1);
    else
        ::unsetenv("PICTOREL_THREADS");
}

}  // namespace
