#include "modules/analog_sources/envelope.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/creation_line.h"
#include "modular/dsp/fast_exp2.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/ports.h"
#include "modular/record_helpers.h"
#include "modular/report_writer.h"

namespace
{
enum t_envelope_kind
{
    kind_adsr,
    kind_adar,
    kind_vadsr,
    kind_vadar,
};

enum t_envelope_stage
{
    stage_attack = 1,
    stage_decay = 2,
    stage_sustain = 3,
    stage_release = 4,
    stage_released = 5,
};

constexpr float gate_level = 0.1f;
// Segments longer than this many samples (hours) are cut, so the count always fits an int.
constexpr float longest_segment = 1.0e9f;

struct t_linear_segment
{
    float value;
    float target;
    float increment;
    int left;
};

struct t_exponential_segment
{
    float value;
    float target;
    float k;
    float k_minus_one;
    int left;
};

struct t_envelope
{
    t_module header;
    float sampling_rate;
    float attack;
    float decay;
    float sustain;
    float release;
    float attack_gain;
    float decay_gain;
    float sustain_gain;
    float release_gain;
    float effective_attack;
    float effective_decay;
    float effective_sustain;
    float effective_release;
    // The attack target of the last attack start.
    float peak;
    int hold;
    int stage;
    int last_stage;
    int linear;
    t_envelope_kind kind;
    t_linear_segment lin;
    t_exponential_segment exp;
};

t_envelope* envelope_of(t_module* record)
{
    return reinterpret_cast<t_envelope*>(record);
}

bool has_decay(const t_envelope* e)
{
    return e->kind == kind_adsr || e->kind == kind_vadsr;
}

bool is_modulated(const t_envelope* e)
{
    return e->kind == kind_vadsr || e->kind == kind_vadar;
}

int segment_samples(float time, float rate)
{
    const float samples = time * rate;
    if (!(samples >= 1.0f))
        return 0;
    return samples > longest_segment ? static_cast<int>(longest_segment) : static_cast<int>(samples);
}

void start_segment(t_linear_segment& s, float target, float time, float rate)
{
    const int n = segment_samples(time, rate);
    s.target = target;
    s.left = n;
    if (n == 0)
    {
        s.value = target;
        s.increment = 0.0f;
        return;
    }
    s.increment = (target - s.value) / static_cast<float>(n);
}

void start_segment(t_exponential_segment& s, float target, float time, float rate)
{
    const int n = segment_samples(time, rate);
    s.target = target;
    s.left = n;
    if (n == 0)
    {
        s.value = target;
        return;
    }
    s.k = 6.2831855f / (time * rate);
    s.k_minus_one = s.k - 1.0f;
}

// One sample of the segment; true once no samples are left.
bool step_segment(t_linear_segment& s)
{
    if (s.left > 0)
    {
        s.value += s.increment;
        --s.left;
    }
    return s.left == 0;
}

bool step_segment(t_exponential_segment& s)
{
    if (s.left > 0)
    {
        s.value = s.target * s.k - s.value * s.k_minus_one;
        --s.left;
    }
    if (s.left > 0)
        return false;
    s.value = s.target;
    return true;
}

// The modulated forms use the values fixed at the last attack start; the plain ones follow their settings.
float decay_time(const t_envelope* e)
{
    return is_modulated(e) ? e->effective_decay : e->decay;
}

float sustain_level(const t_envelope* e)
{
    return is_modulated(e) ? e->effective_sustain : e->sustain;
}

float release_time(const t_envelope* e)
{
    return is_modulated(e) ? e->effective_release : e->release;
}

// Sample i of the four modulation inputs (attack, decay, sustain, release), each scaled by its gain; the
// block handlers measure from 0.5 V, the per-sample handlers from 0 V.
struct t_modulation_inputs
{
    const float* attack = nullptr;
    const float* decay = nullptr;
    const float* sustain = nullptr;
    const float* release = nullptr;
};

// In octaves of time or level. A gain a message set far past its positions would make 2^m overflow the
// segment: the exponent is held to +-24 octaves (a factor of 1.7e7), far beyond what the positions give a
// control signal.
float modulation(const float* input, int i, float gain, bool block)
{
    if (input == nullptr)
        return 0.0f;
    const float m = (block ? input[i] - 0.5f : input[i]) * gain;
    return m == m ? std::min(std::max(m, -24.0f), 24.0f) : 0.0f;
}

template <class Segment>
void start_attack(t_envelope* e, Segment& s, const t_modulation_inputs& in, int i, bool block)
{
    float attack = e->attack;
    e->peak = 1.0f;
    if (is_modulated(e))
    {
        const float m_attack = modulation(in.attack, i, e->attack_gain, block);
        const float m_release = modulation(in.release, i, e->release_gain, block);
        e->effective_attack = e->attack / fast_exp2(m_attack);
        e->effective_release = e->release / fast_exp2(m_release);
        if (e->kind == kind_vadsr)
        {
            const float m_decay = modulation(in.decay, i, e->decay_gain, block);
            const float sustain_scale = fast_exp2(modulation(in.sustain, i, e->sustain_gain, block));
            e->effective_decay = e->decay / fast_exp2(m_decay);
            e->effective_sustain = e->sustain * sustain_scale;
            if (block)
                e->peak = sustain_scale;
        }
        attack = e->effective_attack;
    }
    start_segment(s, e->peak, attack, e->sampling_rate);
}

template <class Segment> void start_release(t_envelope* e, Segment& s)
{
    start_segment(s, 0.0f, release_time(e), e->sampling_rate);
}

template <class Segment> void finish_attack(t_envelope* e, Segment& s, int& stage)
{
    if (has_decay(e))
    {
        start_segment(s, sustain_level(e), decay_time(e), e->sampling_rate);
        stage = stage_decay;
    }
    else if (e->hold)
        stage = stage_sustain;
    else
    {
        start_release(e, s);
        stage = stage_release;
    }
}

// One sample of the stage machine; answers the output sample.
template <class Segment>
float envelope_sample(t_envelope* e, Segment& s, int& stage, float gate, const t_modulation_inputs& in, int i,
                      bool block)
{
    switch (stage)
    {
    case stage_attack:
        if (!(gate > gate_level))
        {
            start_release(e, s);
            stage = stage_release;
        }
        else if (step_segment(s))
            finish_attack(e, s, stage);
        return s.value;
    case stage_decay:
        if (!(gate > gate_level))
        {
            start_release(e, s);
            stage = stage_release;
        }
        else if (step_segment(s))
        {
            s.value = s.target = sustain_level(e);
            stage = stage_sustain;
        }
        return s.value;
    case stage_sustain:
        if (gate < gate_level)
        {
            start_release(e, s);
            stage = stage_release;
        }
        else if (e->kind == kind_adsr)
            s.value = e->sustain;
        return s.value;
    case stage_release:
        // In blocks an attack-release envelope finishes its release whatever the gate does, and waits for
        // the gate to fall before it can start again.
        if (block && !has_decay(e))
        {
            step_segment(s);
            if (gate < gate_level)
                stage = stage_released;
            return s.value;
        }
        break;
    default:
        break;
    }
    if (gate < gate_level)
    {
        step_segment(s);
        return s.value;
    }
    const float before = s.value;
    start_attack(e, s, in, i, block);
    stage = stage_attack;
    return before;
}

// Lamps 11 to 14 follow the stage: the old stage's lamp goes out, the new one's lights.
void report_stage_pair(t_envelope* e, int stage)
{
    if (e->header.exported)
    {
        record_report_int(&e->header, e->last_stage + 10, 0);
        record_report_int(&e->header, stage + 10, 1);
    }
}

// The attack-release panels have one lamp: lit while the envelope is up.
void report_stage_lamp(t_envelope* e, int stage)
{
    if (e->header.exported)
        record_report_int(&e->header, 11, stage == stage_released ? 0 : 1);
}

bool single_lamp_in_blocks(const t_envelope* e, bool linear)
{
    return e->kind == kind_vadar || (e->kind == kind_adar && !linear);
}

void notify_stage(t_envelope* e, int stage, bool block, bool linear)
{
    if (stage == e->last_stage)
        return;
    if (block && single_lamp_in_blocks(e, linear))
        report_stage_lamp(e, stage);
    else
        report_stage_pair(e, stage);
    e->last_stage = stage;
}

template <bool Linear> auto& segment_of(t_envelope* e)
{
    if constexpr (Linear)
        return e->lin;
    else
        return e->exp;
}

template <bool Linear> void run_envelope(t_envelope* e, int frames, bool block)
{
    t_module* record = &e->header;
    const float* gate = module_get_input_buffer(record, 1);
    float* out = module_get_output_buffer(record, 1);
    if (gate == nullptr || out == nullptr)
        return;
    t_modulation_inputs in;
    if (e->kind == kind_vadsr)
    {
        in.attack = module_get_input_buffer(record, 2);
        in.decay = module_get_input_buffer(record, 3);
        in.sustain = module_get_input_buffer(record, 4);
        in.release = module_get_input_buffer(record, 5);
    }
    else if (e->kind == kind_vadar)
    {
        in.attack = module_get_input_buffer(record, 2);
        in.release = module_get_input_buffer(record, 3);
    }
    auto& s = segment_of<Linear>(e);
    int stage = e->stage;
    for (int i = 0; i < frames; ++i)
        out[i] = envelope_sample(e, s, stage, gate[i], in, i, block);
    e->stage = stage;
    notify_stage(e, stage, block, Linear);
}

template <bool Linear> void envelope_process(t_module* record, int frames)
{
    run_envelope<Linear>(envelope_of(record), frames, true);
}

template <bool Linear> void envelope_tick(t_module* record)
{
    run_envelope<Linear>(envelope_of(record), 1, false);
}

void install_curve(t_envelope* e, bool linear)
{
    e->linear = linear ? 1 : 0;
    e->header.process = linear ? envelope_process<true> : envelope_process<false>;
    e->header.tick = linear ? envelope_tick<true> : envelope_tick<false>;
}

bool has_parameter(const t_envelope* e, int id)
{
    switch (id)
    {
    case 1:
    case 4:
    case 5:
        return true;
    case 2:
    case 3:
        return has_decay(e);
    case 6:
    case 9:
        return is_modulated(e);
    case 7:
    case 8:
        return e->kind == kind_vadsr;
    case 20:
        return !has_decay(e);
    default:
        return false;
    }
}

float position_time(float v)
{
    const float t = v * 0.03125f;
    return t * t;
}

int envelope_set_parameter(t_module* record, t_message* message)
{
    t_envelope* e = envelope_of(record);
    float v = 0.0f;
    if (!record_message_value(message, v) || !has_parameter(e, message->parameter_id))
        return 0;
    switch (message->parameter_id)
    {
    case 1:
        e->attack = position_time(v);
        break;
    case 2:
        e->decay = position_time(v);
        break;
    case 3:
        e->sustain = v * 0.007874016f;
        break;
    case 4:
        e->release = position_time(v);
        break;
    case 5:
        install_curve(e, v != 0.0f);
        break;
    case 6:
        e->attack_gain = v * 0.0625f;
        break;
    case 7:
        e->decay_gain = v * 0.0625f;
        break;
    case 8:
        e->sustain_gain = v * 0.03125f;
        break;
    case 9:
        e->release_gain = v * 0.0625f;
        break;
    case 20:
        e->hold = v == 0.0f ? 1 : 0;
        break;
    default:
        break;
    }
    return 0;
}

double time_position(float time)
{
    return time >= 0.0f ? 32.0 * std::sqrt(static_cast<double>(time)) + 0.5 : 0.0;
}

int envelope_get_parameter(t_module* record, int id, t_message* answer)
{
    t_envelope* e = envelope_of(record);
    if (!has_parameter(e, id))
    {
        if (answer != nullptr)
            answer->value.integer = 0;
        return 1;
    }
    double value = 0.0;
    switch (id)
    {
    case 1:
        value = time_position(e->attack);
        break;
    case 2:
        value = time_position(e->decay);
        break;
    case 3:
        value = 127.0 * e->sustain + 0.5;
        break;
    case 4:
        value = time_position(e->release);
        break;
    case 5:
        value = e->linear;
        break;
    case 6:
        value = 16.0 * e->attack_gain + 0.5;
        break;
    case 7:
        value = 16.0 * e->decay_gain + 0.5;
        break;
    case 8:
        value = 32.0 * e->sustain_gain + 0.5;
        break;
    case 9:
        value = 16.0 * e->release_gain + 0.5;
        break;
    case 20:
        value = e->hold ? 0 : 1;
        break;
    default:
        break;
    }
    return record_answer(record, id, record_clamped_position(value), answer);
}

// A patch key, the field it stands for and the types that write it, in the order they are written.
struct t_envelope_key
{
    const char* name;
    float t_envelope::*field;
    bool (*present)(const t_envelope*);
};

bool always(const t_envelope*)
{
    return true;
}

bool only_vadsr(const t_envelope* e)
{
    return e->kind == kind_vadsr;
}

const t_envelope_key time_keys[] = {
    {"attack", &t_envelope::attack, always},
    {"decay", &t_envelope::decay, has_decay},
    {"sustain", &t_envelope::sustain, has_decay},
    {"release", &t_envelope::release, always},
    {"attack_mod", &t_envelope::attack_gain, is_modulated},
    {"decay_mod", &t_envelope::decay_gain, only_vadsr},
    {"sustain_mod", &t_envelope::sustain_gain, only_vadsr},
    {"release_mod", &t_envelope::release_gain, is_modulated},
};

int envelope_save(t_module* record, std::ostream& out, const char* indent)
{
    t_envelope* e = envelope_of(record);
    const int width = is_modulated(e) ? 14 : 12;
    for (const t_envelope_key& key : time_keys)
        if (key.present(e))
            record_write_float(out, indent, key.name, width, e->*key.field, true);
    if (!has_decay(e))
        record_write_int(out, indent, "mode", width, e->hold, true);
    record_write_int(out, indent, "linear", width, e->linear, true);
    return 0;
}

void load_envelope_pair(t_envelope* e, const std::string& name, const std::string& value)
{
    if (name == "linear")
    {
        install_curve(e, record_text_int(value) != 0);
        return;
    }
    if (name == "mode")
    {
        e->hold = record_text_int(value) != 0 ? 1 : 0;
        return;
    }
    for (const t_envelope_key& key : time_keys)
        if (name == key.name)
            e->*key.field = record_text_float(value);
}

const int adsr_reports[] = {1, 2, 3, 4, 5};
const int adar_reports[] = {1, 4, 5, 20};
const int vadsr_reports[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
const int vadar_reports[] = {1, 4, 5, 6, 9, 20};

template <size_t N> void report_all(t_module* record, const int (&ids)[N])
{
    for (int id : ids)
        record_report(record, id);
}

int envelope_load(t_module* record, std::istream& in)
{
    t_envelope* e = envelope_of(record);
    record_read_pairs(in, [e](const std::string& name, const std::string& value)
                      { load_envelope_pair(e, name, value); });
    switch (e->kind)
    {
    case kind_adsr:
        report_all(record, adsr_reports);
        break;
    case kind_adar:
        report_all(record, adar_reports);
        break;
    case kind_vadsr:
        report_all(record, vadsr_reports);
        break;
    case kind_vadar:
        report_all(record, vadar_reports);
        break;
    }
    return 0;
}

void envelope_set_sampling_rate(t_module* record, int rate)
{
    envelope_of(record)->sampling_rate = static_cast<float>(rate);
}

void envelope_reset(t_module* record)
{
    t_envelope* e = envelope_of(record);
    e->lin = t_linear_segment{};
    e->exp = t_exponential_segment{};
    e->stage = stage_release;
    e->last_stage = stage_release;
}

const char* const kind_names[] = {"adsr", "adar", "vadsr", "vadar"};
const int kind_inputs[] = {1, 1, 5, 3};

t_module* create_envelope(const char* line, t_envelope_kind kind)
{
    CreationLine creation(line);
    const float rate = creation.rate();
    const float attack = creation.number();
    float decay = 0.0f;
    float sustain = 0.0f;
    if (kind == kind_adsr || kind == kind_vadsr)
    {
        decay = creation.number();
        sustain = creation.number();
    }
    const float release = creation.number();
    const char* name = creation.name();
    if (!creation.ok())
        return nullptr;
    t_envelope* e = module_new_record<t_envelope>(kind_inputs[kind], 1, kind_names[kind], name);
    if (e == nullptr)
        return nullptr;
    e->kind = kind;
    e->sampling_rate = rate;
    e->attack = attack;
    e->decay = decay;
    e->sustain = sustain;
    e->release = release;
    e->stage = stage_release;
    e->last_stage = stage_release;
    t_module* record = &e->header;
    install_curve(e, false);
    record->set_parameter = envelope_set_parameter;
    record->get_parameter = envelope_get_parameter;
    record->save = envelope_save;
    record->load = envelope_load;
    record->set_sampling_rate = envelope_set_sampling_rate;
    record->reset = envelope_reset;
    return record;
}
} // namespace

t_module* create_adsr(const char* line)
{
    return create_envelope(line, kind_adsr);
}

t_module* create_adar(const char* line)
{
    return create_envelope(line, kind_adar);
}

t_module* create_vadsr(const char* line)
{
    return create_envelope(line, kind_vadsr);
}

t_module* create_vadar(const char* line)
{
    return create_envelope(line, kind_vadar);
}
