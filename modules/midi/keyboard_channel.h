// What the older keyboards and controller sources share: which channel of the synth's MIDI router they read,
// the reference they hold on that channel's state, the value a parameter message carries, and how their
// parameter tables read messages and patch text (" name              value", the name left-aligned in 18
// characters).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "modular/midi/midi_router.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/record_creation.h"
#include "modules/midi/keyboard_ids.h"

struct t_message;
struct t_module;

// The channel a keyboard reads. The module holds exactly one reference on the router's state of that
// channel while it has a router, so the state cannot vanish under it (another reader releasing the slot) and
// is released when the module changes channel or goes away.
struct KeyboardChannel
{
    MidiRouter* router = nullptr;
    bool follow = false; // follows the synth's channel selection
    int index = 0;       // 0..15, or 16 for all channels
    int held = -1;       // the slot this module holds a reference on, -1 none

    // A creation-line channel: 1 means channel 1 only when the block-size field is 1, otherwise it follows
    // the synth like 0; anything else is kept within 1..17.
    void applyRule(int blockSize, int channel);
    // The `midi_in` capability; a follower picks the synth's selection (all channels in omni).
    void takeRouter(MidiRouter* given);
    // 1-based; ignored outside 1..17.
    void setChannel(int channel);
    void release();
    // The channel's state, or none without a router.
    MidiChannelState* state() const;
    int midiChannel() const { return index + 1; }

private:
    void hold(int slot);
};

// The pitch bend a keyboard adds to its pitch outputs: a new bend is reached by a straight ramp of `length`
// samples, so that the wheel's steps of 1/8192 of the range never click.
struct KeyboardBend
{
    float range = 0.0f;
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int countdown = 0;

    // Starts the ramp towards the wheel's position; a ramp already under way is aimed again.
    void aim(int pitchBend, int length)
    {
        target = static_cast<float>(pitchBend - midi_pitch_bend_centre) / 8192.0f * range;
        if (target == current)
            countdown = 0;
        else
        {
            countdown = length;
            step = (target - current) / static_cast<float>(length);
        }
    }
    // One sample of the ramp.
    void advance()
    {
        if (countdown == 1)
        {
            current = target;
            countdown = 0;
        }
        else if (countdown > 1)
        {
            current += step;
            --countdown;
        }
    }
};

// The channel slots of a plain record type T whose state holds a `KeyboardChannel channel`: the channel
// number answered for `midi_in`, setting and reading the channel, and letting go of it on destroy.
template <class T> KeyboardChannel& channel_of(t_module* record)
{
    return record_state<T>(record)->channel;
}

template <class T> int keyboard_midi_channel(t_module* record)
{
    return channel_of<T>(record).midiChannel();
}

template <class T> int keyboard_set_midi_channel(t_module* record, int channel)
{
    channel_of<T>(record).setChannel(channel);
    return 0;
}

template <class T> void keyboard_release_channel(t_module* record)
{
    channel_of<T>(record).release();
}

// A type that holds more than its channel installs its own destroy afterwards, and lets go of the channel
// there.
template <class T> void install_channel_slots(t_module* record)
{
    record->get_capability = midi_in_get_capability<keyboard_midi_channel<T>>;
    record->set_midi_channel = keyboard_set_midi_channel<T>;
    record->get_midi_channel = keyboard_midi_channel<T>;
    record->destroy = keyboard_release_channel<T>;
}

// The MIDI position a parameter message carries (integer or fractional), kept within 0..127.
float message_midi_position(const t_message* message);

// Hands the message's position to the row's set hook, then its change hook: a message of any kind carries
// a position here.
int keyboard_set_parameter(const t_parameter_table& table, t_module* record, const t_message* message);
template <const t_parameter_table& Table> int keyboard_set_slot(t_module* record, t_message* message)
{
    return keyboard_set_parameter(Table, record, message);
}

// Reads "name value" pairs to the end of the block into the table's rows: each word is a patch token, a
// pair with a word longer than 127 characters is passed over, and a value is taken even where the block
// ends.
void keyboard_read_settings(const t_parameter_table& table, t_module* record, std::istream& in);
template <const t_parameter_table& Table> int keyboard_load_slot(t_module* record, std::istream& in)
{
    keyboard_read_settings(Table, record, in);
    parameter_table_report_loaded(Table, record);
    return 0;
}

// The parameter slots of a keyboard whose settings are Table's rows: messages and loads as above, answers
// and saves as every table gives them.
template <const t_parameter_table& Table> void install_keyboard_table(t_module* record)
{
    record->set_parameter = keyboard_set_slot<Table>;
    record->get_parameter = parameter_table_get_slot<Table>;
    record->save = parameter_table_save_slot<Table>;
    record->load = keyboard_load_slot<Table>;
}

// What a patch may set; a value read from text is kept within them.
struct t_keyboard_bounds
{
    float lowest;
    float highest;
};
float keyboard_bounded_text(const std::string& text, const t_keyboard_bounds& bounds);
// A switch's text as 1 or 0.
float keyboard_flag_text(const std::string& text);

template <auto Field, const t_keyboard_bounds& Bounds>
void keyboard_load_bounded(t_module* record, const std::string& text)
{
    *static_cast<float*>(record_field<Field>(record)) = keyboard_bounded_text(text, Bounds);
}

// What the keyboards' stretch, random error and velocity curve may be loaded as.
constexpr t_keyboard_bounds keyboard_stretch_bounds{0.98f, 1.0196875f};
constexpr t_keyboard_bounds keyboard_error_bounds{0.0f, 0.02f};
constexpr t_keyboard_bounds keyboard_curve_bounds{0.0f, 2.0f};

// The positions the keyboards answer for their stretch, error and curve fields `Field`.
template <auto Field> float keyboard_field_value(const t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Field)>::record;
    return reinterpret_cast<const R*>(record)->*Field;
}

template <auto Field> double keyboard_stretch_position(const t_module* record)
{
    return static_cast<int>((keyboard_field_value<Field>(record) - 1.0f) * 3200.0f + 64.5f);
}

template <auto Field> double keyboard_error_position(const t_module* record)
{
    return static_cast<int>(keyboard_field_value<Field>(record) * 6350.0f + 0.5f);
}

// The velocity curve: the position / 64.
template <auto Field> void keyboard_set_curve(t_module* record, const t_message*, float m, int)
{
    *static_cast<float*>(record_field<Field>(record)) = m * 0.015625f;
}

template <auto Field> double keyboard_curve_position(const t_module* record)
{
    return static_cast<int>(keyboard_field_value<Field>(record) * 64.0f + 0.5f);
}

// A float row set and answered through the hooks, loaded within the bounds.
template <auto Field, const t_keyboard_bounds& Bounds>
constexpr t_parameter_row keyboard_row(int id, const char* key,
                                       void (*set)(t_module*, const t_message*, float, int),
                                       double (*answer)(const t_module*))
{
    return float_row<Field>(id, key).setting_with(set).answering_with(answer).loading_with(
        keyboard_load_bounded<Field, Bounds>);
}

// The stretch and error rows, set through the type's own hooks, and the curve row.
template <auto Field>
constexpr t_parameter_row keyboard_stretch_row(void (*set)(t_module*, const t_message*, float, int))
{
    return keyboard_row<Field, keyboard_stretch_bounds>(keyboard_stretch, "stretch", set,
                                                        keyboard_stretch_position<Field>);
}

template <auto Field>
constexpr t_parameter_row keyboard_error_row(void (*set)(t_module*, const t_message*, float, int))
{
    return keyboard_row<Field, keyboard_error_bounds>(keyboard_error, "error", set,
                                                      keyboard_error_position<Field>);
}

template <auto Field> constexpr t_parameter_row keyboard_curve_row(int id)
{
    return keyboard_row<Field, keyboard_curve_bounds>(id, "velocity_curve", keyboard_set_curve<Field>,
                                                      keyboard_curve_position<Field>);
}
