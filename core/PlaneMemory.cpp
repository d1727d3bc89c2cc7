#include "PlaneMemory.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace PlaneMemory {

namespace {

constexpr size_t HugePage = size_t(2) << 20;

size_t RoundUp(size_t Bytes, size_t To) { return (Bytes + To - 1) / To * To; }

// Under AddressSanitizer every block comes from the heap, where overruns are
// caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MapLargeBlocks = false;
#else
constexpr bool MapLargeBlocks = true;
#endif

}  // namespace

void* Allocate(size_t Bytes, bool Zeroed)
{
    if (!MapLargeBlocks || Bytes < MappedBlockBytes) {
        void* block = Zeroed ? std::calloc(1, Bytes) : std::malloc(Bytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    // Map one huge page more than needed and give back the unaligned head
    // and tail, so that the block starts on a 2 MB boundary.
    const size_t length = RoundUp(Bytes, HugePage);
    void* mapped = mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = RoundUp(start, HugePage);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const uintptr_t end = start + length + HugePage;
    if (end > aligned + length)
        munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void Release(void* Block, size_t Bytes)
{
    if (!Block)
        return;
    if (!MapLargeBlocks || Bytes < MappedBlockBytes) {
        std::free(Block);
        return;
    }
    munmap(Block, RoundUp(Bytes, HugePage));
}

}  // namespace PlaneMemory
