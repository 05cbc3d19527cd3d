#include "modules/delays/modulated_delays.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modules/delays/delay_records.h"

namespace
{
constexpr int line_size = 8192;
constexpr int line_mask = line_size - 1;
// Nominal and wanted delays stay where the read head can reach them and an int can hold them.
constexpr float lowest_delay = -1.0f;
constexpr float highest_delay = static_cast<float>(line_size - 3);
// The largest feedback a message can set; the loop gain of the lines together stays at most this.
constexpr float highest_loop_gain = 127.0f / 128.0f;

// One modulated line and its read head.
struct t_modulated_line
{
    float samples[line_size];
    float seconds;
    float nominal; // the delay in samples, seconds × rate − 0.5
    int whole;     // the read head's integer delay
    int step;      // the interpolation step in use
    int read;
    float weights[3];
    float window[3]; // newest first
    float feedback;
};

struct t_stereo_chorus
{
    t_module header;
    float sample_rate;
    t_modulated_line left;
    t_modulated_line right;
    int write;
    float cross_feedback;
    float modulation;
    float depth;
    int inverted;
};

struct t_flanger
{
    t_module header;
    float sample_rate;
    t_modulated_line line;
    int write;
    float modulation;
    float depth;
};

float bounded_delay(float samples)
{
    return std::fmin(std::fmax(samples, lowest_delay), highest_delay);
}

void load_weights(t_modulated_line& line, int step)
{
    line.step = step;
    const t_lagrange_row& row = lagrange_table()[step];
    line.weights[0] = row.w0;
    line.weights[1] = row.w1;
    line.weights[2] = row.w2;
}

int step_of(float position, int whole)
{
    const int step = static_cast<int>(64.0f * (position - static_cast<float>(whole)));
    return std::min(std::max(step, 0), lagrange_steps - 1);
}

void set_seconds(t_modulated_line& line, float seconds, float rate)
{
    line.seconds = delay_finite(seconds);
    line.nominal = bounded_delay(line.seconds * rate - 0.5f);
}

// The creation state: the head already stands at the nominal delay, `write` that far ahead of it.
void start_line(t_modulated_line& line, float seconds, float feedback, float rate, int& write)
{
    set_seconds(line, seconds, rate);
    line.whole = static_cast<int>(std::floor(line.nominal));
    load_weights(line, step_of(line.nominal, line.whole));
    line.read = 0;
    line.window[0] = line.window[1] = line.window[2] = 0.0f;
    line.feedback = delay_finite(feedback);
    write = line.whole & line_mask;
}

// Writes `in`, moves the head toward the delay `position` and answers the interpolated tap.
inline float run_line(t_modulated_line& line, int write, float in, float position)
{
    line.samples[write] = in;
    const float p = std::fmin(std::fmax(position, lowest_delay), highest_delay);
    const int target = static_cast<int>(std::floor(p));
    float* window = line.window;
    const float* w = line.weights;
    float tap;
    if (target == line.whole)
    {
        const int step = step_of(p, target);
        if (step != line.step)
            load_weights(line, step);
        const float newest = line.samples[line.read];
        line.read = (line.read + 1) & line_mask;
        tap = w[0] * newest + w[1] * window[0] + w[2] * window[1];
        window[2] = window[1];
        window[1] = window[0];
        window[0] = newest;
    }
    else if (target < line.whole)
    {
        if (--line.whole == target)
        {
            const int step = step_of(p, target);
            if (step != line.step)
                load_weights(line, step);
        }
        const float a = line.samples[line.read];
        const float b = line.samples[(line.read + 1) & line_mask];
        line.read = (line.read + 2) & line_mask;
        tap = w[0] * b + w[1] * a + w[2] * window[0];
        window[2] = window[0];
        window[1] = a;
        window[0] = b;
    }
    else
    {
        if (++line.whole == target)
        {
            const int step = step_of(p, target);
            if (step != line.step)
                load_weights(line, step);
        }
        tap = w[0] * window[0] + w[1] * window[1] + w[2] * window[2];
    }
    return tap;
}

// The chorus's feedback gains scaled together so that neither line's row of the loop sums to a gain of one
// or more, whatever the cross feedback adds to the line's own.
void loop_gains(const t_stereo_chorus* self, float& left, float& right, float& cross)
{
    const float widest = std::max(std::fabs(self->left.feedback) + std::fabs(self->cross_feedback),
                                  std::fabs(self->right.feedback) + std::fabs(self->cross_feedback));
    const float scale = widest > highest_loop_gain ? highest_loop_gain / widest : 1.0f;
    left = self->left.feedback * scale;
    right = self->right.feedback * scale;
    cross = self->cross_feedback * scale;
}

// The depth is the wet share of the mix, stored as a message or a patch gives it; beyond 0..1 the dry
// signal would be subtracted and the wet one raised without bound (1e30 in, 1e30 out).
float mix_share(float depth)
{
    return depth == depth ? std::min(std::max(depth, 0.0f), 1.0f) : 0.0f;
}

// ---- stereo_chorus ----

enum : int
{
    chorus_delay_l = 1,
    chorus_delay_r = 2,
    chorus_feedback_l = 3,
    chorus_feedback_r = 4,
    chorus_feedback_c = 5,
    chorus_modulation = 6,
    chorus_depth = 7,
    chorus_ms_l = 8,
    chorus_ms_r = 9,
    chorus_inv = 10,
};

t_stereo_chorus* chorus_of(t_module* record)
{
    return reinterpret_cast<t_stereo_chorus*>(record);
}

void chorus_process(t_module* record, int frames)
{
    t_stereo_chorus* self = chorus_of(record);
    const float* in_l = module_get_input_buffer(record, 1);
    const float* in_r = module_get_input_buffer(record, 2);
    const float* mod = module_get_input_buffer(record, 3);
    float* out_l = module_get_output_buffer(record, 1);
    float* out_r = module_get_output_buffer(record, 2);
    if (in_l == nullptr || in_r == nullptr || mod == nullptr || out_l == nullptr || out_r == nullptr)
        return;
    float fl = 0.0f;
    float fr = 0.0f;
    float fc = 0.0f;
    loop_gains(self, fl, fr, fc);
    const float depth = mix_share(self->depth);
    const float right_sign = self->inverted != 0 ? -1.0f : 1.0f;
    int write = self->write;
    for (int i = 0; i < frames; ++i)
    {
        const float swing = self->modulation * mod[i];
        const float tap_l = run_line(self->left, write, in_l[i], self->left.nominal * (1.0f + swing));
        const float tap_r =
            run_line(self->right, write, in_r[i], self->right.nominal * (1.0f + right_sign * swing));
        out_l[i] = tap_l * depth + in_l[i] * (1.0f - depth);
        out_r[i] = tap_r * depth + in_r[i] * (1.0f - depth);
        self->left.samples[write] += fl * tap_l + fc * tap_r + dsp::anti_denormal;
        self->right.samples[write] += fc * tap_l + fr * tap_r + dsp::anti_denormal;
        write = (write + 1) & line_mask;
    }
    self->write = write;
}

float delay_from_position(float m)
{
    const float x = m / 127.0f;
    return x * x * x * 4096.0f;
}

int position_from_delay(float nominal)
{
    return record_saturated_int(std::pow(static_cast<double>(nominal) / 4096.0, 0.33333334) * 127.0 + 0.5);
}

void set_from_position(t_modulated_line& line, float m, float rate)
{
    line.nominal = bounded_delay(delay_from_position(m));
    line.seconds = (line.nominal + 0.5f) / rate;
}

int chorus_set_parameter(t_module* record, t_message* message)
{
    t_stereo_chorus* self = chorus_of(record);
    float m = 0.0f;
    if (!record_message_value(message, m, true))
        return 0;
    switch (message->parameter_id)
    {
    case chorus_delay_l:
        set_from_position(self->left, m, self->sample_rate);
        record_report(record, chorus_ms_l);
        break;
    case chorus_delay_r:
        set_from_position(self->right, m, self->sample_rate);
        record_report(record, chorus_ms_r);
        break;
    case chorus_feedback_l:
        self->left.feedback = m / 128.0f;
        break;
    case chorus_feedback_r:
        self->right.feedback = m / 128.0f;
        break;
    case chorus_feedback_c:
        self->cross_feedback = m / 128.0f;
        break;
    case chorus_modulation:
        self->modulation = (m / 128.0f) * (m / 128.0f) * (m / 128.0f);
        break;
    case chorus_depth:
        self->depth = m / 127.0f;
        break;
    case chorus_inv:
        self->inverted = m != 0.0f ? 1 : 0;
        break;
    default:
        break;
    }
    return 0;
}

int feedback_position(float value)
{
    return record_saturated_int(128.0f * value + 0.5f);
}

int modulation_position(float value)
{
    return record_saturated_int(std::pow(static_cast<double>(value), 0.33333334) * 128.0 + 0.5);
}

int depth_position(float value)
{
    return record_saturated_int(127.0f * value + 0.5f);
}

int chorus_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_stereo_chorus* self = chorus_of(record);
    int value = 0;
    switch (id)
    {
    case chorus_delay_l:
        value = position_from_delay(self->left.nominal);
        break;
    case chorus_delay_r:
        value = position_from_delay(self->right.nominal);
        break;
    case chorus_feedback_l:
        value = feedback_position(self->left.feedback);
        break;
    case chorus_feedback_r:
        value = feedback_position(self->right.feedback);
        break;
    case chorus_feedback_c:
        value = feedback_position(self->cross_feedback);
        break;
    case chorus_modulation:
        value = modulation_position(self->modulation);
        break;
    case chorus_depth:
        value = depth_position(self->depth);
        break;
    case chorus_ms_l:
        value = record_saturated_int(1000.0f * self->left.seconds);
        break;
    case chorus_ms_r:
        value = record_saturated_int(1000.0f * self->right.seconds);
        break;
    case chorus_inv:
        value = self->inverted;
        break;
    default:
        return 1;
    }
    return record_answer(record, id, value, answer);
}

int chorus_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_stereo_chorus* self = chorus_of(record);
    record_write_float(out, indent, " delay_l          ", 0, self->left.seconds);
    record_write_float(out, indent, " delay_r          ", 0, self->right.seconds);
    record_write_float(out, indent, " sample_fdelay_l  ", 0, self->left.nominal);
    record_write_float(out, indent, " sample_fdelay_r  ", 0, self->right.nominal);
    record_write_int(out, indent, " sample_idelay_l  ", 0, self->left.whole);
    record_write_int(out, indent, " sample_idelay_r  ", 0, self->right.whole);
    record_write_float(out, indent, " feedback_l       ", 0, self->left.feedback);
    record_write_float(out, indent, " feedback_r       ", 0, self->right.feedback);
    record_write_float(out, indent, " feedback_c       ", 0, self->cross_feedback);
    record_write_float(out, indent, " modulation       ", 0, self->modulation);
    record_write_float(out, indent, " depth            ", 0, self->depth);
    record_write_int(out, indent, " inv              ", 0, self->inverted);
    return 0;
}

int chorus_load(t_module* record, std::istream& in)
{
    t_stereo_chorus* self = chorus_of(record);
    std::string name;
    std::string value;
    while (record_read_word(in, name) && record_read_word(in, value))
    {
        const float number = record_text_float(value);
        if (name == "delay_l")
            set_seconds(self->left, number, self->sample_rate);
        else if (name == "delay_r")
            set_seconds(self->right, number, self->sample_rate);
        else if (name == "feedback_l")
            self->left.feedback = number;
        else if (name == "feedback_r")
            self->right.feedback = number;
        else if (name == "feedback_c")
            self->cross_feedback = number;
        else if (name == "modulation")
            self->modulation = number;
        else if (name == "depth")
            self->depth = number;
        else if (name == "inv")
            self->inverted = record_text_int(value) != 0 ? 1 : 0;
    }
    for (int id : {1, 2, 3, 5, 4, 6, 7, 8, 9, 10})
        record_report(record, id);
    return 0;
}

void chorus_set_sampling_rate(t_module* record, int rate)
{
    if (rate > 0)
        chorus_of(record)->sample_rate = static_cast<float>(rate);
}

// ---- flanger ----

enum : int
{
    flanger_delay = 1,
    flanger_feedback = 2,
    flanger_modulation = 3,
    flanger_depth = 4,
    flanger_ms = 5,
};

t_flanger* flanger_of(t_module* record)
{
    return reinterpret_cast<t_flanger*>(record);
}

void flanger_process(t_module* record, int frames)
{
    t_flanger* self = flanger_of(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* mod = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || mod == nullptr || out == nullptr)
        return;
    const float feedback = std::fmin(std::fmax(self->line.feedback, -highest_loop_gain), highest_loop_gain);
    const float depth = mix_share(self->depth);
    int write = self->write;
    for (int i = 0; i < frames; ++i)
    {
        const float tap =
            run_line(self->line, write, in[i], self->line.nominal * (1.0f + self->modulation * mod[i]));
        out[i] = tap * depth + in[i] * (1.0f - depth);
        self->line.samples[write] += tap * feedback + dsp::anti_denormal;
        write = (write + 1) & line_mask;
    }
    self->write = write;
}

int flanger_set_parameter(t_module* record, t_message* message)
{
    t_flanger* self = flanger_of(record);
    float m = 0.0f;
    if (!record_message_value(message, m, true))
        return 0;
    switch (message->parameter_id)
    {
    case flanger_delay:
        set_from_position(self->line, m, self->sample_rate);
        record_report(record, flanger_ms);
        break;
    case flanger_feedback:
        self->line.feedback = m / 128.0f;
        break;
    case flanger_modulation:
        self->modulation = (m / 128.0f) * (m / 128.0f) * (m / 128.0f);
        break;
    case flanger_depth:
        self->depth = m / 127.0f;
        break;
    default:
        break;
    }
    return 0;
}

int flanger_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_flanger* self = flanger_of(record);
    int value = 0;
    switch (id)
    {
    case flanger_delay:
        value = position_from_delay(self->line.nominal);
        break;
    case flanger_feedback:
        value = feedback_position(self->line.feedback);
        break;
    case flanger_modulation:
        value = modulation_position(self->modulation);
        break;
    case flanger_depth:
        value = depth_position(self->depth);
        break;
    case flanger_ms:
        value = record_saturated_int(1000.0f * self->line.seconds);
        break;
    default:
        return 1;
    }
    return record_answer(record, id, value, answer);
}

int flanger_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_flanger* self = flanger_of(record);
    record_write_float(out, indent, " delay          ", 0, self->line.seconds);
    record_write_float(out, indent, " sample_fdelay  ", 0, self->line.nominal);
    record_write_int(out, indent, " sample_idelay  ", 0, self->line.whole);
    record_write_float(out, indent, " feedback       ", 0, self->line.feedback);
    record_write_float(out, indent, " modulation     ", 0, self->modulation);
    record_write_float(out, indent, " depth          ", 0, self->depth);
    return 0;
}

int flanger_load(t_module* record, std::istream& in)
{
    t_flanger* self = flanger_of(record);
    std::string name;
    std::string value;
    while (record_read_word(in, name) && record_read_word(in, value))
    {
        const float number = record_text_float(value);
        if (name == "delay")
            set_seconds(self->line, number, self->sample_rate);
        else if (name == "feedback")
            self->line.feedback = number;
        else if (name == "modulation")
            self->modulation = number;
        else if (name == "depth")
            self->depth = number;
    }
    for (int id = flanger_delay; id <= flanger_ms; ++id)
        record_report(record, id);
    return 0;
}

void flanger_set_sampling_rate(t_module* record, int rate)
{
    if (rate > 0)
        flanger_of(record)->sample_rate = static_cast<float>(rate);
}

struct t_creation
{
    float rate;
    float seconds;
    float feedback;
    float modulation;
    float depth;
    const char* name;
};

bool read_creation(CreationLine& reader, t_creation& fields)
{
    fields.rate = reader.rate();
    fields.seconds = reader.number();
    fields.feedback = reader.number();
    fields.modulation = reader.number();
    fields.depth = reader.number();
    fields.name = reader.name();
    return reader.ok();
}
} // namespace

t_module* create_stereo_chorus(const char* line)
{
    lagrange_table();
    CreationLine reader(line);
    t_creation fields{};
    if (!read_creation(reader, fields))
        return nullptr;
    t_stereo_chorus* self = module_new_record<t_stereo_chorus>(3, 2, "stereo_chorus", fields.name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = chorus_process;
    record->set_parameter = chorus_set_parameter;
    record->get_parameter = chorus_get_parameter;
    record->save = chorus_save;
    record->load = chorus_load;
    record->set_sampling_rate = chorus_set_sampling_rate;
    self->sample_rate = fields.rate;
    start_line(self->left, fields.seconds, fields.feedback, fields.rate, self->write);
    start_line(self->right, fields.seconds, fields.feedback, fields.rate, self->write);
    self->modulation = fields.modulation;
    self->depth = fields.depth;
    self->cross_feedback = 0.0f;
    self->inverted = 0;
    return record;
}

t_module* create_flanger(const char* line)
{
    lagrange_table();
    CreationLine reader(line);
    t_creation fields{};
    if (!read_creation(reader, fields))
        return nullptr;
    t_flanger* self = module_new_record<t_flanger>(2, 1, "flanger", fields.name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = flanger_process;
    record->set_parameter = flanger_set_parameter;
    record->get_parameter = flanger_get_parameter;
    record->save = flanger_save;
    record->load = flanger_load;
    record->set_sampling_rate = flanger_set_sampling_rate;
    self->sample_rate = fields.rate;
    start_line(self->line, fields.seconds, fields.feedback, fields.rate, self->write);
    self->modulation = fields.modulation;
    self->depth = fields.depth;
    return record;
}
