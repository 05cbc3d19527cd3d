#include "modules/strings/pick_up.h"

#include <cmath>
#include <istream>
#include <ostream>

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modular/record_helpers.h"

namespace
{
constexpr int key_width = 13;
// Distance and symmetry both 0 would make the flux infinite; nothing physical sits on the pole.
constexpr float smallest_flux_denominator = 1e-6f;
// Model 1's shaping has a pole near q = 0.1456, which distances below 0.382 reach; hold its size away from 0.
constexpr float smallest_shape_denominator = 1e-3f;

struct t_pick_up
{
    t_module header;
    float sr = 44100.0f;
    float s = 0.0f;
    float d = 1.0f;
    float d2 = 1.0f;
    float r = 1.0f;
    float input_gain = 1.0f;
    float output_gain = 1.0f;
    float k = 1.0f;
    float saturation = 0.11f;
    unsigned char model = 0;
    float v_prev = 0.0f;
    float y = 0.0f;
};

t_pick_up* self_of(t_module* record)
{
    return reinterpret_cast<t_pick_up*>(record);
}

float flux(const t_pick_up* self, float u)
{
    return 1.0f / std::fmax(u * u + self->d2, smallest_flux_denominator);
}

void place(t_pick_up* self)
{
    self->d2 = self->d * self->d;
    self->r = flux(self, self->s);
}

float finite_or_zero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

void pick_up_process_one(t_module* record)
{
    t_pick_up* self = self_of(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || out == nullptr)
        return;
    out[0] = finite_or_zero((flux(self, in[0] * self->input_gain + self->s) - self->r) * self->output_gain);
}

void pick_up_process(t_module* record, int frames)
{
    t_pick_up* self = self_of(record);
    const float* in = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || out == nullptr)
        return;
    if (self->model == 0)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float f = flux(self, in[i] * self->input_gain + self->s) - self->r;
            const float t = f - self->v_prev + self->y;
            if (!(std::fabs(t) >= 1e-9f))
            {
                self->y = 0.0f;
                out[i] = 0.0f;
            }
            else
            {
                self->y = t * self->k;
                out[i] = finite_or_zero(self->y * self->output_gain);
            }
            self->v_prev = finite_or_zero(f);
        }
        return;
    }
    for (int i = 0; i < frames; ++i)
    {
        const float g = in[i] * self->input_gain;
        const float q = (g + self->s) * (g + self->s) + self->d2;
        float den = (311.23477f * q + 2651.3916f) * q - 392.7744f;
        if (std::fabs(den) < smallest_shape_denominator)
            den = den < 0.0f ? -smallest_shape_denominator : smallest_shape_denominator;
        out[i] = finite_or_zero(self->output_gain * self->sr * (g - self->v_prev) * (g + self->s) / den);
        self->v_prev = finite_or_zero(g);
    }
}

int pick_up_set_parameter(t_module* record, t_message* message)
{
    t_pick_up* self = self_of(record);
    float c = 0.0f;
    if (!record_message_value(message, c, true))
        return 0;
    switch (message->parameter_id)
    {
    case 1:
        self->s = (c - 64.0f) * 0.03125f;
        place(self);
        break;
    case 2:
        self->d = (192.0f - c) * 0.0078125f;
        place(self);
        break;
    case 3:
        self->input_gain = std::pow(10.0f, (0.1875f * c - 30.0f) * 0.05f);
        break;
    case 7:
        self->output_gain = std::pow(10.0f, (0.234375f * c - 6.0f) * 0.05f);
        break;
    case 9:
        self->saturation = c * 0.007874016f;
        break;
    case 20:
        self->model = c > 0.0f ? 1 : 0;
        self->v_prev = 0.0f;
        self->y = 0.0f;
        break;
    default:
        break;
    }
    return 0;
}

int pick_up_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_pick_up* self = self_of(record);
    double value = 0.0;
    switch (id)
    {
    case 1:
        value = 32.0 * self->s + 64.4;
        break;
    case 2:
        value = std::floor(192.4 - 128.0 * self->d);
        break;
    case 3:
        value = (20.0 * std::log10(self->input_gain) + 30.0) * 5.333333492279053 + 0.5;
        break;
    case 7:
        value = (20.0 * std::log10(self->output_gain) + 6.0) * 4.266666889190674 + 0.5;
        break;
    case 9:
        value = 127.0 * self->saturation + 0.5;
        break;
    case 20:
        value = self->model;
        break;
    default:
        record_answer(record, id, 0, answer);
        return 1;
    }
    return record_answer(record, id, record_clamped_position(value), answer);
}

int pick_up_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_pick_up* self = self_of(record);
    record_write_float(out, indent, " a", key_width, self->s);
    record_write_float(out, indent, " b", key_width, self->d);
    record_write_float(out, indent, " saturation", key_width, self->saturation);
    record_write_float(out, indent, " amp_in", key_width, self->input_gain);
    record_write_float(out, indent, " amp_out", key_width, self->output_gain);
    record_write_int(out, indent, " model", key_width, self->model);
    return 0;
}

int pick_up_load(t_module* record, std::istream& in)
{
    t_pick_up* self = self_of(record);
    record_read_pairs(in,
                      [self](const std::string& key, const std::string& text)
                      {
                          if (key == "srate")
                              self->sr = record_text_float(text);
                          else if (key == "a")
                          {
                              self->s = record_text_float(text);
                              place(self);
                          }
                          else if (key == "b")
                          {
                              self->d = record_text_float(text);
                              place(self);
                          }
                          else if (key == "amp_in")
                              self->input_gain = record_text_float(text);
                          else if (key == "amp_out")
                              self->output_gain = record_text_float(text);
                          else if (key == "saturation")
                              self->saturation = record_text_float(text);
                          else if (key == "model")
                              self->model = record_text_int(text) != 0 ? 1 : 0;
                      });
    for (int id : {1, 2, 3, 7, 20})
        record_report(record, id);
    return 0;
}

void pick_up_set_sampling_rate(t_module* record, int rate)
{
    self_of(record)->sr = static_cast<float>(rate);
}

void pick_up_destroy(t_module* record)
{
    self_of(record)->~t_pick_up();
}
} // namespace

t_module* create_pick_up(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float s = reader.number();
    const float d = reader.number();
    const float input_gain = reader.number();
    const float output_gain = reader.number();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    t_pick_up* self = module_new_record<t_pick_up>(1, 1, "pick_up", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = pick_up_process_one;
    record->process = pick_up_process;
    record->set_parameter = pick_up_set_parameter;
    record->get_parameter = pick_up_get_parameter;
    record->save = pick_up_save;
    record->load = pick_up_load;
    record->set_sampling_rate = pick_up_set_sampling_rate;
    record->destroy = pick_up_destroy;
    self->sr = rate;
    self->s = s;
    self->d = d;
    self->input_gain = input_gain;
    self->output_gain = output_gain;
    self->k = 1.0f / (439.6f / rate + 1.0f);
    place(self);
    return record;
}
