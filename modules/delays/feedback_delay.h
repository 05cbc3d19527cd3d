// `delay`: a mono echo, a feedback comb on a ring of 131072 samples whose output is the input plus the
// returning echo. Its length is a time (square law over the MIDI range) or, synced, a ratio of the host's
// tempo in beats, handed over through the host_sync capability.
#pragma once

struct t_module;

// Message ids of the delay; scripts and patches carry these numbers, so they never change.
enum t_delay_param : int
{
    delay_time = 1,
    delay_feedback = 2,
    delay_on = 3,
    delay_sync_on = 4,
    delay_sync_value = 5,
};
// Ports of the delay.
enum t_delay_input : int
{
    delay_in_signal = 1
};
enum t_delay_output : int
{
    delay_out_signal = 1
};

// "<rate> <block> <time s> <feedback> <name>"
t_module* create_feedback_delay(const char* line);
