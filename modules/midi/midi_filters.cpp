/*
 * Brings MIDI events into the graph and filters them there, one block at a time. Each process
 * method walks its events in buffer order and writes through put, which accepts a missing output.
 * What a block leaves behind stays in the modules' own tables of held keys, sounding notes and
 * pedals, so a note begun in one block can be ended in a later one. The two channel filters have a
 * second path: parameterChanged only raises a flag, and the next process call looks at it before
 * reading its input.
 */
#include "modules/midi/midi_filters.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/midi/midi_router.h"
#include "modular/records/direct_parameter_setup.h"
#include "modular/records/module.h"

namespace
{
constexpr uint8_t note_off = 0x80;
constexpr uint8_t note_on = 0x90;
constexpr uint8_t controller = 0xB0;
constexpr uint8_t all_sound_off_controller = 120;
constexpr uint8_t all_notes_off_controller = 123;
constexpr uint8_t damper_controller = 64;

uint8_t type_of(const MidiEvent& event)
{
    // Dropping the low four bits takes the channel off: 0x93, a note-on on the fourth channel,
    // becomes 0x90. A system message gives 0xF0, which equals none of the types tested here.
    return event.status & 0xF0;
}

bool is_note_on(const MidiEvent& event)
{
    return type_of(event) == note_on && event.data2 > 0;
}

bool is_note_off(const MidiEvent& event)
{
    // MIDI lets a note-on of velocity 0 stand for a note-off, so both forms count. As is_note_on
    // asks for a velocity above 0, no event is both.
    return type_of(event) == note_off || (type_of(event) == note_on && event.data2 == 0);
}

bool is_channel_message(const MidiEvent& event)
{
    return event.status >= 0x80 && event.status < 0xF0;
}

int channel_of(const MidiEvent& event)
{
    // Channels count from 0 here, so a 1-based choice is compared with this result plus 1.
    return event.status & 0x0F;
}

void put(MidiEventBuffer* out, const MidiEvent& event)
{
    // With no output the event is dropped. The process methods rely on this and go on updating
    // their tables either way.
    if (out != nullptr)
        out->insertEvent(event);
}

void put(MidiEventBuffer* out, uint32_t frame, uint8_t status, uint8_t data1, uint8_t data2, uint8_t data3)
{
    if (out != nullptr)
        out->insert(frame, status, data1, data2, data3, 0);
}

// A note-off on the channel, with the default release velocity and the module's mark.
void put_note_off(MidiEventBuffer* out, uint32_t frame, int channel, int note, uint8_t mark)
{
    put(out, frame, static_cast<uint8_t>(note_off | channel), static_cast<uint8_t>(note), 64, mark);
}

// The events of the input that belong to this block, in buffer order.
template <class Handle> void each_input_event(MidiEventBuffer* in, int frames, Handle handle)
{
    if (in == nullptr)
        return;
    for (size_t i = 0; i < in->count(); ++i)
    {
        const MidiEvent event = in->at(i);
        // Stopping at the first event past the block, instead of skipping it, relies on the buffer
        // being ordered by offset. With 64 frames, offsets 0 to 63 belong to the block.
        if (event.offset >= static_cast<uint32_t>(frames))
            break;
        handle(event);
    }
}
// Copies the block's system messages to `out` and hands each channel message to `handle` with its channel
// and its note (or controller) number; stray data bytes go nowhere.
template <class Handle>
void each_channel_event(MidiEventBuffer* in, MidiEventBuffer* out, int frames, Handle handle)
{
    // Handlers get only statuses 0x80 to 0xEF, with the channel masked to 0..15 and the number to
    // 0..127, so they index their 16 by 128 tables without a check.
    each_input_event(in, frames,
                     [&](const MidiEvent& event)
                     {
                         if (event.status >= 0xF0)
                             put(out, event);
                         else if (is_channel_message(event))
                             handle(event, channel_of(event), event.data1 & 0x7F);
                     });
}
} // namespace

// ---- the synth's MIDI ----

void MidiRawInputModule::process(int frames)
{
    MidiEventBuffer& events = takeMidiBuffer(frames);
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    for (size_t i = 0; i < events.count(); ++i)
        put(out, events.at(i));
}

void MidiPreparedInput::process(int frames)
{
    MidiEventBuffer& events = takeMidiBuffer(frames);
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    for (size_t i = 0; i < events.count(); ++i)
    {
        const MidiEvent event = events.at(i);
        if (!is_channel_message(event) || (!is_note_on(event) && !is_note_off(event)))
        {
            put(out, event);
            continue;
        }
        const int c = channel_of(event);
        const int k = event.data1 & 0x7F;
        if (is_note_on(event))
        {
            // Two note-ons of note 60 followed by two note-offs leave as on, marked off, on, off:
            // the repeat ends the first note at the same offset, and the last note-off finds
            // nothing sounding and is dropped.
            if (sounding[c][k])
                put_note_off(out, event.offset, c, k, midi_mark_repeat);
            sounding[c][k] = 1;
            put(out, event);
        }
        else if (sounding[c][k])
        {
            sounding[c][k] = 0;
            put(out, event);
        }
    }
}

// ---- all notes off, all sound off ----

void MidiAllNotesOff::init(std::istream&)
{
    markAllPortsUsed();
}

void MidiAllSoundOff::init(std::istream& arguments)
{
    MidiAllNotesOff::init(arguments);
    // The inherited process reads this mode: 1 makes it answer controller 120 instead of 123 and
    // mark the note-offs it writes.
    soundOffMode = 1;
}

void MidiAllNotesOff::process(int frames)
{
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    const uint8_t trigger = soundOffMode ? all_sound_off_controller : all_notes_off_controller;
    const uint8_t mark = soundOffMode ? midi_mark_all_off : 0;
    auto handle = [&](const MidiEvent& event, int c, int k)
    {
        if (is_note_on(event))
        {
            put(out, event);
            sounding[c][k] = 1;
        }
        else if (type_of(event) == controller && event.data1 == trigger)
        {
            for (int j = 0; j < 128; ++j)
                if (sounding[c][j])
                    put_note_off(out, event.offset, c, j, mark);
            put(out, event);
        }
        else if (!is_note_off(event))
            put(out, event);
        else if (sounding[c][k])
        {
            // Clearing the entry lets one note-off through; another for the same note, with no
            // note-on between, is dropped.
            sounding[c][k] = 0;
            put(out, event);
        }
    };
    each_channel_event(getInputMidi(MidiIn), out, frames, handle);
}

// ---- damper pedal ----

void MidiDamperPedal::init(std::istream&)
{
    markAllPortsUsed();
}

void MidiDamperPedal::process(int frames)
{
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    // keyDown follows the key and sounding follows what the output was told. They differ only for
    // a note released under the pedal: its key is up while it still sounds.
    auto handle = [&](const MidiEvent& event, int c, int k)
    {
        if (is_note_on(event))
        {
            if (sounding[c][k])
                put_note_off(out, event.offset, c, k, midi_mark_repeat);
            MidiEvent copy = event;
            // A note struck under the pedal carries the repeat mark even when it repeats nothing.
            // The mark is OR-ed in, so other bits of data3 stay.
            if (pedalDown[c])
                copy.data3 |= midi_mark_repeat;
            put(out, copy);
            keyDown[c][k] = 1;
            sounding[c][k] = 1;
        }
        else if (type_of(event) == controller && event.data1 == damper_controller)
        {
            // Values 64 to 127 mean down, 0 to 63 up. Only the change from down to up ends notes,
            // and of those only the ones whose key is no longer held.
            const bool down = event.data2 > 63;
            if (!down && pedalDown[c])
                for (int j = 0; j < 128; ++j)
                    if (sounding[c][j] && !keyDown[c][j])
                    {
                        sounding[c][j] = 0;
                        put_note_off(out, event.offset, c, j, 0);
                    }
            // Stored after the loop, because the test above needs the previous state to notice the
            // release. The controller itself is not passed on; its effect shows in the timing of
            // the note-offs.
            pedalDown[c] = down ? 1 : 0;
        }
        else if (!is_note_off(event))
            put(out, event);
        else if (keyDown[c][k])
        {
            keyDown[c][k] = 0;
            // Under the pedal the note goes on sounding.
            if (pedalDown[c])
                return;
            sounding[c][k] = 0;
            put(out, event);
        }
    };
    each_channel_event(getInputMidi(MidiIn), out, frames, handle);
}

// ---- the channel filters ----

void MidiChannelFilter::parameterChanged(int id, int reason)
{
    // Registering the parameter also reports here and must not count as a new choice. The notes
    // are ended later, in process, where there is an output to write to.
    if (id == choiceId && reason != parameter_registered)
        channelChanged = 1;
}

bool MidiChannelFilter::takeChannelChange(int selected)
{
    // A choice of 0 returns false and leaves the flag raised. With every channel let through, the
    // note-offs of held notes still arrive, so nothing has to be ended. Going from 3 to 0
    // therefore does nothing, and a later move to 5 still returns true, once.
    if (!channelChanged || selected == initialChannel)
        return false;
    channelChanged = 0;
    return true;
}

// ---- channel selector ----

void MidiChannelSelector::init(std::istream&)
{
    direct_parameter_setup(channel, Channel, "Channel", 0.0f, 0.0f, 16.0f);
    registerParameter(&channel, 0);
    markAllPortsUsed();
}

void MidiChannelSelector::process(int frames)
{
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    const int selected = static_cast<int>(std::clamp(channel.value, 0.0f, 16.0f));
    // Written at frame 0, ahead of the block's input, so it precedes whatever the new channel
    // brings. The status has no channel bits set, which means channel 1, where the selector moves
    // its notes.
    if (takeChannelChange(selected))
        put(out, 0, controller, all_notes_off_controller, 0, midi_mark_all_off);
    each_input_event(getInputMidi(MidiIn), frames,
                     [&](const MidiEvent& event)
                     {
                         const int kind = event.kind();
                         if (kind == 0)
                         {
                             if (selected != 0 && selected != event.channel() + 1)
                                 return;
                             MidiEvent copy = event;
                             copy.status &= 0xF0;
                             const int k = copy.data1 & 0x7F;
                             if (is_note_on(copy))
                             {
                                 // The count tells how many note-ons of this number are open; with
                                 // choice 0 they can come from several channels merged into one. A
                                 // further one is preceded by a note-on of velocity 0, which ends
                                 // the old note, and carries the repeat mark itself.
                                 if (noteCount[k] > 0)
                                 {
                                     copy.data3 |= midi_mark_repeat;
                                     put(out, copy.offset, note_on, static_cast<uint8_t>(k), 0,
                                         midi_mark_repeat);
                                 }
                                 put(out, copy);
                                 // The ceiling keeps the count from overflowing when note-ons keep
                                 // coming without note-offs.
                                 noteCount[k] = std::min(noteCount[k] + 1, 1 << 20);
                             }
                             else if (is_note_off(copy))
                             {
                                 if (noteCount[k] < 1)
                                     return;
                                 // Only the last release goes out. After two note-ons of note 60,
                                 // the first note-off lowers the count to 1 and is swallowed; the
                                 // second brings it to 0 and is sent.
                                 if (--noteCount[k] == 0)
                                     put(out, copy);
                             }
                             else
                                 put(out, copy);
                         }
                         else if (kind == 3)
                         {
                             if (selected != 0 && selected != event.channel() + 1)
                                 return;
                             MidiEvent copy = event;
                             // For this kind the low four bits are cleared in data1, where the
                             // branch above clears them in status.
                             copy.data1 &= 0xF0;
                             put(out, copy);
                         }
                         else
                             put(out, event);
                     });
}

// ---- raw to clean ----

void MidiRawToCleanModule::init(std::istream&)
{
    std::vector<std::string> labels;
    for (int c = 1; c <= 16; ++c)
        labels.push_back(std::to_string(c));
    omni.initWithLabelVector(Omni, 0, "Omni", labels);
    registerParameter(&omni, 0);
    markAllPortsUsed();
}

void MidiRawToCleanModule::allNotesOff(MidiEventBuffer* out, uint32_t frame, bool force)
{
    // Under the pedal only the keys are released: sounding stays set, so the notes end when the
    // pedal comes up. With force the pedal is ignored and they end at once.
    if (pedalDown && !force)
    {
        std::fill(std::begin(keyDown), std::end(keyDown), 0);
        return;
    }
    for (int j = 0; j < 128; ++j)
        if (keyDown[j] || sounding[j])
        {
            put(out, frame, note_on, static_cast<uint8_t>(j), 0, 0);
            keyDown[j] = 0;
            sounding[j] = 0;
        }
}

void MidiRawToCleanModule::process(int frames)
{
    MidiEventBuffer* out = getOutputMidi(MidiOut);
    const int selected = static_cast<int>(std::clamp(omni.value(), 0.0f, 15.0f));
    if (takeChannelChange(selected))
    {
        // The old channel's note-offs are filtered out from now on, so its notes must end here,
        // pedal or not. The pedal state goes too, since its release may come on the old channel
        // only.
        allNotesOff(out, 0, true);
        pedalDown = 0;
    }
    each_input_event(getInputMidi(MidiIn), frames,
                     [&](const MidiEvent& event)
                     {
                         if (!is_channel_message(event))
                         {
                             put(out, event);
                             return;
                         }
                         if (selected != 0 && selected != channel_of(event) + 1)
                             return;
                         MidiEvent copy = event;
                         // From here on the event is on channel 1, so the tables need just one
                         // entry per note.
                         copy.status &= 0xF0;
                         const int k = copy.data1 & 0x7F;
                         if (is_note_on(copy))
                         {
                             // This also catches a note whose key is up but which the pedal still
                             // holds; it ends before it is struck again.
                             if (keyDown[k] || sounding[k])
                                 put(out, copy.offset, note_on, static_cast<uint8_t>(k), 0, 0);
                             put(out, copy);
                             keyDown[k] = 1;
                             sounding[k] = 1;
                         }
                         else if (type_of(copy) == controller && copy.data1 == all_notes_off_controller)
                             allNotesOff(out, copy.offset, false);
                         else if (type_of(copy) == controller && copy.data1 == all_sound_off_controller)
                         {
                             // Unlike controller 123 above, this one overrides the pedal and
                             // resets its state. Neither controller is passed on; the output gets
                             // the note ends instead.
                             allNotesOff(out, copy.offset, true);
                             pedalDown = 0;
                         }
                         else if (type_of(copy) == controller && copy.data1 == damper_controller)
                         {
                             const bool down = copy.data2 > 63;
                             if (!down && pedalDown)
                                 for (int j = 0; j < 128; ++j)
                                     if (sounding[j] && !keyDown[j])
                                     {
                                         sounding[j] = 0;
                                         put(out, copy.offset, note_on, static_cast<uint8_t>(j), 0, 0);
                                     }
                             pedalDown = down ? 1 : 0;
                         }
                         else if (is_note_off(copy))
                         {
                             // Under the pedal the note-off is swallowed and sounding stays set,
                             // which is what the release loop above looks for. Without it, a
                             // note-off for a key that is not held is dropped.
                             if (pedalDown)
                                 keyDown[k] = 0;
                             else if (keyDown[k])
                             {
                                 keyDown[k] = 0;
                                 sounding[k] = 0;
                                 put(out, copy);
                             }
                         }
                         else
                             put(out, copy);
                     });
}
