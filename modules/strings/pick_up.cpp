/*
 * Turns the displacement of a vibrating object into a pickup signal by one of two models. Model 0
 * takes the flux change against the resting point and sends it through a one-pole high-pass; model
 * 1 differentiates the input and divides by a polynomial of the squared distance. The resting flux
 * is cached, so creation, messages and loading each refresh it through place after changing the
 * offset or distance. Parameter conversions come in pairs, from position to value and back.
 */
#include "modules/strings/pick_up.h"

#include <cmath>
#include <ostream>
#include <string>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"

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
    // Last frame's flux change in model 0, but last frame's scaled input in model 1, which is why
    // set_model clears it.
    float v_prev = 0.0f;
    float y = 0.0f;
};

constexpr auto self_of = record_state<t_pick_up>;
constexpr auto const_self_of = record_view<t_pick_up>;

// With d = 1 the flux is 1 at u = 0 and 0.5 at u = 1. The floor under the denominator caps it at
// about 1e6.
float flux(const t_pick_up* self, float u)
{
    return 1.0f / std::fmax(u * u + self->d2, smallest_flux_denominator);
}

// Must run after a change of s or d. d2 comes first because flux reads it; processing then
// subtracts r, so that a zero input gives no flux change.
void place(t_pick_up* self)
{
    self->d2 = self->d * self->d;
    self->r = flux(self, self->s);
}

float finite_or_zero(float x)
{
    return std::isfinite(x) ? x : 0.0f;
}

// Handles a single value without history: the flux change times the output gain, whatever the
// model, with v_prev and y left untouched.
void pick_up_process_one(t_module* record)
{
    t_pick_up* self = self_of(record);
    const float* in = module_get_input_buffer(record, pick_up_in_signal);
    float* out = module_get_output_buffer(record, pick_up_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    out[0] = finite_or_zero((flux(self, in[0] * self->input_gain + self->s) - self->r) * self->output_gain);
}

void pick_up_process(t_module* record, int frames)
{
    t_pick_up* self = self_of(record);
    const float* in = module_get_input_buffer(record, pick_up_in_signal);
    float* out = module_get_output_buffer(record, pick_up_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    if (self->model == 0)
    {
        for (int i = 0; i < frames; ++i)
        {
            const float f = flux(self, in[i] * self->input_gain + self->s) - self->r;
            const float t = f - self->v_prev + self->y;
            // Written as a negation so that NaN, which fails every comparison, lands here too. A
            // sum this small is set to 0 before it can decay into denormal numbers.
            if (!(std::fabs(t) >= 1e-9f))
            {
                self->y = 0.0f;
                out[i] = 0.0f;
            }
            else
            {
                // Under a constant flux t is just the old y, so the output shrinks by the factor k
                // each frame and fades out.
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
        // At g + s = 0 and d = 1, q is 1 and den about 2569.9. Below the pole den is negative, and
        // the clamp keeps that sign: -0.0002 becomes -0.001.
        float den = (311.23477f * q + 2651.3916f) * q - 392.7744f;
        if (std::fabs(den) < smallest_shape_denominator)
            den = den < 0.0f ? -smallest_shape_denominator : smallest_shape_denominator;
        // The difference times the rate is the input's slope per second, so the level does not
        // hang on the frame length.
        out[i] = finite_or_zero(self->output_gain * self->sr * (g - self->v_prev) * (g + self->s) / den);
        self->v_prev = finite_or_zero(g);
    }
}

// Centred on position 64: 0 gives -2, 64 gives 0 and 96 gives 1.
float offset_from_position(float c)
{
    return (c - 64.0f) * 0.03125f;
}

// The extra 0.4 keeps a small float error from falling below the whole position: offset 0 answers
// 64.4, which is 64 whether rounded or cut.
double position_from_offset(double s)
{
    return 32.0 * s + 64.4;
}

// Higher positions sit nearer: 0 gives 1.5, 64 gives 1 and 128 gives 0.5.
float distance_from_position(float c)
{
    return (192.0f - c) * 0.0078125f;
}

double position_from_distance(double d)
{
    return std::floor(192.4 - 128.0 * d);
}

// Steps of 0.1875 dB: position 0 is -30 dB, 64 is -18 dB or about 0.126, and 160 is 0 dB.
float input_gain_from_position(float c)
{
    return std::pow(10.0f, (0.1875f * c - 30.0f) * 0.05f);
}

double position_from_input_gain(double gain)
{
    return (20.0 * std::log10(gain) + 30.0) * 5.333333492279053 + 0.5;
}

// Steps of 0.234375 dB: position 0 is -6 dB and 64 is 9 dB, about 2.82.
float output_gain_from_position(float c)
{
    return std::pow(10.0f, (0.234375f * c - 6.0f) * 0.05f);
}

double position_from_output_gain(double gain)
{
    return (20.0 * std::log10(gain) + 6.0) * 4.266666889190674 + 0.5;
}

float saturation_from_position(float c)
{
    return c * 0.007874016f;
}

double position_from_saturation(double saturation)
{
    return 127.0 * saturation + 0.5;
}

// A change of model starts its shaping from rest.
void set_model(t_module* record, const t_message*, float c, int)
{
    t_pick_up* self = self_of(record);
    self->model = c > 0.0f ? 1 : 0;
    self->v_prev = 0.0f;
    self->y = 0.0f;
}

double model_answer(const t_module* record)
{
    return const_self_of(record)->model;
}

void save_model(const t_module* record, std::ostream& out, const char* indent)
{
    record_write_int(out, indent, "model", key_width, const_self_of(record)->model, true);
}

void load_model(t_module* record, const std::string& text)
{
    self_of(record)->model = record_text_int(text) != 0 ? 1 : 0;
}

void load_sampling_rate(t_module* record, const std::string& text)
{
    self_of(record)->sr = record_text_float(text);
}

constexpr t_parameter_row pick_up_rows[] = {
    float_row<&t_pick_up::s>(pick_up_symmetry, "a")
        .converted(offset_from_position, position_from_offset)
        .on_change(record_hook<place>),
    float_row<&t_pick_up::d>(pick_up_distance, "b")
        .converted(distance_from_position, position_from_distance)
        .on_change(record_hook<place>),
    float_row<&t_pick_up::saturation>(pick_up_saturation, "saturation")
        .converted(saturation_from_position, position_from_saturation),
    float_row<&t_pick_up::input_gain>(pick_up_amp_in, "amp_in")
        .converted(input_gain_from_position, position_from_input_gain),
    float_row<&t_pick_up::output_gain>(pick_up_amp_out, "amp_out")
        .converted(output_gain_from_position, position_from_output_gain),
    hook_row(pick_up_model, "model")
        .setting_with(set_model)
        .answering_with(model_answer)
        .saving_with(save_model)
        .loading_with(load_model),
    hook_row(0, "srate").loaded_only().loading_with(load_sampling_rate),
};

const int reported_after_load[] = {pick_up_symmetry, pick_up_distance, pick_up_amp_in, pick_up_amp_out,
                                   pick_up_model};

// Loading can replace s and d, so place runs afterwards; with a stale r a zero input would show a
// flux change.
constexpr t_parameter_table pick_up_table = parameter_table(pick_up_rows)
                                                .reading_messages(reading_finite_positions)
                                                .answering(rounding_position, refusal_answer_head, false)
                                                .key_field(key_width, true)
                                                .after_loading(record_hook<place>)
                                                .reporting(reported_after_load);

} // namespace

t_module* create_pick_up(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const float s = reader.number();
    const float d = reader.number();
    const float input_gain = reader.number();
    const float output_gain = reader.number();
    t_pick_up* self = module_new_record<t_pick_up>(reader, 1, 1, "pick_up");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->tick = pick_up_process_one;
    record->process = pick_up_process;
    parameter_table_install<pick_up_table>(record);
    record->set_sampling_rate = record_keep_positive_rate<t_pick_up, &t_pick_up::sr>;
    record->destroy = record_destroy_state<t_pick_up>;
    self->sr = rate;
    self->s = s;
    self->d = d;
    self->input_gain = input_gain;
    self->output_gain = output_gain;
    // At a rate of 44100 this is 1 / (0.00997 + 1), about 0.990. A higher rate brings k closer to
    // 1, so the high-pass fades over about the same time in seconds.
    self->k = 1.0f / (439.6f / rate + 1.0f);
    place(self);
    return record;
}
