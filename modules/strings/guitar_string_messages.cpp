#include "modules/strings/guitar_string_parts.h"

#include <algorithm>

#include "modular/message.h"
#include "modular/record_helpers.h"
#include "modular/report_writer.h"

namespace
{
void report_now(t_module* record, int id)
{
    if (record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void fold_shared_offset(t_module* record, Parameter* const* targets, const int* ids, int count,
                        Parameter& offset, int offset_id)
{
    fold_offset(targets, count, offset);
    for (int i = 0; i < count; ++i)
        report_now(record, ids[i]);
    report_now(record, offset_id);
}

void fold_one(t_module* record, Parameter& target, int target_id, Parameter& offset, int offset_id)
{
    Parameter* targets[1] = {&target};
    fold_shared_offset(record, targets, &target_id, 1, offset, offset_id);
}

void apply_command(t_guitar_string* self, int id)
{
    t_module* record = &self->header;
    t_string_parameters& p = self->p;
    switch (id)
    {
    case 90:
        for (int command = 91; command <= 96; ++command)
            apply_command(self, command);
        break;
    case 91:
    {
        Parameter* targets[3] = {&p.stiffness_mod, &p.damping_mod, &p.ham_amplitude_mod};
        const int ids[3] = {45, 44, 68};
        fold_shared_offset(record, targets, ids, 3, p.velocity_mod_offset, 4);
        break;
    }
    case 92:
        fold_one(record, p.stiffness, 41, p.stiffness_offset, 34);
        fold_one(record, p.soft_hard, 47, p.soft_hard_offset, 36);
        fold_one(record, p.position, 46, p.position_offset, 37);
        break;
    case 93:
    {
        Parameter* gammas[2] = {&p.gamma[0], &p.gamma[1]};
        const int gamma_ids[2] = {6, 9};
        fold_shared_offset(record, gammas, gamma_ids, 2, p.gamma_offset, 1);
        Parameter* inharmonicities[2] = {&p.inharmonicity[0], &p.inharmonicity[1]};
        const int inharmonicity_ids[2] = {7, 10};
        fold_shared_offset(record, inharmonicities, inharmonicity_ids, 2, p.inharmonicity_offset, 2);
        fold_one(record, p.mode_coupling, 50, p.mode_coupling_offset, 3);
        break;
    }
    case 94:
        fold_one(record, p.ham_amplitude, 66, p.ham_amplitude_offset, 64);
        break;
    case 95:
        fold_one(record, p.nut_frequency, 57, p.nut_frequency_offset, 55);
        break;
    case 96:
        fold_one(record, p.pm_frequency, 72, p.pm_frequency_offset, 70);
        break;
    default:
        break;
    }
}
} // namespace

int string_set_parameter(t_module* record, t_message* message)
{
    t_guitar_string* self = string_of(record);
    if (message == nullptr)
        return 0;
    const int id = message->parameter_id;
    if (id >= 90 && id <= 96)
    {
        // The commands carry no value; the acoustic string takes them as numbers only.
        float v = 0.0f;
        if (record_message_value(message, v, true) || is_electric(self))
            apply_command(self, id);
        return 0;
    }
    return parameter_table_set(guitar_string_table, record, message);
}

// An id no row answers gets the caller's own value back, held within the positions.
int string_get_parameter(t_module* record, int id, t_message* answer)
{
    if (answer == nullptr)
        return 1;
    if (parameter_table_get(guitar_string_table, record, id, answer) == 0)
        return 0;
    return record_answer(record, id, std::min(std::max(answer->value.integer, 0), 127), answer);
}
