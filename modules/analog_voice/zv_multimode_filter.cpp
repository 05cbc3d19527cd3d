#include "modules/analog_voice/zv_multimode_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

#include <xmmintrin.h>

#include "modular/dsp/numbers.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/capability_slots.h"
#include "modular/records/record_slots.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/zv_record.h"
#include "modules/analog_voice/zv_registration.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
using t_switch_parameter = Parameter_T<LinearDriver, ParameterIntValue>;
using t_knob_parameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using t_depth_parameter = Parameter_T<SquareDriver, ParameterFloatValue>;
using t_env_depth_parameter = Parameter_T<QuadDriver, ParameterFloatValue>;

constexpr int input_count = 7;
// The longest block the engine hands over.
constexpr int history_length = 1024;
constexpr int knob_glide_length = 200;
constexpr int coefficient_glide_length = 30;
constexpr int recompute_interval = 30;
constexpr float max_omega = 2.8274333133294083f; // 0.9 pi
constexpr float min_omega = 0.0018849556816844624f;
constexpr float max_q = 100.0f;
// Keeps a strongly negative resonance modulation (or a zero loaded from a patch) from dividing by zero.
constexpr float min_q = 0.001f;
constexpr float jump_threshold = 0.07692308f; // 1/13 V, a semitone at one octave per volt
constexpr float max_vowel_position = 126.9f;

enum t_filter_type : int
{
    type_low_pass = 0,
    type_band_pass = 1,
    type_notch = 2,
    type_high_pass = 3,
    type_vowel = 4,
    type_vowel_presence = 5,
};

// The seven glides of one second-order section, which always start together, and the quotients by a0 that
// filtering reads. The quotients change only while the glides run.
struct t_coefficient_set
{
    t_smooth_var b0, b1, b2, a0, a1, a2, gain;
    int32_t gliding; // samples until the longest of the seven lands
    float nb0, nb1, nb2, na1, na2;
};

struct t_section
{
    float x1, x2, y1, y2;
};

struct t_modulation_depths
{
    float cutoff_kbd, cutoff_lfo, cutoff_env;
    float q_kbd, q_lfo, q_env;

    bool cutoff_moves() const { return cutoff_kbd != 0.0f || cutoff_lfo != 0.0f || cutoff_env != 0.0f; }
    bool q_moves() const { return q_kbd != 0.0f || q_lfo != 0.0f || q_env != 0.0f; }
    bool any() const { return cutoff_moves() || q_moves(); }
};

// Which of the two modulations has a depth: one without stays 0, whatever its inputs carry (which its
// depths would make 0, or NaN, and NaN counts as no modulation).
struct t_modulation
{
    t_modulation_depths depths;
    bool cutoff_moves, q_moves;
};

struct t_recompute_inputs
{
    int type, resp;
    float omega, total, q, resonance, cutoff_position, resonance_position;

    // A NaN never matches, so it always recomputes.
    bool operator==(const t_recompute_inputs& other) const
    {
        return type == other.type && resp == other.resp && omega == other.omega && total == other.total &&
               q == other.q && resonance == other.resonance && cutoff_position == other.cutoff_position &&
               resonance_position == other.resonance_position;
    }
};

struct t_filter_parameters
{
    t_switch_parameter on_off;
    t_knob_parameter cutoff;
    t_knob_parameter resonance;
    t_depth_parameter kbd_cutoff;
    t_switch_parameter kbd_cutoff_inv;
    t_depth_parameter lfo_cutoff;
    t_switch_parameter lfo_cutoff_inv;
    t_env_depth_parameter env_cutoff;
    t_switch_parameter env_cutoff_inv;
    t_depth_parameter kbd_q;
    t_switch_parameter kbd_q_inv;
    t_depth_parameter lfo_q;
    t_switch_parameter lfo_q_inv;
    t_depth_parameter env_q;
    t_switch_parameter env_q_inv;
    t_switch_parameter type;
    t_switch_parameter resp;
    t_switch_parameter drive;
    t_switch_parameter slave_mode;
};

struct t_zv_multimode_filter
{
    t_module header;
    float sample_rate;
    int block_size;
    t_smooth_var cutoff_glide;
    t_smooth_var cutoff_position_glide;
    t_smooth_var resonance_glide;
    t_smooth_var resonance_position_glide;
    t_coefficient_set sets[3];
    float omega;
    int recompute_counter;
    float previous_cutoff_modulation;
    float previous_q_modulation;
    // Set by a reset: the modulation heard before it belongs to another note, so the next block's first
    // sample is no jump from it.
    bool modulation_unknown;
    t_section sections[3];
    float presence_state;
    float presence_b0;
    float presence_b1;
    float presence_a1;
    t_zv_multimode_filter* master;
    // The frequency and modulation of each recomputation in a block, for a slave to follow: room for as
    // many as a block can hold at this rate (history_capacity), the two side by side in one allocation.
    std::unique_ptr<float[]> histories;
    float* omega_history;
    float* modulation_history;
    int history_capacity;
    int history_index;
    // The input fade; its target doubles as the flag that asks the next recomputation to snap.
    t_smooth_var fade;
    // What the last recomputation computed from: the same again gives the same coefficients.
    t_recompute_inputs computed_from;
    t_filter_parameters parameters;
};

constexpr auto filter_of = record_state<t_zv_multimode_filter>;

// Formant tables: rows between the anchors step evenly; row 0 repeats row 1 and row 127 repeats row 126.

constexpr int formant_rows = 128;
constexpr int formant_columns = 6; // F1, F2, F3 in Hz, then the gains G1, G2, G3

struct t_formant_anchor
{
    int row;
    double values[formant_columns];
};

constexpr t_formant_anchor formant_anchors[] = {
    {1, {270, 2290, 3010, 0.63, 0.063, 0.05}},   {15, {390, 1990, 2550, 0.71, 0.071, 0.045}},
    {29, {530, 1840, 2480, 0.79, 0.14, 0.063}},  {43, {650, 1720, 2410, 0.89, 0.25, 0.089}},
    {57, {660, 1090, 2440, 0.89, 0.56, 0.04}},   {71, {570, 840, 2410, 1.0, 0.45, 0.02}},
    {85, {440, 1020, 2240, 0.89, 0.25, 0.02}},   {99, {300, 870, 2240, 0.71, 0.11, 0.0071}},
    {113, {640, 1190, 2390, 0.89, 0.89, 0.045}}, {126, {497, 1333, 1636, 0.583571, 0.230714, 0.096071}},
};

struct t_formant_tables
{
    float values[formant_columns][formant_rows];
};

constexpr t_formant_tables build_formant_tables()
{
    t_formant_tables tables{};
    constexpr int anchor_count = sizeof(formant_anchors) / sizeof(formant_anchors[0]);
    for (int a = 0; a + 1 < anchor_count; ++a)
    {
        const t_formant_anchor& from = formant_anchors[a];
        const t_formant_anchor& to = formant_anchors[a + 1];
        for (int row = from.row; row <= to.row; ++row)
            for (int column = 0; column < formant_columns; ++column)
            {
                const double t = static_cast<double>(row - from.row) / (to.row - from.row);
                tables.values[column][row] =
                    static_cast<float>(from.values[column] + (to.values[column] - from.values[column]) * t);
            }
    }
    for (int column = 0; column < formant_columns; ++column)
    {
        tables.values[column][0] = tables.values[column][1];
        tables.values[column][formant_rows - 1] = tables.values[column][formant_rows - 2];
    }
    return tables;
}

constexpr t_formant_tables formant_tables = build_formant_tables();

// Sine and cosine of a frequency in radians per sample, limited to min_omega..0.9 pi; NaN counts as the top.
struct t_angle
{
    float s;
    float k;
    bool at_top;
};

t_angle angle_of(float w)
{
    if (!(w <= max_omega))
        return {0.30901703f, -0.9510565f, true}; // -2k = 1.902113
    w = std::max(w, min_omega);
    return {std::sin(w), std::cos(w), false};
}

float limited_q(float q)
{
    if (!(q >= min_q))
        return min_q;
    return std::min(q, max_q);
}

// Filtering divides by a0 once per change rather than once per sample.
void refresh_quotients(t_coefficient_set& set)
{
    const float r = 1.0f / set.a0.current;
    set.nb0 = set.b0.current * r;
    set.nb1 = set.b1.current * r;
    set.nb2 = set.b2.current * r;
    set.na1 = set.a1.current * r;
    set.na2 = set.a2.current * r;
}

// A direct-form section whose coefficients sweep fast can gain energy from the sweep alone and run away,
// even though it is stable at every instant. A glide therefore takes as many samples as it needs to move
// no coefficient (as a quotient by a0) by more than this per sample; slow modulation never comes near it.
constexpr float max_coefficient_step = 0.02f;

int32_t glide_length_for(const t_coefficient_set& set, const float (&next)[6])
{
    const t_smooth_var* glides[6] = {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2};
    float largest = 0.0f;
    for (int k = 0; k < 6; ++k)
        largest = std::max(largest, std::fabs(next[k] - glides[k]->current));
    // a0 starts at 0.1 and is 1 + alpha (alpha > 0) after; the smaller end gives the largest quotients.
    const float scale = std::max(std::min(set.a0.current, next[3]), 0.1f);
    const float steps = std::ceil(largest / (scale * max_coefficient_step));
    return steps > coefficient_glide_length ? static_cast<int32_t>(std::min(steps, 4096.0f))
                                            : coefficient_glide_length;
}

void set_glide_targets(t_coefficient_set& set, const float (&b)[3], float alpha, float a1, float gain)
{
    const float next[6] = {b[0], b[1], b[2], 1.0f + alpha, a1, 1.0f - alpha};
    const int32_t length = glide_length_for(set, next);
    t_smooth_var* glides[7] = {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain};
    set.gliding = 0;
    for (int k = 0; k < 7; ++k)
    {
        glides[k]->rampLength = length;
        glides[k]->rampTo(k < 6 ? next[k] : gain);
        set.gliding = std::max(set.gliding, glides[k]->stepsLeft);
    }
}

// The numerators of the four plain responses; at 0.9 pi their fixed values.
void section_numerator(int type, const t_angle& angle, float (&b)[3])
{
    static constexpr float top[4][3] = {{0.97552824f, 1.9510565f, 0.97552824f},
                                        {0.15450852f, 0.0f, -0.15450852f},
                                        {1.0f, 1.902113f, 1.0f},
                                        {0.02447176f, -0.04894352f, 0.02447176f}};
    if (angle.at_top)
    {
        std::copy(top[type], top[type] + 3, b);
        return;
    }
    const float s = angle.s;
    const float k = angle.k;
    const float plain[4][3] = {{(1.0f - k) / 2.0f, 1.0f - k, (1.0f - k) / 2.0f},
                               {s / 2.0f, 0.0f, -s / 2.0f},
                               {1.0f, -2.0f * k, 1.0f},
                               {(1.0f + k) / 2.0f, -(1.0f + k), (1.0f + k) / 2.0f}};
    std::copy(plain[type], plain[type] + 3, b);
}

void compute_section(t_zv_multimode_filter* self, int type, float omega, float total, float q)
{
    const t_filter_parameters& p = self->parameters;
    float resonance = self->resonance_glide.current;
    if (p.resp.getMidiValue() == 1 && (type == type_low_pass || type == type_high_pass))
        resonance = std::sqrt(std::max(resonance, 0.0f));
    const float quality = limited_q(resonance * fastexp2(q));
    const t_angle angle = angle_of(fastexp2(total) * omega);
    float b[3];
    section_numerator(type, angle, b);
    set_glide_targets(self->sets[0], b, angle.s / (2.0f * quality), -2.0f * angle.k, 1.0f);
}

// Three band-passes of unit peak gain at the interpolated formant frequencies of the vowel position.
void compute_formants(t_zv_multimode_filter* self, float total, float q)
{
    const float quality = self->parameters.resp.getMidiValue() == 0 ? 20.0f : 45.0f;
    const float octave = fastexp2(self->cutoff_position_glide.current * 0.015748031f - 1.0f + total);
    float position = self->resonance_position_glide.current + 64.0f * q;
    position = position >= 0.0f ? std::min(position, max_vowel_position) : 0.0f;
    const int row = static_cast<int>(position);
    const float t = position - static_cast<float>(row);
    const auto& table = formant_tables.values;
    for (int n = 0; n < 3; ++n)
    {
        const float frequency = octave * (table[n][row] * (1.0f - t) + table[n][row + 1] * t);
        const float level = table[n + 3][row] * (1.0f - t) + table[n + 3][row + 1] * t;
        const t_angle angle = angle_of(dsp::two_pi_f * frequency / self->sample_rate);
        const float alpha = angle.s / (2.0f * quality);
        const float b[3] = {alpha, 0.0f, -alpha};
        set_glide_targets(self->sets[n], b, alpha, -2.0f * angle.k, level * 8.0f * std::sqrt(quality));
    }
}

// Position 64 adds nothing; each step is 1/32 octave, and the top position exactly two octaves.
float slave_offset(const t_zv_multimode_filter* self)
{
    const int position = self->parameters.cutoff.getMidiValue();
    return position == 127 ? 2.0f : static_cast<float>(position - 64) * 0.03125f;
}

// Own cutoff, or the master's frequency and modulation at this recomputation; either goes to the histories.
void follow_cutoff(t_zv_multimode_filter* self, int type, float c, float& omega, float& total)
{
    const int index = self->history_index;
    const t_zv_multimode_filter* master = self->master;
    if (master != nullptr && self->parameters.slave_mode.getMidiValue() != 0)
    {
        // A master at another rate may keep fewer entries; its last stands for the rest.
        const int at = std::min(index, master->history_capacity - 1);
        omega = master->omega_history[at];
        total = master->modulation_history[at] + c;
        if (type <= type_high_pass)
            total += slave_offset(self);
    }
    else
    {
        omega = dsp::two_pi_f * self->cutoff_glide.current / self->sample_rate;
        total = c;
    }
    self->omega = omega;
    self->omega_history[index] = omega;
    self->modulation_history[index] = total;
    // A block longer than the engine ever gives keeps rewriting the last entry.
    if (index < self->history_capacity - 1)
        ++self->history_index;
}

void snap_coefficients(t_zv_multimode_filter* self)
{
    for (t_coefficient_set& set : self->sets)
    {
        for (t_smooth_var* glide : {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain})
            glide->snapToTarget();
        set.gliding = 0;
        refresh_quotients(set);
    }
}

// One sample of a set's seven ramps, only while they run.
void advance_set(t_coefficient_set& set)
{
    if (set.gliding == 0)
        return;
    for (t_smooth_var* glide : {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain})
        glide->tick();
    --set.gliding;
    refresh_quotients(set);
}

// Only the sets the type uses.
void advance_coefficients(t_zv_multimode_filter* self, int sets_in_use)
{
    for (int n = 0; n < sets_in_use; ++n)
        advance_set(self->sets[n]);
}

void recompute(t_zv_multimode_filter* self, int type, int resp, float c, float q)
{
    self->cutoff_glide.tick();
    self->cutoff_position_glide.tick();
    self->resonance_glide.tick();
    self->resonance_position_glide.tick();
    float omega = 0.0f;
    float total = 0.0f;
    follow_cutoff(self, type, c, omega, total);
    const t_recompute_inputs inputs{type,
                                    resp,
                                    omega,
                                    total,
                                    q,
                                    self->resonance_glide.current,
                                    self->cutoff_position_glide.current,
                                    self->resonance_position_glide.current};
    if (!(inputs == self->computed_from))
    {
        if (type <= type_high_pass)
            compute_section(self, type, omega, total, q);
        else
            compute_formants(self, total, q);
        self->computed_from = inputs;
    }
    if (self->fade.target == 0.0f)
    {
        snap_coefficients(self);
        self->fade.rampTo(1.0f);
    }
}

// Levels no section reaches from any sensible input: a hundred times what a full-scale input makes at the
// peak of a section of the highest Q (100), of two such sections in series, and of a formant's band-pass
// (peak gain 1).
constexpr float absurd_section_level = 1e4f;
constexpr float absurd_cascade_level = 1e6f;
constexpr float absurd_formant_level = 1e2f;

// A set's quotients and gain as one run of samples reads them.
struct t_section_coefficients
{
    float b0, b1, b2, a1, a2, gain;
};

t_section_coefficients coefficients_of(const t_coefficient_set& set)
{
    return {set.nb0, set.nb1, set.nb2, set.na1, set.na2, set.gain.current};
}

// The term of the last output comes last: it is the only one that has to wait for the previous sample.
float step_section(t_section& section, const t_section_coefficients& k, float x)
{
    const float ready =
        k.b0 * x + k.b1 * section.x1 + k.b2 * section.x2 - k.a2 * section.y2 + dsp::anti_denormal;
    const float y = ready - k.a1 * section.y1;
    section.x2 = section.x1;
    section.x1 = x;
    section.y2 = section.y1;
    section.y1 = y;
    return y;
}

bool has_run_away(const t_section& section, float limit)
{
    return !(std::fabs(section.y1) < limit && std::fabs(section.y2) < limit);
}

// The filters run over a stretch of samples in which coefficients and fade stand still, on copies of their
// memories, so that these stay in registers rather than go through the record at every sample.
struct t_run
{
    const float* in;
    float* out;
    int frames;
    float fade;
};

// A section that has run away during the stretch (or met a NaN) starts again from silence rather than stay
// lost, and the stretch it spoiled is silenced. A stretch is at most one recomputation interval long.
bool restart_if_run_away(const t_run& run, std::initializer_list<std::pair<t_section*, float>> sections)
{
    bool lost = false;
    for (const auto& [section, limit] : sections)
        lost = lost || has_run_away(*section, limit);
    if (!lost)
        return false;
    for (const auto& entry : sections)
        *entry.first = t_section{};
    std::fill(run.out, run.out + run.frames, 0.0f);
    return true;
}

// With the fade and the gain both at 1, as in every settled low-pass to high-pass, the products by them go:
// multiplying by 1 changes nothing.
template <bool Unit> void run_single(t_zv_multimode_filter* self, const t_run& run)
{
    const t_section_coefficients k = coefficients_of(self->sets[0]);
    const float* in = run.in;
    float* out = run.out;
    const float fade = run.fade;
    t_section section = self->sections[0];
    for (int i = 0; i < run.frames; ++i)
    {
        const float y = step_section(section, k, (Unit ? in[i] : fade * in[i]) + dsp::anti_denormal);
        out[i] = Unit ? y : k.gain * y;
    }
    restart_if_run_away(run, {{&section, absurd_section_level}});
    self->sections[0] = section;
}

// A section's two memories of a signal after a run: the newest value and the one before it.
inline void remember(float& last, float& before, float newest, float previous)
{
    before = previous;
    last = newest;
}

// The cascade over a run of samples, coefficients(i) and input(i) giving sample i's (the input faded); the
// second stage reads the first stage's outputs as its inputs. Three samples to a round, so that the
// memories take turns in the registers rather than move between them. With a unit gain its products go.
template <bool UnitGain, class Coefficients, class Input>
void cascade_samples(t_section& first, t_section& second, float* out, int frames,
                     const Coefficients& coefficients, const Input& input)
{
    const auto sample =
        [&](int i, float x1, float x2, float y1, float y2, float z1, float z2, float& x, float& y, float& z)
    {
        const t_section_coefficients k = coefficients(i);
        x = input(i) + dsp::anti_denormal;
        y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a2 * y2 + dsp::anti_denormal - k.a1 * y1;
        z = k.b1 * y1 + k.b2 * y2 - k.a2 * z2 + dsp::anti_denormal + (UnitGain ? k.b0 : k.b0 * k.gain) * y -
            k.a1 * z1;
        out[i] = UnitGain ? z : k.gain * z;
    };
    float x1 = first.x1, x2 = first.x2, y1 = first.y1, y2 = first.y2, z1 = second.y1, z2 = second.y2;
    int i = 0;
    for (; i + 3 <= frames; i += 3)
    {
        float xa, ya, za, xb, yb, zb, xc, yc, zc;
        sample(i, x1, x2, y1, y2, z1, z2, xa, ya, za);
        sample(i + 1, xa, x1, ya, y1, za, z1, xb, yb, zb);
        sample(i + 2, xb, xa, yb, ya, zb, za, xc, yc, zc);
        remember(x1, x2, xc, xb);
        remember(y1, y2, yc, yb);
        remember(z1, z2, zc, zb);
    }
    for (; i < frames; ++i)
    {
        float x, y, z;
        sample(i, x1, x2, y1, y2, z1, z2, x, y, z);
        remember(x1, x2, x, x1);
        remember(y1, y2, y, y1);
        remember(z1, z2, z, z1);
    }
    first = {x1, x2, y1, y2};
    second.y1 = z1;
    second.y2 = z2;
}

template <bool Unit> void run_cascade(t_zv_multimode_filter* self, const t_run& run)
{
    const t_section_coefficients k = coefficients_of(self->sets[0]);
    const float* in = run.in;
    const float fade = run.fade;
    t_section first = self->sections[0];
    t_section second = self->sections[1];
    cascade_samples<Unit>(
        first, second, run.out, run.frames, [k](int) { return k; },
        [&](int i) { return Unit ? in[i] : fade * in[i]; });
    restart_if_run_away(run, {{&first, absurd_section_level}, {&second, absurd_cascade_level}});
    self->sections[0] = first;
    self->sections[1] = second;
}

// Each formant section adds the same offset as the plain sections: a band-pass rejects the offset on its
// input, so without it the sections would decay into denormals in silence.
void run_formants(t_zv_multimode_filter* self, const t_run& run, bool presence)
{
    const t_section_coefficients k1 = coefficients_of(self->sets[0]);
    const t_section_coefficients k2 = coefficients_of(self->sets[1]);
    const t_section_coefficients k3 = coefficients_of(self->sets[2]);
    const float* in = run.in;
    float* out = run.out;
    const float fade = run.fade;
    const float a1 = self->presence_a1;
    const float b0 = self->presence_b0;
    const float b1 = self->presence_b1;
    t_section s1 = self->sections[0];
    t_section s2 = self->sections[1];
    t_section s3 = self->sections[2];
    float state = self->presence_state;
    for (int i = 0; i < run.frames; ++i)
    {
        const float x = fade * in[i] + dsp::anti_denormal;
        const float y1 = step_section(s1, k1, x);
        const float y2 = step_section(s2, k2, x);
        const float y3 = step_section(s3, k3, x);
        const float y = k3.gain * y3 + k1.gain * y1 - k2.gain * y2;
        if (!presence)
        {
            out[i] = y;
            continue;
        }
        const float s = y - a1 * state;
        out[i] = b0 * s + b1 * state;
        state = s;
    }
    if (restart_if_run_away(
            run, {{&s1, absurd_formant_level}, {&s2, absurd_formant_level}, {&s3, absurd_formant_level}}))
        state = 0.0f;
    self->sections[0] = s1;
    self->sections[1] = s2;
    self->sections[2] = s3;
    self->presence_state = state;
}

void filter_run(t_zv_multimode_filter* self, int type, int resp, const t_run& run)
{
    if (type >= type_vowel)
        run_formants(self, run, type == type_vowel_presence);
    else if (run.fade == 1.0f && self->sets[0].gain.current == 1.0f)
        resp == 1 ? run_cascade<true>(self, run) : run_single<true>(self, run);
    else
        resp == 1 ? run_cascade<false>(self, run) : run_single<false>(self, run);
}

struct t_drive_shape
{
    float gain;
    float positive_limit;
    float positive_scale; // 1/(3(A - 1))
    float negative_limit;
    float negative_scale;
};

constexpr t_drive_shape drive_shapes[] = {
    {1.0f, 8.0f, 0.04761905f, 8.0f, 0.04761905f},       {1.4142135f, 4.0f, 0.11111111f, 4.0f, 0.11111111f},
    {2.0f, 2.0f, 0.33333334f, 2.0f, 0.33333334f},       {1.0f, 4.0f, 0.11111111f, 8.0f, 0.04761905f},
    {1.4142135f, 2.0f, 0.33333334f, 8.0f, 0.04761905f}, {2.0f, 1.3f, 1.1111112f, 8.0f, 0.04761905f},
};

// Slope 1 at the knees, approaching the limits; -1..1 passes unchanged.
float drive_sample(const t_drive_shape& shape, float x)
{
    x *= shape.gain;
    if (x > 1.0f)
    {
        const float u = 1.0f + (x - 1.0f) * shape.positive_scale;
        return shape.positive_limit - (shape.positive_limit - 1.0f) / (u * u * u);
    }
    if (x < -1.0f)
    {
        const float u = -1.0f + (x + 1.0f) * shape.negative_scale;
        return -shape.negative_limit - (shape.negative_limit - 1.0f) / (u * u * u);
    }
    return x;
}

void drive_block(float* out, int frames, int drive)
{
    if (drive < 1 || drive > 6)
        return;
    const t_drive_shape& shape = drive_shapes[drive - 1];
    for (int i = 0; i < frames; ++i)
        out[i] = drive_sample(shape, out[i]);
}

float signed_depth(const Parameter& depth, const Parameter& invert)
{
    return invert.getMidiValue() >= 1 ? -depth.getValue() : depth.getValue();
}

t_modulation_depths read_depths(const t_filter_parameters& p)
{
    return {signed_depth(p.kbd_cutoff, p.kbd_cutoff_inv), signed_depth(p.lfo_cutoff, p.lfo_cutoff_inv),
            signed_depth(p.env_cutoff, p.env_cutoff_inv), signed_depth(p.kbd_q, p.kbd_q_inv),
            signed_depth(p.lfo_q, p.lfo_q_inv),           signed_depth(p.env_q, p.env_q_inv)};
}

// A jump in either modulation fades the input out and holds off recomputation for 5 ms, so that the new
// coefficients are snapped in under silence rather than glided through audibly.
void watch_for_jump(t_zv_multimode_filter* self, float c, float q)
{
    if (std::fabs(c - self->previous_cutoff_modulation) > jump_threshold ||
        std::fabs(q - self->previous_q_modulation) > jump_threshold)
    {
        self->recompute_counter = static_cast<int>(self->sample_rate * 0.005f);
        self->fade.rampTo(0.0f);
    }
    self->previous_cutoff_modulation = c;
    self->previous_q_modulation = q;
}

t_modulation modulation_of(const t_modulation_depths& d)
{
    return {d, d.cutoff_moves(), d.q_moves()};
}

// The cutoff and Q modulation of one sample, from the depths and the six modulation inputs.
void modulation_at(const t_modulation& m, const float* const* in, int i, float& c, float& q)
{
    const t_modulation_depths& d = m.depths;
    c = m.cutoff_moves ? d.cutoff_kbd * in[1][i] + d.cutoff_lfo * in[2][i] + d.cutoff_env * in[3][i] : 0.0f;
    q = m.q_moves ? d.q_kbd * in[4][i] + d.q_lfo * in[5][i] + d.q_env * in[6][i] : 0.0f;
}

typedef float t_four_samples __attribute__((vector_size(4 * sizeof(float))));

t_four_samples four_at(const float* samples)
{
    t_four_samples four;
    std::memcpy(&four, samples, sizeof four);
    return four;
}

void put_four(float* samples, t_four_samples four)
{
    std::memcpy(samples, &four, sizeof four);
}

// The same sums as modulation_at, for four samples in lanes.
t_four_samples four_sums(float d1, float d2, float d3, const float* in1, const float* in2, const float* in3)
{
    return d1 * four_at(in1) + d2 * four_at(in2) + d3 * four_at(in3);
}

// Whether any of four modulations differs from the one before it (the last of `before`'s lanes for the
// first) by more than a jump; a NaN difference is none.
bool four_jump(t_four_samples now, t_four_samples before)
{
    __m128 lanes;
    __m128 last;
    std::memcpy(&lanes, &now, sizeof lanes);
    std::memcpy(&last, &before, sizeof last);
    // {before[3], before[3], now[0], now[0]}, then {before[3], now[0], now[1], now[2]}.
    const __m128 shifted =
        _mm_shuffle_ps(_mm_shuffle_ps(last, lanes, _MM_SHUFFLE(0, 0, 3, 3)), lanes, _MM_SHUFFLE(2, 1, 2, 0));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(lanes, shifted));
    return _mm_movemask_ps(_mm_cmpgt_ps(magnitude, _mm_set1_ps(jump_threshold))) != 0;
}

// How many leading samples of `count` keep a sum of three inputs by their depths from jumping, four at a
// time: all of them, or the whole fours before the first jump. `last` is the sum before the first sample
// and becomes the sum at the last calm one. A tail of one to three samples is tested as the last four
// against the four sums before each, which repeats tests already passed and needs no shuffle.
int calm_run(const float* in1, const float* in2, const float* in3, float d1, float d2, float d3, int count,
             float& last)
{
    t_four_samples before = {0.0f, 0.0f, 0.0f, last};
    int n = 0;
    for (; n + 4 <= count; n += 4)
    {
        const t_four_samples now = four_sums(d1, d2, d3, in1 + n, in2 + n, in3 + n);
        if (four_jump(now, before))
        {
            last = before[3];
            return n;
        }
        before = now;
    }
    last = before[3];
    if (n == count || count < 5)
        return n;
    const int at = count - 4;
    const t_four_samples now = four_sums(d1, d2, d3, in1 + at, in2 + at, in3 + at);
    const t_four_samples step = now - four_sums(d1, d2, d3, in1 + at - 1, in2 + at - 1, in3 + at - 1);
    __m128 lanes;
    std::memcpy(&lanes, &step, sizeof lanes);
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), lanes);
    if (_mm_movemask_ps(_mm_cmpgt_ps(magnitude, _mm_set1_ps(jump_threshold))) != 0)
        return n;
    last = now[3];
    return count;
}

// Samples from i on that bring neither a recomputation nor a jump, taken as they pass: for them nothing
// happens but filtering while the glides and the fade move. Four at a time while none jumps, then one at a
// time up to the jump. A sum without depth is 0 throughout and can jump only from the last block's.
int take_uneventful_samples(t_zv_multimode_filter* self, const t_modulation& m, const float* const* in, int i,
                            int frames)
{
    const int room = std::min(frames - i, std::max(self->recompute_counter, 0));
    const t_modulation_depths& d = m.depths;
    float last_c = self->previous_cutoff_modulation;
    float last_q = self->previous_q_modulation;
    int n = 0;
    if ((m.cutoff_moves || last_c == 0.0f) && (m.q_moves || last_q == 0.0f))
    {
        float calm_c = last_c;
        float calm_q = last_q;
        const int n_c = m.cutoff_moves ? calm_run(in[1] + i, in[2] + i, in[3] + i, d.cutoff_kbd, d.cutoff_lfo,
                                                  d.cutoff_env, room, calm_c)
                                       : room;
        const int n_q =
            m.q_moves ? calm_run(in[4] + i, in[5] + i, in[6] + i, d.q_kbd, d.q_lfo, d.q_env, room, calm_q)
                      : room;
        n = std::min(n_c, n_q);
        if (n > 0 && n_c == n_q)
        {
            last_c = m.cutoff_moves ? calm_c : 0.0f;
            last_q = m.q_moves ? calm_q : 0.0f;
        }
        else if (n > 0)
            modulation_at(m, in, i + n - 1, last_c, last_q);
    }
    for (; n < room; ++n)
    {
        float c = 0.0f;
        float q = 0.0f;
        modulation_at(m, in, i + n, c, q);
        if (std::fabs(c - last_c) > jump_threshold || std::fabs(q - last_q) > jump_threshold)
            break;
        last_c = c;
        last_q = q;
    }
    self->previous_cutoff_modulation = last_c;
    self->previous_q_modulation = last_q;
    self->recompute_counter -= n;
    return n;
}

// A gliding set's quotients and gain laid out per sample for part of a stretch.
constexpr int row_length = 32;

// Four lanes past the last row take what a vector of four writes beyond it.
constexpr int row_room = row_length + 4;

struct t_coefficient_rows
{
    float b0[row_room], b1[row_room], b2[row_room], a0[row_room], a1[row_room], a2[row_room], gain[row_room];

    t_section_coefficients at(int i) const { return {b0[i], b1[i], b2[i], a1[i], a2[i], gain[i]}; }
};

// Ticks a set can take from now in which every ramp that runs adds its step and none lands.
int plain_ticks(const t_coefficient_set& set)
{
    int ticks = set.gliding - 1;
    for (const t_smooth_var* glide : {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain})
        if (glide->stepsLeft > 0)
            ticks = std::min(ticks, glide->stepsLeft - 1);
    return std::max(ticks, 0);
}

// The set's coefficients at each of the next `frames` samples (at most row_length), its ramps ticking after
// each: the same values as ticks of the ramps and refresh_quotients give, with the ramps kept in registers
// through the plain ticks and the divisions by a0 taken four samples at a time.
void take_coefficient_rows(t_coefficient_set& set, int frames, t_coefficient_rows& rows)
{
    t_smooth_var* const glides[7] = {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain};
    float* const lanes[7] = {rows.b0, rows.b1, rows.b2, rows.a0, rows.a1, rows.a2, rows.gain};
    float value[7];
    float step[7];
    int plain = 0;
    int taken = 0;
    // A still ramp adds -0, which leaves any value as it is.
    const auto load = [&]
    {
        for (int k = 0; k < 7; ++k)
        {
            value[k] = glides[k]->current;
            step[k] = set.gliding > 0 && glides[k]->stepsLeft > 0 ? glides[k]->step : -0.0f;
        }
        plain = set.gliding > 0 ? plain_ticks(set) : row_length;
        taken = 0;
    };
    const auto keep = [&]
    {
        if (set.gliding <= 0 || taken == 0)
            return;
        for (int k = 0; k < 7; ++k)
        {
            glides[k]->current = value[k];
            if (glides[k]->stepsLeft > 0)
                glides[k]->stepsLeft -= taken;
        }
        set.gliding -= taken;
    };
    load();
    for (int i = 0; i < frames; ++i)
    {
        for (int k = 0; k < 7; ++k)
            lanes[k][i] = value[k];
        if (taken < plain)
        {
            for (int k = 0; k < 7; ++k)
                value[k] += step[k];
            ++taken;
        }
        else
        {
            keep();
            advance_set(set);
            load();
        }
    }
    keep();
    refresh_quotients(set);
    // Up to the next four, the lanes past the last sample hold a harmless 1.
    for (int i = frames; i % 4 != 0; ++i)
        for (float* lane : lanes)
            lane[i] = 1.0f;
    for (int i = 0; i < frames; i += 4)
    {
        const t_four_samples r = 1.0f / four_at(rows.a0 + i);
        for (float* lane : {rows.b0, rows.b1, rows.b2, rows.a1, rows.a2})
            put_four(lane + i, four_at(lane + i) * r);
    }
}

// Whether every ramp of a gliding set that runs lands on the same tick, as the ramps set off together do.
bool lands_together(const t_coefficient_set& set)
{
    if (set.gliding <= 0)
        return false;
    for (const t_smooth_var* glide : {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain})
        if (glide->stepsLeft > 0 && glide->stepsLeft != set.gliding)
            return false;
    return true;
}

// take_coefficient_rows for a set whose ramps land together, four samples to a vector: lane k of a ramp's
// vector holds its value after j + k ticks, and four adds of the step move every lane on by four ticks,
// each adding the step once a tick as the ramp itself does, so the values are the same to the last bit.
// A gain that stands (as it does but after a change of type) is laid out as it stands.
template <bool GainMoves>
void take_coefficient_rows_together(t_coefficient_set& set, int frames, t_coefficient_rows& rows)
{
    constexpr int ramps = GainMoves ? 7 : 6;
    t_smooth_var* const glides[7] = {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain};
    const int landing = set.gliding;
    // Rows up to the landing from the ramps, and the ramps' values after `frames` ticks if they do not land.
    const int ramped = std::min(frames, landing);
    const int last = frames < landing ? frames : landing - 1;
    t_four_samples value[7];
    t_four_samples step[7];
    float after[7];
    for (int k = 0; k < ramps; ++k)
    {
        const float s = glides[k]->stepsLeft > 0 ? glides[k]->step : -0.0f;
        const float v0 = glides[k]->current;
        const float v1 = v0 + s;
        const float v2 = v1 + s;
        value[k] = t_four_samples{v0, v1, v2, v2 + s};
        step[k] = t_four_samples{} + s;
        after[k] = v0;
    }
    for (int i = 0; i <= last; i += 4)
    {
        const t_four_samples r = 1.0f / value[3];
        put_four(rows.b0 + i, value[0] * r);
        put_four(rows.b1 + i, value[1] * r);
        put_four(rows.b2 + i, value[2] * r);
        put_four(rows.a1 + i, value[4] * r);
        put_four(rows.a2 + i, value[5] * r);
        if constexpr (GainMoves)
            put_four(rows.gain + i, value[6]);
        else
            put_four(rows.gain + i, t_four_samples{} + set.gain.current);
        if (frames < landing && frames - i < 4)
            for (int k = 0; k < ramps; ++k)
                after[k] = value[k][frames - i];
        for (int k = 0; k < ramps; ++k)
            value[k] = (((value[k] + step[k]) + step[k]) + step[k]) + step[k];
    }
    for (int k = 0; k < ramps; ++k)
    {
        if (glides[k]->stepsLeft <= 0)
            continue;
        if (frames < landing)
        {
            glides[k]->current = after[k];
            glides[k]->stepsLeft -= frames;
        }
        else
        {
            glides[k]->current = glides[k]->target;
            glides[k]->stepsLeft = 0;
        }
    }
    set.gliding = std::max(landing - frames, 0);
    refresh_quotients(set);
    for (int i = ramped; i < frames; ++i)
    {
        rows.b0[i] = set.nb0;
        rows.b1[i] = set.nb1;
        rows.b2[i] = set.nb2;
        rows.a1[i] = set.na1;
        rows.a2[i] = set.na2;
        rows.gain[i] = set.gain.current;
    }
}

// The single section or the cascade over part of a stretch, each sample with its own coefficients; the
// input comes faded. With the gain at 1 throughout its products go.
template <bool Cascade, bool UnitGain>
void run_rows(t_zv_multimode_filter* self, const t_coefficient_rows& rows, const t_run& run)
{
    const float* in = run.in;
    float* out = run.out;
    t_section first = self->sections[0];
    t_section second = self->sections[1];
    if constexpr (Cascade)
        cascade_samples<UnitGain>(
            first, second, out, run.frames, [&](int i) { return rows.at(i); }, [&](int i) { return in[i]; });
    else
        for (int i = 0; i < run.frames; ++i)
        {
            const t_section_coefficients k = rows.at(i);
            const float y = step_section(first, k, in[i] + dsp::anti_denormal);
            out[i] = UnitGain ? y : k.gain * y;
        }
    if constexpr (Cascade)
        restart_if_run_away(run, {{&first, absurd_section_level}, {&second, absurd_cascade_level}});
    else
        restart_if_run_away(run, {{&first, absurd_section_level}});
    self->sections[0] = first;
    self->sections[1] = second;
}

// A stretch of a low-pass to high-pass in which nothing happens but filtering while the coefficient ramps
// and the fade move, in parts of at most row_length samples. A moving (or closed) fade is applied first.
void run_stretch(t_zv_multimode_filter* self, int type, int resp, const float* in, float* out, int frames)
{
    t_coefficient_set& set = self->sets[0];
    float faded[row_length];
    for (int done = 0; done < frames;)
    {
        const int n = std::min(frames - done, row_length);
        const float* source = in + done;
        if (self->fade.stepsLeft > 0 || self->fade.current != 1.0f)
        {
            for (int i = 0; i < n; ++i)
            {
                faded[i] = self->fade.current * source[i];
                self->fade.tick();
            }
            source = faded;
        }
        const t_run run{source, out + done, n, 1.0f};
        if (set.gliding <= 0)
            filter_run(self, type, resp, run);
        else
        {
            const bool unit_gain = set.gain.stepsLeft <= 0 && set.gain.current == 1.0f;
            t_coefficient_rows rows;
            if (lands_together(set))
                set.gain.stepsLeft > 0 ? take_coefficient_rows_together<true>(set, n, rows)
                                       : take_coefficient_rows_together<false>(set, n, rows);
            else
                take_coefficient_rows(set, n, rows);
            if (resp == 1)
                unit_gain ? run_rows<true, true>(self, rows, run) : run_rows<true, false>(self, rows, run);
            else
                unit_gain ? run_rows<false, true>(self, rows, run) : run_rows<false, false>(self, rows, run);
        }
        done += n;
    }
}

bool is_steady(const t_zv_multimode_filter* self, int sets_in_use)
{
    if (self->fade.stepsLeft > 0)
        return false;
    for (int n = 0; n < sets_in_use; ++n)
        if (self->sets[n].gliding > 0)
            return false;
    return true;
}

// Whether a recomputation now, with the modulation sums c and q, would find what the last one found and
// change nothing but the notes a slave reads: the knob glides standing, no master followed, no snap waiting.
bool recomputation_would_repeat(const t_zv_multimode_filter* self, int type, int resp, float c, float q)
{
    if (self->fade.target == 0.0f)
        return false;
    for (const t_smooth_var* glide : {&self->cutoff_glide, &self->cutoff_position_glide,
                                      &self->resonance_glide, &self->resonance_position_glide})
        if (glide->stepsLeft > 0)
            return false;
    if (self->master != nullptr && self->parameters.slave_mode.getMidiValue() != 0)
        return false;
    const float omega = dsp::two_pi_f * self->cutoff_glide.current / self->sample_rate;
    const t_recompute_inputs inputs{type,
                                    resp,
                                    omega,
                                    c,
                                    q,
                                    self->resonance_glide.current,
                                    self->cutoff_position_glide.current,
                                    self->resonance_position_glide.current};
    return inputs == self->computed_from;
}

// Whether `count` samples all hold the first one's value, bit for bit as floats compare (a NaN never does).
bool holds_value(const float* x, int count)
{
    const float first = x[0];
    const __m128 held = _mm_set1_ps(first);
    int i = 0;
    for (; i + 4 <= count; i += 4)
        if (_mm_movemask_ps(_mm_cmpneq_ps(_mm_loadu_ps(x + i), held)) != 0)
            return false;
    for (; i < count; ++i)
        if (!(x[i] == first))
            return false;
    return true;
}

// Whether the modulation sums hold still from sample i to the end of the block where the last sample left
// them: every input of a sum with depth holds one value (as a held envelope or key does). Sets c and q.
bool modulation_holds(const t_zv_multimode_filter* self, const t_modulation& m, const float* const* in, int i,
                      int frames, float& c, float& q)
{
    modulation_at(m, in, i, c, q);
    if (!(c == self->previous_cutoff_modulation && q == self->previous_q_modulation))
        return false;
    for (int port = 1; port < input_count; ++port)
        if ((port <= 3 ? m.cutoff_moves : m.q_moves) && !holds_value(in[port] + i, frames - i))
            return false;
    return true;
}

// The rest of a block in which every recomputation would repeat the last: filtering in stretches up to each
// recomputation, which only notes the cutoff for a slave.
void run_settled(t_zv_multimode_filter* self, int type, int resp, float c, const float* in, float* out,
                 int frames)
{
    int i = 0;
    while (i < frames)
    {
        if (self->recompute_counter <= 0)
        {
            float omega = 0.0f;
            float total = 0.0f;
            follow_cutoff(self, type, c, omega, total);
            // The recomputing sample counts down with the stretch it starts.
            self->recompute_counter = recompute_interval + 1;
        }
        const int n = std::min(frames - i, self->recompute_counter);
        filter_run(self, type, resp, {in + i, out + i, n, self->fade.current});
        self->recompute_counter -= n;
        i += n;
    }
}

void filter_process(t_module* record, int frames)
{
    t_zv_multimode_filter* self = filter_of(record);
    const float* in[input_count];
    for (int port = 0; port < input_count; ++port)
    {
        in[port] = module_get_input_buffer(record, zv_filter_in_signal + port);
        if (in[port] == nullptr)
            return;
    }
    float* out = module_get_output_buffer(record, zv_filter_out_signal);
    if (out == nullptr || frames <= 0)
        return;
    const t_filter_parameters& p = self->parameters;
    if (p.on_off.getMidiValue() == 0)
    {
        std::memmove(out, in[0], sizeof(float) * static_cast<size_t>(frames));
        return;
    }
    const t_modulation d = modulation_of(read_depths(p));
    const bool modulated = d.depths.any();
    if (self->modulation_unknown)
    {
        float c = 0.0f;
        float q = 0.0f;
        if (modulated)
            modulation_at(d, in, 0, c, q);
        self->previous_cutoff_modulation = c;
        self->previous_q_modulation = q;
        self->modulation_unknown = false;
    }
    const int type = p.type.getMidiValue();
    const int resp = p.resp.getMidiValue();
    const int sets_in_use = type >= type_vowel ? 3 : 1;
    self->history_index = 0;
    int i = 0;
    while (i < frames)
    {
        // Without modulation, glides or fade, nothing happens between recomputations but filtering. The
        // block's first sample may still see the sums fall to 0 since the last block.
        const bool settled =
            !modulated &&
            (i > 0 || (self->previous_cutoff_modulation == 0.0f && self->previous_q_modulation == 0.0f));
        // Nothing but filtering either while the modulation holds still where the last recomputation found
        // it.
        float held_c = 0.0f;
        float held_q = 0.0f;
        if (is_steady(self, sets_in_use) &&
            (settled || (modulated && modulation_holds(self, d, in, i, frames, held_c, held_q))) &&
            recomputation_would_repeat(self, type, resp, held_c, held_q))
        {
            run_settled(self, type, resp, held_c, in[0] + i, out + i, frames - i);
            break;
        }
        if (settled && is_steady(self, sets_in_use))
        {
            const int quiet = std::min(frames - i, std::max(self->recompute_counter, 0));
            if (quiet > 0)
            {
                filter_run(self, type, resp, {in[0] + i, out + i, quiet, self->fade.current});
                self->recompute_counter -= quiet;
                i += quiet;
                continue;
            }
        }
        int n = type <= type_high_pass && self->recompute_counter > 0
                    ? take_uneventful_samples(self, d, in, i, frames)
                    : 0;
        if (n == 0)
        {
            float c = 0.0f;
            float q = 0.0f;
            if (modulated)
                modulation_at(d, in, i, c, q);
            --self->recompute_counter;
            watch_for_jump(self, c, q);
            if (self->recompute_counter < 0)
            {
                recompute(self, type, resp, c, q);
                self->recompute_counter = recompute_interval;
            }
            if (type >= type_vowel)
            {
                filter_run(self, type, resp, {in[0] + i, out + i, 1, self->fade.current});
                advance_coefficients(self, sets_in_use);
                self->fade.tick();
                ++i;
                continue;
            }
            // The sample's filtering joins the uneventful ones after it.
            n = 1 + (i + 1 < frames ? take_uneventful_samples(self, d, in, i + 1, frames) : 0);
        }
        run_stretch(self, type, resp, in[0] + i, out + i, n);
        i += n;
    }
    drive_block(out, frames, p.drive.getMidiValue());
}

int fade_length(float sample_rate)
{
    return std::max(1, static_cast<int>(sample_rate * 0.0025f));
}

void snap_knob_glides(t_zv_multimode_filter* self)
{
    const t_filter_parameters& p = self->parameters;
    self->cutoff_glide.setNow(p.cutoff.getValue());
    self->cutoff_position_glide.setNow(static_cast<float>(p.cutoff.getMidiValue()));
    self->resonance_glide.setNow(p.resonance.getValue());
    self->resonance_position_glide.setNow(static_cast<float>(p.resonance.getMidiValue()));
}

void filter_reset(t_module* record)
{
    t_zv_multimode_filter* self = filter_of(record);
    snap_knob_glides(self);
    snap_coefficients(self);
    std::fill(std::begin(self->sections), std::end(self->sections), t_section{});
    self->presence_state = 0.0f;
    self->fade.setNow(0.0f, fade_length(self->sample_rate));
    self->recompute_counter = 0;
    self->computed_from.type = -1; // compute afresh
    self->modulation_unknown = true;
    self->omega = dsp::two_pi_f * self->cutoff_glide.current / self->sample_rate;
}

void filter_parameter_changed(t_module* record, int parameter_id, int)
{
    t_zv_multimode_filter* self = filter_of(record);
    const t_filter_parameters& p = self->parameters;
    if (parameter_id == zv_filter_cutoff)
    {
        self->cutoff_glide.rampTo(p.cutoff.getValue());
        self->cutoff_position_glide.rampTo(static_cast<float>(p.cutoff.getMidiValue()));
    }
    else if (parameter_id == zv_filter_resonance)
    {
        self->resonance_glide.rampTo(p.resonance.getValue());
        self->resonance_position_glide.rampTo(static_cast<float>(p.resonance.getMidiValue()));
    }
}

// The engine hands the master's module state, which follows its record's header. Anything but another
// multimode filter has no histories to follow, so it unlinks the slave instead.
int take_master(t_module* record, void* state)
{
    t_module* master = state != nullptr ? static_cast<t_module*>(state) - 1 : nullptr;
    const bool is_filter = master != nullptr && master != record && master->type_name != nullptr &&
                           std::strcmp(master->type_name, "zv_multimode_filter") == 0;
    filter_of(record)->master = is_filter ? filter_of(master) : nullptr;
    return 0;
}

void init_parameters(t_filter_parameters& p)
{
    p.on_off.init(zv_filter_on_off, 0, 1, 1, "on_off", DisplayKind::Switch);
    p.cutoff.init(zv_filter_cutoff, 30, 22000, 1000, "cutoff", DisplayKind::Frequency);
    p.resonance.init(zv_filter_resonance, 0.1f, 120, 1.0f, "resonance", DisplayKind::PositionPercent);
    p.kbd_cutoff.init(4, 0, 4, 0, "kbd_cutoff", 1);
    p.kbd_cutoff_inv.init(5, 0, 1, 0, "kbd_cutoff_inv", 0);
    p.lfo_cutoff.init(6, 0, 4, 0, "lfo_cutoff", 1);
    p.lfo_cutoff_inv.init(7, 0, 1, 0, "lfo_cutoff_inv", 0);
    p.env_cutoff.init(8, 0, 16, 0, "env_cutoff", 1);
    p.env_cutoff_inv.init(9, 0, 1, 0, "env_cutoff_inv", 0);
    p.kbd_q.init(10, 0, 4, 0, "kbd_Q", 1);
    p.kbd_q_inv.init(11, 0, 1, 0, "kbd_Q_inv", 0);
    p.lfo_q.init(12, 0, 4, 0, "lfo_Q", 1);
    p.lfo_q_inv.init(13, 0, 1, 0, "lfo_Q_inv", 0);
    p.env_q.init(14, 0, 4, 0, "env_Q", 1);
    p.env_q_inv.init(15, 0, 1, 0, "env_Q_inv", 0);
    p.type.init(16, 0, 5, 0, "type", 0);
    p.resp.init(17, 0, 1, 1, "resp", 0);
    p.drive.init(18, 0, 6, 0, "drive", 0);
    p.slave_mode.init(19, 0, 1, 0, "slave_mode", 0);
}

void register_parameters(t_module* record, t_filter_parameters& p)
{
    Parameter* const list[] = {&p.on_off,         &p.cutoff,     &p.resonance,      &p.kbd_cutoff,
                               &p.kbd_cutoff_inv, &p.lfo_cutoff, &p.lfo_cutoff_inv, &p.env_cutoff,
                               &p.env_cutoff_inv, &p.kbd_q,      &p.kbd_q_inv,      &p.lfo_q,
                               &p.lfo_q_inv,      &p.env_q,      &p.env_q_inv,      &p.type,
                               &p.resp,           &p.drive,      &p.slave_mode};
    for (Parameter* parameter : list)
        module_add_parameter(record, parameter, 0);
}

void init_glides(t_zv_multimode_filter* self)
{
    for (t_smooth_var* glide : {&self->cutoff_glide, &self->cutoff_position_glide, &self->resonance_glide,
                                &self->resonance_position_glide})
        glide->rampLength = knob_glide_length;
    for (t_coefficient_set& set : self->sets)
    {
        for (t_smooth_var* glide : {&set.b0, &set.b1, &set.b2, &set.a0, &set.a1, &set.a2, &set.gain})
            glide->rampLength = coefficient_glide_length;
        set.a0.setNow(0.1f);
        set.gain.setNow(1.0f);
        refresh_quotients(set);
    }
    self->fade.rampLength = fade_length(self->sample_rate);
    self->computed_from.type = -1; // nothing computed yet
}

// A first-order high-pass at 3000 Hz whose gain rises to 4.1 at the top of the band.
void init_presence(t_zv_multimode_filter* self)
{
    const double k = std::tan(18849.55592153876 * 0.5 / self->sample_rate);
    const double g = 1.0 / (1.0 + k);
    self->presence_b0 = static_cast<float>(4.1 * g);
    self->presence_b1 = static_cast<float>(-4.1 * g);
    self->presence_a1 = static_cast<float>((k - 1.0) * g);
}

void install_slots(t_module* record)
{
    record->process = filter_process;
    record->destroy = record_destroy_state<t_zv_multimode_filter>;
    record->reset = filter_reset;
    record->parameter_changed = filter_parameter_changed;
    record->get_capability = record_answer_capability<master_filter>;
    record->set_capability = record_take_capability<master_filter, void, take_master>;
}

const char filter_help[] =
    R"help({{\b ZV Multimode Filter} \par This module is a variable fourth order lowpass filter (-24 dB per )help"
    R"help(\par octave): it only lets out frequency components below a {\i cutoff frequency }. )help"
    R"help(\par The resonance sets the level of the components around the cutoff )help"
    R"help(\par frequency.  The first input is the signal to filter; the second and third )help"
    R"help(\par inputs are modulation signals that vary the cutoff frequency. )help"
    R"help(\par The output is the filtered signal. \par} )help";

const t_panel_row filter_panel_rows[] = {
    {"MEDIUM_BLUE_KNOB", 14, 6, 127, zv_filter_cutoff, nullptr},
    {"MEDIUM_BLUE_KNOB", 14, 51, 127, zv_filter_resonance, nullptr},
    {"WORD", 16, 43, 127, 0, "cutofffrq"},
    {"WORD", 15, 89, 127, 0, "resonance"},
    {"WORD", 10, 129, 127, 0, "mod1"},
    {"WORD", 41, 129, 127, 0, "mod2"},
    {"WORD", 67, 112, 127, 0, "inv"},
};
// The filters' columns, every line padded to the same end.
const t_panel_style filter_panel_style{19, false, 3, 3, "\n", 2, 13};

// Recomputations come recompute_interval + 1 samples apart, or one more than the hold after a jump when
// that is shorter (a few samples at very low rates), so a block of the engine's longest size holds at most
// history_length / spacing + 1 of them; the room is that and one more, written here so that a block's first
// writes find it resident.
bool allocate_histories(t_zv_multimode_filter* self, float sample_rate, int block_size)
{
    const float hold = sample_rate * 0.005f;
    const int jump_hold = hold >= 0.0f && hold < static_cast<float>(recompute_interval)
                              ? static_cast<int>(hold)
                              : recompute_interval;
    const int spacing = std::max(1, std::min(recompute_interval, jump_hold));
    const int longest = std::max(history_length, block_size);
    const int capacity = std::min(history_length, longest / spacing + 2);
    self->histories.reset(new (std::nothrow) float[2 * static_cast<size_t>(capacity)]());
    if (self->histories == nullptr)
        return false;
    self->history_capacity = capacity;
    self->omega_history = self->histories.get();
    self->modulation_history = self->histories.get() + capacity;
    return true;
}
} // namespace

t_module* create_zv_multimode_filter(const char* line)
{
    t_zv_multimode_filter* self =
        zv_new_record<t_zv_multimode_filter>(line, input_count, 1, "zv_multimode_filter");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    install_slots(record);
    if (!allocate_histories(self, self->sample_rate, self->block_size))
    {
        module_free_tree(record);
        return nullptr;
    }
    init_glides(self);
    init_parameters(self->parameters);
    register_parameters(record, self->parameters);
    snap_knob_glides(self);
    init_presence(self);
    self->omega = dsp::two_pi_f * self->cutoff_glide.current / self->sample_rate;
    return record;
}

void register_zv_multimode_filter_type(QELTypeRepositoryFill* registry)
{
    static const t_type_message messages[] = {
        {zv_filter_cutoff, "Cutoff Frequency", "Set the cutoff frequency"},
        {zv_filter_resonance, "Resonance", "Set the resonance of the filter"},
    };
    static const char* const inlets[] = {"Input Signal", "Cutoff Modulation Input #1",
                                         "Cutoff Modulation Input #2"};
    static const char* const outlets[] = {"Output Filtered Signal"};
    zv_fill_type(registry, "Filters",
                 {"zv_multimode_filter",
                  "ZV Multimode Filter",
                  nullptr,
                  filter_help,
                  messages,
                  inlets,
                  outlets,
                  {},
                  nullptr,
                  create_zv_multimode_filter},
                 94, filter_panel_rows, filter_panel_style);
}
