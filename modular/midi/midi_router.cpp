#include "modular/midi/midi_router.h"

#include <algorithm>
#include <cstdio>

static bool slot_in_range(int slot)
{
    return slot >= 0 && slot < midi_slot_count;
}

MidiRouter* midi_router_create()
{
    MidiRouter* router = new MidiRouter();
    midi_router_acquire_channel(router, 0);
    midi_router_acquire_channel(router, midi_all_channels_slot);
    return router;
}

void midi_router_free(MidiRouter* router)
{
    if (router == nullptr)
        return;
    for (MidiChannelState* state : router->states)
        delete state;
    delete router;
}

void midi_router_reset(MidiRouter* router)
{
    router->events.clear();
    for (MidiChannelState* state : router->states)
        if (state != nullptr)
            midi_channel_state_reset(state);
    router->iteration_channel = 0;
    router->iteration_position = 0;
}

void midi_router_dispatch(MidiRouter* router, const MidiEvent* event, const MidiEvent* full_event)
{
    if (event == nullptr)
        return;
    if (full_event != nullptr)
        router->events.insertEvent(*full_event);
    else
        router->events.insert(event->offset, event->status, event->data1, event->data2, 0, 0);
    if (MidiChannelState* state = router->states[event->status & 0x0F])
        midi_channel_state_parse(state, event);
    MidiChannelState* all = router->states[midi_all_channels_slot];
    if (router->omni && all != nullptr)
        midi_channel_state_parse(all, event);
}

void midi_router_acquire_channel(MidiRouter* router, int slot)
{
    if (!slot_in_range(slot))
        return;
    if (router->references[slot]++ == 0)
        router->states[slot] = midi_channel_state_new(slot);
}

uint32_t midi_router_release_channel(MidiRouter* router, int slot)
{
    if (!slot_in_range(slot) || router->references[slot] == 0)
        return 0;
    if (--router->references[slot] == 0)
    {
        delete router->states[slot];
        router->states[slot] = nullptr;
    }
    return router->references[slot];
}

void midi_router_set_channel(MidiRouter* router, int channel)
{
    if (!slot_in_range(channel))
        return;
    midi_router_release_channel(router, router->channel);
    router->channel = channel;
    midi_router_acquire_channel(router, channel);
}

int midi_router_get_channel(const MidiRouter* router)
{
    return router->channel;
}

int midi_router_get_omni(const MidiRouter* router)
{
    return router->omni;
}

int midi_router_listen_slot(const MidiRouter* router)
{
    return midi_router_get_omni(router) ? midi_all_channels_slot : midi_router_get_channel(router);
}

void midi_router_set_omni(MidiRouter* router, int omni)
{
    router->omni = omni;
}

// The walk runs on locals and stores its place once: it is asked every block, mostly to find nothing.
bool midi_router_next_changed_controller(MidiRouter* router, int* slot, int* entry, int* value)
{
    int32_t channel = router->iteration_channel;
    int32_t position = router->iteration_position;
    for (; channel < midi_slot_count; ++channel, position = 0)
    {
        const MidiChannelState* state = router->states[channel];
        if (state != nullptr && position < state->changed_count)
        {
            const int number = state->changed_list[position];
            router->iteration_channel = channel;
            router->iteration_position = position + 1;
            *slot = channel;
            *entry = number;
            *value = state->controllers[number];
            return true;
        }
    }
    router->iteration_channel = 0;
    router->iteration_position = 0;
    return false;
}

// Places an all-notes-off that ends the first `before` notes: with no note between it and a run, it joins
// the run. The entries' note counts rise one by one at most, so there are never more than the notes held
// plus one.
static void add_all_notes_off(MidiChannelState* state, int before, uint32_t offset)
{
    state->all_notes_off = 1;
    state->all_notes_off_offset = offset;
    MidiAllNotesOffEntry* list = state->all_notes_off_list;
    int k = state->all_notes_off_count;
    while (k > 0 && list[k - 1].notes_before > before)
        --k;
    if (k > 0 && list[k - 1].notes_before == before)
    {
        list[k - 1].offset = std::min(list[k - 1].offset, offset);
        list[k - 1].last_offset = std::max(list[k - 1].last_offset, offset);
    }
    else if (state->all_notes_off_count < midi_state_all_notes_off_capacity)
    {
        for (int j = state->all_notes_off_count; j > k; --j)
            list[j] = list[j - 1];
        list[k] = MidiAllNotesOffEntry{offset, before, offset};
        ++state->all_notes_off_count;
    }
}

// Once full, the list takes no new frame; the runs keep their own first and last frames regardless.
static void keep_all_notes_off_frame(MidiChannelState* state, uint32_t offset)
{
    uint32_t* frames = state->all_notes_off_frames;
    const int count = state->all_notes_off_frame_count;
    uint32_t* at = std::lower_bound(frames, frames + count, offset);
    if ((at < frames + count && *at == offset) || count >= midi_state_all_notes_off_frame_capacity)
        return;
    std::copy_backward(at, frames + count, frames + count + 1);
    *at = offset;
    ++state->all_notes_off_frame_count;
}

// An all-notes-off comes after every note already held at its frame or before, late or not, and ends those.
static void note_all_notes_off(MidiChannelState* state, uint32_t offset)
{
    keep_all_notes_off_frame(state, offset);
    const MidiNote* notes = state->notes;
    const MidiNote* after =
        std::upper_bound(notes, notes + state->note_count, offset,
                         [](uint32_t frame, const MidiNote& note) { return frame < note.offset; });
    add_all_notes_off(state, static_cast<int>(after - notes), offset);
}

// The panic ends every note held, whatever its frame.
static void midi_channel_state_rest(MidiChannelState* state)
{
    add_all_notes_off(state, state->note_count, 0);
    state->modulation = 0;
    state->pressure = 0;
    state->breath = 0;
    state->damper = 0;
    state->pitch_bend = midi_pitch_bend_centre;
}

void midi_router_all_notes_off(MidiRouter* router)
{
    for (MidiChannelState* state : router->states)
        if (state != nullptr)
            midi_channel_state_rest(state);
    for (int channel = 0; channel < 16; ++channel)
        router->events.insert(0, static_cast<uint8_t>(0xB0 | channel), 123, 0, 0, 0);
}

MidiChannelState* midi_router_state(const MidiRouter* router, int slot)
{
    return router != nullptr && slot_in_range(slot) ? router->states[slot] : nullptr;
}

MidiChannelState* midi_channel_state_new(int slot)
{
    MidiChannelState* state = new MidiChannelState();
    state->channel = slot;
    state->pitch_bend = midi_pitch_bend_centre;
    return state;
}

static void mark_changed(MidiChannelState* state, int number)
{
    if (state->changed[number])
        return;
    state->changed[number] = 1;
    state->changed_list[state->changed_count++] = number;
}

static void set_controller(MidiChannelState* state, int number, int value, uint32_t offset)
{
    state->controllers[number] = value;
    mark_changed(state, number);
    switch (number)
    {
    case 1:
        state->modulation = value;
        break;
    case 2:
        state->breath = value;
        break;
    case 64:
        state->damper = (value >> 6) & 1;
        break;
    case 120:
        state->all_sound_off = 1;
        state->all_sound_off_offset = offset;
        break;
    case 123:
        note_all_notes_off(state, offset);
        break;
    default:
        break;
    }
}

// A note placed among those before a run of all-notes-offs, or right after them with a frame before the
// run's, came before it in time. One that comes late with a frame inside the run splits it: those at its
// frame or before stay, and the first after it ends it. Only the entries from the one at `at` on can change,
// so a note arriving in time order touches none but the last.
static void count_note_in_all_notes_offs(MidiChannelState* state, int at, uint32_t offset)
{
    MidiAllNotesOffEntry* list = state->all_notes_off_list;
    int k = state->all_notes_off_count;
    for (; k > 0 && list[k - 1].notes_before > at; --k)
        ++list[k - 1].notes_before;
    if (k == 0 || list[k - 1].notes_before != at)
        return;
    MidiAllNotesOffEntry& run = list[k - 1];
    if (offset < run.offset)
        ++run.notes_before;
    else if (offset < run.last_offset && state->all_notes_off_count < midi_state_all_notes_off_capacity)
    {
        // The kept frames next to the note's; those of other runs lie outside this one's first and last.
        const uint32_t* frames = state->all_notes_off_frames;
        const uint32_t* end = frames + state->all_notes_off_frame_count;
        const uint32_t* after = std::upper_bound(frames, end, offset);
        const uint32_t first_after = after < end ? std::min(*after, run.last_offset) : run.last_offset;
        const uint32_t last_before = after > frames ? std::max(after[-1], run.offset) : run.offset;
        for (int j = state->all_notes_off_count; j > k; --j)
            list[j] = list[j - 1];
        list[k] = MidiAllNotesOffEntry{first_after, at + 1, run.last_offset};
        run.last_offset = last_before;
        ++state->all_notes_off_count;
    }
}

// Equal offsets keep their arrival order. A state full for this block drops further notes rather than
// allocate on the audio thread.
static void add_note(MidiChannelState* state, uint32_t offset, int note, int velocity)
{
    if (state->note_count >= midi_state_note_capacity)
        return;
    int at = state->note_count;
    for (; at > 0 && state->notes[at - 1].offset > offset; --at)
        state->notes[at] = state->notes[at - 1];
    state->notes[at] = MidiNote{offset, note, velocity};
    ++state->note_count;
    count_note_in_all_notes_offs(state, at, offset);
}

void midi_channel_state_parse(MidiChannelState* state, const MidiEvent* event)
{
    state->received = 1;
    const int data1 = event->data1 & 0x7F;
    const int data2 = event->data2 & 0x7F;
    switch (event->status & 0xF0)
    {
    case 0xB0:
        set_controller(state, data1, data2, event->offset);
        break;
    case 0x90:
        add_note(state, event->offset, data1, data2);
        break;
    case 0x80:
        add_note(state, event->offset, data1, 0);
        break;
    case 0xD0:
        state->pressure = data1;
        state->controllers[midi_pressure_entry] = data1;
        mark_changed(state, midi_pressure_entry);
        break;
    case 0xE0:
        state->controllers[midi_pitch_bend_entry] = data2;
        state->pitch_bend = data1 + 128 * data2;
        mark_changed(state, midi_pitch_bend_entry);
        break;
    default:
        break;
    }
}

void midi_channel_state_reset(MidiChannelState* state)
{
    state->note_count = 0;
    state->received = 0;
    state->all_sound_off = 0;
    state->all_sound_off_offset = 0;
    state->all_notes_off = 0;
    state->all_notes_off_offset = 0;
    state->all_notes_off_count = 0;
    state->all_notes_off_frame_count = 0;
    for (int i = 0; i < state->changed_count; ++i)
        state->changed[state->changed_list[i]] = 0;
    state->changed_count = 0;
}

void midi_channel_state_dump(const MidiChannelState* state)
{
    if (state == nullptr || !state->received)
        return;
    if (state->note_count > 0)
    {
        std::fprintf(stderr, "----- notes information on channel %d\n", state->channel);
        for (int i = 0; i < state->note_count; ++i)
            std::fprintf(stderr, "%12ld %3d %3d\n", static_cast<long>(state->notes[i].offset),
                         state->notes[i].note, state->notes[i].velocity);
    }
    std::fprintf(stderr, "pitch                  :%d\n", state->pitch_bend);
    std::fprintf(stderr, "modulation             :%d\n", state->modulation);
    std::fprintf(stderr, "after_touch            :%d\n", state->pressure);
    std::fprintf(stderr, "breath_control         :%d\n", state->breath);
    std::fprintf(stderr, "damper_on              :%d\n", state->damper);
    if (state->changed_count == 0)
        return;
    std::fprintf(stderr, "----- controller information on channel %d\n", state->channel);
    for (int i = 0; i < state->changed_count; ++i)
    {
        const int number = state->changed_list[i];
        std::fprintf(stderr, "controller:%3d = %3d\n", number, state->controllers[number]);
    }
}
