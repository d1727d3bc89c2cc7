// Memory of the sample planes. A 24-megapixel picture is 144 MB of planes, and
// a fast filter spends a good part of its time letting the kernel fault in
// fresh pages one 4 KB page at a time. Large blocks are therefore mapped
// straight from the kernel, aligned to 2 MB and marked for transparent huge
// pages (one fault per 2 MB); such a mapping is zero already, so it is never
// cleared a second time. Small blocks come from the C heap.
#pragma once

#include <cstddef>
#include <utility>

namespace PlaneMemory {

// Blocks of at least this many bytes are mapped (and marked for huge pages).
constexpr size_t MappedBlockBytes = size_t(4) << 20;

// A block of at least Bytes bytes (Bytes > 0), all zero when Zeroed.
// Throws std::bad_alloc when there is no memory.
void* Allocate(size_t Bytes, bool Zeroed);
// Frees a block of Allocate(Bytes, ...); null is ignored.
void Release(void* Block, size_t Bytes);

}  // namespace PlaneMemory

// An owning block of Count samples from PlaneMemory: a working plane that a
// pass fills completely before reading, so it is not cleared (unless asked).
template <typename T>
class TPlaneBuffer {
public:
    TPlaneBuffer() = default;
    explicit TPlaneBuffer(size_t Count, bool Zeroed = false)
        : FData(Count ? static_cast<T*>(PlaneMemory::Allocate(Count * sizeof(T), Zeroed)) : nullptr),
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
