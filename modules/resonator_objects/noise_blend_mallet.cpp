/*
 * Renders the strike force sample by sample: a rising trigger or a manual message calls `strike`,
 * which sets the filters and the blend and returns the height of a single impulse. The pulse
 * low-pass stretches that impulse, and the block loop multiplies it by high-passed noise mixed
 * with 1. Controls are stored in the same record and read when a strike begins, so one moved
 * during the decay waits for the next strike. Switching on or off swaps the record's process
 * function, and `mallet_reset` brings filters, flags and process function in line with the stored
 * fields.
 */
#include "modules/resonator_objects/noise_blend_mallet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/modal_random.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/resonator_objects/object_record.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
constexpr int key_width = 28;
// Just under pi, where the sine is still positive; at pi it would reach 0 and put the filters'
// poles on the unit circle. At 48000 Hz the cap lies near 22857 Hz.
constexpr float highest_w = 2.9919932f;

// Second-order filter with one delay line: `s1` and `s2` hold the last two feedback sums, not past
// inputs or outputs, so clearing these two brings it to rest.
struct t_biquad
{
    float b0, b1, b2, a1, a2, s1, s2;

    float run(float x)
    {
        const float s = x - a1 * s1 - a2 * s2;
        const float y = b0 * s + b1 * s1 + b2 * s2;
        s2 = s1;
        s1 = s;
        return y;
    }
};

struct t_blend_mallet
{
    t_module header;
    bool vn;
    float rate;
    // `struck` holds while the trigger stays high, `manual` asks for one strike at the next
    // processed sample, `noise_dirty` delays the noise filter's redesign to the next strike, and
    // `switch_pending` lets the silent process clear its buffer once.
    unsigned char on, switch_pending, noise_dirty, manual, struck;
    float blend;
    t_biquad pulse, noise;
    t_modal_random random;
    ExpFloat strength;
    LinearFloat strength_mod;
    ExpFloat stiffness;
    LinearInt force_type;
    ExpFloat stiffness_emphasis;
    LinearFloat stiffness_mod;
    LinearFloat noise_amount;
    ExpFloat noise_frequency;
    LinearInt noise_type;
    ExpFloat noise_emphasis;
    LinearFloat noise_amount_mod;

    // Maps ids 1 to 11 to the fields, so the list must follow the numbering of the enum; `trigger`
    // (12) and other ids give null.
    Parameter* parameter(int id)
    {
        Parameter* all[] = {&strength,           &strength_mod,   &stiffness,       &force_type,
                            &stiffness_emphasis, &stiffness_mod,  &noise_amount,    &noise_frequency,
                            &noise_type,         &noise_emphasis, &noise_amount_mod};
        return id >= 1 && id <= 11 ? all[id - 1] : nullptr;
    }
};

// A value as the strike uses it: a patch may store any number, the sound takes it within the range.
template <class P> float held(const P& parameter)
{
    // A NaN would pass through min and max unchanged, so a non-finite value, positive infinity
    // included, becomes the lower bound.
    const float v = parameter.value();
    return std::isfinite(v) ? std::min(std::max(v, parameter.lowerBound), parameter.upperBound)
                            : parameter.lowerBound;
}

constexpr auto self_of = record_state<t_blend_mallet>;

float held_w(const t_blend_mallet* self, float f)
{
    return std::min(f * dsp::two_pi_f / self->rate, highest_w);
}

// Low-pass with two equal poles, so the corner adds no resonance. Its gain at 0 Hz comes out as
// scale / (10 * w), which means a lower frequency gives more total force. `f` must be above 0,
// since `w` is a divisor.
void pulse_design(t_blend_mallet* self, float f)
{
    const float w = held_w(self, f);
    const float cs = std::cos(w), sn = std::sin(w);
    // The twins agree at 44100 Hz, where 0.0025 * 44100 = 110.25; at 88200 Hz the vn scale doubles
    // to 220.5 while the other stays put.
    const float scale = self->vn ? 0.0025f * self->rate : 110.25f;
    const float k = (1.0f - cs) * scale / (10.0f * w * (1.0f + sn));
    t_biquad& p = self->pulse;
    p.b1 = k;
    p.b0 = p.b2 = k / 2.0f;
    p.a1 = -2.0f * cs / (1.0f + sn);
    p.a2 = (1.0f - sn) / (1.0f + sn);
}

// High-pass whose numerator sums to 0, so constant input is removed. A larger `q` means less
// damping: a reset passes 0.5 and the redesign in `strike` 0.7, so the same frequency gives a
// slightly different corner.
void noise_design(t_blend_mallet* self, float f, float q)
{
    const float w = held_w(self, f);
    const float cs = std::cos(w), sn = std::sin(w);
    const float alpha = sn / (2.0f * q);
    t_biquad& n = self->noise;
    n.b0 = n.b2 = (1.0f + cs) / (2.0f * (1.0f + alpha));
    n.b1 = -(1.0f + cs) / (1.0f + alpha);
    n.a1 = -2.0f * cs / (1.0f + alpha);
    n.a2 = (1.0f - alpha) / (1.0f + alpha);
}

void process_normal(t_module* record, int frames);
void process_silent(t_module* record, int frames);

// Serves creation, the reset slot and the end of loading. `rate`, `vn`, `on` and the parameters
// must be set beforehand, as the filter designs and the choice of process function read them. With
// `struck` cleared, a trigger that is still high strikes again.
void mallet_reset(t_module* record)
{
    t_blend_mallet* self = self_of(record);
    self->struck = 0;
    self->switch_pending = 1;
    record->process = self->on ? process_normal : process_silent;
    noise_design(self, held(self->noise_frequency), 0.5f);
    self->noise.s1 = self->noise.s2 = 0.0f;
    self->noise_dirty = 0;
    pulse_design(self, held(self->stiffness));
    self->manual = 0;
    self->pulse.s1 = self->pulse.s2 = 0.0f;
    if (!self->vn)
        self->blend = 0.0f;
}

// Coefficients and blend of a strike; answers the impulse height.
float strike(t_blend_mallet* self, float strength_in, float stiffness_in, float noise_in, bool manual)
{
    // The input scales the set stiffness, and the product is held between 10 and 20000 Hz, so a
    // factor near 0 cannot leave a zero divisor in `pulse_design`.
    const float f =
        std::min(std::max(fast_exp2(held(self->stiffness_mod) * stiffness_in) * held(self->stiffness), 10.0f),
                 20000.0f);
    pulse_design(self, f);
    // A strike from inputs that overflowed the last one starts the filters from rest.
    if (!(std::isfinite(self->pulse.s1) && std::isfinite(self->pulse.s2)))
        self->pulse.s1 = self->pulse.s2 = 0.0f;
    if (!(std::isfinite(self->noise.s1) && std::isfinite(self->noise.s2)))
        self->noise.s1 = self->noise.s2 = 0.0f;
    if (self->noise_dirty)
    {
        noise_design(self, held(self->noise_frequency), 0.7f);
        self->noise_dirty = 0;
    }
    const float amount = held(self->noise_amount) + held(self->noise_amount_mod) * noise_in;
    if (self->vn)
    {
        // Dividing atan by pi and adding 0.5 maps the amount into 0..1. Amount 0 gives e = 0.5: a
        // manual strike blends with 0.5, a triggered one with 0.5 cubed, 0.125, so it holds less
        // noise.
        const float e = std::atan(amount) * 0.31831014f + 0.5f;
        self->blend = manual ? e : e * e * e;
    }
    else
    {
        // The middle lies at amount 0.5 here; amount 0 gives 0.25. Since atan only approaches its
        // limits, values beyond 0.05 and 0.95 snap to the ends: amount 4 gives 0.955 and becomes
        // 1.
        const float e = std::atan(2.0f * amount - 1.0f) * 0.31831014f + 0.5f;
        self->blend = e < 0.05f ? 0.0f : e > 0.95f ? 1.0f : e;
    }
    return fast_exp2(held(self->strength_mod) * strength_in) * held(self->strength);
}

void process_normal(t_module* record, int frames)
{
    t_blend_mallet* self = self_of(record);
    const float* trigger = module_get_input_buffer(record, blend_mallet::in_trigger);
    const float* strength_in = module_get_input_buffer(record, blend_mallet::in_strength);
    const float* stiffness_in = module_get_input_buffer(record, blend_mallet::in_stiffness);
    const float* noise_in = module_get_input_buffer(record, blend_mallet::in_noise_amount);
    float* out = module_get_output_buffer(record, blend_mallet::out_force);
    if (trigger == nullptr || strength_in == nullptr || stiffness_in == nullptr || noise_in == nullptr ||
        out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const float g = trigger[i];
        // Between strikes the filter is fed this instead of 0, which keeps its decaying state out
        // of the slow denormal range.
        float x = dsp::anti_denormal;
        // Strikes on the rise above 0.1 and arms again only below it: 0, 0.5, 0.5, 0, 0.5 strikes
        // at the second and fifth sample.
        if (g > 0.1f && !self->struck)
        {
            x = strike(self, strength_in[i], stiffness_in[i], noise_in[i], false);
            self->struck = 1;
        }
        else if (g < 0.1f)
            self->struck = 0;
        // Runs after the trigger test, so on a shared sample the manual strike replaces the
        // impulse and blend instead of adding to them.
        if (self->manual)
        {
            self->manual = 0;
            x = strike(self, strength_in[i], stiffness_in[i], noise_in[i], true);
        }
        const float p = self->pulse.run(x);
        // A draw of 0 becomes -1 and 16384 becomes 0. Generator and noise filter advance on every
        // sample, even with a blend of 0, so the noise is already running when a strike comes.
        const float n = (static_cast<float>(modal_random_next(self->random)) / 32768.0f - 0.5f) * 2.0f;
        const float q = self->noise.run(n);
        out[i] = (self->blend * q + (1.0f - self->blend)) * p;
    }
}

// Does its work once after a switch or reset, then returns at once and relies on the output
// staying zeroed. Resting the filters here stops an old decay from resuming when the mallet is
// turned on after a silent block.
void process_silent(t_module* record, int frames)
{
    t_blend_mallet* self = self_of(record);
    if (!self->switch_pending)
        return;
    self->pulse.s1 = self->pulse.s2 = self->noise.s1 = self->noise.s2 = 0.0f;
    self->struck = 0;
    // Only this block's own samples: the buffer may be shorter than a full block.
    float* out = module_get_output_buffer(record, blend_mallet::out_force);
    if (out != nullptr && frames > 0)
        std::memset(out, 0, sizeof(float) * static_cast<size_t>(frames));
    self->switch_pending = 0;
}

void dirty_noise(t_module* record)
{
    self_of(record)->noise_dirty = 1;
}

// A manual strike, only while the mallet is on.
void trigger(t_module* record, const t_message*, float, int v)
{
    t_blend_mallet* self = self_of(record);
    if (v == 1 && self->on)
        self->manual = 1;
}

double trigger_answer(const t_module*)
{
    return 0.0;
}

void switch_on_off(t_module* record, const t_message*, float, int v)
{
    t_blend_mallet* self = self_of(record);
    self->on = v != 0;
    record->process = self->on ? process_normal : process_silent;
    self->switch_pending = 1;
}

// Controls are MIDI positions: past them the exponential curves leave every finite range.
template <auto Field> constexpr t_parameter_row control_row(int id)
{
    return parameter_row<Field>(id).by_whole_number().clamped(0, 127).saving_number();
}

constexpr t_parameter_row mallet_rows[] = {
    control_row<&t_blend_mallet::strength>(blend_mallet::strength),
    control_row<&t_blend_mallet::strength_mod>(blend_mallet::strength_mod),
    control_row<&t_blend_mallet::stiffness>(blend_mallet::stiffness),
    control_row<&t_blend_mallet::force_type>(blend_mallet::force_type),
    control_row<&t_blend_mallet::stiffness_emphasis>(blend_mallet::stiffness_emphasis),
    control_row<&t_blend_mallet::stiffness_mod>(blend_mallet::stiffness_mod),
    control_row<&t_blend_mallet::noise_amount>(blend_mallet::noise_amount),
    control_row<&t_blend_mallet::noise_frequency>(blend_mallet::noise_frequency).on_change(dirty_noise),
    control_row<&t_blend_mallet::noise_type>(blend_mallet::noise_type).on_change(dirty_noise),
    control_row<&t_blend_mallet::noise_emphasis>(blend_mallet::noise_emphasis),
    control_row<&t_blend_mallet::noise_amount_mod>(blend_mallet::noise_amount_mod),
    t_object_switch<t_blend_mallet, &t_blend_mallet::on, key_width>::row(blend_mallet::on_off, switch_on_off),
    hook_row(blend_mallet::trigger).setting_with(trigger).answering_with(trigger_answer),
};

const int reported_after_load[] = {
    blend_mallet::strength,       blend_mallet::strength_mod,       blend_mallet::stiffness,
    blend_mallet::force_type,     blend_mallet::stiffness_emphasis, blend_mallet::stiffness_mod,
    blend_mallet::noise_amount,   blend_mallet::noise_frequency,    blend_mallet::noise_type,
    blend_mallet::noise_emphasis, blend_mallet::noise_amount_mod,   blend_mallet::on_off,
    blend_mallet::trigger};

// `after_loading` matters because the switch row loads its field without touching the process
// function; `mallet_reset` then installs the matching one and redesigns both filters from the
// loaded values.
constexpr t_parameter_table mallet_table = parameter_table(mallet_rows)
                                               .reading_messages(reading_finite_positions)
                                               .answering(rounding_position, refusal_untouched, false)
                                               .key_field(key_width, true)
                                               .after_loading(mallet_reset)
                                               .reporting(reported_after_load)
                                               .reading_names_in_place();

t_module* make_mallet(const char* line, const char* type_name, bool vn)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    // Read only to step past it, so that `module_new_record` goes on at the right place in the
    // line.
    reader.blockSize();
    t_blend_mallet* self = module_new_record<t_blend_mallet>(reader, 4, 1, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    object_record_install<t_blend_mallet>(record);
    parameter_table_install<mallet_table>(record);
    record->reset = mallet_reset;
    self->vn = vn;
    self->rate = rate;
    // Each exponential control has a lower bound above 0; `held` passes that bound on, which keeps
    // the filter designs away from a frequency of 0.
    self->strength.init(blend_mallet::strength, 0.001f, 1, 0.1f, "strenght", DisplayKind::Plain);
    self->strength_mod.init(blend_mallet::strength_mod, -3, 3, 0, "strenght_mod", DisplayKind::Plain);
    self->stiffness.init(blend_mallet::stiffness, 2, 5000, 500, "stiffness", DisplayKind::Plain);
    self->force_type.init(blend_mallet::force_type, 0, 2, 0, "force_type", DisplayKind::Plain);
    self->stiffness_emphasis.init(blend_mallet::stiffness_emphasis, 0.5f, 10, 1, "stiffness_emphasis",
                                  DisplayKind::Plain);
    self->stiffness_mod.init(blend_mallet::stiffness_mod, -1.5f, 1.5f, 0, "stiffness_mod",
                             DisplayKind::Plain);
    self->noise_amount.init(blend_mallet::noise_amount, -4, 4, 0, "noise_amount", DisplayKind::Plain);
    self->noise_frequency.init(blend_mallet::noise_frequency, 250, 25000, 1000, "noise_frequency",
                               DisplayKind::Plain);
    self->noise_type.init(blend_mallet::noise_type, 0, 2, 0, "noise_type", DisplayKind::Plain);
    self->noise_emphasis.init(blend_mallet::noise_emphasis, 0.5f, 10, 1, "noise_emphasis",
                              DisplayKind::Plain);
    self->noise_amount_mod.init(blend_mallet::noise_amount_mod, -3, 3, 0, "noise_amount_mod",
                                DisplayKind::Plain);
    for (int id = blend_mallet::strength; id <= blend_mallet::noise_amount_mod; ++id)
        module_add_parameter(record, self->parameter(id), 0);
    // Set before the reset, which chooses the process function by it.
    self->on = 1;
    mallet_reset(record);
    return record;
}
} // namespace

t_module* create_qel_mallet(const char* line)
{
    return make_mallet(line, "qel_mallet", false);
}

t_module* create_vn_mallet(const char* line)
{
    return make_mallet(line, "vn_mallet", true);
}

void noise_blend_mallet_seed(t_module* record, unsigned seed)
{
    modal_random_seed(self_of(record)->random, seed);
}
