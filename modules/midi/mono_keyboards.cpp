/*
 * Turns one MIDI channel's note list into a single voice, one frame at a time. When a router is
 * handed over, the frame count and read position start afresh; each frame then takes the notes
 * that have fallen due into a few held slots, lets the highest key win and writes gate, pitch and
 * perhaps velocity. Block and single-tick processing share the same frame routine, so note timing
 * depends on the frame count moving once per rendered frame. Parameter handlers write into the
 * same record, and a reset leaves a request there for block processing to act on.
 */
#include "modules/midi/mono_keyboards.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "modular/dsp/shared_random.h"
#include "modular/records/message.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/text/creation_line.h"
#include "modules/midi/all_notes_off_order.h"
#include "modules/midi/keyboard_channel.h"

namespace
{
constexpr int held_slots = 4;
constexpr int gap_length = 16;
constexpr int bend_ramp_length = 500;

struct HeldKey
{
    // Key 0 marks a free slot, so the searches treat a slot holding it as empty.
    uint16_t key;
    uint16_t velocity;
};

struct t_mono_keyboard
{
    // The header has to stay the first member, because keyboard_of casts between the two record
    // types.
    t_module header;
    KeyboardChannel channel;
    bool withVelocity;
    float rate;
    uint32_t frameCount;
    int readPosition;
    HeldKey held[held_slots];
    // The key that pitch was last worked out for. It outlives the release, so striking the same
    // key again reopens the gate with the old pitch and no gap.
    int currentKey;
    float gate;
    float pitch;
    float velocity;
    int gap;
    float stretch;
    float error;
    float curve;
    KeyboardBend bend;
    bool resetRequest;
    AllNotesOffOrder notesOff;
};

t_mono_keyboard* keyboard_of(t_module* record)
{
    return reinterpret_cast<t_mono_keyboard*>(record);
}

// Pitch and currentKey stay as they are, so the pitch output holds its level after the gate
// closes.
void release_all(t_mono_keyboard* self)
{
    self->gate = 0.0f;
    self->resetRequest = false;
    for (HeldKey& slot : self->held)
        slot = HeldKey{0, 0};
    self->gap = 0;
}

// A strike takes the first free slot and is dropped when all four are in use. Velocity 0 is a
// release and frees one matching slot, so a key struck twice needs two releases.
void take_event(t_mono_keyboard* self, const MidiNote& note)
{
    if (note.velocity == 0)
    {
        for (HeldKey& slot : self->held)
            if (slot.key != 0 && slot.key == note.note)
            {
                slot = HeldKey{0, 0};
                break;
            }
        return;
    }
    for (HeldKey& slot : self->held)
        if (slot.key == 0)
        {
            slot = HeldKey{static_cast<uint16_t>(note.note), static_cast<uint16_t>(note.velocity)};
            return;
        }
}

// Scales velocity by 1/128 and raises it to the curve: 64 gives 0.5 at curve 1 and 0.25 at curve
// 2.
float velocity_value(const t_mono_keyboard* self, int velocity)
{
    return static_cast<float>(
        std::pow(static_cast<double>(velocity) * 0.0078125, static_cast<double>(self->curve)));
}

// Runs after the frame's due events have been taken, so several events on one frame lead to a
// single choice of key.
void follow_keys(t_mono_keyboard* self)
{
    const HeldKey* highest = nullptr;
    for (const HeldKey& slot : self->held)
        if (slot.key != 0 && (highest == nullptr || slot.key > highest->key))
            highest = &slot;
    if (highest == nullptr)
    {
        self->gate = 0.0f;
        self->gap = 0;
        return;
    }
    // The winning key has not changed: no gap and no new random error, though velocity follows the
    // slot that now holds it.
    if (highest->key == self->currentKey)
    {
        self->gate = 1.0f;
        if (self->withVelocity)
            self->velocity = velocity_value(self, highest->velocity);
        return;
    }
    const int r = shared_random_next();
    // Twelve keys make 1.0: with stretch 1 and error 0, key 72 gives 1.0 and key 48 gives -1.0.
    // The random part is drawn once per key change and then holds.
    self->pitch = self->error * 3.0517578e-05f * static_cast<float>(r) +
                  self->stretch * 0.083333336f * static_cast<float>(highest->key - 60);
    if (self->withVelocity)
        self->velocity = velocity_value(self, highest->velocity);
    self->gate = 1.0f;
    self->currentKey = highest->key;
    self->gap = gap_length;
}

// The channel's notes up to this frame, among the first `count` of its list; true when any was read.
bool take_events(t_mono_keyboard* self, const MidiChannelState& state, int count)
{
    bool taken = false;
    // Stops at the first note that is not yet due, so it relies on the list being in offset order.
    while (self->readPosition < count && state.notes[self->readPosition].offset <= self->frameCount)
    {
        take_event(self, state.notes[self->readPosition++]);
        taken = true;
    }
    return taken;
}

void run_frame(t_mono_keyboard* self, int frame, bool honourReset)
{
    const MidiChannelState* state = self->channel.state();
    if (state != nullptr)
    {
        // A ramp under way runs to its end before the wheel is read again.
        if (self->bend.countdown == 0)
            self->bend.aim(state->pitch_bend, bend_ramp_length);
        self->bend.advance();
        // Comes before this frame's notes are read, so a key struck on the same frame survives the
        // reset. Single ticks skip this step.
        if (honourReset && self->resetRequest)
            release_all(self);
        const int count = std::clamp(state->note_count, 0, midi_state_note_capacity);
        bool taken = false;
        // Each all-notes-off due by this frame frees the keys struck before it, in turn.
        while (const MidiAllNotesOffEntry* notesOff = self->notesOff.takeIn(*state, self->frameCount, 1))
        {
            take_events(self, *state, AllNotesOffOrder::notesBefore(*notesOff, count));
            release_all(self);
            taken = true;
        }
        // take_events has to stand first: after an all-notes-off, the short circuit would
        // otherwise leave later notes unread.
        if (take_events(self, *state, count) || taken)
            follow_keys(self);
    }
    // The gap masks a copy of the gate; the stored gate stays at 1 and shows again once the 16
    // frames have run out.
    float gate = self->gate;
    if (self->gap > 0)
    {
        gate = 0.0f;
        --self->gap;
    }
    if (float* out = module_get_output_buffer(&self->header, keyboard_out_gate))
        out[frame] = gate;
    if (float* out = module_get_output_buffer(&self->header, keyboard_out_pitch))
        out[frame] = self->bend.current + self->pitch;
    if (self->withVelocity)
        if (float* out = module_get_output_buffer(&self->header, keyboard_out_velocity))
            out[frame] = self->velocity;
    ++self->frameCount;
}

void keyboard_process(t_module* record, int frames)
{
    for (int i = 0; i < frames; ++i)
        run_frame(keyboard_of(record), i, true);
}

void keyboard_tick(t_module* record)
{
    run_frame(keyboard_of(record), 0, false);
}

const t_mono_keyboard* keyboard_of(const t_module* record)
{
    return reinterpret_cast<const t_mono_keyboard*>(record);
}

// The frame count the next block starts from, as the message's whole number.
void set_frame_count(t_module* record, const t_message* message, float, int)
{
    keyboard_of(record)->frameCount = static_cast<uint32_t>(
        message->kind == message_float ? static_cast<int>(message->value.real) : message->value.integer);
}

void set_stretch(t_module* record, const t_message*, float m, int)
{
    // Position 64 gives exactly 1.0, 0 gives 0.98 and 127 gives 1.0196875.
    keyboard_of(record)->stretch = static_cast<float>(1.0 + (static_cast<double>(m) - 64.0) * 0.0003125);
}

void set_error(t_module* record, const t_message*, float m, int)
{
    keyboard_of(record)->error = m * 0.007874016f * 0.02f;
}

bool with_velocity(const t_module* record)
{
    return keyboard_of(record)->withVelocity;
}

constexpr t_parameter_row keyboard_rows[] = {
    hook_row(keyboard_frame_count).setting_with(set_frame_count),
    keyboard_stretch_row<&t_mono_keyboard::stretch>(set_stretch),
    keyboard_error_row<&t_mono_keyboard::error>(set_error),
    keyboard_curve_row<&t_mono_keyboard::curve>(keyboard_velocity_curve).only_when(with_velocity),
};

constexpr t_parameter_table keyboard_table =
    parameter_table(keyboard_rows).answering(rounding_whole, refusal_untouched, false).key_field(19, true);

void keyboard_reset(t_module* record)
{
    keyboard_of(record)->resetRequest = true;
}

// Read position and frame count are set together, since note offsets are compared with the frame
// count while the list is read from its start.
void keyboard_take_router(t_module* record, MidiRouter* router, int frame)
{
    t_mono_keyboard* self = keyboard_of(record);
    self->channel.takeRouter(router);
    self->notesOff.newBlock();
    self->readPosition = 0;
    self->frameCount = static_cast<uint32_t>(frame);
}

t_module* create_mono_keyboard(const char* line, bool withVelocity)
{
    CreationLine reader(line);
    const float bendRange = reader.number();
    const int channel = reader.wholeNumber();
    const char* type_name = withVelocity ? "vkeyboard" : "keyboard";
    t_mono_keyboard* self = module_new_record<t_mono_keyboard>(reader, 0, withVelocity ? 3 : 2, type_name);
    if (self == nullptr)
        return nullptr;
    self->withVelocity = withVelocity;
    self->rate = reader.rate();
    self->channel.applyRule(reader.blockSize(), channel);
    self->bend.range = bendRange;
    // Neutral settings: keys twelve apart differ by exactly 1.0, and velocity stays linear.
    self->stretch = 1.0f;
    self->curve = 1.0f;
    t_module* record = &self->header;
    record->tick = keyboard_tick;
    record->process = keyboard_process;
    install_keyboard_table<keyboard_table>(record);
    record->reset = keyboard_reset;
    record->set_capability = midi_in_frame_set_capability<keyboard_take_router>;
    install_channel_slots<t_mono_keyboard>(record);
    return record;
}
} // namespace

t_module* create_keyboard(const char* line)
{
    return create_mono_keyboard(line, false);
}

t_module* create_vkeyboard(const char* line)
{
    return create_mono_keyboard(line, true);
}
