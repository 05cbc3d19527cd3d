// The synth's MIDI router. At the start of every block the synth's owner resets it and dispatches the
// block's events into it; the router keeps them in a block event list for the MIDI-input modules and parses
// each into the state record of its channel: the block's notes in time order, the current controllers,
// pitch bend, pressure, modulation, breath and damper, and which controllers changed. Slots 0..15 are the
// MIDI channels (0-based), slot 16 collects every channel while omni is on. A state exists only while
// something holds a reference to its slot, and is made when the reference is taken: a block's dispatch
// allocates nothing unless the block brings more than 1024 events.
#pragma once

#include <cstdint>

#include "modular/midi/midi_event.h"

constexpr int midi_slot_count = 17;
constexpr int midi_all_channels_slot = 16;
// Controllers 0..127, then channel pressure and pitch bend.
constexpr int midi_entry_count = 130;
constexpr int midi_pressure_entry = 128;
constexpr int midi_pitch_bend_entry = 129;
constexpr int midi_state_note_capacity = 1024;
constexpr int midi_pitch_bend_centre = 8192;
// One entry per run of all-notes-offs with no note between them, so one more than the notes a state holds:
// every all-notes-off of a block is kept, however many the block brings.
constexpr int midi_state_all_notes_off_capacity = midi_state_note_capacity + 1;
// The distinct frames of a block's all-notes-offs a state keeps, for a note that comes late inside a run:
// every frame of a block the event list holds without growing. Past that a run still keeps its first and
// last frame, and a late note inside it ends at the next frame kept after it.
constexpr int midi_state_all_notes_off_frame_capacity = midi_state_all_notes_off_capacity;

// A note event of one block; velocity 0 is a note off.
struct MidiNote
{
    uint32_t offset;
    int32_t note;
    int32_t velocity;
};

// A run of all-notes-offs (controller 123) of one block with no note between them in time order: the first
// one's frame, how many of the block's notes came before it (those it ends, and those only), and the latest
// frame of the run. The later ones of a run end nothing the first has not ended already.
struct MidiAllNotesOffEntry
{
    uint32_t offset;
    int32_t notes_before;
    uint32_t last_offset;
};

struct MidiChannelState
{
    int32_t channel;
    int32_t received;
    int32_t note_count;
    MidiNote notes[midi_state_note_capacity];
    int32_t all_sound_off;
    uint32_t all_sound_off_offset;
    int32_t all_notes_off;
    uint32_t all_notes_off_offset;
    int32_t pitch_bend; // 14 bits, centre 8192
    int32_t modulation;
    int32_t pressure;
    int32_t breath;
    int32_t damper;
    int32_t controllers[midi_entry_count]; // 128 pressure, 129 pitch-bend MSB
    int32_t changed[midi_entry_count];
    int32_t changed_list[midi_entry_count]; // in order of first change this block
    int32_t changed_count;
    // The block's runs of all-notes-offs in time order, which is also the order of the notes they end: each
    // entry ends more notes than the one before it.
    int32_t all_notes_off_count;
    MidiAllNotesOffEntry all_notes_off_list[midi_state_all_notes_off_capacity];
    // Every distinct frame of the block's all-notes-offs, rising: where a late note splits a run, each part
    // keeps its own first and last frame.
    int32_t all_notes_off_frame_count;
    uint32_t all_notes_off_frames[midi_state_all_notes_off_frame_capacity];
};

struct MidiRouter
{
    int32_t iteration_channel;
    int32_t iteration_position;
    int32_t channel;
    int32_t omni;
    MidiChannelState* states[midi_slot_count];
    uint32_t references[midi_slot_count];
    MidiEventBuffer events;
};

// A router holding its own references on slot 0 and the all-channels slot.
MidiRouter* midi_router_create();
void midi_router_free(MidiRouter* router);
// Start of a block: empties the event list, resets every state and the changed-controller walk.
void midi_router_reset(MidiRouter* router);
// Lists the event (the full one when given) and parses it into its channel's state and, in omni, slot 16.
void midi_router_dispatch(MidiRouter* router, const MidiEvent* event, const MidiEvent* full_event);
void midi_router_acquire_channel(MidiRouter* router, int slot);
// Answers the references left; the last one frees the state.
uint32_t midi_router_release_channel(MidiRouter* router, int slot);
void midi_router_set_channel(MidiRouter* router, int channel);
int midi_router_get_channel(const MidiRouter* router);
int midi_router_get_omni(const MidiRouter* router);
void midi_router_set_omni(MidiRouter* router, int omni);
// The channel slot a module listening through the router follows: every channel while the router is omni.
int midi_router_listen_slot(const MidiRouter* router);
// One changed entry per call over slots 0..16; false at the end, after which the walk starts again.
bool midi_router_next_changed_controller(MidiRouter* router, int* slot, int* entry, int* value);
// Panic: every state goes to rest and the event list gets a controller 123 for each channel.
void midi_router_all_notes_off(MidiRouter* router);
MidiChannelState* midi_router_state(const MidiRouter* router, int slot);

MidiChannelState* midi_channel_state_new(int slot);
void midi_channel_state_parse(MidiChannelState* state, const MidiEvent* event);
void midi_channel_state_reset(MidiChannelState* state);
// Prints what the state received this block to the standard error stream.
void midi_channel_state_dump(const MidiChannelState* state);
