/*
 * Runs four kinds of envelope, with or without decay and each plain or modulated by inputs,
 * through one stage machine over linear or exponential segments. run_envelope hands
 * envelope_sample one gate sample at a time; a stage change starts a new segment from the current
 * value, and notify_stage brings the lamps up to date once per run. Block and per-sample handlers
 * share this path but differ in the modulation offset, the peak level and how an attack-release
 * envelope restarts. A change of curve has to go through install_curve, which swaps the handlers
 * along with the flag.
 */
#include "modules/analog_sources/envelope.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"

namespace
{
enum t_envelope_kind
{
    kind_adsr,
    kind_adar,
    kind_vadsr,
    kind_vadar,
};

// The numbers count: report_stage_pair turns a stage into a lamp id by its distance from
// stage_attack. stage_released is entered only by the kinds without decay, in blocks, once the
// gate has fallen.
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

// left counts the samples still to run; at 0 the value stands still.
struct t_linear_segment
{
    float value;
    float target;
    float increment;
    int left;
};

// k is the share of the remaining distance that one sample covers.
struct t_exponential_segment
{
    float value;
    float target;
    float k;
    float k_minus_one;
    int left;
};

// lin and exp are separate states: only the segment of the chosen curve advances, while the stage
// and the settings serve both.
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
    // Written by start_attack, and only for the modulated kinds; decay and sustain only for
    // kind_vadsr.
    float effective_attack;
    float effective_decay;
    float effective_sustain;
    float effective_release;
    // The attack target of the last attack start.
    float peak;
    // At 1 an envelope without decay stays at its peak while the gate is up; at 0 it goes from
    // attack straight into release.
    int hold;
    int stage;
    // The stage seen at the end of the last run; notify_stage compares against it to find a
    // change.
    int last_stage;
    int linear;
    t_envelope_kind kind;
    t_linear_segment lin;
    t_exponential_segment exp;
};

constexpr auto envelope_of = record_state<t_envelope>;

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
    // The negated test sends a value that is no number to 0 along with anything shorter than one
    // sample. Otherwise the part of a sample is dropped: 0.01 s at 48000 Hz is 480 samples.
    if (!(samples >= 1.0f))
        return 0;
    return samples > longest_segment ? static_cast<int>(longest_segment) : static_cast<int>(samples);
}

// Sets the target and the count of samples, and answers the count; a segment of none stands at its target
// at once.
template <class Segment> int begin_segment(Segment& s, float target, float time, float rate)
{
    const int n = segment_samples(time, rate);
    s.target = target;
    s.left = n;
    if (n == 0)
        s.value = target;
    return n;
}

void start_segment(t_linear_segment& s, float target, float time, float rate)
{
    const int n = begin_segment(s, target, time, rate);
    // The distance is measured from wherever the value stands, so a release that interrupts an
    // attack starts without a jump. From 0.5 to 0 in 100 samples the increment is -0.005.
    s.increment = n == 0 ? 0.0f : (target - s.value) / static_cast<float>(n);
}

void start_segment(t_exponential_segment& s, float target, float time, float rate)
{
    // With no samples the old k stays behind, which does no harm because step_segment uses it only
    // while left is above 0.
    if (begin_segment(s, target, time, rate) == 0)
        return;
    // Over the whole segment the distance shrinks to roughly e^(-2 pi), about 0.2 percent. For 480
    // samples k is about 0.0131.
    s.k = dsp::two_pi_f / (time * rate);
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
        // The same as value + k * (target - value), rearranged around the stored k - 1.
        s.value = s.target * s.k - s.value * s.k_minus_one;
        --s.left;
    }
    if (s.left > 0)
        return false;
    // The curve only approaches its target, so the end of the count sets it exactly. Further calls
    // keep the value there and go on answering true.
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
    // A release starts only from stages that follow an attack start, so effective_release has been
    // written by then.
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
    // With a gain of 2, an input of 1 V counts as (1 - 0.5) * 2 = 1 octave in blocks and as 2
    // octaves per sample.
    const float m = (block ? input[i] - 0.5f : input[i]) * gain;
    // m == m fails only when m is no number, which then counts as no modulation.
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
        // Dividing means that positive modulation shortens: one octave halves the time.
        e->effective_attack = e->attack / fast_exp2(m_attack);
        e->effective_release = e->release / fast_exp2(m_release);
        if (e->kind == kind_vadsr)
        {
            const float m_decay = modulation(in.decay, i, e->decay_gain, block);
            const float sustain_scale = fast_exp2(modulation(in.sustain, i, e->sustain_gain, block));
            e->effective_decay = e->decay / fast_exp2(m_decay);
            e->effective_sustain = e->sustain * sustain_scale;
            // In blocks the sustain input scales the peak by the same factor as the sustain level,
            // which keeps their ratio; per sample the peak stays at 1.
            if (block)
                e->peak = sustain_scale;
        }
        attack = e->effective_attack;
    }
    // The attack begins at the current value, not at 0. Its length is fixed here, so a later
    // change of the attack setting acts from the next start.
    start_segment(s, e->peak, attack, e->sampling_rate);
}

template <class Segment> void start_release(t_envelope* e, Segment& s)
{
    start_segment(s, 0.0f, release_time(e), e->sampling_rate);
}

template <class Segment> void finish_attack(t_envelope* e, Segment& s, int& stage)
{
    // Runs within the sample that ends the attack. If the decay has no samples, start_segment
    // jumps to the sustain level and that sample already puts it out, so the peak is not heard.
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
        // The negated test also releases on a gate that is no number. A gate of exactly 0.1 ends
        // attack and decay, while sustain ends only below 0.1.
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
            // The level is read again, so a plain envelope picks up a sustain setting changed
            // during the decay; it also clears the rounding that linear steps gather.
            s.value = s.target = sustain_level(e);
            stage = stage_sustain;
        }
        return s.value;
    // Only kind_adsr follows its setting while it sustains; the other kinds keep the value they
    // arrived with.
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
            // stage_released does not mean that the segment is over: the samples still left are
            // stepped by the low-gate branch below.
            step_segment(s);
            if (gate < gate_level)
                stage = stage_released;
            return s.value;
        }
        break;
    default:
        break;
    }
    // Shared by stage_released and by each release not handled above. A low gate runs the release
    // on; otherwise a new attack starts, even in the middle of the release.
    if (gate < gate_level)
    {
        step_segment(s);
        return s.value;
    }
    // The starting sample still puts out the old level. An attack without samples has already
    // moved s.value to the peak, which then shows from the next sample on.
    const float before = s.value;
    start_attack(e, s, in, i, block);
    stage = stage_attack;
    return before;
}

// The stage lamps follow the stage: the old stage's lamp goes out, the new one's lights.
void report_stage_pair(t_envelope* e, int stage)
{
    if (e->header.exported)
    {
        // last_stage must still hold the old stage here, so notify_stage overwrites it only after
        // reporting. Stage 3 lands on envelope_attack_lamp + 2.
        record_report_int(&e->header, envelope_attack_lamp + e->last_stage - stage_attack, 0);
        record_report_int(&e->header, envelope_attack_lamp + stage - stage_attack, 1);
    }
}

// The attack-release panels have one lamp: lit while the envelope is up.
void report_stage_lamp(t_envelope* e, int stage)
{
    // stage_released comes with the falling gate, so the lamp can go out while the release is
    // still fading.
    if (e->header.exported)
        record_report_int(&e->header, envelope_attack_lamp, stage == stage_released ? 0 : 1);
}

bool single_lamp_in_blocks(const t_envelope* e, bool linear)
{
    // kind_adar uses the single lamp only with the exponential curve; with the linear one it
    // reports stage pairs.
    return e->kind == kind_vadar || (e->kind == kind_adar && !linear);
}

void notify_stage(t_envelope* e, int stage, bool block, bool linear)
{
    // Only the stage at the end of the run is compared, so a stage that begins and ends within one
    // block lights no lamp.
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
    const float* gate = module_get_input_buffer(record, envelope_in_gate);
    float* out = module_get_output_buffer(record, envelope_out_signal);
    // Without a gate or an output buffer nothing advances, neither the segment nor the stage.
    // Missing modulation inputs do not stop the run, because modulation counts them as 0.
    if (gate == nullptr || out == nullptr)
        return;
    t_modulation_inputs in;
    if (e->kind == kind_vadsr)
    {
        in.attack = module_get_input_buffer(record, envelope_in_attack);
        in.decay = module_get_input_buffer(record, envelope_in_decay);
        in.sustain = module_get_input_buffer(record, envelope_in_sustain);
        in.release = module_get_input_buffer(record, envelope_in_release);
    }
    else if (e->kind == kind_vadar)
    {
        in.attack = module_get_input_buffer(record, envelope_in_attack);
        // This kind has three inputs, so its release modulation has a port constant of its own.
        in.release = module_get_input_buffer(record, vadar_in_release);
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
    // Passing false changes more than the offset: an attack-release envelope without hold falls
    // through to the shared gate test in its release, and so starts again for as long as the gate
    // stays up.
    run_envelope<Linear>(envelope_of(record), 1, false);
}

// Keeps the flag and both handlers in agreement. Nothing is copied between the segments, so after
// a switch the output goes on from the value and count stored in the other one.
void install_curve(t_envelope* e, bool linear)
{
    e->linear = linear ? 1 : 0;
    e->header.process = linear ? envelope_process<true> : envelope_process<false>;
    e->header.tick = linear ? envelope_tick<true> : envelope_tick<false>;
}

float position_time(float v)
{
    // A squared scale in seconds: position 32 gives 1 s, 64 gives 4 s and 127 about 15.75 s.
    const float t = v * 0.03125f;
    return t * t;
}

double time_position(double time)
{
    // The inverse plus half a position, so 4 s gives 64.5. The test keeps negative times away from
    // the root.
    return time >= 0.0 ? 32.0 * std::sqrt(time) + 0.5 : 0.0;
}

float sustain_from_position(float v)
{
    // Divides by 127, so the top position gives a level of about 1.
    return v * 0.007874016f;
}

double position_from_sustain(double sustain)
{
    return 127.0 * sustain + 0.5;
}

float gain_from_position(float v)
{
    // In octaves per volt: position 16 gives 1 and 127 about 7.9.
    return v * 0.0625f;
}

double position_from_gain(double gain)
{
    return 16.0 * gain + 0.5;
}

float sustain_gain_from_position(float v)
{
    // Half as steep as the time gains: position 32 gives 1 octave per volt and 127 about 4.
    return v * 0.03125f;
}

double position_from_sustain_gain(double gain)
{
    return 32.0 * gain + 0.5;
}

void set_curve(t_module* record, const t_message*, float v, int)
{
    // Storing the flag alone would leave the old curve's handlers running.
    install_curve(envelope_of(record), v != 0.0f);
}

void load_curve(t_module* record, const std::string& text)
{
    install_curve(envelope_of(record), record_text_int(text) != 0);
}

// The switch shows "hold" at 0; the field holds 1 for it.
void set_hold(t_module* record, const t_message*, float v, int)
{
    envelope_of(record)->hold = v == 0.0f ? 1 : 0;
}

double shown_hold(const t_module* record)
{
    return record_view<t_envelope>(record)->hold ? 0.0 : 1.0;
}

void load_hold(t_module* record, const std::string& text)
{
    // The text carries the field's own sense, so it is not turned round as in set_hold: a loaded 1
    // means hold.
    envelope_of(record)->hold = record_text_int(text) != 0 ? 1 : 0;
}

template <auto Field> constexpr t_parameter_row time_row(int id, const char* key)
{
    return float_row<Field>(id, key).converted(position_time, time_position);
}

constexpr t_parameter_row attack_row = time_row<&t_envelope::attack>(envelope_attack, "attack");
constexpr t_parameter_row decay_row = time_row<&t_envelope::decay>(envelope_decay, "decay");
constexpr t_parameter_row sustain_row = float_row<&t_envelope::sustain>(envelope_sustain, "sustain")
                                            .converted(sustain_from_position, position_from_sustain);
constexpr t_parameter_row release_row = time_row<&t_envelope::release>(envelope_release, "release");
constexpr t_parameter_row attack_mod_row =
    float_row<&t_envelope::attack_gain>(envelope_attack_mod, "attack_mod")
        .converted(gain_from_position, position_from_gain);
constexpr t_parameter_row decay_mod_row = float_row<&t_envelope::decay_gain>(envelope_decay_mod, "decay_mod")
                                              .converted(gain_from_position, position_from_gain);
constexpr t_parameter_row sustain_mod_row =
    float_row<&t_envelope::sustain_gain>(envelope_sustain_mod, "sustain_mod")
        .converted(sustain_gain_from_position, position_from_sustain_gain);
constexpr t_parameter_row release_mod_row =
    float_row<&t_envelope::release_gain>(envelope_release_mod, "release_mod")
        .converted(gain_from_position, position_from_gain);
constexpr t_parameter_row mode_row = int_row<&t_envelope::hold>(envelope_mode, "mode")
                                         .setting_with(set_hold)
                                         .answering_with(shown_hold)
                                         .loading_with(load_hold);
constexpr t_parameter_row linear_row =
    int_row<&t_envelope::linear>(envelope_linear, "linear").setting_with(set_curve).loading_with(load_curve);

// Every kind reads every key of the family; those it does not have are read, never written or messaged.
constexpr t_parameter_row read_only(t_parameter_row row)
{
    // row is a copy, so the shared row it came from keeps its id for the kinds that do take
    // messages.
    row.id = 0;
    return row.loaded_only();
}

// Each of the four row lists covers the same ten keys. A key added to one has to go into the
// others too, as a live row or through read_only, or those kinds will not read it.
constexpr t_parameter_row adsr_rows[] = {
    attack_row,
    decay_row,
    sustain_row,
    release_row,
    linear_row,
    read_only(attack_mod_row),
    read_only(decay_mod_row),
    read_only(sustain_mod_row),
    read_only(release_mod_row),
    read_only(mode_row),
};
constexpr t_parameter_row adar_rows[] = {
    attack_row,
    release_row,
    mode_row,
    linear_row,
    read_only(decay_row),
    read_only(sustain_row),
    read_only(attack_mod_row),
    read_only(decay_mod_row),
    read_only(sustain_mod_row),
    read_only(release_mod_row),
};
constexpr t_parameter_row vadsr_rows[] = {
    attack_row,    decay_row,       sustain_row,     release_row, attack_mod_row,
    decay_mod_row, sustain_mod_row, release_mod_row, linear_row,  read_only(mode_row),
};
constexpr t_parameter_row vadar_rows[] = {
    attack_row,
    release_row,
    attack_mod_row,
    release_mod_row,
    mode_row,
    linear_row,
    read_only(decay_row),
    read_only(sustain_row),
    read_only(decay_mod_row),
    read_only(sustain_mod_row),
};

// The report lists name just the parameters that are live in the matching row list; rows passed
// through read_only have lost their id.
const int adsr_reports[] = {envelope_attack, envelope_decay, envelope_sustain, envelope_release,
                            envelope_linear};
const int adar_reports[] = {envelope_attack, envelope_release, envelope_linear, envelope_mode};
const int vadsr_reports[] = {envelope_attack,    envelope_decay,       envelope_sustain,
                             envelope_release,   envelope_linear,      envelope_attack_mod,
                             envelope_decay_mod, envelope_sustain_mod, envelope_release_mod};
const int vadar_reports[] = {envelope_attack,     envelope_release,     envelope_linear,
                             envelope_attack_mod, envelope_release_mod, envelope_mode};

// The modulated kinds save under wider keys.
template <size_t N, size_t M>
constexpr t_parameter_table envelope_table(const t_parameter_row (&rows)[N], const int (&reports)[M],
                                           int key_width)
{
    return parameter_table(rows)
        .answering(rounding_position, refusal_zero_value, false)
        .key_field(key_width, true)
        .reporting(reports);
}

constexpr t_parameter_table adsr_table = envelope_table(adsr_rows, adsr_reports, 12);
constexpr t_parameter_table adar_table = envelope_table(adar_rows, adar_reports, 12);
constexpr t_parameter_table vadsr_table = envelope_table(vadsr_rows, vadsr_reports, 14);
constexpr t_parameter_table vadar_table = envelope_table(vadar_rows, vadar_reports, 14);

void envelope_reset(t_module* record)
{
    // Both segments are cleared, whichever curve is in use, so the level drops to 0 at once.
    // Because the stage becomes stage_release, an attack-release kind run in blocks must see the
    // gate low before it can start again.
    t_envelope* e = envelope_of(record);
    e->lin = t_linear_segment{};
    e->exp = t_exponential_segment{};
    e->stage = stage_release;
    e->last_stage = stage_release;
}

// Each kind's type name, inputs and parameter table, in the order of t_envelope_kind.
const char* const kind_names[] = {"adsr", "adar", "vadsr", "vadar"};
// The gate comes first, then one input for each modulated value: four for vadsr, two for vadar.
const int kind_inputs[] = {1, 1, 5, 3};
void (*const kind_tables[])(t_module*) = {
    parameter_table_install<adsr_table>, parameter_table_install<adar_table>,
    parameter_table_install<vadsr_table>, parameter_table_install<vadar_table>};

t_module* create_envelope(const char* line, t_envelope_kind kind)
{
    CreationLine creation(line);
    // The reads must follow the order of the line: attack, then decay and sustain for the kinds
    // that have them, then release. module_new_record_at_rate goes on from there with the same
    // reader.
    const float attack = creation.number();
    float decay = 0.0f;
    float sustain = 0.0f;
    if (kind == kind_adsr || kind == kind_vadsr)
    {
        decay = creation.number();
        sustain = creation.number();
    }
    const float release = creation.number();
    t_envelope* e = module_new_record_at_rate<t_envelope>(creation, kind_inputs[kind], 1, kind_names[kind]);
    if (e == nullptr)
        return nullptr;
    e->kind = kind;
    e->attack = attack;
    e->decay = decay;
    e->sustain = sustain;
    e->release = release;
    // A fresh envelope stands in release, so a low gate leaves it at rest. With the gate already
    // high, the kinds with decay start at the first sample, while the others, in blocks, wait for
    // it to fall.
    e->stage = stage_release;
    e->last_stage = stage_release;
    t_module* record = &e->header;
    // Each new envelope begins with the exponential curve; a message or a load can change it.
    install_curve(e, false);
    kind_tables[kind](record);
    record->set_sampling_rate = record_keep_rate<t_envelope, &t_envelope::sampling_rate>;
    record->reset = envelope_reset;
    return record;
}
} // namespace

t_module* create_adsr(const char* line)
{
    return create_envelope(line, kind_adsr);
}

// The line begins with attack and release alone; decay and sustain stay 0 unless a load sets them.
t_module* create_adar(const char* line)
{
    return create_envelope(line, kind_adar);
}

// The line begins with the same four numbers as for create_adsr; the modulation gains are not part
// of it and come by message or load.
t_module* create_vadsr(const char* line)
{
    return create_envelope(line, kind_vadsr);
}

t_module* create_vadar(const char* line)
{
    return create_envelope(line, kind_vadar);
}
