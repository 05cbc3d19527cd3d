// What the tone stack and the gtr amp share when they are made: the creation line, the record, the tone
// paths and controls, and the tone stack's four parameters, which the gtr amp's list starts with.
#pragma once

#include "modular/patch/creation_line.h"
#include "modular/records/module.h"
#include "modules/amp/tone_paths.h"
#include "modules/amp/tone_stack.h"
#include "params/display_kind.h"

// A new record R (with `paths`, `controls`, `on_off`, `frequency`, `high_level` and `dry_level`) of one input
// and one output, its paths and `glides` controls started and the four parameters set up but not yet listed;
// null for a line without a rate, a block size and a name, or without memory.
template <class R> R* new_tone_record(const char* line, const char* type_name, int glides)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    R* self = module_new_record<R>(1, 1, type_name, name);
    if (self == nullptr)
        return nullptr;
    tone_paths_start(&self->paths, rate);
    tone_controls_start(&self->controls, glides);
    self->on_off.init(tone_stack_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->frequency.init(tone_stack_frequency, 2000.0f, 1.25f, 50.0f, "frequency_int", DisplayKind::Plain);
    self->high_level.init(tone_stack_high_level, 0.0514f, 0.63f, 0.18f, "highpass_amp", DisplayKind::Plain);
    self->dry_level.init(tone_stack_dry_level, -0.01f, 0.07f, 0.03f, "dry_amp", DisplayKind::Plain);
    return self;
}
