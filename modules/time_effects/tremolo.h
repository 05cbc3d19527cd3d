// `tremolo`, `quillon_tremolo` and `tremolo_with_wave_mix`: a level modulation by a triangle, a square with
// 53 ms edges or a blend of both, optionally opposite on the two outputs, at a rate in bpm or locked to a
// pulse clock. One creator per name; all three records carry the type name "tremolo" and their variant
// (1, 2, 3) as state version. Inputs: audio (1); clock, second clock, audio (2); clock, second clock, left,
// right (3). Outputs: left, right.
#pragma once

#include "modules/time_effects/time_effects_family.h"

struct t_module;

// Message ids of the tremolos; scripts and patches carry these numbers, so they never change.
enum t_tremolo_param : int
{
    tremolo_on_off = time_effects_on_off,
    tremolo_depth = 2,
    tremolo_wave_type = 3,
    tremolo_wave_mix = 4,
    tremolo_mono_stereo = 5,
    // Lights with the LFO.
    tremolo_indicator = 6,
    tremolo_speed = 9,
    tremolo_sync_index = 10,
    tremolo_frequency = 11,
};
// Ports of the tremolos: the plain one reads its audio at tremolo_in_audio, the synced ones their clocks and
// then the audio (the wave-mix variant a right input after it).
enum t_tremolo_input : int
{
    tremolo_in_audio = 1,
    tremolo_in_clock = 1,
    tremolo_in_second_clock = 2,
    tremolo_in_synced_left = 3,
    tremolo_in_synced_right = 4,
};
enum t_tremolo_output : int
{
    tremolo_out_left = 1,
    tremolo_out_right = 2,
};

// "%f %d %63s": rate, block size, name.
t_module* create_tremolo(const char* line);
t_module* create_quillon_tremolo(const char* line);
t_module* create_tremolo_with_wave_mix(const char* line);

// Moves the LFO, its square and its indicator on by `frames` samples as a block would, without the sound.
// False, changing nothing, when the LFO follows pulses or the depth glides.
bool tremolo_rest(t_module* record, int frames);

// The multi-effect's tremolos, for the third variant: TremoloMono, TremoloStereo.
constexpr int tremolo_preset_count = 2;
const char* tremolo_preset_name(int index);
// The block body, "}" included.
const char* tremolo_preset_text(int index);
