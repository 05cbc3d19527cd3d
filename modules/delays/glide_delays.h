// `static_delay` and `sync_delay`: delay lines without feedback that move to a new length with a one-second
// one-pole glide and an interpolated read. The static delay's length comes from a step value 0..127 (up to
// five seconds); the synced one measures the pulses on its first input and spans a tempo division of them.
#pragma once

struct t_module;

// Message ids of the static and sync delays; scripts and patches carry these numbers, so they never change.
enum t_glide_delay_param : int
{
    glide_delay_length = 1,
    // The sync delay's light: the measured pulses give a length the ring holds.
    glide_delay_in_range = 2,
};
// Ports of the static delay, and of the sync delay, which takes its sync pulses first.
enum t_glide_delay_input : int
{
    static_delay_in_signal = 1,
    sync_delay_in_sync = 1,
    sync_delay_in_signal = 2,
};
// The output of both.
enum t_glide_delay_output : int
{
    glide_delay_out_signal = 1
};

// "<rate> <block> <name>"; no record above 192 kHz.
t_module* create_static_delay(const char* line);
// "<rate> <block> <name>"
t_module* create_sync_delay(const char* line);
