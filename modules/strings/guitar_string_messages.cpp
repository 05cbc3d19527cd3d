/*
 * Handles the parameter messages of both kinds of string. Ordinary ids go to the parameter table,
 * while the ids from guitar_string_apply_offsets to guitar_string_fold_pm_offset are commands that
 * fold an offset parameter into the parameters it shifts. After a fold, the targets and then the
 * offset are reported to the record's sink.
 */
#include "modules/strings/guitar_string_parts.h"

#include <algorithm>

#include "modular/records/message.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"

namespace
{
void report_now(t_module* record, int id)
{
    // A record without a sink still folds its offsets; only the report is dropped.
    if (record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

// All targets are folded in one call before the first report goes out, so a listener that reads
// back a sibling parameter never sees a half-finished fold.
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
    case guitar_string_apply_offsets:
        // Runs the single folds by calling itself once per id. This needs their ids to be
        // consecutive, and guitar_string_apply_offsets to stay outside that run, or the recursion
        // would not end.
        for (int command = guitar_string_fold_velocity_mod_offset; command <= guitar_string_fold_pm_offset;
             ++command)
            apply_command(self, command);
        break;
    case guitar_string_fold_velocity_mod_offset:
    {
        // One offset serves three depths, so they must be folded together; targets and ids are
        // parallel arrays and must keep the same order.
        Parameter* targets[3] = {&p.stiffness_mod, &p.damping_mod, &p.ham_amplitude_mod};
        const int ids[3] = {guitar_string_plectrum_stiffness_mod, guitar_string_plectrum_damping_mod,
                            guitar_string_ham_amplitude_mod};
        fold_shared_offset(record, targets, ids, 3, p.velocity_mod_offset, guitar_string_velocity_mod_offset);
        break;
    }
    case guitar_string_fold_plectrum_offsets:
        fold_one(record, p.stiffness, guitar_string_plectrum_stiffness, p.stiffness_offset,
                 guitar_string_plectrum_stiffness_offset);
        fold_one(record, p.soft_hard, guitar_string_plectrum_soft_hard, p.soft_hard_offset,
                 guitar_string_plectrum_soft_hard_offset);
        fold_one(record, p.position, guitar_string_plectrum_position, p.position_offset,
                 guitar_string_plectrum_position_offset);
        break;
    case guitar_string_fold_string_offsets:
    {
        Parameter* gammas[2] = {&p.gamma[0], &p.gamma[1]};
        const int gamma_ids[2] = {guitar_string_gamma_s1, guitar_string_gamma_s2};
        fold_shared_offset(record, gammas, gamma_ids, 2, p.gamma_offset, guitar_string_gamma_offset);
        Parameter* inharmonicities[2] = {&p.inharmonicity[0], &p.inharmonicity[1]};
        const int inharmonicity_ids[2] = {guitar_string_inharmonicity_s1, guitar_string_inharmonicity_s2};
        fold_shared_offset(record, inharmonicities, inharmonicity_ids, 2, p.inharmonicity_offset,
                           guitar_string_inharmonicity_offset);
        fold_one(record, p.mode_coupling, guitar_string_mode_coupling, p.mode_coupling_offset,
                 guitar_string_mode_coupling_offset);
        break;
    }
    case guitar_string_fold_ham_offset:
        fold_one(record, p.ham_amplitude, guitar_string_ham_amplitude, p.ham_amplitude_offset,
                 guitar_string_ham_amplitude_offset);
        break;
    case guitar_string_fold_nut_offset:
        fold_one(record, p.nut_frequency, guitar_string_nut_frequency, p.nut_frequency_offset,
                 guitar_string_nut_frequency_offset);
        break;
    case guitar_string_fold_pm_offset:
        fold_one(record, p.pm_frequency, guitar_string_pm_frequency, p.pm_frequency_offset,
                 guitar_string_pm_frequency_offset);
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
    if (id >= guitar_string_apply_offsets && id <= guitar_string_fold_pm_offset)
    {
        // The commands carry no value; the acoustic string takes them as numbers only.
        float v = 0.0f;
        // The value read into v is discarded. For the electric string the second test lets the
        // command through even when the message holds no number.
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
    // A result of 0 means that a table row has filled in the answer.
    if (parameter_table_get(guitar_string_table, record, id, answer) == 0)
        return 0;
    // For example, 200 comes back as 127 and -5 as 0.
    return record_answer(record, id, std::min(std::max(answer->value.integer, 0), 127), answer);
}
