#include "modular/records/zeroed_block.h"

#include "platform/fork_hold.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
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
    ForkHeldMutex lock_;
    std::unordered_map<void*, size_t> sizes_;
};

// Never destroyed: a block may be freed while the process ends.
MappingSizes& mapping_sizes()
{
    static MappingSizes* sizes = new MappingSizes();
    return *sizes;
}
// Made as the library loads: a fork while another thread made it at first use would leave the child waiting
// for ever at its guard.
[[maybe_unused]] MappingSizes& mapping_sizes_at_load = mapping_sizes();

thread_local ZeroedBlockKeeping* keeping = nullptr;

// Zeroes the resident pages of a kept mapping and leaves the others, which read as zero already and stay
// without memory. A mapping whose pages cannot be asked for is zeroed whole.
void clear_resident_pages(void* block, size_t bytes, size_t page)
{
    auto* first = static_cast<unsigned char*>(block);
    std::vector<unsigned char> resident(bytes / page);
    if (mincore(block, bytes, resident.data()) != 0)
    {
        std::memset(first, 0, bytes);
        return;
    }
    for (size_t k = 0; k < resident.size();)
    {
        if (!(resident[k] & 1))
        {
            ++k;
            continue;
        }
        size_t end = k + 1;
        while (end < resident.size() && (resident[end] & 1))
            ++end;
        std::memset(first + k * page, 0, (end - k) * page);
        k = end;
    }
}
} // namespace

ZeroedBlockKeeping::ZeroedBlockKeeping() : outer_(keeping)
{
    keeping = this;
}

ZeroedBlockKeeping::~ZeroedBlockKeeping()
{
    keeping = outer_;
    for (const Kept& kept : kept_)
        munmap(kept.block, kept.bytes);
}

bool ZeroedBlockKeeping::hold(void* block, size_t bytes) noexcept
{
    try
    {
        kept_.push_back({block, bytes});
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

void* ZeroedBlockKeeping::takeBack(size_t bytes)
{
    for (auto found = kept_.rbegin(); found != kept_.rend(); ++found)
    {
        if (found->bytes != bytes)
            continue;
        void* block = found->block;
        kept_.erase(std::next(found).base());
        return block;
    }
    return nullptr;
}

void* zeroed_block_new(size_t bytes)
{
    if (bytes > SIZE_MAX / 2)
        return nullptr;
    if (may_map && bytes >= mapped_from)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t rounded = (bytes + page - 1) / page * page;
        if (void* kept = keeping != nullptr ? keeping->takeBack(rounded) : nullptr)
        {
            clear_resident_pages(kept, rounded, page);
            mapping_sizes().keep(kept, rounded);
            return kept;
        }
        void* mapping = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping == MAP_FAILED)
            return nullptr;
        // Kept out of a forked child, as the signal blocks are: the parent's audio thread, writing its rings
        // while the child lives, would otherwise have each page copied for it, and a child makes instances of
        // its own and never plays the parent's.
        madvise(mapping, rounded, MADV_DONTFORK);
        mapping_sizes().keep(mapping, rounded);
        return mapping;
    }
    return std::calloc(1, bytes > 0 ? bytes : 1);
}

void zeroed_block_free(void* block)
{
    if (block == nullptr)
        return;
    const size_t mapped = may_map ? mapping_sizes().take(block) : 0;
    if (mapped != 0 && keeping != nullptr && keeping->hold(block, mapped))
        return;
    if (mapped != 0)
        munmap(block, mapped);
    else
        std::free(block);
}
