// The envelope generators: `adsr` (attack, decay, sustain, release), `adar` (attack then release, holding
// the peak while the gate is on or falling at once), and their voltage-controlled forms `vadsr` and `vadar`,
// whose modulation inputs scale the times (and the sustain) at every attack start. Each has a linear and an
// exponential curve, each curve a block handler and a per-sample handler; the two differ on purpose (the
// modulation's zero point, the peak of `vadsr`, the release of `adar`, the stage reports).
#pragma once

struct t_module;

// Message ids of the envelopes (each type answers those of its stages); scripts and patches carry these
// numbers, so they never change.
enum t_envelope_param : int
{
    envelope_attack = 1,
    envelope_decay = 2,
    envelope_sustain = 3,
    envelope_release = 4,
    envelope_linear = 5,
    envelope_attack_mod = 6,
    envelope_decay_mod = 7,
    envelope_sustain_mod = 8,
    envelope_release_mod = 9,
    // The stage lamps, attack to release; the attack-release types light the first alone while up.
    envelope_attack_lamp = 11,
    envelope_decay_lamp = 12,
    envelope_sustain_lamp = 13,
    envelope_release_lamp = 14,
    envelope_mode = 20,
};
// Ports of the envelopes, numbered from 1: the gate, then `vadsr`'s four modulation inputs (attack, decay,
// sustain, release) or `vadar`'s two (attack, release).
enum t_envelope_input : int
{
    envelope_in_gate = 1,
    envelope_in_attack = 2,
    envelope_in_decay = 3,
    envelope_in_sustain = 4,
    envelope_in_release = 5,
    vadar_in_release = 3,
};
enum t_envelope_output : int
{
    envelope_out_signal = 1
};

// "%f %d %f %f %f %f %63s": rate, block size, attack (s), decay (s), sustain level, release (s), name.
t_module* create_adsr(const char* line);
t_module* create_vadsr(const char* line);
// "%f %d %f %f %63s": rate, block size, attack (s), release (s), name.
t_module* create_adar(const char* line);
t_module* create_vadar(const char* line);
