/*
 * Multiplies low-passed random noise by a short knock envelope. A key press, or a release of both
 * gates, pushes one value into the first of two one-pole stages, which then ring down while a
 * second pair smooths the noise. Filter states and the previous frame's gates live in the record
 * and carry over between blocks. Messages change the parameters through a table, but a new cutoff
 * reaches the filters only when they are next designed: at a press, a reset or a rate change.
 */
#include "modules/strings/noise_damper.h"

#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "modular/dsp/numbers.h"
#include "modular/midi/midi_router.h"
#include "modular/records/message.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/port_blocks.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "modules/strings/string_helpers.h"
#include "params/display_kind.h"
#include "params/parameter_template.h"
#include "params/value_drivers.h"
#include "params/value_holders.h"

namespace
{
using t_balance = Parameter_T<LinearDriver, ParameterFloatValue>;

// y1 and y2 hold the knock envelope, shaped by b and a; z1 and z2 hold the noise, shaped by bn and
// an. Both a and an are negative, so the stages subtract the feedback: y = b * x - a * y.
struct t_noise_damper
{
    t_module header;
    float rate;
    float cutoff;
    float strength;
    t_balance balance;
    float b;
    float a;
    float bn;
    float an;
    float y1;
    float y2;
    float z1;
    float z2;
    bool key;
    bool hold;
    // Set by a frame with the key down and cleared by the release knock, so one press gives at
    // most one release knock.
    bool armed;
    int channel;
    MidiRouter* router;
    unsigned noise_state;
};

constexpr auto self_of = record_state<t_noise_damper>;

// Uniform whole numbers 0..32767.
int next_noise(t_noise_damper* self)
{
    // Relies on unsigned overflow wrapping. The low 16 bits are dropped: state 1 becomes
    // 1103527590, which returns 16838.
    self->noise_state = self->noise_state * 1103515245u + 12345u;
    return static_cast<int>((self->noise_state >> 16) & 0x7fff);
}

// The corner's angle per sample, held between a slow crawl and Nyquist: a negative corner (from a loaded
// text) would make the stages grow without end, and corners far beyond the rate or near 0 leave
// coefficients in denormal numbers.
double corner_angle(double hz, double rate)
{
    const double w = dsp::two_pi * hz / rate;
    if (!(w >= 1e-6))
        return 1e-6;
    return w > dsp::pi ? dsp::pi : w;
}

// One-pole low-pass with gain 1 for a steady input, since b equals 1 + a. 100 Hz at a rate of
// 44100 gives w = 0.01425, b = 0.01405 and a = -0.98595.
void design_rest_filters(t_noise_damper* self)
{
    const double w = corner_angle(self->cutoff, self->rate);
    self->b = static_cast<float>(w / (w + 1.0));
    self->a = static_cast<float>(-1.0 / (w + 1.0));
}

// Clears the stages and the remembered gates, but not the noise generator's state. A key gate
// still high afterwards counts as a new press.
void noise_damper_reset(t_module* record)
{
    t_noise_damper* self = self_of(record);
    self->key = false;
    self->hold = false;
    self->armed = false;
    // The router stays: a reset after the engine handed it out for this block would otherwise leave the
    // pedal ignored until the next block.
    design_rest_filters(self);
    const double w = corner_angle(self->cutoff, self->rate);
    self->bn = static_cast<float>(22.0 * w / (22.0 * w + 1.0));
    self->an = static_cast<float>(-1.0 / (22.0 * w + 1.0));
    self->y1 = self->y2 = self->z1 = self->z2 = 0.0f;
}

void noise_damper_set_rate(t_module* record, int rate)
{
    t_noise_damper* self = self_of(record);
    self->rate = static_cast<float>(rate);
    design_rest_filters(self);
}

// Position to Hz: 4 Hz at position 0, doubling every 13 positions, so position 13 gives 8 Hz.
void set_cutoff(t_module* record, const t_message*, float v, int)
{
    const float fc = static_cast<float>(std::exp((v / 13.0 + 4.0) * 0.6931471824645996) * 0.25);
    // A cutoff beyond the float range would leave no number in the filters.
    if (std::isfinite(fc))
        self_of(record)->cutoff = fc;
}

double position_from_cutoff(double cutoff)
{
    return (std::log2(4.0 * cutoff) - 4.0) * 13.0;
}

// Position to a factor in steps of 0.28125 dB: position 0 is -30 dB, position 64 is -12 dB or
// about 0.251. An overflowing result leaves the old strength.
void set_strength(t_module* record, const t_message*, float v, int)
{
    const float p = static_cast<float>(std::pow(10.0, (v * 0.28125 - 30.0) * 0.05));
    if (std::isfinite(p))
        self_of(record)->strength = p;
}

// Inverse of set_strength plus half a position: -12 dB gives 18 * 3.5556 + 0.5 = 64.5.
double position_from_strength(double strength)
{
    return (20.0 * std::log10(strength) + 30.0) * 3.555555582046509 + 0.5;
}

constexpr t_parameter_row noise_damper_rows[] = {
    float_row<&t_noise_damper::cutoff>(noise_damper_stiffness, "cutoff")
        .setting_with(set_cutoff)
        .converted(nullptr, position_from_cutoff),
    float_row<&t_noise_damper::strength>(noise_damper_strength, "strength")
        .setting_with(set_strength)
        .converted(nullptr, position_from_strength),
    parameter_row<&t_noise_damper::balance>(noise_damper_balance, "balance")
        .by_whole_number()
        .saving_number(),
};

constexpr t_parameter_table noise_damper_table = parameter_table(noise_damper_rows)
                                                     .reading_messages(reading_finite_positions)
                                                     .answering(rounding_position, refusal_answer_head, false)
                                                     .key_field(14, true);

// Any other message, or no finite number, sets position 0.
int noise_damper_set(t_module* record, t_message* message)
{
    float v = 0.0f;
    if (record_message_value(message, v, true))
        return parameter_table_set(noise_damper_table, record, message);
    t_message zero = *message;
    zero.kind = message_int;
    zero.value.bits = 0;
    zero.value.integer = 0;
    return parameter_table_set(noise_damper_table, record, &zero);
}

// The values are sent back to any sink, exported or not.
int noise_damper_load(t_module* record, std::istream& in)
{
    parameter_table_read_pairs(noise_damper_table, record, in);
    if (record->sink != nullptr)
        for (int id : {noise_damper_stiffness, noise_damper_balance, noise_damper_strength})
            record->sink->writeFromModule(record, id);
    return 0;
}

bool pedal_down(const t_noise_damper* self)
{
    // The channel must lie in the slot range before the lookup; without a router or a state the
    // pedal counts as up.
    if (self->router == nullptr || self->channel < 0 || self->channel >= midi_slot_count)
        return false;
    const MidiChannelState* state = midi_router_state(self->router, self->channel);
    return state != nullptr && state->damper != 0;
}

// The key press's filters, their corner following the pitch.
void design_press_filters(t_noise_damper* self, float octaves)
{
    const double w = corner_angle(static_cast<double>(self->cutoff) * string_pow2(octaves), self->rate);
    // The root of w keeps the knock about equally loud whatever the corner: after both stages a
    // strike peaks near b * b / (w * e), and with b * b close to w that is about 0.37 of the
    // strike for small w.
    self->b = static_cast<float>(std::sqrt(w) / (w + 1.0));
    self->a = static_cast<float>(-1.0 / (w + 1.0));
    self->bn = static_cast<float>(19.0 * w / (19.0 * w + 1.0));
    self->an = static_cast<float>(-1.0 / (19.0 * w + 1.0));
}

void noise_damper_process(t_module* record, int frames)
{
    t_noise_damper* self = self_of(record);
    const auto [key_gate, hold_gate, pitch] =
        module_input_blocks<noise_damper_in_key_gate, noise_damper_in_hold_gate, noise_damper_in_pitch>(
            record);
    float* out = module_get_output_buffer(record, noise_damper_out_noise);
    if (!blocks_present(key_gate, hold_gate, pitch, out))
        return;
    const float balance = self->balance.getValue();
    const bool pedal = pedal_down(self);
    // Balance shares the strength between the two knocks: strength 0.8 and balance 0.25 give 0.6
    // at the press and 0.2 at the release.
    const float press = self->strength * (1.0f - balance);
    const float release = balance * self->strength;
    for (int i = 0; i < frames; ++i)
    {
        const bool k = key_gate[i] > 0.1f;
        const bool h = hold_gate[i] > 0.1f;
        self->armed = self->armed || k;
        const bool changed = k != self->key;
        // With both gates unchanged the envelope's first stage only decays; the added constant
        // keeps it out of denormal numbers.
        if (h == self->hold && !changed)
            self->y1 = -self->a * self->y1 + dsp::anti_denormal;
        else
        {
            // The design comes before the strike, which already uses the new b. The release knock
            // normally runs on these same coefficients, so it keeps the pitch of the press.
            const bool rose = k && changed;
            if (rose)
                design_press_filters(self, pitch[i]);
            // A release knock needs both gates low, the pedal up and an armed damper. A key let go
            // under a high hold gate only decays; the knock comes when hold falls.
            if (h || k || !self->armed || pedal)
            {
                // self->hold is still the previous frame's gate: a string already held gets no
                // press knock, while key and hold rising in the same frame do give one.
                if (rose && !self->hold && !pedal)
                    self->y1 = press * self->b - self->a * self->y1;
                else
                    self->y1 = dsp::anti_denormal - self->a * self->y1;
            }
            else
            {
                self->y1 = release * self->b - self->a * self->y1;
                self->armed = false;
            }
        }
        self->y2 = self->b * self->y1 - self->a * self->y2;
        const float r = static_cast<float>(next_noise(self)) * 3.0517578e-05f;
        self->z1 = self->bn * r - self->an * self->z1;
        self->z2 = self->bn * self->z1 - self->an * self->z2;
        out[i] = self->z2 * self->y2;
        // A strength loaded far past its loudest position can overflow the knock: that frame is silent and
        // the filters start again from rest.
        if (!std::isfinite(out[i]))
        {
            out[i] = 0.0f;
            self->y1 = self->y2 = 0.0f;
        }
        self->key = k;
        self->hold = h;
    }
}
} // namespace

// Returns null if no record can be made. Balance starts at 0, so the whole knock falls on the
// press until a message or a loaded text changes it.
t_module* create_noise_damper(const char* line)
{
    CreationLine reader(line);
    const float cutoff = reader.number();
    const float strength = reader.number();
    t_noise_damper* self = module_new_record<t_noise_damper>(reader, 4, 1, "noise_damper");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = noise_damper_process;
    record->set_parameter = noise_damper_set;
    record->get_parameter = parameter_table_get_slot<noise_damper_table>;
    record->save = parameter_table_save_slot<noise_damper_table>;
    record->load = noise_damper_load;
    record->set_capability = midi_in_set_capability<midi_in_listen<t_noise_damper>>;
    record->get_capability = midi_in_get_capability<midi_in_channel<t_noise_damper>>;
    record->set_sampling_rate = noise_damper_set_rate;
    record->reset = noise_damper_reset;
    record->destroy = record_destroy_state<t_noise_damper>;
    self->rate = reader.rate();
    self->cutoff = cutoff;
    self->strength = strength;
    self->balance.init(noise_damper_balance, 0.0f, 1.0f, 0.0f, "balance", DisplayKind::Position);
    self->channel = midi_all_channels_slot;
    self->router = nullptr;
    self->noise_state = 1;
    // Comes last because the filter design reads the rate and cutoff set above.
    noise_damper_reset(record);
    return record;
}

void noise_damper_seed(t_module* record, unsigned seed)
{
    self_of(record)->noise_state = seed;
}
