#include "modules/delays/shifter.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modules/delays/delay_records.h"

namespace
{
constexpr int line_size = 8192;
constexpr int line_mask = line_size - 1;
// Middle C, in octaves above 1 Hz.
constexpr float middle_c_octaves = 8.03133f;
// The window stays long enough to divide by and short enough that the farther tap, at most two windows
// back, never passes the write position.
constexpr float shortest_window = 1.0f;
constexpr float longest_window = static_cast<float>(line_size / 2 - 2);

enum : int
{
    id_coarse = 1,
    id_fine = 2,
    id_range = 3,
    id_modulation1 = 5,
    id_modulation2 = 6,
    id_frequency = 9,
};

struct t_shifter
{
    t_module header;
    float sample_rate;
    float line[line_size];
    float coarse;
    float fine;
    int range;
    float total;
    float modulation1;
    float modulation2;
    float tap_delay;
    int write;
};

t_shifter* self_of(t_module* record)
{
    return reinterpret_cast<t_shifter*>(record);
}

void update_total(t_shifter* self)
{
    self->total = static_cast<float>(self->range) + self->fine + self->coarse;
}

inline float tap(const float* line, const t_lagrange_row* rows, int write, float delay)
{
    const int whole = static_cast<int>(delay);
    const int k = (write - whole) & line_mask;
    const int step =
        std::min(static_cast<int>((delay - static_cast<float>(whole)) * 64.0f), lagrange_steps - 1);
    const t_lagrange_row& w = rows[step];
    return line[k] * w.w0 + line[(k - 1) & line_mask] * w.w1 + line[(k - 2) & line_mask] * w.w2;
}

void shifter_process(t_module* record, int frames)
{
    t_shifter* self = self_of(record);
    const float* in = module_get_input_buffer(record, 1);
    const float* pitch = module_get_input_buffer(record, 2);
    const float* mod1 = module_get_input_buffer(record, 3);
    const float* mod2 = module_get_input_buffer(record, 4);
    float* out = module_get_output_buffer(record, 1);
    if (in == nullptr || pitch == nullptr || mod1 == nullptr || mod2 == nullptr || out == nullptr)
        return;
    float* line = self->line;
    float f = self->tap_delay;
    int w = self->write;
    // Held in locals: the output is a float too, so fields of the record would be reloaded after each store.
    const float sample_rate = self->sample_rate;
    const float modulation1 = self->modulation1;
    const float modulation2 = self->modulation2;
    const float total = self->total;
    const t_lagrange_row* rows = lagrange_table();
    // The window follows the pitch input; a held pitch costs no power of two and no division.
    float held_pitch = std::nanf("");
    float window = shortest_window;
    float inverse_window = 1.0f;
    for (int i = 0; i < frames; ++i)
    {
        w = (w + 1) & line_mask;
        line[w] = in[i];
        const float ratio = fast_exp2(modulation1 * mod1[i] + modulation2 * mod2[i] + total);
        if (!(pitch[i] == held_pitch))
        {
            held_pitch = pitch[i];
            window = std::fmin(std::fmax(sample_rate / fast_exp2(held_pitch + middle_c_octaves), shortest_window),
                               longest_window);
            inverse_window = 1.0f / window;
        }
        f += 1.0f - ratio;
        if (f < 0.0f)
            f += window;
        else if (f > window)
            f -= window;
        // A ratio far from one, or a window that shrank, can leave more than one window to go back.
        if (!(f >= 0.0f && f <= window))
        {
            f = std::fmod(f, window);
            if (f < 0.0f)
                f += window;
            if (!(f >= 0.0f && f <= window))
                f = 0.0f;
        }
        const float a = tap(line, rows, w, f);
        const float b = tap(line, rows, w, f + window);
        const float share = f * inverse_window;
        out[i] = b * (1.0f - share) + a * share;
    }
    self->tap_delay = f;
    self->write = w;
}

int shifter_set_parameter(t_module* record, t_message* message)
{
    t_shifter* self = self_of(record);
    float m = 0.0f;
    if (!record_message_value(message, m, true))
        return 0;
    switch (message->parameter_id)
    {
    case id_coarse:
        self->coarse = (0.00011326262f * m + 0.030055411f) * m - 2.3874702f;
        break;
    case id_fine:
        self->fine = m >= 64.0f ? std::pow((m - 64.0f) * 0.036375f, 1.3f) / 12.0f
                                : -std::pow((64.0f - m) * 0.036375f, 1.3f) / 12.0f;
        break;
    case id_range:
        self->range = record_saturated_int(m - 2.0f);
        break;
    case id_modulation1:
        self->modulation1 = m / 64.0f;
        return 0;
    case id_modulation2:
        self->modulation2 = m / 64.0f;
        return 0;
    default:
        return 0;
    }
    update_total(self);
    record_report(record, id_frequency);
    return 0;
}

int shifter_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_shifter* self = self_of(record);
    double value = 0.0;
    switch (id)
    {
    case id_coarse:
        value =
            (std::sqrt((self->coarse + 2.3874701367187505) * 0.0004530504811555147 + 0.0009033277165144682) -
             0.030055411159992218) *
                4414.519094867658 +
            0.5;
        break;
    case id_fine:
        value = self->fine >= 0.0f
                    ? std::pow(12.0 * self->fine, 0.7692000269889832) * 27.49140812384657 + 64.4000015258789
                    : 64.4000015258789 - std::pow(-12.0 * self->fine, 0.7692000269889832) * 27.49140812384657;
        break;
    case id_range:
        value = static_cast<double>(self->range) + 2.5;
        break;
    case id_modulation1:
        value = self->modulation1 * 64.0 + 0.5;
        break;
    case id_modulation2:
        value = self->modulation2 * 64.0 + 0.5;
        break;
    case id_frequency:
        value = std::pow(2.0, static_cast<double>(self->total) + 8.03133);
        break;
    default:
        return 1;
    }
    return record_answer(record, id, record_saturated_int(value), answer);
}

int shifter_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_shifter* self = self_of(record);
    record_write_float(out, indent, " coarse       ", 0, self->coarse);
    record_write_float(out, indent, " fine         ", 0, self->fine);
    record_write_int(out, indent, " range        ", 0, self->range);
    record_write_float(out, indent, " modulation1  ", 0, self->modulation1);
    record_write_float(out, indent, " modulation2  ", 0, self->modulation2);
    return 0;
}

int shifter_load(t_module* record, std::istream& in)
{
    t_shifter* self = self_of(record);
    std::string name;
    std::string value;
    while (record_read_word(in, name) && record_read_word(in, value))
    {
        if (name == "coarse")
            self->coarse = record_text_float(value);
        else if (name == "fine")
            self->fine = record_text_float(value);
        else if (name == "range")
            self->range = record_text_int(value);
        else if (name == "modulation1")
            self->modulation1 = record_text_float(value);
        else if (name == "modulation2")
            self->modulation2 = record_text_float(value);
    }
    update_total(self);
    for (int id : {id_coarse, id_fine, id_range, id_modulation1, id_modulation2, id_frequency})
        record_report(record, id);
    return 0;
}

void shifter_set_sampling_rate(t_module* record, int rate)
{
    if (rate > 0)
        self_of(record)->sample_rate = static_cast<float>(rate);
}
} // namespace

t_module* create_shifter(const char* line)
{
    lagrange_table();
    CreationLine reader(line);
    const float rate = reader.rate();
    const char* name = reader.name();
    if (!reader.ok())
        return nullptr;
    t_shifter* self = module_new_record<t_shifter>(4, 1, "shifter", name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = shifter_process;
    record->set_parameter = shifter_set_parameter;
    record->get_parameter = shifter_get_parameter;
    record->save = shifter_save;
    record->load = shifter_load;
    record->set_sampling_rate = shifter_set_sampling_rate;
    self->sample_rate = rate;
    return record;
}
