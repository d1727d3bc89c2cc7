// Memory of the sample planes. A 24-megapixel picture is 144 MB of planes, and
// a fast filter spends a good part of its time letting the kernel fault in
// fresh pages one 4 KB page at a time. Large blocks are therefore mapped
// straight from the kernel, aligned to 2 MB and marked for transparent huge
// pages (one fault per 2 MB); such a mapping is zero already, so it is never
// cleared a second time. Small blocks come from the C heap.
//
// A run over many pictures of one size (a folder run, the steps of a batch)
// would map, fault in, clear and unmap the same blocks again and again, on
// every job at once. While a TBlockReuse lives, a released mapped block is
// kept instead and handed out again for a request of the same rounded size,
// with its pages already there. The kept blocks never take the memory of
// the mapped blocks beyond the most they held in use at once since reuse
// began: a request that none of them fits first unmaps as many as that
// needs.
#pragma once

#include <cstddef>
#include <utility>

namespace PlaneMemory {

// Blocks of at least this many bytes are mapped (and marked for huge pages).
constexpr size_t MappedBlockBytes = size_t(4) << 20;

// Under AddressSanitizer every block comes from the heap, where overruns are
// caught (and none is kept for reuse).
#if defined(PICTOREL_ADDRESS_SANITIZER)
constexpr bool MapsLargeBlocks = false;
#else
constexpr bool MapsLargeBlocks = true;
#endif

// A block of at least Bytes bytes (Bytes > 0), all zero when Zeroed.
// Throws std::bad_alloc when there is no memory.
void* Allocate(size_t Bytes, bool Zeroed);
// Frees a block of Allocate(Bytes, ...); null is ignored.
void Release(void* Block, size_t Bytes);

// While at least one lives (on any thread), released mapped blocks are kept
// for reuse; when the last one ends, the kept blocks are unmapped.
class TBlockReuse {
public:
    TBlockReuse();
    ~TBlockReuse();
    TBlockReuse(const TBlockReuse&) = delete;
    TBlockReuse& operator=(const TBlockReuse&) = delete;
};

// What the mapped blocks hold now, in bytes of whole mappings.
struct TMappedBlocks {
    size_t InUse = 0;  // handed out and not released
    size_t Kept = 0;   // released and kept for reuse
    size_t KeptBlocks = 0;
    size_t Peak = 0;    // the most in use at once (since the first TBlockReuse
                        // of those living began)
    size_t Reused = 0;  // requests served by a kept block, ever
};
TMappedBlocks MappedBlocks();

}  // namespace PlaneMemory

// An owning block of Count samples from PlaneMemory: a working plane that a
// pass fills completely before reading, so it is not cleared (unless asked).
template <typename T>
class TPlaneBuffer {
public:
    TPlaneBuffer() = default;
    explicit TPlaneBuffer(size_t Count, bool Zeroed = false)
        : FData(Count ? static_cast<T*>(PlaneMemory::Allocate(Count * sizeof(T), Zeroed))
                      : nullptr),
          FCount(Count)
    {
    }
    TPlaneBuffer(TPlaneBuffer&& other) noexcept
        : FData(std::exchange(other.FData, nullptr)), FCount(std::exchange(other.FCount, 0))
    {
    }
    TPlaneBuffer& operator=(TPlaneBuffer&& other) noexcept
    {
        std::swap(FData, other.FData);
        std::swap(FCount, other.FCount);
        return *this;
    }
    TPlaneBuffer(const TPlaneBuffer&) = delete;
    TPlaneBuffer& operator=(const TPlaneBuffer&) = delete;
    ~TPlaneBuffer() { PlaneMemory::Release(FData, FCount * sizeof(T)); }

    T* data() { return FData; }
    const T* data() const { return FData; }
    size_t size() const { return FCount; }
    T& operator[](size_t i) { return FData[i]; }
    const T& operator[](size_t i) const { return FData[i]; }

private:
    T* FData = nullptr;
    size_t FCount = 0;
};
