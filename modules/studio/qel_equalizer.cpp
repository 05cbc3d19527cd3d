/*
 * Runs one signal through four filter sections in series and blends the result with the untouched
 * input. Messages reach equalizer_parameter_changed, which limits the values and marks the flags.
 * The next block picks the new targets up, and control_tick, called between samples when a tick is
 * due, moves the ramps and redesigns the sections whose ramps changed. The sample loop itself
 * needs just the finished sections and the fade value. The factory initialises and registers the
 * parameters before it calls ticks_start.
 */
#include "modules/studio/qel_equalizer.h"

#include "modular/records/block_slots.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/eq_sections.h"
#include "modules/studio/studio_record.h"

namespace
{
// The shelves have no Q of their own.
constexpr float shelf_q = 0.7f;

// A ramped member pairs the parameter that messages set with the ramp that the audio side reads
// through ramp.current. Callers hold a pointer to header, and self_of leads back from it to this
// struct.
struct t_qel_equalizer
{
    t_module header;
    float sample_rate;
    t_ramped<LinearFloatParameter> low_gain;
    t_ramped<ExponentialFloatParameter> low_freq;
    t_ramped<LinearFloatParameter> high_gain;
    t_ramped<ExponentialFloatParameter> high_freq;
    t_ramped<LinearFloatParameter> mid1_gain;
    t_ramped<ExponentialFloatParameter> mid1_freq;
    t_ramped<ExponentialFloatParameter> mid1_q;
    t_ramped<LinearFloatParameter> mid2_gain;
    t_ramped<ExponentialFloatParameter> mid2_freq;
    t_ramped<ExponentialFloatParameter> mid2_q;
    t_switched rms_on;
    t_switched soft_knee_on;
    // The switch's ramp holds 0 or 1: the fade between dry and equalised.
    t_ramped<IntParameter> on_off;
    // control_tick redesigns these four from the ramps, and equalizer_block steps them once per
    // sample while the fade is above zero.
    t_eq_section low;
    t_eq_section high;
    t_eq_section mid1;
    t_eq_section mid2;
    t_tick_flags flags;
};

constexpr auto self_of = record_state<t_qel_equalizer>;

// Limits the ten band parameters to their ranges; the three switches are not in the list. No
// filter is redesigned here: the flags carry the news to equalizer_block, so sections change only
// at a control tick.
void equalizer_parameter_changed(t_module* record, int id, int reason)
{
    t_qel_equalizer* self = self_of(record);
    hold_within_range(id, self->low_gain.parameter, self->low_freq.parameter, self->high_gain.parameter,
                      self->high_freq.parameter, self->mid1_gain.parameter, self->mid1_freq.parameter,
                      self->mid1_q.parameter, self->mid2_gain.parameter, self->mid2_freq.parameter,
                      self->mid2_q.parameter);
    ticks_parameter_changed(self->flags, reason);
}

// Empties the four filters so that no tail of earlier sound rings on, and resets the tick state.
// Parameter values stay as they are.
void equalizer_reset(t_module* record)
{
    t_qel_equalizer* self = self_of(record);
    for (t_eq_section* section : {&self->low, &self->high, &self->mid1, &self->mid2})
        eq_section_clear(*section);
    ticks_reset(self->flags);
}

// Names the ramps once for code that treats them alike. A new ramped parameter needs a line here
// as well as its setup in the factory. The two t_switched members are not ramps, so pick_up and
// control_tick handle them by name.
template <class F> void for_each_ramp(t_qel_equalizer* self, F f)
{
    f(self->low_gain);
    f(self->low_freq);
    f(self->high_gain);
    f(self->high_freq);
    f(self->mid1_gain);
    f(self->mid1_freq);
    f(self->mid1_q);
    f(self->mid2_gain);
    f(self->mid2_freq);
    f(self->mid2_q);
    f(self->on_off);
}

// Called at the start of a block when flags.dirty is set, so messages take effect at a block
// boundary and not halfway through the sample loop.
void pick_up(t_qel_equalizer* self)
{
    setting_pick_up(self->rms_on.setting, self->rms_on.parameter);
    setting_pick_up(self->soft_knee_on.setting, self->soft_knee_on.parameter);
    ramps_pick_up(self);
}

// Answers whether the on/off fade moved at this tick.
bool control_tick(t_qel_equalizer* self)
{
    // The ramps must move before anything below reads ramp.current. The result is passed to every
    // change test in this tick.
    const bool force = ramps_tick(self);
    setting_changed(self->rms_on.setting, force);
    setting_changed(self->soft_knee_on.setting, force);
    const float rate = self->sample_rate;
    // Fetched into a local first: written inside the || below, this call would be skipped whenever
    // the frequency had changed too. The other bands follow the same pattern.
    const bool low_gain = ramp_changed(self->low_gain.ramp, force);
    if (ramp_changed(self->low_freq.ramp, force) || low_gain)
        eq_section_design(self->low, eq_low_shelf, self->low_gain.ramp.current, self->low_freq.ramp.current,
                          shelf_q, rate);
    // A peak depends on three ramps. Any one of them moving triggers a redesign, and a tick in
    // which all three move still costs only one.
    const bool mid1_gain = ramp_changed(self->mid1_gain.ramp, force);
    const bool mid1_freq = ramp_changed(self->mid1_freq.ramp, force);
    if (ramp_changed(self->mid1_q.ramp, force) || mid1_gain || mid1_freq)
        eq_section_design(self->mid1, eq_peak, self->mid1_gain.ramp.current, self->mid1_freq.ramp.current,
                          self->mid1_q.ramp.current, rate);
    const bool mid2_gain = ramp_changed(self->mid2_gain.ramp, force);
    const bool mid2_freq = ramp_changed(self->mid2_freq.ramp, force);
    if (ramp_changed(self->mid2_q.ramp, force) || mid2_gain || mid2_freq)
        eq_section_design(self->mid2, eq_peak, self->mid2_gain.ramp.current, self->mid2_freq.ramp.current,
                          self->mid2_q.ramp.current, rate);
    const bool high_gain = ramp_changed(self->high_gain.ramp, force);
    if (ramp_changed(self->high_freq.ramp, force) || high_gain)
        eq_section_design(self->high, eq_high_shelf, self->high_gain.ramp.current,
                          self->high_freq.ramp.current, shelf_q, rate);
    // The fade needs no design step. Its change is returned so that equalizer_block can tell the
    // tick that arrives at zero from the later samples spent there.
    const bool fade_moved = ramp_changed(self->on_off.ramp, force);
    // Dropped only after the last test, so one forced tick covers all four bands and the fade.
    self->flags.force = 0;
    return fade_moved;
}

// The tick check sits inside the sample loop, so a control step can fall anywhere in a block, not
// just at its start.
void equalizer_block(t_qel_equalizer* self, const float* in, float* out, int frames)
{
    if (self->flags.dirty)
        pick_up(self);
    for (int i = 0; i < frames; ++i)
    {
        // The && runs control_tick only when a tick is due and leaves fade_moved false on the
        // samples between ticks.
        const bool fade_moved = ticks_due(self->flags) && control_tick(self);
        const float v = self->on_off.ramp.current;
        const float x = in[i];
        // Ticks go on while the fade is at zero, so the sections are still redesigned and match
        // the current settings when the switch comes back on.
        if (v == 0.0f)
        {
            // Faded out: the sections rest, and start again from silence.
            if (fade_moved)
                for (t_eq_section* section : {&self->low, &self->high, &self->mid1, &self->mid2})
                    eq_section_clear(*section);
            out[i] = x;
            continue;
        }
        // Each section filters the output of the one before, so the gains of overlapping bands
        // multiply.
        float y = eq_section_step(self->low, x);
        y = eq_section_step(self->mid1, y);
        y = eq_section_step(self->mid2, y);
        y = eq_section_step(self->high, y);
        // The two weights sum to 1: at v = 0.25 the output is 0.25 · y + 0.75 · x, and at v = 1 it
        // is y alone.
        out[i] = y * v + (1.0f - v) * x;
    }
}

constexpr auto equalizer_process =
    record_block_process<t_qel_equalizer, equalizer_block, block_in<qel_equalizer_in_signal>,
                         block_out<qel_equalizer_out_signal>>;

} // namespace

// Gives null when no record could be made. Otherwise the new record starts with all four gains at
// 0 and the switch on.
t_module* create_qel_equalizer(const char* line)
{
    t_qel_equalizer* self = studio_new_record<t_qel_equalizer>(
        line, 2, 1, "qel_equalizer", {equalizer_process, equalizer_reset, equalizer_parameter_changed});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    self->low_gain.parameter.init(qel_equalizer_low_gain, -15.0f, 15.0f, 0.0f, "low_gain",
                                  DisplayKind::Plain);
    self->low_freq.parameter.init(qel_equalizer_low_freq, 40.0f, 400.0f, 80.0f, "low_freq",
                                  DisplayKind::Plain);
    self->high_gain.parameter.init(qel_equalizer_high_gain, -15.0f, 15.0f, 0.0f, "high_gain",
                                   DisplayKind::Plain);
    self->high_freq.parameter.init(qel_equalizer_high_freq, 4000.0f, 18000.0f, 12000.0f, "high_freq",
                                   DisplayKind::Plain);
    self->mid1_gain.parameter.init(qel_equalizer_mid1_gain, -15.0f, 15.0f, 0.0f, "mid1_gain",
                                   DisplayKind::Plain);
    self->mid1_freq.parameter.init(qel_equalizer_mid1_freq, 100.0f, 10000.0f, 1000.0f, "mid1_freq",
                                   DisplayKind::Plain);
    // The default lies in the middle of the range by ratio: 0.175 · 4 = 0.7 and 0.7 · 4 = 2.8. The
    // peak frequencies do the same, with a factor of 10 on either side of 1000.
    self->mid1_q.parameter.init(qel_equalizer_mid1_q, 0.175f, 2.8f, 0.7f, "mid1_Q", DisplayKind::Plain);
    self->mid2_gain.parameter.init(qel_equalizer_mid2_gain, -15.0f, 15.0f, 0.0f, "mid2_gain",
                                   DisplayKind::Plain);
    self->mid2_freq.parameter.init(qel_equalizer_mid2_freq, 100.0f, 10000.0f, 1000.0f, "mid2_freq",
                                   DisplayKind::Plain);
    self->mid2_q.parameter.init(qel_equalizer_mid2_q, 0.175f, 2.8f, 0.7f, "mid2_Q", DisplayKind::Plain);
    self->rms_on.parameter.init(qel_equalizer_rms_on, 0.0f, 1.0f, 0.0f, "rms_on", DisplayKind::Plain);
    self->soft_knee_on.parameter.init(qel_equalizer_soft_knee_on, 0.0f, 1.0f, 0.0f, "soft_knee_on",
                                      DisplayKind::Plain);
    self->on_off.parameter.init(qel_equalizer_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Plain);
    studio_add_parameters(record, self->low_gain.parameter, self->low_freq.parameter,
                          self->high_gain.parameter, self->high_freq.parameter, self->mid1_gain.parameter,
                          self->mid1_freq.parameter, self->mid1_q.parameter, self->mid2_gain.parameter,
                          self->mid2_freq.parameter, self->mid2_q.parameter, self->rms_on.parameter,
                          self->soft_knee_on.parameter, self->on_off.parameter);
    for (t_eq_section* section : {&self->low, &self->high, &self->mid1, &self->mid2})
        eq_section_clear(*section);
    // Comes last, when the parameters hold their defaults and the sections are empty.
    ticks_start(self->flags);
    return record;
}
