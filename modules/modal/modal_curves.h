// The MIDI-scale curves of the modal family's parameters (messages carry positions 0..127): each maps a
// position to its value and reads a value back to its position, held within 0..127.
#pragma once

#include <string>

// The MIDI-scale curves of the parameters the two modules share; each reads back to its position.
float modal_amplitude_from(float v);
int modal_amplitude_position(float amplitude);
float modal_damping_from(float v);
int modal_damping_position(float damping);
float modal_damp_freq_from(float v);
int modal_damp_freq_position(float damp_freq);
float modal_depth_from(float v);
int modal_depth_position(float depth);
float modal_amp_freq_from(float v);
int modal_amp_freq_position(float amp_freq);

// Values of a patch text, held within what keeps the resonators stable and their output finite.
float modal_loaded_damping(const std::string& text);
float modal_loaded_damp_freq(const std::string& text);
// A gain, a strength or a bow setting: within +-1e4, far beyond what messages reach.
float modal_loaded_level(const std::string& text);
