/*
 * Wraps the tone paths and their control glides in a module record. Parameter changes set a flag
 * in `controls`; the next processed block turns them into glide targets, and the sample loop
 * redesigns the paths on control ticks before filtering.
 */
#include "modules/amp/tone_stack.h"

#include "modular/records/module.h"
#include "modular/records/record_creation.h"
#include "modules/amp/tone_paths.h"
#include "modules/amp/tone_record.h"
#include "params/parameter_template.h"

namespace
{
using ExponentialParameter = Parameter_T<ExponentialDriver, ParameterFloatValue>;
using LinearParameter = Parameter_T<LinearDriver, ParameterFloatValue>;

// The tone paths read the first three glides in this order.
enum
{
    // These also index `values` and `moved`, so pick_up must list its values in this order.
    tone_stack_glide_frequency,
    tone_stack_glide_high,
    tone_stack_glide_dry,
    tone_stack_glide_count
};

struct t_tone_stack
{
    // create_tone_stack hands out this header's address, and self_of leads from it back to the
    // record.
    t_module header;
    Parameter_T<LinearDriver, ParameterIntValue> on_off;
    ExponentialParameter frequency;
    ExponentialParameter high_level;
    LinearParameter dry_level;
    t_tone_controls controls;
    t_tone_paths paths;
};

constexpr auto self_of = record_state<t_tone_stack>;

void pick_up(t_tone_stack* self)
{
    const float values[tone_stack_glide_count] = {tone_frequency_within(self->frequency.value()),
                                                  tone_high_level_within(self->high_level.value()),
                                                  tone_dry_level_within(self->dry_level.value())};
    tone_controls_pick_up(&self->controls, values);
}

void tone_stack_process(t_module* record, int frames)
{
    const float* in;
    float* out;
    // While the module is off this returns early, so a pending change waits and the glides stand
    // still until it is on again.
    if (!tone_record_shapes<t_tone_stack>(record, frames, in, out))
        return;
    t_tone_stack* self = self_of(record);
    if (self->controls.changed)
        pick_up(self);
    bool moved[tone_stack_glide_count];
    for (int i = 0; i < frames; ++i)
    {
        // `moved` is filled in only when the tick returns true, so it must not be read on other
        // samples.
        if (tone_controls_tick(&self->controls, moved))
            tone_paths_follow(&self->paths, &self->controls, moved);
        out[i] = tone_paths_step(&self->paths, in[i]);
    }
}

void tone_stack_reset(t_module* record)
{
    // Makes the next processed sample a control tick; glides and filter memories carry on.
    self_of(record)->controls.countdown = 0;
}
} // namespace

t_module* create_tone_stack(const char* line)
{
    t_tone_stack* self = new_tone_record<t_tone_stack>(line, "tone_stack", tone_stack_glide_count,
                                                       tone_stack_process, tone_stack_reset);
    return self != nullptr ? &self->header : nullptr;
}
