/*
 * Smooths a pitch signal with a one-pole integrator whose coefficients recompute_coefficients
 * derives from the rate, the glide time and, in the proportional mode, the size of the last jump.
 * The block handler decides for each sample whether to glide or pass the input, from the switch,
 * the trigger and a count of samples since the legato gate was last up. Setters, loads, rate
 * changes and resets that touch the glide recompute the coefficients, so the handlers can use them
 * as they are. The last output carries from one block to the next.
 */
#include "modules/analog_sources/portamento.h"

#include <climits>
#include <cmath>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "params/parameter_template.h"

namespace
{
using t_switch_parameter = Parameter_T<LinearDriver, ParameterIntValue>;

constexpr float gate_level = 0.1f;
// At or below this glide time the switch alone does not glide.
constexpr float shortest_glide = 0.0001f;
// Smaller steps count as a held note and leave the coefficients alone.
constexpr double smallest_jump = 0.0001;
constexpr int legato_glide_count = 150;
constexpr int legato_trigger_count = 100;

// The coefficients a and b depend on sampling_rate, glide_time, constant_time and interval, so a
// change to one of those has to be followed by recompute_coefficients. The interval is the last
// jump seen in the proportional mode.
struct t_portamento
{
    t_module header;
    float sampling_rate;
    float glide_time;
    int legato;
    int constant_time;
    t_switch_parameter on_off;
    float a;
    float b;
    float last_output;
    float last_input;
    float interval;
    int legato_count;
};

constexpr auto portamento_of = record_state<t_portamento>;

// A negative, zero or no-number glide time passes the input instead of making the integrator unstable.
void recompute_coefficients(t_portamento* p)
{
    float effective = p->glide_time;
    // The time grows with the square root of the jump: a jump of 4 takes twice the set time, one
    // of 0.25 half of it.
    if (!p->constant_time)
        effective *= std::sqrt(p->interval);
    // At 48000 samples a second and 0.1 s, k is about 0.00131, the share of the remaining distance
    // covered per sample.
    const float k = dsp::two_pi_f / (p->sampling_rate * effective);
    // Negated so that no number fails it too. Times shorter than about 6.28 samples give a k above
    // 1 and also pass the input through.
    if (!(k > 0.0f && k <= 1.0f))
    {
        p->a = 1.0f;
        p->b = 0.0f;
        return;
    }
    p->a = k;
    p->b = k - 1.0f;
}

bool switched_on(const t_portamento* p)
{
    // The trigger input is not part of this test, so it can start a glide with the switch off or
    // the time at its shortest.
    return p->on_off.getMidiValue() != 0 && p->glide_time > shortest_glide;
}

float glide(const t_portamento* p, float x, float previous)
{
    // b is k - 1, so subtracting its product adds the rest of the previous output. With k = 0.25
    // and an input of 1, an output of 0 goes to 0.25 and then to 0.4375.
    return p->a * x - p->b * previous;
}

void portamento_process(t_module* record, int frames)
{
    t_portamento* p = portamento_of(record);
    const float* trigger = module_get_input_buffer(record, portamento_in_trigger);
    const float* signal = module_get_input_buffer(record, portamento_in_signal);
    const float* legato_gate = module_get_input_buffer(record, portamento_in_legato_gate);
    float* out = module_get_output_buffer(record, portamento_out_signal);
    // The frame count is tested too, because the last line reads signal[frames - 1].
    if (trigger == nullptr || signal == nullptr || legato_gate == nullptr || out == nullptr || frames <= 0)
        return;
    const bool on = switched_on(p);
    float y = p->last_output;
    for (int i = 0; i < frames; ++i)
    {
        const bool triggered = trigger[i] >= gate_level;
        // The count runs in both modes, so it is right when legato is used. It stops at INT_MAX,
        // since a signed overflow would be undefined.
        if (legato_gate[i] >= gate_level)
            p->legato_count = 0;
        else if (p->legato_count < INT_MAX)
            ++p->legato_count;
        const float x = signal[i];
        bool gliding = false;
        if (p->constant_time)
        {
            if (!p->legato)
                gliding = on || triggered;
            else if (on)
                gliding = p->legato_count < legato_glide_count;
            else
                gliding = triggered && p->legato_count < legato_trigger_count;
        }
        else
        {
            if (on || triggered)
            {
                // The jump is measured between neighbouring samples. A step from 0 to 1 sets the
                // interval to 1, and the still samples after it keep that interval for the whole
                // glide.
                const double jump = std::fabs(static_cast<double>(x) - static_cast<double>(p->last_input));
                if (jump > smallest_jump)
                {
                    p->interval = static_cast<float>(jump);
                    recompute_coefficients(p);
                }
                // Here the shorter limit holds for the switch and the trigger alike.
                gliding = !(p->legato && p->legato_count >= legato_trigger_count);
            }
            // Kept up even when not gliding, so the first jump after a glide is allowed is
            // measured from the sample just before it.
            p->last_input = x;
        }
        // Passing the input also stores it in y, so the next glide sets out from the last level
        // heard.
        y = gliding ? glide(p, x, y) : x;
        out[i] = y;
    }
    p->last_output = y;
    // The constant-time path does not follow the input per sample; its last sample is kept so that
    // a later change of mode measures its first jump from there.
    if (p->constant_time)
        p->last_input = signal[frames - 1];
}

// The per-sample form knows neither legato nor the proportional mode; its state is its output.
void portamento_tick(t_module* record)
{
    t_portamento* p = portamento_of(record);
    const float* trigger = module_get_input_buffer(record, portamento_in_trigger);
    const float* signal = module_get_input_buffer(record, portamento_in_signal);
    float* out = module_get_output_buffer(record, portamento_out_signal);
    if (trigger == nullptr || signal == nullptr || out == nullptr)
        return;
    const bool gliding = switched_on(p) || trigger[0] >= gate_level;
    // The previous sample is read back from the output buffer, so out[0] has to survive between
    // calls. last_output is neither read nor written here.
    out[0] = gliding ? glide(p, signal[0], out[0]) : signal[0];
}

constexpr auto portamento_view = record_view<t_portamento>;

// A value message (kind 7) reads as a position here, except for the glide time in seconds.
void set_on_off(t_module* record, const t_message*, float v, int)
{
    const int position = record_saturated_int(v);
    portamento_of(record)->on_off.setMidiValue(position < 0 ? 0 : position);
}

float glide_from_position(float v)
{
    // Position 0 gives 1 ms and 127 about 25.8 s.
    return std::exp(v * 0.08f) * 0.001f;
}

double position_from_glide(double time)
{
    // The inverse of the curve above, with half a position added: 1 ms answers 0.5, which cuts
    // down to position 0.
    return std::log(1000.0 * time) * 12.5 + 0.5;
}

// A new mode starts from a unit interval.
void set_constant_time(t_module* record, const t_message*, float v, int)
{
    t_portamento* p = portamento_of(record);
    if (v != static_cast<float>(p->constant_time))
    {
        // With an interval of 1 the square root is 1, so the set time holds as it is until the
        // first jump is measured.
        p->interval = 1.0f;
        p->constant_time = v != 0.0f ? 1 : 0;
        recompute_coefficients(p);
    }
}

double shown_constant_time(const t_module* record)
{
    return portamento_view(record)->constant_time != 0 ? 1.0 : 0.0;
}

void set_legato(t_module* record, const t_message*, float v, int)
{
    t_portamento* p = portamento_of(record);
    // Starts as if the legato gate had just been up, so a glide is allowed for the first samples.
    p->legato_count = 0;
    p->legato = v != 0.0f ? 1 : 0;
}

void load_legato(t_module* record, const std::string& text)
{
    portamento_of(record)->legato = record_text_int(text) != 0 ? 1 : 0;
}

void set_glide_seconds(t_module* record, const t_message* message, float v, int)
{
    // Other kinds of message leave the glide time as it is; their number would not be in seconds.
    if (message->kind != message_direct_value)
        return;
    t_portamento* p = portamento_of(record);
    p->glide_time = v;
    recompute_coefficients(p);
}

double glide_seconds(const t_module* record)
{
    return portamento_view(record)->glide_time;
}

constexpr t_parameter_row portamento_rows[] = {
    float_row<&t_portamento::glide_time>(portamento_time, "time")
        .converted(glide_from_position, position_from_glide)
        .on_change(record_hook<recompute_coefficients>),
    parameter_row<&t_portamento::on_off>(portamento_on_off, "on_off").setting_with(set_on_off),
    int_row<&t_portamento::constant_time>(portamento_constant_time, "prop_cst")
        .setting_with(set_constant_time)
        .answering_with(shown_constant_time),
    int_row<&t_portamento::legato>(portamento_legato, "legato")
        .setting_with(set_legato)
        .loading_with(load_legato),
    // The glide time in seconds, set and answered only as a value.
    hook_row(portamento_seconds)
        .setting_with(set_glide_seconds)
        .answering_with(glide_seconds)
        .answering_value(),
};

const int reported_after_load[] = {portamento_time, portamento_on_off, portamento_constant_time,
                                   portamento_legato};

constexpr t_parameter_table portamento_table = parameter_table(portamento_rows)
                                                   .reading_messages(reading_positions_and_values)
                                                   .answering(rounding_position, refusal_untouched, false)
                                                   .key_field(12, true)
                                                   .reporting(reported_after_load);

int portamento_load(t_module* record, std::istream& in)
{
    t_portamento* p = portamento_of(record);
    // The number of lines read tells an old patch from a new one. None read leaves the modes as
    // they were.
    const int lines = parameter_table_read_pairs(portamento_table, record, in);
    // Patches written before the modes existed hold fewer lines: they glide in constant time, without legato.
    if (lines >= 1 && lines <= 3)
    {
        p->constant_time = 1;
        p->legato = 0;
    }
    // Comes after the modes are settled, since constant_time decides whether the interval counts.
    recompute_coefficients(p);
    p->last_output = 0.0f;
    parameter_table_report_loaded(portamento_table, record);
    return 0;
}

void portamento_set_sampling_rate(t_module* record, int rate)
{
    t_portamento* p = portamento_of(record);
    if (rate > 0)
        p->sampling_rate = static_cast<float>(rate);
    recompute_coefficients(p);
}

void portamento_reset(t_module* record)
{
    t_portamento* p = portamento_of(record);
    recompute_coefficients(p);
    // Only the output goes back to 0; the interval, the last input and the legato count are kept.
    p->last_output = 0.0f;
}

} // namespace

t_module* create_portamento(const char* line)
{
    CreationLine creation(line);
    // The glide time stands before the name on the line, so it is read before the record is made.
    const float glide_time = creation.number();
    t_portamento* p = module_new_record_at_rate<t_portamento>(creation, 3, 1, "portamento");
    if (p == nullptr)
        return nullptr;
    t_module* record = &p->header;
    record->destroy = record_destroy_state<t_portamento>;
    p->glide_time = glide_time;
    p->constant_time = 1;
    p->interval = 1.0f;
    p->on_off.init(1, 0.0f, 1.0f, 0.0f, "on_off", 9);
    module_add_parameter(record, &p->on_off, 0);
    // Needs the rate, the glide time, the mode and the interval, all set by now.
    recompute_coefficients(p);
    record->tick = portamento_tick;
    record->process = portamento_process;
    parameter_table_install<portamento_table>(record);
    // Assigned after the table is installed, so this load, which reads through the table and then
    // settles the modes, is the one that stays.
    record->load = portamento_load;
    record->set_sampling_rate = portamento_set_sampling_rate;
    record->reset = portamento_reset;
    return record;
}
