#include "modules/analog_sources/simple_sources.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/ports.h"
#include "modular/record_helpers.h"
#include "modular/shared_random.h"

namespace
{
// The highest base pitch messages give: 2^14 = 16384 Hz.
constexpr float highest_base = 14.0f;
constexpr int step_interval = 200;
constexpr int frequency_display_id = 9;
constexpr int range_display_id = 10;

struct t_vcs
{
    t_module header;
    float sampling_rate;
    float coarse;
    float fine;
    float multiplier;
    float base;
    float pitch_gain;
    float fm_depth;
    float phase;
};

t_vcs* vcs_of(t_module* record)
{
    return reinterpret_cast<t_vcs*>(record);
}

std::array<float, vcs_table_size> make_sine_table()
{
    std::array<float, vcs_table_size> table{};
    for (int i = 0; i < vcs_table_size; ++i)
        table[static_cast<size_t>(i)] = std::sin(static_cast<float>(i) * 0.0015339808f);
    return table;
}

void recompute_base(t_vcs* vcs)
{
    vcs->base = std::min(vcs->coarse + vcs->fine + std::log2(vcs->multiplier), highest_base);
}

// Wraps the phase into the table whatever the step; no number restarts the cycle.
float wrap_phase(float phase)
{
    constexpr float size = static_cast<float>(vcs_table_size);
    if (phase >= 0.0f && phase < size)
        return phase;
    if (phase >= size && phase < 2.0f * size)
        return phase - size;
    if (phase < 0.0f && phase >= -size)
        return phase + size;
    if (!std::isfinite(phase))
        return 0.0f;
    const float wrapped = phase - size * std::floor(phase / size);
    return wrapped >= 0.0f && wrapped < size ? wrapped : 0.0f;
}

void vcs_process(t_module* record, int frames)
{
    t_vcs* vcs = vcs_of(record);
    const float* pitch = module_get_input_buffer(record, 1);
    const float* fm = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (pitch == nullptr || fm == nullptr || out == nullptr)
        return;
    const float* table = vcs_sine_table();
    const float table_per_hz = static_cast<float>(vcs_table_size) / vcs->sampling_rate;
    const float fm_step = vcs->fm_depth * 0.001f * table_per_hz;
    float step = 0.0f;
    int countdown = 0;
    float phase = vcs->phase;
    for (int i = 0; i < frames; ++i)
    {
        if (countdown-- <= 0)
        {
            step = fast_exp2(pitch[i] * vcs->pitch_gain + vcs->base) * table_per_hz;
            countdown = step_interval;
        }
        phase = wrap_phase(phase + fm[i] * fm_step + step);
        // The wrap keeps the phase below the size, but rounding may land it on the size itself.
        out[i] = table[std::min(static_cast<int>(phase), vcs_table_size - 1)];
    }
    vcs->phase = phase;
}

float coarse_from_position(float v)
{
    return (0.156984993f - 0.0004921093398f * v) * v;
}

float fine_from_position(float v)
{
    if (v >= 64.0f)
        return std::pow((v - 64.0f) * 0.036375f, 1.3f) / 12.0f;
    return -std::pow((64.0f - v) * 0.036375f, 1.3f) / 12.0f;
}

float multiplier_from_position(float v)
{
    const float n = std::floor(v * 0.2f);
    return n == 0.0f ? 0.5f : n;
}

int vcs_set_parameter(t_module* record, t_message* message)
{
    t_vcs* vcs = vcs_of(record);
    float v = 0.0f;
    if (!record_message_value(message, v))
        return 0;
    switch (message->parameter_id)
    {
    case 1:
        vcs->coarse = coarse_from_position(v);
        recompute_base(vcs);
        record_report(record, frequency_display_id);
        break;
    case 2:
        vcs->fine = fine_from_position(v);
        recompute_base(vcs);
        record_report(record, frequency_display_id);
        break;
    case 3:
        vcs->multiplier = multiplier_from_position(v);
        recompute_base(vcs);
        record_report(record, range_display_id);
        break;
    case 5:
        vcs->pitch_gain = v * 0.015625f;
        break;
    case 6:
    {
        const float depth = v * 0.007874016f;
        vcs->fm_depth = depth * depth * 1000000.0f;
        break;
    }
    default:
        break;
    }
    return 0;
}

double fine_position(float fine)
{
    const double f = static_cast<double>(fine);
    if (f >= 0.0)
        return 64.4 + 27.491408934707906 * std::pow(12.0 * f, 0.7692);
    return 64.4 - 27.491408934707906 * std::pow(-12.0 * f, 0.7692);
}

int vcs_get_parameter(t_module* record, int id, t_message* answer)
{
    const t_vcs* vcs = vcs_of(record);
    double value = 0.0;
    switch (id)
    {
    case 1:
        value = (0.156984993 -
                 std::sqrt(0.024644288027210047 - 4.0 * 0.0004921093398 * static_cast<double>(vcs->coarse))) *
                    1016.0343638330597 +
                0.5;
        break;
    case 2:
        value = fine_position(vcs->fine);
        break;
    case 3:
        value = vcs->multiplier == 0.5f ? 2.0 : 5.0 * static_cast<double>(vcs->multiplier) + 2.0;
        break;
    case 5:
        value = 64.0 * static_cast<double>(vcs->pitch_gain);
        break;
    case 6:
        value = 127.0 * std::sqrt(0.000001 * static_cast<double>(vcs->fm_depth));
        break;
    case frequency_display_id:
        value = std::exp2(static_cast<double>(vcs->fine) + static_cast<double>(vcs->coarse));
        break;
    case range_display_id:
        value = vcs->multiplier;
        break;
    default:
        return 1;
    }
    return record_answer(record, id, record_saturated_int(value), answer);
}

constexpr int vcs_key_width = 14;

struct t_vcs_key
{
    const char* name;
    float t_vcs::*field;
};

const t_vcs_key vcs_keys[] = {
    {"coarse_tune", &t_vcs::coarse},    {"fine_tune", &t_vcs::fine},      {"range", &t_vcs::multiplier},
    {"pitch_mod1", &t_vcs::pitch_gain}, {"pitch_mod2", &t_vcs::fm_depth},
};

int vcs_save(t_module* record, std::ostream& out, const char* indent)
{
    const t_vcs* vcs = vcs_of(record);
    for (const t_vcs_key& key : vcs_keys)
        record_write_float(out, indent, key.name, vcs_key_width, vcs->*key.field, true);
    return 0;
}

const int vcs_reports[] = {1, 2, 3, 5, 6, frequency_display_id, range_display_id};

int vcs_load(t_module* record, std::istream& in)
{
    t_vcs* vcs = vcs_of(record);
    record_read_pairs(in,
                      [vcs](const std::string& name, const std::string& value)
                      {
                          for (const t_vcs_key& key : vcs_keys)
                              if (name == key.name)
                                  vcs->*key.field = record_text_float(value);
                      });
    // A load is not held to the messages' ceiling.
    vcs->base = vcs->fine + vcs->coarse + std::log2(vcs->multiplier);
    for (int id : vcs_reports)
        record_report(record, id);
    return 0;
}

void vcs_set_sampling_rate(t_module* record, int rate)
{
    if (rate > 0)
        vcs_of(record)->sampling_rate = static_cast<float>(rate);
}

struct t_plain_source
{
    t_module header;
    float sampling_rate;
};

void vca_process(t_module* record, int frames)
{
    const float* a = module_get_input_buffer(record, 1);
    const float* b = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (a == nullptr || b == nullptr || out == nullptr)
        return;
    // The offset keeps products of fading signals out of the denormal range.
    for (int i = 0; i < frames; ++i)
        out[i] = b[i] * a[i] + dsp::anti_denormal;
}

void vca_tick(t_module* record)
{
    const float* a = module_get_input_buffer(record, 1);
    const float* b = module_get_input_buffer(record, 2);
    float* out = module_get_output_buffer(record, 1);
    if (a == nullptr || b == nullptr || out == nullptr)
        return;
    out[0] = b[0] * a[0];
}

int ignore_message(t_module*, t_message*)
{
    return 0;
}

int never_answer(t_module*, int, t_message*)
{
    return 1;
}

int save_nothing(t_module*, std::ostream&, const char*)
{
    return 0;
}

float noise_sample()
{
    return 0.9f - static_cast<float>(shared_random_next()) * 5.4933316e-5f;
}

void noise_process(t_module* record, int frames)
{
    float* out = module_get_output_buffer(record, 1);
    if (out == nullptr)
        return;
    for (int i = 0; i < frames; ++i)
        out[i] = noise_sample();
}

void noise_tick(t_module* record)
{
    float* out = module_get_output_buffer(record, 1);
    if (out != nullptr)
        out[0] = noise_sample();
}

void plain_set_sampling_rate(t_module* record, int rate)
{
    if (rate > 0)
        reinterpret_cast<t_plain_source*>(record)->sampling_rate = static_cast<float>(rate);
}

struct t_constant
{
    t_module header;
    float first_number;
    float value;
    // Output samples that already hold the value.
    int written;
};

t_constant* constant_of(t_module* record)
{
    return reinterpret_cast<t_constant*>(record);
}

// Rewrites only what another writer or a longer block left without the value.
void constant_process(t_module* record, int frames)
{
    t_constant* constant = constant_of(record);
    float* out = module_get_output_buffer(record, 1);
    if (out == nullptr || frames <= 0)
        return;
    const float value = constant->value;
    int from = 0;
    if (out[0] != value)
        from = 0;
    else if (constant->written >= frames)
        from = frames;
    else
        from = std::max(constant->written, 0);
    std::fill(out + from, out + frames, value);
    constant->written = frames;
}

void constant_tick(t_module* record)
{
    float* out = module_get_output_buffer(record, 1);
    if (out != nullptr)
        out[0] = constant_of(record)->value;
}

t_plain_source* new_plain_source(const char* line, int inputs, const char* type_name)
{
    CreationLine creation(line);
    const float rate = creation.rate();
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_plain_source* source = module_new_record<t_plain_source>(inputs, 1, type_name, name);
    if (source != nullptr)
        source->sampling_rate = rate;
    return source;
}
} // namespace

const float* vcs_sine_table()
{
    // Filled by the first caller while any other waits, so no instance ever reads a half-filled table.
    static const std::array<float, vcs_table_size> table = make_sine_table();
    return table.data();
}

t_module* create_vcs(const char* line)
{
    CreationLine creation(line);
    const float rate = creation.rate();
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    vcs_sine_table();
    t_vcs* vcs = module_new_record<t_vcs>(2, 1, "vcs", name);
    if (vcs == nullptr)
        return nullptr;
    vcs->sampling_rate = rate;
    vcs->multiplier = 1.0f;
    // Coarse 0, fine 0 and multiplier 1 start at 1 Hz.
    recompute_base(vcs);
    t_module* record = &vcs->header;
    record->process = vcs_process;
    record->set_parameter = vcs_set_parameter;
    record->get_parameter = vcs_get_parameter;
    record->save = vcs_save;
    record->load = vcs_load;
    record->set_sampling_rate = vcs_set_sampling_rate;
    return record;
}

t_module* create_vca(const char* line)
{
    t_plain_source* vca = new_plain_source(line, 2, "vca");
    if (vca == nullptr)
        return nullptr;
    t_module* record = &vca->header;
    record->process = vca_process;
    record->tick = vca_tick;
    record->set_parameter = ignore_message;
    record->save = save_nothing;
    record->load = skip_parameter_block;
    return record;
}

t_module* create_noise(const char* line)
{
    t_plain_source* noise = new_plain_source(line, 0, "noise");
    if (noise == nullptr)
        return nullptr;
    t_module* record = &noise->header;
    record->process = noise_process;
    record->tick = noise_tick;
    record->set_parameter = ignore_message;
    record->get_parameter = never_answer;
    record->save = save_nothing;
    record->load = skip_parameter_block;
    record->set_sampling_rate = plain_set_sampling_rate;
    return record;
}

t_module* create_constant(const char* line)
{
    CreationLine creation(line);
    const float first_number = creation.rate();
    const float value = creation.number();
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_constant* constant = module_new_record<t_constant>(0, 1, "constant", name);
    if (constant == nullptr)
        return nullptr;
    constant->first_number = first_number;
    constant->value = value;
    constant->header.process = constant_process;
    constant->header.tick = constant_tick;
    return &constant->header;
}
