#include "modules/modal/noise_mallet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modular/record_helpers.h"
#include "modules/modal/mallet_common.h"
#include "modules/modal/modal_curves.h"
#include "modules/modal/modal_random.h"

namespace
{
// 1/32768: the noise factor lies in [1, 2).
constexpr float noise_step = 0.000030517578125f;

enum : int
{
    id_cutoff = 1,
    id_strength = 2,
    id_mod1 = 4,
    id_mod2 = 5,
};

struct t_noise_mallet
{
    t_module header;
    float sample_rate;
    float log2_rate;
    float strength;
    // The depths of the stiffness and the strength modulation.
    float mod[2];
    float b;
    float c;
    int trigger_request;
    int gate;
    float stiffness;
    float s1, s2;
    t_modal_random random;
};

t_noise_mallet* self_of(t_module* record)
{
    return reinterpret_cast<t_noise_mallet*>(record);
}

void set_stages(t_noise_mallet* self)
{
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->b = a / (1.0f + a);
    self->c = -1.0f / (1.0f + a);
}

void noise_mallet_reset(t_module* record)
{
    t_noise_mallet* self = self_of(record);
    self->trigger_request = 0;
    self->gate = 0;
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_stages(self);
    self->s1 = self->s2 = 0.0f;
}

float noisy(t_noise_mallet* self)
{
    const float r = static_cast<float>(modal_random_next(self->random));
    return (1.0f + r * noise_step) * self->s2;
}

// One sample; `t` the trigger, `k` and `v` the stiffness and strength modulation.
float step(t_noise_mallet* self, float t, float k, float v)
{
    if (self->gate == 1)
    {
        self->s1 = dsp::anti_denormal - self->c * self->s1;
        if (t < mallet_trigger_level)
            self->gate = 0;
    }
    else if (t > mallet_trigger_level)
    {
        const float corner = mallet_strike_corner(self->stiffness, k * self->mod[0] - self->log2_rate);
        self->c = -1.0f / (corner + 1.0f);
        self->b = std::sqrt(corner) / (corner + 1.0f);
        const float a = mallet_strength_factor(v * self->mod[1]);
        self->s1 = self->strength * self->b * a - self->c * self->s1;
        self->gate = 1;
    }
    else
        self->s1 = dsp::anti_denormal - self->c * self->s1;
    self->s2 = self->b * self->s1 - self->c * self->s2;
    return noisy(self);
}

void noise_mallet_process(t_module* record, int frames)
{
    t_noise_mallet* self = self_of(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffness = module_get_input_buffer(record, 2);
    const float* strength = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (trigger == nullptr || stiffness == nullptr || strength == nullptr || out == nullptr)
        return;
    if (self->trigger_request && frames > 0)
        self->gate = 0;
    for (int n = 0; n < frames; ++n)
    {
        const float t = n == 0 && self->trigger_request ? 1.0f : trigger[n];
        out[n] = step(self, t, stiffness[n], strength[n]);
    }
    self->trigger_request = 0;
}

// The per-sample form strikes without the square root and with a linear strength modulation.
void noise_mallet_tick(t_module* record)
{
    t_noise_mallet* self = self_of(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffness = module_get_input_buffer(record, 2);
    const float* strength = module_get_input_buffer(record, 3);
    float* out = module_get_output_buffer(record, 1);
    if (trigger == nullptr || stiffness == nullptr || strength == nullptr || out == nullptr)
        return;
    const float t = trigger[0];
    if (self->gate == 0 && t > mallet_trigger_level)
    {
        const float corner =
            mallet_strike_corner(self->stiffness, stiffness[0] * self->mod[0] - self->log2_rate);
        self->b = corner / (corner + 1.0f);
        self->c = -1.0f / (corner + 1.0f);
        self->s1 = 10.0f * self->strength * (5.0f * self->mod[1] * strength[0] + 1.0f) * self->b -
                   self->c * self->s1;
        self->gate = 1;
        self->s2 = self->b * self->s1 - self->c * self->s2;
        out[0] = noisy(self);
        return;
    }
    out[0] = step(self, t, stiffness[0], strength[0]);
}

int noise_mallet_set_parameter(t_module* record, t_message* message)
{
    t_noise_mallet* self = self_of(record);
    float v = 0.0f;
    if (!mallet_message_position(message, self->trigger_request, v))
        return 0;
    switch (message->parameter_id)
    {
    case id_cutoff:
        self->stiffness =
            static_cast<float>(std::exp((v * 0.6666667f * (1.0f / 13.0f) + 4.0f) * 0.6931471824645996));
        break;
    case id_strength:
        self->strength = v / 64.0f;
        break;
    case id_mod1:
        self->mod[0] = modal_depth_from(v);
        break;
    case id_mod2:
        self->mod[1] = modal_depth_from(v);
        break;
    default:
        break;
    }
    return 0;
}

int noise_mallet_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_noise_mallet* self = self_of(record);
    int value = 0;
    switch (id)
    {
    case id_cutoff:
    {
        const double octaves = std::log(static_cast<double>(self->stiffness)) * 1.442695036924675 - 4.0;
        value = record_clamped_position(std::trunc(octaves * 13.0) * 1.5);
        break;
    }
    case id_strength:
        value = record_clamped_position(std::floor(64.0 * self->strength + 0.5));
        break;
    case id_mod1:
        value = modal_depth_position(self->mod[0]);
        break;
    case id_mod2:
        value = modal_depth_position(self->mod[1]);
        break;
    default:
        record_answer(record, id, 0, answer);
        return 1;
    }
    return record_answer(record, id, value, answer);
}

int noise_mallet_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_noise_mallet* self = self_of(record);
    mallet_save_text(out, indent, self->stiffness, self->strength, self->mod, 2);
    return 0;
}

const int reported_after_load[] = {id_cutoff, id_strength, id_mod1, id_mod2};

int noise_mallet_load(t_module* record, std::istream& in)
{
    t_noise_mallet* self = self_of(record);
    mallet_load_text(in, self->stiffness, self->strength, self->mod, 2);
    for (int id : reported_after_load)
        record_report(record, id);
    return 0;
}

void noise_mallet_set_sampling_rate(t_module* record, int rate)
{
    t_noise_mallet* self = self_of(record);
    if (rate <= 0)
        return;
    self->sample_rate = static_cast<float>(rate);
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_stages(self);
}
} // namespace

t_module* create_noise_mallet(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float stiffness = reader.number();
    const float strength = reader.number();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    t_noise_mallet* self = module_new_record<t_noise_mallet>(3, 1, "noise_mallet", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = noise_mallet_process;
    record->tick = noise_mallet_tick;
    record->set_parameter = noise_mallet_set_parameter;
    record->get_parameter = noise_mallet_get_parameter;
    record->save = noise_mallet_save;
    record->load = noise_mallet_load;
    record->set_sampling_rate = noise_mallet_set_sampling_rate;
    record->reset = noise_mallet_reset;
    self->sample_rate = rate;
    self->stiffness = mallet_held_stiffness(stiffness);
    self->strength = strength;
    noise_mallet_reset(record);
    return record;
}

void noise_mallet_seed(t_module* record, uint32_t seed)
{
    if (record != nullptr && record->type_name != nullptr &&
        std::strcmp(record->type_name, "noise_mallet") == 0)
        modal_random_seed(self_of(record)->random, seed);
}
