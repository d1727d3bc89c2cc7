// Reading ahead of the engine and writing behind it: every picture is the one
// the read gives, read once while the engine asks in order, a failed read
// fails the picture it was for and no other; every frame is written as
// handed over, in order on one thread, and a failed write stops the writing.
#include "VideoPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int H = 6, W = 5;

uint8_t Value(int32_t index, int p, int y, int x)
{
    return uint8_t(index * 7 + p * 50 + y * W + x);
}

TEST(VideoPipeline, PicturesReadAheadAreThoseReadAndEachIsReadOnce)
{
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::mutex lock;
        std::map<int32_t, int> reads;
        std::atomic<int> running{0}, most{0};
        const auto read = [&](int32_t index, TByteImage& planes) {
            const int now = ++running;
            most = std::max(most.load(), now);
            {
                std::lock_guard<std::mutex> guard(lock);
                ++reads[index];
            }
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        planes(p, y, x) = Value(index, p, y, x);
            --running;
            if (index == 13)
                throw std::runtime_error("picture 13 cannot be read");
        };
        TPictureReadAhead ahead(read, 16, H, W, 4, threads);
        // In order with the repeats and the steps back of an engine, then a
        // jump, then past the picture that cannot be read.
        const int32_t asked[] = {0, 1, 0, 2, 3, 2, 1, 4, 5, 6, 5, 9, 10, 11, 12, 14, 15};
        for (int32_t index : asked) {
            TByteImage planes(H, W);
            ahead.Load(index, planes);
            for (int p = 0; p < 3; ++p)
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        ASSERT_EQ(planes(p, y, x), Value(index, p, y, x)) << index;
        }
        TByteImage planes(H, W);
        EXPECT_THROW(ahead.Load(13, planes), std::runtime_error);
        std::lock_guard<std::mutex> guard(lock);
        for (const auto& [index, count] : reads)
            EXPECT_EQ(count, 1) << index;
        if (threads == 1) {
            EXPECT_EQ(most.load(), 1);
        }
    }
}

TEST(VideoPipeline, FramesWrittenBehindAreThoseHandedOverAndAFailureStopsThem)
{
    TPixelArray frame(H, W);
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::mutex lock;
        std::vector<int32_t> order;
        std::map<int32_t, uint16_t> firstSample;
        TFrameWriteBehind behind(
            [&](int32_t number, const TPixelArray& planes, int width, int height) {
            EXPECT_EQ(width, W);
            EXPECT_EQ(height, H);
            std::lock_guard<std::mutex> guard(lock);
            order.push_back(number);
            firstSample[number] = planes(2, H - 1, W - 1);
            },
            threads, 2);
        for (int32_t number = 0; number < 20; ++number) {
            frame(2, H - 1, W - 1) = uint16_t(100 + number);
            behind.Push(number, frame, W, H);
        }
        behind.Finish();
        ASSERT_EQ(order.size(), 20u);
        for (int32_t number = 0; number < 20; ++number) {
            EXPECT_EQ(firstSample[number], 100 + number);
            if (threads == 1) {
                EXPECT_EQ(order[size_t(number)], number);
            }
        }
    }
    // One thread: frame 3 fails, frames after it are not written, and the
    // failure comes back to the engine's side.
    std::vector<int32_t> written;
    TFrameWriteBehind failing(
        [&](int32_t number, const TPixelArray&, int, int) {
        if (number == 3)
            throw std::runtime_error("frame 3 cannot be written");
        written.push_back(number);
        },
        1, 2);
    bool thrown = false;
    try {
        for (int32_t number = 0; number < 20; ++number)
            failing.Push(number, frame, W, H);
        failing.Finish();
    } catch (const std::runtime_error& e) {
        thrown = true;
        EXPECT_EQ(std::string(e.what()), "frame 3 cannot be written");
    }
    EXPECT_TRUE(thrown);
    EXPECT_THROW(failing.Finish(), std::runtime_error);
    EXPECT_EQ(written, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
