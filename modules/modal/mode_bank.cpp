/*
 * Builds and maintains a bank of two-pole resonators from the matrices of a modal model.
 * mode_bank_set_up fills the frequencies, dampings and gains, and mode_bank_update must then turn
 * them into filter coefficients before the bank is run. The control functions decide when a pitch
 * change is worth such an update: modal_pitch_moved asks, and modal_begin_update records the new
 * pitch and yields the factor for it.
 */
#include "modules/modal/mode_bank.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/modal_model.h"

namespace
{
// Measured in the exponent of 2, so in octaves: 1e-5 is about 0.012 cents.
constexpr double smallest_pitch_move = 1e-5;

// The diagonal element (i, i) of X^T A X.
double modal_diagonal(const double* x, const double* a, int n, int i)
{
    double sum = 0.0;
    for (int r = 0; r < n; ++r)
    {
        double row = 0.0;
        for (int c = 0; c < n; ++c)
            row += a[static_cast<size_t>(r) * n + c] * x[static_cast<size_t>(c) * n + i];
        sum += x[static_cast<size_t>(r) * n + i] * row;
    }
    return sum;
}
} // namespace

int mode_bank_set_up(t_mode_bank& bank, const t_modal_model* model, int excitation, int listening,
                     int mode_count, float rate)
{
    const int n = model->point_count;
    const double* x = model->shape_matrix;
    const size_t p1 = static_cast<size_t>(excitation) * n;
    const size_t p2 = static_cast<size_t>(listening) * n;
    // Taken over all the model's modes, even those beyond mode_count. A NaN product fails the
    // comparison inside std::max and leaves the peak as it was.
    float peak = 0.0f;
    for (int i = 0; i < n; ++i)
        peak = std::max(peak, std::fabs(static_cast<float>(x[p1 + i] * x[p2 + i])));
    // The gains below carry the same factor of one third, so this compares like with like: a peak
    // of 0.6 gives a threshold of 0.0002.
    const float threshold = peak * 0.001f * (1.0f / 3.0f);
    int kept = 0;
    // A rejected mode doesn't advance kept, so the next one overwrites its slot and the kept modes
    // stay contiguous. mode_count must not exceed mode_capacity.
    for (int i = 0; i < n && kept < mode_count; ++i)
    {
        const double mass = modal_diagonal(x, model->mass_matrix, n, i);
        const double stiffness = modal_diagonal(x, model->stiffness_matrix, n, i);
        const double damping = modal_diagonal(x, model->damping_matrix, n, i);
        // Radians per second; dividing by the rate gives radians per sample, so 440 Hz at 48000
        // becomes about 0.0576.
        const float frequency = static_cast<float>(std::sqrt(stiffness / mass));
        bank.frequency[kept] = frequency / rate;
        bank.damping[kept] = static_cast<float>(2.0 * damping / mass);
        bank.damping_per_sample[kept] = bank.damping[kept] / rate;
        bank.gain[kept] = static_cast<float>(x[p1 + i] * x[p2 + i] * (1.0 / 3.0));
        bank.y1[kept] = 0.0f;
        bank.y2[kept] = 0.0f;
        const bool usable = std::isfinite(bank.gain[kept]) && bank.frequency[kept] > 0.0f &&
                            std::isfinite(bank.frequency[kept]) && std::isfinite(bank.damping[kept]) &&
                            bank.damping[kept] >= 0.0f;
        if (usable && std::fabs(bank.gain[kept]) > threshold)
            ++kept;
    }
    bank.mode_count = kept;
    bank.active_count = kept;
    return kept;
}

void mode_bank_update(t_mode_bank& bank, float pitch_factor, float damper, float damp_freq,
                      float numerator_divisor)
{
    const float e = pitch_factor;
    mode_bank_redesign(bank, e, damp_freq,
                       [&](int j, float f, float h)
                       {
                           // Prewarps for the bilinear transform, so that an undamped mode rings
                           // at exactly f: for f = pi/2, q is 4, a1 is 0 and a2 is 1, a period of
                           // four samples. mode_bank_redesign passes only f above 0 and up to 0.9
                           // pi, which keeps the division and the tangent finite.
                           const float k = 2.0f * std::tan(0.5f * f) / f;
                           const float k2 = k * k;
                           const float g = 4.0f * k2 * k2 * damper * bank.damping_per_sample[j] * h;
                           const float fk = f * k;
                           const float q = fk * fk;
                           const float w = g + 4.0f + q;
                           const float d = 1.0f / w;
                           bank.b[j] = 2.0f * e * bank.gain[j] * d / numerator_divisor;
                           bank.a1[j] = 2.0f * (q - 4.0f) * d;
                           bank.a2[j] = (4.0f + q - g) * d;
                       });
}

void mode_bank_settle(t_mode_bank& bank)
{
    for (int j = 0; j < bank.mode_count; ++j)
        if (!(std::fabs(bank.y1[j]) <= mode_state_bound && std::fabs(bank.y2[j]) <= mode_state_bound))
        {
            bank.y1[j] = 0.0f;
            bank.y2[j] = 0.0f;
        }
}

void mode_bank_clear(t_mode_bank& bank)
{
    std::fill(bank.y1, bank.y1 + mode_capacity, 0.0f);
    std::fill(bank.y2, bank.y2 + mode_capacity, 0.0f);
}

void mode_bank_set_damping(t_mode_bank& bank, float damping, float rate)
{
    const int count = std::max(bank.mode_count, 1);
    for (int j = 0; j < count; ++j)
    {
        bank.damping[j] = damping;
        bank.damping_per_sample[j] = damping / rate;
    }
}

void mode_bank_rescale(t_mode_bank& bank, float ratio)
{
    // The damping in 1/s doesn't depend on the rate and stays. The filter coefficients also stay
    // until the next mode_bank_update.
    for (int j = 0; j < bank.mode_count; ++j)
    {
        bank.frequency[j] *= ratio;
        bank.damping_per_sample[j] *= ratio;
    }
}

void modal_controls_start(t_modal_controls& controls, float rate)
{
    controls.sample_rate = rate;
    controls.modulation = 1.0f;
    controls.damp_freq = 0.0f;
    controls.amp_freq = 0.0f;
    controls.freq_dev = 0.2f;
    // The coefficients are worked out at the first sample, as a damping message would have them: a fresh
    // bank sounds at once instead of waiting for a message, a load or a pitch change.
    controls.recompute = 1;
    controls.pitch_factor = 1.1f;
    controls.amplitude = 1.0f;
    controls.counter = modal_update_interval;
    controls.last_product = 0.0f;
}

bool modal_pitch_moved(t_modal_controls& controls, float product)
{
    // Read before the decrement: after a restart at 20, the next 21 calls answer false and the
    // 22nd is the first that can answer true.
    const bool ran_out = controls.counter < 0;
    // The count rests at -1 instead of running on toward the end of the int range.
    if (controls.counter >= 0)
        --controls.counter;
    return ran_out && std::fabs(static_cast<double>(product) - controls.last_product) > smallest_pitch_move;
}

float modal_begin_update(t_modal_controls& controls, float product)
{
    // Later products are compared with this one and not with the previous sample's, so a slow
    // drift adds up until it triggers an update.
    controls.last_product = product;
    controls.counter = modal_update_interval;
    controls.pitch_factor = fast_exp2(product);
    return controls.pitch_factor;
}
