/*
 * Plays two struck objects sample by sample, splitting slow control work from the audio path.
 * Parameter messages only mark the record dirty; the next block copies the values into ramps and
 * pending choices, and a control tick every tenth sample moves the ramps and raises flags for what
 * changed. In each sample the damper gate may add flags of its own, after which object A and then
 * object B consume theirs in a fixed order: rebuild, decay, strike point, coefficients. The
 * high-passed force then drives the objects as the latched topology says. Object B's pass also
 * sets the impedance ratio that the output stage reads.
 */
#include "modules/resonator_objects/qel_resonator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/modal_random.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/text/creation_line.h"
#include "modules/resonator_objects/object_record.h"
#include "modules/resonator_objects/resonator_object.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{
// Counted in control ticks, not samples: 400 ticks of 10 samples make a glide of 4000 samples,
// about 91 ms at 44100 Hz.
constexpr int ramp_steps = 400;
constexpr int smoother_count = 13;

// These values index the smoothers array, so smoother_count must equal their number. The four
// partials stay last and adjacent, because smoothed_source and rebuild reach them by arithmetic
// from s_f1.
enum t_smoother : int
{
    s_frequency,
    s_frequency_mod,
    s_impedance,
    s_imp_freq,
    s_imp_mod,
    s_decay,
    s_damped,
    s_decay_mod,
    s_tone,
    s_f1,
    s_f2,
    s_f3,
    s_f4,
};

// One linear glide. start_block sets its target and step, and control_tick moves it.
struct t_smoother_state
{
    float current;
    float target;
    float step;
    int remaining;
    // Glide length in ticks. While it is 0, start_block jumps to a new value instead of gliding.
    int length;
    // The value of the latest tick, which the rest of the code reads through effective().
    // Comparing it with current is how control_tick detects a change.
    double effective;
};

struct t_object_parameters
{
    LinearFloat frequency, frequency_mod, impedance, imp_freq, imp_mod;
    ExpFloat decay, damped;
    LinearFloat decay_mod, tone;
    ExpFloat exci_x, exci_error;
    LinearFloat exci_mod_v, exci_mod_k;
    ExpFloat ratio;
    LinearInt type, quality;
    ExpFloat manual[4];
};

struct t_strike_settings
{
    double x, error, mod_v, mod_k;
};

// Working state of one object between the parameters and the resonator. The flags are raised by
// ticks, strikes and damping steps, and are cleared in qel_process once acted upon.
struct t_object_control
{
    // The choices asked for. The ones in force are the object's own code and quality, and a
    // difference between them triggers a rebuild at a tick.
    int pending_code, pending_quality;
    t_smoother_state smoothers[smoother_count];
    // previous holds the settings of the last strike, so that a strike can tell whether the strike
    // point may have moved.
    t_strike_settings settings, previous;
    // The decay before pitch modulation. It follows the damper, while the s_decay smoother keeps
    // the undamped value.
    float decay_current, decay_target, decay_step;
    int damping_left;
    // Flags of the current sample.
    bool rebuild, frequency_changed, decay_changed, coefficients, amplitudes, manual_changed;
};

struct t_qel_resonator
{
    t_module header;
    float rate;
    bool dirty, snap;
    // pending_topology is what the parameter asks for. topology is what plays, and it changes only
    // at a control tick.
    int pending_topology, topology;
    int tick_counter, damping_counter;
    int damper_state;
    // High-pass coefficients and its two state values, shared by both objects because they receive
    // the same force.
    double hp_b0, hp_k1, hp_k2, hp_a1, hp_a2, hp_w1, hp_w2;
    // Number of damping steps from free to damped decay; a step falls on every eleventh sample.
    int ramp_length;
    float ramp_inverse;
    float impedance_ratio;
    t_modal_random random;
    LinearInt topologie;
    t_object_parameters p[2];
    t_object_control c[2];
    t_resonator_object o[2];
};

constexpr auto self_of = record_state<t_qel_resonator>;

constexpr auto view_of = record_view<t_qel_resonator>;

// The four-state damper tracker: 0 rising edge, 1 held, 2 falling edge, 3 released.
int damper_update(int state, float x)
{
    // Anything not above 0.1, NaN included, counts as released. Each edge state lasts one sample:
    // from state 3, the gate values 0, 0.5, 0.5, 0 give 3, 0, 1, 2.
    if (static_cast<double>(x) > 0.1)
        return state == 0 || state == 1 ? 1 : 0;
    return state == 0 || state == 1 ? 2 : 3;
}

float smoothed_source(const t_object_parameters& p, int k)
{
    switch (k)
    {
    case s_frequency:
        return p.frequency.value();
    case s_frequency_mod:
        return p.frequency_mod.value();
    case s_impedance:
        return p.impedance.value();
    case s_imp_freq:
        return p.imp_freq.value();
    case s_imp_mod:
        return p.imp_mod.value();
    case s_decay:
        return p.decay.value();
    case s_damped:
        return p.damped.value();
    case s_decay_mod:
        return p.decay_mod.value();
    case s_tone:
        return p.tone.value();
    default:
        // Only s_f1 to s_f4 may arrive here; s_f3, for example, reads manual[2].
        return p.manual[k - s_f1].value();
    }
}

void init_object_parameters(t_object_parameters& p, int offset, bool b)
{
    const char* suffix = b ? "_b" : "_a";
    auto named = [suffix](const char* stem) { return std::string(stem) + suffix; };
    p.frequency.init(qel_frequency + offset, -4, 4, 0, named("frequency").c_str(), DisplayKind::Plain);
    p.frequency_mod.init(qel_frequency_mod + offset, -1, 1, 1, named("frequency_mod").c_str(),
                         DisplayKind::Plain);
    p.impedance.init(qel_impedance + offset, -6, 6, 0, named("impedance").c_str(), DisplayKind::Plain);
    p.imp_freq.init(qel_imp_freq + offset, -2, 2, 0, named("imp_freq").c_str(), DisplayKind::Plain);
    p.imp_mod.init(qel_imp_mod + offset, -1.5f, 1.5f, 0, named("imp_mod").c_str(), DisplayKind::Plain);
    // The decay ranges differ between the objects: A goes from 0.005 to 100, B from 0.0005 to 35.
    if (b)
        p.decay.init(qel_object_b + qel_decay, 0.0005f, 35, 1, "decay_b", DisplayKind::Plain);
    else
        p.decay.init(qel_decay, 0.005f, 100, 1, "decay_a", DisplayKind::Plain);
    p.damped.init(qel_damped + offset, 0.001f, 1, 1, named("decay0_damped").c_str(), DisplayKind::Plain);
    p.decay_mod.init(qel_decay_mod + offset, -2, 2, 0, named("decay0_mod").c_str(), DisplayKind::Plain);
    p.tone.init(qel_tone + offset, -3, 1, -1, named("tone").c_str(), DisplayKind::Plain);
    p.exci_x.init(qel_exci_x + offset, 0.03f, 0.5f, 0.29f, named("exci_x").c_str(), DisplayKind::Plain);
    // The one id that does not follow the offset: A uses 40 and B uses 239, where the offset would
    // give 240.
    p.exci_error.init(b ? qel_exci_error_b : qel_exci_error_a, 0.01f, 0.99f, 0.01f,
                      named("exci_error").c_str(), DisplayKind::Plain);
    p.exci_mod_v.init(qel_exci_mod_v + offset, -1, 1, 0, named("exci_mod_v").c_str(), DisplayKind::Plain);
    p.exci_mod_k.init(qel_exci_mod_k + offset, -1, 1, 0, named("exci_mod_k").c_str(), DisplayKind::Plain);
    p.ratio.init(qel_ratio + offset, 1, 20, 1.5f, named("ratio").c_str(), DisplayKind::Plain);
    // The type starts at the object's first button: a string.
    p.type.init(qel_type + offset, 0, 1024, static_cast<float>(qel_first_type_button + offset),
                named("type").c_str(), DisplayKind::Plain);
    p.quality.init(qel_quality + offset, 0, 1024, 0, named("quality").c_str(), DisplayKind::Plain);
    for (int i = 0; i < 4; ++i)
        p.manual[i].init(qel_manual_f1 + i + offset, 1, 100, 1,
                         (std::string("manual_f") + char('1' + i) + suffix).c_str(), DisplayKind::Plain);
}

void list_object_parameters(t_module* record, t_object_parameters& p)
{
    Parameter* order[] = {&p.frequency,  &p.frequency_mod, &p.impedance,  &p.imp_freq,  &p.imp_mod,
                          &p.decay,      &p.damped,        &p.decay_mod,  &p.tone,      &p.exci_x,
                          &p.exci_error, &p.exci_mod_v,    &p.exci_mod_k, &p.ratio,     &p.type,
                          &p.quality,    &p.manual[0],     &p.manual[1],  &p.manual[2], &p.manual[3]};
    for (Parameter* parameter : order)
        module_add_parameter(record, parameter, 0);
}

int whole(float v)
{
    return record_saturated_int(v);
}

// Takes over the values that do not glide. Type, quality and topology wait here for the next tick,
// and the strike settings for the next recomputation of the strike point.
void read_choices(t_qel_resonator* self)
{
    self->pending_topology = whole(self->topologie.value());
    for (int k = 0; k < 2; ++k)
    {
        self->c[k].pending_code = whole(self->p[k].type.value());
        self->c[k].pending_quality = whole(self->p[k].quality.value());
        const t_object_parameters& p = self->p[k];
        self->c[k].settings = {p.exci_x.value(), p.exci_error.value(), p.exci_mod_v.value(),
                               p.exci_mod_k.value()};
    }
}

// Runs once before the samples of a block, so a parameter change takes hold at a block boundary at
// the earliest.
void start_block(t_qel_resonator* self)
{
    if (self->dirty)
    {
        read_choices(self);
        for (int k = 0; k < 2; ++k)
            for (int s = 0; s < smoother_count; ++s)
            {
                t_smoother_state& m = self->c[k].smoothers[s];
                const float value = smoothed_source(self->p[k], s);
                if (self->snap)
                {
                    // A snap, set by a reset or a loaded patch, places the value at once and gives
                    // the smoother its length for later glides.
                    m.current = m.target = value;
                    m.remaining = 0;
                    m.length = ramp_steps;
                }
                else if (value != m.current && m.length > 0)
                {
                    // Any parameter change restarts the glides still under way from where they
                    // stand. A glide from 0 to 2 steps by 0.005; if another parameter changes when
                    // it has reached 1, the rest is spread over 400 new ticks, stepping by 0.0025.
                    m.target = value;
                    m.remaining = m.length;
                    m.step = (value - m.current) / static_cast<float>(m.length);
                }
                else
                {
                    m.target = m.current = value;
                    m.remaining = 0;
                }
            }
        // Forces a tick on the first sample of the block, so that the snapped values become
        // effective before a strike or recompute reads them.
        if (self->snap)
            self->tick_counter = 0;
        self->dirty = self->snap = false;
    }
    // Two thousandths of the sample rate, cut to a whole number: 88 steps at 44100 Hz. With eleven
    // samples between steps the ramp takes about 22 ms. Very low rates give 0, which release
    // treats as a jump.
    self->ramp_length = static_cast<int>(static_cast<float>(self->rate * 0.1f) * 0.02f);
    self->ramp_inverse = self->ramp_length > 0 ? 1.0f / static_cast<float>(self->ramp_length) : 0.0f;
}

double effective(const t_object_control& c, int s)
{
    return c.smoothers[s].effective;
}

// Latches the topology, compares the pending choices with the built objects and advances the
// smoothers. It must run before the strike and flag handling of the same sample, which read its
// results.
void control_tick(t_qel_resonator* self, bool& topology_changed)
{
    // With this tick the nine counted samples make a period of ten.
    self->tick_counter = 9;
    topology_changed = self->pending_topology != self->topology;
    self->topology = self->pending_topology;
    for (int k = 0; k < 2; ++k)
    {
        t_object_control& c = self->c[k];
        c.rebuild = c.pending_code != self->o[k].code || c.pending_quality != self->o[k].quality;
        bool changed[smoother_count] = {};
        for (int s = 0; s < smoother_count; ++s)
        {
            t_smoother_state& m = c.smoothers[s];
            if (m.remaining > 1)
            {
                m.current += m.step;
                --m.remaining;
            }
            else if (m.remaining == 1)
            {
                // The last tick lands exactly on the target, so the rounding of the 399 additions
                // before it does not remain in the value.
                m.current = m.target;
                m.remaining = 0;
            }
            changed[s] = static_cast<double>(m.current) != m.effective;
            m.effective = m.current;
        }
        // Flags are raised here but not lowered, since one from another source may still be
        // waiting.
        if (changed[s_frequency] || changed[s_frequency_mod])
            c.frequency_changed = true;
        if (changed[s_tone] || changed[s_imp_freq] || changed[s_frequency] || changed[s_frequency_mod])
            c.coefficients = true;
        if (k == 1 && (changed[s_impedance] || changed[s_imp_mod]))
            c.coefficients = true;
        // The impedance ratio is computed in object B's pass, so a change of A's impedance has to
        // ask B for a recompute.
        if (k == 0 && (changed[s_impedance] || changed[s_imp_mod]))
            self->c[1].coefficients = true;
        c.decay_changed = changed[s_decay] || changed[s_damped] || changed[s_decay_mod];
        c.manual_changed = changed[s_f1] || changed[s_f2] || changed[s_f3] || changed[s_f4];
    }
}

// Moves running damping ramps by one step and requests new coefficients, without which the modes
// would keep their old decay.
void damping_step(t_qel_resonator* self)
{
    for (t_object_control& c : self->c)
        if (c.damping_left > 0)
        {
            c.decay_current += c.decay_step;
            --c.damping_left;
            c.coefficients = true;
        }
}

void strike(t_qel_resonator* self, const float* pitch_a, const float* pitch_b, int j)
{
    for (int k = 0; k < 2; ++k)
    {
        t_object_control& c = self->c[k];
        const t_strike_settings& s = c.settings;
        const t_strike_settings& before = c.previous;
        // The strike point is recomputed only if it can differ from the last one: the settings
        // changed, or velocity, pitch or random scatter enters it. Testing the earlier values
        // suffices for the second case, because differing settings have already passed the first.
        if (s.x != before.x || s.error != before.error || s.mod_v != before.mod_v ||
            s.mod_k != before.mod_k || before.mod_v != 0.0 || before.error > 0.019999999552965164 ||
            before.mod_k != 0.0)
            c.amplitudes = true;
        c.previous = s;
        // A strike restores the free decay at once and cancels a damping ramp that is still
        // running.
        c.decay_current = c.decay_target = static_cast<float>(effective(c, s_decay));
        c.damping_left = 0;
        c.coefficients = true;
        const double pitch = k == 0 ? pitch_a[j] : pitch_b[j];
        // Retuning is requested only when the pitch contribution moved by more than 0.0008 since
        // the value stored in the object. A product of 1.0005 after 1.0 keeps the tuning.
        if (std::fabs(self->o[k].last_pitch_product - pitch * effective(c, s_frequency_mod)) >
            0.0007999999797903001)
            c.frequency_changed = true;
    }
    if (std::fabs(effective(self->c[0], s_imp_mod)) > 0.02)
        self->c[1].coefficients = true;
}

void release(t_qel_resonator* self)
{
    for (t_object_control& c : self->c)
    {
        const double damped = effective(c, s_damped);
        // A damping factor of 0.9 or more leaves the object ringing with its present decay.
        if (!(damped < 0.8999999761581421))
            continue;
        c.damping_left = self->ramp_length;
        c.decay_target = static_cast<float>(damped * effective(c, s_decay));
        if (self->ramp_length == 0)
            c.decay_current = c.decay_target;
        else
            c.decay_step = (c.decay_target - c.decay_current) * self->ramp_inverse;
    }
    // The first step is taken on the falling edge itself, and the counter then spaces the
    // following ones.
    damping_step(self);
    self->damping_counter = 10;
}

// Builds the mode set for the pending choice. Storing code and quality in the object is also what
// stops the next tick from asking for the same rebuild again.
void rebuild(t_qel_resonator* self, int k)
{
    t_object_control& c = self->c[k];
    t_resonator_object& o = self->o[k];
    if (object_code_is_tube(c.pending_code))
        object_clear_tube(o);
    o.code = c.pending_code;
    o.quality = c.pending_quality;
    double partials[4];
    for (int i = 0; i < 4; ++i)
        partials[i] = effective(c, s_f1 + i);
    object_build(o, partials);
    object_clear_modes(o, qel_mode_count(o.quality, o.code));
    // The new set has other shapes and ratios, so strike amplitudes, tuning and coefficients are
    // all requested; qel_process handles these requests later in the same sample.
    c.amplitudes = true;
    // The filter is shared, so rebuilding one object also restarts the force filtering of the
    // other.
    self->hp_w1 = self->hp_w2 = 0.0;
    c.frequency_changed = true;
    c.coefficients = true;
}

void strike_point(t_qel_resonator* self, int k, double pitch, double velocity)
{
    const t_strike_settings& s = self->c[k].settings;
    // Negative velocity modulation pulls the point toward 0, positive toward the middle at 0.5.
    // With x 0.29 and velocity 1, a mod_v of -0.5 gives 0.145 and 0.5 gives 0.395.
    const double p = s.mod_v < 0 ? s.x * (1.0 + velocity * s.mod_v) : s.x + velocity * s.mod_v * (0.5 - s.x);
    double x = (1.0 + 0.25 * s.mod_k * pitch) * p;
    if (s.error > 0.02)
    {
        // Two uniform draws become one normally distributed number (Box-Muller), scaled by error
        // times x: x 0.3 with error 0.1 scatters with a deviation of 0.03. Subtracting from 1
        // keeps the logarithm's argument above zero for draws below 32768. Separate statements fix
        // the order of the draws.
        const int r1 = modal_random_next(self->random);
        const int r2 = modal_random_next(self->random);
        x += s.error * x * std::sqrt(-2.0 * std::log(1.0 - r1 / 32768.0)) *
             std::cos(static_cast<float>(dsp::two_pi * (1.0 - r2 / 32768.0)));
    }
    // Scatter and pitch can push the point past either end, so it is held to 0.01..0.99.
    x = std::min(x, 0.9900000095367432);
    x = std::max(x, 0.009999999776482582);
    t_resonator_object& o = self->o[k];
    if (object_code_is_tube(o.code))
        return;
    // The second coordinate is 0.9 of the first: a point at 0.29 gets 0.261.
    object_update_amplitudes(o, static_cast<float>(x), static_cast<float>(0.8999999761581421 * x));
    if (k == 1 && self->topology != qel_coupled && !object_code_is_tube(o.code))
        for (int m = 0; m < o.active; ++m)
        {
            o.modes.x1[m] /= o.amplitude_ratio[m];
            o.modes.x2[m] /= o.amplitude_ratio[m];
        }
}

// Applies a changed decay parameter at once, free or damped as the gate stands, and ends a damping
// ramp in progress.
void decay_settings(t_qel_resonator* self, int k)
{
    t_object_control& c = self->c[k];
    const double decay = effective(c, s_decay);
    const bool up = self->damper_state == 0 || self->damper_state == 1;
    c.decay_current = c.decay_target = static_cast<float>(up ? decay : decay * effective(c, s_damped));
    c.damping_left = 0;
    c.coefficients = true;
}

// Gathers what object_recompute needs. For object B the impedance ratio must already be up to date
// when this is called.
t_object_settings settings_of(t_qel_resonator* self, int k, double pitch)
{
    t_object_control& c = self->c[k];
    double T = c.decay_current * fast_exp2(static_cast<float>(effective(c, s_decay_mod) * pitch));
    // The negated test also turns NaN into the lower limit of 0.01. Decay 1 with decay_mod -1 at
    // pitch 2 gives about 0.25, or 11025 samples at 44100 Hz.
    if (!(T >= 0.009999999776482582))
        T = 0.01;
    T = std::min(T, 250.0);
    return {T * self->rate,
            pitch,
            effective(c, s_frequency),
            effective(c, s_frequency_mod),
            effective(c, s_tone),
            effective(c, s_imp_freq),
            self->impedance_ratio,
            c.frequency_changed};
}

void qel_process(t_module* record, int frames)
{
    t_qel_resonator* self = self_of(record);
    const float* damper = module_get_input_buffer(record, qel_in_damper);
    const float* force = module_get_input_buffer(record, qel_in_force);
    const float* pitch_a = module_get_input_buffer(record, qel_in_pitch_a);
    const float* modulation_a = module_get_input_buffer(record, qel_in_pitch_a_mod);
    const float* velocity_a = module_get_input_buffer(record, qel_in_velocity_a);
    const float* pitch_b = module_get_input_buffer(record, qel_in_pitch_b);
    const float* velocity_b = module_get_input_buffer(record, qel_in_velocity_b);
    float* left = module_get_output_buffer(record, qel_out_left);
    float* right = module_get_output_buffer(record, qel_out_right);
    // Without one of these buffers the block is skipped whole: nothing is written and no state
    // advances.
    if (damper == nullptr || force == nullptr || pitch_a == nullptr || modulation_a == nullptr ||
        velocity_a == nullptr || pitch_b == nullptr || velocity_b == nullptr || left == nullptr ||
        right == nullptr)
        return;
    start_block(self);
    t_resonator_object& A = self->o[0];
    t_resonator_object& B = self->o[1];
    for (int j = 0; j < frames; ++j)
    {
        bool topology_changed = false;
        if (self->tick_counter < 1)
            control_tick(self, topology_changed);
        else
            --self->tick_counter;
        self->damper_state = damper_update(self->damper_state, damper[j]);
        if (self->damper_state == 0)
            strike(self, pitch_a, pitch_b, j);
        if (self->damper_state == 2)
            release(self);
        else if (self->damping_counter > 0)
            --self->damping_counter;
        else
        {
            damping_step(self);
            self->damping_counter = 10;
        }
        if (topology_changed)
            for (int k = 0; k < 2; ++k)
            {
                const t_object_control& c = self->c[k];
                // The pending choice sets the mode count, because a rebuild to that choice may
                // follow in this same sample.
                object_clear_modes(self->o[k], qel_mode_count(c.pending_quality, c.pending_code));
                if (object_code_is_tube(c.pending_code))
                    object_clear_tube(self->o[k]);
            }
        for (int k = 0; k < 2; ++k)
        {
            t_object_control& c = self->c[k];
            // The order of these steps matters. A rebuild raises the amplitude and coefficient
            // flags, and new ratios or a new decay raise the coefficient flag, so the consumers
            // come after them.
            if (c.rebuild)
            {
                rebuild(self, k);
                c.rebuild = false;
            }
            const int custom = k == 0 ? 58 : 258;
            if (self->o[k].code == custom && c.manual_changed)
            {
                // New partial ratios go straight into the existing set. No rebuild is needed, so
                // the modes are not cleared and the sound carries on through the glide.
                for (int i = 0; i < 4; ++i)
                    self->o[k].set.ratios[i] = effective(c, s_f1 + i);
                c.frequency_changed = true;
                c.coefficients = true;
            }
            // Dropped for other object types too, since a later rebuild reads the four ratios
            // afresh.
            c.manual_changed = false;
            if (c.decay_changed)
            {
                decay_settings(self, k);
                c.decay_changed = false;
            }
            if (c.amplitudes)
            {
                strike_point(self, k, k == 0 ? pitch_a[j] : pitch_b[j],
                             k == 0 ? velocity_a[j] : velocity_b[j]);
                c.amplitudes = false;
            }
            if (c.coefficients)
            {
                const double pitch = k == 0 ? pitch_a[j] : pitch_b[j];
                if (k == 1)
                {
                    const t_object_control& a = self->c[0];
                    const double da = effective(c, s_impedance) - effective(a, s_impedance);
                    const double dm = effective(c, s_imp_mod) - effective(a, s_imp_mod);
                    // Two to the power of B's impedance minus A's, plus the pitch term. The
                    // coupled topology uses the inverse, lowered by a further 12 powers of two:
                    // with A at 0, B at 1 and no pitch modulation the ratio is 2, but 2^-13 when
                    // coupled.
                    self->impedance_ratio =
                        self->topology != qel_coupled
                            ? fast_exp2(static_cast<float>(da + dm * pitch))
                            : fast_exp2(static_cast<float>(
                                  (effective(a, s_impedance) - 12.0 - effective(c, s_impedance)) -
                                  dm * pitch));
                }
                object_recompute(self->o[k], settings_of(self, k, pitch), self->rate);
                c.coefficients = false;
                c.frequency_changed = false;
            }
        }
        // Flags not consumed by a recompute end with the sample.
        self->c[0].frequency_changed = self->c[1].frequency_changed = false;
        const double x = force[j];
        // The filter output is formed from the input and the two old state values, so the state
        // itself can be updated at the end of the sample.
        const double W = self->hp_b0 * x + self->hp_k1 * self->hp_w1 + self->hp_k2 * self->hp_w2;
        const double M = self->impedance_ratio;
        const double m = modulation_a[j];
        double out = 0.0;
        switch (self->topology)
        {
        case qel_alone_a:
            out = 3000.0 * object_advance_a(A, W, 0.0, m);
            break;
        case qel_alone_b:
        {
            // The free response is what B would give without new force, and B.u * W adds the
            // immediate effect of this sample's force. Both must be read before object_advance_b
            // moves the state.
            const double F = object_free_response(B);
            out = 3000.0 * M * (B.u * W + F);
            object_advance_b(B, W);
            break;
        }
        case qel_parallel:
        {
            const double F = object_free_response(B);
            const double ra = object_advance_a(A, W, 0.0, m);
            // The weight M / (M + 1) lies between 0 and 1; equal impedances, M = 1, give half the
            // sum of the two objects.
            out = 3000.0 * M / (M + 1.0) * (ra + B.u * W + F);
            object_advance_b(B, W);
            break;
        }
        case qel_coupled:
        {
            const double FB = object_free_response(B);
            const double FA = object_coupling_response(A, m);
            const double O = B.u;
            // The force d on B depends on B's response a, and a depends on d within the same
            // sample: d = A.bv * W + FA - A.u * a and a = O * d + FB. Solving both together avoids
            // a one-sample delay in the coupling. With A.bv * W = 1, A.u = 0.5, O = 1 and no free
            // responses, both come to 2/3.
            const double d = (A.bv * W + FA - A.u * FB) / (A.u * O + 1.0);
            const double a = O * d + FB;
            out = 6000000.0 * M * a;
            object_advance_a(A, W, a, m);
            object_advance_b(B, d);
            break;
        }
        // An unknown topology yields silence and leaves both objects where they are.
        default:
            break;
        }
        float y = static_cast<float>(out);
        // Tiny values become zero, and so does NaN, which fails the comparison.
        if (!(std::fabs(y) >= 1e-30f))
            y = 0.0f;
        left[j] = right[j] = y;
        // Needs both old state values, so it is computed before they are shifted.
        const double w = x - self->hp_a1 * self->hp_w1 - self->hp_a2 * self->hp_w2;
        self->hp_w2 = self->hp_w1;
        self->hp_w1 = w;
    }
    object_flush(A);
    object_flush(B);
    // Once a block, a state that has nearly died away is cut to zero, so that long silence does
    // not carry it into the subnormal range below about 2.2e-308, where arithmetic can be slow.
    if (std::fabs(self->hp_w1) < 1e-200)
        self->hp_w1 = 0.0;
    if (std::fabs(self->hp_w2) < 1e-200)
        self->hp_w2 = 0.0;
}

// Finds the parameter behind a button id. It returns 0 and leaves the pointer untouched for any
// other id.
int choice_range(int id, LinearInt*& parameter, t_qel_resonator* self)
{
    if (id >= qel_first_type_button && id <= qel_last_type_button)
        parameter = &self->p[0].type;
    else if (id >= qel_object_b + qel_first_type_button && id <= qel_object_b + qel_last_type_button)
        parameter = &self->p[1].type;
    else if (id >= qel_alone_a && id <= qel_coupled)
        parameter = &self->topologie;
    else
        return 0;
    return 1;
}

// Treats the type and topology buttons as groups with one choice each, and passes other ids to the
// default handler. Choosing 53 while 50 is set reports 50 as 0 and stores 53, which start_block
// picks up later.
int qel_set_parameter(t_module* record, t_message* message)
{
    t_qel_resonator* self = self_of(record);
    if (message == nullptr)
        return 0;
    LinearInt* choice = nullptr;
    if (!choice_range(message->parameter_id, choice, self))
        return module_default_set_parameter(record, message);
    float value = 0.0f;
    if (!record_message_value(message, value))
        return 0;
    const int id = message->parameter_id;
    if (value != 0.0f)
    {
        const int previous = whole(choice->value());
        if (previous == id)
            return 0;
        record_report_int(record, previous, 0);
        choice->setValue(static_cast<float>(id));
        self->dirty = true;
    }
    else
        record_report_int(record, id, 1);
    return 0;
}

// Asking for a group id first reports the state of each button in that group, then answers with
// the code.
int qel_get_parameter(t_module* record, int id, t_message* answer)
{
    t_qel_resonator* self = self_of(record);
    LinearInt* choice = nullptr;
    int first = 0, last = 0;
    if (id == qel_type)
        choice = &self->p[0].type, first = qel_first_type_button, last = qel_last_type_button;
    else if (id == qel_object_b + qel_type)
        choice = &self->p[1].type, first = qel_object_b + qel_first_type_button,
        last = qel_object_b + qel_last_type_button;
    else if (id == qel_topology)
        choice = &self->topologie, first = qel_alone_a, last = qel_coupled;
    else
        return module_default_get_parameter(record, id, answer);
    const int current = whole(choice->value());
    for (int k = first; k <= last; ++k)
        record_report_int(record, k, k == current ? 1 : 0);
    // The answer is held to 0..127, so codes of B's types and of the topologies all answer 127;
    // the button reports carry the actual choice.
    return record_answer(record, id, std::min(std::max(current, 0), 127), answer);
}

void qel_parameter_changed(t_module* record, int, int reason)
{
    t_qel_resonator* self = self_of(record);
    self->dirty = true;
    // Values from a loaded patch take effect without a glide.
    if (reason == parameter_loaded)
        self->snap = true;
}

// Silences both objects and the filter but keeps the parameters, the damper state and the built
// sets. The next block then snaps to the parameter values.
void qel_reset(t_module* record)
{
    t_qel_resonator* self = self_of(record);
    for (int k = 0; k < 2; ++k)
    {
        object_clear_tube(self->o[k]);
        object_clear_modes(self->o[k], -1);
        t_object_control& c = self->c[k];
        const bool up = self->damper_state == 0 || self->damper_state == 1;
        const double decay = effective(c, s_decay);
        c.decay_current = c.decay_target = static_cast<float>(up ? decay : decay * effective(c, s_damped));
        c.damping_left = 0;
    }
    self->damping_counter = 0;
    self->hp_w1 = self->hp_w2 = 0.0;
    self->dirty = self->snap = true;
}

// A second-order high-pass with its corner at 80 Hz: 502.65 is 2 pi times 80, and 0.5556 is 1 / (2
// * 0.9), a Q of 0.9. The b coefficients sum to zero, so a constant force is blocked.
void design_high_pass(t_qel_resonator* self)
{
    const float w = 502.6548385620117f / self->rate;
    const double alpha = std::sin(w) * 0.5555555702727522;
    const double cs = std::cos(w);
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + cs) / 2.0 / a0;
    const double b1 = -(1.0 + cs) / a0;
    const double b2 = b0;
    const double a1 = -2.0 * cs / a0;
    const double a2 = (1.0 - alpha) / a0;
    self->hp_b0 = b0;
    // Substituting the state equation into the output gives these combined factors, which let
    // qel_process compute the output before the new state.
    self->hp_k1 = b1 - a1 * b0;
    self->hp_k2 = b2 - a2 * b0;
    self->hp_a1 = a1;
    self->hp_a2 = a2;
}
} // namespace

t_module* create_qel_resonator(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    // The block size is read only to move past it to the name.
    reader.blockSize();
    t_qel_resonator* self = module_new_record<t_qel_resonator>(reader, 10, 2, "qel_resonator");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    object_record_install<t_qel_resonator>(record);
    record->process = qel_process;
    record->set_parameter = qel_set_parameter;
    record->get_parameter = qel_get_parameter;
    record->parameter_changed = qel_parameter_changed;
    record->reset = qel_reset;
    self->rate = rate;
    // Starting as released makes the first high gate value a rising edge, and so a strike.
    self->damper_state = 3;
    // Matches no topology, so the first tick counts as a change and clears the modes.
    self->topology = -1;
    self->impedance_ratio = 1.0f;
    self->topologie.init(qel_topology, 0, 1024, qel_alone_a, "topologie", DisplayKind::Plain);
    init_object_parameters(self->p[0], 0, false);
    init_object_parameters(self->p[1], qel_object_b, true);
    module_add_parameter(record, &self->topologie, 0);
    list_object_parameters(record, self->p[0]);
    list_object_parameters(record, self->p[1]);
    for (int k = 0; k < 2; ++k)
    {
        t_resonator_object& o = self->o[k];
        o.is_a = k == 0;
        o.code = k == 0 ? 50 : 250;
        o.quality = 0;
        // No partials are passed, as codes 50 and 250 are not the custom types.
        object_build(o, nullptr);
        o.v = 2.8559932595432795;
        for (int m = 0; m < object_mode_capacity; ++m)
            o.amplitude[m] = o.amplitude_ratio[m] = 1.0;
        t_object_control& c = self->c[k];
        c.pending_code = o.code;
        // Lies outside the parameter's range of -4 to 4, so the first tick sees a change and tunes
        // the object.
        c.smoothers[s_frequency].effective = -6.0;
        c.smoothers[s_frequency_mod].effective = 1.0;
        // A strike position of -1 is outside the range of exci_x, so the first strike computes the
        // amplitudes.
        c.previous = {-1.0, 0.0, 0.0, 0.0};
    }
    design_high_pass(self);
    qel_reset(record);
    return record;
}

int qel_resonator_topology(const t_module* record)
{
    // Reads -1 until the first control tick has run.
    return view_of(record)->topology;
}

int qel_resonator_active_modes(const t_module* record, int object)
{
    return view_of(record)->o[object == 0 ? 0 : 1].active;
}

double qel_resonator_mode_ratio(const t_module* record, int object, int mode)
{
    return view_of(record)->o[object == 0 ? 0 : 1].set.ratios[mode];
}

double qel_resonator_frequency_factor(const t_module* record, int object)
{
    return view_of(record)->o[object == 0 ? 0 : 1].v;
}

float qel_resonator_decay(const t_module* record, int object)
{
    // The decay before settings_of applies pitch modulation and the limits of 0.01 and 250.
    return view_of(record)->c[object == 0 ? 0 : 1].decay_current;
}

void qel_resonator_seed(t_module* record, unsigned seed)
{
    // Both objects draw from this one generator, and only when their error exceeds 0.02, so the
    // settings of one affect the scatter of the other.
    modal_random_seed(self_of(record)->random, seed);
}
