// Zeroed blocks for rings and buffers that start silent. A large block is mapped fresh from the system,
// whose pages read as zero: nothing writes it twice, and only the pages a module writes become resident.
// A graph rebuilt after a rate change would otherwise get its blocks back from the heap it just freed and
// clear every byte again. Small blocks come from calloc.
#pragma once

#include <cstddef>

// Null when the block cannot be had.
void* zeroed_block_new(size_t bytes);
// Takes back a block from zeroed_block_new; null is ignored.
void zeroed_block_free(void* block);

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
