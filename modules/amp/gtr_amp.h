// `gtr_amp`: the tone stack (modules/amp/tone_paths.h) followed by a speaker model, a first-order low cut
// and a resonant second-order high cut, and an output gain in decibels. The tone stack and the speaker can
// each be switched out. Controls glide at a control rate of one tick every ten samples.
#pragma once

#include "modules/amp/tone_stack.h"

struct t_module;

// Message ids of the gtr amp's speaker and output, after the tone stack's (t_tone_stack_param); scripts and
// patches carry these numbers, so they never change.
enum t_gtr_amp_param : int
{
    gtr_amp_gain = 30,
    gtr_amp_speaker_low = 40,
    gtr_amp_speaker_high = 42,
    gtr_amp_speaker_q = 44,
    gtr_amp_tone_on_off = 46,
    gtr_amp_speaker_on_off = 48,
};

// "<rate> <block> <name>"
t_module* create_gtr_amp(const char* line);
