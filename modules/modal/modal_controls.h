// The parameters the struck and the bowed mode banks share (amplitude, damping, damp_freq, modulation,
// amp_freq, freq_dev): their messages, answers, patch-text lines and the change of sample rate.
#pragma once

#include <iosfwd>
#include <string>

#include "modules/modal/mode_bank.h"

// amp_freq and freq_dev have other ids in each bank; the others are 1 (amplitude), 3 (damping),
// 4 (damp_freq) and 6 (modulation) in both.
struct t_modal_control_ids
{
    int amp_freq;
    int freq_dev;
};

// Applies the position v (0..127) of a shared parameter; false for another id.
bool modal_controls_set(t_modal_controls& controls, t_mode_bank& bank, const t_modal_control_ids& ids, int id,
                        float v);
// The position of a shared parameter; false for another id.
bool modal_controls_get(const t_modal_controls& controls, const t_mode_bank& bank,
                        const t_modal_control_ids& ids, int id, int& position);
// The six shared lines, damping first; amp_freq's key takes `amp_freq_width` columns.
void modal_controls_save(std::ostream& out, const char* indent, const t_modal_controls& controls,
                         const t_mode_bank& bank, int amp_freq_width);
// Reads one shared name and value of a patch text; false for another name.
bool modal_controls_load(t_modal_controls& controls, t_mode_bank& bank, const std::string& name,
                         const std::string& value);
// Frequencies and damping per sample follow a new rate; a rate below 1 changes nothing.
void modal_controls_rescale(t_modal_controls& controls, t_mode_bank& bank, int rate);
