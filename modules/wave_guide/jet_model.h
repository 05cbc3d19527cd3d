// The jet-driven mouth, one sample at a time: flue acceleration, the jet's convected and filtered
// deflection, the labium split, vortex loss and turbulence noise, and the wave sent into the pipe.
// The pipe itself is the caller's: it passes the wave coming back and stores the wave sent.
#pragma once

#include "modules/wave_guide/jet_tables.h"

#include <cstdint>
#include <vector>

struct t_jet_model
{
    // Coefficients (set by the owner at set-up and on note changes).
    float K_v, S_j, g_j, A_d, inverse_mouth_area, V_a, O, M1, R2, c0m, c1m, c2m, Y;
    float jet_ampli_cst, deflection_limit, labium_position, profile_scale, span, D_num;
    float rho_m, output_gain, pressure_scale;
    int L0;
    int row;
    const t_jet_tanh_table* tanh_table;
    const t_jet_filter_coefficients* filter_table; // jet_filter_rows x jet_filter_columns
    // Running state.
    float v, v_s, p_m, q, Q_j, Q_j1, Q_j2, aM1, aM2, aQ1, aQ2, u_ac, x1, x2;
    t_jet_filter_coefficients c;
    int column;
    t_jet_noise_coefficients noise;
    float e1, e2, z1, z2;
    uint32_t random;
    std::vector<float> ring; // sized at set-up; never resized while playing
    int ring_size;           // cells in use, at most ring.size()
    int write;
    int n; // current jet delay: a value written is read n - 1 samples later
};

// One sample: returns the sound and sets `sent`, the wave to write into the pipe at the mouth.
float jet_model_sample(t_jet_model& m, float pressure, float pipe_wave, bool gate, bool may_lengthen,
                       float& sent);

// At the start of a block: the noise band follows the jet velocity.
void jet_model_block_start(t_jet_model& m, float omega_n, float noise_gain);

struct t_flute_settings;
struct t_flute_control;

// Coefficients from the settings and one note's entry; the ring is allocated here (set-up only) with room
// for `ring_capacity` cells (at least the settings' own length) and the running state cleared. The tables
// must outlive the model.
void jet_model_setup(t_jet_model& m, const t_flute_settings& s, const t_flute_control& e, float sample_rate,
                     const t_jet_tanh_table& tanh_table, const t_jet_filter_coefficients* filter_table,
                     int ring_capacity = 0);
// Cells of the jet ring for a convection factor: floor(0.009*rate/convection), at least 3.
int jet_ring_cells(float sample_rate, float convection_factor);
// Clears the ring and gives it `cells` cells (held within its storage), the write position on its first.
void jet_model_reset_ring(t_jet_model& m, int cells);
