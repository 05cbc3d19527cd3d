#include "modular/zeroed_block.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

namespace
{
// Below this a mapping's page rounding and system calls cost more than clearing.
constexpr size_t mapped_from = 64 * 1024;

// AddressSanitizer watches heap blocks, not mappings: its builds keep every block on the heap.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool may_map = false;
#else
constexpr bool may_map = true;
#endif

// The sizes of the live mappings, kept beside them rather than in a header inside: a header would make the
// mapping's first page resident even when nothing else of the block is ever written.
class MappingSizes
{
public:
    void keep(void* block, size_t bytes)
    {
        std::lock_guard<std::mutex> guard(lock_);
        sizes_[block] = bytes;
    }

    // The size of the mapping at `block`, forgotten from here on; 0 for a block that is no mapping.
    size_t take(void* block)
    {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = sizes_.find(block);
        if (found == sizes_.end())
            return 0;
        const size_t bytes = found->second;
        sizes_.erase(found);
        return bytes;
    }

private:
    std::mutex lock_;
    std::unordered_map<void*, size_t> sizes_;
};

// Never destroyed: a block may be freed while the process ends.
MappingSizes& mapping_sizes()
{
    static MappingSizes* sizes = new MappingSizes();
    return *sizes;
}
} // namespace

void* zeroed_block_new(size_t bytes)
{
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    if (may_map && bytes >= mapped_from)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rounded = (bytes + page - 1) / page * page;
        void* mapping = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        mapping_sizes().keep(mapping, rounded);
        return mapping;
    }
    return std::calloc(1, bytes > 0 ? bytes : 1);
}

void zeroed_block_free(void* block)
{
    if (block == nullptr)
        return;
    if (const size_t mapped = may_map ? mapping_sizes().take(block) : 0)
        munmap(block, mapped);
    else
        std::free(block);
}
