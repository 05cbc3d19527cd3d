#include "tests/module_type_examples/slew_limiter.h"

#include <cmath>

#include "modular/dsp/bounded_value.h"
#include "modular/text/creation_line.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_slots.h"

namespace
{
struct t_slew_limiter
{
    t_module header;
    float sampling_rate;
    float rise;
    float fall;
    float level;
};

constexpr auto slew_of = record_state<t_slew_limiter>;

constexpr float lowest_slew_rate = 0.01f;
constexpr float highest_slew_rate = 100000.0f;
// Far above any signal a patch carries; an input beyond it is followed only this far.
constexpr float largest_slew_level = 1.0e6f;

// A message or a patch may store any number in a rate; it is held within the range here, where it is used.
void slew_limiter_process(t_module* record, int frames)
{
    t_slew_limiter* self = slew_of(record);
    const float* in = module_get_input_buffer(record, slew_limiter_in_signal);
    float* out = module_get_output_buffer(record, slew_limiter_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    const float up = value_within(self->rise, lowest_slew_rate, highest_slew_rate) / self->sampling_rate;
    const float down = value_within(self->fall, lowest_slew_rate, highest_slew_rate) / self->sampling_rate;
    float level = self->level;
    for (int n = 0; n < frames; ++n)
    {
        // An input with no number leaves the output where it is.
        const float target =
            std::isnan(in[n]) ? level : value_within(in[n], -largest_slew_level, largest_slew_level);
        level += value_within(target - level, -down, up);
        out[n] = level;
    }
    self->level = level;
}

constexpr t_parameter_row slew_limiter_rows[] = {
    float_row<&t_slew_limiter::rise>(slew_limiter_rise, "rise"),
    float_row<&t_slew_limiter::fall>(slew_limiter_fall, "fall"),
};
constexpr t_parameter_table slew_limiter_table =
    parameter_table(slew_limiter_rows).reading_messages(reading_finite_positions_and_values).key_field(6);
} // namespace

t_module* create_slew_limiter(const char* line)
{
    CreationLine creation(line);
    t_slew_limiter* self = module_new_record_at_rate<t_slew_limiter>(creation, 1, 1, "slew_limiter");
    if (self == nullptr)
        return nullptr;
    self->rise = 1000.0f;
    self->fall = 1000.0f;
    self->level = 0.0f;
    t_module* record = &self->header;
    record_install_process<slew_limiter_process>(record);
    parameter_table_install<slew_limiter_table>(record);
    record->set_sampling_rate = record_keep_positive_rate<t_slew_limiter, &t_slew_limiter::sampling_rate>;
    return record;
}
