// The module record shared by `organ` and `flute_resonator`: the jet-driven mouth, its settings with the
// parameter messages, queries and patch text, the per-note control list, and the pipe network it blows
// into (a `resonator` record). The two instruments add their networks, their per-note values and their
// handling of note changes (organ.cpp, flute_resonator.cpp).
#pragma once

#include "modular/records/module.h"
#include "modules/wave_guide/flute_bore.h"
#include "modules/wave_guide/flute_control.h"
#include "modules/wave_guide/flute_settings.h"
#include "modules/wave_guide/jet_model.h"
#include "modules/wave_guide/resonator.h"

#include <algorithm>
#include <string>
#include <vector>

constexpr int jet_pipe_notes = 128;

// Message ids of `organ` and `flute_resonator`; scripts and patches carry these numbers, so they never
// change. Ids 13 and 14 answer 0 and set nothing.
enum t_jet_pipe_param : int
{
    jet_sample_rate = resonator_sample_rate,
    jet_vortex = 1,
    jet_noise = 2,
    jet_canal_length = 3,
    jet_labium = 4,
    jet_delta_d = 7,
    jet_width = 9,
    jet_tone = 11,
    jet_flue_labium = 12,
    jet_spare_13 = 13,
    jet_spare_14 = 14,
};
// Ports of `organ` and `flute_resonator`.
enum t_jet_pipe_input : int
{
    jet_in_gate = 1,
    jet_in_pressure = 2,
    jet_in_pitch = 3,
};
enum t_jet_pipe_output : int
{
    jet_out_signal = 1
};

// The mouth's arithmetic runs at no lower rate than this. Far below it the flue's explicit integration steps
// past its fixed point into ever larger swings and the jet filter's corners wrap past half the rate, so a
// line made at a few hertz played no number. The rate is kept as given and the pipe network runs at it;
// every rate from here up is computed as before.
constexpr float jet_least_arithmetic_rate = 8000.0f;
inline float jet_arithmetic_rate(float rate)
{
    return std::max(rate, jet_least_arithmetic_rate);
}

// What differs between the two instruments besides their networks.
struct t_jet_instrument
{
    const char* type_name;
    t_flute_settings settings;
    float jet_width_max;
    float labium_span;
    float jet_ampli_max;
    float vortex_max;
    float noise_max;
    float mouth_reflection; // rho_m
};

struct t_jet_tables
{
    t_jet_tanh_table tanh;
    std::vector<t_jet_filter_coefficients> filter;
};

struct t_flute_state
{
    t_module header;
    const t_jet_instrument* instrument = nullptr;
    t_flute_settings s{};
    float sample_rate = 0.0f; // as message 0 leaves it; creation-time parts keep the creation rate
    float creation_rate = 0.0f;
    int block_size = 0;
    float canal_height_at_creation = 0.0f;
    float labium_span = 0.0f;
    float S_pipe = 0.0f;
    float V = 0.0f;
    float omega_n = 0.0f;
    float noise_gain = 0.0f;
    t_jet_model model{};
    t_flute_control controls[jet_pipe_notes]{};
    t_resonator_record* pipe = nullptr;
    // The tables of the creation settings are built once and shared by every record that has them; a
    // record whose loaded settings need others fills its own, reserved at creation.
    const t_jet_tables* shared = nullptr;
    t_jet_tables own;
    // The mouth's cells in the pipe (the flute's: tube 1; the organ's: the sounding pipe's entry).
    t_cell_float* mouth_write = nullptr;
    t_cell_float* mouth_read = nullptr;
    // flute: the bore stepped from flat arrays, where the network allows it
    t_flute_bore bore{};
    // Words of a loaded patch text, reserved so a load allocates nothing.
    std::string load_name;
    std::string load_value;
    t_configuration* sounding = nullptr; // organ: the sounding pipe's configuration entry
    t_ending* ending = nullptr;          // organ: the sounding pipe's radiating end
};

// Reads "<rate> <block> <name>" and sets up everything but the network, the per-note values and the mouth
// binding; null when the line is refused or memory cannot be had.
t_flute_state* jet_pipe_new(const char* line, const t_jet_instrument& instrument);
// The pipe record for the instrument's network, built by `build` at the creation rate and block size; false
// when the record cannot be had or the network not built.
bool jet_pipe_make_pipe(t_flute_state* self, bool (*build)(t_resonator* network, float rate, int block));

// Every control entry from the current settings: pressure scale 500, output gain 0.002.
void create_flute_control(t_flute_state* self);
// The mouth coefficients from the current flue-labium distance, jet width, delta_d and pipe area.
void jet_pipe_mouth_group(t_flute_state* self);
// The start of a block: settings read once, the noise band from the jet velocity.
void jet_pipe_block_start(t_flute_state* self);
// A block's ports (gate, pressure and pitch in, the sound out) and whether the gate opens it, with the
// block started.
struct t_jet_pipe_block
{
    const float* pressure;
    const float* pitch;
    float* out;
    bool gate_on;
};
t_jet_pipe_block jet_pipe_begin_block(t_flute_state* self, int frames);
// The note a pitch voltage plays; false when there is none (outside 1..128).
inline bool jet_pipe_note(const float* pitch, int i, int& note)
{
    return pitch != nullptr && flute_note_of_pitch(pitch[i], note);
}
