/*
 * Renders up to 32 voices a block at a time, in stages. The block's notes, all-notes-offs and
 * retunes first become a list of entries, with an allocator picking each note's voice and the
 * affected voices marked. Marked voices then replay that list frame by frame, while the others are
 * written without it, or skipped when their buffers already hold steady values. Pitch bend is
 * added onto the finished buffers, and the frame count moves on last, because the earlier stages
 * measure from the block's first frame. The in-tune kind adds glide, vibrato and per-voice pitch
 * corrections to this shared path.
 */
#include "modules/midi/poly_keyboards.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "modular/dsp/shared_random.h"
#include "modular/graph/time_saver.h"
#include "modular/records/message.h"
#include "modular/records/midi_input.h"
#include "modular/records/module.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/report_writer.h"
#include "modular/text/creation_line.h"
#include "modules/midi/all_notes_off_order.h"
#include "modules/midi/keyboard_channel.h"
#include "modules/midi/tuning_allocators.h"

namespace
{
constexpr int max_voices = 32;
constexpr int gap_length = 16;
constexpr int bend_ramp_length = 800;
constexpr int max_note_entries = 1024;
// A retune entry follows each note entry, one may open the block, and each run of all-notes-offs adds one.
constexpr int max_entries = 2 * max_note_entries + 1 + midi_state_all_notes_off_capacity;
// The voice of an all-notes-off's entry: it closes every gate.
constexpr int every_voice = -2;
// Room for the words ahead of the corrections plus one correction for each possible voice.
constexpr int correction_words = ITVoiceAllocator::first_correction_word + max_voices;

enum class Kind
{
    polykey,
    polyvkey,
    itpolyvkey,
};

struct PolyVoice
{
    int key = -1;
    float gate = 0.0f;
    float pitch = 0.0f; // the current pitch of `itpolyvkey`
    // Where a glide ends. The last glide frame copies it into pitch, so rounding in the repeated
    // steps leaves no remainder.
    float target = 0.0f;
    float glideStep = 0.0f;
    int glideCountdown = 0;
    int glideLength = 0;
    float velocity = 0.0f;
    // Frames for which the gate output is still held low after a note starts, so that a voice
    // taken over while sounding shows a fresh rising edge.
    int gap = 0;
    float vibratoDepthFactor = 1.0f;
    float vibratoSpeedFactor = 1.0f;
    float vibratoPhase = 0.0f;
    int vibratoDelay = 0;
    // True when the first idleStart frames of the voice's buffers already hold its steady values,
    // which lets render_unmarked skip them.
    bool idle = false;
    int idleStart = 0;
    bool marked = false;
    // Block index of the frame where a note last started in this block, or -1. A retune on that
    // same frame sets the starting pitch instead of gliding from the old one.
    int noteOnFrame = -1;
};

// One event of the block for the voices: a note (retune false) or a retune with a correction per voice.
struct Entry
{
    // Counted on the scale of frameCount, not from the start of the block.
    uint32_t frame;
    bool retune;
    int key;
    int velocity;
    // The voice index, -1 for an entry that no voice answers to, or every_voice.
    int voice;
    // Used by retunes alone. From first_correction_word on, each word carries the bits of a float,
    // one per voice.
    uint32_t words[correction_words];
};

// The switches are floats as well, since switch_row binds them as row_float fields just like the
// continuous settings.
struct ItSettings
{
    float tuningDepth = 1.0f;
    float tuningTime = 1000.0f;
    float tuningError = 0.0f;
    float tuningOn = 0.0f;
    float lowestTempered = 0.0f;
    float lowestMuted = 0.0f;
    float vibratoOn = 0.0f;
    float vibratoDepth = 0.0083333338f;
    float vibratoSpeed = 2.0f;
    float vibratoError = 1.0f;
    float vibratoDelay = 0.0f;
};

// A logarithmic parameter: m 0..127 gives 10^((low + span m/127)/20).
struct LogScale
{
    int id;
    float ItSettings::*field;
    float low;
    float span;
};

// With low 0 and span 73.979401, position 0 gives 1 and position 127 gives about 5000, the upper
// limit in tuning_time_bounds.
constexpr LogScale tuning_time_scale{itpolyvkey_tuning_time, &ItSettings::tuningTime, 0.0f, 73.979401f};
constexpr LogScale tuning_error_scale{itpolyvkey_tuning_error, &ItSettings::tuningError, -20.0f, 66.020599f};
// Runs from about 0.000208 at position 0 up to 1 at position 127.
constexpr LogScale vibrato_depth_scale{itpolyvkey_vibrato_depth, &ItSettings::vibratoDepth, -73.624825f,
                                       73.624825f};
constexpr LogScale vibrato_speed_scale{itpolyvkey_vibrato_speed, &ItSettings::vibratoSpeed, 0.0f, 26.020599f};
constexpr LogScale vibrato_error_scale{itpolyvkey_vibrato_error, &ItSettings::vibratoError, -60.0f, 60.0f};
constexpr LogScale vibrato_delay_scale{itpolyvkey_vibrato_delay, &ItSettings::vibratoDelay, 0.0f, 73.979401f};

struct t_poly_keyboard
{
    // Has to stay first, because keyboard_of casts a t_module pointer straight to this record.
    t_module header;
    KeyboardChannel channel;
    Kind kind;
    float rate;
    int voiceCount;
    uint32_t frameCount;
    int readPosition;
    // Creation allocates one of these two allocators according to kind, and the helpers below
    // choose by testing itAllocator. Both pointers are owned and deleted in poly_destroy.
    t_VoiceAllocator<OptimalVoiceAgeManager>* plainAllocator;
    ITVoiceAllocator* itAllocator;
    // Borrowed: it arrives through poly_take_time_saver and is not deleted here. While it is null,
    // no voice is woken.
    t_poly_time_saver* timeSaver;
    PolyVoice voices[max_voices];
    KeyboardBend bend;
    bool resetRequest;
    bool retuneRequest;
    AllNotesOffOrder notesOff;
    float stretch;
    float error;
    float curve;
    ItSettings it;
    // One array of max_entries, allocated at creation and refilled from the start each block, so
    // collecting notes needs no allocation.
    Entry* entries;
    int entryCount;
};

t_poly_keyboard* keyboard_of(t_module* record)
{
    return reinterpret_cast<t_poly_keyboard*>(record);
}

int outputs_per_voice(Kind kind)
{
    return kind == Kind::polykey ? 2 : 3;
}

int32_t allocate_note_on(t_poly_keyboard* self, int key)
{
    return self->itAllocator != nullptr ? self->itAllocator->noteOn(key) : self->plainAllocator->noteOn(key);
}

int32_t allocate_note_off(t_poly_keyboard* self, int key)
{
    return self->itAllocator != nullptr ? self->itAllocator->noteOff(key)
                                        : self->plainAllocator->noteOff(key);
}

void allocator_reset(t_poly_keyboard* self)
{
    if (self->itAllocator != nullptr)
        self->itAllocator->reset();
    else
        self->plainAllocator->reset();
}

// Velocity 32 becomes 0.25; a curve of 0.5 lifts that to 0.5, and a curve of 2 lowers it to
// 0.0625.
float velocity_value(const t_poly_keyboard* self, int velocity)
{
    return static_cast<float>(
        std::pow(static_cast<double>(velocity) * 0.0078125, static_cast<double>(self->curve)));
}

// ---- block stage: entries ----

Entry* add_entry(t_poly_keyboard* self, uint32_t frame, bool retune)
{
    // A full list returns null, which callers have to check. A new entry starts with voice -1, so
    // it reaches no voice until the caller assigns one.
    if (self->entryCount >= max_entries)
        return nullptr;
    Entry* entry = &self->entries[self->entryCount++];
    entry->frame = frame;
    entry->retune = retune;
    entry->key = 0;
    entry->velocity = 0;
    entry->voice = -1;
    return entry;
}

// With filled false the corrections stay zero, which sends sounding voices back to their
// uncorrected pitch; this is how switching tuning off takes effect. It needs itAllocator, so it
// belongs to the in-tune kind alone.
void add_retune(t_poly_keyboard* self, uint32_t frame, bool filled)
{
    Entry* entry = add_entry(self, frame, true);
    if (entry == nullptr)
        return;
    std::fill(std::begin(entry->words), std::end(entry->words), 0u);
    if (filled)
        self->itAllocator->relinkVoices(entry->words);
    if (!self->itAllocator->pairs)
        return;
    // Unmarked voices never read the entry list, so voices with an active pair have to be marked
    // here or they would miss the retune.
    for (int k = 0; k < self->voiceCount; ++k)
        if (self->itAllocator->pairs[k].active)
            self->voices[k].marked = true;
}

// The channel's notes of the block from the read position, among the first `limit` of its list.
void collect_notes(t_poly_keyboard* self, const MidiChannelState* state, int limit, uint32_t end, bool tuning,
                   int& noteEntries)
{
    // The read position moves on before a note is checked, so rejected notes are consumed too.
    // Notes at or beyond end stay in the list for a later call.
    while (self->readPosition < limit && state->notes[self->readPosition].offset < end)
    {
        const MidiNote& note = state->notes[self->readPosition++];
        if (noteEntries >= max_note_entries || note.note < 0 || note.note > 127)
            continue;
        ++noteEntries;
        // A late event plays at the block's first frame rather than never.
        const uint32_t frame = std::max(note.offset, self->frameCount);
        Entry* entry = add_entry(self, frame, false);
        if (entry == nullptr)
            continue;
        entry->key = note.note;
        entry->velocity = note.velocity;
        entry->voice =
            note.velocity == 0 ? allocate_note_off(self, note.note) : allocate_note_on(self, note.note);
        // An index beyond the voices in use becomes -1. The entry stays in the list but starts
        // nothing, and the array accesses below are skipped.
        if (entry->voice >= self->voiceCount)
            entry->voice = -1;
        // The wake-up frame is relative to the block: an event at 1040 in a block starting at 1024
        // passes 16.
        if (note.velocity > 0 && entry->voice >= 0 && self->timeSaver != nullptr)
            poly_time_saver_wake_voice(self->timeSaver, entry->voice,
                                       static_cast<int>(frame - self->frameCount));
        if (entry->voice >= 0)
            self->voices[entry->voice].marked = true;
        // Added after the note and at the same frame, so the voice has its new key and noteOnFrame
        // before the correction reaches it.
        if (tuning)
            add_retune(self, frame, true);
    }
}

// The voices are free for the notes that follow; their gates close where the caller says.
void free_every_voice(t_poly_keyboard* self)
{
    // Every voice is marked because each has to replay the closing entry, including voices that no
    // note touches in this block.
    for (int k = 0; k < self->voiceCount; ++k)
        self->voices[k].marked = true;
    allocator_reset(self);
}

// Closes the gates at once, without an entry. That suits a reset, which applies before the block's
// first frame.
void release_every_voice(t_poly_keyboard* self)
{
    for (int k = 0; k < self->voiceCount; ++k)
        self->voices[k].gate = 0.0f;
    free_every_voice(self);
}

// Builds the block's list in order: a pending reset or retune first, then the notes around each
// all-notes-off, then the rest. The marks are cleared first, since they describe this block alone.
void collect_entries(t_poly_keyboard* self, const MidiChannelState* state, int frames)
{
    self->entryCount = 0;
    for (PolyVoice& voice : self->voices)
        voice.marked = false;
    if (self->kind != Kind::itpolyvkey && self->resetRequest)
    {
        release_every_voice(self);
        self->resetRequest = false;
    }
    const bool tuning = self->kind == Kind::itpolyvkey && self->it.tuningOn != 0.0f;
    if (self->kind == Kind::itpolyvkey && self->retuneRequest)
    {
        // Placed at the block's first frame, ahead of the notes. If tuning has just been switched
        // off, the entry carries zero corrections.
        add_retune(self, self->frameCount, tuning);
        self->retuneRequest = false;
    }
    int noteEntries = 0;
    const uint32_t end = self->frameCount + static_cast<uint32_t>(frames);
    const int count = std::clamp(state->note_count, 0, midi_state_note_capacity);
    // Each all-notes-off closes every gate at its own frame; the notes after it take fresh voices.
    while (const MidiAllNotesOffEntry* notesOff = self->notesOff.takeIn(*state, self->frameCount, frames))
    {
        collect_notes(self, state, AllNotesOffOrder::notesBefore(*notesOff, count), end, tuning, noteEntries);
        // The entry keeps velocity 0, so the note-start routines treat it as a release in every
        // voice.
        if (Entry* entry = add_entry(self, AllNotesOffOrder::frameFrom(*notesOff, self->frameCount), false))
            entry->voice = every_voice;
        // Has to follow collect_notes: the earlier notes are allocated against the old voices, and
        // the later ones find them all free.
        free_every_voice(self);
    }
    collect_notes(self, state, count, end, tuning, noteEntries);
}

// ---- voices of polykey and polyvkey ----

struct VoiceOutputs
{
    float* gate;
    float* pitch;
    float* velocity;
};

// Ports are grouped by voice: with three outputs each, voice 2 starts six ports after voice 0.
// Kinds with two outputs get a null velocity buffer, which write skips.
VoiceOutputs outputs_of(t_poly_keyboard* self, int k)
{
    const int per = outputs_per_voice(self->kind);
    VoiceOutputs out{module_get_output_buffer(&self->header, per * k + keyboard_out_gate),
                     module_get_output_buffer(&self->header, per * k + keyboard_out_pitch),
                     per == 3 ? module_get_output_buffer(&self->header, per * k + keyboard_out_velocity)
                              : nullptr};
    return out;
}

void write(float* buffer, int frame, float value)
{
    if (buffer != nullptr)
        buffer[frame] = value;
}

// The gate drops first, and a release returns there, so pitch and velocity hold their last values
// after the key is let go.
void plain_start_note(t_poly_keyboard* self, PolyVoice& voice, const Entry& entry)
{
    voice.gate = 0.0f;
    if (entry.velocity <= 0)
        return;
    const int r = shared_random_next();
    // With stretch 1 and error 0, key 67 gives 7/12, about 0.583. The random offset is drawn once
    // per note and stays with it.
    voice.pitch = self->error * 3.0517578e-05f * static_cast<float>(r) +
                  self->stretch * 0.083333336f * static_cast<float>(entry.key - 60);
    if (self->kind == Kind::polyvkey)
        voice.velocity = velocity_value(self, entry.velocity);
    // The gate is stored as 1 straight away, but plain_output sends 0 until the 16 gap frames are
    // used up.
    voice.gap = gap_length;
    voice.gate = 1.0f;
    voice.key = entry.key;
}

void plain_output(PolyVoice& voice, const VoiceOutputs& out, int frame)
{
    float gate = voice.gate;
    if (voice.gap > 0)
    {
        gate = 0.0f;
        --voice.gap;
    }
    write(out.gate, frame, gate);
    write(out.pitch, frame, voice.pitch);
    write(out.velocity, frame, voice.velocity);
}

// ---- voices of itpolyvkey ----

float correction_of(const Entry& entry, int k)
{
    float value = 0.0f;
    std::memcpy(&value, &entry.words[ITVoiceAllocator::first_correction_word + k], sizeof value);
    return value;
}

// Milliseconds to frames: a rate of 48000 and a time of 100 give 4800.
int glide_length(const t_poly_keyboard* self)
{
    return static_cast<int>(self->rate * 0.001f * self->it.tuningTime);
}

// An e of 0 gives exactly 1. An e of 1 leaves the random part alone, so a draw of 16384 gives
// about 1 and a draw of 0 gives 0. A number is drawn in either case.
float random_factor(float e)
{
    return (1.0f - e) + e * 6.103702e-05f * static_cast<float>(shared_random_next());
}

void it_start_note(t_poly_keyboard* self, PolyVoice& voice, const Entry& entry, int frame)
{
    voice.gate = 0.0f;
    if (entry.velocity <= 0)
        return;
    const ItSettings& it = self->it;
    voice.key = entry.key;
    voice.velocity = velocity_value(self, entry.velocity);
    // Drops any glide left over from the voice's previous note; otherwise it_output would keep
    // adding the old step to the new pitch.
    voice.glideCountdown = 0;
    voice.glideLength = glide_length(self);
    // Starts on the uncorrected pitch. When tuning is on, the retune entry that follows on the
    // same frame replaces it.
    voice.pitch = voice.target = static_cast<float>(entry.key - 60) * 0.083333336f;
    const float e = it.vibratoError;
    voice.vibratoSpeedFactor = random_factor(e);
    voice.vibratoDepthFactor = random_factor(e);
    const float delayMs = std::trunc(random_factor(e) * it.vibratoDelay);
    // The randomised delay is cut to whole milliseconds before it becomes frames: 250 ms at 48000
    // is 12000 frames.
    voice.vibratoDelay = static_cast<int>(self->rate * 0.001f * delayMs);
    voice.gap = gap_length;
    voice.gate = 1.0f;
    voice.vibratoPhase = 0.0f;
    voice.noteOnFrame = frame;
}

void it_retune(t_poly_keyboard* self, PolyVoice& voice, const Entry& entry, int k, int frame)
{
    // A released voice keeps the pitch it ended on. The stored gate is tested, which is already 1
    // during the gap, so a note that has just started is retuned.
    if (voice.gate == 0.0f)
        return;
    const ItSettings& it = self->it;
    // Uncorrected pitch plus the scaled correction; at depth 0 the correction drops out
    // altogether.
    const float t =
        static_cast<float>(voice.key - 60) * 0.083333336f + correction_of(entry, k) * it.tuningDepth;
    if (frame == voice.noteOnFrame)
    {
        const float q = static_cast<float>(shared_random_next());
        // Spreads the starting pitch evenly around the target. With tuningError 12, a draw of 0
        // starts 0.01 below t and a draw of 32767 about 0.01 above, and the glide then closes the
        // distance.
        voice.pitch = t - it.tuningError * 0.00083333335f + it.tuningError * 5.0864184e-08f * q;
        voice.glideCountdown = 0;
        // The length is fixed when a note starts, so a changed tuning time reaches later notes and
        // not those already sounding.
        voice.glideLength = glide_length(self);
    }
    voice.target = t;
    // Jumps when there is no distance to cover or less than one frame to cover it in, which also
    // keeps the division below from dividing by zero.
    if (t == voice.pitch || voice.glideLength < 1)
    {
        voice.pitch = t;
        voice.glideCountdown = 0;
        return;
    }
    voice.glideCountdown = voice.glideLength;
    // A distance of 0.4 over 4 frames gives steps of 0.1: three are added, and the fourth frame
    // lands on the target itself.
    voice.glideStep = (t - voice.pitch) / static_cast<float>(voice.glideLength);
}

float vibrato_wave(float p)
{
    return ((20.785267f * p - 31.177902f) * p + 10.392633f) * p;
}

// Works on copies of gate and pitch, so muting and vibrato shape the output without changing the
// voice's own state.
void it_output(t_poly_keyboard* self, PolyVoice& voice, int k, const VoiceOutputs& out, int frame)
{
    const ItSettings& it = self->it;
    float gate = voice.gate;
    if (voice.gap > 0)
    {
        gate = 0.0f;
        --voice.gap;
    }
    else if (it.lowestMuted != 0.0f && k == self->itAllocator->lowestVoice)
        gate = 0.0f;
    // Countdown 1 is the final frame and assigns the target; larger counts add one step each.
    if (voice.glideCountdown == 1)
    {
        voice.pitch = voice.target;
        voice.glideCountdown = 0;
    }
    else if (voice.glideCountdown > 1)
    {
        voice.pitch += voice.glideStep;
        --voice.glideCountdown;
    }
    float pitch = voice.pitch;
    // Tests the output gate, so the vibrato delay and phase stand still during the gap, while
    // muted and after release.
    if (it.vibratoOn != 0.0f && gate != 0.0f)
    {
        if (voice.vibratoDelay > 0)
            --voice.vibratoDelay;
        else
        {
            // Phase counts cycles: speed 2 at a rate of 48000 with factor 1 takes 24000 frames per
            // cycle.
            voice.vibratoPhase += it.vibratoSpeed / self->rate * voice.vibratoSpeedFactor;
            while (voice.vibratoPhase > 1.0f)
                voice.vibratoPhase -= 1.0f;
            pitch += it.vibratoDepth * voice.vibratoDepthFactor * vibrato_wave(voice.vibratoPhase);
        }
    }
    write(out.gate, frame, gate);
    write(out.pitch, frame, pitch);
    write(out.velocity, frame, voice.velocity);
}

// ---- the voice stage ----

void render_marked(t_poly_keyboard* self, int k, int frames)
{
    // Each marked voice walks the whole list with its own cursor. Entries have to be in frame
    // order, because the walk pauses at the first one still to come.
    PolyVoice& voice = self->voices[k];
    const VoiceOutputs out = outputs_of(self, k);
    const bool it = self->kind == Kind::itpolyvkey;
    // The value is a block index, so one left from an earlier block could match a frame in this
    // block and make a retune jump instead of glide.
    voice.noteOnFrame = -1;
    int next = 0;
    for (int i = 0; i < frames; ++i)
    {
        const uint32_t now = self->frameCount + static_cast<uint32_t>(i);
        for (; next < self->entryCount && self->entries[next].frame <= now; ++next)
        {
            const Entry& entry = self->entries[next];
            // Retunes go to every marked voice, each picking its own correction by k, whereas note
            // entries are matched on the voice number.
            if (entry.retune)
            {
                if (it)
                    it_retune(self, voice, entry, k, i);
            }
            else if (entry.voice == k || entry.voice == every_voice)
            {
                if (it)
                    it_start_note(self, voice, entry, i);
                else
                    plain_start_note(self, voice, entry);
            }
        }
        if (it)
            it_output(self, voice, k, out, i);
        else
            plain_output(voice, out, i);
    }
    // Events may have changed the values partway through the buffers, so the next unmarked block
    // has to write them in full.
    voice.idle = false;
}

// Says whether the output would stay constant from here on: no gap running and, for the in-tune
// kind, no glide and no vibrato under an open gate.
bool steady(const t_poly_keyboard* self, const PolyVoice& voice)
{
    if (voice.gap != 0)
        return false;
    if (self->kind != Kind::itpolyvkey)
        return true;
    return voice.glideCountdown == 0 && (self->it.vibratoOn == 0.0f || voice.gate == 0.0f);
}

void render_unmarked(t_poly_keyboard* self, int k, int frames)
{
    PolyVoice& voice = self->voices[k];
    if (voice.idle && voice.idleStart >= frames)
        return;
    const int start = voice.idle ? voice.idleStart : 0;
    // Taken before rendering on purpose. A voice that settles halfway through still has changing
    // values at the start of its buffers, so it needs one more full block before it can be
    // skipped.
    const bool wasSteady = steady(self, voice);
    const VoiceOutputs out = outputs_of(self, k);
    for (int i = start; i < frames; ++i)
    {
        if (self->kind == Kind::itpolyvkey)
            it_output(self, voice, k, out, i);
        else
            plain_output(voice, out, i);
    }
    voice.idle = wasSteady;
    // If the next block is longer, rendering resumes here: after 64 steady frames, a block of 128
    // writes frames 64 to 127 alone.
    voice.idleStart = frames;
}

void bend_stage(t_poly_keyboard* self, const MidiChannelState* state, int frames)
{
    const int bend = state->pitch_bend;
    // With the wheel centred and nothing left of the bend there is nothing to add. The target is
    // tested too, because a ramp can pass through zero on its way elsewhere.
    if (bend == midi_pitch_bend_centre && std::fabs(self->bend.current) <= 1e-10f &&
        self->bend.target == 0.0f)
        return;
    self->bend.aim(bend, bend_ramp_length);
    const int per = outputs_per_voice(self->kind);
    for (int i = 0; i < frames; ++i)
    {
        for (int k = 0; k < self->voiceCount; ++k)
            if (float* pitch = module_get_output_buffer(&self->header, per * k + keyboard_out_pitch))
                pitch[i] += self->bend.current;
        // Advances once per frame, after all voices have used the value, so they bend together.
        self->bend.advance();
    }
    // The bend was added in place, so the buffers no longer hold the plain pitches. Without this,
    // a skipped voice would have the bend added again on top in the next block.
    for (PolyVoice& voice : self->voices)
        voice.idle = false;
}

void poly_process(t_module* record, int frames)
{
    t_poly_keyboard* self = keyboard_of(record);
    const MidiChannelState* state = self->channel.state();
    // Without channel state the outputs are silenced, but time still moves on, which keeps the
    // frame count in step with the blocks rendered.
    if (state == nullptr)
    {
        const int outputs = outputs_per_voice(self->kind) * self->voiceCount;
        for (int port = keyboard_out_gate; port < keyboard_out_gate + outputs; ++port)
            if (float* out = module_get_output_buffer(record, port))
                std::fill(out, out + frames, 0.0f);
        self->frameCount += static_cast<uint32_t>(frames);
        return;
    }
    collect_entries(self, state, frames);
    for (int k = 0; k < self->voiceCount; ++k)
    {
        if (self->voices[k].marked)
            render_marked(self, k, frames);
        else
            render_unmarked(self, k, frames);
    }
    // Has to follow the voice loop, which overwrites the pitch buffers the bend is added to.
    bend_stage(self, state, frames);
    self->frameCount += static_cast<uint32_t>(frames);
}

// ---- parameters ----

float log_value(const LogScale& scale, float m)
{
    return std::pow(10.0f, (scale.low + scale.span * m / 127.0f) / 20.0f);
}

// The inverse of log_value, rounded to the nearest position. Zero, negative and NaN values answer
// 0 before the logarithm is taken, and 5000 on the tuning time scale works out near 127.5 and is
// clamped to 127.
int log_position(const LogScale& scale, float value)
{
    if (!(value > 0.0f))
        return 0;
    const float m = (20.0f * std::log10(value) - scale.low) * 127.0f / scale.span + 0.5f;
    return static_cast<int>(std::clamp(m, 0.0f, 127.0f));
}

const t_poly_keyboard* keyboard_of(const t_module* record)
{
    return reinterpret_cast<const t_poly_keyboard*>(record);
}

void set_stretch(t_module* record, const t_message*, float m, int)
{
    // Position 0 gives 0.98, 64 gives 1.0 and 127 gives 1.0196875.
    keyboard_of(record)->stretch = (m - 64.0f) * 0.0003125f + 1.0f;
}

void set_error(t_module* record, const t_message*, float m, int)
{
    // The full position of 127 gives about 0.02.
    keyboard_of(record)->error = m * 0.00015748031f;
}

bool with_velocity(const t_module* record)
{
    return keyboard_of(record)->kind == Kind::polyvkey;
}

// Limits for values loaded as text. Those are actual values and not positions, so they do not pass
// through the logarithmic scales.
constexpr t_keyboard_bounds unit_bounds{0.0f, 1.0f};
constexpr t_keyboard_bounds tuning_time_bounds{1.0f, 5000.0f};
constexpr t_keyboard_bounds tuning_error_bounds{0.0f, 200.0f};
constexpr t_keyboard_bounds vibrato_speed_bounds{0.0f, 20.0f};
constexpr t_keyboard_bounds vibrato_delay_bounds{0.0f, 5000.0f};

constexpr t_parameter_row plain_rows[] = {
    keyboard_stretch_row<&t_poly_keyboard::stretch>(set_stretch),
    keyboard_error_row<&t_poly_keyboard::error>(set_error),
    keyboard_curve_row<&t_poly_keyboard::curve>(keyboard_velocity_curve).only_when(with_velocity),
};

constexpr t_parameter_table plain_table =
    parameter_table(plain_rows).answering(rounding_whole, refusal_untouched, false).key_field(19, true);

// ---- the in-tune keyboard ----

template <float ItSettings::*Field> void* it_field(t_module* record)
{
    return &(keyboard_of(record)->it.*Field);
}

template <float ItSettings::*Field, const t_keyboard_bounds& Bounds>
void load_it_bounded(t_module* record, const std::string& text)
{
    keyboard_of(record)->it.*Field = keyboard_bounded_text(text, Bounds);
}

template <const LogScale& Scale> void set_log(t_module* record, const t_message*, float m, int)
{
    keyboard_of(record)->it.*(Scale.field) = log_value(Scale, m);
}

template <const LogScale& Scale> double log_answer(const t_module* record)
{
    return log_position(Scale, keyboard_of(record)->it.*(Scale.field));
}

// Messages set a position and answers give one back, both through Scale, while loaded text
// supplies the value itself within Bounds. Field and Scale.field have to name the same setting, or
// the two routes would write different ones.
template <float ItSettings::*Field, const LogScale& Scale, const t_keyboard_bounds& Bounds>
constexpr t_parameter_row log_row(const char* key)
{
    return field_row(row_float, Scale.id, key, it_field<Field>)
        .setting_with(set_log<Scale>)
        .answering_with(log_answer<Scale>)
        .loading_with(load_it_bounded<Field, Bounds>);
}

// Switches are stored as 1 or 0.
template <float ItSettings::*Field> void set_it_switch(t_module* record, const t_message*, float m, int)
{
    keyboard_of(record)->it.*Field = m != 0.0f ? 1.0f : 0.0f;
}

template <float ItSettings::*Field> double it_switch_answer(const t_module* record)
{
    return keyboard_of(record)->it.*Field != 0.0f ? 1 : 0;
}

template <float ItSettings::*Field> void load_it_switch(t_module* record, const std::string& text)
{
    keyboard_of(record)->it.*Field = keyboard_flag_text(text);
}

template <float ItSettings::*Field> constexpr t_parameter_row switch_row(int id, const char* key)
{
    return field_row(row_float, id, key, it_field<Field>)
        .setting_with(set_it_switch<Field>)
        .answering_with(it_switch_answer<Field>)
        .loading_with(load_it_switch<Field>);
}

// Raises a flag that collect_entries picks up, so several changes between two blocks cost a single
// retune.
void request_retune(t_module* record)
{
    keyboard_of(record)->retuneRequest = true;
}

// The allocator keeps its own copy of this switch, so it has to be refreshed whenever the setting
// changes.
void follow_tempered_lowest(t_module* record)
{
    t_poly_keyboard* self = keyboard_of(record);
    self->itAllocator->temperedLowest = self->it.lowestTempered != 0.0f;
}

void set_tuning_depth(t_module* record, const t_message*, float m, int)
{
    keyboard_of(record)->it.tuningDepth = m * 0.007874016f;
}

double tuning_depth_position(const t_module* record)
{
    // Truncates instead of rounding, so a loaded depth of 0.5 answers 63.
    return static_cast<int>(keyboard_of(record)->it.tuningDepth * 127.0f);
}

// Only a position above 0 turns tuning on.
void set_tuning_on(t_module* record, const t_message*, float m, int)
{
    keyboard_of(record)->it.tuningOn = m > 0.0f ? 1.0f : 0.0f;
}

// A loaded setting takes effect as a message's does.
void load_lowest_tempered(t_module* record, const std::string& text)
{
    load_it_switch<&ItSettings::lowestTempered>(record, text);
    follow_tempered_lowest(record);
}

void load_tuning_depth(t_module* record, const std::string& text)
{
    load_it_bounded<&ItSettings::tuningDepth, unit_bounds>(record, text);
    request_retune(record);
}

void load_tuning_on(t_module* record, const std::string& text)
{
    load_it_switch<&ItSettings::tuningOn>(record, text);
    request_retune(record);
}

// Depth and the tuning switch ask for a retune because sounding voices have to move. The tuning
// time and error rows have no such hook; those values are read when notes start or are retuned.
constexpr t_parameter_row it_rows[] = {
    switch_row<&ItSettings::lowestTempered>(itpolyvkey_lowest_tempered, "lowest_tempered")
        .on_change(follow_tempered_lowest)
        .loading_with(load_lowest_tempered),
    switch_row<&ItSettings::lowestMuted>(itpolyvkey_lowest_muted, "lowest_muted"),
    field_row(row_float, itpolyvkey_tuning_depth, "tuning_depth", it_field<&ItSettings::tuningDepth>)
        .setting_with(set_tuning_depth)
        .answering_with(tuning_depth_position)
        .loading_with(load_tuning_depth)
        .on_change(request_retune),
    log_row<&ItSettings::tuningTime, tuning_time_scale, tuning_time_bounds>("tuning_time"),
    log_row<&ItSettings::tuningError, tuning_error_scale, tuning_error_bounds>("tuning_error"),
    switch_row<&ItSettings::tuningOn>(itpolyvkey_tuning_on, "tuning_on_off")
        .setting_with(set_tuning_on)
        .loading_with(load_tuning_on)
        .on_change(request_retune),
    switch_row<&ItSettings::vibratoOn>(itpolyvkey_vibrato_on, "vibrato_on_off"),
    log_row<&ItSettings::vibratoDepth, vibrato_depth_scale, unit_bounds>("vibrato_depth"),
    log_row<&ItSettings::vibratoSpeed, vibrato_speed_scale, vibrato_speed_bounds>("vibrato_speed"),
    log_row<&ItSettings::vibratoError, vibrato_error_scale, unit_bounds>("vibrato_error"),
    log_row<&ItSettings::vibratoDelay, vibrato_delay_scale, vibrato_delay_bounds>("vibrato_delay"),
    keyboard_curve_row<&t_poly_keyboard::curve>(itpolyvkey_velocity_curve),
};

// Reported in id order.
const int it_reported[] = {itpolyvkey_tuning_depth,  itpolyvkey_tuning_time,     itpolyvkey_tuning_error,
                           itpolyvkey_tuning_on,     itpolyvkey_lowest_tempered, itpolyvkey_lowest_muted,
                           itpolyvkey_vibrato_on,    itpolyvkey_vibrato_depth,   itpolyvkey_vibrato_speed,
                           itpolyvkey_vibrato_error, itpolyvkey_vibrato_delay,   itpolyvkey_velocity_curve};

constexpr t_parameter_table it_table = parameter_table(it_rows)
                                           .answering(rounding_whole, refusal_untouched, false)
                                           .key_field(19, true)
                                           .reporting(it_reported);

// The synth clears every signal on a reset, so no voice's buffer holds its steady values any more. The
// in-tune keyboard keeps its notes; the others release them at the next block.
void poly_reset(t_module* record)
{
    t_poly_keyboard* self = keyboard_of(record);
    if (self->kind != Kind::itpolyvkey)
        self->resetRequest = true;
    for (PolyVoice& voice : self->voices)
        voice.idle = false;
}

// Rewinds the list and sets the block's first frame together, as collect_notes measures offsets
// against that frame.
void poly_take_router(t_module* record, MidiRouter* router, int frame)
{
    t_poly_keyboard* self = keyboard_of(record);
    self->channel.takeRouter(router);
    self->notesOff.newBlock();
    self->readPosition = 0;
    self->frameCount = static_cast<uint32_t>(frame);
}

// Other codes return 0 before any argument is read, leaving the list as it was for whoever handles
// them.
int poly_take_time_saver(t_module* record, int code, va_list* arguments)
{
    if (code != poly_cpu_time_saver)
        return 0;
    keyboard_of(record)->timeSaver = va_arg(*arguments, t_poly_time_saver*);
    return 1;
}

// Deleting the allocator that was not created is harmless, since its pointer is null. The pointers
// are cleared so that none is left dangling.
void poly_destroy(t_module* record)
{
    t_poly_keyboard* self = keyboard_of(record);
    self->channel.release();
    delete self->plainAllocator;
    delete self->itAllocator;
    delete[] self->entries;
    self->plainAllocator = nullptr;
    self->itAllocator = nullptr;
    self->entries = nullptr;
}

t_module* create_poly_keyboard(const char* line, Kind kind)
{
    CreationLine reader(line);
    const float bendRange = reader.number();
    const int channel = reader.wholeNumber();
    // A count of 0 becomes 1 and 100 becomes 32, which keeps indices within the voices array. The
    // reads have to follow the order of the line: bend range, channel, voices.
    const int voices = std::clamp(reader.wholeNumber(), 1, max_voices);
    static const char* const names[] = {"polykey", "polyvkey", "itpolyvkey"};
    t_poly_keyboard* self = module_new_record<t_poly_keyboard>(reader, 0, outputs_per_voice(kind) * voices,
                                                               names[static_cast<int>(kind)]);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = poly_process;
    // Single ticks do nothing; all rendering happens in poly_process.
    record->tick = [](t_module*) {};
    if (kind == Kind::itpolyvkey)
        install_keyboard_table<it_table>(record);
    else
        install_keyboard_table<plain_table>(record);
    record->reset = poly_reset;
    record->set_capability = midi_in_frame_set_capability<poly_take_router, poly_take_time_saver>;
    install_channel_slots<t_poly_keyboard>(record);
    record->destroy = poly_destroy;
    self->kind = kind;
    self->rate = reader.rate();
    self->voiceCount = voices;
    self->bend.range = bendRange;
    self->stretch = 1.0f;
    self->curve = 1.0f;
    self->channel.applyRule(reader.blockSize(), channel);
    if (kind == Kind::itpolyvkey)
        self->itAllocator = new (std::nothrow) ITVoiceAllocator(voices, voices);
    else
        self->plainAllocator = new (std::nothrow) t_VoiceAllocator<OptimalVoiceAgeManager>(voices, voices);
    self->entries = new (std::nothrow) Entry[max_entries];
    // The nothrow allocations return null on failure, so this one test covers both the allocator
    // and the list, and creation gives up the record instead of returning a partial one.
    if ((self->itAllocator == nullptr && self->plainAllocator == nullptr) || self->entries == nullptr)
    {
        module_free_tree(record);
        return nullptr;
    }
    return record;
}
} // namespace

t_module* create_polykey(const char* line)
{
    return create_poly_keyboard(line, Kind::polykey);
}

t_module* create_polyvkey(const char* line)
{
    return create_poly_keyboard(line, Kind::polyvkey);
}

t_module* create_itpolyvkey(const char* line)
{
    return create_poly_keyboard(line, Kind::itpolyvkey);
}
