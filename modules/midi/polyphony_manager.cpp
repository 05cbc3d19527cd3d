/*
 * Turns a block's MIDI events into note events on separate voice outputs. A note-on goes through
 * chooseVoice to startVoice and a note-off to stopVoice; with one voice both go to the mono pair,
 * which keeps its own held-key state. Each slot carries a stamp from a shared counter, renewed at
 * every start and stop, and the voice choice reads it as an age. activeVoices must equal the
 * number of active slots, so only startVoice and stopVoice change either.
 */
#include "modules/midi/polyphony_manager.h"

#include <algorithm>

#include "modular/graph/time_saver.h"
#include "modular/midi/midi_event.h"
#include "modular/records/module.h"
#include "params/display_kind.h"

namespace
{
constexpr int default_release_velocity = 64;
} // namespace

void PolyphonicVoiceActivator::wakeVoice(int voice, uint32_t frame)
{
    // Without a time saver, or for a voice beyond its groups, nothing is woken. A frame past
    // time_saver_clear_frames is passed on as that limit.
    if (voiceActivity != nullptr && voice >= 0 && voice < voiceActivity->group_count)
        poly_time_saver_wake_voice(voiceActivity, voice,
                                   static_cast<int>(std::min<uint32_t>(frame, time_saver_clear_frames)));
}

void MidiPolyphonyManagerModule::init(std::istream&)
{
    std::fill(std::begin(lastStopFrame), std::end(lastStopFrame), -1);
    voiceAllocationType.initWithLabels(VoiceAllocationType, smart, "voice_allocation_type", "Round Robin",
                                       "Smart", "Glitch Avoider", nullptr);
    polyphony.init(Polyphony, 1.0f, 128.0f, 8.0f, "polyphony", DisplayKind::PlainAlso);
    registerParameter(&voiceAllocationType, 0);
    registerParameter(&polyphony, 0);
    markAllPortsUsed();
}

void MidiPolyphonyManagerModule::parameterChanged(int id, int)
{
    // Only a flag is set here: the note-offs need a block to be written into, so the next process
    // call sends them at frame 0.
    if (id == Polyphony)
        flushPending = 1;
}

int MidiPolyphonyManagerModule::getCapability(int code)
{
    return code == poly_cpu_time_saver ? 1 : 0;
}

bool MidiPolyphonyManagerModule::setCapability(int code, va_list* arguments)
{
    if (code != poly_cpu_time_saver)
        return false;
    voiceActivity = va_arg(*arguments, t_poly_time_saver*);
    return true;
}

int MidiPolyphonyManagerModule::voiceCount() const
{
    const float value = polyphony.value();
    // Written as a negation so that a NaN also gives one voice. The cast below truncates, 8.7 to
    // 8, and the cap keeps voice indices inside the arrays.
    if (!(value >= 1.0f))
        return 1;
    return std::min(static_cast<int>(value), max_voices);
}

void MidiPolyphonyManagerModule::writeNoteOff(int voice, uint32_t frame, int note, int releaseVelocity)
{
    MidiEventBuffer* out = getOutputMidi(FirstVoiceOut + voice);
    if (out == nullptr)
        return;
    // MIDI reads a note-on of velocity 0 as a release at velocity 64, so that form loses nothing
    // here. Other values need a real note-off to carry them, including the 0 that marks a stolen
    // voice.
    if (releaseVelocity == default_release_velocity)
        out->insert(frame, 0x90, static_cast<uint8_t>(note), 0, 0, 0);
    else
        out->insert(frame, 0x80, static_cast<uint8_t>(note), static_cast<uint8_t>(releaseVelocity), 0, 0);
}

void MidiPolyphonyManagerModule::writeNoteOn(int voice, uint32_t frame, int note, int velocity)
{
    if (MidiEventBuffer* out = getOutputMidi(FirstVoiceOut + voice))
        out->insert(frame, 0x90, static_cast<uint8_t>(note), static_cast<uint8_t>(velocity), 0, 0);
}

void MidiPolyphonyManagerModule::stopVoice(int voice, uint32_t frame, int releaseVelocity)
{
    // An idle voice is left alone, so the flush can call this for every slot without lowering
    // activeVoices twice for one note.
    if (voice < 0 || voice >= max_voices || !voices[voice].active)
        return;
    lastStopFrame[voice] = static_cast<int32_t>(frame);
    writeNoteOff(voice, frame, voices[voice].note, releaseVelocity);
    voices[voice].active = 0;
    // Renewed on release as well, so among idle voices the lowest stamp belongs to the one
    // released longest ago.
    voices[voice].stamp = eventCounter++;
    --activeVoices;
}

void MidiPolyphonyManagerModule::startVoice(int voice, int note, int velocity, uint32_t frame)
{
    if (voice < 0 || voice >= max_voices)
        return;
    // Stealing at frame 10 writes the old note's release at 10, and the new note then starts and
    // wakes the voice at 11.
    if (voices[voice].active)
        stopVoice(voice, frame, stealReleaseVelocity);
    // A voice that has just stopped starts again one frame later, so the two events keep their order.
    const uint32_t at = lastStopFrame[voice] == static_cast<int32_t>(frame) ? frame + 1 : frame;
    writeNoteOn(voice, at, note, velocity);
    voices[voice].active = 1;
    voices[voice].stamp = eventCounter++;
    voices[voice].note = note;
    ++activeVoices;
    wakeVoice(voice, at);
}

int MidiPolyphonyManagerModule::findVoiceWithNote(int note) const
{
    // Idle voices match too, because a slot keeps its note after release; this is how a repeated
    // note finds its former voice.
    for (int v = 0; v < voiceCount(); ++v)
        if (voices[v].note == note)
            return v;
    return -1;
}

int MidiPolyphonyManagerModule::findGlitchFreeVoice(int note) const
{
    const int count = voiceCount();
    int first = -1;
    int last = -1;
    for (int v = 0; v < count; ++v)
        if (voices[v].note == note)
        {
            if (first < 0)
                first = v;
            else
                last = v;
        }
    // One match is not enough: -1 sends chooseVoice on to a free voice, which gives the note its
    // second voice while the first rings out.
    if (last < 0)
        return -1;
    if (activeVoices >= count)
        return first;
    const VoiceSlot& f = voices[first];
    const VoiceSlot& l = voices[last];
    // With both idle or both sounding, the older stamp wins. If voices 2 and 5 stopped at stamps
    // 11 and 14, voice 2 plays next, and its new stamp makes 5 the following choice.
    if ((f.active != 0) == (l.active != 0))
        return f.stamp < l.stamp ? first : last;
    return f.active ? last : first;
}

int MidiPolyphonyManagerModule::findFreeVoice() const
{
    const int count = voiceCount();
    if (activeVoices >= count)
        return -1;
    // Voices that have not played yet have stamp 0 and so go before released ones; ties go to the
    // lowest index.
    int best = -1;
    for (int v = 0; v < count; ++v)
        if (!voices[v].active && (best < 0 || voices[v].stamp < voices[best].stamp))
            best = v;
    return best;
}

int MidiPolyphonyManagerModule::oldestVoice() const
{
    int best = 0;
    for (int v = 1; v < voiceCount(); ++v)
        if (voices[v].stamp < voices[best].stamp)
            best = v;
    return best;
}

int MidiPolyphonyManagerModule::chooseVoice(int note)
{
    const int count = voiceCount();
    int voice = -1;
    switch (static_cast<int>(voiceAllocationType.value()))
    {
    case round_robin:
    {
        // The position may lie beyond a polyphony lowered since the last note: 7 with four voices
        // becomes 3.
        roundRobinPosition = ((roundRobinPosition % count) + count) % count;
        for (int k = 0; k < count && voice < 0; ++k)
        {
            const int v = (roundRobinPosition + k) % count;
            if (!voices[v].active)
                voice = v;
        }
        // With no idle voice the one at the position is stolen, so steals also go round in turn.
        if (voice < 0)
            voice = roundRobinPosition;
        roundRobinPosition = (voice + 1) % count;
        return voice;
    }
    case glitch_avoider:
        voice = findGlitchFreeVoice(note);
        break;
    default:
        voice = findVoiceWithNote(note);
        break;
    }
    // Both remaining modes fall back in this order: the idle voice with the lowest stamp, then,
    // with none idle, the voice started longest ago.
    if (voice < 0)
        voice = findFreeVoice();
    if (voice < 0)
        voice = oldestVoice();
    return voice;
}

void MidiPolyphonyManagerModule::monoNoteOn(int note, int velocity, uint32_t frame)
{
    uint32_t at = frame;
    if (monoNote >= 0)
    {
        writeNoteOff(0, frame, monoNote, default_release_velocity);
        at = frame + 1;
    }
    // Kept for monoNoteOff, which returns to an earlier key at the velocity of the latest strike,
    // not at that key's own.
    monoVelocity = velocity;
    monoNote = note;
    writeNoteOn(0, at, note, velocity);
    monoHeld[note] = 1;
    monoOrder[note] = monoCounter++;
    wakeVoice(0, at);
}

void MidiPolyphonyManagerModule::monoNoteOff(int note, uint32_t frame)
{
    monoHeld[note] = 0;
    // Releasing a key that is not sounding only takes it off the held keys.
    if (note != monoNote)
        return;
    writeNoteOff(0, frame, monoNote, default_release_velocity);
    // With 60, 64 and 67 pressed in that order, releasing 67 returns to 64; if 64 was let go
    // before, it returns to 60.
    int latest = -1;
    for (int k = 0; k < 128; ++k)
        if (monoHeld[k] && (latest < 0 || monoOrder[k] > monoOrder[latest]))
            latest = k;
    monoNote = latest;
    if (latest < 0)
        return;
    writeNoteOn(0, frame, latest, monoVelocity);
    wakeVoice(0, frame);
}

void MidiPolyphonyManagerModule::process(int frames)
{
    // Stop frames count within one block. Left over, a stop at frame 10 of the last block would
    // push a start at frame 10 of this one to 11. This must precede the flush, which records its
    // own stops at frame 0.
    std::fill(std::begin(lastStopFrame), std::end(lastStopFrame), -1);
    if (flushPending)
    {
        flushPending = 0;
        // Goes over all slots rather than voiceCount(), which may already be lower and would leave
        // the voices above it sounding.
        for (int v = 0; v < max_voices; ++v)
            stopVoice(v, 0, default_release_velocity);
        if (monoNote >= 0)
            writeNoteOff(0, 0, monoNote, default_release_velocity);
        monoNote = -1;
        std::fill(std::begin(monoHeld), std::end(monoHeld), 0);
    }
    MidiEventBuffer* in = getInputMidi(MidiIn);
    if (in == nullptr)
        return;
    const int count = voiceCount();
    for (size_t i = 0; i < in->count(); ++i)
    {
        const MidiEvent event = in->at(i);
        // Stopping at the first late event relies on the buffer being ordered by offset.
        if (event.offset >= static_cast<uint32_t>(frames))
            break;
        if (event.channel() != 0)
            continue;
        const uint8_t type = event.status & 0xF0;
        const int note = event.data1 & 0x7F;
        if (type == 0x90 && event.data2 > 0)
        {
            if (count == 1)
                monoNoteOn(note, event.data2, event.offset);
            else
                startVoice(chooseVoice(note), note, event.data2, event.offset);
        }
        else if (type == 0x80 || type == 0x90)
        {
            if (count == 1)
            {
                monoNoteOff(note, event.offset);
                continue;
            }
            int release = type == 0x90 ? default_release_velocity : event.data2;
            // A played release velocity of 0 becomes 64, so that it cannot be mistaken for a steal
            // on the voice's output.
            if (release == stealReleaseVelocity)
                release = default_release_velocity;
            // A note struck twice without a release can sound on two voices, so the search does
            // not end at the first match.
            for (int v = 0; v < count; ++v)
                if (voices[v].active && voices[v].note == note)
                    stopVoice(v, event.offset, release);
        }
        else if (type == 0xA0)
        {
            if (count == 1)
            {
                if (monoNote >= 0)
                    if (MidiEventBuffer* out = getOutputMidi(FirstVoiceOut))
                        out->insertEvent(event);
            }
            else
                for (int v = 0; v < count; ++v)
                    if (voices[v].active && voices[v].note == note)
                        if (MidiEventBuffer* out = getOutputMidi(FirstVoiceOut + v))
                            out->insertEvent(event);
        }
        else
            for (int v = 0; v < count; ++v)
                if (MidiEventBuffer* out = getOutputMidi(FirstVoiceOut + v))
                    out->insertEvent(event);
    }
}
