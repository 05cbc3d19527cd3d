// `tremolo`, `quillon_tremolo` and `tremolo_with_wave_mix`: a level modulation by a triangle, a square with
// 53 ms edges or a blend of both, optionally opposite on the two outputs, at a rate in bpm or locked to a
// pulse clock. One creator per name; all three records carry the type name "tremolo" and their variant
// (1, 2, 3) as state version. Inputs: audio (1); clock, second clock, audio (2); clock, second clock, left,
// right (3). Outputs: left, right.
#pragma once

struct t_module;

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
