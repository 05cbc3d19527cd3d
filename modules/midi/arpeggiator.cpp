/*
 * Turns held keys into a stepped pattern of note-ons and note-offs, one block at a time. The key
 * tracker first digests the block's notes; then every frame advances the clock, applies the key
 * events due by that frame and acts on the clock's result, releasing or playing. Held velocities
 * decide which keys, octave copies included, are candidates, and a cursor with a direction
 * remembers where the pattern stands between steps. Output frames count from the block's start,
 * and the output list is refilled by each block.
 */
#include "modules/midi/arpeggiator.h"

#include <algorithm>
#include <cstdio>

#include "modular/dsp/tempo_sync.h"
#include "modular/records/parameter_list.h"
#include "modules/midi/polyvkey_parameters.h"
#include "params/display_kind.h"

namespace
{
constexpr int key_count = key_tracker_key_count;
constexpr float sync_threshold = 0.1f;
// Rising edges of the sync input per beat of a division.
constexpr float sync_edges_per_beat = 60.0f;
// A note ends this many ticks before the next step.
constexpr float pre_ticks = 2.0f;

// Frames wrap around the 32-bit running count.
bool reached(uint32_t frame, uint32_t now)
{
    // The signed difference stays right across the wrap for distances below half the counter's
    // range: frame 0xFFFFFFFE seen from now 5 gives -7, so it is reached.
    return static_cast<int32_t>(frame - now) <= 0;
}

bool hasNoteOn(const MidiNote* keys, int count)
{
    for (int k = 0; k < count; ++k)
        if (keys[k].velocity > 0)
            return true;
    return false;
}
} // namespace

Arpeggiator::Arpeggiator(float samplesPerSecond) : sampleRate(samplesPerSecond)
{
    char name[16];
    for (int k = 0; k < step_count; ++k)
    {
        std::snprintf(name, sizeof name, "arp_step_%d", k);
        steps[k].init(polyvkey_arp_first_step + k, 0, 1, 1, name, DisplayKind::Position);
    }
    // Holds the index of the last step, not a count: a value of 3 plays steps 0 to 3.
    length.init(polyvkey_arp_length, 0, step_count - 1, step_count - 1, "arp_length", DisplayKind::Position);
    octaveRange.init(polyvkey_arp_octave_range, 0, 4, 0, "arp_octave_range", DisplayKind::Position);
    octaveSpan.init(polyvkey_arp_octave_span, 0, 2, 1, "arp_octave_span", DisplayKind::Position);
    noteOrder.init(polyvkey_arp_note_order, 0, 5, order_up, "arp_note_order", DisplayKind::Position);
    sync.init(polyvkey_arp_sync, 0, tempo_sync_division_count - 1, 17, "arp_sync", DisplayKind::Position);
    latch.init(polyvkey_arp_latch, 0, 1, 0, "arp_latch", DisplayKind::Position);
    rate.init(polyvkey_arp_rate, 1.0f, 50.0f, 5.0f, "arp_rate", DisplayKind::Plain);
    tracker.init(samplesPerSecond);
}

void Arpeggiator::registerParameters(t_module* record)
{
    for (KeyboardIntParameter& parameter : steps)
        module_add_parameter(record, &parameter, 0);
    for (Parameter* parameter :
         {static_cast<Parameter*>(&length), static_cast<Parameter*>(&octaveRange),
          static_cast<Parameter*>(&octaveSpan), static_cast<Parameter*>(&noteOrder),
          static_cast<Parameter*>(&sync), static_cast<Parameter*>(&latch), static_cast<Parameter*>(&rate)})
        module_add_parameter(record, parameter, 0);
}

void Arpeggiator::process(const MidiNote* keys, int keyCount, const float* syncInput, uint32_t start, int n,
                          bool damper)
{
    // Equals sampleRate / (480 * rate): at 48000 Hz and rate 5 a half tick is 20 frames and a full
    // tick 40.
    samplesPerHalfTick = sampleRate * 30.0f / (float_setting(rate) * 14400.0f);
    // Taken before run(), while the held count still excludes this block's notes: a note-on
    // arriving with no key held and the damper up begins a new chord.
    const bool flush = tracker.heldCount() == 0 && !damper && hasNoteOn(keys, keyCount);
    int read = 0;
    tracker.run(keys, keyCount, read, start, n, KeyTrackerOptions{latchOn(), flush, true, false});
    outputCountValue = 0;
    // The plain orders don't read the direction; setting it here makes a later change to an
    // up-down order carry on the same way.
    if (order() == order_up)
        goingUp = true;
    else if (order() == order_down)
        goingUp = false;

    int next = 0;
    for (int f = 0; f < n; ++f)
    {
        // Keys are applied between reading the clock and acting on it, so a key that arrives on a
        // step's frame can already be played by that step.
        const ClockEvent event = advanceClock(syncInput, f);
        next = applyKeys(next, start + static_cast<uint32_t>(f), f);
        if (event == clock_pre)
            releaseSounding(f);
        else if (event == clock_step && outputCountValue < output_capacity)
            playStep(f);
    }
}

Arpeggiator::ClockEvent Arpeggiator::advanceClock(const float* syncInput, int frame)
{
    const int division = int_setting(sync);
    if (division == 0)
    {
        accumulator += 1.0f;
        if (accumulator <= samplesPerHalfTick)
            return clock_none;
        // Subtracting instead of zeroing carries the fraction over, so a half tick of 18.4 frames
        // keeps its average length.
        accumulator -= samplesPerHalfTick;
        tickState = !tickState;
        return tickState ? countTick(static_cast<float>(free_step_ticks)) : clock_none;
    }
    const bool level = syncInput != nullptr && syncInput[frame] > sync_threshold;
    const bool rising = level && !tickState;
    // Shared by both clocks: the half-tick phase when running free, the last input level when
    // synced. An edge is thus found across block borders too.
    tickState = level;
    return rising ? countTick(tempo_sync_factors()[division] * sync_edges_per_beat) : clock_none;
}

Arpeggiator::ClockEvent Arpeggiator::countTick(float ticksPerStep)
{
    // With 60 ticks per step, a step leaves 59; ticks 58 and 59 after it report clock_pre at 1 and
    // 0, and tick 60 falls to -1 and plays the next step. Adding the length keeps fractional
    // divisions in time.
    countdown -= 1.0f;
    if (countdown < 0.0f)
    {
        countdown += ticksPerStep;
        return clock_step;
    }
    return countdown < pre_ticks ? clock_pre : clock_none;
}

int Arpeggiator::applyKeys(int next, uint32_t now, int frame)
{
    // Relies on the tracker's events being in frame order, since the loop stops at the first one
    // not yet due. The returned index lets the next frame resume there, so no event is applied
    // twice.
    const MidiNote* keys = tracker.output();
    for (; next < tracker.outputCount() && reached(keys[next].offset, now); ++next)
    {
        const int key = keys[next].note;
        if (key < 0 || key >= key_count)
            continue;
        if (keys[next].velocity < 1)
            takeNoteOff(key);
        else
            takeNoteOn(key, keys[next].velocity, frame);
    }
    return next;
}

void Arpeggiator::takeNoteOff(int key)
{
    // The held count must equal the number of positive velocities, so a note-off for a key that
    // isn't held changes nothing.
    if (heldVelocities[key] <= 0)
        return;
    heldVelocities[key] = 0;
    heldCount = std::max(heldCount - 1, 0);
    if (heldCount == 0 && latchOn())
        latchRelease = true;
}

void Arpeggiator::takeNoteOn(int key, int velocity, int frame)
{
    if (heldVelocities[key] <= 0)
    {
        heldVelocities[key] = velocity;
        if (++heldCount == 1)
        {
            // A fresh chord starts its pattern at the next tick; a latched one keeps the running clock.
            if (!latchRelease)
            {
                countdown = 0.0f;
                // The last index is at or past any length setting, so the first step played wraps
                // to step 0.
                step = step_count - 1;
                accumulator = 0.0f;
                tickState = false;
            }
            restartCursor();
        }
    }
    // found tells that the latest step selected a key, so a late key joins a chord already playing
    // but stays silent during a step that is switched off.
    if (order() == order_chord && found && !latchRelease)
        joinChord(frame);
}

void Arpeggiator::restartCursor()
{
    switch (order())
    {
    case order_up:
        // The upward scan starts one past the cursor and wraps, so it begins at key 0; the
        // downward order mirrors this from cursor 0.
        cursor = key_count - 1;
        break;
    case order_down:
        cursor = 0;
        break;
    case order_up_down:
    case order_up_down_repeat:
        cursor = 0;
        // Searching down from key 0 finds nothing, so the first step turns round and climbs.
        goingUp = false;
        break;
    default:
        break;
    }
}

void Arpeggiator::joinChord(int frame)
{
    for (int key = 0; key < key_count; ++key)
    {
        const int velocity = arpeggiatedVelocity(key);
        // A key is marked only once its note-on has found room, so no note-off is sent for a note
        // that never started.
        if (velocity > 0 && !sounding[key] && emit(frame, key, velocity))
            sounding[key] = true;
    }
}

// Whatever sounds is released, whichever order played it, so a step or order changed mid-note cannot leave a
// note hanging. A note-off that finds no room stays due for the next release.
void Arpeggiator::releaseSounding(int frame)
{
    for (int key = 0; key < key_count; ++key)
        if (sounding[key] && emit(frame, key, 0))
            sounding[key] = false;
    if (soundingKey >= 0 && emit(frame, soundingKey, 0))
        soundingKey = -1;
}

void Arpeggiator::playStep(int frame)
{
    // Comes first so that notes still sounding end before new ones start, even when the step is
    // off.
    releaseSounding(frame);
    found = false;
    step = step >= int_setting(length) ? 0 : step + 1;
    if (int_setting(steps[step]) == 0 || outputCountValue >= output_capacity)
        return;
    selectNextKey();
    if (!found)
        return;
    if (order() == order_chord)
        joinChord(frame);
    else if (emit(frame, cursor, cursorVelocity))
        soundingKey = cursor;
}

void Arpeggiator::selectNextKey()
{
    switch (order())
    {
    case order_up:
    case order_chord:
        // The scan ends on the cursor's own key after a full circle, so a single held key repeats.
        // For a chord it only establishes that something is playable; joinChord() emits the notes.
        for (int k = 1; k <= key_count && !take((cursor + k) % key_count); ++k)
        {
        }
        break;
    case order_down:
        for (int k = 1; k <= key_count && !take((cursor - k + key_count) % key_count); ++k)
        {
        }
        break;
    case order_up_down:
        // With one playable key, both searches skip the cursor and fail, so the held key is taken
        // again.
        if (!selectUpDown(false) && heldVelocities[cursor] > 0)
            take(cursor);
        break;
    case order_up_down_repeat:
        selectUpDown(true);
        break;
    default:
        break;
    }
}

// Turning at an end, the repeating order starts from the end key itself and so plays it twice.
bool Arpeggiator::selectUpDown(bool repeatEnds)
{
    // Holding 60, 64 and 67, turn 1 plays 60 64 67 64 60, while turn 0 plays 60 64 67 67 64 60 60.
    const int turn = repeatEnds ? 0 : 1;
    if (goingUp)
    {
        if (searchUp(cursor + 1))
            return true;
        goingUp = false;
        return searchDown(cursor - turn);
    }
    if (searchDown(cursor - 1))
        return true;
    goingUp = true;
    return searchUp(cursor + turn);
}

bool Arpeggiator::searchUp(int from)
{
    for (int key = std::max(from, 0); key < key_count; ++key)
        if (take(key))
            return true;
    return false;
}

bool Arpeggiator::searchDown(int from)
{
    for (int key = std::min(from, key_count - 1); key >= 0; --key)
        if (take(key))
            return true;
    return false;
}

bool Arpeggiator::take(int key)
{
    const int velocity = arpeggiatedVelocity(key);
    if (velocity <= 0)
        return false;
    cursor = key;
    cursorVelocity = velocity;
    found = true;
    return true;
}

// Octave copies take the velocity of the held key they copy, the nearest octave first.
int Arpeggiator::arpeggiatedVelocity(int key) const
{
    if (heldVelocities[key] >= 1)
        return heldVelocities[key];
    const int range = int_setting(octaveRange);
    const int span = int_setting(octaveSpan);
    // Span 0 adds copies below the held keys, 1 above and 2 both: with range 2 and key 60 held,
    // span 1 adds 72 and 84. In span 2, held keys below are tried over the whole range before
    // those above.
    if (span > 0)
        for (int j = 1; j <= range && key - 12 * j >= 0; ++j)
            if (heldVelocities[key - 12 * j] > 0)
                return heldVelocities[key - 12 * j];
    if (span != 1)
        for (int j = 1; j <= range && key + 12 * j < key_count; ++j)
            if (heldVelocities[key + 12 * j] > 0)
                return heldVelocities[key + 12 * j];
    return 0;
}

bool Arpeggiator::emit(int frame, int key, int velocity)
{
    if (outputCountValue >= output_capacity)
        return false;
    outputs[outputCountValue++] = MidiNote{static_cast<uint32_t>(frame), key, velocity};
    return true;
}

void Arpeggiator::reset()
{
    // The clock, the step position and the direction are left as they are.
    tracker.clear();
    std::fill(std::begin(heldVelocities), std::end(heldVelocities), 0);
    heldCount = 0;
    std::fill(std::begin(sounding), std::end(sounding), false);
    latchRelease = false;
    outputCountValue = 0;
    found = false;
    cursor = 0;
    cursorVelocity = 0;
}

void Arpeggiator::clearKeys()
{
    // The marks of sounding notes are kept, so their note-offs still go out at the next release.
    std::fill(std::begin(heldVelocities), std::end(heldVelocities), 0);
    heldCount = 0;
    tracker.clear();
    cursor = 0;
    cursorVelocity = 0;
}
