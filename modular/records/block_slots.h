// Process slots of the plain records whose blocks work on fixed ports: the slot looks the buffers up, and the
// type's block, a plain function of its state and its buffers, runs only when every one of them is there (a
// port has none until the graph is connected). A tick is a block of one frame.
#pragma once

#include "modular/records/module.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"

// One input, one output.
template <class T> using t_mono_block = void (*)(T* self, const float* in, float* out, int frames);

template <class T, int In, int Out, t_mono_block<T> Block>
void record_mono_process(t_module* record, int frames)
{
    const float* in = module_get_input_buffer(record, In);
    float* out = module_get_output_buffer(record, Out);
    if (in != nullptr && out != nullptr)
        Block(record_state<T>(record), in, out, frames);
}

template <class T, int In, int Out, t_mono_block<T> Block> void record_mono_tick(t_module* record)
{
    record_mono_process<T, In, Out, Block>(record, 1);
}

// A signal and a second input that steers what happens to it (a control, a modulation, a clock), one output.
template <class T>
using t_steered_block = void (*)(T* self, const float* in, const float* steer, float* out, int frames);

template <class T, int In, int Steer, int Out, t_steered_block<T> Block>
void record_steered_process(t_module* record, int frames)
{
    const float* in = module_get_input_buffer(record, In);
    const float* steer = module_get_input_buffer(record, Steer);
    float* out = module_get_output_buffer(record, Out);
    if (in != nullptr && steer != nullptr && out != nullptr)
        Block(record_state<T>(record), in, steer, out, frames);
}

// Two inputs, two outputs.
template <class T>
using t_stereo_block = void (*)(T* self, const float* in_left, const float* in_right, float* out_left,
                                float* out_right, int frames);

template <class T, int InLeft, int InRight, int OutLeft, int OutRight, t_stereo_block<T> Block>
void record_stereo_process(t_module* record, int frames)
{
    const float* in_left = module_get_input_buffer(record, InLeft);
    const float* in_right = module_get_input_buffer(record, InRight);
    float* out_left = module_get_output_buffer(record, OutLeft);
    float* out_right = module_get_output_buffer(record, OutRight);
    if (in_left != nullptr && in_right != nullptr && out_left != nullptr && out_right != nullptr)
        Block(record_state<T>(record), in_left, in_right, out_left, out_right, frames);
}
