/*
 * Manages a module's reference on a router channel and reads parameter values from messages and
 * patch text. The channel rule is applied first and yields an index; takeRouter then turns it into
 * a held slot, and later channel changes move that reference through hold. On the parameter side,
 * messages and patch pairs are both resolved through the caller's table, with values brought into
 * range on the way.
 */
#include "modules/midi/keyboard_channel.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <string>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/record_helpers.h"
#include "modular/text/patch_tokens.h"
#include "params/number_text.h"

// Channel 10 gives index 9. Channel 1 with block size 64 becomes 0 and so follows, its index
// staying 0 until a router is taken.
void KeyboardChannel::applyRule(int blockSize, int channel)
{
    if (channel == 1 && blockSize != 1)
        channel = 0;
    channel = std::clamp(channel, 0, midi_slot_count);
    follow = channel == 0;
    index = channel == 0 ? 0 : channel - 1;
}

void KeyboardChannel::hold(int slot)
{
    if (router == nullptr || slot == held)
        return;
    // The new slot is acquired before the old one is let go, so the module is never without a
    // reference while it switches.
    midi_router_acquire_channel(router, slot);
    if (held >= 0)
        midi_router_release_channel(router, held);
    held = slot;
}

void KeyboardChannel::takeRouter(MidiRouter* given)
{
    if (given != router)
    {
        // The reference held on another router is not released there: that router may be gone already.
        held = -1;
        router = given;
    }
    if (router == nullptr)
        return;
    // A follower asks again on each call, even for the same router, so a repeated hand-over picks
    // up a changed selection.
    if (follow)
        index = midi_router_listen_slot(router);
    index = std::clamp(index, 0, midi_all_channels_slot);
    hold(index);
}

void KeyboardChannel::setChannel(int channel)
{
    const int slot = channel - 1;
    if (slot < 0 || slot >= midi_slot_count || slot == index)
        return;
    // Without a router only the index changes, and takeRouter acquires the slot later. The follow
    // flag is untouched, so a follower returns to the synth's selection at the next hand-over.
    index = slot;
    hold(slot);
}

void KeyboardChannel::release()
{
    if (router != nullptr && held >= 0)
        midi_router_release_channel(router, held);
    // Marks the reference as gone, so a second release does nothing.
    held = -1;
}

MidiChannelState* KeyboardChannel::state() const
{
    return router != nullptr ? midi_router_state(router, index) : nullptr;
}

float message_midi_position(const t_message* message)
{
    if (message == nullptr)
        return 0.0f;
    const float m =
        message->kind == message_float ? message->value.real : static_cast<float>(message->value.integer);
    // Written as a negated comparison so that a value that is not a number also gives 0.
    if (!(m > 0.0f))
        return 0.0f;
    return std::min(m, 127.0f);
}

int keyboard_set_parameter(const t_parameter_table& table, t_module* record, const t_message* message)
{
    if (message == nullptr)
        return 0;
    const t_parameter_row* row = parameter_table_row(table, record, message->parameter_id);
    if (row == nullptr || row->set == nullptr)
        return 0;
    row->set(record, message, message_midi_position(message), 0);
    // Runs after the set hook, so it sees the new value.
    if (row->changed != nullptr)
        row->changed(record);
    return 0;
}

// Whole patch tokens, cut one past the longest word a pair may hold so that a longer one is still seen.
constexpr t_word_reading keyboard_words{true, record_word_room};

void keyboard_read_settings(const t_parameter_table& table, t_module* record, std::istream& in)
{
    std::string name;
    std::string value;
    // A name the block's end follows has no value: the "}" ends the block, it is not read as one.
    while (!patch_stream_at_end(in) && record_read_pair(in, name, value, keyboard_words))
    {
        if (name.size() >= record_word_room || value.size() >= record_word_room)
            continue;
        parameter_table_load_pair(table, record, name, value);
    }
}

float keyboard_bounded_text(const std::string& text, const t_keyboard_bounds& bounds)
{
    return std::clamp(NumberText::readFloat(text), bounds.lowest, bounds.highest);
}

float keyboard_flag_text(const std::string& text)
{
    // The fraction is cut off first: "0.9" gives 0, while "2" and "-1" give 1.
    return std::trunc(NumberText::read(text)) != 0.0 ? 1.0f : 0.0f;
}
