// Process slots of the plain records whose blocks work on fixed ports: the slot looks the buffers up, and the
// type's block, a plain function of its state, its buffers and the frame count, runs only when every one of
// them is there (a port has none until the graph is connected). A tick is a block of one frame.
//
//     record->process = record_block_process<t_eq, eq_block, block_in<eq_in_signal>,
//     block_out<eq_out_signal>>; void eq_block(t_eq* self, const float* in, float* out, int frames);
#pragma once

#include <tuple>

#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"

template <int Port> struct block_in
{
    static const float* buffer(const t_module* record) { return module_get_input_buffer(record, Port); }
};

template <int Port> struct block_out
{
    static float* buffer(const t_module* record) { return module_get_output_buffer(record, Port); }
};

// Block is called as Block(T* self, buffers in the order of Ports..., int frames).
template <class T, auto Block, class... Ports> void record_block_process(t_module* record, int frames)
{
    const auto buffers = std::make_tuple(Ports::buffer(record)...);
    const bool complete = std::apply([](auto*... buffer) { return ((buffer != nullptr) && ...); }, buffers);
    if (complete)
        std::apply([&](auto*... buffer) { Block(record_state<T>(record), buffer..., frames); }, buffers);
}

template <class T, auto Block, class... Ports> void record_block_tick(t_module* record)
{
    record_block_process<T, Block, Ports...>(record, 1);
}
