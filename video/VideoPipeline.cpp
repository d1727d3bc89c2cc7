#include "VideoPipeline.h"

#include <algorithm>

namespace {

// Pictures kept behind the one asked for last: the engines ask for a few
// pictures again (the enhanced engine's neighbours, a cache of its own that
// lets go of them), and for none further back when frames come in order.
constexpr int32_t KeptBehind = 8;

}  // namespace

// ---- Reading ahead

TPictureReadAhead::TPictureReadAhead(TRead Read, int32_t Count, int Height, int Width, int Ahead,
                                     int Threads)
    : FRead(std::move(Read)), FCount(Count), FHeight(Height), FWidth(Width),
      FAhead(std::max(Ahead, 0)), FSerial(Threads <= 1)
{
    for (int i = 0; i < std::max(Threads, 1) && FAhead > 0; ++i)
        FThreads.emplace_back([this] { Work(); });
}

TPictureReadAhead::~TPictureReadAhead()
{
    {
        std::lock_guard<std::mutex> lock(FLock);
        FStopping = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TPictureReadAhead::ReadInto(int32_t Index, TByteImage& Planes)
{
    if (FSerial) {
        std::lock_guard<std::mutex> serial(FSerialLock);
        FRead(Index, Planes);
    } else {
        FRead(Index, Planes);
    }
}

void TPictureReadAhead::Load(int32_t Index, TByteImage& Planes)
{
    std::unique_lock<std::mutex> lock(FLock);
    FLastAsked = Index;
    // The furthest picture asked for, unless the engine went far back: the
    // pictures read ahead of it stay while the engine steps back a little.
    if (Index > FFurthest || Index < FFurthest - KeptBehind)
        FFurthest = Index;
    // What the engine will ask for next, in order; and nothing far behind.
    FWanted.clear();
    for (int32_t next = Index + 1; next <= Index + FAhead && next < FCount; ++next)
        if (!FEntries.count(next))
            FWanted.push_back(next);
    for (auto it = FEntries.begin(); it != FEntries.end();) {
        const bool away = it->first < Index - KeptBehind || it->first > FFurthest + FAhead;
        if (away && it->second.Ready) {
            if (FSpare.size() < static_cast<size_t>(FAhead) + static_cast<size_t>(KeptBehind))
                FSpare.push_back(std::move(it->second.Planes));
            it = FEntries.erase(it);
        } else {
            ++it;
        }
    }
    FChanged.notify_all();

    auto found = FEntries.find(Index);
    if (found == FEntries.end()) {
        // Not read ahead: read it here, the others wait for it if they want it.
        Fill(FEntries[Index], Index, lock);
        found = FEntries.find(Index);
    }
    FChanged.wait(lock, [&] { return found->second.Ready; });
    if (found->second.Failure)
        std::rethrow_exception(found->second.Failure);
    Planes.CopyFrom(found->second.Planes, FHeight, FWidth);
}

void TPictureReadAhead::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [&] { return FStopping || !FWanted.empty(); });
        if (FStopping)
            return;
        const int32_t index = FWanted.front();
        FWanted.pop_front();
        if (FEntries.count(index) || index <= FLastAsked - KeptBehind ||
            index > FLastAsked + FAhead)
            continue;
        Fill(FEntries[index], index, lock);
    }
}

void TPictureReadAhead::Fill(TEntry& Entry, int32_t Index, std::unique_lock<std::mutex>& Lock)
{
    TByteImage planes;
    if (!FSpare.empty()) {
        planes = std::move(FSpare.back());
        FSpare.pop_back();
    }
    Lock.unlock();
    // Fresh planes start black; spare ones hold a picture the read replaces.
    if (planes.AllocatedHeight() != FHeight || planes.AllocatedWidth() != FWidth)
        planes = TByteImage(FHeight, FWidth);
    std::exception_ptr failure;
    try {
        ReadInto(Index, planes);
    } catch (...) {
        failure = std::current_exception();
    }
    Lock.lock();
    Entry.Planes = std::move(planes);
    Entry.Failure = failure;
    Entry.Ready = true;
    FChanged.notify_all();
}

// ---- Writing behind

TFrameWriteBehind::TFrameWriteBehind(TWrite Write, int Threads, int Depth)
    : FWrite(std::move(Write)), FDepth(static_cast<size_t>(std::max(Depth, 1)))
{
    for (int i = 0; i < std::max(Threads, 1); ++i)
        FThreads.emplace_back([this] { Work(); });
}

TFrameWriteBehind::~TFrameWriteBehind()
{
    {
        // The frames handed over are written, also when the render stops
        // early: what the engine finished before a failure stays.
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [&] { return FFailure || (FQueue.empty() && FBusy == 0); });
        FStopping = true;
    }
    FChanged.notify_all();
    for (std::thread& thread : FThreads)
        thread.join();
}

void TFrameWriteBehind::ThrowFailure()
{
    if (FFailure)
        std::rethrow_exception(FFailure);
}

TFrameWriteBehind::TFrame TFrameWriteBehind::WaitForRoom(std::unique_lock<std::mutex>& lock,
                                                          int32_t Number, int Width, int Height)
{
    FChanged.wait(lock, [&] { return FFailure || FQueue.size() < FDepth; });
    ThrowFailure();
    TFrame frame;
    frame.Number = Number;
    frame.Width = Width;
    frame.Height = Height;
    return frame;
}

TPixelArray TFrameWriteBehind::TakeSpare()
{
    TPixelArray spare;
    if (!FSpare.empty()) {
        spare = std::move(FSpare.back());
        FSpare.pop_back();
    }
    return spare;
}

void TFrameWriteBehind::Push(int32_t Number, const TPixelArray& Planes, int Width, int Height)
{
    std::unique_lock<std::mutex> lock(FLock);
    TFrame frame = WaitForRoom(lock, Number, Width, Height);
    frame.Planes = TakeSpare();
    lock.unlock();
    frame.Planes.CopyFrom(Planes, Height, Width);
    lock.lock();
    // A write may have failed meanwhile.
    ThrowFailure();
    FQueue.push_back(std::move(frame));
    FChanged.notify_all();
}

void TFrameWriteBehind::Hand(int32_t Number, TPixelArray& Planes, int Width, int Height)
{
    std::unique_lock<std::mutex> lock(FLock);
    TFrame frame = WaitForRoom(lock, Number, Width, Height);
    frame.Planes = std::move(Planes);
    Planes = TakeSpare();
    FQueue.push_back(std::move(frame));
    FChanged.notify_all();
}

void TFrameWriteBehind::Finish()
{
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FFailure || (FQueue.empty() && FBusy == 0); });
    // A failure: the writes under way end first.
    FChanged.wait(lock, [&] { return FBusy == 0; });
    ThrowFailure();
}

void TFrameWriteBehind::Wait()
{
    std::unique_lock<std::mutex> lock(FLock);
    FChanged.wait(lock, [&] { return FFailure || (FQueue.empty() && FBusy == 0); });
    FChanged.wait(lock, [&] { return FBusy == 0; });
}

void TFrameWriteBehind::Work()
{
    std::unique_lock<std::mutex> lock(FLock);
    for (;;) {
        FChanged.wait(lock, [&] { return FStopping || !FQueue.empty(); });
        if (FStopping)
            return;
        if (FFailure) {
            FQueue.clear();
            continue;
        }
        TFrame frame = std::move(FQueue.front());
        FQueue.pop_front();
        ++FBusy;
        FChanged.notify_all();
        lock.unlock();
        std::exception_ptr failure;
        try {
            FWrite(frame.Number, frame.Planes, frame.Width, frame.Height);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --FBusy;
        if (failure && !FFailure) {
            // The frames after the one that failed are not written.
            FFailure = failure;
            FQueue.clear();
        }
        FSpare.push_back(std::move(frame.Planes));
        FChanged.notify_all();
    }
}
