// `auto_wah` and `auto_wah_minus_20_db`: the wah filter swept upward by the level of its own input, taken
// through ten one-pole smoothers. The second variant measures the RMS level 23 dB hotter, rests at half the
// cutoff and keeps three responses within 430..2200 Hz. One audio input, one audio output; both carry the
// type name "auto_wah".
#pragma once

struct t_module;

// Message ids of the auto-wahs beside the ones every wah shares (wah_filter.h).
enum t_auto_wah_param : int
{
    auto_wah_env_follow_freq = 4,
    auto_wah_filter_selector = 5,
};
// Ports of the auto-wahs.
enum t_auto_wah_input : int
{
    auto_wah_in_audio = 1
};
enum t_auto_wah_output : int
{
    auto_wah_out_audio = 1
};

// "%f %d %63s": rate, block size, name.
t_module* create_auto_wah(const char* line);
t_module* create_auto_wah_minus_20_db(const char* line);

// The multi-effect's auto-wahs: AutoWah (plain), AutoWah2 and AutoWah3 (minus 20 dB).
constexpr int auto_wah_preset_count = 3;
const char* auto_wah_preset_name(int index);
// The block body, "}" included.
const char* auto_wah_preset_text(int index);
