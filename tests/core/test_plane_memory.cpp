/*
 * Checks how PlaneMemory reuses large mapped blocks: while a TBlockReuse lives, a released block
 * is kept and can serve a later request that rounds to the same size. The tests allocate, release
 * and allocate again, then compare addresses and the counters from MappedBlocks. Those counters
 * outlive a single test, so each test gives back all it took and lets its reuse end, which unmaps
 * what was kept. Where large blocks are not mapped, the fixture skips every test.
 */
#include "PlaneMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr size_t MB = size_t(1) << 20;

// The mapped blocks kept or in use never go beyond the most in use at once.
void ExpectWithinPeak()
{
    // One snapshot, so that the three figures compared belong to the same moment.
    const PlaneMemory::TMappedBlocks now = PlaneMemory::MappedBlocks();
    EXPECT_LE(now.InUse + now.Kept, now.Peak);
}

class PlaneMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PlaneMemory::MapsLargeBlocks)
            GTEST_SKIP() << "every block comes from the heap in this build";
    }
};

TEST_F(PlaneMemoryTest, AZeroedRequestGetsZerosFromAKeptBlock)
{
    // The second size rounds to the first one's mapping, the third does not
    // end on a page.
    for (const size_t bytes : {8 * MB, 8 * MB - 1, 5 * MB + 3}) {
        // A new reuse for each size: its end unmaps the block kept by this pass, so the next size
        // starts with nothing kept.
        PlaneMemory::TBlockReuse reuse;
        auto* first = static_cast<unsigned char*>(PlaneMemory::Allocate(bytes, false));
        // A fresh mapping would hold zeros anyway; filling the block first means the zeros counted
        // below must come from clearing it again.
        std::memset(first, 0xA5, bytes);
        PlaneMemory::Release(first, bytes);
        // Reused is a running count, so only its growth by one says anything about this request.
        const size_t reusedBefore = PlaneMemory::MappedBlocks().Reused;

        auto* second = static_cast<unsigned char*>(PlaneMemory::Allocate(bytes, true));
        EXPECT_EQ(second, first) << bytes;
        EXPECT_EQ(PlaneMemory::MappedBlocks().Reused, reusedBefore + 1) << bytes;
        EXPECT_EQ(std::count(second, second + bytes, 0), static_cast<std::ptrdiff_t>(bytes))
            << bytes;
        PlaneMemory::Release(second, bytes);
    }
    EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 0u);
}

TEST_F(PlaneMemoryTest, AKeptBlockGoesOnlyToARequestOfItsSize)
{
    PlaneMemory::TBlockReuse reuse;
    void* small = PlaneMemory::Allocate(8 * MB, false);
    void* large = PlaneMemory::Allocate(16 * MB, false);
    PlaneMemory::Release(small, 8 * MB);
    PlaneMemory::Release(large, 16 * MB);
    EXPECT_EQ(PlaneMemory::MappedBlocks().KeptBlocks, 2u);

    // Asked for in the other order than they were released.
    void* largeAgain = PlaneMemory::Allocate(16 * MB, false);
    void* smallAgain = PlaneMemory::Allocate(8 * MB, false);
    EXPECT_EQ(largeAgain, large);
    EXPECT_EQ(smallAgain, small);

    // A size between the two takes neither; all of it can be written.
    PlaneMemory::Release(smallAgain, 8 * MB);
    // With 16 MB in use and 8 MB kept, this brings the use to 28 MB; still keeping the 8 MB would
    // make 36 MB, past the peak.
    auto* between = static_cast<unsigned char*>(PlaneMemory::Allocate(12 * MB, false));
    EXPECT_NE(static_cast<void*>(between), small);
    EXPECT_NE(static_cast<void*>(between), large);
    std::memset(between, 1, 12 * MB);
    ExpectWithinPeak();
    PlaneMemory::Release(between, 12 * MB);
    PlaneMemory::Release(largeAgain, 16 * MB);
}

TEST_F(PlaneMemoryTest, KeptBlocksGiveWayToANewMappingBeyondThePeak)
{
    PlaneMemory::TBlockReuse reuse;
    void* a = PlaneMemory::Allocate(8 * MB, false);
    void* b = PlaneMemory::Allocate(8 * MB, false);
    PlaneMemory::Release(a, 8 * MB);
    PlaneMemory::Release(b, 8 * MB);
    EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 16 * MB);
    ExpectWithinPeak();

    // 12 MB fits neither; with both kept, the mapped blocks would reach
    // 28 MB where at most 16 MB were ever in use.
    void* c = PlaneMemory::Allocate(12 * MB, false);
    ExpectWithinPeak();
    // Both had to go: 12 MB in use with one 8 MB block kept would still be 20 MB, above the peak
    // of 16 MB.
    EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 0u);
    PlaneMemory::Release(c, 12 * MB);
    ExpectWithinPeak();
}

TEST_F(PlaneMemoryTest, WithoutReuseNothingIsKept)
{
    // No TBlockReuse is alive here, so the release must not keep the block.
    void* block = PlaneMemory::Allocate(8 * MB, false);
    PlaneMemory::Release(block, 8 * MB);
    EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 0u);
    {
        PlaneMemory::TBlockReuse reuse;
        block = PlaneMemory::Allocate(8 * MB, false);
        PlaneMemory::Release(block, 8 * MB);
        EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 8 * MB);
    }
    // The last reuse unmapped what it kept.
    EXPECT_EQ(PlaneMemory::MappedBlocks().Kept, 0u);
}

TEST_F(PlaneMemoryTest, NoBlockIsHandedOutTwiceUnderConcurrentUse)
{
    PlaneMemory::TBlockReuse reuse;
    const size_t sizes[] = {4 * MB, 6 * MB, 8 * MB + 5};
    std::mutex lock;
    std::set<void*> live;
    // One counter per thread, so each can be raised without the lock; they are read only after the
    // joins.
    std::vector<int> faults(8, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 40; ++i) {
                // Threads 0, 3 and 6 ask for the same size in the same round, so they compete for
                // the same kept blocks.
                const size_t bytes = sizes[(t + i) % 3];
                const bool zeroed = i % 2 == 0;
                auto* block = static_cast<uint32_t*>(PlaneMemory::Allocate(bytes, zeroed));
                {
                    std::lock_guard guard(lock);
                    // A failed insert means that another thread still holds this address.
                    if (!live.insert(block).second)
                        ++faults[t];
                }
                const size_t words = bytes / sizeof(uint32_t);
                if (zeroed) {
                    // 1024 words of 4 bytes step through the block 4096 bytes at a time; the last
                    // word is checked separately because the steps can miss it.
                    for (size_t w = 0; w < words; w += 1024)
                        if (block[w] != 0)
                            ++faults[t];
                    if (block[words - 1] != 0)
                        ++faults[t];
                }
                // The thread's mark on every page; another owner of the same
                // block would overwrite it.
                const uint32_t mark = static_cast<uint32_t>(t * 1000 + i);
                for (size_t w = 0; w < words; w += 1024)
                    block[w] = mark;
                block[words - 1] = mark;
                // Gives other threads a chance to write between the marking and the check.
                std::this_thread::yield();
                for (size_t w = 0; w < words; w += 1024)
                    if (block[w] != mark)
                        ++faults[t];
                if (block[words - 1] != mark)
                    ++faults[t];
                {
                    // Erased before the release: once released, the block may go to another thread
                    // at once, whose insert would fail on an address still listed.
                    std::lock_guard guard(lock);
                    live.erase(block);
                }
                PlaneMemory::Release(block, bytes);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(faults[t], 0) << "thread " << t;
    EXPECT_EQ(PlaneMemory::MappedBlocks().InUse, 0u);
    EXPECT_GT(PlaneMemory::MappedBlocks().Reused, 0u);
    ExpectWithinPeak();
}

}  // namespace
