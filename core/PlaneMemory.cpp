#include "PlaneMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace PlaneMemory {

namespace {

constexpr size_t HugePage = size_t(2) << 20;

size_t RoundUp(size_t Bytes, size_t To)
{
    return (Bytes + To - 1) / To * To;
}

// The whole mapping behind a mapped block of Bytes.
size_t MappedLength(size_t Bytes)
{
    return RoundUp(Bytes, HugePage);
}

bool IsMapped(size_t Bytes)
{
    return MapsLargeBlocks && Bytes >= MappedBlockBytes;
}

void* MapBlock(size_t Length)
{
    // Map one huge page more than needed and give back the unaligned head
    // and tail, so that the block starts on a 2 MB boundary.
    void* mapped = mmap(nullptr, Length + HugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = RoundUp(start, HugePage);
    if (aligned > start)
        munmap(mapped, aligned - start);
    const uintptr_t end = start + Length + HugePage;
    // The aligned block as an offset into the mapping, so that the pointer
    // keeps its origin (no integer turned back into a pointer).
    char* const block = static_cast<char*>(mapped) + (aligned - start);
    if (end > aligned + Length)
        munmap(block + Length, end - (aligned + Length));
#ifdef MADV_HUGEPAGE
    madvise(block, Length, MADV_HUGEPAGE);
#endif
    return block;
}

struct TKeptBlock {
    void* Block;
    size_t Length;
};

// The mapped blocks' books, and the blocks kept for reuse (oldest first).
// Every change is a few words under the lock; mapping, unmapping and
// clearing happen outside it.
struct TBooks {
    std::mutex Lock;
    int Reusers = 0;
    std::vector<TKeptBlock> Kept;
    TMappedBlocks Counts;
};

// Never destroyed: planes of static objects may be released after the end
// of main.
TBooks& Books()
{
    static TBooks* books = new TBooks;
    return *books;
}

void UnmapAll(std::vector<TKeptBlock>& Blocks)
{
    for (const TKeptBlock& kept : Blocks)
        munmap(kept.Block, kept.Length);
    Blocks.clear();
}

void* AllocateMapped(size_t Bytes, bool Zeroed)
{
    const size_t length = MappedLength(Bytes);
    TBooks& books = Books();
    std::vector<TKeptBlock> unneeded;
    void* reused = nullptr;
    {
        std::lock_guard lock(books.Lock);
        TMappedBlocks& counts = books.Counts;
        const auto fits =
            std::find_if(books.Kept.begin(), books.Kept.end(),
                         [&](const TKeptBlock& kept) { return kept.Length == length; });
        if (fits != books.Kept.end()) {
            reused = fits->Block;
            books.Kept.erase(fits);
            counts.Kept -= length;
            --counts.KeptBlocks;
            ++counts.Reused;
        } else {
            // A new mapping: the kept blocks give way so that the mapped
            // blocks, kept or in use, stay within the most ever in use.
            counts.Peak = std::max(counts.Peak, counts.InUse + length);
            while (!books.Kept.empty() && counts.InUse + length + counts.Kept > counts.Peak) {
                unneeded.push_back(books.Kept.front());
                counts.Kept -= books.Kept.front().Length;
                --counts.KeptBlocks;
                books.Kept.erase(books.Kept.begin());
            }
        }
        counts.InUse += length;
    }
    UnmapAll(unneeded);
    if (reused) {
        if (Zeroed)
            std::memset(reused, 0, Bytes);
        return reused;
    }
    void* block = MapBlock(length);
    if (!block) {
        std::lock_guard lock(books.Lock);
        books.Counts.InUse -= length;
        throw std::bad_alloc();
    }
    return block;
}

void ReleaseMapped(void* Block, size_t Bytes)
{
    const size_t length = MappedLength(Bytes);
    TBooks& books = Books();
    {
        std::lock_guard lock(books.Lock);
        books.Counts.InUse -= length;
        if (books.Reusers > 0) {
            books.Kept.push_back({Block, length});
            books.Counts.Kept += length;
            ++books.Counts.KeptBlocks;
            return;
        }
    }
    munmap(Block, length);
}

}  // namespace

void* Allocate(size_t Bytes, bool Zeroed)
{
    if (IsMapped(Bytes))
        return AllocateMapped(Bytes, Zeroed);
    void* block = Zeroed ? std::calloc(1, Bytes) : std::malloc(Bytes);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void Release(void* Block, size_t Bytes)
{
    if (!Block)
        return;
    if (IsMapped(Bytes))
        ReleaseMapped(Block, Bytes);
    else
        std::free(Block);
}

TBlockReuse::TBlockReuse()
{
    TBooks& books = Books();
    std::lock_guard lock(books.Lock);
    // The kept blocks are bounded by the most in use from here on, not by a
    // larger picture of long ago.
    if (books.Reusers++ == 0)
        books.Counts.Peak = books.Counts.InUse;
}

TBlockReuse::~TBlockReuse()
{
    TBooks& books = Books();
    std::vector<TKeptBlock> kept;
    {
        std::lock_guard lock(books.Lock);
        if (--books.Reusers > 0)
            return;
        kept.swap(books.Kept);
        books.Counts.Kept = 0;
        books.Counts.KeptBlocks = 0;
    }
    UnmapAll(kept);
}

TMappedBlocks MappedBlocks()
{
    TBooks& books = Books();
    std::lock_guard lock(books.Lock);
    return books.Counts;
}

}  // namespace PlaneMemory
