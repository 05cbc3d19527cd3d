// The block of `zv_polyvkey` up to the voices: the channel's notes through the key tracker and, when on, the
// arpeggiator, the release-all step, mode and voice-count changes, and the assignment of keys to voices.
#include "modules/midi/polyvkey_state.h"

#include <algorithm>

#include "modular/records/ports.h"

namespace
{
// The key list's frame within the block; a key from before the window still counts, at the first frame.
int frame_in_block(uint32_t frame, uint32_t windowStart, int n)
{
    const int32_t offset = static_cast<int32_t>(frame - windowStart);
    return std::clamp(offset, 0, std::max(n - 1, 0));
}
} // namespace

void ZvPolyvkey::process(int frames)
{
    const int n = std::clamp(frames, 0, max_frames);
    framesWritten = std::max(framesWritten, n);
    refreshOutputs();
    const MidiChannelState* state = midi_router_state(router, channelIndex);
    if (state == nullptr)
        writeRest(n);
    else
        runBlock(*state, n);
    finishBlock(n);
}

void ZvPolyvkey::runBlock(const MidiChannelState& state, int n)
{
    if (int_setting(parameters.voiceMode) != cachedVoiceMode)
    {
        chooseAllocator();
        cachedVoiceMode = int_setting(parameters.voiceMode);
    }
    // Forgotten before the tracker reads the block, so that a key held through the reset and struck again
    // right after it is taken as a new note rather than a repeat of one the reset has ended.
    const bool afterReset = releaseAfterReset;
    releaseAfterReset = false;
    if (afterReset)
        forgetKeys();
    const bool hold = state.damper != 0 && int_setting(parameters.holdPedal) == 1;
    const int noteCount = std::clamp(state.note_count, 0, midi_state_note_capacity);
    const KeyTrackerOptions trackerOptions{hold, false, !options.restrikeOnNewVoice, options.velocityMemory};
    // An all-notes-off ends the notes that came before it, in its own block too, and none that came after:
    // the tracker reads the ones before each and forgets them with every other key before it reads on.
    // Without the arpeggiator the keys read before each are played up to its frame, and every gate open
    // there closes at it.
    bool allNotesOff = false;
    const bool atFrames = cachedArpActive == 0;
    clearEntries();
    while (const MidiAllNotesOffEntry* due = notesOff.takeIn(state, frameCount, n))
    {
        keys.run(state.notes, AllNotesOffOrder::notesBefore(*due, noteCount), readPosition, frameCount, n,
                 trackerOptions);
        if (atFrames && !allNotesOff)
            markOpenVoices();
        if (atFrames)
            playUntilNotesOff(frame_in_block(AllNotesOffOrder::frameFrom(*due, frameCount), frameCount, n),
                              n);
        forgetKeys();
        allNotesOff = true;
    }
    keys.run(state.notes, noteCount, readPosition, frameCount, n, trackerOptions);
    if (int_setting(parameters.arpActive) != cachedArpActive)
        takeArpeggiatorSwitch();
    if (int_setting(parameters.unisonMode) != cachedUnisonMode)
        takeUnisonChange(n);
    const bool arpeggiated = int_setting(parameters.arpActive) != 0;
    if (arpeggiated)
        arpeggiator.process(keys.output(), keys.outputCount(),
                            module_get_input_buffer(record, polyvkey_in_sync), frameCount, n,
                            state.damper != 0);
    const bool released = releaseRequested();
    // What a release or the arpeggiator plays replaces the stretches played up to the all-notes-offs.
    const bool playedAtFrames = allNotesOff && atFrames && !released && !arpeggiated;
    if (!playedAtFrames)
        clearEntries();
    if (released)
        releaseAll();
    else if (afterReset || (allNotesOff && !playedAtFrames))
        closeGates();
    // The arpeggiator's list counts frames from the block start, the tracker's on the running count.
    const MidiNote* list = arpeggiated ? arpeggiator.output() : keys.output();
    const int count = arpeggiated ? arpeggiator.outputCount() : keys.outputCount();
    const uint32_t windowStart = arpeggiated ? 0 : frameCount;
    if (int_setting(parameters.monoPoly) == 1)
        assignPolyphonic(list, count, windowStart, n);
    else
        assignMonophonic(list, count, windowStart, n);
    runVoiceStage(n, state.pitch_bend);
}

void ZvPolyvkey::finishBlock(int n)
{
    frameCount += static_cast<uint32_t>(n);
    cachedMonoPoly = int_setting(parameters.monoPoly);
    changed = false;
}

void ZvPolyvkey::takeArpeggiatorSwitch()
{
    cachedArpActive = int_setting(parameters.arpActive);
    clearMonoKeys();
    arpeggiator.clearKeys();
    changed = true;
}

void ZvPolyvkey::takeUnisonChange(int n)
{
    zeroGates(0, maxVoices, n);
    applyVoiceCountRule();
    // Read after the rule, which may have stepped the mode back to 1.
    cachedUnisonMode = int_setting(parameters.unisonMode);
    chooseAllocator();
    setSlotCount(slotsFor(cachedUnisonMode));
    if (cachedUnisonMode == 0)
        clearRings();
    changed = true;
}

bool ZvPolyvkey::releaseRequested() const
{
    return int_setting(parameters.monoPoly) != cachedMonoPoly || changed;
}

void ZvPolyvkey::releaseAll()
{
    closeGates();
    forgetKeys();
}

void ZvPolyvkey::clearEntries()
{
    entryCount = 0;
    for (int voice = 0; voice < maxVoices; ++voice)
        voices[voice].hasEvents = false;
}

void ZvPolyvkey::markOpenVoices()
{
    for (int voice = 0; voice < maxVoices; ++voice)
        voices[voice].openInBlock = voices[voice].gate != 0.0f;
}

// The keys the tracker has read before an all-notes-off at `frame` play from their frames; then every voice
// still open there closes at it.
void ZvPolyvkey::playUntilNotesOff(int frame, int n)
{
    const int first = entryCount;
    if (int_setting(parameters.monoPoly) == 1)
        assignPolyphonic(keys.output(), keys.outputCount(), frameCount, n);
    else
        assignMonophonic(keys.output(), keys.outputCount(), frameCount, n);
    for (int k = first; k < entryCount; ++k)
        if (entries[k].voice >= 0 && entries[k].voice < maxVoices)
            voices[entries[k].voice].openInBlock = entries[k].velocity != 0;
    for (int voice = 0; voice < maxVoices; ++voice)
    {
        if (!voices[voice].openInBlock)
            continue;
        voices[voice].openInBlock = false;
        addEntry(frame, -1, 0, voice);
        markVoice(voice);
    }
}

void ZvPolyvkey::closeGates()
{
    for (int voice = 0; voice < maxVoices; ++voice)
    {
        if (voices[voice].gate != 0.0f)
        {
            voices[voice].gate = 0.0f;
            markVoice(voice);
        }
    }
}

void ZvPolyvkey::forgetKeys()
{
    for (int division = 0; division < 3; ++division)
    {
        highAllocators[division]->reset();
        lowAllocators[division]->reset();
        optimalAllocators[division]->reset();
    }
    keys.clear();
    arpeggiator.reset();
    clearMonoKeys();
}

void ZvPolyvkey::clearMonoKeys()
{
    monoKey = -1;
    sequenceCounter = 0;
    std::fill(std::begin(monoVelocities), std::end(monoVelocities), 0);
    std::fill(std::begin(monoSequence), std::end(monoSequence), 0);
}

void ZvPolyvkey::assignPolyphonic(const MidiNote* list, int count, uint32_t windowStart, int n)
{
    for (int k = 0; k < count && entryCount < max_entries; ++k)
    {
        const int frame = frame_in_block(list[k].offset, windowStart, n);
        const int key = list[k].note;
        int voice;
        if (list[k].velocity == 0)
            voice = allocator->noteOff(key);
        else if (options.restrikeOnNewVoice && allocator->isNoteHeld(key))
        {
            const int old = allocator->voiceForNote(key);
            allocator->noteOff(key);
            voice = allocator->noteOnWithVoice(key, old);
            addEntry(frame, key, list[k].velocity, voice);
            markVoice(voice);
            if (voice != old && old >= 0)
            {
                markVoice(old);
                addEntry(frame, key, 0, old);
            }
            continue;
        }
        else
            voice = allocator->noteOn(key);
        addEntry(frame, key, list[k].velocity, voice);
        markVoice(voice);
    }
}

void ZvPolyvkey::assignMonophonic(const MidiNote* list, int count, uint32_t windowStart, int n)
{
    bool produced = false;
    for (int k = 0; k < count; ++k)
    {
        const int key = list[k].note;
        if (key < 0 || key >= key_count)
            continue;
        const int frame = frame_in_block(list[k].offset, windowStart, n);
        monoVelocities[key] = list[k].velocity;
        monoSequence[key] = list[k].velocity >= 1 ? sequenceCounter + 1 : 0;
        const int selected = selectMonoKey();
        if (selected < 0)
        {
            produced |= addEntry(frame, monoKey, 0, 0);
            monoKey = -1;
        }
        else if (selected != monoKey)
        {
            produced |= addEntry(frame, selected, monoVelocities[selected], 0);
            monoKey = selected;
        }
    }
    if (produced)
        markVoice(0);
}

// Priority 0 plays the highest held key, 1 the lowest, 2 the one pressed last.
int ZvPolyvkey::selectMonoKey()
{
    const int priority = int_setting(parameters.voiceMode);
    if (priority == 1)
    {
        for (int key = 0; key < key_count; ++key)
            if (monoVelocities[key] > 0)
                return key;
        return -1;
    }
    if (priority == 0)
    {
        for (int key = key_count - 1; key >= 0; --key)
            if (monoVelocities[key] > 0)
                return key;
        return -1;
    }
    int selected = -1;
    for (int key = 0; key < key_count; ++key)
        if (monoVelocities[key] > 0 && (selected < 0 || monoSequence[key] > monoSequence[selected]))
            selected = key;
    if (selected >= 0)
        sequenceCounter = monoSequence[selected];
    return selected;
}

bool ZvPolyvkey::addEntry(int frame, int key, int velocity, int voice)
{
    if (entryCount >= max_entries)
        return false;
    entries[entryCount++] = VoiceEntry{frame, key, velocity, voice};
    return true;
}

void ZvPolyvkey::markVoice(int voice)
{
    if (voice >= 0 && voice < slotCount)
        voices[voice].hasEvents = true;
}

// Unison mode picks the family (P, P/2 or P/4 voices), voice mode the priority: 0 high notes keep their
// voices, 1 low notes, 2 the oldest voice goes first.
VoiceAllocator* ZvPolyvkey::allocatorFor(int unisonMode, int voiceMode) const
{
    const int division = std::clamp(unisonMode, 0, 2);
    if (voiceMode == 0)
        return highAllocators[division].get();
    if (voiceMode == 1)
        return lowAllocators[division].get();
    return optimalAllocators[division].get();
}

void ZvPolyvkey::chooseAllocator()
{
    const int unisonMode = int_setting(parameters.unisonMode);
    VoiceAllocator* chosen = allocatorFor(unisonMode, int_setting(parameters.voiceMode));
    if (chosen == allocator)
        return;
    // The new allocator never saw the held keys, so their releases would find no voice and the notes would
    // hang: the release-all step of this block closes them instead.
    if (allocator->holdsAnyNote())
        changed = true;
    allocator = chosen;
    allocator->setPolyphony(slotsFor(unisonMode));
}

int ZvPolyvkey::slotsFor(int unisonMode) const
{
    return voiceCount >> std::clamp(unisonMode, 0, 2);
}

// Slots that change roles (source, copy, unused) no longer hold their steady values in their buffers.
void ZvPolyvkey::setSlotCount(int slots)
{
    if (slots == slotCount)
        return;
    for (PolyvkeyVoice& voice : voices)
        voice.idle = false;
    slotCount = slots;
}

// Four-voice unison needs at least four voices: the count rises to four when the creation count allows,
// else the mode steps back to two voices per note.
void ZvPolyvkey::applyVoiceCountRule()
{
    const int unisonMode = int_setting(parameters.unisonMode);
    if (unisonMode == 2 && voiceCount <= 3)
    {
        if (maxVoices >= 4)
            voiceCount = 4;
        else
        {
            parameters.unisonMode.setMidiValue(1);
            reportParameter(polyvkey_unison_mode);
        }
        return;
    }
    const int requested = std::clamp(int_setting(parameters.voiceCount) + 2, 1, maxVoices);
    if (requested < voiceCount && unisonMode <= 1)
        voiceCount = requested;
}

// The count never exceeds the creation count, which sized the outputs and delay lines.
void ZvPolyvkey::takeVoiceCount()
{
    voiceCount = std::clamp(int_setting(parameters.voiceCount) + 2, 1, maxVoices);
    applyVoiceCountRule();
    const int unisonMode = int_setting(parameters.unisonMode);
    allocator->setPolyphony(slotsFor(unisonMode));
    setSlotCount(slotsFor(unisonMode));
    changed = true;
    if (voiceCount < maxVoices)
    {
        refreshOutputs();
        zeroGates(voiceCount, maxVoices, framesWritten);
    }
}
