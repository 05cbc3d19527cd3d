#include "modules/modal/mallet.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modular/record_helpers.h"
#include "modules/modal/mallet_common.h"
#include "modules/modal/modal_curves.h"

namespace
{
constexpr int strike_delay = 111;
// The last two stages' corner lies this many times above the first two's.
constexpr float stage_spread = 27.0f;
constexpr float qn4_stiffness = 500.0f;
constexpr float qn4_strength = 1.0f;

enum : int
{
    id_cutoff = 1,
    id_strength = 2,
    id_mod1 = 4,
    id_mod2 = 5,
    id_mod3 = 6,
};

struct t_mallet
{
    t_module header;
    float sample_rate;
    float log2_rate;
    float strength;
    float mod[3];
    float b1;
    float c;
    float f;
    float h;
    int trigger_request;
    int gate;
    int waiting;
    int delay_base;
    int delay_counter;
    float stiffness;
    float s1, s2, s3, s4;
    unsigned char square_curve;
};

t_mallet* self_of(t_module* record)
{
    return reinterpret_cast<t_mallet*>(record);
}

void set_first_stages(t_mallet* self)
{
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->b1 = a / (a + 1.0f);
    self->c = -1.0f / (a + 1.0f);
}

void mallet_reset(t_module* record)
{
    t_mallet* self = self_of(record);
    self->trigger_request = 0;
    self->gate = 0;
    self->waiting = 0;
    self->delay_base = strike_delay;
    self->delay_counter = strike_delay;
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_first_stages(self);
    const float a = static_cast<float>(self->stiffness * dsp::two_pi / self->sample_rate);
    self->f = 7.0f * a / (1.0f + 7.0f * a);
    self->h = -1.0f / (1.0f + 7.0f * a);
    self->s1 = self->s2 = self->s3 = self->s4 = 0.0f;
}

float later_stages(t_mallet* self)
{
    self->s2 = self->b1 * self->s1 - self->c * self->s2;
    self->s3 = self->f * self->s2 - self->h * self->s3;
    self->s4 = self->f * self->s3 - self->h * self->s4;
    return self->s4;
}

float plain_step(t_mallet* self)
{
    self->s1 = dsp::anti_denormal - self->c * self->s1;
    return later_stages(self);
}

// The corner follows the stiffness inputs at the moment of the strike; the strength input scales the impulse.
float strike(t_mallet* self, float k, float q, float v)
{
    const float corner =
        mallet_strike_corner(self->stiffness, k * self->mod[0] - q * self->mod[1] - self->log2_rate);
    self->c = -1.0f / (corner + 1.0f);
    self->b1 = std::sqrt(corner) / (corner + 1.0f);
    const float g = stage_spread * corner;
    self->f = g / (g + 1.0f);
    self->h = -1.0f / (g + 1.0f);
    const float a = mallet_strength_factor(v * self->mod[2]);
    self->s1 = self->strength * self->b1 * a - self->c * self->s1;
    self->waiting = 0;
    return later_stages(self);
}

// Samples from a rising edge to its strike: 111 halved per volt of stiffness modulation.
int strike_delay_for(const t_mallet* self, float k)
{
    return record_saturated_int(static_cast<float>(self->delay_base) / fast_exp2(k));
}

void mallet_process(t_module* record, int frames)
{
    t_mallet* self = self_of(record);
    const float* trigger = module_get_input_buffer(record, 1);
    const float* stiffness = module_get_input_buffer(record, 2);
    const float* inverse = module_get_input_buffer(record, 3);
    const float* strength = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    if (trigger == nullptr || stiffness == nullptr || inverse == nullptr || strength == nullptr ||
        out == nullptr)
        return;
    if (self->trigger_request && frames > 0)
        self->gate = 0;
    for (int n = 0; n < frames; ++n)
    {
        const float t = n == 0 && self->trigger_request ? 1.0f : trigger[n];
        if (self->gate == 0 && t > mallet_trigger_level)
        {
            self->gate = 1;
            const int delay = strike_delay_for(self, stiffness[n]);
            self->delay_counter = delay - 1;
            if (delay <= 0)
                out[n] = strike(self, stiffness[n], inverse[n], strength[n]);
            else
            {
                self->waiting = 1;
                out[n] = plain_step(self);
            }
            continue;
        }
        if (self->gate == 1 && t < mallet_trigger_level)
            self->gate = 0;
        if (self->waiting)
        {
            const int left = self->delay_counter;
            self->delay_counter = left - 1;
            out[n] = left > 0 ? plain_step(self) : strike(self, stiffness[n], inverse[n], strength[n]);
        }
        else
            out[n] = plain_step(self);
    }
    self->trigger_request = 0;
}

void mallet_tick(t_module*) {}

float depth_from(const t_mallet* self, float v)
{
    if (!self->square_curve)
        return modal_depth_from(v);
    return v == 64.0f ? 1.0f : v * v * 0.00024800049141049385f;
}

int depth_position(const t_mallet* self, float depth)
{
    if (!self->square_curve)
        return modal_depth_position(depth);
    return depth == 1.0f ? 64 : record_clamped_position(std::sqrt(static_cast<double>(depth)) * 63.5);
}

int mallet_set_parameter(t_module* record, t_message* message)
{
    t_mallet* self = self_of(record);
    float v = 0.0f;
    if (!mallet_message_position(message, self->trigger_request, v))
        return 0;
    switch (message->parameter_id)
    {
    case id_cutoff:
        self->stiffness = 10.0f * fast_exp2(v * 0.0078125f * 9.643856163274995f);
        break;
    case id_strength:
        self->strength = v / 128.0f + 0.015625f;
        break;
    case id_mod1:
    case id_mod2:
    case id_mod3:
        self->mod[message->parameter_id - id_mod1] = depth_from(self, v);
        break;
    default:
        break;
    }
    return 0;
}

int mallet_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_mallet* self = self_of(record);
    int value = 0;
    switch (id)
    {
    case id_cutoff:
        value = record_clamped_position(std::log(0.1 * self->stiffness) * 19.14845696575044 + 0.5);
        break;
    case id_strength:
        value = record_clamped_position(std::floor((self->strength - 0.015625) * 128.0 + 0.5));
        break;
    case id_mod1:
    case id_mod2:
    case id_mod3:
        value = depth_position(self, self->mod[id - id_mod1]);
        break;
    default:
        record_answer(record, id, 0, answer);
        return 1;
    }
    return record_answer(record, id, value, answer);
}

int mallet_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_mallet* self = self_of(record);
    mallet_save_text(out, indent, self->stiffness, self->strength, self->mod, 3);
    return 0;
}

const int reported_after_load[] = {id_cutoff, id_strength, id_mod1, id_mod2, id_mod3};

int mallet_load(t_module* record, std::istream& in)
{
    t_mallet* self = self_of(record);
    mallet_load_text(in, self->stiffness, self->strength, self->mod, 3);
    for (int id : reported_after_load)
        record_report(record, id);
    return 0;
}

void mallet_set_sampling_rate(t_module* record, int rate)
{
    t_mallet* self = self_of(record);
    if (rate <= 0)
        return;
    self->sample_rate = static_cast<float>(rate);
    self->log2_rate = mallet_log2_rate(self->sample_rate);
    set_first_stages(self);
}

t_module* make_mallet(float rate, float stiffness, float strength, const char* name, bool square_curve)
{
    t_mallet* self = module_new_record<t_mallet>(4, 1, "mallet", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = mallet_process;
    record->tick = mallet_tick;
    record->set_parameter = mallet_set_parameter;
    record->get_parameter = mallet_get_parameter;
    record->save = mallet_save;
    record->load = mallet_load;
    record->set_sampling_rate = mallet_set_sampling_rate;
    record->reset = mallet_reset;
    self->sample_rate = rate;
    self->stiffness = mallet_held_stiffness(stiffness);
    self->strength = strength;
    self->square_curve = square_curve ? 1 : 0;
    mallet_reset(record);
    return record;
}
} // namespace

t_module* create_mallet(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float stiffness = reader.number();
    const float strength = reader.number();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    return make_mallet(rate, stiffness, strength, name, false);
}

t_module* create_mallet_qn4(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    return make_mallet(rate, qn4_stiffness, qn4_strength, name, true);
}
