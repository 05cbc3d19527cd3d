// How the studio types make their records: the creation line "<rate> <block> <name>" is read, the record
// built with its ports and names, its slots set and the line's rate kept in the record's `sample_rate`;
// and how they list their parameters.
#pragma once

#include "modular/records/module.h"
#include "modular/records/owned_record.h"
#include "modular/records/parameter_list.h"
#include "modular/text/creation_line.h"

struct t_studio_slots
{
    void (*process)(t_module* record, int frames);
    // Null keeps the record's default.
    void (*reset)(t_module* record) = nullptr;
    void (*parameter_changed)(t_module* record, int id, int reason) = nullptr;
};

// Null for a line without a usable rate or name, or when memory runs out.
template <class R>
R* studio_new_record(const char* line, int inputs, int outputs, const char* type_name,
                     const t_studio_slots& slots)
{
    CreationLine reader(line);
    R* self = module_new_owned_record<R>(reader, inputs, outputs, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = slots.process;
    if (slots.reset != nullptr)
        record->reset = slots.reset;
    if (slots.parameter_changed != nullptr)
        record->parameter_changed = slots.parameter_changed;
    self->sample_rate = reader.rate();
    return self;
}

// Lists the parameters in the record in this order, without flags.
template <class... P> void studio_add_parameters(t_module* record, P&... parameters)
{
    (module_add_parameter(record, &parameters, 0), ...);
}
