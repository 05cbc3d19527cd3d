// `qel_equalizer`: a mono four-band equaliser (low shelf, two peaks, high shelf) whose on/off switch fades
// between the equalised and the dry signal over one ramp.
#pragma once

#include "modules/studio/studio_ids.h"

struct t_module;

// Message ids of the Qel equalizer; scripts and patches carry these numbers, so they never change.
enum t_qel_equalizer_param : int
{
    qel_equalizer_low_gain = 10,
    qel_equalizer_low_freq = 14,
    qel_equalizer_mid1_gain = 20,
    qel_equalizer_mid1_freq = 22,
    qel_equalizer_mid1_q = 24,
    qel_equalizer_mid2_gain = 30,
    qel_equalizer_mid2_freq = 32,
    qel_equalizer_mid2_q = 34,
    qel_equalizer_high_gain = 40,
    qel_equalizer_high_freq = 44,
    qel_equalizer_rms_on = 50,
    qel_equalizer_soft_knee_on = 52,
    qel_equalizer_on_off = studio_on_off,
};
// Ports of the Qel equalizer.
enum t_qel_equalizer_input : int
{
    qel_equalizer_in_signal = 1
};
enum t_qel_equalizer_output : int
{
    qel_equalizer_out_signal = 1
};

// "<rate> <block> <name>"
t_module* create_qel_equalizer(const char* line);
