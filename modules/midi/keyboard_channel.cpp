#include "modules/midi/keyboard_channel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>
#include <string>

#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/patch_tokens.h"
#include "modular/report_writer.h"
#include "params/number_text.h"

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
    index = slot;
    hold(slot);
}

void KeyboardChannel::release()
{
    if (router != nullptr && held >= 0)
        midi_router_release_channel(router, held);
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
    if (!(m > 0.0f))
        return 0.0f;
    return std::min(m, 127.0f);
}

void write_keyboard_settings(std::ostream& out, const char* indent, const KeyboardSetting* settings,
                             int count)
{
    for (int i = 0; i < count; ++i)
    {
        std::string name = settings[i].name;
        name.resize(std::max<size_t>(name.size(), 18), ' ');
        const float value = *settings[i].value;
        const std::string text = settings[i].flag ? (value != 0.0f ? "1" : "0") : NumberText::format(value);
        out << (indent != nullptr ? indent : "") << ' ' << name << text << '\n';
    }
}

uint32_t read_keyboard_settings(std::istream& in, const KeyboardSetting* settings, int count)
{
    uint32_t seen = 0;
    std::string name;
    std::string value;
    while (!is_end_of_block(in) && !patch_stream_at_end(in))
    {
        if (!patch_read_token(in, name) || !patch_read_token(in, value))
            break;
        if (name.size() > 127 || value.size() > 127)
            continue;
        for (int i = 0; i < count; ++i)
        {
            if (name != settings[i].name)
                continue;
            if (settings[i].flag)
                *settings[i].value = std::trunc(NumberText::read(value)) != 0.0 ? 1.0f : 0.0f;
            else
                *settings[i].value =
                    std::clamp(NumberText::readFloat(value), settings[i].lowest, settings[i].highest);
            seen |= 1u << i;
        }
    }
    return seen;
}

void report_keyboard_settings(t_module* record, const KeyboardSetting* settings, int count)
{
    if (!record->exported || record->sink == nullptr)
        return;
    for (int i = 0; i < count; ++i)
        record->sink->writeFromModule(record, settings[i].id);
}

void answer_keyboard_parameter(t_module* record, int id, int value, t_message* answer)
{
    if (answer == nullptr)
        return;
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->value.bits = 0;
    answer->value.integer = value;
}
