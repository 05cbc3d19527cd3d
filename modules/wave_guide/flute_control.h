// Per-note values of the jet-driven pipe: the mouth window and jet drive of one note's geometry.
#pragma once

#include "modules/wave_guide/flute_settings.h"

struct t_flute_control
{
    int index;
    int jet_delay; // L0: samples the jet takes from flue to labium at the convection speed
    float delta_d;
    float pressure_scale;
    float output_gain;
    float jet_width;
    float flue_labium_dist;
    float g_j;
    float inverse_mouth_area;
    float S_j;
    float S_pipe;
    float O;
    float M1;
    float Y;
    float A_d;
    float V;
    float c0m;
    float c1m;
    float c2m;
};

// Fills the derived values of an entry from its jet_width, flue_labium_dist, delta_d and S_pipe.
void flute_control_compute(t_flute_control& entry, const t_flute_settings& settings, float sample_rate);

// The note a pitch voltage plays, int(12*pitch + 60.5); false for notes outside 1..128 (and for a pitch that
// is no number), which have no configuration or control entry and are ignored.
bool flute_note_of_pitch(float pitch, int& note);
