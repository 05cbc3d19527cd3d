/*
 * Sweeps a chain of four all-pass filters and mixes the result with the dry signal. phaser_process
 * runs the audio: an LFO value, from the tempo clock or the modulation input, becomes the filter
 * coefficient once in ten samples, and the last section feeds back into the first. Messages and
 * loaded state arrive through phaser_parameter_changed, which sets targets that the audio loop
 * then glides towards. phaser_rest moves the LFO phase, countdown and coefficient on without
 * audio, so its arithmetic has to stay in step with that loop. The create functions differ in
 * variant and starting values and meet in phaser_new.
 */
#include "modules/time_effects/phaser.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/dsp/tempo_sync_clock.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/time_effects/effect_records.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"

namespace
{

constexpr float highest_modulation = 4.0f;
// This is 127/128; below 1, the fed-back chain dies away while the coefficient stands still.
constexpr float highest_feedback = 0.9921875f;
// Far above the 128-fold resonance of a full-scale input at the highest feedback.
constexpr float section_limit = 2048.0f;
constexpr float lowest_frequency = 32.0f;
constexpr float highest_frequency = 4096.0f;
constexpr float lowest_speed = 9.0f;
constexpr float highest_speed = 360.0f;
// Counted in ticks, not samples: the glided values tick once per update, so a glide lasts 100 x 10
// = 1000 samples, about 21 ms at 48 kHz.
constexpr int glide_length = 100;
constexpr int update_interval = 10;

// The numbers double as the state version that phaser_new sets on the record, so they are more
// than labels.
enum t_phaser_variant : int
{
    variant_plain = 1,
    variant_synced = 2,
};

using t_smooth_parameter = SmoothParameter_T<LinearDriver>;

struct t_phaser
{
    t_module header;
    float sample_rate;
    // The sample rate over eight times the centre frequency. It glides here because the frequency
    // parameter itself is not ticked in the audio loop.
    t_smooth_var base;
    float u;
    // Last input of the first section. With y1 to y4 this is the whole filter memory, since one
    // section's previous output is the next one's previous input.
    float x;
    float y1, y2, y3, y4;
    // Samples left until the next update, kept across blocks so that the spacing does not depend
    // on the block size.
    int substep;
    t_int_parameter on_off;
    t_smooth_parameter modulation;
    t_smooth_parameter depth;
    t_int_parameter inverter;
    t_smooth_parameter feedback;
    t_exponential_parameter frequency;
    t_int_parameter sync_index;
    t_exponential_parameter speed;
    t_int_parameter external_lfo;
    TempoSyncClock clock;
    t_smooth_var fade;
    // The state asked for: during a fade-out this is already 0, and fading keeps the processing
    // alive.
    uint8_t on;
    uint8_t fading;
    int variant;
};

constexpr auto phaser_of = record_state<t_phaser>;

float clamped_frequency(float f)
{
    return effect_clamp(f, lowest_frequency, highest_frequency);
}

// The all-pass width for a centre frequency.
float base_for(const t_phaser* self)
{
    // 1000 Hz at 48 kHz gives 48000 / 8000 = 6. Each section then turns the phase by 45 degrees
    // near 1053 Hz; four make a half turn, and there the wet signal opposes the dry one.
    return self->sample_rate / (8.0f * clamped_frequency(self->frequency.value()));
}

// For t above 0 the result lies between -1 and 1, which keeps a section stable: t = 6 gives -5/7,
// t = 1 gives 0.
float coefficient(float t)
{
    return (1.0f - t) / (1.0f + t);
}

// The LFO's triangle, -1 to 1, at phase p.
float triangle_at(float p)
{
    return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
}

// The all-passes' coefficient for an LFO value, as each update sets it.
float sweep_coefficient(const t_phaser* self, float lfo, float sign)
{
    // With base 6, modulation 1 and sign 1, an LFO of 1 halves the width to 3 and gives -0.5, a
    // higher corner; an LFO of -1 doubles it to 12 and gives -11/13.
    const float modulation = effect_clamp(self->modulation.value(), 0.0f, highest_modulation);
    return coefficient(self->base.current * fast_exp2(-lfo * sign * modulation));
}

// A section's output within the limit; no number stays one, for the block start to find.
float held_section(float y)
{
    return y > section_limit ? section_limit : (y < -section_limit ? -section_limit : y);
}

void copy_input(const float* in, float* out, int frames)
{
    std::copy(in, in + frames, out);
}

void phaser_process(t_module* record, int frames)
{
    t_phaser* self = phaser_of(record);
    const bool synced = self->variant == variant_synced;
    const float* clock_in = synced ? module_get_input_buffer(record, phaser_in_clock) : nullptr;
    const float* second_clock = synced ? module_get_input_buffer(record, phaser_in_second_clock) : nullptr;
    const float* in = module_get_input_buffer(record, synced ? phaser_in_synced_signal : phaser_in_signal);
    const float* modulation_in =
        module_get_input_buffer(record, synced ? phaser_in_synced_modulation : phaser_in_modulation);
    float* out = module_get_output_buffer(record, phaser_out_signal);
    if (in == nullptr || modulation_in == nullptr || out == nullptr ||
        (synced && (clock_in == nullptr || second_clock == nullptr)))
        return;
    // While off, the LFO and the filter memory stand still too, which phaser_rest matches by
    // returning without moving them.
    if (!self->on && !self->fading)
    {
        copy_input(in, out, frames);
        return;
    }
    const float sign = self->inverter.value() != 0.0f ? -1.0f : 1.0f;
    const bool external = self->external_lfo.value() > 0.0f;
    float u = self->u;
    float x_previous = self->x;
    float y1 = self->y1, y2 = self->y2, y3 = self->y3, y4 = self->y4;
    // One sum tests the whole memory, since a NaN or infinity in one term carries into it. Without
    // the reset a bad value would circulate through the feedback for good.
    if (!std::isfinite(u + x_previous + y1 + y2 + y3 + y4))
        u = x_previous = y1 = y2 = y3 = y4 = 0.0f;
    float feedback = effect_clamp(self->feedback.value(), 0.0f, highest_feedback);
    float depth = effect_clamp(self->depth.value(), 0.0f, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        float lfo = 0.0f;
        if (external)
            lfo = modulation_in[i];
        else
        {
            const float p =
                synced ? self->clock.tick(clock_in[i], second_clock[i]) : self->clock.tick(0.0f, 0.0f);
            lfo = triangle_at(p);
        }
        // The countdown is lowered before the test: a substep of 10 updates on the tenth sample, a
        // substep of 1 on the first. phaser_rest relies on this counting.
        if (--self->substep < 1)
        {
            self->substep = update_interval;
            self->base.tick();
            self->modulation.tick();
            self->feedback.tick();
            self->depth.tick();
            feedback = effect_clamp(self->feedback.value(), 0.0f, highest_feedback);
            depth = effect_clamp(self->depth.value(), 0.0f, 1.0f);
            u = sweep_coefficient(self, lfo, sign);
        }
        const float dry = in[i];
        // A coefficient swept fast by noise on the modulation input pumps the fed-back all-passes up
        // without end even at legal settings, and each section can raise a swept input several times:
        // every section's output is held where no sound reaches, which bounds the wet signal too.
        const float x = dry + dsp::anti_denormal + feedback * y4;
        // First-order all-pass: input less the section's last output, times u, plus its last
        // input. All four results are needed before y1 to y4 are overwritten, as the later lines
        // still read the old values.
        const float n1 = held_section((x - y1) * u + x_previous);
        const float n2 = held_section((n1 - y2) * u + y1);
        const float n3 = held_section((n2 - y3) * u + y2);
        const float n4 = held_section((n3 - y4) * u + y3);
        x_previous = x;
        y1 = n1;
        y2 = n2;
        y3 = n3;
        y4 = n4;
        out[i] = (1.0f - depth) * dry + depth * y4;
    }
    self->u = u;
    self->x = x_previous;
    self->y1 = y1;
    self->y2 = y2;
    self->y3 = y3;
    self->y4 = y4;
    if (self->fading)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float g = self->fade.current;
            out[i] = (1.0f - g) * in[i] + g * out[i];
            self->fade.tick();
        }
        if (self->fade.current == self->fade.target)
            self->fading = 0;
    }
    if (!self->on && !self->fading)
        copy_input(in, out, frames);
}

// A glide has to be run through the audio loop, so phaser_rest asks this first. A frequency change
// shows up here as a ramp of base.
bool settled(const t_phaser* self)
{
    return !self->fading && !self->base.isRamping() && !self->modulation.isRamping() &&
           !self->feedback.isRamping() && !self->depth.isRamping();
}

int phaser_get_parameter(t_module* record, int id, t_message* answer)
{
    t_phaser* self = phaser_of(record);
    // The shown frequency has no parameter registered in phaser_new, so it is answered here from
    // the frequency, as a whole number.
    if (id == phaser_shown_frequency)
        return record_answer(record, id, record_saturated_int(self->frequency.value()), answer);
    if (id == phaser_frequency)
        record_report(record, phaser_shown_frequency);
    return module_default_get_parameter(record, id, answer);
}

void switch_on_off(t_phaser* self, int reason)
{
    const bool on = self->on_off.value() != 0.0f;
    if (reason == parameter_loaded)
    {
        self->fade.setNow(on ? 1.0f : 0.0f);
        self->on = on ? 1 : 0;
        self->fading = 0;
        return;
    }
    // A repeated message stops here and so cannot restart a fade.
    if (on == (self->on != 0))
        return;
    self->fade.rampTo(on ? 1.0f : 0.0f);
    self->on = on ? 1 : 0;
    self->fading = 1;
}

void phaser_parameter_changed(t_module* record, int id, int reason)
{
    t_phaser* self = phaser_of(record);
    const bool loaded = reason == parameter_loaded;
    switch (id)
    {
    case phaser_on_off:
        switch_on_off(self, reason);
        break;
    case phaser_speed:
        effect_apply_speed(self->clock, self->speed, lowest_speed, highest_speed, loaded);
        break;
    case phaser_sync_index:
        effect_apply_division(self->clock, self->sync_index, self->speed, lowest_speed, highest_speed);
        break;
    case phaser_frequency:
        if (loaded)
            effect_clamp_loaded(self->frequency, lowest_frequency, highest_frequency);
        // The width is derived from the frequency and needs its own glide target; modulation,
        // depth and feedback glide inside their parameters and need just the clamp on loading.
        self->base.rampTo(base_for(self));
        record_report(record, phaser_shown_frequency);
        if (loaded && record->loaded_version <= 1 && self->external_lfo.value() == 0.0f)
        {
            self->external_lfo.setValue(1.0f);
            record_report(record, phaser_external_lfo);
        }
        break;
    case phaser_modulation:
        if (loaded)
            effect_clamp_loaded(self->modulation, 0.0f, highest_modulation);
        break;
    case phaser_depth:
        if (loaded)
            effect_clamp_loaded(self->depth, 0.0f, 1.0f);
        break;
    case phaser_feedback:
        if (loaded)
            effect_clamp_loaded(self->feedback, 0.0f, highest_feedback);
        break;
    default:
        break;
    }
}

void phaser_set_sampling_rate(t_module* record, int rate)
{
    t_phaser* self = phaser_of(record);
    if (!effect_rate_usable(rate))
        return;
    self->sample_rate = static_cast<float>(rate);
    // The width contains the rate: 1000 Hz is 6 at 48 kHz but 5.5125 at 44.1 kHz. The new rate
    // must be stored first, as base_for reads it.
    self->base.rampTo(base_for(self));
}

// create_sync_phaser fills this by position, so the order of the fields matters.
struct t_phaser_settings
{
    float frequency;
    float feedback;
    float modulation;
    float depth;
};

t_module* phaser_new(CreationLine& reader, const t_phaser_settings& settings, int variant)
{
    const bool synced = variant == variant_synced;
    t_phaser* self = module_new_owned_record<t_phaser>(reader, synced ? 4 : 2, 1, "phaser");
    if (self == nullptr)
        return nullptr;
    const float rate = reader.rate();
    t_module* record = &self->header;
    record->process = phaser_process;
    record->parameter_changed = phaser_parameter_changed;
    record->set_sampling_rate = phaser_set_sampling_rate;
    record->get_parameter = phaser_get_parameter;
    module_set_state_version(record, variant);
    self->variant = variant;
    self->sample_rate = rate;
    self->clock.init(rate);
    // Creation values are held to the parameters' ranges: a frequency of 0 would divide by zero.
    const float frequency = clamped_frequency(settings.frequency);
    self->base.setNow(rate / (8.0f * frequency), glide_length);
    // The coefficient without any sweep serves the first nine samples, until the countdown reaches
    // the first update.
    self->u = coefficient(self->base.current);
    self->substep = update_interval;
    self->fade.setNow(1.0f, static_cast<int>(0.1f * rate));
    self->on = 1;
    self->on_off.init(phaser_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->modulation.init(phaser_modulation, 0.0f, highest_modulation,
                          effect_clamp(settings.modulation, 0.0f, highest_modulation), glide_length,
                          "modulation", DisplayKind::Plain);
    self->depth.init(phaser_depth, 0.0f, 1.0f, effect_clamp(settings.depth, 0.0f, 1.0f), glide_length,
                     "depth", DisplayKind::PositionPercent);
    self->inverter.init(phaser_inverter, 0.0f, 1.0f, 0.0f, "inverter", DisplayKind::Position);
    self->feedback.init(phaser_feedback, 0.0f, highest_feedback,
                        effect_clamp(settings.feedback, 0.0f, highest_feedback), glide_length, "feedback",
                        DisplayKind::PositionPercent);
    self->frequency.init(phaser_frequency, lowest_frequency, highest_frequency, frequency, "frequency",
                         DisplayKind::Frequency);
    self->sync_index.init(phaser_sync_index, 0.0f, 24.0f, 0.0f, "sync_index", DisplayKind::Position);
    self->speed.init(phaser_speed, lowest_speed, highest_speed, 60.0f, "speed",
                     DisplayKind::PerMinuteAsFrequency);
    // Both variants start on the modulation input; the internal LFO has to be chosen by a message
    // or by loaded state.
    self->external_lfo.init(phaser_external_lfo, 0.0f, 1.0f, 1.0f, "external_lfo", DisplayKind::Source);
    for (Parameter* parameter : std::initializer_list<Parameter*>{
             &self->on_off, &self->modulation, &self->depth, &self->inverter, &self->feedback,
             &self->frequency, &self->sync_index, &self->speed, &self->external_lfo})
        module_add_parameter(record, parameter, 0);
    return record;
}

t_module* phaser_from_long_line(const char* line, int variant)
{
    CreationLine reader(line);
    t_phaser_settings settings;
    // The numbers are taken in the order they stand on the line, so these statements cannot be
    // swapped.
    settings.frequency = reader.number();
    settings.feedback = reader.number();
    settings.modulation = reader.number();
    settings.depth = reader.number();
    return phaser_new(reader, settings, variant);
}
} // namespace

t_module* create_phaser(const char* line)
{
    return phaser_from_long_line(line, variant_plain);
}

t_module* create_multi_effect_phaser(const char* line)
{
    return phaser_from_long_line(line, variant_synced);
}

t_module* create_sync_phaser(const char* line)
{
    CreationLine reader(line);
    return phaser_new(reader, {1000.0f, 0.5f, 1.0f, 0.25f}, variant_synced);
}

const char* phaser_preset_text()
{
    return " frequency 120\n feedback 0.5\n modulation 2\n inverter 1\n depth 0.503937\n on_off 1\n"
           " sync_index 0\n speed 43\n external_lfo 0\n}\n";
}

bool phaser_rest(t_module* record, int frames)
{
    t_phaser* self = phaser_of(record);
    if ((!self->on && !self->fading) || frames <= 0)
        return true;
    const bool synced = self->variant == variant_synced;
    const bool external = self->external_lfo.value() > 0.0f;
    // Checked before anything moves, so a false answer leaves the record as it was. An external
    // LFO with nothing connected counts as a steady 0.
    if (!settled(self) || (external ? module_input_is_connected(record, synced ? 4 : 2) : self->clock.synced))
        return false;
    TempoSyncClock& clock = self->clock;
    // The updates fall on the samples the countdown reaches; the last one sets the coefficient left.
    const int first = std::max(self->substep, 1);
    if (first > frames)
    {
        if (!external)
            clock.skipTicks(frames);
        self->substep -= frames;
        return true;
    }
    // With substep 4 and 60 frames the updates fall on samples 4, 14 and so on, and last = 4 + 10
    // x 5 = 54.
    const int last = first + update_interval * ((frames - first) / update_interval);
    if (!external)
        clock.skipTicks(last);
    const float sign = self->inverter.value() != 0.0f ? -1.0f : 1.0f;
    // With the glides settled, the coefficient depends on the LFO value of the last update alone;
    // the earlier ones would have been overwritten.
    self->u = sweep_coefficient(self, external ? 0.0f : triangle_at(clock.phase), sign);
    if (!external)
        clock.skipTicks(frames - last);
    // In the same example six samples follow the update at 54, which leaves 10 - 6 = 4, the
    // countdown the audio loop would hold.
    self->substep = update_interval - (frames - last);
    return true;
}
