// A whole render at the engine's speed: the source pictures are read ahead of
// the engine on threads of their own, and the finished frames are converted
// and written behind it, so that the engine waits neither for a file being
// read nor for one being written. Both keep the bytes as they are: a picture
// is what the read gives, a frame what the write is handed.
#pragma once

#include "Planes.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Reads the pictures after the one last asked for while the engine works on
// it, and keeps the last pictures read, so that a picture asked for again
// is not read (decoded) again.
class TPictureReadAhead {
public:
    // Read(Index, Planes) reads picture Index into Planes (of the engine's
    // size), setting every sample (the planes may hold an earlier picture);
    // it is called on Threads threads at once (1 for a reader that must go
    // one picture at a time), for pictures 0 .. Count - 1 only.
    using TRead = std::function<void(int32_t Index, TByteImage& Planes)>;
    TPictureReadAhead(TRead Read, int32_t Count, int Height, int Width, int Ahead = 6,
                      int Threads = 2);
    ~TPictureReadAhead();
    TPictureReadAhead(const TPictureReadAhead&) = delete;
    TPictureReadAhead& operator=(const TPictureReadAhead&) = delete;

    // Picture Index into Planes: the one read ahead, or read now. A read that
    // failed throws here, for that picture, what it threw.
    void Load(int32_t Index, TByteImage& Planes);

private:
    struct TEntry {
        bool Ready = false;
        TByteImage Planes;
        std::exception_ptr Failure;
    };
    void Work();
    // Read, one at a time when the reader must go one picture at a time.
    void ReadInto(int32_t Index, TByteImage& Planes);
    // Reads picture Index into Entry with Lock released, then marks it ready
    // and wakes the waiters (Lock is held again on return).
    void Fill(TEntry& Entry, int32_t Index, std::unique_lock<std::mutex>& Lock);

    TRead FRead;
    int32_t FCount;
    int FHeight, FWidth, FAhead;
    bool FSerial;
    std::mutex FSerialLock;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<int32_t, TEntry> FEntries;  // asked for or being read
    std::deque<int32_t> FWanted;         // to be read, in order
    std::vector<TByteImage> FSpare;      // planes of pictures let go, read into again
    int32_t FLastAsked = -1;
    int32_t FFurthest = -1;
    bool FStopping = false;
    std::vector<std::thread> FThreads;
};

// Writes finished frames on threads of their own, a few frames behind the
// engine. Write(Number, Planes, Width, Height) is called for every frame
// pushed, on Threads threads at once (1 keeps the order, as a video file
// needs); the first write that fails stops the writing of the frames after
// it and is thrown by the next Push or by Finish. The frames handed over are
// written also when the render stops early (the destructor waits for them).
class TFrameWriteBehind {
public:
    using TWrite =
        std::function<void(int32_t Number, const TPixelArray& Planes, int Width, int Height)>;
    TFrameWriteBehind(TWrite Write, int Threads = 2, int Depth = 4);
    ~TFrameWriteBehind();
    TFrameWriteBehind(const TFrameWriteBehind&) = delete;
    TFrameWriteBehind& operator=(const TFrameWriteBehind&) = delete;

    // Hands frame Number over (a copy); waits while Depth frames are
    // waiting to be written.
    void Push(int32_t Number, const TPixelArray& Planes, int Width, int Height);
    // The same without the copy: the frame's planes are taken, and Planes
    // get the planes of a frame written before (of any size and samples).
    void Hand(int32_t Number, TPixelArray& Planes, int Width, int Height);
    // Waits for every frame pushed to be written.
    void Finish();
    // The same without throwing a failure: when the render stops early, the
    // frames handed over are written (up to a failed write) before the
    // caller counts what was written.
    void Wait();

private:
    struct TFrame {
        int32_t Number = 0;
        TPixelArray Planes;
        int Width = 0, Height = 0;
    };
    void Work();
    void ThrowFailure();
    // Under the lock: waits until the queue has room (rethrowing a failed
    // write), and gives the frame its number and size.
    TFrame WaitForRoom(std::unique_lock<std::mutex>& lock, int32_t Number, int Width, int Height);
    // Under the lock: the planes of a written frame to use again, or none.
    TPixelArray TakeSpare();

    TWrite FWrite;
    size_t FDepth;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<TFrame> FQueue;
    std::vector<TPixelArray> FSpare;  // planes of written frames, used again
    int FBusy = 0;
    bool FStopping = false;
    std::exception_ptr FFailure;
    std::vector<std::thread> FThreads;
};
