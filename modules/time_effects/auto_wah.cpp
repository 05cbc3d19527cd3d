/*
 * Sweeps a wah filter by the level of its own input. For each sample follow_level runs the
 * rectified or squared input through ten smoothing stages, and wah_core_process uses the result
 * while filtering. The plain and the hot variant share one record and differ in their process
 * function, options and cutoff defaults. The follower's step depends on the sample rate and the
 * follow frequency, so update_follower has to run whenever either may have changed.
 */
#include "modules/time_effects/auto_wah.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/numbers.h"
#include "modular/records/block_slots.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modules/time_effects/effect_records.h"
#include "modules/time_effects/wah_filter.h"
#include "params/display_kind.h"

namespace
{
constexpr float highest_depth = 10.0f;
constexpr float lowest_follow = 4.0f;
constexpr float highest_follow = 40.0f;
constexpr int stage_count = 10;
// Added to each stage so that in silence it settles near a tiny positive value instead of sinking
// into slow denormal numbers.
constexpr float stage_guard = 1e-23f;

// Responses 5 and 6 keep a positive Q only up to 2200 Hz, so both variants hold them to 430..2200 Hz.
constexpr unsigned resonant_responses = (1u << wah_resonant_linear) | (1u << wah_resonant_exponential);
constexpr t_wah_options plain_options = {wah_resonant_exponential, 1.0f, resonant_responses};
// The factor 0.5 rests the sweep at half the cutoff: 972.6 Hz gives 486.3 Hz. The mask has one bit
// for each response held to the range above.
constexpr t_wah_options hot_options = {wah_resonant_exponential, 0.5f,
                                       resonant_responses | (1u << wah_band_pass_swept_q)};

struct t_auto_wah
{
    t_module header;
    t_wah_filter filter;
    uint8_t minus_20_db;
    float w;
    float w_minus_1;
    float stages[stage_count];
    t_wah_fader fader;
    t_wah_parameters parameters;
    t_exponential_parameter env_follow_freq;
};

constexpr auto auto_wah_of = record_state<t_auto_wah>;

// Bundles pointers into the record with the variant's options. It is built afresh for each use and
// is valid only as long as the record.
t_wah_core core_of(t_auto_wah* self)
{
    return {&self->filter,
            &self->fader,
            &self->parameters,
            self->minus_20_db ? &hot_options : &plain_options,
            auto_wah_filter_selector,
            self->parameters.cutoff.lowerBound,
            highest_depth};
}

void update_follower(t_auto_wah* self)
{
    // No number becomes 4 Hz here, so the step stays positive. At 20 Hz and a rate of 48000 the
    // step is about 0.0026.
    const float follow = effect_clamp(self->env_follow_freq.value(), lowest_follow, highest_follow);
    // At absurdly low rates (a rate of 1) the follower's step would pass 1 and the one-pole would grow: it
    // is held at 1, where the follower just tracks its input.
    self->w = std::min(follow * dsp::two_pi_f / self->filter.sample_rate, 1.0f);
    self->w_minus_1 = self->w - 1.0f;
}

template <bool Hot> float follow_level(t_auto_wah* self, float x)
{
    float s = Hot ? x * x : std::fabs(x);
    const float w = self->w;
    const float w_minus_1 = self->w_minus_1;
    for (float& e : self->stages)
    {
        // This is e * (1 - w) + s * w plus the guard. With w between 0 and 1 no term is negative,
        // so the square root below gets a valid argument.
        e = (stage_guard - e * w_minus_1) + s * w;
        // Each stage feeds the next, so their order matters and the last one gives the level.
        s = e;
    }
    // A steady input of 0.1 settles at about 1.41 in the hot variant and at 0.1 in the plain one.
    return Hot ? std::sqrt(s) * 14.125376f : s;
}

template <bool Hot> void auto_wah_block(t_auto_wah* self, const float* in, float* out, int frames)
{
    // Each call of the lambda advances the stages, so a sample's level may be taken only once and
    // in order.
    wah_core_process(core_of(self), in, out, frames, [&](int i) { return follow_level<Hot>(self, in[i]); });
}

template <bool Hot>
constexpr auto auto_wah_process =
    record_block_process<t_auto_wah, auto_wah_block<Hot>, block_in<auto_wah_in_audio>,
                         block_out<auto_wah_out_audio>>;

void auto_wah_reset(t_module* record)
{
    t_auto_wah* self = auto_wah_of(record);
    wah_filter_reset(self->filter, self->fader, self->parameters.on_off.value() != 0.0f,
                     static_cast<int>(self->parameters.filter_selector.value()));
    update_follower(self);
    // Otherwise the level from before the reset would go on sweeping the filter.
    for (float& e : self->stages)
        e = 0.0f;
}

void auto_wah_parameter_changed(t_module* record, int id, int reason)
{
    t_auto_wah* self = auto_wah_of(record);
    if (wah_core_parameter_changed(record, core_of(self), id, reason))
        return;
    if (id == auto_wah_env_follow_freq)
    {
        // Only a loaded value is corrected in the parameter itself; for other changes
        // update_follower limits just its own reading.
        if (reason == parameter_loaded)
            effect_clamp_loaded(self->env_follow_freq, lowest_follow, highest_follow);
        update_follower(self);
    }
}

t_module* auto_wah_new(const char* line, float lowest_cutoff, float default_cutoff, bool hot)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    t_auto_wah* self = module_new_owned_record<t_auto_wah>(reader, 1, 1, "auto_wah");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = hot ? auto_wah_process<true> : auto_wah_process<false>;
    record->reset = auto_wah_reset;
    record->parameter_changed = auto_wah_parameter_changed;
    t_wah_parameters& p = self->parameters;
    wah_parameters_init(p, lowest_cutoff, default_cutoff, highest_depth, 3.0f, auto_wah_filter_selector, 6);
    self->env_follow_freq.init(auto_wah_env_follow_freq, lowest_follow, highest_follow, 10.0f,
                               "env_follow_freq", DisplayKind::Period);
    wah_core_init(self->filter, self->fader, p, rate);
    // Must agree with the process function chosen above, because core_of picks the options by this
    // flag.
    self->minus_20_db = hot ? 1 : 0;
    // Comes after wah_core_init, which is handed the rate that the follower's step is divided by.
    update_follower(self);
    // The same order as the lines of the preset texts.
    for (Parameter* parameter : std::initializer_list<Parameter*>{
             &p.on_off, &p.cutoff, &p.resonance, &p.depth, &self->env_follow_freq, &p.filter_selector})
        module_add_parameter(record, parameter, 0);
    return record;
}

const char* const preset_names[auto_wah_preset_count] = {"AutoWah", "AutoWah2", "AutoWah3"};

// Matched to preset_names by index, so both tables must keep one order.
const char* const preset_texts[auto_wah_preset_count] = {
    " on_off 1\n cutoff 400\n resonance 4.21163\n depth 4\n env_follow_freq 20\n filter_selector 0\n}\n",
    " on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 1\n env_follow_freq 20\n filter_selector 5\n}\n",
    " on_off 1\n cutoff 972.6\n resonance 4.21163\n depth 1\n env_follow_freq 20\n filter_selector 6\n}\n",
};
} // namespace

t_module* create_auto_wah(const char* line)
{
    return auto_wah_new(line, 215.0f, 976.0f, false);
}

t_module* create_auto_wah_minus_20_db(const char* line)
{
    return auto_wah_new(line, 430.0f, 972.6253f, true);
}

const char* auto_wah_preset_name(int index)
{
    return effect_table_entry(preset_names, index);
}

const char* auto_wah_preset_text(int index)
{
    return effect_table_entry(preset_texts, index);
}
