/*
 * Builds and runs seven resonant filters on one record type, the kind chosen at creation picking
 * the block handler, the single-sample handler and the parameter rows that apply. Messages and
 * loaded text do not touch the coefficients: they set targets for two glides, of ω and of damping,
 * and the handlers advance those glides at every 12th sample and derive the pole pair from them.
 * Between updates the pair is held while the recursion runs on the last input and outputs kept in
 * the record. Answers and saved text come from the targets or the stored settings, so they do not
 * depend on how far a glide has run.
 */
#include "modules/analog_filters/second_order.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modules/analog_filters/filter_ids.h"
#include "modules/analog_filters/resonator.h"

namespace
{
// The value indexes `filter_types`, so a new kind needs its row at the same place there, and a
// decision in `is_voltage_controlled` and `is_band_pass`.
enum t_filter_kind
{
    kind_lowpass2,
    kind_bandpass2,
    kind_sbandpass2,
    kind_vlowpass2,
    kind_vhighpass2,
    kind_vlowpass4,
    kind_vbandpass2,
};

struct t_resonant_filter
{
    // Creation hands out the address of this member as the module, and `filter_of` leads from it
    // back to the whole state.
    t_module header;
    t_filter_kind kind;
    float sampling_rate;
    float cutoff; // Hz, for the types that keep it
    // The glide of ω in radians per sample, before modulation; the limit of 0.9π is applied when
    // coefficients are computed, not to the value kept here.
    t_smooth_var frequency;
    t_smooth_var damping;
    // The coefficients of the last update, held until the next one; the two sections of a
    // fourth-order kind share them.
    t_pole_pair pair;
    // The previous input and the last two outputs of the first section.
    float x1;
    float y1;
    float y2;
    // The second section of `bandpass2`'s block handler and of `vlowpass4`.
    float y1b;
    float y2b;
    // Modulation depths in octaves per unit of the inputs 2 and 3; `d2` is negative while the
    // inverter is on.
    float d1;
    float d2;
    // Kept apart from `d2` so that the inversion is remembered while the second depth is 0, which
    // has no usable sign.
    float sign;
    int countdown;
};

constexpr auto filter_of = record_state<t_resonant_filter>;

// Decides at creation between three inputs and one, and later whether the modulation and inverter
// rows apply.
bool is_voltage_controlled(t_filter_kind kind)
{
    return kind == kind_vlowpass2 || kind == kind_vhighpass2 || kind == kind_vlowpass4 ||
           kind == kind_vbandpass2;
}

// The types whose frequency is a centre, kept as ω only.
bool is_band_pass(t_filter_kind kind)
{
    return kind == kind_bandpass2 || kind == kind_sbandpass2 || kind == kind_vbandpass2;
}

float held_omega(float omega)
{
    // The comparison is negated so that a NaN, which fails it, also ends at 0 rather than reaching
    // the coefficients.
    if (!(omega > 0.0f))
        return 0.0f;
    return omega < highest_omega ? omega : highest_omega;
}

bool advance_glides(t_resonant_filter* f)
{
    // Both glides are stepped before the results are combined; written as one `||` expression, a
    // moving frequency would keep the damping from advancing.
    const bool frequency_moved = f->frequency.tick();
    const bool damping_moved = f->damping.tick();
    return frequency_moved || damping_moved;
}

// The update of the voltage-controlled types, with the modulation inputs as they stand at this sample.
void modulated_update(t_resonant_filter* f, float m1, float m2)
{
    // The result is not needed: the modulation inputs can move the cutoff while both glides rest,
    // so the pair is recomputed at each update.
    advance_glides(f);
    // The depths add up in octaves: with m1 at 0.5, d1 at 2 and m2 at 0, the exponent is 1 and ω
    // doubles, then is held at 0.9π.
    const float omega = held_omega(f->frequency.current * fast_exp2(m1 * f->d1 + m2 * f->d2));
    f->pair = resonator_coefficients(omega, f->damping.current, f->kind == kind_vbandpass2);
}

struct t_ports
{
    const float* in;
    const float* m1;
    const float* m2;
    float* out;
};

// False when a needed buffer is missing, and the handlers then return without touching output or
// state. Kinds with one input get the signal buffer in place of both modulation buffers, so the
// same null check serves them.
bool get_ports(t_module* record, t_ports& ports)
{
    ports.in = module_get_input_buffer(record, filter_in_signal);
    ports.m1 = record->input_count >= filter_in_modulation1
                   ? module_get_input_buffer(record, filter_in_modulation1)
                   : ports.in;
    ports.m2 = record->input_count >= filter_in_modulation2
                   ? module_get_input_buffer(record, filter_in_modulation2)
                   : ports.in;
    ports.out = module_get_output_buffer(record, filter_out_signal);
    return ports.in != nullptr && ports.m1 != nullptr && ports.m2 != nullptr && ports.out != nullptr;
}

void lowpass2_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    // The state runs in locals through the block and is written back at the end; an early exit
    // from the loop would lose it.
    float x1 = f->x1, y1 = f->y1, y2 = f->y2;
    for (int n = 0; n < frames; ++n)
    {
        if (update_due(f->countdown))
        {
            settle_state(y1, y2);
            // With both glides at rest the pair is still valid, so the exponential and cosine are
            // skipped. This relies on creation having computed the first pair.
            if (advance_glides(f))
                f->pair = resonator_coefficients(f->frequency.current, f->damping.current, false);
        }
        const float y = f->pair.gain * x1 - f->pair.b1 * y1 - f->pair.b2 * y2;
        y2 = y1;
        y1 = y;
        // The input is taken after `y` is formed, which makes the filter answer one sample late,
        // and before the output is written, so the two buffers may be the same.
        x1 = p.in[n];
        p.out[n] = y;
    }
    f->x1 = x1, f->y1 = y1, f->y2 = y2;
}

// The block form limits the centre to 0.9π and recomputes at every update.
void bandpass2_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    float x1 = f->x1, y1 = f->y1, y2 = f->y2, y1b = f->y1b, y2b = f->y2b;
    for (int n = 0; n < frames; ++n)
    {
        if (update_due(f->countdown))
        {
            settle_state(y1, y2);
            settle_state(y1b, y2b);
            // The result is ignored here, as the pair is recomputed whether or not a glide moved.
            advance_glides(f);
            f->pair = resonator_coefficients(held_omega(f->frequency.current), f->damping.current, true);
        }
        const float a = f->pair.gain, b1 = f->pair.b1, b2 = f->pair.b2;
        const float x = p.in[n];
        // A band-pass section works on the difference of successive inputs, so a constant input
        // gives nothing. `held_ringing` may also scale `y1`, which the next statement reads.
        const float s =
            held_ringing(a * (x - x1) - b1 * y1 - b2 * y2 + dsp::anti_denormal, y1, band_pass_ringing_limit);
        // Until the shift below, `y1` is the first section's previous output and thus the second
        // section's previous input; shifting earlier would turn `s - y1` into 0.
        const float y = held_ringing(a * (s - y1) - b1 * y1b - b2 * y2b + dsp::anti_denormal, y1b,
                                     band_pass_pair_ringing_limit);
        y2 = y1;
        y1 = s;
        x1 = x;
        y2b = y1b;
        y1b = y;
        p.out[n] = y;
    }
    f->x1 = x1, f->y1 = y1, f->y2 = y2, f->y1b = y1b, f->y2b = y2b;
}

// One band-pass section; the guard is added by the block forms only.
float band_pass_step(t_resonant_filter* f, float x, float guard)
{
    // The state is worked on in the record itself, so block and single-sample calls can alternate
    // without a write-back. `y1` may be scaled here and has to move into `y2` after that.
    const float y = held_ringing(f->pair.gain * (x - f->x1) - f->pair.b1 * f->y1 - f->pair.b2 * f->y2 + guard,
                                 f->y1, band_pass_ringing_limit);
    f->y2 = f->y1;
    f->y1 = y;
    f->x1 = x;
    return y;
}

// The per-sample forms of the one-section band-passes add no guard.
template <bool Guarded> float band_pass_guard()
{
    return Guarded ? dsp::anti_denormal : 0.0f;
}

// Counts no updates and advances no glides: the pair made at creation serves for the whole life of
// the filter.
template <bool Guarded> void sbandpass2_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    for (int n = 0; n < frames; ++n)
        p.out[n] = band_pass_step(f, p.in[n], band_pass_guard<Guarded>());
}

template <bool Guarded> void vbandpass2_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    for (int n = 0; n < frames; ++n)
    {
        if (update_due(f->countdown))
        {
            settle_state(f->y1, f->y2);
            // Modulation is read at the update samples alone; what the two inputs do in the 11
            // samples between has no effect.
            modulated_update(f, p.m1[n], p.m2[n]);
        }
        p.out[n] = band_pass_step(f, p.in[n], band_pass_guard<Guarded>());
    }
}

// `vlowpass2` and `vhighpass2`: one low-pass section; the high-pass hears the input minus it.
template <bool high_pass> void vfilter2_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    float x1 = f->x1, y1 = f->y1, y2 = f->y2;
    for (int n = 0; n < frames; ++n)
    {
        if (update_due(f->countdown))
        {
            settle_state(y1, y2);
            modulated_update(f, p.m1[n], p.m2[n]);
        }
        const float y =
            held_ringing(f->pair.gain * x1 - f->pair.b1 * y1 - f->pair.b2 * y2, y1, low_pass_ringing_limit);
        y2 = y1;
        y1 = y;
        x1 = p.in[n];
        // `x1` already holds the current input here, so the high-pass is this sample's input minus
        // this sample's low-pass output.
        p.out[n] = high_pass ? x1 - y : y;
    }
    f->x1 = x1, f->y1 = y1, f->y2 = y2;
}

// Two low-pass sections; the second takes the first's output of the previous sample.
void vlowpass4_process(t_module* record, int frames)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    float x1 = f->x1, y1 = f->y1, y2 = f->y2, y1b = f->y1b, y2b = f->y2b;
    for (int n = 0; n < frames; ++n)
    {
        if (update_due(f->countdown))
        {
            settle_state(y1, y2);
            settle_state(y1b, y2b);
            modulated_update(f, p.m1[n], p.m2[n]);
        }
        const float g = f->pair.gain, b1 = f->pair.b1, b2 = f->pair.b2;
        // The second section goes first because it needs `y1` before the first section replaces
        // it. An input sample therefore reaches the output two samples later: one step to enter
        // `y`, another to enter `yb`.
        const float yb = held_ringing(g * y1 - b1 * y1b - b2 * y2b, y1b, low_pass_pair_ringing_limit);
        y2b = y1b;
        y1b = yb;
        const float y = held_ringing(g * x1 - b1 * y1 - b2 * y2, y1, low_pass_ringing_limit);
        y2 = y1;
        y1 = y;
        x1 = p.in[n];
        p.out[n] = yb;
    }
    f->x1 = x1, f->y1 = y1, f->y2 = y2, f->y1b = y1b, f->y2b = y2b;
}

// The per-sample form of `bandpass2` runs one section, without the guard, and recomputes only when a glide
// moved.
void bandpass2_tick(t_module* record)
{
    t_resonant_filter* f = filter_of(record);
    t_ports p{};
    if (!get_ports(record, p))
        return;
    if (update_due(f->countdown))
    {
        // Just the first section is settled, as this form neither reads nor changes `y1b` and
        // `y2b`.
        settle_state(f->y1, f->y2);
        if (advance_glides(f))
            f->pair = resonator_coefficients(held_omega(f->frequency.current), f->damping.current, true);
    }
    p.out[0] = band_pass_step(f, p.in[0], 0.0f);
}

// ---- Settings ----

float depth_from_position(float v)
{
    return static_cast<float>((std::exp(0.02166084939 * v) - 1.0) * 0.3333333333);
}

// d2 always carries the sign.
void set_inverted(t_resonant_filter* f, bool inverted)
{
    f->sign = inverted ? -1.0f : 1.0f;
    // Flips `d2` just when its sign disagrees, so repeating a message changes nothing: 0.5
    // inverted twice is -0.5 both times.
    if ((inverted && f->d2 > 0.0f) || (!inverted && f->d2 < 0.0f))
        f->d2 = -f->d2;
}

// Keeps the value in Hz for answers and saving, and sends the glide to the matching ω: 1000 Hz at
// a rate of 48000 becomes about 0.131.
void set_cutoff_hz(t_resonant_filter* f, float cutoff)
{
    f->cutoff = cutoff;
    f->frequency.glideTo(static_cast<float>(dsp::two_pi * cutoff / f->sampling_rate),
                         t_smooth_var::restart_if_not_finite);
}

constexpr auto filter_view = record_view<t_resonant_filter>;

bool modulated(const t_module* record)
{
    return is_voltage_controlled(filter_view(record)->kind);
}

// The low-pass and high-pass kinds write their depths under "modulation1" and "modulation2", the
// band-pass under "mod1" and "mod2"; this and `short_keys` pick the row, and both are false for
// kinds without modulation.
bool long_keys(const t_module* record)
{
    return modulated(record) && filter_view(record)->kind != kind_vbandpass2;
}

bool short_keys(const t_module* record)
{
    return filter_view(record)->kind == kind_vbandpass2;
}

// Ten octaves over 127 positions, starting from 16 Hz: 0 is 16 Hz, 63.5 is 512 Hz, 127 is 16384
// Hz. The band-pass branch folds 2π · 16 into one constant, as it stores no Hz.
void set_frequency(t_module* record, const t_message*, float v, int)
{
    t_resonant_filter* f = filter_of(record);
    if (is_band_pass(f->kind))
        f->frequency.glideTo(
            static_cast<float>(fast_exp2(v * 0.07874016f) * 100.53096491487338 / f->sampling_rate),
            t_smooth_var::restart_if_not_finite);
    else
        set_cutoff_hz(f, 16.0f * fast_exp2(v * 0.07874016f));
}

// The inverse of `set_frequency`, 12.7 positions to the octave. For 1024 Hz that is six octaves or
// 76.2, and the added 0.5 makes 76.7, which truncates to 76. The band-pass branch uses the glide's
// target, so a query during a glide gives the position that was set.
double frequency_position(const t_module* record)
{
    const t_resonant_filter* f = filter_view(record);
    if (is_band_pass(f->kind))
        return std::log(static_cast<double>(f->sampling_rate) * f->frequency.target * 0.009947183943243459) *
                   18.322227019289834 +
               0.5;
    return std::log(f->cutoff * 0.0625) * 12.7 * 1.4426950408889634 + 0.5;
}

// The text means different things by kind: Hz for the low-pass and high-pass kinds, a fraction of
// the sampling rate for the band-passes, where 0.25 gives ω = π/2. A band-pass patch loaded at
// another rate therefore shifts its centre in Hz.
void load_frequency(t_module* record, const std::string& text)
{
    t_resonant_filter* f = filter_of(record);
    const float value = record_text_float(text);
    if (is_band_pass(f->kind))
        f->frequency.glideTo(static_cast<float>(dsp::two_pi * value), t_smooth_var::restart_if_not_finite);
    else
        set_cutoff_hz(f, value);
}

// The centre of the band-pass types is saved as a fraction of the sampling rate.
void save_frequency(const t_module* record, std::ostream& out, const char* indent)
{
    const t_resonant_filter* f = filter_view(record);
    // Dividing the target by 2π undoes the factor in `load_frequency`; the two have to change
    // together.
    const float saved =
        is_band_pass(f->kind) ? static_cast<float>(f->frequency.target * 0.15915494309189535) : f->cutoff;
    record_write_float(out, indent, "cutoff", 14, saved, true);
}

// The band-pass answers truncate where the others round.
double answer_rounding(const t_resonant_filter* f)
{
    return is_band_pass(f->kind) ? 0.0 : 0.5;
}

// Points the parameter row at the glide's target rather than its current value, so the row sees
// the setting even while the glide is under way.
void* damping_target(t_module* record)
{
    return &filter_of(record)->damping.target;
}

void set_damping(t_module* record, const t_message*, float v, int)
{
    // Position 64 gives 0.4961 squared times 0.99 plus 0.0001, about 0.2437.
    filter_of(record)->damping.glideTo(held_damping(damping_from_position(v)),
                                       t_smooth_var::restart_if_not_finite);
}

// The lowest damping in single precision lies just below 0.0001; it answers the top position.
double damping_position(const t_module* record)
{
    const t_resonant_filter* f = filter_view(record);
    // Undoes `damping_from_position`: 0.2437 leads back to 64. Without the `fmax`, a target just
    // under 0.0001 would put a negative number under the root and answer NaN.
    return (1.0 - std::sqrt(std::fmax(static_cast<double>(f->damping.target) - 0.0001, 0.0) * 1.010101)) *
               127.0 +
           answer_rounding(f);
}

// The text holds the damping itself, not a position; it is held in range, and a NaN becomes the
// lowest damping.
void load_damping(t_module* record, const std::string& text)
{
    filter_of(record)->damping.glideTo(held_damping(record_text_float(text)),
                                       t_smooth_var::restart_if_not_finite);
}

double depth_position(float depth, const t_resonant_filter* f)
{
    // The inverse of `depth_from_position`: a depth of 1 gives ln 4 · 46.166 = 64. The magnitude
    // is taken because the sign of `d2` is answered by the inverter row, and a negative depth
    // could leave the logarithm without a value.
    return std::log(3.0000000003 * std::fabs(depth) + 1.0) * 46.16624131377149 +
           (f->kind == kind_vbandpass2 ? 0.0 : 0.5);
}

double first_depth_position(const t_module* record)
{
    return depth_position(filter_view(record)->d1, filter_view(record));
}

void set_second_depth(t_module* record, const t_message*, float v, int)
{
    t_resonant_filter* f = filter_of(record);
    // The position gives just the size of the depth; multiplying by `sign` keeps an inversion that
    // was set earlier.
    f->d2 = f->sign * depth_from_position(v);
}

double second_depth_position(const t_module* record)
{
    return depth_position(filter_view(record)->d2, filter_view(record));
}

void set_inversion(t_module* record, const t_message*, float v, int)
{
    set_inverted(filter_of(record), v != 0.0f);
}

double inversion_position(const t_module* record)
{
    return filter_view(record)->sign < 0.0f ? 1.0 : 0.0;
}

// Text and message use opposite conventions: the text carries the sign, so 1 means not inverted
// and -1 inverted, while a message of 1 inverts.
void load_inversion(t_module* record, const std::string& text)
{
    set_inverted(filter_of(record), record_text_float(text) < 0.0f);
}

// Both depths have two rows with the same message id but different keys; the conditions exclude
// each other, so a given kind matches at most one of them.
constexpr t_parameter_row filter_rows[] = {
    hook_row(filter_cutoff, "cutoff")
        .setting_with(set_frequency)
        .answering_with(frequency_position)
        .loading_with(load_frequency)
        .saving_with(save_frequency),
    field_row(row_float, filter_resonance, "resonance", damping_target)
        .setting_with(set_damping)
        .answering_with(damping_position)
        .loading_with(load_damping),
    float_row<&t_resonant_filter::d1>(filter_modulation1, "modulation1")
        .converted(depth_from_position, nullptr)
        .answering_with(first_depth_position)
        .only_when(long_keys),
    float_row<&t_resonant_filter::d1>(filter_modulation1, "mod1")
        .converted(depth_from_position, nullptr)
        .answering_with(first_depth_position)
        .only_when(short_keys),
    float_row<&t_resonant_filter::d2>(filter_modulation2, "modulation2")
        .setting_with(set_second_depth)
        .answering_with(second_depth_position)
        .only_when(long_keys),
    float_row<&t_resonant_filter::d2>(filter_modulation2, "mod2")
        .setting_with(set_second_depth)
        .answering_with(second_depth_position)
        .only_when(short_keys),
    float_row<&t_resonant_filter::sign>(filter_inverter, "inv")
        .setting_with(set_inversion)
        .answering_with(inversion_position)
        .loading_with(load_inversion)
        .only_when(modulated),
};

// The key width of 14 is repeated in `save_frequency`, which writes its own line; change both to
// keep the saved columns aligned.
constexpr t_parameter_table filter_table = parameter_table(filter_rows)
                                               .reading_messages(reading_finite_positions)
                                               .answering(rounding_position, refusal_untouched, true)
                                               .key_field(14, true);

// The next note starts from rest; the settings and their glides stay.
void filter_reset(t_module* record)
{
    t_resonant_filter* f = filter_of(record);
    // The pole pair and the update countdown also stay, so the filter goes on with its present
    // coefficients.
    f->x1 = f->y1 = f->y2 = f->y1b = f->y2b = 0.0f;
}

struct t_filter_type
{
    const char* name;
    void (*process)(t_module*, int);
    void (*tick)(t_module*);
};

// In the order of `t_filter_kind`. The single-sample column differs from the block one where the
// band-passes drop the guard, and `bandpass2` has a handler of its own.
const t_filter_type filter_types[] = {
    {"lowpass2", lowpass2_process, record_tick_by_process<lowpass2_process>},
    {"bandpass2", bandpass2_process, bandpass2_tick},
    {"sbandpass2", sbandpass2_process<true>, record_tick_by_process<sbandpass2_process<false>>},
    {"vlowpass2", vfilter2_process<false>, record_tick_by_process<vfilter2_process<false>>},
    {"vhighpass2", vfilter2_process<true>, record_tick_by_process<vfilter2_process<true>>},
    {"vlowpass4", vlowpass4_process, record_tick_by_process<vlowpass4_process>},
    {"vbandpass2", vbandpass2_process<true>, record_tick_by_process<vbandpass2_process<false>>},
};

t_module* create_filter(const char* line, t_filter_kind kind)
{
    CreationLine creation(line);
    // The line is read front to back, so these two calls have to stay in this order.
    const float frequency = creation.number();
    const float resonance = creation.number();
    const t_filter_type& type = filter_types[kind];
    t_resonant_filter* f = module_new_record_at_rate<t_resonant_filter>(
        creation, is_voltage_controlled(kind) ? 3 : 1, 1, type.name);
    if (f == nullptr)
        return nullptr;
    f->kind = kind;
    if (!is_band_pass(kind))
        f->cutoff = frequency;
    // Both glides start at their targets, so a new filter sounds at its setting at once; later
    // changes take 100 updates of 12 samples, 25 ms at 48 kHz.
    f->frequency.setNow(static_cast<float>(dsp::two_pi * frequency / f->sampling_rate), glide_length);
    // `sbandpass2` gives its damping directly; the others give a resonance, where 0.001 becomes
    // 0.9901 and 25.001 becomes 0.4951.
    f->damping.setNow(held_damping(kind == kind_sbandpass2 ? resonance : damping_from_resonance(resonance)),
                      glide_length);
    // Needed before the first sample: `lowpass2` and the single-sample `bandpass2` recompute just
    // when a glide moves, and `sbandpass2` has no update at all.
    f->pair = resonator_coefficients(f->frequency.current, f->damping.current, is_band_pass(kind));
    f->sign = 1.0f;
    f->countdown = update_countdown_start;
    t_module* record = &f->header;
    record->tick = type.tick;
    record->process = type.process;
    // Frequencies keep the old rate's ω until the next cutoff message or load.
    record->set_sampling_rate =
        record_keep_positive_rate<t_resonant_filter, &t_resonant_filter::sampling_rate>;
    record->reset = filter_reset;
    if (kind != kind_sbandpass2)
        parameter_table_install<filter_table>(record);
    else
    {
        // The static band-pass takes no setting after it is made.
        record->set_parameter = module_ignore_message;
        record->get_parameter = parameter_table_get_slot<filter_table>;
    }
    return record;
}
} // namespace

t_module* create_lowpass2(const char* line)
{
    return create_filter(line, kind_lowpass2);
}

t_module* create_bandpass2(const char* line)
{
    return create_filter(line, kind_bandpass2);
}

t_module* create_sbandpass2(const char* line)
{
    return create_filter(line, kind_sbandpass2);
}

t_module* create_vlowpass2(const char* line)
{
    return create_filter(line, kind_vlowpass2);
}

t_module* create_vhighpass2(const char* line)
{
    return create_filter(line, kind_vhighpass2);
}

t_module* create_vlowpass4(const char* line)
{
    return create_filter(line, kind_vlowpass4);
}

// Counts as both voltage-controlled and band-pass: it has three inputs, and its centre is kept as
// ω and saved as a fraction of the rate.
t_module* create_vbandpass2(const char* line)
{
    return create_filter(line, kind_vbandpass2);
}
