// What a process slot takes first: the sample blocks of its record's ports, by their names, and whether
// every one it needs is there (a port without a signal has no block).
#pragma once

#include <array>
#include <cstddef>

#include "modular/records/ports.h"

// The blocks of the named inputs, in the order named, null for an input that has none:
// `const auto [gate, pitch] = module_input_blocks<fork_in_gate, fork_in_pitch>(record);`.
template <int... Ports> std::array<const float*, sizeof...(Ports)> module_input_blocks(const t_module* record)
{
    return {module_get_input_buffer(record, Ports)...};
}

// The same for outputs.
template <int... Ports> std::array<float*, sizeof...(Ports)> module_output_blocks(const t_module* record)
{
    return {module_get_output_buffer(record, Ports)...};
}

// The blocks of a run of Count like inputs from First on.
template <int First, size_t Count> std::array<const float*, Count> module_input_run(const t_module* record)
{
    std::array<const float*, Count> blocks{};
    for (size_t k = 0; k < Count; ++k)
        blocks[k] = module_get_input_buffer(record, First + static_cast<int>(k));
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
