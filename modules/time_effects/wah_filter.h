// The filter that both wahs sweep: a second-order section whose design follows a modulation value, worked
// out every 401 samples and reached by 30-sample coefficient glides, with seven responses, a gliding cutoff
// and resonance and a 50 ms crossfade for switching on and off. The module types embed these records in
// their own state and call the functions below from their slots.
#pragma once

#include "modules/time_effects/time_effects_family.h"

#include <algorithm>
#include <cstdint>

#include "params/parameter_template.h"
#include "params/smooth_var.h"

struct t_module;

enum t_wah_response : int
{
    wah_band_pass_swept_q = 0,
    wah_low_pass = 1,
    wah_band_pass = 2,
    wah_high_pass = 3,
    wah_notch = 4,
    wah_resonant_linear = 5,
    wah_resonant_exponential = 6,
};

struct t_wah_filter
{
    float sample_rate;
    t_smooth_var b0, b1, b2, a0, a1, a2;
    t_smooth_var output_gain;
    int32_t update_countdown;
    t_smooth_var cutoff;
    t_smooth_var resonance;
    float x1, x2, y1, y2;
    int32_t filter_type;
};

// 0 plays the dry input, 1 the filtered signal.
struct t_wah_fader
{
    t_smooth_var mix;
    uint8_t on;
    uint8_t fading;
};

// What a module type chooses for the filter.
struct t_wah_options
{
    int last_response;
    float cutoff_factor;
    // Bit r set: response r's frequency is held to 430..2200 Hz, where its Q stays positive.
    unsigned limited_responses;
};

void wah_filter_init(t_wah_filter& filter, float rate, float cutoff, float resonance, int response);
void wah_fader_init(t_wah_fader& fader, float rate);

// One design from this sample's modulation m, the block's depth and the selected response.
void wah_filter_update(t_wah_filter& filter, const t_wah_options& options, float m, float depth,
                       int response);
float wah_filter_sample(t_wah_filter& filter, float x);
// Blends the filtered block in `out` with the dry `in` along the fader's glide.
void wah_fader_run(t_wah_fader& fader, const float* in, float* out, int frames);

// The shared part of the reset slot.
void wah_filter_reset(t_wah_filter& filter, t_wah_fader& fader, bool on, int response);
// on_off changed, `reason` as the parameter-changed slot gives it; switching on, the module runs its reset
// slot first. A loaded value takes effect at once; otherwise switching on fades in from the dry signal
// (even when already on) and switching off fades out.
void wah_fader_switch(t_wah_fader& fader, bool on, int reason);

// The parameters both wahs list; the selector's id differs between them.
struct t_wah_parameters
{
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    Parameter_T<ExponentialDriver, ParameterFloatValue> cutoff;
    Parameter_T<ExponentialDriver, ParameterFloatValue> resonance;
    Parameter_T<CubeDriver, ParameterFloatValue> depth;
    Parameter_T<LinearDriver, ParameterIntValue> filter_selector;
};

// Samples between two designs, less one.
constexpr int32_t wah_update_interval = 400;

// Message ids every wah shares; scripts and patches carry these numbers, so they never change.
enum t_wah_core_param : int
{
    wah_cutoff = 1,
    wah_resonance = 2,
    wah_depth = 3,
    wah_on_off = time_effects_on_off,
};
constexpr float wah_highest_cutoff = 2200.0f;
constexpr float wah_lowest_resonance = 0.1f;
constexpr float wah_highest_resonance = 120.0f;

// Everything a wah module's state holds for the filter, in the order the state lists it.
struct t_wah_core
{
    t_wah_filter* filter;
    t_wah_fader* fader;
    t_wah_parameters* parameters;
    const t_wah_options* options;
    int selector_id;
    float lowest_cutoff;
    float highest_depth;
};

// Sets up the parameters every wah has: on, the cutoff (lowest_cutoff up to wah_highest_cutoff), the
// resonance, the depth (0 up to highest_depth) and the response selector `selector_id` (0 up to
// last_response), starting at default_cutoff, default_depth and the first response.
void wah_parameters_init(t_wah_parameters& p, float lowest_cutoff, float default_cutoff, float highest_depth,
                         float default_depth, int selector_id, int last_response);
// The filter and its fader at `rate`, from the parameters' values.
void wah_core_init(t_wah_filter& filter, t_wah_fader& fader, const t_wah_parameters& p, float rate);

// The parameter-changed handling of on_off, cutoff, resonance and the selector; false for any other id.
// Loaded values outside their ranges are brought back inside first.
bool wah_core_parameter_changed(t_module* record, const t_wah_core& core, int id, int reason);
// The block's depth, held within its range.
float wah_core_depth(const t_wah_core& core);

// One block: `next_modulation()` advances the module's source once per processed sample and answers its
// value. With the effect off and no fade running the input is copied and the source stands still.
template <class Source>
void wah_core_process(const t_wah_core& core, const float* in, float* out, int frames, Source next_modulation)
{
    t_wah_filter& filter = *core.filter;
    t_wah_fader& fader = *core.fader;
    const float depth = wah_core_depth(core);
    const int response = static_cast<int>(core.parameters->filter_selector.value());
    if (!fader.on && !fader.fading)
    {
        std::copy(in, in + frames, out);
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        const float m = next_modulation(i);
        if (--filter.update_countdown < 0)
        {
            filter.update_countdown = wah_update_interval;
            wah_filter_update(filter, *core.options, m, depth, response);
        }
        out[i] = wah_filter_sample(filter, in[i]);
    }
    if (fader.fading)
        wah_fader_run(fader, in, out, frames);
}

// The filter's coefficient glides run `ticks` samples on; each is over within its glide.
void wah_filter_glide(t_wah_filter& filter, int ticks);

// `frames` samples of silence without running the filter: `skip(n)` moves the module's source on by n
// samples and `value()` answers it where it stands; the designs fall where the countdown puts them and the
// coefficients glide as in a block, the filter's memory kept as it is. False, changing nothing, while a fade
// or a smoothed cutoff or resonance moves, which a design would take up sample by sample.
template <class Skip, class Value>
bool wah_core_rest(const t_wah_core& core, int frames, Skip skip, Value value)
{
    t_wah_filter& filter = *core.filter;
    const t_wah_fader& fader = *core.fader;
    if (!fader.on && !fader.fading)
        return true;
    if (fader.fading || filter.cutoff.isRamping() || filter.resonance.isRamping())
        return false;
    const float depth = wah_core_depth(core);
    const int response = static_cast<int>(core.parameters->filter_selector.value());
    while (frames > 0)
    {
        // The sample whose countdown goes below 0 designs anew, before its glide tick.
        const int until = (filter.update_countdown > 0 ? filter.update_countdown : 0) + 1;
        if (until > frames)
        {
            skip(frames);
            wah_filter_glide(filter, frames);
            filter.update_countdown -= frames;
            return true;
        }
        skip(until);
        wah_filter_glide(filter, until - 1);
        filter.update_countdown = wah_update_interval;
        wah_filter_update(filter, *core.options, value(), depth, response);
        wah_filter_glide(filter, 1);
        frames -= until;
    }
    return true;
}
