// What the two mallets share: the trigger level, the corner frequency of a strike, and the range their
// stiffness is held in.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/dsp/numbers.h"

struct t_message;

constexpr double mallet_trigger_level = 0.1;

// A stiffness from a creation line or a patch text, held where the stages stay finite and stable.
float mallet_held_stiffness(float stiffness);
// 2 pi stiffness 2^(exponent) (the exponent already holds -log2 of the rate): the corner of a strike in
// radians per sample, held finite.
float mallet_strike_corner(float stiffness, float exponent);
// 2^exponent for the strength modulation of a strike, within 64 octaves either way so that the pulse stays
// finite.
float mallet_strength_factor(float exponent);
// The position (0..127) a parameter message carries for the mallets. The "Trig" message (id 3) is served
// here: any value but 0 sets `trigger_request`. False when nothing is left to set.
bool mallet_message_position(const t_message* message, int& trigger_request, float& v);
// A mallet's patch text: "cutoff" (the stiffness), "strength" and the modulation depths "mod1", "mod2", ...
void mallet_save_text(std::ostream& out, const char* indent, float stiffness, float strength,
                      const float* mods, int mod_count);
// Reads that text up to the block's "}"; other names are skipped, the coefficients wait for the next strike.
void mallet_load_text(std::istream& in, float& stiffness, float& strength, float* mods, int mod_count);
// The log2 of a sample rate, as the strikes subtract it.
float mallet_log2_rate(float rate);
