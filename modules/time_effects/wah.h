// `wah`: the wah filter swept by a sine LFO that runs at its own tempo or locks to pulses on its sync
// input. Inputs: sync pulses, a reset input it does not read, audio; one audio output.
#pragma once

struct t_module;

// Message ids of the wah beside the ones every wah shares (wah_filter.h).
enum t_wah_param : int
{
    wah_sync_index = 4,
    wah_speed = 5,
    wah_filter_selector = 6,
};
// Ports of the wah; it does not read the reset input.
enum t_wah_input : int
{
    wah_in_sync = 1,
    wah_in_reset = 2,
    wah_in_audio = 3,
};
enum t_wah_output : int
{
    wah_out_audio = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_wah(const char* line);

// Moves the LFO and the filter's design on by `frames` samples of silence, in a few steps per design, the
// filter's memory kept. False, changing nothing, when the LFO follows pulses or a fade or glide moves.
bool wah_rest(t_module* record, int frames);

// The multi-effect's LFO wahs: LfoWah, LfoNotch, LfoWah2.
constexpr int wah_preset_count = 3;
const char* wah_preset_name(int index);
// The block body, "}" included.
const char* wah_preset_text(int index);
