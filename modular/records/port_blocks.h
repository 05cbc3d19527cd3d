// What a process slot takes first: the sample blocks of its record's ports, numbered from 1 in the order
// its type declares them, and whether every one it needs is there (a port without a signal has no block).
#pragma once

#include <array>
#include <cstddef>

#include "modular/records/ports.h"

// The blocks of inputs 1..N, null for an input that has none.
template <size_t N> std::array<const float*, N> module_input_blocks(const t_module* record)
{
    std::array<const float*, N> blocks{};
    for (size_t k = 0; k < N; ++k)
        blocks[k] = module_get_input_buffer(record, static_cast<int>(k) + 1);
    return blocks;
}

// The blocks of outputs 1..N, null for an output that has none.
template <size_t N> std::array<float*, N> module_output_blocks(const t_module* record)
{
    std::array<float*, N> blocks{};
    for (size_t k = 0; k < N; ++k)
        blocks[k] = module_get_output_buffer(record, static_cast<int>(k) + 1);
    return blocks;
}

// True when every block is there.
template <class... Blocks> bool blocks_present(const Blocks*... blocks)
{
    return ((blocks != nullptr) && ...);
}
template <class Block, size_t N> bool blocks_present(const std::array<Block*, N>& blocks)
{
    for (const Block* block : blocks)
        if (block == nullptr)
            return false;
    return true;
}
