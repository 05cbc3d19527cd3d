/*
 * Turns a stream of note events into a per-block key list while tracking whether a key is free,
 * held or sustained. A run first lets go of sustained keys if the hold has ended or a flush is
 * asked for, then ages the keys up to an event before handling it, and finally ages them to the
 * block end. Key states, ages and the previous hold carry over between runs, whereas the output
 * list starts empty in each one. The ages serve only the velocity memory for re-struck sustained
 * keys.
 */
#include "modules/midi/key_tracker.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"

namespace
{

// Frames wrap around the 32-bit running count, so order is judged by the signed distance.
int32_t framesBetween(uint32_t from, uint32_t to)
{
    // From 0xFFFFFFF0 to 0x10 the unsigned difference is 32, so the later frame stays later across
    // the wrap; this holds while the two are less than 2^31 frames apart.
    return static_cast<int32_t>(to - from);
}

int32_t ageCapFor(float sampleRate)
{
    // Ten seconds, 441000 samples at 44100 Hz. A zero, negative or not-a-number rate gives a cap
    // of 0, which makes rememberedVelocity return before it divides by the rate.
    const double cap = static_cast<double>(sampleRate) * 10.0;
    if (!(cap > 0.0))
        return 0;
    return static_cast<int32_t>(std::min(cap, 2147483647.0));
}

bool isValidEvent(const MidiNote& event)
{
    return event.note >= 0 && event.note < key_tracker_key_count && event.velocity >= 0 &&
           event.velocity <= 127;
}

} // namespace

void KeyTracker::init(float rate)
{
    sampleRate = rate;
    ageCap = ageCapFor(rate);
    count = 0;
    last = -1;
    for (Key& key : keys)
        key = Key{key_free, 0, ageCap};
    down = 0;
    held = 0;
    previousHold = false;
}

// Writes no note-offs; the output list and the last key stay as they were.
void KeyTracker::clear()
{
    for (Key& key : keys)
        key.state = key_free;
    down = 0;
    held = 0;
    previousHold = false;
}

void KeyTracker::run(const MidiNote* events, int eventCount, int& readPosition, uint32_t t0, int n,
                     const KeyTrackerOptions& options)
{
    count = 0;
    // Runs before the events are read, so these note-offs, stamped t0, head the list. A flush
    // releases the sustained keys even while the hold stays on.
    if ((!options.hold && previousHold) || options.flush)
        releaseSustained(t0);
    previousHold = options.hold;

    const uint32_t end = t0 + static_cast<uint32_t>(std::max(n, 0));
    uint32_t previous = t0;
    // With t0 = 1000 and n = 64 an event at 1063 is taken, while one at 1064 stops the loop and
    // waits for the next block.
    for (; readPosition < eventCount && framesBetween(events[readPosition].offset, end) > 0; ++readPosition)
    {
        const MidiNote& event = events[readPosition];
        // An event from before the previous one has no time of its own to age the keys by.
        const int32_t elapsed = framesBetween(previous, event.offset);
        if (elapsed > 0)
        {
            ageKeys(elapsed);
            previous = event.offset;
        }
        // Checked only after ageing, so an invalid event still moves time on; the note must be in
        // range before it indexes the keys.
        if (!isValidEvent(event))
            continue;
        if (event.velocity == 0)
            takeNoteOff(event, options.hold);
        else
            takeNoteOn(event, options);
    }
    ageKeys(std::max(framesBetween(previous, end), 0));
}

// The last pressed key is released last, so an owner that plays the newest key keeps it longest.
void KeyTracker::releaseSustained(uint32_t frame)
{
    for (int key = 0; key < key_tracker_key_count; ++key)
    {
        if (key != last && keys[key].state == key_sustained)
            releaseKey(key, frame);
    }
    if (last >= 0 && keys[last].state == key_sustained)
        releaseKey(last, frame);
    last = -1;
}

void KeyTracker::releaseKey(int key, uint32_t frame)
{
    setState(keys[key], key_free);
    keys[key].velocity = 0;
    emit(frame, key, 0);
}

void KeyTracker::setState(Key& key, KeyState state)
{
    // Free to held adds 1, held to sustained adds 0 and sustained to free takes 1 away, so down
    // stays right only if state changes pass through here.
    down += (state != key_free) - (key.state != key_free);
    key.state = state;
}

void KeyTracker::ageKeys(int32_t samples)
{
    if (down == 0)
        return;
    for (Key& key : keys)
    {
        // The sum is made in 64 bits so that it cannot overflow before it is capped.
        if (key.state != key_free && key.age < ageCap)
            key.age = static_cast<int32_t>(std::min<int64_t>(int64_t{key.age} + samples, ageCap));
    }
}

void KeyTracker::takeNoteOff(const MidiNote& event, bool hold)
{
    Key& key = keys[event.note];
    if (key.state == key_held)
        held = std::max(held - 1, 0);
    if (hold)
    {
        // No note-off is written yet, and the velocity is kept for a later re-strike to blend
        // with.
        setState(key, key_sustained);
        return;
    }
    setState(key, key_free);
    key.velocity = 0;
    emit(event.offset, event.note, 0);
}

void KeyTracker::takeNoteOn(const MidiNote& event, const KeyTrackerOptions& options)
{
    Key& key = keys[event.note];
    // A repeated note-on for a held key writes nothing and only restarts its age. For a sustained
    // key the note-off option takes precedence over the velocity memory.
    if (key.state != key_held)
    {
        ++held;
        int32_t velocity = event.velocity;
        if (key.state == key_sustained)
        {
            if (options.restrikeNoteOff)
                emit(event.offset, event.note, 0);
            else if (options.velocityMemory)
                velocity = rememberedVelocity(key, velocity);
        }
        emit(event.offset, event.note, velocity);
        key.velocity = velocity;
        last = event.note;
    }
    setState(key, key_held);
    key.age = 0;
}

// A softer re-strike of a ringing key leans towards the velocity it rang with, less so the longer ago it
// was struck (half the way after two seconds).
int32_t KeyTracker::rememberedVelocity(const Key& key, int32_t velocity) const
{
    if (velocity >= key.velocity || key.age >= ageCap)
        return velocity;
    // At 44100 Hz an age of 88200 gives a weight of about 0.5, so velocity 40 on a key that rang
    // with 100 becomes about 70.
    const float w = fast_exp2(-0.5f * static_cast<float>(key.age) / sampleRate);
    return static_cast<int32_t>((1.0f - w) * static_cast<float>(velocity) +
                                w * static_cast<float>(key.velocity));
}

void KeyTracker::emit(uint32_t frame, int key, int velocity)
{
    // Once the list is full further entries are dropped, though the key states still change.
    if (count < key_tracker_capacity)
        entries[count++] = MidiNote{frame, key, velocity};
}
