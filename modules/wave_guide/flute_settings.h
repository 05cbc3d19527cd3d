// Settings of the jet-driven pipe as its patch text holds them, with the bounds a loaded text is kept in.
#pragma once

#include <iosfwd>
#include <string>

struct t_flute_settings
{
    float canal_length;
    float canal_height;
    float delta_d;
    float flue_labium_dist;
    float jet_width;
    float constriction_end_correction;
    float mouth_end_correction;
    float labium_position;
    float convection_factor;
    float jet_ampli_cst;
    float b_constant;
    float vortex_ampli;
    float noise_ampli;
    float St_max_noise;
    float delta_jet_filter;
};

t_flute_settings organ_flute_settings();
t_flute_settings flute_flute_settings();

// What a loaded text changed, so the owner recomputes only those groups.
enum t_flute_change : unsigned
{
    flute_change_none = 0,
    flute_change_value = 1u << 0,   // a value read directly per sample (labium, tone, vortex, noise, ...)
    flute_change_profile = 1u << 1, // the tanh and jet filter tables
    flute_change_mouth = 1u << 2,   // the mouth coefficients
    flute_change_jet_ring = 1u << 3 // the jet ring's length
};

void flute_settings_save(std::ostream& out, const char* indent, const t_flute_settings& settings);

// Reads name/value pairs up to the block's end. A value of 0 or one within 1e-5 of the current is ignored.
// canal_height_at_creation bounds the labium offset (the tanh lookup) and the flue height.
unsigned flute_settings_load(std::istream& in, t_flute_settings& settings, float canal_height_at_creation);
// The same, reading the words into the caller's buffers, which allocate nothing once they hold 128
// characters.
unsigned flute_settings_load(std::istream& in, t_flute_settings& settings, float canal_height_at_creation,
                             std::string& name, std::string& value);
