/*
 * Simulates an air jet blown across a pipe mouth, one sample at a time. The blowing pressure sets
 * the jet speed, a delayed mouth flow bends the jet through a tanh profile, and the resulting flow
 * change, with vortex and noise terms, gives the wave sent into the pipe. Mouth pressure and flow
 * are kept for the next sample, which closes the loop. jet_model_setup must run before the first
 * sample, since it sizes the ring and sets the table pointers.
 */
#include "modules/wave_guide/jet_model.h"

#include "modules/wave_guide/flute_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
// The indices the model forms lie within one ring length of the ring, so a compare and an add wrap them; the
// division is left for a delay that a ring made shorter no longer holds.
inline int wrapped(int index, int size)
{
    // With size 100, -3 becomes 97 directly, while 250 becomes 150 and needs the division to reach
    // 50.
    index = index < 0 ? index + size : (index >= size ? index - size : index);
    if (index >= 0 && index < size)
        return index;
    index %= size;
    return index < 0 ? index + size : index;
}

// floor() without the library call, for values held inside the int range.
inline int whole_below(float x)
{
    const int n = int(x);
    // The cast cuts toward zero: -0.5 gives 0, which is lowered to -1.
    return float(n) > x ? n - 1 : n;
}

// 0..32767, per record so tests can seed it.
int next_random(uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    return int((state >> 16) & 0x7fff);
}
} // namespace

float jet_model_sample(t_jet_model& m, float pressure, float pipe_wave, bool gate, bool may_lengthen,
                       float& sent)
{
    const int size = m.ring_size;
    const float p_in = std::max(0.0f, m.pressure_scale * pressure);
    // Leaves out the mouth pressure, so it settles where 0.6 * v_s^2 equals p_in: 60 gives 10. The
    // filter column and delay follow this speed, not the fluctuating v.
    m.v_s += m.K_v * (p_in - 0.6f * m.v_s * m.v_s);
    const float v_next = m.v + m.K_v * (p_in - m.p_m - 0.6f * m.v * m.v);
    float g = 0.0f;
    if (v_next < 0.0f)
    {
        m.v = 0.0f;
        m.Q_j = 0.0f;
    }
    else
    {
        m.v = v_next;
        m.Q_j = m.S_j * m.v;
        g = m.g_j * m.v;
    }
    const float delayed = m.ring[size_t(wrapped(m.write - (m.n - 1), size))];
    const float eta = std::clamp(delayed * m.jet_ampli_cst, -m.deflection_limit, m.deflection_limit);
    const float t = jet_tanh_entry(
        *m.tanh_table, jet_tanh_position(*m.tanh_table, eta, m.labium_position, m.profile_scale, m.span));
    float q1 = m.q;
    m.q = (1.0f + t) * g;
    const float drive = (m.q - q1) * m.A_d;

    const int column = jet_filter_column(m.v_s);
    // At v_s = 1 the quotient is D_num, whose floor is L0, so both cases meet. D_num 475.32 at
    // speed 20 gives 23.
    const int target = m.v_s > 1.0f ? whole_below(std::min(m.D_num / m.v_s, float(size))) : std::min(m.L0, size);
    // With the gate off the old column is kept, so the change is still picked up once the gate is
    // on.
    if (column != m.column && gate)
    {
        m.c = m.filter_table[size_t(m.row * jet_filter_columns + column)];
        m.column = column;
    }
    if (m.n > target && m.n > 1)
        --m.n;
    else if (m.n < target - 1 && may_lengthen && m.n < size)
    {
        // The next sample reads the same cell again: write 10 with n 5 and write 11 with n 6 both
        // give cell 6.
        ++m.n;
        m.q = q1;
    }

    const float x = ((g - m.q) * 0.38f + 0.63661975f * m.u_ac) * m.inverse_mouth_area;
    // The ring is also the filter's memory of its last two outputs, so it needs at least three
    // cells.
    const float y1 = m.ring[size_t(wrapped(m.write - 1, size))];
    const float y2 = m.ring[size_t(wrapped(m.write - 2, size))];
    const float y = m.c.c0 * (x - m.x2) - m.c.c1 * y1 - m.c.c2 * y2;
    m.x2 = m.x1;
    m.x1 = x;
    m.ring[size_t(m.write)] = y;
    m.write = wrapped(m.write + 1, size);

    // V_a carries the negative sign of V, so this term opposes the mouth flow.
    const float w = m.V_a * m.u_ac * std::fabs(m.u_ac);
    const float e = float(next_random(m.random)) * (2.0f / 32767.0f) - 1.0f;
    const float z = m.v * m.v * m.noise.b * (e - m.e2) - m.noise.a1 * m.z1 - m.noise.a2 * m.z2;
    m.e2 = m.e1;
    m.e1 = e;
    m.z2 = m.z1;
    m.z1 = z;

    const float aQ = m.rho_m * pipe_wave;
    const float aM =
        m.c0m * ((m.aM1 - m.aQ1) * m.c2m + (m.aM2 - m.aQ2) * m.O + m.c1m * aQ + (m.Q_j - m.Q_j1) * m.M1 +
                 drive + (2.0f * m.Q_j1 - m.Q_j - m.Q_j2) * m.R2 + w + z);
    m.p_m = aM + aQ;
    m.u_ac = (aM - aQ) * m.Y;
    m.Q_j2 = m.Q_j1;
    m.Q_j1 = m.Q_j;
    m.aQ2 = m.aQ1;
    m.aQ1 = aQ;
    m.aM2 = m.aM1;
    m.aM1 = aM;
    sent = aM;
    return (aM + aQ) * m.output_gain;
}

void jet_model_block_start(t_jet_model& m, float omega_n, float noise_gain)
{
    m.noise = jet_noise_coefficients(m.v, omega_n, noise_gain);
}

int jet_ring_cells(float sample_rate, float convection_factor)
{
    // 0.009 is the largest flue_labium_dist a loaded setting may have; at 48000 and 0.4 it needs
    // 1080 cells.
    return int(std::max(3.0f, std::floor(0.009f * sample_rate / convection_factor)));
}

void jet_model_reset_ring(t_jet_model& m, int cells)
{
    std::fill(m.ring.begin(), m.ring.end(), 0.0f);
    // n is not touched here; if it exceeds the new size, it shrinks by one each sample.
    m.ring_size = std::clamp(cells, 3, int(m.ring.size()));
    m.write = 0;
}

void jet_model_setup(t_jet_model& m, const t_flute_settings& s, const t_flute_control& e, float sample_rate,
                     const t_jet_tanh_table& tanh_table, const t_jet_filter_coefficients* filter_table,
                     int ring_capacity)
{
    // Saving the vector across the reset lets assign reuse its storage when that is large enough.
    std::vector<float> ring = std::move(m.ring);
    m = t_jet_model{};
    m.K_v = 0.8333333f / (s.canal_length * sample_rate);
    m.S_j = e.S_j;
    m.g_j = e.g_j;
    m.A_d = e.A_d;
    m.inverse_mouth_area = e.inverse_mouth_area;
    m.V_a = e.V * s.vortex_ampli;
    m.O = e.O;
    m.M1 = e.M1;
    m.R2 = 0.0002779675f * sample_rate * sample_rate;
    m.c0m = e.c0m;
    m.c1m = e.c1m;
    m.c2m = e.c2m;
    m.Y = e.Y;
    m.jet_ampli_cst = s.jet_ampli_cst;
    m.deflection_limit = 2.0f * s.canal_height;
    m.labium_position = s.labium_position;
    m.profile_scale = 1.0f / (s.canal_height * s.b_constant);
    m.span = 4.0f / s.b_constant;
    m.D_num = e.flue_labium_dist * sample_rate / s.convection_factor;
    m.output_gain = e.output_gain;
    m.pressure_scale = e.pressure_scale;
    m.L0 = e.jet_delay;
    m.row = jet_filter_row(e.flue_labium_dist);
    // Only the addresses are kept, so both tables must outlive the model.
    m.tanh_table = &tanh_table;
    m.filter_table = filter_table;
    m.column = -1;
    m.random = 1;
    const int cells = jet_ring_cells(sample_rate, s.convection_factor);
    ring.assign(size_t(std::max(cells, ring_capacity)), 0.0f);
    m.ring = std::move(ring);
    jet_model_reset_ring(m, cells);
    m.n = std::min(m.L0, m.ring_size);
}
