/*
 * Turns MIDI notes, sustain pedal and pitch bend into a gate and two detuned pitches, each added
 * to its own base input. process hands each event to handle at its frame, and handle updates the
 * key tables, the note pitch and the bend glide that the same loop then reads. heldKeys records
 * keys that are down, soundingNotes also those the pedal keeps; the gate follows the second.
 * Pitches count in octaves, with note 60 at 0.
 */
#include "modules/modal/hollin_modulation_hub.h"

#include <algorithm>
#include <string>
#include <vector>

#include "modular/midi/midi_router.h"
#include "modular/records/class_parameters.h"
#include "modular/records/module.h"
#include "params/display_kind.h"

namespace
{
// One semitone in octaves: note 72 becomes (72 - 60) / 12 = 1.
constexpr float twelfth = 0.083333336f;

// The position of a label is its range in semitones, from 0 to 24, because the bend is multiplied
// by the parameter's value; inserting or reordering labels would change the bend.
std::vector<std::string> bend_range_labels()
{
    std::vector<std::string> labels = {"0 semitones", "1 semitone"};
    for (int k = 2; k <= 23; ++k)
        labels.push_back(std::to_string(k) + " semitones");
    labels.emplace_back("2 octaves");
    return labels;
}
} // namespace

void HollinModulationHub::init(std::istream&)
{
    const int length = static_cast<int>(sampleRate / 1000);
    gateSource.init(GateSource, 0, "gate_source", "Always On", "MIDI Gate", nullptr);
    tuneSource.init(TuneSource, 0, "tune_source", "Param", "MIDI Gate", nullptr);
    pitchBendRange.initWithLabelVector(PitchBendRange, 1, "pitch_bend_range", bend_range_labels());
    fixedPitch.init(FixedPitch, -4.0f, 4.0f, 0.0f, length, "fixed_pitch", DisplayKind::PlainAlso);
    transpose.init(Transpose, -48.0f, 48.0f, 0.0f, "transpose", DisplayKind::PlainAlso);
    fineTranspose.init(FineTranspose, -0.5f, 0.5f, 0.0f, length, "fine_transpose", DisplayKind::PlainAlso);
    detune.init(Detune, -0.083333336f, 0.083333336f, 0.0f, length, "detune", DisplayKind::PlainAlso);
    std::fill(heldKeys, heldKeys + 128, false);
    std::fill(soundingNotes, soundingNotes + 128, false);
    heldCount = 0;
    soundingCount = 0;
    topNote = 0;
    // The pitch of note 0, (0 - 60) / 12, to match topNote.
    notePitch = -5.0f;
    sustainDown = false;
    bendValue = 0.0f;
    bendRamp.setNow(0.0f, length);
    buffer.clear();
    consumedFrames = 0;
    markAllPortsUsed();
    register_parameters(
        *this, {&gateSource, &tuneSource, &pitchBendRange, &fixedPitch, &transpose, &fineTranspose, &detune});
}

void HollinModulationHub::updateSoundingNotes()
{
    // While the pedal is down, released notes go on sounding; this runs again when it comes up and
    // drops those no longer held.
    if (sustainDown)
        return;
    std::copy(heldKeys, heldKeys + 128, soundingNotes);
    soundingCount = heldCount;
}

void HollinModulationHub::allNotesOff()
{
    std::fill(heldKeys, heldKeys + 128, false);
    heldCount = 0;
    updateSoundingNotes();
}

void HollinModulationHub::handle(const MidiEvent& event)
{
    const int note = event.data1 & 0x7F;
    // The mask removes the channel, so messages on all 16 channels are treated alike.
    switch (event.status & 0xF0)
    {
    case 0xB0:
        if (event.data1 == 64)
        {
            sustainDown = event.data2 >= 64;
            if (!sustainDown)
                updateSoundingNotes();
        }
        else if (event.data1 == 120)
        {
            // Controller 120 lifts the pedal first, so kept notes stop at once; with 123 they
            // sound until the pedal is released.
            sustainDown = false;
            allNotesOff();
        }
        else if (event.data1 == 123)
            allNotesOff();
        break;
    case 0x90:
        if (event.data2 > 0)
        {
            // A second note-on for a held key would count it twice, and one release could then not
            // bring the count back to zero.
            if (heldKeys[note])
                break;
            heldKeys[note] = true;
            // A note kept by the pedal is counted once.
            if (!soundingNotes[note])
            {
                soundingNotes[note] = true;
                ++soundingCount;
            }
            ++heldCount;
            // The first sounding note sets the pitch whatever topNote was left behind; after that
            // only a higher note takes over.
            if (soundingCount == 1 || note > topNote)
            {
                topNote = note;
                notePitch = static_cast<float>(note - 60) * twelfth;
            }
            break;
        }
        [[fallthrough]];
    case 0x80:
        if (!heldKeys[note])
            break;
        heldKeys[note] = false;
        heldCount = std::max(0, heldCount - 1);
        if (!sustainDown && soundingNotes[note])
        {
            soundingNotes[note] = false;
            soundingCount = std::max(0, soundingCount - 1);
        }
        // With 60 and 64 held, releasing 64 scans down to 60. If the pedal keeps 64 sounding, the
        // scan stops at 64 itself and the pitch stays. After the last note the pitch is left as it
        // was.
        if (note == topNote && soundingCount != 0)
        {
            topNote = 0;
            notePitch = -5.0f;
            for (int k = note; k >= 0; --k)
                if (soundingNotes[k])
                {
                    topNote = k;
                    notePitch = static_cast<float>(k - 60) * twelfth;
                    break;
                }
        }
        break;
    case 0xE0:
    {
        const int v = event.data1 + 128 * event.data2 - 8192;
        // The bend spans -8192 to 8191, so each side has its own divisor and both ends reach a
        // full -1 or 1.
        bendValue = v < 0 ? static_cast<float>(v) / 8192.0f : static_cast<float>(v) * 0.00012208521f;
        bendRamp.rampTo(bendValue * twelfth * pitchBendRange.value());
        break;
    }
    default:
        break;
    }
}

void HollinModulationHub::process(int frames)
{
    MidiEventBuffer& events = takeMidiBuffer(frames);
    const float* baseA = getInputBuffer(BaseAIn);
    const float* baseB = getInputBuffer(BaseBIn);
    float* gateOut = getOutputBuffer(GateOut);
    float* pitchA = getOutputBuffer(PitchAOut);
    float* pitchB = getOutputBuffer(PitchBOut);
    if (!baseA || !baseB || !gateOut || !pitchA || !pitchB)
        return;
    const float transposition = transpose.value() * twelfth;
    const bool fromMidi = tuneSource.value() != 0.0f;
    const bool alwaysOn = gateSource.value() == 0.0f;
    size_t next = 0;
    for (int j = 0; j < frames; ++j)
    {
        // Events have to be in order of offset, since a later one at the front holds back those
        // behind it.
        while (next < events.count() && events.at(next).offset <= static_cast<uint32_t>(j))
            handle(events.at(next++));
        // Detune moves the pitches in opposite directions, so they end up twice its value apart.
        const float d = detune.value();
        const float m = fromMidi
                            ? notePitch + bendRamp.current + transposition + fineTranspose.value() * twelfth
                            : fixedPitch.value();
        pitchA[j] = baseA[j] + d + m;
        pitchB[j] = baseB[j] - d + m;
        gateOut[j] = alwaysOn || soundingCount > 0 ? 1.0f : 0.0f;
        bendRamp.tick();
        fixedPitch.tick();
        fineTranspose.tick();
        detune.tick();
    }
}

void HollinModulationHub::parameterChanged(int id, int reason)
{
    if (id != PitchBendRange)
        return;
    // A bend in progress is rescaled to the new range: a full bend going from 1 to 2 semitones
    // moves from 1/12 to 2/12.
    bendRamp.rampTo(bendValue * twelfth * pitchBendRange.value());
    if (reason != 2)
        bendRamp.snapToTarget();
}
