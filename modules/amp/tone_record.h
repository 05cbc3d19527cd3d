// What the tone stack and the gtr amp share: when they are made, the creation line, the record, the tone
// paths and controls, the tone stack's four parameters, which the gtr amp's list starts with, and the slots
// both fill alike; when they run, the start of a block.
#pragma once

#include <algorithm>

#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/text/creation_line.h"
#include "modules/amp/tone_paths.h"
#include "modules/amp/tone_stack.h"
#include "params/display_kind.h"

// Any change is noted for the next block; a load is taken at once.
template <class R> void tone_record_parameter_changed(t_module* record, int /*id*/, int reason)
{
    tone_controls_note_change(&record_state<R>(record)->controls, reason == parameter_loaded);
}

// A new record R (with `paths`, `controls`, `on_off`, `frequency`, `high_level` and `dry_level`) of one input
// and one output: its paths and `glides` controls started, its slots filled (`process` and `reset` its own)
// and the four parameters set up and listed first; null for a line without a rate, a block size and a name,
// or without memory.
template <class R>
R* new_tone_record(const char* line, const char* type_name, int glides, void (*process)(t_module*, int),
                   void (*reset)(t_module*))
{
    CreationLine reader(line);
    const float rate = reader.rate();
    R* self = module_new_record<R>(reader, 1, 1, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = process;
    record->reset = reset;
    record->parameter_changed = tone_record_parameter_changed<R>;
    record->destroy = record_destroy_state<R>;
    tone_paths_start(&self->paths, rate);
    tone_controls_start(&self->controls, glides);
    self->on_off.init(tone_stack_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    self->frequency.init(tone_stack_frequency, 2000.0f, 1.25f, 50.0f, "frequency_int", DisplayKind::Plain);
    self->high_level.init(tone_stack_high_level, 0.0514f, 0.63f, 0.18f, "highpass_amp", DisplayKind::Plain);
    self->dry_level.init(tone_stack_dry_level, -0.01f, 0.07f, 0.03f, "dry_amp", DisplayKind::Plain);
    for (Parameter* parameter :
         {static_cast<Parameter*>(&self->on_off), static_cast<Parameter*>(&self->frequency),
          static_cast<Parameter*>(&self->high_level), static_cast<Parameter*>(&self->dry_level)})
        module_add_parameter(record, parameter, 0);
    return self;
}

// The ports of a block the record R shapes; false when a port is missing, or while the record is off, when
// the input is copied through unchanged.
template <class R> bool tone_record_shapes(t_module* record, int frames, const float*& in, float*& out)
{
    in = module_get_input_buffer(record, tone_stack_in_signal);
    out = module_get_output_buffer(record, tone_stack_out_signal);
    if (in == nullptr || out == nullptr)
        return false;
    if (record_state<R>(record)->on_off.getMidiValue() != 0)
        return true;
    std::copy(in, in + frames, out);
    return false;
}
