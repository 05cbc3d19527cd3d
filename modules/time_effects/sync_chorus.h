// `zv_sync_chorus`: a stereo modulated delay with three voicings (stereo flanger with mirrored taps,
// two-voice chorus, flanger/vibrato with both channels in step), its sine LFO locked to a pulse clock:
// the module's own clock at a tempo in bpm with tenths, or pulses on input 1, a whole number of pulses per
// LFO cycle. Inputs: clock, left, right; outputs: left, right.
#pragma once

struct t_module;

// Message ids of the sync chorus; scripts and patches carry these numbers, so they never change.
enum t_chorus_param : int
{
    chorus_clock_source = 1,
    chorus_tempo_coarse = 2,
    chorus_tempo_fine = 3,
    chorus_steps = 4,
    chorus_alt_tempo = 10,
    chorus_delay = 16,
    chorus_mix = 17,
    chorus_spread = 18,
    chorus_mode = 19,
    chorus_depth = 20,
    chorus_feedback = 21,
};
// Ports of the sync chorus.
enum t_chorus_input : int
{
    chorus_in_clock = 1,
    chorus_in_left = 2,
    chorus_in_right = 3,
};
enum t_chorus_output : int
{
    chorus_out_left = 1,
    chorus_out_right = 2,
};

// "%f %d %63s": rate, block size, name.
t_module* create_zv_sync_chorus(const char* line);

// Moves the clock, the LFO and the line positions on by `frames` samples as running them on silence would,
// in a few steps per clock edge, while the lines keep what they hold. False, changing nothing, when the LFO
// follows pulses on input 1, which only running can count.
bool sync_chorus_rest(t_module* record, int frames);

// The multi-effect's built-in state texts (block bodies ending in "}"), in the order it loads them:
// ChorusMono, ChorusStereo, FlangerMono, FlangerStereo, Vibrato.
constexpr int sync_chorus_preset_count = 5;
const char* sync_chorus_preset_name(int index);
const char* sync_chorus_preset_text(int index);
