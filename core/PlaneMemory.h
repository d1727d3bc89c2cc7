// Memory of the sample planes. A 24-megapixel picture is 144 MB of planes, and
// a fast filter spends a good part of its time letting the kernel fault in
// fresh pages one 4 KB page at a time. Large blocks are therefore mapped
// straight from the kernel, aligned to 2 MB and marked for transparent huge
// pages (one fault per 2 MB); such a mapping is zero already, so it is never
// cleared a second time. Small blocks come from the C heap.
#pragma once

#include <cstddef>

namespace PlaneMemory {

// Blocks of at least this many bytes are mapped (and marked for huge pages).
constexpr size_t MappedBlockBytes = size_t(4) << 20;

// A block of at least Bytes bytes (Bytes > 0), all zero when Zeroed.
// Throws std::bad_alloc when there is no memory.
void* Allocate(size_t Bytes, bool Zeroed);
// Frees a block of Allocate(Bytes, ...); null is ignored.
void Release(void* Block, size_t Bytes);

}  // namespace PlaneMemory
