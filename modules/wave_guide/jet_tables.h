// Tables of the jet-driven pipe: the jet's velocity profile split by the labium (tanh) and the band-pass
// receptivity of the jet per flue-labium distance and jet velocity. Both are filled at set-up so a sample
// costs no transcendental function.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Rows of the receptivity table: flue-labium distances 0.001 .. 0.009 m in steps of 0.0001 m.
constexpr int jet_filter_rows = 81;
// Columns: jet velocities 1 .. 100 m/s.
constexpr int jet_filter_columns = 100;
constexpr float jet_filter_lowest_distance = 0.001f;
constexpr float jet_filter_distance_step = 0.0001f;

struct t_jet_filter_coefficients
{
    float c0;
    float c1;
    float c2;
};

// tanh sampled every 0.001 from -span on; span = (4*h_creation)/(h*b_constant).
void make_jet_tanh_table(std::vector<float>& table, float span);

// Index into the tanh table for a deflection eta; kept inside the table whatever the labium offset.
int jet_tanh_index(const std::vector<float>& table, float eta, float labium_position, float profile_scale,
                   float span);

// The tanh table as the model reads it: the full table is floor(span*1999.9999 + 1) entries, but beyond
// |x| = 9.5 every float entry is exactly -1 or 1, so only the entries in between are stored. The storage
// is reserved once, so a table rebuilt for loaded settings allocates nothing.
constexpr float jet_tanh_saturation = 9.5f;
constexpr int jet_tanh_window_capacity = 19100;

struct t_jet_tanh_table
{
    std::vector<float> values; // reserved to jet_tanh_window_capacity
    int size = 0;              // entries of the full table
    int first = 0;             // full-table index of values[0]
    int count = 0;
};

void jet_tanh_table_reserve(t_jet_tanh_table& table);
// Fills the table for a span; allocates nothing once reserved.
void jet_tanh_table_fill(t_jet_tanh_table& table, float span);
// Entry `index` of the full table, the index first held within it.
inline float jet_tanh_entry(const t_jet_tanh_table& table, int index)
{
    if (index < table.first)
        return -1.0f;
    if (index >= table.first + table.count)
        return 1.0f;
    return table.values[std::size_t(index - table.first)];
}
// Full-table index for a deflection eta, kept inside the table whatever the labium offset.
inline int jet_tanh_position(const t_jet_tanh_table& table, float eta, float labium_position,
                             float profile_scale, float span)
{
    const float position = ((eta - labium_position) * profile_scale + span) * 999.99994f;
    // A labium far off the jet axis would read outside the table: keep to its ends.
    return int(std::clamp(position + 1.0f, 0.0f, float(table.size - 1)));
}

// Gain of the receptivity at flue-labium distance w: |1 - E(w)|.
double jet_filter_gain(double w);

// rows x columns band-pass coefficients into storage of jet_filter_rows*jet_filter_columns entries.
void fill_jet_filter_table(t_jet_filter_coefficients* table, float canal_height, float b_constant,
                           float sample_rate);
// rows x columns band-pass coefficients for the given flue height h, b constant and sample rate.
void make_jet_filter_table(std::vector<t_jet_filter_coefficients>& table, float canal_height,
                           float b_constant, float sample_rate);

// Row of a flue-labium distance, kept inside the table.
int jet_filter_row(float flue_labium_dist);
// Column of a steady jet velocity; a velocity beyond the table uses its last column.
inline int jet_filter_column(float steady_velocity)
{
    if (!(steady_velocity > 1.0f))
        return 0;
    // Positive and held below the last column before truncating: the truncation is the floor.
    return int(std::min(steady_velocity - 1.0f, float(jet_filter_columns - 1)));
}

// Band-pass of the turbulence noise, set from the jet velocity at the start of a block.
struct t_jet_noise_coefficients
{
    float b;
    float a1;
    float a2;
};

// A still jet (velocity 0) gives a filter that passes nothing and has no poles, instead of a double pole at
// z = 1 that would hold whatever the history carried.
t_jet_noise_coefficients jet_noise_coefficients(float jet_velocity, float omega_n, float noise_gain);
