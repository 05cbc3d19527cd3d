/*
 * Sweeps the shared wah filter with a sine LFO. One record embeds the filter, its fader, the tempo
 * clock and the parameters, and creation fills the slots through which blocks, resets and
 * parameter changes arrive. A block hands the filter core a callback that ticks the clock, so the
 * core decides when the LFO advances. Resting drives the same core and clock in jumps instead of
 * sample by sample.
 */
#include "modules/time_effects/wah.h"

#include "modular/dsp/tempo_sync_clock.h"
#include "modular/records/block_slots.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modules/time_effects/effect_records.h"
#include "modules/time_effects/lfo_shapes.h"
#include "modules/time_effects/wah_filter.h"
#include "params/display_kind.h"

namespace
{
// At 430 Hz the resonant linear response has its highest Q of the limited range, 15; at 2200 Hz it
// is down to 3.
constexpr float lowest_cutoff = 430.0f;
constexpr float highest_depth = 1.17f;
constexpr float lowest_speed = 5.0f;
constexpr float highest_speed = 500.0f;

// The resonant band-pass on a linear sweep keeps its Q positive only within 430..2200 Hz.
constexpr t_wah_options wah_options = {wah_resonant_linear, 1.0f, 1u << wah_resonant_linear};

struct t_wah
{
    t_module header;
    t_wah_filter filter;
    t_wah_fader fader;
    TempoSyncClock clock;
    t_wah_parameters parameters;
    t_int_parameter sync_index;
    t_exponential_parameter speed;
};

constexpr auto wah_of = record_state<t_wah>;

// Builds a fresh view of pointers into the record for each call, so it must not outlive the
// record. The values are matched by position to the fields of t_wah_core.
t_wah_core core_of(t_wah* self)
{
    return {&self->filter,       &self->fader,  &self->parameters, &wah_options,
            wah_filter_selector, lowest_cutoff, highest_depth};
}

void wah_block(t_wah* self, const float* in, const float* sync, float* out, int frames)
{
    TempoSyncClock& clock = self->clock;
    // The clock ticks only when the core asks for a value: with the effect off and no fade
    // running, neither the phase nor the sync input is looked at.
    wah_core_process(core_of(self), in, out, frames,
                     [&](int i) { return polynomial_sine(clock.tick(sync[i], 0.0f)); });
}

void wah_reset(t_module* record)
{
    t_wah* self = wah_of(record);
    wah_filter_reset(self->filter, self->fader, self->parameters.on_off.value() != 0.0f,
                     static_cast<int>(self->parameters.filter_selector.value()));
}

void wah_parameter_changed(t_module* record, int id, int reason)
{
    t_wah* self = wah_of(record);
    // The core answers true for the ids it owns, which leaves just the speed and the sync division
    // to this module.
    if (wah_core_parameter_changed(record, core_of(self), id, reason))
        return;
    if (id == wah_speed)
    {
        effect_apply_speed(self->clock, self->speed, lowest_speed, highest_speed, reason == parameter_loaded);
    }
    else if (id == wah_sync_index)
        effect_apply_division(self->clock, self->sync_index, self->speed, lowest_speed, highest_speed);
}

const char* const preset_names[wah_preset_count] = {"LfoWah", "LfoNotch", "LfoWah2"};

const char* const preset_texts[wah_preset_count] = {
    " on_off 1\n cutoff 600\n resonance 4.21163\n depth 0.6\n sync_index 0\n speed 120\n"
    " filter_selector 0\n}\n",
    " on_off 1\n cutoff 600\n resonance 0.5\n depth 0.6\n sync_index 0\n speed 60\n"
    " filter_selector 4\n}\n",
    " on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 0.6\n sync_index 0\n speed 120\n"
    " filter_selector 5\n}\n",
};
} // namespace

const char* wah_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* wah_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}

t_module* create_wah(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    t_wah* self = module_new_owned_record<t_wah>(reader, 3, 1, "wah");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = record_block_process<t_wah, wah_block, block_in<wah_in_audio>, block_in<wah_in_sync>,
                                           block_out<wah_out_audio>>;
    record->reset = wah_reset;
    record->parameter_changed = wah_parameter_changed;
    t_wah_parameters& p = self->parameters;
    // The last selector value, 5, has to agree with last_response in wah_options, to which each
    // design clamps.
    wah_parameters_init(p, lowest_cutoff, 976.0f, highest_depth, highest_depth, wah_filter_selector, 5);
    self->sync_index.init(wah_sync_index, 0.0f, 24.0f, 0.0f, "sync_index", DisplayKind::Position);
    self->speed.init(wah_speed, lowest_speed, highest_speed, 120.0f, "speed",
                     DisplayKind::PerMinuteAsFrequency);
    // Reads the parameters' values, so it has to come after their init.
    wah_core_init(self->filter, self->fader, p, rate);
    self->clock.init(rate);
    for (Parameter* parameter :
         std::initializer_list<Parameter*>{&p.on_off, &p.cutoff, &p.resonance, &p.depth, &self->sync_index,
                                           &self->speed, &p.filter_selector})
        module_add_parameter(record, parameter, 0);
    return record;
}

bool wah_rest(t_module* record, int frames)
{
    t_wah* self = wah_of(record);
    TempoSyncClock& clock = self->clock;
    // With pulses the phase depends on the sync input, which a count of frames cannot replace.
    if (clock.synced)
        return false;
    return wah_core_rest(
        core_of(self), frames, [&](int n) { clock.skipTicks(n); },
        [&] { return polynomial_sine(clock.phase); });
}
