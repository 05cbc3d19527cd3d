/*
 * Processes audio in blocks: up to four gated channels, a choice of one input, a sign flip and a
 * sample-and-hold. Each creator allocates a record, gives up with null if that fails, then
 * installs a process function and, except for the inverter, a parameter table. Messages and
 * loading change only the fields of the record, and the next processed block acts on them. The
 * on/off modules share one record type and one set of handlers; the channel number is a template
 * argument and the channel count picks the table.
 */
#include "modules/analog_mixers/switches.h"

#include <algorithm>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/patch_text.h"
#include "modular/records/ports.h"
#include "modular/records/record_at_rate.h"
#include "modular/records/record_creation.h"
#include "modular/records/record_slots.h"
#include "modules/analog_mixers/mixer_slots.h"
#include "modules/analog_mixers/ramp_channels.h"
#include "params/smooth_var.h"

using namespace analog_mixers;

namespace
{
// ---- on_off, on_off2, on_off3, on_off4 ----

using t_on_off = t_ramp_channels;
constexpr auto on_off_state = ramp_channels_of;

// The first display id is one past the switches for one and two channels, and 5 for three and four.
int first_display_id(int channels)
{
    // Must agree with the ids given to `display_row` in the tables below. Three and four channels
    // share one table, so both start at 5, and a three-channel module leaves 4 unused.
    return channels <= 2 ? channels + 1 : 5;
}

// A standing switch gates its input; a gliding one scales it, to the end of the block.
void switch_channel(t_smooth_var& ramp, const float* in, float* out, int frames)
{
    // At rest the level is not used as a gain: it is compared with the threshold, and the block
    // passes unchanged or is silenced. A loaded level such as 0.5 therefore scales nothing once
    // its ramp has ended.
    if (ramp.stepsLeft <= 0)
    {
        if (ramp.current >= on_threshold)
            std::copy(in, in + frames, out);
        else
            std::fill(out, out + frames, 0.0f);
        return;
    }
    // `stepsLeft` is tested once per block, so a ramp that ends midway still multiplies the
    // remaining frames, and the next block takes the branch above.
    for (int i = 0; i < frames; ++i)
    {
        ramp.tick();
        out[i] = in[i] * ramp.current;
    }
}

// A channel that lacks either buffer is skipped entirely: its ramp does not tick, so a glide waits
// until both buffers are there.
void on_off_process(t_module* record, int frames)
{
    t_on_off* self = on_off_state(record);
    for (int k = 0; k < self->channels; ++k)
    {
        const float* in = module_get_input_buffer(record, switch_in_signal + k);
        float* out = module_get_output_buffer(record, switch_out_signal + k);
        if (in != nullptr && out != nullptr)
            switch_channel(self->ramps[k], in, out, frames);
    }
}

// Any non-zero value, negative ones included, means on. The level glides to 1 or 0 instead of
// jumping.
template <int K> void set_switch(t_module* record, const t_message*, float, int value)
{
    t_on_off* self = on_off_state(record);
    self->ramps[K].rampTo(value != 0 ? 1.0f : 0.0f);
    // The display follows the switch whether or not the module is exported.
    report(record, first_display_id(self->channels) + K);
}

// Reads the target and not the current level, so the new position shows at once while the sound is
// still gliding.
template <int K> double switch_shown(const t_module* record)
{
    return record_view<t_on_off>(record)->ramps[K].target > on_threshold ? 1.0 : 0.0;
}

// Binds channel K to its key, setter, answer and loader. `has_channel` ties the row to modules
// that have that channel, which lets one table serve two sizes.
template <int K> constexpr t_parameter_row switch_row(const char* key)
{
    return field_row(row_float, switch_on_off + K, key, channel_target<K>)
        .only_when(has_channel<K>)
        .setting_with(set_switch<K>)
        .answering_with(switch_shown<K>)
        .loading_with(load_channel<K>);
}

// A display id shows its channel's switch.
template <int K> constexpr t_parameter_row display_row(int id)
{
    return hook_row(id).only_when(has_channel<K>).answering_with(switch_shown<K>);
}

constexpr t_parameter_row one_switch_rows[] = {switch_row<0>("on_off"), display_row<0>(2)};
constexpr t_parameter_row two_switch_rows[] = {switch_row<0>("on_off"), switch_row<1>("on_off2"),
                                               display_row<0>(3), display_row<1>(4)};
// Serves three and four channels; with three, the rows for channel 3 do not apply.
constexpr t_parameter_row more_switch_rows[] = {
    switch_row<0>("on_off"), switch_row<1>("on_off2"), switch_row<2>("on_off3"), switch_row<3>("on_off4"),
    display_row<0>(5),       display_row<1>(6),        display_row<2>(7),        display_row<3>(8),
};

constexpr t_parameter_table switch_table(const t_parameter_table& rows)
{
    return rows.reading_messages(reading_whole_numbers)
        .answering(rounding_position, refusal_untouched, true)
        .reading_words(record_cut_words);
}

// One switch is saved under a wider key than two or more.
constexpr t_parameter_table one_switch_table =
    switch_table(parameter_table(one_switch_rows)).key_field(14, true);
constexpr t_parameter_table two_switch_table = switch_table(parameter_table(two_switch_rows)).key_field(12);
constexpr t_parameter_table more_switch_table = switch_table(parameter_table(more_switch_rows)).key_field(12);

const t_parameter_table& on_off_table(int channels)
{
    // Has to pick the same table that `new_on_off` installs, because loading reads the pairs with
    // this one.
    return channels == 1 ? one_switch_table : (channels == 2 ? two_switch_table : more_switch_table);
}

// Word k goes to channel k and wraps round: with three channels, "1 0 1 0" sets 1, 0, 1 and then
// puts channel 0 back to 0. Too few words leave the remaining channels as they were. The numbers
// are not reduced to 0 or 1 as in `set_switch`.
void load_positional(t_on_off* self, std::istream& in)
{
    std::string token;
    for (int k = 0; record_read_word(in, token, record_cut_words); k = (k + 1) % self->channels)
    {
        const float value = NumberText::readFloat(token);
        // Two switches take the loaded level at once; three or four glide to it from where they
        // stand.
        if (self->channels == 2)
            self->ramps[k].setNow(value, gain_ramp_length);
        else
            self->ramps[k].rampTo(value);
    }
}

int on_off_load(t_module* record, std::istream& in)
{
    t_on_off* self = on_off_state(record);
    if (self->channels > 1 && body_is_positional(in))
        load_positional(self, in);
    else
        parameter_table_read_pairs(on_off_table(self->channels), record, in);
    // Reports wait until the whole body is read. The switches go first, then the displays: two
    // channels report 1, 2, 3, 4 and three report 1, 2, 3, 5, 6, 7.
    for (int k = 0; k < self->channels; ++k)
        report_if_exported(record, k + 1);
    for (int k = 0; k < self->channels; ++k)
        report_if_exported(record, first_display_id(self->channels) + k);
    return 0;
}

t_module* new_on_off(const char* line, const char* type_name, int channels)
{
    CreationLine creation(line);
    t_on_off* self = new_ramp_channels(creation, channels, type_name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record_install_process<on_off_process>(record);
    if (channels == 1)
        parameter_table_install<one_switch_table>(record);
    else if (channels == 2)
        parameter_table_install<two_switch_table>(record);
    else
        parameter_table_install<more_switch_table>(record);
    // Assigned after the table is installed, so that this loader, which also accepts positional
    // bodies, is the one that stands.
    record->load = on_off_load;
    record->set_sampling_rate = record_keep_rate<t_on_off, &t_on_off::sampling_rate>;
    return record;
}

// ---- selector ----

struct t_selector
{
    t_module header;
    float sampling_rate;
    int32_t inputs;
    // Zero-based, and kept within 0 to `inputs` - 1 by `select`, because `selector_process` adds
    // it to a port number unchecked.
    int32_t index;
};

constexpr auto selector_state = record_state<t_selector>;

// A new index takes effect at the next block, without a crossfade.
void selector_process(t_module* record, int frames)
{
    t_selector* self = selector_state(record);
    const float* in = module_get_input_buffer(record, switch_in_signal + self->index);
    float* out = module_get_output_buffer(record, switch_out_signal);
    if (in != nullptr && out != nullptr)
        std::copy(in, in + frames, out);
}

// Clamps instead of refusing: with four inputs, 9 selects index 3 and -2 selects index 0.
void select(t_selector* self, long index)
{
    self->index = static_cast<int32_t>(std::min<long>(std::max<long>(index, 0), self->inputs - 1));
}

void set_selector(t_module* record, const t_message*, float, int value)
{
    select(selector_state(record), value);
}

void load_selector(t_module* record, const std::string& text)
{
    const float value = NumberText::readFloat(text);
    // Converting a float that does not fit the integer type is undefined, and `long` may have 32
    // bits, so the value is limited first. A saved 3e9 becomes 2.1e9 and ends at the last input;
    // 2.7 is cut to 2.
    select(selector_state(record), static_cast<long>(std::max(std::min(value, 2.1e9f), -2.1e9f)));
}

constexpr t_parameter_row selector_rows[] = {
    int_row<&t_selector::index>(selector_position, "state")
        .setting_with(set_selector)
        .loading_with(load_selector),
};

constexpr t_parameter_table selector_table = switch_table(parameter_table(selector_rows)).key_field(12, true);

// ---- inverter ----

struct t_inverter
{
    t_module header;
};

// The sign bit flips, so +0 becomes -0.
void inverter_process(t_module* record, int frames)
{
    const float* in = module_get_input_buffer(record, switch_in_signal);
    float* out = module_get_output_buffer(record, switch_out_signal);
    // A missing buffer ends the loop before its first frame.
    for (int i = 0; in != nullptr && out != nullptr && i < frames; ++i)
        out[i] = -in[i];
}

// ---- hold ----

enum t_hold_state : int32_t
{
    // Output repeats the held value until the gate rises above the threshold.
    hold_waiting = 0,
    // The next frame is sampled whatever the gate says.
    hold_sample_next = 1,
    // The value stays frozen until the gate is below the threshold and `hold_flag` is 0.
    hold_holding = 2,
};

struct t_hold
{
    t_module header;
    float sampling_rate;
    float held;
    int32_t hold_flag;
    int32_t state;
};

constexpr auto hold_state = record_state<t_hold>;

// With the flag at 0, a gate of low, high, high, low, high and signals 5, 6, 7, 8, 9 give the old
// value, 6, 6, 6, 9. Release only rearms the sampler, so the output never falls back to zero by
// itself. A gate exactly at the threshold changes nothing.
float hold_frame(t_hold* self, float gate, float signal)
{
    switch (self->state)
    {
    case hold_waiting:
        if (gate > on_threshold)
        {
            self->held = signal;
            self->state = hold_holding;
        }
        break;
    case hold_sample_next:
        self->held = signal;
        self->state = hold_holding;
        break;
    default:
        if (self->hold_flag == 0 && gate < on_threshold)
            self->state = hold_waiting;
        break;
    }
    return self->held;
}

void hold_process(t_module* record, int frames)
{
    t_hold* self = hold_state(record);
    const float* gate = module_get_input_buffer(record, hold_in_gate);
    const float* signal = module_get_input_buffer(record, hold_in_signal);
    float* out = module_get_output_buffer(record, switch_out_signal);
    for (int i = 0; gate != nullptr && signal != nullptr && out != nullptr && i < frames; ++i)
        out[i] = hold_frame(self, gate[i], signal[i]);
}

// A held switch samples the next frame.
void set_hold(t_module* record, const t_message*, float, int value)
{
    // Sending a non-zero value again takes a fresh sample. Zero clears only the flag and leaves
    // the release to `hold_frame`, so on and off sent between two blocks still sample one frame.
    t_hold* self = hold_state(record);
    self->hold_flag = value;
    if (value != 0)
        self->state = hold_sample_next;
}

// Shows the flag alone; a value held by the gate reads as 0.
double hold_shown(const t_module* record)
{
    return record_view<t_hold>(record)->hold_flag != 0 ? 1.0 : 0.0;
}

// Nothing is saved.
constexpr t_parameter_row hold_rows[] = {
    hook_row(hold_sample).setting_with(set_hold).answering_with(hold_shown),
};

constexpr t_parameter_table hold_table = switch_table(parameter_table(hold_rows));

} // namespace

t_module* create_on_off(const char* line)
{
    return new_on_off(line, "on_off", 1);
}

t_module* create_on_off2(const char* line)
{
    return new_on_off(line, "on_off2", 2);
}

t_module* create_on_off3(const char* line)
{
    return new_on_off(line, "on_off3", 3);
}

t_module* create_on_off4(const char* line)
{
    return new_on_off(line, "on_off4", 4);
}

t_module* create_selector(const char* line)
{
    CreationLine creation(line);
    const int inputs = creation.count(1, module_max_ports);
    // The count comes first because it sets both the number of input ports and the name: 4 gives
    // "selector4".
    const std::string type_name = "selector" + std::to_string(inputs);
    t_selector* self = module_new_record_at_rate<t_selector>(creation, inputs, 1, type_name.c_str());
    if (self == nullptr)
        return nullptr;
    // `select` clamps against this count, so it must be set before an index arrives.
    self->inputs = inputs;
    self->index = 0;
    t_module* record = &self->header;
    record_install_process<selector_process>(record);
    parameter_table_install<selector_table>(record);
    record->set_sampling_rate = record_keep_rate<t_selector, &t_selector::sampling_rate>;
    return record;
}

t_module* create_inverter(const char* line)
{
    CreationLine creation(line);
    t_inverter* self = module_new_record<t_inverter>(creation, 1, 1, "inverter");
    if (self == nullptr)
        return nullptr;
    record_install_process<inverter_process>(&self->header);
    return &self->header;
}

t_module* create_hold(const char* line)
{
    t_hold* self = module_new_record_at_rate<t_hold>(line, 2, 1, "hold");
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record_install_process<hold_process>(record);
    parameter_table_install<hold_table>(record);
    // Matches a table that saves nothing: a body found in a patch is skipped, not applied.
    record->load = skip_parameter_block;
    record->set_sampling_rate = record_keep_rate<t_hold, &t_hold::sampling_rate>;
    return record;
}
