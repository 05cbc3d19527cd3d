// `tone_stack`: the passive tone network of a guitar preamplifier (modules/amp/tone_paths.h) as a module.
// Its three controls glide at a control rate of one tick every ten samples; a load takes effect at the next
// block.
#pragma once

struct t_module;

// "<rate> <block> <name>"
t_module* create_tone_stack(const char* line);
