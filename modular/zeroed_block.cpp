#include "modular/zeroed_block.h"

#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Room before the block for the size of its mapping (0 for a calloc block); keeps the block 16-aligned.
constexpr size_t header_bytes = 64;
// Below this a mapping's page rounding and system calls cost more than clearing.
constexpr size_t mapped_from = 64 * 1024;

size_t& mapping_size(void* block)
{
    return *reinterpret_cast<size_t*>(static_cast<char*>(block) - header_bytes);
}

// AddressSanitizer watches heap blocks, not mappings: its builds keep every block on the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool may_map = false;
#else
constexpr bool may_map = true;
#endif
} // namespace

void* zeroed_block_new(size_t bytes)
{
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    const size_t total = bytes + header_bytes;
    if (may_map && bytes >= mapped_from)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rounded = (total + page - 1) / page * page;
        void* mapping = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        void* block = static_cast<char*>(mapping) + header_bytes;
        mapping_size(block) = rounded;
        return block;
    }
    void* memory = std::calloc(1, total);
    if (memory == nullptr)
        return nullptr;
    void* block = static_cast<char*>(memory) + header_bytes;
    mapping_size(block) = 0;
    return block;
}

void zeroed_block_free(void* block)
{
    if (block == nullptr)
        return;
    const size_t mapped = mapping_size(block);
    void* start = static_cast<char*>(block) - header_bytes;
    if (mapped != 0)
        munmap(start, mapped);
    else
        std::free(start);
}
