// Zeroed blocks for rings and buffers that start silent. A large block is mapped fresh from the system,
// whose pages read as zero: nothing writes it twice, and only the pages a module writes become resident.
// A graph rebuilt after a rate change would otherwise get its blocks back from the heap it just freed and
// clear every byte again. Small blocks come from calloc.
#pragma once

#include <cstddef>
#include <vector>

// Null when the block cannot be had.
void* zeroed_block_new(size_t bytes);
// Takes back a block from zeroed_block_new; null is ignored.
void zeroed_block_free(void* block);

// While one lives on a thread, the mapped blocks that thread frees are kept instead of given back to the
// system, and a block of a kept size asked for meanwhile is one of them, cleared only where its pages are
// resident. A graph rebuilt at a new rate so gets its rings and tables back without a system call for each,
// and with the pages it had written still resident, where fresh mappings would fault them in again on the
// audio thread; what is left over goes back to the system when the keeping ends. Keepings nest: a block goes
// to the innermost.
class ZeroedBlockKeeping
{
public:
    ZeroedBlockKeeping();
    ~ZeroedBlockKeeping();
    ZeroedBlockKeeping(const ZeroedBlockKeeping&) = delete;
    ZeroedBlockKeeping& operator=(const ZeroedBlockKeeping&) = delete;

private:
    friend void* zeroed_block_new(size_t bytes);
    friend void zeroed_block_free(void* block);

    struct Kept
    {
        void* block;
        size_t bytes;
    };

    // False when the list cannot grow: the block is then given back at once.
    bool hold(void* block, size_t bytes) noexcept;
    // The last kept mapping of that size, taken out of the keeping; null when none is kept.
    void* takeBack(size_t bytes);

    ZeroedBlockKeeping* outer_;
    std::vector<Kept> kept_;
};

// For std::unique_ptr of a zeroed block.
struct ZeroedBlockFree
{
    void operator()(void* block) const { zeroed_block_free(block); }
};

inline float* zeroed_floats_new(size_t count)
{
    return count <= static_cast<size_t>(-1) / sizeof(float) / 2
               ? static_cast<float*>(zeroed_block_new(count * sizeof(float)))
               : nullptr;
}
