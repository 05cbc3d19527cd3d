// `tone_stack`: the passive tone network of a guitar preamplifier (modules/amp/tone_paths.h) as a module.
// Its three controls glide at a control rate of one tick every ten samples; a load takes effect at the next
// block.
#pragma once

#include "modules/amp/amp_ids.h"

struct t_module;

// Message ids of the tone stack, which the gtr amp shares; scripts and patches carry these numbers, so they
// never change.
enum t_tone_stack_param : int
{
    tone_stack_on_off = amp_on_off,
    tone_stack_frequency = 1,
    tone_stack_high_level = 12,
    tone_stack_dry_level = 24,
};
// Ports of the tone stack and of the gtr amp, numbered from 1.
enum t_tone_stack_input : int
{
    tone_stack_in_signal = 1
};
enum t_tone_stack_output : int
{
    tone_stack_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_tone_stack(const char* line);
