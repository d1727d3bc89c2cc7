/*
 * Checks that work split by rows over threads gives the same outcome at each thread count tried. A
 * run context carries the thread count and the cancel state; row loops and reductions take it
 * directly, or through a progress counter that reports to a callback. A cancelled context has to
 * be reset before it is used again. The last test changes an environment variable of the whole
 * process and puts it back.
 */
#include "RunContext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int ThreadCounts[] = {1, 2, 3, 7};

TEST(RunContextTest, EveryRowRunsOnceAtEveryThreadCount)
{
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        std::vector<std::atomic<int>> seen(1001);
        // Rows may run on different threads, hence the atomic counters. 1001 does not divide
        // evenly by 2 or 3, so uneven shares are tried too.
        ForEachRow(run, 1001, 1, [&](int row) { seen[static_cast<size_t>(row)]++; });
        for (auto& s : seen)
            ASSERT_EQ(s.load(), 1) << threads << " threads";
    }
}

TEST(RunContextTest, ReductionsCombineInRangeOrderWhateverTheThreadCount)
{
    // Concatenation is not commutative: any change of order shows.
    std::string expected;
    for (int row = 0; row < 3000; ++row)
        expected += static_cast<char>('a' + row % 26);
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        // Each range starts from the empty string, and the partial strings are joined afterwards.
        const std::string result = ReduceRows(
            run, nullptr, 3000, 1, std::string(),
            [](int row, std::string& s) { s += static_cast<char>('a' + row % 26); },
            [](std::string& into, const std::string& from) { into += from; });
        EXPECT_EQ(result, expected) << threads << " threads";
    }
}

TEST(RunContextTest, ProgressIsMonotoneAndEndsAtOne)
{
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        std::vector<double> reports;
        // The vector has no lock, so the event must not be called by two threads at once.
        TProgressEvent event = [&](const void*, double f) { reports.push_back(f); };
        // The total spans both passes: the first ends at 0.5 and only the second reaches 1.0.
        TProgressCounter progress(event, nullptr, 2 * 5000, run);
        for (int pass = 0; pass < 2; ++pass)
            ForEachRow(progress, 5000, 1, [](int) {});
        ASSERT_FALSE(reports.empty());
        for (size_t i = 1; i < reports.size(); ++i)
            ASSERT_LT(reports[i - 1], reports[i]) << threads << " threads";
        EXPECT_EQ(reports.back(), 1.0);
        if (threads == 1) {
            // A single thread reports after each row; with more threads the number is left open.
            EXPECT_EQ(reports.size(), 10000u);
        }
    }
}

TEST(RunContextTest, CancelStopsTheRunWithTRunCancelled)
{
    for (int threads : ThreadCounts) {
        TRunContext run(threads);
        std::atomic<int> done{0};
        EXPECT_THROW(ForEachRow(run, 100000, 1,
                                [&](int row) {
                                    // Row 10 itself still finishes, as cancelling does not
                                    // interrupt a row under way.
                                    if (row == 10)
                                        run.Cancel();
                                    done++;
                                }),
                     TRunCancelled);
        EXPECT_LT(done.load(), 100000);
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
    // Copied because setenv may invalidate the pointer from getenv.
    const std::string kept = before ? before : "";
    const struct {
        const char* Text;
        // 1024 is the highest count accepted; 1025, negative numbers and trailing letters give the
        // fallback of 5, while 0 is passed on as it is.
        int Threads;
    } cases[] = {{nullptr, 5}, {"", 5}, {"7", 7}, {"0", 0}, {"1024", 1024},
                 {"1025", 5}, {"-1", 5}, {"2x", 5}, {"x", 5}};
    for (const auto& c : cases) {
        if (c.Text)
            ::setenv("PICTOREL_THREADS", c.Text, 1);
        else
            ::unsetenv("PICTOREL_THREADS");
        EXPECT_EQ(ThreadsFromEnvironment(5), c.Threads) << (c.Text ? c.Text : "(unset)");
    }
    if (before)
        ::setenv("PICTOREL_THREADS", kept.c_str(), 1);
    else
        ::unsetenv("PICTOREL_THREADS");
}

}  // namespace
