// The bank of two-pole mode resonators that the struck and the bowed modal modules share: per-mode
// frequency, damping and gain taken from a modal model between an excitation point and a listening point,
// the coefficient update for a pitch factor and a damper, and the per-sample run of all active modes. The
// modes are kept as parallel arrays so that the run handles several modes per instruction.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"

struct t_modal_model;

// Message ids both mode banks answer alike; scripts and patches carry these numbers, so they never change.
enum t_mode_bank_param : int
{
    mode_bank_amplitude = 1,
    mode_bank_damping = 3,
    mode_bank_damp_freq = 4,
    mode_bank_modulation = 6,
};

constexpr int modal_max_modes = 50;
// 0.9 pi: modes pitched above it stop running.
constexpr float modal_highest_frequency = 2.8274333133294083f;
// Modes run in groups of this many; the arrays have room for whole groups.
constexpr int mode_lanes = 4;
constexpr int mode_capacity = (modal_max_modes + mode_lanes - 1) / mode_lanes * mode_lanes;

struct t_mode_bank
{
    int mode_count;
    int active_count;
    float damping_per_sample[mode_capacity];
    float damping[mode_capacity];
    // Radians per sample.
    float frequency[mode_capacity];
    float gain[mode_capacity];
    float b[mode_capacity];
    float a1[mode_capacity];
    float a2[mode_capacity];
    float y1[mode_capacity];
    float y2[mode_capacity];
};

// Takes at most `mode_count` modes of the model in order, dropping those whose gain between the two points
// is at most a thousandth of a third of the largest (or that a broken model leaves without a finite,
// positive frequency); answers how many it kept. The bank keeps nothing of the model.
int mode_bank_set_up(t_mode_bank& bank, const t_modal_model* model, int excitation, int listening,
                     int mode_count, float rate);

// New coefficients for the pitch factor E, the damper factor and damp_freq; the numerators are divided by
// `numerator_divisor`. Modes pitched above 0.9 pi and all after them stop running.
void mode_bank_update(t_mode_bank& bank, float pitch_factor, float damper, float damp_freq,
                      float numerator_divisor);

// A mode whose state passed this (only coefficients moved every update on a nearly undamped mode, or a
// bow's feedback, get there) is stopped at the next update or block, well before its sum could overflow.
constexpr float mode_state_bound = 1e12f;

// Stops every mode whose state is no longer finite or passed mode_state_bound; once per update or block.
void mode_bank_settle(t_mode_bank& bank);

// What every coefficient update does first: settles the bank, then calls `design(j, f, h)` for each mode j
// in order with its pitched frequency f (radians per sample) and its damp_freq factor h, until a mode lies
// above modal_highest_frequency (or a pitch factor of 0, or none, leaves no mode that can ring); that mode
// and all after it stop running.
template <class Design>
void mode_bank_redesign(t_mode_bank& bank, float pitch_factor, float damp_freq, Design design)
{
    mode_bank_settle(bank);
    bank.active_count = bank.mode_count;
    for (int j = 0; j < bank.active_count; ++j)
    {
        const float f = bank.frequency[j] * pitch_factor;
        if (!(f <= modal_highest_frequency && f > 0.0f))
        {
            bank.active_count = j;
            break;
        }
        design(j, f, fast_exp2((std::sqrt(f / bank.frequency[0]) - 1.0f) * damp_freq));
    }
}
// Every mode at rest.
void mode_bank_clear(t_mode_bank& bank);

// A group of modes side by side in the compiler's vector type, so that the group stays in registers.
typedef float t_mode_group __attribute__((vector_size(mode_lanes * sizeof(float))));

inline t_mode_group mode_group_load(const float* from)
{
    t_mode_group group;
    std::memcpy(&group, from, sizeof group);
    return group;
}

inline void mode_group_store(float* to, t_mode_group group)
{
    std::memcpy(to, &group, sizeof group);
}

// One sample of the group of modes from j on; adds their outputs to `sums`.
inline void mode_group_run(t_mode_bank& bank, int j, float drive, t_mode_group& sums)
{
    const t_mode_group y1 = mode_group_load(bank.y1 + j);
    const t_mode_group y = drive * mode_group_load(bank.b + j) - mode_group_load(bank.a1 + j) * y1 -
                           mode_group_load(bank.a2 + j) * mode_group_load(bank.y2 + j) + dsp::anti_denormal;
    mode_group_store(bank.y2 + j, y1);
    mode_group_store(bank.y1 + j, y);
    sums += y;
}

// One sample of every active mode driven by `drive` (the difference of the excitation two samples apart);
// answers their sum. Two groups per step keep two sums apart and halve the loop's own instructions.
inline float mode_bank_run(t_mode_bank& bank, float drive)
{
    const int active = bank.active_count;
    const int whole = active / mode_lanes * mode_lanes;
    t_mode_group even = {};
    t_mode_group odd = {};
    int j = 0;
    for (; j + 2 * mode_lanes <= whole; j += 2 * mode_lanes)
    {
        mode_group_run(bank, j, drive, even);
        mode_group_run(bank, j + mode_lanes, drive, odd);
    }
    if (j < whole)
    {
        mode_group_run(bank, j, drive, even);
        j += mode_lanes;
    }
    // The last few modes one by one.
    float sum = 0.0f;
    for (; j < active; ++j)
    {
        const float y =
            drive * bank.b[j] - bank.a1[j] * bank.y1[j] - bank.a2[j] * bank.y2[j] + dsp::anti_denormal;
        bank.y2[j] = bank.y1[j];
        bank.y1[j] = y;
        sum += y;
    }
    even += odd;
    for (int l = 0; l < mode_lanes; ++l)
        sum += even[l];
    return sum;
}

// The loudest a steady legal setting rings: a force within +-1 on up to 50 modes of gain at most 1/3,
// unpitched, the damper open, at the lowest damping the messages give (1024 e^(-127/14), 0.118 per second)
// and 192 kHz. Each mode's impulse response sums to about 4/pi of its gain at resonance, gain x rate /
// (2 x damping) in the block form and 1/ln 2 times that in the per-sample form, so the modes together reach
// at most 1.7e7 and 2.5e7. A bowed bank's modes, divided by the rate, stay far below that for any friction
// a bow gives. Only coefficients moved every update on nearly undamped modes (or a bow feeding that back)
// get past this limit.
constexpr float mode_ringing_limit = 67108864.0f;

// The sum of the modes, held at mode_ringing_limit: past it every mode's state is scaled back with it, so
// the ringing goes on at the limit rather than dropping to rest (which would click); a non-finite sum
// starts every mode again from rest.
inline float mode_bank_held(t_mode_bank& bank, float sum)
{
    const float magnitude = std::fabs(sum);
    if (magnitude <= mode_ringing_limit)
        return sum;
    if (!(magnitude <= std::numeric_limits<float>::max()))
    {
        std::memset(bank.y1, 0, sizeof bank.y1);
        std::memset(bank.y2, 0, sizeof bank.y2);
        return 0.0f;
    }
    const float scale = mode_ringing_limit / magnitude;
    for (int j = 0; j < bank.active_count; ++j)
    {
        bank.y1[j] *= scale;
        bank.y2[j] *= scale;
    }
    return sum * scale;
}

// Every mode's damping in 1/s, from slot 0 on even when no mode was kept, so that it can be read back.
void mode_bank_set_damping(t_mode_bank& bank, float damping, float rate);
// A new sample rate: frequencies and damping per sample scaled by old rate / new rate.
void mode_bank_rescale(t_mode_bank& bank, float ratio);

// What the struck and the bowed modules share besides their modes.
struct t_modal_controls
{
    float sample_rate;
    float modulation;
    float damp_freq;
    float amp_freq;
    float freq_dev;
    int recompute;
    float pitch_factor;
    float amplitude;
    int counter;
    float last_product;
};

// Samples between updates that pitch changes alone bring.
constexpr int modal_update_interval = 20;

void modal_controls_start(t_modal_controls& controls, float rate);
// Counts a sample down; answers whether the pitch product moved far enough, once the count ran out, to
// call for new coefficients.
bool modal_pitch_moved(t_modal_controls& controls, float product);
// Starts an update for the pitch product: remembers it, restarts the count and answers the pitch factor.
float modal_begin_update(t_modal_controls& controls, float product);
