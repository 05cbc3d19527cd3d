/*
 * Builds, tunes, resets and frees the oscillator's record, while the per-sample work runs through
 * the process pointer that choose_vco_generator or start_vco_afresh puts in its header. Pitch
 * travels in one direction: the tuning fields and the cached log2 of the rate give a tuned period
 * in samples, base_period holds or glides to it, and the generators' control ticks derive the
 * sounding period from that. Creation must go converters, slots, state, generator, because the
 * later steps read what the earlier ones set.
 */
#include "modules/analog_voice/zv_vco.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "modular/records/record_creation.h"
#include "modular/records/report_writer.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/zv_record.h"
#include "modules/analog_voice/zv_vco_state.h"

// log2 of 261.6256 Hz, MIDI note 60.
constexpr float middle_c_octaves = 8.03136f;

// Works in octaves, so that dividing the rate by the frequency becomes a subtraction. At 44100 Hz
// with zero tuning, 15.43 - 8.03 gives 2^7.40, about 168.6 samples; one octave up halves that to
// 84.3. The result is clamped to the period limits.
float compute_vco_tuned_period(const t_zv_vco* vco)
{
    const float octaves = vco->log2_rate - static_cast<float>(vco->octave) -
                          static_cast<float>(vco->semitones) * 0.083333336f - vco->fine - middle_c_octaves;
    return std::min(std::max(fastexp2(octaves), vco_min_sine_period), vco_max_period);
}

void report_vco_parameter(t_zv_vco* vco, int id)
{
    if (vco->header.exported && vco->header.sink != nullptr)
        vco->header.sink->writeFromModule(&vco->header, id);
}

// Expects the tuning fields to be written already. The period glides to its new value over control
// ticks instead of jumping.
void retune_vco(t_zv_vco* vco)
{
    vco->base_period.rampTo(compute_vco_tuned_period(vco));
    report_vco_parameter(vco, vco_tuning_id);
}

static void init_vco_converters(t_vco_converters& converters)
{
    // The sub amount and the sync ratio share one message id. A sub of 0.01 counts as none in the
    // sine generator, which adds its sub-sine only above that.
    converters.sub_amount.init(vco_sub_and_ratio_id, 0.01f, 1.0f, 0.01f, "sub_amount", 1);
    converters.sync_ratio.init(vco_sub_and_ratio_id, 1.0f, 20.0f, 1.0f, "sync_ratio", 1);
    converters.pitch_env_amount.init(vco_pitch_env_amount_id, 0.01f, 6.0f, 0.01f, "pitch_env_amount", 1);
    converters.pitch_env_time.init(vco_pitch_env_time_id, 0.01f, 10.0f, 0.3f, "pitch_env_time", 15);
    converters.on_off.init(vco_on_off_id, 0.0f, 1.0f, 1.0f, "on_off", 9);
}

static void set_vco_rate(t_zv_vco* vco, float rate)
{
    vco->sample_rate = rate;
    // The factor is 1 / ln 2, which turns the natural logarithm into log2; the rate must be above
    // 0.
    vco->log2_rate = static_cast<float>(std::log(static_cast<double>(rate)) * 1.4426950408889634);
}

// The rate and block size are the creation line's.
static void init_vco_state(t_zv_vco* vco)
{
    set_vco_rate(vco, vco->sample_rate);
    vco->wave_type = vco_pulse;
    const float tuned = compute_vco_tuned_period(vco);
    vco->base_period.setNow(tuned, vco_control_glide);
    vco->period.setNow(tuned, vco_sample_glide);
    vco->pulse_width.setNow(0.2f, vco_control_glide);
    vco->pulse_samples.setNow(0.2f * tuned, vco_sample_glide);
    // About one period of middle C, 168.6 samples at 44100 Hz, until a synchronised generator's
    // control tick sets the master's glide.
    vco->master_period.setNow(vco->sample_rate * 0.0038223378f, vco_sample_glide);
    vco->sync_ratio.setNow(vco->converters->sync_ratio.value(), vco_control_glide);
    vco->control_counter = vco_control_interval;
    vco->fm2_sign = 1.0f;
    vco->pwm_sign = 1.0f;
    vco->env_sign = 1.0f;
    init_vco_ring_pulse_form(vco->ring);
    update_vco_sub_heights(vco->ring, vco->converters->sub_amount.value());
    vco->sinc = vco_sinc_table();
}

static void destroy_zv_vco(t_module* record)
{
    t_zv_vco* vco = zv_vco_of(record);
    delete vco->converters;
    vco->converters = nullptr;
}

// Scaling all three keeps a ramp landing after the same number of ticks: 100 to 120 by 1 becomes,
// at factor 2, 200 to 240 by 2, still 20 ticks.
static void scale_vco_glide(t_smooth_var& glide, float factor)
{
    glide.current *= factor;
    glide.target *= factor;
    glide.step *= factor;
}

// A new rate retunes at once: the tuned period follows it, and the periods in use are scaled so that the
// pitch holds until the next control tick recomputes them.
static void set_zv_vco_sampling_rate(t_module* record, int rate)
{
    t_zv_vco* vco = zv_vco_of(record);
    if (rate <= 0)
        return;
    // Taken before set_vco_rate overwrites the old rate.
    const float factor = static_cast<float>(rate) / vco->sample_rate;
    set_vco_rate(vco, static_cast<float>(rate));
    vco->base_period.setNow(compute_vco_tuned_period(vco), vco_control_glide);
    // Only glides counted in samples are scaled; pulse_width and sync_ratio are ratios and hold at
    // any rate.
    scale_vco_glide(vco->period, factor);
    scale_vco_glide(vco->pulse_samples, factor);
    scale_vco_glide(vco->master_period, factor);
}

// The generator starts over as in a fresh oscillator, so that a voice plays the same whatever it played
// before the reset: a restored state sounds as it does in a fresh instance.
static void reset_zv_vco(t_module* record)
{
    t_zv_vco* vco = zv_vco_of(record);
    const float tuned = compute_vco_tuned_period(vco);
    vco->base_period.setNow(tuned, vco_control_glide);
    vco->period.setNow(tuned, vco_sample_glide);
    vco->pulse_width.snapToTarget();
    vco->pulse_samples.snapToTarget();
    vco->master_period.snapToTarget();
    vco->sync_ratio.snapToTarget();
    // A count of 0 is what stops the pitch envelope, so its old step can stay.
    vco->env_value = 0.0f;
    vco->env_count = 0;
    // Comes last because the sawtooth's start takes its slope from the current period and the
    // pulse's start reads the width's target.
    start_vco_afresh(vco);
}

static void install_vco_slots(t_module* record)
{
    install_vco_parameter_slots(record);
    record->set_sampling_rate = set_zv_vco_sampling_rate;
    record->reset = reset_zv_vco;
    record->destroy = destroy_zv_vco;
}

t_module* create_zv_vco(const char* line)
{
    t_zv_vco* vco = zv_new_record<t_zv_vco>(line, 4, 2, "zv_vco");
    if (vco == nullptr)
        return nullptr;
    t_module* record = &vco->header;
    vco->converters = new (std::nothrow) t_vco_converters;
    // destroy_zv_vco is not installed yet, and there are no converters for it to delete.
    if (vco->converters == nullptr)
    {
        module_free_tree(record);
        return nullptr;
    }
    init_vco_converters(*vco->converters);
    install_vco_slots(record);
    init_vco_state(vco);
    // The generator of the fresh state, as a load of the defaults would choose it.
    choose_vco_generator(vco);
    return record;
}

void register_zv_vco_type(QELTypeRepositoryFill* registry)
{
    // Four inlet and two outlet names, matching the port counts create_zv_vco passes to
    // zv_new_record.
    static const char* const inlets[] = {"Gate Input", "Frequency Modulation Input #1",
                                         "Frequency Modulation Input #2", "Pulse Width Modulation Input"};
    static const char* const outlets[] = {"Output Signal #1", "Output Signal #2"};
    QELCategoryFill* category = registry != nullptr ? registry->addCategory("Generators") : nullptr;
    fill_type_entry(category, {"zv_vco",
                               "ZV VCO",
                               "Tarnwell VCO",
                               "{{\\b Tarnwell VCO} \\par For Tarnwell. \\par} ",
                               {},
                               inlets,
                               outlets,
                               {},
                               nullptr,
                               create_zv_vco});
}
