/*
 * Fills the tables from which the jet model reads its labium split and band-pass coefficients. A
 * tanh table is reserved once, then filled for a span, and has to be filled before a lookup. The
 * filter table is laid out row by row, one row per distance and one column per velocity. Noise
 * coefficients have no table and are computed on request from the current velocity.
 */
#include "modules/wave_guide/jet_tables.h"

#include <algorithm>
#include <cmath>

void make_jet_tanh_table(std::vector<float>& table, float span)
{
    // A span of 2 gives 4000 entries, from -2 to about 1.999; the factor just under 2000 leaves
    // out the end point.
    const int count = int(std::floor(span * 1999.9999f + 1.0f));
    table.assign(size_t(std::max(count, 1)), 0.0f);
    float x = -span;
    for (float& entry : table)
    {
        entry = std::tanh(x);
        x += 0.001f;
    }
}

int jet_tanh_index(const std::vector<float>& table, float eta, float labium_position, float profile_scale,
                   float span)
{
    // With span 2 and eta at the labium, 1999.9999 + 1 truncates to index 2000, where x is about
    // 0. The table must not be empty, since its size less one is the upper bound.
    const float position = ((eta - labium_position) * profile_scale + span) * 999.99994f;
    const float last = float(table.size() - 1);
    // A labium far off the jet axis would read outside the table: keep to its ends.
    return int(std::clamp(position + 1.0f, 0.0f, last));
}

void jet_tanh_table_reserve(t_jet_tanh_table& table)
{
    table.values.assign(size_t(jet_tanh_window_capacity), 0.0f);
    table.size = 0;
    table.first = 0;
    table.count = 0;
}

void jet_tanh_table_fill(t_jet_tanh_table& table, float span)
{
    const int capacity = int(table.values.size());
    table.size = std::max(int(std::floor(span * 1999.9999f + 1.0f)), 1);
    table.first = table.size;
    table.count = 0;
    // The abscissae are summed in single precision from -span, as the full table does.
    float x = -span;
    for (int k = 0; k < table.size; ++k, x += 0.001f)
    {
        // Skipped steps still advance x and k, so a span of 10 starts its window near index 500.
        if (x < -jet_tanh_saturation)
            continue;
        if (x > jet_tanh_saturation || table.count == capacity)
            break;
        if (table.count == 0)
            table.first = k;
        table.values[size_t(table.count++)] = std::tanh(x);
    }
}

double jet_filter_gain(double w)
{
    // E is known at 1 mm and 4.1 mm; it runs straight between and beyond them.
    constexpr double w0 = 0.001;
    constexpr double e0 = 4.429069391124061;
    constexpr double w1 = 0.0041;
    constexpr double e1 = 5.643305508502295;
    const double e = e0 + (w - w0) * (e1 - e0) / (w1 - w0);
    // Halfway between the two points, at 0.00255, e is 5.0362 and the gain 4.0362.
    return std::fabs(1.0 - e);
}

void make_jet_filter_table(std::vector<t_jet_filter_coefficients>& table, float canal_height,
                           float b_constant, float sample_rate)
{
    table.assign(size_t(jet_filter_rows) * jet_filter_columns, t_jet_filter_coefficients{0.0f, 0.0f, 0.0f});
    fill_jet_filter_table(table.data(), canal_height, b_constant, sample_rate);
}

void fill_jet_filter_table(t_jet_filter_coefficients* table, float canal_height, float b_constant,
                           float sample_rate)
{
    const float period = 1.0f / sample_rate;
    for (int r = 0; r < jet_filter_rows; ++r)
    {
        const float w = jet_filter_lowest_distance + jet_filter_distance_step * float(r);
        const float p = 0.1327693f - 4.493489f * w + 7136.104f * w * w - 1193635.5f * w * w * w +
                        89756850.0f * w * w * w * w - 3.2510154e9f * w * w * w * w * w +
                        4.598702e10f * w * w * w * w * w * w;
        const float gain = float(jet_filter_gain(w));
        for (int c = 0; c < jet_filter_columns; ++c)
        {
            const float omega = float(c + 1) * p / (canal_height * b_constant);
            // omega is the band's centre in radians per second and grows in proportion to the
            // velocity c + 1. The tangent prewarps it for the bilinear transform, which holds only
            // while omega * period stays below pi.
            const float k = float(2.0 * std::tan(double(omega * period) / 2.0));
            const float d = k * k + 2.0f * k + 4.0f;
            t_jet_filter_coefficients& entry = table[size_t(r) * jet_filter_columns + size_t(c)];
            entry.c0 = gain / omega * 2.0f * k / d;
            entry.c1 = (2.0f * k * k - 8.0f) / d;
            entry.c2 = (k * k - 2.0f * k + 4.0f) / d;
        }
    }
}

int jet_filter_row(float flue_labium_dist)
{
    const int row =
        int(std::floor((flue_labium_dist - jet_filter_lowest_distance) / jet_filter_distance_step));
    // A distance of 0.00425 gives 32.5 and so row 32; 0.0005 gives -5 and is held at row 0.
    return std::clamp(row, 0, jet_filter_rows - 1);
}

t_jet_noise_coefficients jet_noise_coefficients(float jet_velocity, float omega_n, float noise_gain)
{
    const float k = jet_velocity * omega_n;
    // Written as a negation so that a NaN also yields the silent filter.
    if (!(k > 0.0f))
        return {0.0f, 0.0f, 0.0f};
    // k is used directly where the jet filter takes 2 * tan(k / 2), which is close for small k. k
    // = 1 gives d = 7, a1 = -6/7 and a2 = 3/7.
    const float d = k * k + 2.0f * k + 4.0f;
    return {2.0f * noise_gain * k / d, (2.0f * k * k - 8.0f) / d, (k * k - 2.0f * k + 4.0f) / d};
}
