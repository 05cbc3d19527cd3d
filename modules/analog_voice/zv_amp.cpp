/*
 * Amplifies one signal into a left and a right output under pitch, envelope and LFO modulation.
 * zv_amp_process cuts a block into runs that end where the next control update is due;
 * control_update turns the modulation inputs of a single frame into two target gains, and amplify
 * walks the gains there sample by sample. The countdown and the glides live in the record, so runs
 * carry on across block borders. Creation has to register the parameters and set the control
 * interval before zv_amp_reset, which reads both.
 */
#include "modules/analog_voice/zv_amp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modular/records/module.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_voice/fast_math.h"
#include "modules/analog_voice/held_parameter.h"
#include "modules/analog_voice/plain_glide.h"
#include "modules/analog_voice/zv_record.h"
#include "modules/analog_voice/zv_registration.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/smooth_var.h"

namespace
{
using AmpSwitch = Parameter_T<LinearDriver, ParameterIntValue>;
using AmpAmount = Parameter_T<LinearDriver, ParameterFloatValue>;

// Level and pan advance once per control update. At 44100 Hz those are 101 samples apart, so 40
// ticks take 4040 samples, about 92 ms.
constexpr int slow_glide_ticks = 40;
// Control intervals in seconds: 100 samples at 44100 Hz, and one millisecond for `zv_amp_tw3`.
constexpr float control_seconds = 0.0022675737f;
// At 44100 Hz this is 44.1, cut to 44 samples.
constexpr float control_seconds_tw3 = 0.001f;

// Two speeds of glide share this record: `gain` and `pan` tick once per control update, `left` and
// `right` once per sample. The parameters are members too, and the record is handed their
// addresses.
struct t_zv_amp
{
    t_module header;
    float sample_rate;
    int block_size;
    int control_interval;
    // Samples still to pass before the next control update; it keeps its value between blocks.
    int counter;
    // The stored level and pan that the slow glides last followed, unheld, so that a change can be
    // told from a standing knob.
    float last_level;
    float last_pan;
    t_smooth_var gain;
    t_smooth_var pan;
    t_smooth_var left;
    t_smooth_var right;
    // Frames already zeroed since the amplifier was switched off.
    int cleared_count;
    AmpSwitch on_off;
    Parameter_T<ExponentialDriver, ParameterFloatValue> level;
    AmpAmount amp_mod_kbd;
    AmpSwitch amp_mod_kbd_inv;
    AmpAmount amp_mod_env;
    AmpSwitch amp_mod_env_inv;
    AmpAmount amp_mod_lfo;
    AmpSwitch amp_mod_lfo_inv;
    AmpAmount pan_pot;
    AmpAmount pan_mod_kbd;
    AmpSwitch pan_mod_kbd_inv;
    AmpAmount pan_mod_env;
    AmpSwitch pan_mod_env_inv;
    AmpAmount pan_mod_lfo;
    AmpSwitch pan_mod_lfo_inv;
};

// The modulation amounts of one block, with their signs.
struct t_amp_amounts
{
    float keyboard_exponent; // -K, or +K when inverted
    float envelope;
    float lfo;
    float pan_keyboard;
    float pan_envelope;
    float pan_lfo;
};

// The input and output buffers of one block.
struct t_amp_ports
{
    // 0 is the signal, 1 to 3 are pitch, envelope and LFO for the amplitude, 4 to 6 the same three
    // for the pan.
    const float* in[7];
    float* left;
    float* right;
};
} // namespace

constexpr auto amp_of = record_state<t_zv_amp>;

// A level whose MIDI position is 0 means silence, not the bottom of the range.
static float level_gain(const t_zv_amp* self)
{
    return self->level.getMidiValue() < 1 ? 0.0f : held_value(self->level);
}

// The amount is held to its range before the sign is applied, so an inverted one lies within the
// mirrored range.
static float signed_amount(const AmpAmount& amount, const AmpSwitch& invert)
{
    return invert.getMidiValue() >= 1 ? -held_value(amount) : held_value(amount);
}

static t_amp_amounts read_amounts(const t_zv_amp* self)
{
    t_amp_amounts amounts;
    // The minus makes a rising pitch input lower the gain: amount 1 and input 1 give e^-1, about
    // 0.37, and the inverted setting gives e, about 2.72.
    amounts.keyboard_exponent = -signed_amount(self->amp_mod_kbd, self->amp_mod_kbd_inv);
    amounts.envelope = held_value(self->amp_mod_env);
    amounts.lfo = signed_amount(self->amp_mod_lfo, self->amp_mod_lfo_inv);
    amounts.pan_keyboard = signed_amount(self->pan_mod_kbd, self->pan_mod_kbd_inv);
    amounts.pan_envelope = signed_amount(self->pan_mod_env, self->pan_mod_env_inv);
    amounts.pan_lfo = signed_amount(self->pan_mod_lfo, self->pan_mod_lfo_inv);
    return amounts;
}

// The pan law's position: 0 is full left, 0.125 the centre, 0.25 full right. Sums beyond the ends stay
// there; wrapping them round the sine cycle would turn one channel's gain negative.
static float pan_position(float pan, float modulation)
{
    // Modulation of 1 or -1 swings the pan just as far as the nearer end allows. Pan 0.75 moves
    // between 0.125 and 0.25 around 0.1875, pan 0.25 between 0 and 0.125 around 0.0625. At pan 0.5
    // both formulas give the same value, so there is no jump.
    const float x =
        pan >= 0.5f ? ((1.0f - pan) * modulation + pan) * 0.25f : (modulation + 1.0f) * 0.25f * pan;
    return std::min(std::max(x, 0.0f), 0.25f);
}

// Walks the inputs by adding to the first id, so the port numbers must stay consecutive and in the
// order the indexes are used. A single missing buffer makes the whole block a no-op.
static bool read_ports(t_module* record, t_amp_ports& ports)
{
    for (int k = 0; k < 7; ++k)
    {
        ports.in[k] = module_get_input_buffer(record, zv_amp_in_signal + k);
        if (ports.in[k] == nullptr)
            return false;
    }
    ports.left = module_get_output_buffer(record, zv_amp_out_left);
    ports.right = module_get_output_buffer(record, zv_amp_out_right);
    return ports.left != nullptr && ports.right != nullptr;
}

// e^x once per control update; a NaN pitch counts as none, and the bounds keep the gain finite. Without
// tracking the exponent is 0, whose e^x is exactly 1: no call.
static float keyboard_tracking(float exponent)
{
    if (std::isnan(exponent) || exponent == 0.0f)
        return 1.0f;
    // e^80 is about 5.5e34, still below the largest float of about 3.4e38.
    return std::exp(std::min(std::max(exponent, -80.0f), 80.0f));
}

// Sets where the per-sample gains should be one control interval from now. With no pitch or LFO
// amount, envelope amount 1, envelope input 0.5, gain 1 and the pan in the centre, g is 0.5 and
// both sides head for about 0.36.
static void control_update(t_zv_amp* self, const t_amp_amounts& amounts, const t_amp_ports& ports, int frame)
{
    self->gain.tick();
    self->pan.tick();
    // The factors multiply, so an envelope input of 0 silences the output whatever the others say.
    // An LFO amount of 1 with an input of -1 does the same.
    const float g = keyboard_tracking(amounts.keyboard_exponent * ports.in[1][frame]) *
                    (amounts.envelope * ports.in[2][frame]) * (1.0f + amounts.lfo * ports.in[3][frame]) *
                    self->gain.current;
    // Only the pitch share is bounded here; the full sum is held later, in pan_position.
    const float keyboard = std::min(1.0f, std::max(-1.0f, amounts.pan_keyboard * ports.in[4][frame]));
    const float modulation =
        keyboard + amounts.pan_lfo * ports.in[6][frame] + amounts.pan_envelope * ports.in[5][frame];
    const float x = pan_position(self->pan.current, modulation);
    // The two sides read the sine a quarter cycle apart in opposite directions, which is sine and
    // cosine: their squares add up to about 1, so loudness stays nearly even across the pan. Full
    // right, x = 0.25, leaves the left at 0.
    self->right.rampTo(g * fastsine(x));
    self->left.rampTo(g * fastsine(0.25f - x));
}

// Glides are started only when a stored value differs from the one last followed, so a knob at
// rest does not set its glide going again with each block.
static void follow_level_and_pan(t_zv_amp* self)
{
    if (self->level.value() != self->last_level)
    {
        self->gain.rampTo(level_gain(self));
        self->last_level = self->level.value();
    }
    if (self->pan_pot.value() != self->last_pan)
    {
        self->pan.rampTo(held_value(self->pan_pot));
        self->last_pan = self->pan_pot.value();
    }
}

// While switched off, a block no longer than one already zeroed costs nothing: after 64 frames a
// block of 128 clears again, and later ones of up to 128 do not. This relies on the output buffers
// keeping their zeros.
static void clear_outputs_once(t_zv_amp* self, const t_amp_ports& ports, int frames)
{
    if (self->cleared_count >= frames)
        return;
    std::fill(ports.left, ports.left + frames, 0.0f);
    std::fill(ports.right, ports.right + frames, 0.0f);
    self->cleared_count = frames;
}

// Four floats in one vector type, an extension of GCC and Clang; a scalar operand is applied to
// all four lanes.
typedef float t_amp_lanes __attribute__((vector_size(4 * sizeof(float))));

// Samples `start` .. `start + count - 1` under two stretches of plain ticks, four to a round. Every gain of
// such a stretch is first + k x quantum exactly, so four times the quantum (exact, a power of two) added to
// a lane gives the exact gain four ticks on: a sum whose true value is a float rounds to itself.
static void amplify_plain_run(const t_amp_ports& ports, float envelope, int start, int count,
                              const t_plain_run& left_run, const t_plain_run& right_run)
{
    const float* in = ports.in[0] + start;
    float* left = ports.left + start;
    float* right = ports.right + start;
    const t_amp_lanes ticks = {0.0f, 1.0f, 2.0f, 3.0f};
    // With first 0.5 and quantum 0.0625 the lanes hold 0.5, 0.5625, 0.625 and 0.6875; the stride
    // of 0.25 moves them to 0.75 up to 0.9375. The caller must have checked that both runs are
    // exact for the full count.
    t_amp_lanes left_gains = left_run.first + ticks * left_run.quantum;
    t_amp_lanes right_gains = right_run.first + ticks * right_run.quantum;
    const float left_stride = 4.0f * left_run.quantum;
    const float right_stride = 4.0f * right_run.quantum;
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        t_amp_lanes moved;
        // memcpy asks for no alignment, and `start` may fall anywhere in the buffer.
        std::memcpy(&moved, in + k, sizeof moved);
        moved *= envelope;
        const t_amp_lanes to_left = moved * left_gains;
        const t_amp_lanes to_right = moved * right_gains;
        std::memcpy(left + k, &to_left, sizeof to_left);
        std::memcpy(right + k, &to_right, sizeof to_right);
        left_gains += left_stride;
        right_gains += right_stride;
    }
    // The up to three samples left over use the same product, counted from the start of the run,
    // so they join the lanes without a seam.
    for (; k < count; ++k)
    {
        const float ticks_now = static_cast<float>(k);
        const float moved = in[k] * envelope;
        left[k] = moved * (left_run.first + ticks_now * left_run.quantum);
        right[k] = moved * (right_run.first + ticks_now * right_run.quantum);
    }
}

// The envelope amount scales the control gain and the output alike. The gains are copied for the run, so
// that they stay in registers while the outputs are written; while neither glide lands, their ticks are
// plain additions.
static void amplify(t_zv_amp* self, const t_amp_ports& ports, float envelope, int start, int count)
{
    // A standing glide gives the largest int here and so sets no limit. With 100 steps left on
    // both sides and a count of 101, 99 samples are plain and two remain for the last loop.
    const int plain = std::min(count, std::min(plain_ticks(self->left), plain_ticks(self->right)));
    float left_gain = self->left.current;
    float right_gain = self->right.current;
    const float left_step = plain_step(self->left);
    const float right_step = plain_step(self->right);
    int frame = start;
    // With both standing, `plain` equals `count`, so this branch finishes the call and the loops
    // below find nothing to do.
    if (self->left.stepsLeft <= 0 && self->right.stepsLeft <= 0)
    {
        // Both gains stand: a tick adds -0, which leaves any value as it is.
        for (; frame < start + plain; ++frame)
        {
            const float signal = ports.in[0][frame] * envelope;
            ports.left[frame] = signal * left_gain;
            ports.right[frame] = signal * right_gain;
        }
    }
    else if (plain > 1)
    {
        // The gains of samples 1 .. plain - 1 as exact products, so that the run takes vector lanes.
        const t_plain_run left_run = plain_run(left_gain, left_step, plain - 1);
        const t_plain_run right_run = plain_run(right_gain, right_step, plain - 1);
        // Both sides must be exact for the whole stretch. If one gain crosses into another binade
        // on the way, `frame` has not moved and the scalar loop below takes the stretch from its
        // beginning.
        if (left_run.count == plain - 1 && right_run.count == plain - 1)
        {
            // The first sample uses the gain as it stands, before any tick; the run starts with
            // the gain after one.
            const float signal = ports.in[0][frame] * envelope;
            ports.left[frame] = signal * left_gain;
            ports.right[frame] = signal * right_gain;
            amplify_plain_run(ports, envelope, frame + 1, plain - 1, left_run, right_run);
            // With 99 plain samples the run covers gains 1 to 98, so the last is first + 97
            // quanta. The real step is added to reach gain 99, because the quantum is only known
            // to hold within the checked run.
            const float last = static_cast<float>(plain - 2);
            left_gain = (left_run.first + last * left_run.quantum) + left_step;
            right_gain = (right_run.first + last * right_run.quantum) + right_step;
            frame += plain;
        }
    }
    // Repeated addition, for stretches the exact products could not take; after either branch
    // above has done its work, `frame` is already at the end.
    for (; frame < start + plain; ++frame)
    {
        const float signal = ports.in[0][frame] * envelope;
        ports.left[frame] = signal * left_gain;
        ports.right[frame] = signal * right_gain;
        left_gain += left_step;
        right_gain += right_step;
    }
    // The count has to be settled before the copies below are made, or their ticks would land too
    // late.
    take_plain_ticks(self->left, left_gain, plain);
    take_plain_ticks(self->right, right_gain, plain);
    start += plain;
    count -= plain;
    t_smooth_var left = self->left;
    t_smooth_var right = self->right;
    // What is left is a landing tick and the sample after it, as a glide lasts one sample less than the
    // interval between updates: a plain loop, too short to be worth vector lanes.
    for (int frame = start; frame < start + count; ++frame)
    {
        // The output uses the gain first and ticks afterwards, the same order as in the loops
        // above.
        const float signal = ports.in[0][frame] * envelope;
        ports.left[frame] = signal * left.current;
        ports.right[frame] = signal * right.current;
        left.tick();
        right.tick();
    }
    self->left = left;
    self->right = right;
}

// Switched off, the countdown and the glides stand still and pick up again where they were.
static void zv_amp_process(t_module* record, int frames)
{
    t_zv_amp* self = amp_of(record);
    t_amp_ports ports;
    if (frames <= 0 || !read_ports(record, ports))
        return;
    if (self->on_off.getMidiValue() == 0)
    {
        clear_outputs_once(self, ports, frames);
        return;
    }
    // Live output is about to overwrite the zeros, so the next switch-off has to clear again.
    self->cleared_count = 0;
    follow_level_and_pan(self);
    // The amounts are fixed for the block, while the modulation inputs are read at each control
    // update within it.
    const t_amp_amounts amounts = read_amounts(self);
    int frame = 0;
    while (frame < frames)
    {
        if (self->counter <= 0)
        {
            self->counter = self->control_interval;
            control_update(self, amounts, ports, frame);
        }
        else
            --self->counter;
        // This sample and the next `counter` ones see no control update.
        const int run = std::min(frames - frame, self->counter + 1);
        // With an interval of 100 and blocks of 64, the first run takes 64 samples and leaves 37.
        // The next block counts one off, runs 37 samples, and the update follows: 101 samples in
        // all.
        self->counter -= run - 1;
        amplify(self, ports, amounts.envelope, frame, run);
        frame += run;
    }
}

// Taking the current level and pan as already followed keeps the next block from starting a glide
// towards them. The output gains begin at 0 and the counter at 0, so the first sample brings a
// control update and the sound fades in over one interval.
static void zv_amp_reset(t_module* record)
{
    t_zv_amp* self = amp_of(record);
    self->last_level = self->level.value();
    self->last_pan = self->pan_pot.value();
    self->counter = 0;
    self->cleared_count = 0;
    self->gain.setNow(level_gain(self), slow_glide_ticks);
    self->pan.setNow(held_value(self->pan_pot), slow_glide_ticks);
    self->left.setNow(0.0f, self->control_interval);
    self->right.setNow(0.0f, self->control_interval);
}

// At very low rates the interval would be 0 samples, and a glide over 0 samples has no step.
static void set_control_interval(t_zv_amp* self, float seconds)
{
    self->control_interval = std::max(1, truncate_to_int(self->sample_rate * seconds));
    // The output glides must last as long as the interval, so they are set again with it, which
    // also drops both gains to 0.
    self->left.setNow(0.0f, self->control_interval);
    self->right.setNow(0.0f, self->control_interval);
}

// The bounds given here, 0 and 1, are the ones held_value later applies.
static void init_amount(t_module* record, AmpAmount& amount, int id, const char* name, float default_value)
{
    amount.init(id, 0.0f, 1.0f, default_value, name, DisplayKind::Position);
    module_add_parameter(record, &amount, 0);
}

static void init_switch(t_module* record, AmpSwitch& invert, int id, const char* name)
{
    invert.init(id, 0.0f, 1.0f, 0.0f, name, DisplayKind::Position);
    module_add_parameter(record, &invert, 0);
}

// The defaults make a new amplifier follow its envelope fully, with the pan in the centre and the
// other modulation amounts at 0.
static void register_parameters(t_zv_amp* self)
{
    t_module* record = &self->header;
    self->on_off.init(zv_amp_on_off, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Position);
    module_add_parameter(record, &self->on_off, 0);
    self->level.init(zv_amp_level, 0.01f, 2.0f, 0.0f, "level", DisplayKind::Position);
    module_add_parameter(record, &self->level, 0);
    init_amount(record, self->amp_mod_kbd, zv_amp_amp_mod_kbd, "amp_mod_kbd", 0.0f);
    init_switch(record, self->amp_mod_kbd_inv, zv_amp_amp_mod_kbd_inv, "amp_mod_kbd_inv");
    init_amount(record, self->amp_mod_env, zv_amp_amp_mod_env, "amp_mod_env", 1.0f);
    init_switch(record, self->amp_mod_env_inv, zv_amp_amp_mod_env_inv, "amp_mod_env_inv");
    init_amount(record, self->amp_mod_lfo, zv_amp_amp_mod_lfo, "amp_mod_lfo", 0.0f);
    init_switch(record, self->amp_mod_lfo_inv, zv_amp_amp_mod_lfo_inv, "amp_mod_lfo_inv");
    init_amount(record, self->pan_pot, zv_amp_pan_pot, "pan_pot", 0.5f);
    init_amount(record, self->pan_mod_kbd, zv_amp_pan_mod_kbd, "pan_mod_kbd", 0.0f);
    init_switch(record, self->pan_mod_kbd_inv, zv_amp_pan_mod_kbd_inv, "pan_mod_kbd_inv");
    init_amount(record, self->pan_mod_env, zv_amp_pan_mod_env, "pan_mod_env", 0.0f);
    init_switch(record, self->pan_mod_env_inv, zv_amp_pan_mod_env_inv, "pan_mod_env_inv");
    init_amount(record, self->pan_mod_lfo, zv_amp_pan_mod_lfo, "pan_mod_lfo", 0.0f);
    init_switch(record, self->pan_mod_lfo_inv, zv_amp_pan_mod_lfo_inv, "pan_mod_lfo_inv");
}

t_module* create_zv_amp(const char* line)
{
    // Seven inputs and two outputs, the number read_ports asks for.
    t_zv_amp* self = zv_new_record<t_zv_amp>(line, 7, 2, "zv_amp");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = zv_amp_process;
    record->reset = zv_amp_reset;
    record->destroy = record_destroy_state<t_zv_amp>;
    register_parameters(self);
    set_control_interval(self, control_seconds);
    zv_amp_reset(record);
    return record;
}

// Differs from create_zv_amp only in its interval. Updates come 45 samples apart at 44100 Hz, so
// the level and pan glides, still 40 ticks long, shorten to 1800 samples, about 41 ms.
t_module* create_zv_amp_tw3(const char* line)
{
    t_module* record = create_zv_amp(line);
    if (record != nullptr)
        set_control_interval(amp_of(record), control_seconds_tw3);
    return record;
}

static const t_type_message amp_messages[] = {
    {zv_amp_level, "Level", "Set the volume"},
    {zv_amp_amp_mod_kbd, "Amp pitch modulation",
     "Set the amount of modulation from the pitch on the amplitude"},
    {zv_amp_amp_mod_kbd_inv, "Amp pitch modulation invert",
     "Invert the modulation from the pitch on the amplitude"},
    {zv_amp_amp_mod_env, "Amp env modulation",
     "Set the amount of modulation from the envelope on the amplitude"},
    {zv_amp_amp_mod_env_inv, "Amp env modulation invert",
     "Invert the modulation from the envelope on the amplitude"},
    {zv_amp_amp_mod_lfo, "Amp LFO modulation", "Set the amount of modulation from the LFO on the amplitude"},
    {zv_amp_amp_mod_lfo_inv, "Amp LFO modulation invert",
     "Invert the modulation from the LFO on the amplitude"},
    {zv_amp_pan_pot, "Pan", "Set the average balance"},
    {zv_amp_pan_mod_kbd, "Pan pitch modulation",
     "Set the amount of modulation from the pitch on the balance"},
    {zv_amp_pan_mod_kbd_inv, "Pan pitch modulation invert",
     "Invert the modulation from the pitch on the balance"},
    {zv_amp_pan_mod_env, "Pan env modulation",
     "Set the amount of modulation from the envelope on the balance"},
    {zv_amp_pan_mod_env_inv, "Pan env modulation invert",
     "Invert the modulation from the envelope on the balance"},
    {zv_amp_pan_mod_lfo, "Pan LFO modulation", "Set the amount of modulation from the LFO on the balance"},
    {zv_amp_pan_mod_lfo_inv, "Pan LFO modulation invert",
     "Invert the modulation from the LFO on the balance"},
};

// The order is that of the input ports, so it has to change together with the indexes used in
// control_update.
static const char* const amp_inlets[] = {
    "Input Signal",
    "Amplitude Pitch Modulation Signal",
    "Amplitude Envelope Modulation Signal",
    "Amplitude LFO Modulation Signal",
    "Pan Pitch Modulation Signal",
    "Pan Envelope Modulation Signal",
    "Pan LFO Modulation Signal",
};

static const char amp_help[] = R"help({{\b Vexmore Amp} \par TO DO \par})help";

// The level and pan knobs over their modulation depths, each depth with its invert button beneath.
static const t_panel_row amp_panel_rows[] = {
    {"MEDIUM_BLUE_KNOB", 16, 20, 127, zv_amp_level, nullptr},
    {"MEDIUM_BLUE_KNOB", 116, 20, 127, zv_amp_pan_pot, "1"},
    {"SMALL_BLACK_KNOB", 16, 70, 127, zv_amp_amp_mod_kbd, nullptr},
    {"MINI_ROUNDED_BUTTON", 20, 95, 1, zv_amp_amp_mod_kbd_inv, nullptr},
    {"SMALL_BLACK_KNOB", 56, 70, 127, zv_amp_amp_mod_lfo, nullptr},
    {"MINI_ROUNDED_BUTTON", 60, 95, 1, zv_amp_amp_mod_lfo_inv, nullptr},
    {"SMALL_BLACK_KNOB", 104, 70, 127, zv_amp_pan_mod_kbd, nullptr},
    {"MINI_ROUNDED_BUTTON", 108, 95, 1, zv_amp_pan_mod_kbd_inv, nullptr},
    {"SMALL_BLACK_KNOB", 136, 70, 127, zv_amp_pan_mod_env, nullptr},
    {"MINI_ROUNDED_BUTTON", 140, 95, 1, zv_amp_pan_mod_env_inv, nullptr},
    {"SMALL_BLACK_KNOB", 168, 70, 127, zv_amp_pan_mod_lfo, nullptr},
    {"MINI_ROUNDED_BUTTON", 172, 95, 1, zv_amp_pan_mod_lfo_inv, nullptr},
    {"WORD", 20, 110, 0, 0, "amount"},
    {"WORD", 120, 110, 0, 0, "mod"},
};
static const t_panel_style amp_panel_style{19, false, 0, 0, "\n", 2, 0, 0, true};

void register_zv_amp_type(QELTypeRepositoryFill* registry)
{
    // Static, so the pointers handed over stay valid after the call returns.
    static const char* const outlets[] = {"Left Output Signal", "Right Output Signal"};
    zv_fill_type(registry, "Envelopes",
                 {"zv_amp",
                  "ZV Amp",
                  "Vexmore Amp",
                  amp_help,
                  amp_messages,
                  amp_inlets,
                  outlets,
                  {},
                  nullptr,
                  create_zv_amp},
                 200, amp_panel_rows, amp_panel_style);
}
