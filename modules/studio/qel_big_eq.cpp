/*
 * Runs a mono signal through up to six second-order filter sections in series and then a main
 * gain. The sample loop does not read parameters: when the dirty flag is set, a block first copies
 * them into ramps and switch settings, and control ticks between samples move the ramps and
 * redesign the sections whose inputs changed. Type and memory buttons arrive as messages and
 * become parameter values, with dirty raised so that the next block takes them over. Recalling a
 * memory overwrites the parameters themselves, so the manual curve has to be stored first.
 */
#include "modules/studio/qel_big_eq.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/records/block_slots.h"
#include "modular/records/message.h"
#include "modular/records/parameter_list.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/report_writer.h"
#include "modules/studio/control_ticks.h"
#include "modules/studio/eq_sections.h"
#include "modules/studio/studio_record.h"

namespace
{
constexpr int band_count = 6;
constexpr int memory_count = 6;
constexpr int type_button_count = 5;

// Each member pairs a parameter, which messages and memories write, with the copy the audio loop
// works from: a ramp for the continuous values, a setting for the two switches.
struct t_band
{
    t_ramped<LinearFloatParameter> gain;
    t_ramped<ExponentialFloatParameter> frequency;
    t_ramped<ExponentialFloatParameter> q;
    t_switched type;
    t_switched on;
};

// The tables below and store_memory fill this by position, so the member order must stay the order
// of their numbers.
struct t_band_memory
{
    int on;
    int type;
    float gain;
    float frequency;
    float q;
};

struct t_eq_memory
{
    t_band_memory bands[band_count];
    float main_gain;
};

// What a fresh record holds: a high-pass at 50 Hz and a low-pass at 18 kHz, the other bands off.
constexpr t_eq_memory creation_settings = {{{1, eq_high_pass, 0.0f, 50.0f, 0.8f},
                                            {0, eq_peak, 0.0f, 1000.0f, 0.7f},
                                            {0, eq_peak, 0.0f, 1000.0f, 0.7f},
                                            {0, eq_peak, 0.0f, 1000.0f, 0.7f},
                                            {0, eq_peak, 0.0f, 1000.0f, 0.7f},
                                            {1, eq_low_pass, 0.0f, 18000.0f, 0.7f}},
                                           0.0f};

// Memories 1 to 5: fixed curves, the same for every record, never written.
constexpr t_eq_memory fixed_memories[memory_count - 1] = {
    {{{1, 2, 0.0f, 39.7f, 0.738f},
      {1, 3, -4.68f, 135.0f, 1.5f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -4.39f, 1054.0f, 1.45f},
      {1, 5, -18.0f, 4573.0f, 0.738f},
      {1, 5, 7.5f, 18000.0f, 0.738f}},
     2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f},
      {1, 3, -4.11f, 748.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, 6.38f, 4355.0f, 1.09f},
      {1, 3, -4.68f, 7834.0f, 0.955f},
      {1, 5, 7.23f, 14093.0f, 0.925f}},
     2.98f},
    {{{1, 2, 0.0f, 36.0f, 0.813f},
      {1, 5, 3.83f, 210.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -14.9f, 2944.0f, 0.387f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f}},
     0.992f},
    {{{1, 2, 0.0f, 36.0f, 0.692f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -6.66f, 7834.0f, 0.33f},
      {1, 5, 5.24f, 506.0f, 1.16f},
      {1, 5, -5.81f, 18000.0f, 0.501f}},
     -1.28f},
    {{{1, 2, 0.0f, 117.0f, 0.995f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 3, -2.98f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {0, 3, 0.0f, 1000.0f, 0.7f},
      {1, 4, 0.0f, 4803.0f, 0.84f}},
     1.28f},
};

struct t_qel_big_eq
{
    t_module header;
    float sample_rate;
    t_band bands[band_count];
    t_ramped<LinearFloatParameter> main_gain;
    t_switched memory;
    // Designed at control ticks even for a band that is off, so its coefficients are current when
    // it is switched on.
    t_eq_section sections[band_count];
    float linear_main_gain;
    t_tick_flags flags;
    // Memory 0 belongs to the record: two instances in one process never share it.
    t_eq_memory manual;
};

constexpr auto self_of = record_state<t_qel_big_eq>;

void report_from_module(t_module* record, int id)
{
    if (record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void big_eq_parameter_changed(t_module* record, int id, int reason)
{
    t_qel_big_eq* self = self_of(record);
    // Type, on and memory are not held here, so their readers handle stray numbers themselves: a
    // type outside 1 to 5 designs a flat section and lights no button.
    for (t_band& band : self->bands)
        hold_within_range(id, band.gain.parameter, band.frequency.parameter, band.q.parameter);
    hold_within_range(id, self->main_gain.parameter);
    ticks_parameter_changed(self->flags, reason);
}

void big_eq_reset(t_module* record)
{
    t_qel_big_eq* self = self_of(record);
    for (t_eq_section& section : self->sections)
        eq_section_clear(section);
    ticks_reset(self->flags);
}

// Takes the parameter values rather than the ramps, so a store in the middle of a ramp keeps the
// value it was heading for.
void store_memory(const t_qel_big_eq* self, t_eq_memory& memory)
{
    for (int k = 0; k < band_count; ++k)
    {
        const t_band& band = self->bands[k];
        memory.bands[k] = {truncate_to_int(band.on.parameter.value()),
                           truncate_to_int(band.type.parameter.value()), band.gain.parameter.value(),
                           band.frequency.parameter.value(), band.q.parameter.value()};
    }
    memory.main_gain = self->main_gain.parameter.value();
}

// Raises no flag itself; the caller sets dirty afterwards so that the next block picks the values
// up. Each value is set before its report, because the report passes only the id.
void recall_memory(t_qel_big_eq* self, const t_eq_memory& memory)
{
    t_module* record = &self->header;
    for (int k = 0; k < band_count; ++k)
    {
        t_band& band = self->bands[k];
        const t_band_memory& stored = memory.bands[k];
        const int base = qel_big_eq_band_base(k);
        band.on.parameter.setValueImpl(static_cast<float>(stored.on));
        report_from_module(record, base + qel_big_eq_band_on);
        band.type.parameter.setValueImpl(static_cast<float>(stored.type));
        report_from_module(record, base + qel_big_eq_band_type);
        band.gain.parameter.setValueImpl(stored.gain);
        report_from_module(record, base + qel_big_eq_band_gain);
        band.frequency.parameter.setValueImpl(stored.frequency);
        report_from_module(record, base + qel_big_eq_band_frequency);
        band.q.parameter.setValueImpl(stored.q);
        report_from_module(record, base + qel_big_eq_band_q);
    }
    self->main_gain.parameter.setValueImpl(memory.main_gain);
    report_from_module(record, qel_big_eq_main_gain);
}

// The number must be 0 to 5: 0 is the record's own memory and 5 reads fixed_memories[4], the last
// entry.
const t_eq_memory& memory_of(const t_qel_big_eq* self, int number)
{
    return number == 0 ? self->manual : fixed_memories[number - 1];
}

void press_type_button(t_qel_big_eq* self, int band_index, int button, int pressed)
{
    t_module* record = &self->header;
    const int base = qel_big_eq_band_base(band_index);
    const int id = base + qel_big_eq_band_first_type_button + button;
    // A release, such as a click on the lit button, must not leave the group dark: a 1 is reported
    // back and the type stays.
    if (!pressed)
    {
        record_report_int(record, id, 1);
        return;
    }
    t_band& band = self->bands[band_index];
    const int type = truncate_to_int(band.type.parameter.value());
    // The id of the lit button, or 0 when the type has none. Band 1 with type 3 gives 30 + 10 + 3
    // - 1 = 42.
    const int current =
        type >= 1 && type <= type_button_count ? base + qel_big_eq_band_first_type_button + type - 1 : 0;
    if (id == current)
        return;
    record_report_int(record, current, 0);
    // Buttons count from 0 and types from 1, so button 2 selects type 3, the peak. Flat has no
    // button.
    band.type.parameter.setValueImpl(static_cast<float>(button + 1));
    self->flags.dirty = 1;
}

// The manual curve is stored only when memory 0 is being left. Edits made on a fixed memory are
// not stored and are overwritten by the next recall.
void press_memory_button(t_qel_big_eq* self, int number, int pressed)
{
    t_module* record = &self->header;
    const int id = qel_big_eq_first_memory_button + number;
    if (!pressed)
    {
        record_report_int(record, id, 1);
        return;
    }
    const int selected = truncate_to_int(self->memory.parameter.value());
    // A selection outside 1 to 5 counts as memory 0, so there is one definite button to put out.
    const int current =
        qel_big_eq_first_memory_button + (selected >= 1 && selected < memory_count ? selected : 0);
    if (id == current)
        return;
    record_report_int(record, current, 0);
    self->memory.parameter.setValueImpl(static_cast<float>(number));
    // Must come before the recall, which overwrites the very parameters that are stored here.
    if (current == qel_big_eq_first_memory_button)
        store_memory(self, self->manual);
    recall_memory(self, memory_of(self, number));
    self->flags.dirty = 1;
    self->flags.snap = 1;
}

// The type and memory buttons have no parameters of their own; every other id is a parameter's.
int big_eq_set_parameter(t_module* record, t_message* message)
{
    t_qel_big_eq* self = self_of(record);
    const int id = message->parameter_id;
    float value = 0.0f;
    if (id >= qel_big_eq_first_memory_button && id < qel_big_eq_first_memory_button + memory_count)
    {
        // A message without a usable value is still consumed, and nothing changes.
        if (record_message_value(message, value, true))
            press_memory_button(self, id - qel_big_eq_first_memory_button, value != 0.0f);
        return 0;
    }
    // Splits an id into band and offset: 42 leaves 32, hence band 1 and offset 12, which is type
    // button 2. The main gain's 130 gives band 6 and fails the test below.
    const int offset = (id - qel_big_eq_first_band) % qel_big_eq_band_spacing;
    const int band = (id - qel_big_eq_first_band) / qel_big_eq_band_spacing;
    if (id >= qel_big_eq_first_band && band < band_count && offset >= qel_big_eq_band_first_type_button &&
        offset < qel_big_eq_band_first_type_button + type_button_count)
    {
        if (record_message_value(message, value, true))
            press_type_button(self, band, offset - qel_big_eq_band_first_type_button, value != 0.0f);
        return 0;
    }
    return module_default_set_parameter(record, message);
}

// Types and the memory number answer as plain numbers, after lighting their buttons.
int big_eq_get_parameter(t_module* record, int id, t_message* answer)
{
    t_qel_big_eq* self = self_of(record);
    if (id == qel_big_eq_main_memory)
    {
        const int number = truncate_to_int(self->memory.parameter.value());
        // Compared before the clamp below, so a number outside 0 to 5 lights no button.
        for (int j = 0; j < memory_count; ++j)
            record_report_int(record, qel_big_eq_first_memory_button + j, number == j ? 1 : 0);
        return record_answer(record, id, std::min(std::max(number, 0), 127), answer);
    }
    for (int k = 0; k < band_count; ++k)
    {
        const int base = qel_big_eq_band_base(k);
        if (id != base + qel_big_eq_band_type)
            continue;
        const int type = truncate_to_int(self->bands[k].type.parameter.value());
        for (int j = 0; j < type_button_count; ++j)
            record_report_int(record, base + qel_big_eq_band_first_type_button + j, type == j + 1 ? 1 : 0);
        return record_answer(record, id, std::min(std::max(type, 0), 127), answer);
    }
    return module_default_get_parameter(record, id, answer);
}

// Runs at most once per block. The snap flag is read first, as ticks_picked_up is handed the flags
// at the end.
void pick_up(t_qel_big_eq* self)
{
    const bool snap = self->flags.snap != 0;
    for (t_band& band : self->bands)
    {
        setting_pick_up(band.type.setting, band.type.parameter);
        setting_pick_up(band.on.setting, band.on.parameter);
        ramp_pick_up(band.gain.ramp, band.gain.parameter.value(), snap);
        ramp_pick_up(band.frequency.ramp, band.frequency.parameter.value(), snap);
        ramp_pick_up(band.q.ramp, band.q.parameter.value(), snap);
    }
    setting_pick_up(self->memory.setting, self->memory.parameter);
    ramp_pick_up(self->main_gain.ramp, self->main_gain.parameter.value(), snap);
    ticks_picked_up(self->flags);
}

// Works from the ramps' current values and the type in use, so it has to run after the ramp ticks;
// earlier it would design from the previous tick's values.
void design(t_qel_big_eq* self, int k)
{
    const t_band& band = self->bands[k];
    eq_section_design(self->sections[k], band.type.setting.in_use, band.gain.ramp.current,
                      band.frequency.ramp.current, band.q.ramp.current, self->sample_rate);
}

// Designs and powers are costly and are redone only for what moved. A section keeps its state
// while gain, frequency or Q moves, so a sweep runs on without a break.
void control_tick(t_qel_big_eq* self)
{
    const bool force = self->flags.force != 0;
    for (int k = 0; k < band_count; ++k)
    {
        t_band& band = self->bands[k];
        band.gain.ramp.tick();
        band.frequency.ramp.tick();
        band.q.ramp.tick();
        // Every input is compared, so that each remembers where it stood at this tick.
        const bool gain_moved = ramp_changed(band.gain.ramp, force);
        const bool frequency_moved = ramp_changed(band.frequency.ramp, force);
        const bool q_moved = ramp_changed(band.q.ramp, force);
        // The state stood still while the band was off; going on from it would bring back old
        // signal.
        if (setting_changed(band.on.setting, force))
            eq_section_clear(self->sections[k]);
        // A state built up by another response does not fit the new coefficients. The else branch
        // below avoids a second design when a ramp moved in the same tick.
        if (setting_changed(band.type.setting, force))
        {
            eq_section_clear(self->sections[k]);
            design(self, k);
        }
        else if (gain_moved || frequency_moved || q_moved)
            design(self, k);
    }
    self->main_gain.ramp.tick();
    // Decibels to a factor: 6 dB gives 10 to the power 0.3, about 1.995.
    if (ramp_changed(self->main_gain.ramp, force))
        self->linear_main_gain = static_cast<float>(std::pow(10.0, self->main_gain.ramp.current * 0.05));
    // A recalled memory can replace every curve at once, so all six sections start again from
    // silence.
    if (setting_changed(self->memory.setting, force))
        for (t_eq_section& section : self->sections)
            eq_section_clear(section);
    self->flags.force = 0;
}

// Parameters are taken over once, at the start, while ticks_due is asked for each sample, so a
// control tick can fall anywhere inside a block.
void big_eq_block(t_qel_big_eq* self, const float* in, float* out, int frames)
{
    if (self->flags.dirty)
        pick_up(self);
    for (int i = 0; i < frames; ++i)
    {
        if (ticks_due(self->flags))
            control_tick(self);
        float x = in[i];
        // Each band is fed by the one before. A band that is off hands x on untouched, and its
        // state stands still.
        for (int k = 0; k < band_count; ++k)
            if (self->bands[k].on.setting.in_use != 0)
                x = eq_section_step(self->sections[k], x);
        out[i] = x * self->linear_main_gain;
    }
}

constexpr auto big_eq_process =
    record_block_process<t_qel_big_eq, big_eq_block, block_in<qel_big_eq_in_signal>,
                         block_out<qel_big_eq_out_signal>>;

// Names count from 1 and bands from 0: band 0 is "flt1_gain" with id 10, band 5 is "flt6_gain"
// with id 110.
void init_band(t_band& band, int k)
{
    const int base = qel_big_eq_band_base(k);
    const std::string n = std::to_string(k + 1);
    band.gain.parameter.init(base + qel_big_eq_band_gain, -18.0f, 18.0f, 0.0f, ("flt" + n + "_gain").c_str(),
                             DisplayKind::Plain);
    band.frequency.parameter.init(base + qel_big_eq_band_frequency, 36.0f, 18000.0f, 1000.0f,
                                  ("flt" + n + "_freq").c_str(), DisplayKind::Plain);
    band.q.parameter.init(base + qel_big_eq_band_q, 0.1f, 6.0f, 0.7f, ("flt" + n + "_Q").c_str(),
                          DisplayKind::Plain);
    band.type.parameter.init(base + qel_big_eq_band_type, 0.0f, 5.0f, 3.0f, ("flt" + n + "_type").c_str(),
                             DisplayKind::Plain);
    band.on.parameter.init(base + qel_big_eq_band_on, 0.0f, 1.0f, 0.0f, ("flt" + n + "_on").c_str(),
                           DisplayKind::Plain);
}
} // namespace

// Parameters are initialised before they are registered, and the creation settings are written
// over the defaults last. Returns null when no record could be made.
t_module* create_qel_big_eq(const char* line)
{
    t_qel_big_eq* self = studio_new_record<t_qel_big_eq>(
        line, 1, 1, "qel_big_eq", {big_eq_process, big_eq_reset, big_eq_parameter_changed});
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->set_parameter = big_eq_set_parameter;
    record->get_parameter = big_eq_get_parameter;
    for (int k = 0; k < band_count; ++k)
        init_band(self->bands[k], k);
    self->main_gain.parameter.init(qel_big_eq_main_gain, -18.0f, 18.0f, 0.0f, "main_gain",
                                   DisplayKind::Plain);
    self->memory.parameter.init(qel_big_eq_main_memory, 0.0f, 5.0f, 0.0f, "main_mem", DisplayKind::Plain);
    for (t_band& band : self->bands)
        studio_add_parameters(record, band.gain.parameter, band.frequency.parameter, band.q.parameter,
                              band.type.parameter, band.on.parameter);
    studio_add_parameters(record, self->main_gain.parameter, self->memory.parameter);
    for (t_eq_section& section : self->sections)
        eq_section_clear(section);
    // Only the first and last bands differ from the defaults in init_band, so only they are
    // written. A new value for a middle band in creation_settings would not reach its parameters
    // here.
    for (int k : {0, band_count - 1})
    {
        t_band& band = self->bands[k];
        const t_band_memory& start = creation_settings.bands[k];
        band.on.parameter.setValueImpl(static_cast<float>(start.on));
        band.type.parameter.setValueImpl(static_cast<float>(start.type));
        band.frequency.parameter.setValueImpl(start.frequency);
        band.q.parameter.setValueImpl(start.q);
        band.gain.parameter.setValueImpl(start.gain);
    }
    // Gives memory 0 a usable curve, equal to the parameters just set, before anything has been
    // stored.
    self->manual = creation_settings;
    self->linear_main_gain = 1.0f;
    ticks_start(self->flags);
    return record;
}
