#include "modules/strings/plectre.h"

#include <cmath>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"

namespace
{
enum t_pluck_state
{
    idle = 0,
    rising = 1,
    released = 2,
};

struct t_plectre
{
    t_module header;
    float rate;
    float stiffness;
    float strength;
    float mod[3];
    int trigger_request;
    int state;
    float k;
    float k1;
    float target;
    float y;
};

// 128 / ln 16: a depth back to its MIDI position.
constexpr double depth_positions = 46.16624131377149;
// pi / ln 2: the stiffness in Hz to the rise coefficient's scale.
constexpr float rise_scale = 4.5323615f;

constexpr auto self_of = record_state<t_plectre>;

// 16^(v/128) - 1, scaled: 0 at position 0, `scale` times 15 at 128.
float depth_from_position(float v, float scale)
{
    return static_cast<float>((std::exp(v * 0.02166084939) - 1.0) * scale);
}

// A number too large for the stiffness's power would leave an infinite force.
void set_stiffness(t_module* record, const t_message*, float v, int)
{
    const float fs =
        v <= 0.1f ? 1.0f : static_cast<float>(std::exp((v / 13.0 + 4.0) * 0.6931471824645996) * 0.5);
    if (std::isfinite(fs))
        self_of(record)->stiffness = fs;
}

double position_from_stiffness(double stiffness)
{
    return (std::log(2.0 * stiffness) * 1.442695036924675 - 4.0) * 13.0;
}

float strength_from_position(float v)
{
    return v * 0.015625f;
}

double position_from_strength(double strength)
{
    return strength * 64.0;
}

void request_trigger(t_module* record, const t_message*, float, int)
{
    self_of(record)->trigger_request = 1;
}

float third_depth_from_position(float v)
{
    return depth_from_position(v, 0.3333333333f);
}

float full_depth_from_position(float v)
{
    return depth_from_position(v, 0.9999999999f);
}

double position_from_depth(double depth)
{
    return std::log(3.0000000003 * depth + 1.0) * depth_positions + 0.5;
}

double position_from_full_depth(double depth)
{
    return position_from_depth(static_cast<float>(depth) * 0.33333334f);
}

constexpr t_parameter_row plectre_rows[] = {
    float_row<&t_plectre::stiffness>(plectre_stiffness, "cutoff")
        .setting_with(set_stiffness)
        .converted(nullptr, position_from_stiffness),
    float_row<&t_plectre::strength>(plectre_strength, "strength")
        .converted(strength_from_position, position_from_strength),
    hook_row(plectre_trig).setting_with(request_trigger),
    field_row(row_float, plectre_mod1, "mod1", record_element<&t_plectre::mod, 0>)
        .converted(third_depth_from_position, position_from_depth),
    field_row(row_float, plectre_mod2, "mod2", record_element<&t_plectre::mod, 1>)
        .converted(third_depth_from_position, position_from_depth),
    field_row(row_float, plectre_mod3, "mod3", record_element<&t_plectre::mod, 2>)
        .converted(full_depth_from_position, position_from_full_depth),
};

constexpr t_parameter_table plectre_table = parameter_table(plectre_rows)
                                                .reading_messages(reading_finite_positions)
                                                .answering(rounding_position, refusal_answer_head, false)
                                                .key_field(14, true);

void plectre_set_rate(t_module* record, int rate)
{
    self_of(record)->rate = static_cast<float>(rate);
}

// The plectrum lets the string go once the force passes four fifths of its target.
bool passed_release(const t_plectre* self)
{
    return static_cast<double>(self->y) > 0.8 * static_cast<double>(self->target);
}

void plectre_process(t_module* record, int frames)
{
    t_plectre* self = self_of(record);
    const auto [trigger, stiffen, soften, strengthen] =
        module_input_blocks<plectre_in_trigger, plectre_in_stiffness, plectre_in_inverse_stiffness,
                            plectre_in_strength>(record);
    float* out = module_get_output_buffer(record, plectre_out_force);
    if (!blocks_present(trigger, stiffen, soften, strengthen, out))
        return;
    const bool forced = self->trigger_request != 0;
    if (forced)
        self->state = idle;
    for (int i = 0; i < frames; ++i)
    {
        const float t = forced && i == 0 ? 1.0f : trigger[i];
        switch (self->state)
        {
        case idle:
            if (t > 0.1f && self->strength > 0.0f)
            {
                // A rise faster than one frame reaches its target in the frame it starts: taken as it comes,
                // the first frame would be k times the target, a stiffer plectrum striking ever harder.
                self->k =
                    std::fmin(self->stiffness * rise_scale *
                                  std::exp(stiffen[i] * self->mod[0] - soften[i] * self->mod[1]) / self->rate,
                              1.0f);
                self->k1 = self->k - 1.0f;
                self->target = (self->mod[2] * 5.0f * strengthen[i] + 1.0f) * self->strength;
                self->y = self->k * self->target - self->k1 * self->y;
                out[i] = self->y;
                // A rise fast enough to pass four fifths at once lets go now: checked only from the next
                // frame, k above 2 would swing the force ever wider around the target.
                self->state = passed_release(self) ? (t > 0.1f ? released : idle) : rising;
            }
            else
            {
                out[i] = 0.0f;
                self->y = 0.0f;
            }
            break;
        case rising:
        {
            self->y = self->k * self->target - self->k1 * self->y;
            out[i] = self->y;
            if (passed_release(self))
                self->state = t > 0.1f ? released : idle;
            break;
        }
        default:
            out[i] = 0.0f;
            self->y = 0.0f;
            if (t < 0.1f)
                self->state = idle;
            break;
        }
        // Depths from positions far past 127 are infinite: a pluck that overflows lets go at once and the
        // next trigger starts from rest.
        if (!std::isfinite(out[i]))
        {
            out[i] = 0.0f;
            self->y = 0.0f;
            self->state = released;
        }
    }
    self->trigger_request = 0;
}
} // namespace

t_module* create_plectre(const char* line)
{
    CreationLine reader(line);
    const float stiffness = reader.number();
    const float strength = reader.number();
    t_plectre* self = module_new_record<t_plectre>(reader, 4, 1, "plectre");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = plectre_process;
    parameter_table_install<plectre_table>(record);
    record->set_sampling_rate = plectre_set_rate;
    self->rate = reader.rate();
    self->stiffness = stiffness;
    self->strength = strength;
    return record;
}
