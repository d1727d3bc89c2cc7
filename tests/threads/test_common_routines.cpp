// The shared routines that split their work (box passes in row ranges and
// column strips, the banded four-box sweep, the supersampled interpolation,
// the sharpening step) give the bytes and the progress total of one thread
// at 2, 3 and 7, whichever routine a filter reaches them through.
#include "common/BoxBlur.h"
#include "common/Interpolation.h"
#include "common/Sharpening.h"

#include "Fixtures.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The seed sits in the lambda's own state, so it starts again at 88172645 on each call. Two calls
// of the same size therefore give the same picture, which lets separate runs be compared with each
// other.
TPixelArray Pattern(int Width, int Height)
{
    return Fixture::Drawn(Width, Height, [state = 88172645u](int, int y, int x) mutable {
        // The remainder keeps samples within 12 bits, 0 to 4095: x = 100, y = 50 with a grain of 0
        // gives 2900 + 2050 = 4950, which wraps to 854.
        return (x * 29 + y * 41 + Fixture::NextGrain(state) % 1200) % 4096;
    });
}

struct TSize {
    int Width, Height;
};
// No side longer than 1 divides by 2 or 3, so two or three threads can't get equal shares of rows
// or columns.
const TSize Sizes[] = {{1, 1}, {1, 70001}, {70001, 1}, {17, 13}, {403, 301}, {1031, 97}};

// Runs Routine on a fresh pattern at Threads threads; the planes and the
// number of progress steps.
using TRoutine = std::function<void(TPixelArray&, int, int, TProgressCounter&)>;

// The routines change the planes in place, so each run draws its own copy. The step count is read
// only after Routine has returned.
std::pair<TPixelArray, int64_t> RunRoutine(const TRoutine& Routine, TSize Size, int Threads)
{
    TPixelArray planes = Pattern(Size.Width, Size.Height);
    const TRunContext run(Threads);
    // With no listener attached, progress is judged by the counter's tally alone. The cases that
    // need the context itself take it back through p.Run().
    const TProgressEvent none;
    TProgressCounter progress(none, nullptr, 1, run);
    Routine(planes, Size.Width, Size.Height, progress);
    return {std::move(planes), progress.Counter()};
}

struct TRoutineCase {
    const char* Name;
    TRoutine Routine;
};

// The lambdas outlive the loops that make them, so radii and strengths are captured by value. A
// radius of 40 exceeds both sides of the 17 x 13 picture, so there the window overhangs both edges
// at once.
std::vector<TRoutineCase> RoutineCases()
{
    using namespace BoxBlur;
    std::vector<TRoutineCase> cases;
    for (int h : {1, 3, 40}) {
        cases.push_back({"rows in place", [h](TPixelArray& a, int w, int ht, TProgressCounter& p) {
                             BoxPassRows(View(a, 0), View(a, 0), w, ht, h, &p);
                         }});
        cases.push_back({"columns in place",
                         [h](TPixelArray& a, int w, int ht, TProgressCounter& p) {
            BoxPassColumns(View(a, 1), View(a, 1), w, ht, h, &p);
                         }});
        cases.push_back({"columns to another plane",
                         [h](TPixelArray& a, int w, int ht, TProgressCounter& p) {
            // Two different planes, so unlike the in-place cases the pass never overwrites samples
            // it still has to read.
            BoxPassColumns(View(a, 0), View(a, 2), w, ht, h, &p);
                         }});
    }
    for (int radius : {1, 6, 33})
        for (int strength : {100, 45})
            cases.push_back({"four-box blur",
                             [=](TPixelArray& a, int w, int h, TProgressCounter& p) {
                // Here h is the picture's height, not a radius as in the box passes above.
                FourBoxBlur(a, w, h, radius, strength, p);
                             }});
    cases.push_back({"supersample", [](TPixelArray& a, int w, int h, TProgressCounter& p) {
                         // Width shrinks while height grows: 403 x 301 becomes 268 x 376. The
                         // lower bound matters for one-pixel sides, where 1 * 2 / 3 is 0.
                         const int tw = std::max(1, w * 2 / 3), th = std::max(1, h * 5 / 4);
                         TPixelArray target(th, tw);
                         Interpolation::Supersample(p.Run(), a, w, h, target, tw, th, 1,
                                                    [&] { p.Step(); });
                         a = std::move(target);
                     }});
    cases.push_back({"sharpen inner", [](TPixelArray& a, int w, int h, TProgressCounter& p) {
                         // The copy keeps the two plane arguments in separate memory, so no thread
                         // can read a sample that another has already changed.
                         TPixelArray copy = a;
                         Sharpening::SharpenInner(p.Run(), copy.Plane(2), w, a.Plane(2), w, w, h,
                                                  [&] { p.Step(); });
                     }});
    return cases;
}

TEST(CommonRoutineThreads, SameBytesAndStepsAtEveryThreadCount)
{
    for (const TRoutineCase& c : RoutineCases())
        for (TSize size : Sizes) {
            SCOPED_TRACE(std::string(c.Name) + " on " + std::to_string(size.Width) + "x" +
                         std::to_string(size.Height));
            // The one-thread run is the reference for the three runs below, made anew for each
            // pair of routine and size.
            const auto serial = RunRoutine(c.Routine, size, 1);
            for (int threads : {2, 3, 7}) {
                const auto parallel = RunRoutine(c.Routine, size, threads);
                EXPECT_TRUE(parallel.first == serial.first) << threads << " threads";
                EXPECT_EQ(parallel.second, serial.second) << threads << " threads";
            }
        }
}

// A box pass down the columns, written out literally for one column: the
// strips must not change what any column computes.
TEST(CommonRoutineThreads, ColumnStripsKeepTheLiteralColumnMeans)
{
    const TSize size{1031, 97};
    const int h = 5;
    TPixelArray planes = Pattern(size.Width, size.Height);
    // Taken before the pass, which works in place and would otherwise destroy the samples that the
    // expected means are built from.
    const TPixelArray source = planes;
    const TRunContext run(7);
    const TProgressEvent none;
    TProgressCounter progress(none, nullptr, 1, run);
    BoxBlur::BoxPassColumns(BoxBlur::View(planes, 0), BoxBlur::View(planes, 0), size.Width,
                            size.Height, h, &progress);
    // Both outer columns, one from the middle, and two neighbours on either side of a multiple of
    // 128.
    for (int x : {0, 127, 128, 700, 1030})
        for (int y = 0; y < size.Height; ++y) {
            uint32_t sum = 0;
            // The window holds 2 * h = 10 rows, from y - 5 to y + 4, and clamping repeats the edge
            // row. At y = 0 row 0 counts six times and rows 1 to 4 once each. The division below
            // drops the fraction.
            for (int j = y - h; j < y + h; ++j)
                sum += source(0, std::clamp(j, 0, size.Height - 1), x);
            ASSERT_EQ(planes(0, y, x), sum / (2 * h)) << "column " << x << " row " << y;
        }
}

}  // namespace
