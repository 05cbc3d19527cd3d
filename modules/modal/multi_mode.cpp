/*
 * Turns a force signal into the ringing of a struck object by feeding it to a bank of resonators,
 * either a block at a time or one sample at a time. The block form redesigns the bank when the
 * pitch, the damper gate or a control has moved, then runs it and, if wanted, mixes in a gliding
 * high-pass of the force. The per-sample form looks at the pitch on a countdown and works out
 * coefficients of its own. Both keep their ringing state and their gate in the same record, which
 * creation fills from a model handed in by the caller.
 */
#include "modules/modal/multi_mode.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/dsp/fast_exp2.h"
#include "modular/dsp/numbers.h"
#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_helpers.h"
#include "modules/modal/modal_controls.h"
#include "modules/modal/modal_objects.h"
#include "modules/modal/mode_bank.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
constexpr double gate_level = 0.1;
constexpr float free_damper = 1.0f;
constexpr float held_damper = 500.0f;
constexpr int high_pass_ramp = 30;
// Both limits are angles in radians per sample. This one is 0.9 pi, above which the high-pass uses
// fixed coefficients.
constexpr double highest_high_pass = 2.8274333133294083;
// The floor is 0.0003 of the sample rate, about 13 Hz at 44.1 kHz. It keeps the sine off 0, where
// the poles would fall onto the unit circle.
constexpr float lowest_high_pass = 0.0018849556816844624f;

// Indexes both the ramps and the target list in aim_high_pass, whose initialiser has to keep this
// order.
enum : int
{
    hp_b0,
    hp_b1,
    hp_b2,
    hp_a0,
    hp_a1,
    hp_a2,
    hp_count,
};

struct t_multi_mode
{
    t_module header;
    t_modal_controls controls;
    int excitation;
    int listening;
    int reserved;
    int gate;
    t_mode_bank bank;
    // The per-sample slot's numerators.
    float numerator[mode_capacity];
    // The force one and two samples ago, read by the bank's input difference and by the high-pass
    // alike.
    float x1;
    float x2;
    t_smooth_var high_pass[hp_count];
    // The last two outputs of the high-pass, its feedback memory.
    float u1;
    float u2;
    Parameter_T<SquareDriver, ParameterFloatValue> amp_highpass;
};

constexpr auto self_of = record_state<t_multi_mode>;

// A second-order high-pass at the highest running mode, so that the added force lies above the modes.
void aim_high_pass(t_multi_mode* self)
{
    // The bank must have at least one active mode, or this reads in front of the array.
    const float top = self->bank.frequency[self->bank.active_count - 1];
    // These are the formulas below worked out at 0.9 pi: the cosine is -0.951, so b0 is (1 -
    // 0.951) / 2 = 0.0245, and the sine is 0.309, so a0 is 1.1545.
    float targets[hp_count] = {0.024471759796142578f, -0.048943519592285156f, 0.024471759796142578f,
                               1.1545084714889526f,   1.9021129608154297f,    0.8454914689064026f};
    // A frequency that is not a number fails this test too and keeps the fixed set.
    if (top <= highest_high_pass)
    {
        const float w = std::max(top, lowest_high_pass);
        const float c = std::cos(w);
        const float s = std::sin(w);
        targets[hp_b0] = (1.0f + c) * 0.5f;
        targets[hp_b1] = -1.0f - c;
        targets[hp_b2] = targets[hp_b0];
        // Half the sine as alpha is the usual second-order high-pass design with a Q of 1.
        targets[hp_a0] = 1.0f + s * 0.5f;
        targets[hp_a1] = -2.0f * c;
        targets[hp_a2] = 1.0f - s * 0.5f;
    }
    for (int k = 0; k < hp_count; ++k)
        self->high_pass[k].rampTo(targets[k]);
}

// Redesigns the bank first and aims the high-pass second, since that reads the frequencies the
// bank update leaves behind. An empty bank has no top mode to aim at.
void update(t_multi_mode* self, float product)
{
    const float e = modal_begin_update(self->controls, product);
    const float damper = self->gate ? free_damper : held_damper;
    mode_bank_update(self->bank, e, damper, self->controls.damp_freq, 1.0f);
    if (self->bank.active_count >= 1)
        aim_high_pass(self);
}

// A state that overflowed is stopped once per block, so that the next note starts from rest.
void settle(t_multi_mode* self)
{
    mode_bank_settle(self->bank);
    // The comparison is negated so that a NaN, which fails any ordering test, is cleared as well.
    if (!(std::fabs(self->u1) <= mode_state_bound && std::fabs(self->u2) <= mode_state_bound))
    {
        self->u1 = 0.0f;
        self->u2 = 0.0f;
    }
    // These hold plain input without feedback, so they have no bound and only infinities and NaNs
    // are dropped.
    if (!(std::isfinite(self->x1) && std::isfinite(self->x2)))
    {
        self->x1 = 0.0f;
        self->x2 = 0.0f;
    }
}

// Answers whether the damper gate changed.
bool follow_gate(t_multi_mode* self, float damper)
{
    // A damper that is not a number compares false and so counts as held.
    const int gate = damper > gate_level ? 1 : 0;
    if (gate == self->gate)
        return false;
    self->gate = gate;
    return true;
}

// One direct-form step over the force. It reads x1 and x2 as the last two inputs but does not
// shift them, so it has to run before the caller does. The ramps advance only here: while the
// high-pass is switched off, its glide and its memory stand still.
float high_passed(t_multi_mode* self, float x)
{
    t_smooth_var* hp = self->high_pass;
    const float u = (hp[hp_b0].current * x + hp[hp_b1].current * self->x1 + hp[hp_b2].current * self->x2 -
                     hp[hp_a1].current * self->u1 - hp[hp_a2].current * self->u2) /
                        hp[hp_a0].current +
                    dsp::anti_denormal;
    for (int k = 0; k < hp_count; ++k)
        hp[k].tick();
    self->u2 = self->u1;
    self->u1 = u;
    return u;
}

// The ports a block or a tick reads; `ok` when every one is connected.
struct t_bank_ports
{
    const float* damper;
    const float* force;
    const float* pitch;
    float* out;
    bool ok() const { return damper != nullptr && force != nullptr && pitch != nullptr && out != nullptr; }
};

// The braces fill t_bank_ports by position, so the calls must follow the order of its fields.
t_bank_ports ports_of(t_module* record)
{
    return {module_get_input_buffer(record, multi_mode_in_damper),
            module_get_input_buffer(record, multi_mode_in_force),
            module_get_input_buffer(record, multi_mode_in_pitch),
            module_get_output_buffer(record, multi_mode_out_signal)};
}

// Pitch and damper are read for each sample, so the coefficients may change in the middle of a
// block. With a port unconnected nothing is written, and a pending recompute waits for a later
// block.
void multi_mode_process(t_module* record, int frames)
{
    t_multi_mode* self = self_of(record);
    const t_bank_ports io = ports_of(record);
    if (!io.ok())
        return;
    t_modal_controls& controls = self->controls;
    settle(self);
    const bool high_pass_on = self->amp_highpass.getMidiValue() > 0;
    const float high_pass_weight = self->amp_highpass.value();
    for (int n = 0; n < frames; ++n)
    {
        bool forced = n == 0 && controls.recompute;
        // follow_gate stands first because a set `forced` would make || skip it, and the stored
        // gate would lag behind the input.
        forced = follow_gate(self, io.damper[n]) || forced;
        const float product = io.pitch[n] * controls.modulation;
        // For the same reason the pitch check comes before `forced`, so it is called on each
        // sample.
        if (modal_pitch_moved(controls, product) || forced)
            update(self, product);
        const float x = io.force[n];
        // The difference to the force two samples back is the numerator 1 - z^-2 that the modes
        // share: a constant force of 1 after silence drives them with 1, 1, 0, 0 and so on.
        float sum = mode_bank_held(self->bank, mode_bank_run(self->bank, x - self->x2));
        // The added force joins after mode_bank_held, so only the modes go through that call.
        if (high_pass_on)
            sum += high_pass_weight * high_passed(self, x);
        io.out[n] = sum * controls.amplitude;
        self->x2 = self->x1;
        self->x1 = x;
    }
    controls.recompute = 0;
}

// The per-sample form: impulse-invariant coefficients and no high-pass. Its modes take the offset as well,
// or a silent input would let them decay into denormal numbers.
void refresh_tick_coefficients(t_multi_mode* self, float e, float damper)
{
    t_mode_bank& bank = self->bank;
    // A mode answers an impulse with gain * r^n * sin(n * f), counted from n = 1. With f = pi / 2,
    // r = 0.5 and gain 1 the numerator, a1 and a2 are 0.5, 0 and 0.25, and the output runs 0.5, 0,
    // -0.125.
    mode_bank_redesign(bank, e, self->controls.damp_freq,
                       [&](int j, float f, float h)
                       {
                           const float r = fast_exp2(-bank.damping_per_sample[j] * damper * h);
                           self->numerator[j] = std::sin(f) * r * bank.gain[j];
                           bank.a1[j] = -2.0f * std::cos(f) * r;
                           bank.a2[j] = r * r;
                       });
}

// Computes one sample from the first value of each port. Sines and cosines for all modes would be
// costly on each sample, so the pitch is looked at only when the countdown has ended or a
// recompute is pending.
void multi_mode_tick(t_module* record)
{
    t_multi_mode* self = self_of(record);
    const t_bank_ports io = ports_of(record);
    if (!io.ok())
        return;
    t_modal_controls& controls = self->controls;
    // A gate change must not wait for the countdown.
    if (follow_gate(self, io.damper[0]))
        controls.recompute = 1;
    // The test comes before the decrement: an interval of 3 counts 3, 2, 1, 0, -1, and the next
    // look at the pitch comes five ticks after the last.
    const bool ran_out = controls.counter < 0;
    if (controls.counter >= 0)
        --controls.counter;
    if (ran_out || controls.recompute)
    {
        controls.counter = modal_update_interval;
        const float e = fast_exp2(io.pitch[0] * controls.modulation);
        // An unmoved pitch needs no new coefficients, but a recompute goes through even then, as
        // the damper may have changed.
        if (e != controls.pitch_factor || controls.recompute)
        {
            controls.pitch_factor = e;
            refresh_tick_coefficients(self, e, self->gate ? free_damper : held_damper);
            controls.recompute = 0;
        }
    }
    t_mode_bank& bank = self->bank;
    const float x = io.force[0];
    float sum = 0.0f;
    for (int j = 0; j < bank.active_count; ++j)
    {
        const float y =
            self->numerator[j] * x - bank.a1[j] * bank.y1[j] - bank.a2[j] * bank.y2[j] + dsp::anti_denormal;
        // y2 has to take the old y1 before y1 gets the new output.
        bank.y2[j] = bank.y1[j];
        bank.y1[j] = y;
        sum += y;
    }
    io.out[0] = controls.amplitude * mode_bank_held(bank, sum);
}

using control_rows = t_modal_control_rows<t_multi_mode>;

void set_amp_highpass(t_module* record, const t_message*, float v, int)
{
    self_of(record)->amp_highpass.setMidiValueFloat(modal_held_position(v));
}

// This bank's amp_freq key has always been a blank shorter than the others.
constexpr int amp_freq_width = 13;

constexpr t_parameter_row multi_mode_rows[] = {
    control_rows::damping_row(),
    control_rows::damp_freq_row(),
    control_rows::amp_freq_row<amp_freq_width>(multi_mode_amp_freq),
    control_rows::amplitude_row(),
    control_rows::modulation_row(),
    control_rows::freq_dev_row(multi_mode_freq_dev),
    parameter_row<&t_multi_mode::amp_highpass>(multi_mode_amp_highpass, false).setting_with(set_amp_highpass),
};

const int reported_after_load[] = {mode_bank_damping, mode_bank_damp_freq, multi_mode_amp_freq,
                                   mode_bank_amplitude, mode_bank_modulation};

// A block without amp_freq was saved before the bank had one.
void start_load(t_multi_mode* self)
{
    self->controls.amp_freq = 0.0f;
}

constexpr t_parameter_table multi_mode_table = parameter_table(multi_mode_rows)
                                                   .reading_messages(reading_finite_positions)
                                                   .answering(rounding_position, refusal_answer_head, false)
                                                   .key_field(14, true)
                                                   .before_loading(record_hook<start_load>)
                                                   .reporting(reported_after_load);

// Other kinds carry no number and count as 0; a float that is no number is ignored.
int multi_mode_set_parameter(t_module* record, t_message* message)
{
    if (message == nullptr || message->kind == message_float || message->kind == message_int)
        return parameter_table_set(multi_mode_table, record, message);
    // The zero goes into a copy, so the sender's message stays as it was and the parameter id
    // carries over.
    t_message zero = *message;
    zero.kind = message_int;
    zero.value.bits = 0;
    return parameter_table_set(multi_mode_table, record, &zero);
}

// A reset starts the next note from rest, whatever the last one left ringing.
void multi_mode_reset(t_module* record)
{
    // Coefficients, ramps and the gate are left alone, so no redesign is needed afterwards.
    t_multi_mode* self = self_of(record);
    mode_bank_clear(self->bank);
    self->x1 = 0.0f;
    self->x2 = 0.0f;
    self->u1 = 0.0f;
    self->u2 = 0.0f;
}

// Has to run before aim_high_pass, whose targets it would otherwise overwrite.
void start_high_pass(t_multi_mode* self)
{
    for (t_smooth_var& ramp : self->high_pass)
        ramp.setNow(0.0f, high_pass_ramp);
    // a0 is the divisor in high_passed and must not start at 0, so this follows the loop that
    // zeroes it.
    self->high_pass[hp_a0].setNow(0.1f);
}
} // namespace

t_module* create_multi_mode_with_model(const char* line, const t_modal_model* model)
{
    t_modal_bank_line read;
    t_multi_mode* self = modal_bank_new_record<t_multi_mode>(line, model, "multi_mode", read);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = multi_mode_process;
    record->tick = multi_mode_tick;
    record->set_parameter = multi_mode_set_parameter;
    // Reading, saving and loading are instantiated from the one table, so a new row there serves
    // all three.
    record->get_parameter = parameter_table_get_slot<multi_mode_table>;
    record->save = parameter_table_save_slot<multi_mode_table>;
    record->load = parameter_table_load_slot<multi_mode_table>;
    record->reset = multi_mode_reset;
    // The weight starts at 0, which keeps the high-passed force out of the output until it is
    // raised.
    self->amp_highpass.init(multi_mode_amp_highpass, 0.0f, 4.0f, 0.0f, "amp_highpass", DisplayKind::Plain);
    start_high_pass(self);
    const int kept =
        mode_bank_set_up(self->bank, model, read.excitation, read.listening, read.mode_count, read.rate);
    if (kept > 0)
        aim_high_pass(self);
    return record;
}

t_module* create_multi_mode(const char*)
{
    return modal_bank_refuse_text("multi_mode", "string, beam, marimba, membrane or plate");
}

// The five creators from here on differ only in the model builder and the name;
// modal_object_create gets create_multi_mode_with_model as the callback that makes the record.
t_module* create_struck_string(const char* line)
{
    return modal_object_create(modal_string, line, "string", create_multi_mode_with_model);
}

t_module* create_struck_beam(const char* line)
{
    return modal_object_create(modal_beam, line, "beam", create_multi_mode_with_model);
}

t_module* create_struck_marimba(const char* line)
{
    return modal_object_create(modal_marimba, line, "marimba", create_multi_mode_with_model);
}

t_module* create_struck_membrane(const char* line)
{
    return modal_object_create(modal_membrane, line, "membrane", create_multi_mode_with_model);
}

t_module* create_struck_plate(const char* line)
{
    return modal_object_create(modal_plate, line, "plate", create_multi_mode_with_model);
}
