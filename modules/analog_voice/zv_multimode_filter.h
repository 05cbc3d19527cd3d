// The multimode filter `zv_multimode_filter` of the analog voice: low-pass, band-pass, notch and high-pass at
// 12 or 24 dB per octave, two vowel-formant modes, keyboard/LFO/envelope modulation of cutoff and resonance,
// a saturating drive stage and a master/slave link (capability `master_filter`) through which one filter
// follows another's cutoff. Ports: in 1 audio, in 2..4 cutoff modulation (keyboard, LFO, envelope; volts
// times their amounts are octaves), in 5..7 resonance modulation likewise; out 1 the filtered signal. Its
// nineteen settings are ordinary parameters of the record's parameter list, so messages, get-parameter
// answers and patch text go through the engine's default slots. Coefficients are recomputed every 31
// samples and glided in between; a jump in the modulation fades the input out and back in around a snap.
#pragma once

#include "modules/analog_voice/voice_ids.h"

struct t_module;

// Message ids of the multimode filter; scripts and patches carry these numbers, so they never change.
enum t_zv_filter_param : int
{
    zv_filter_cutoff = 2,
    zv_filter_resonance = 3,
    zv_filter_on_off = analog_voice_on_off,
};
// Ports of the multimode filter, numbered from 1: the signal, then six modulation inputs (three for the
// cutoff, three for the resonance).
enum t_zv_filter_input : int
{
    zv_filter_in_signal = 1
};
enum t_zv_filter_output : int
{
    zv_filter_out_signal = 1
};
class QELTypeRepositoryFill;

// "%f %d %63s": sample rate, block size, instance name. Null when the rate is not a positive number.
t_module* create_zv_multimode_filter(const char* line);

// Adds the type to the category "Filters" (made when missing); a registry that knows the name keeps its
// description. Within "Filters" the type belongs after `vlowpass4` and before `bandpass2`.
void register_zv_multimode_filter_type(QELTypeRepositoryFill* registry);
