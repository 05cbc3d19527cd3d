/*
 * Turns the MIDI events of a block into voltages, one octave per volt with note 60 at zero. The
 * direct converter walks the events in order; before an event changes a note, bend or controller
 * value, the affected outputs are rendered up to its frame, so each output keeps its own write
 * position within the block. Ramps, hold counters, vibrato phase and envelope carry over from
 * block to block. The front converter inherits all of that and only copies its panel values into
 * the direct parameters, which are what the rendering reads. The pitch wheel source is separate
 * and shares just the bend decoding and the buffer write.
 */
#include "modules/midi/midi_to_cv.h"

#include "params/display_kind.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "modular/dsp/shared_random.h"
#include "modular/midi/midi_event.h"
#include "modular/records/direct_parameter_setup.h"
#include "modular/records/module.h"
#include "modular/records/parameter_list.h"

namespace
{
// In samples. It loads the gate, pitch and velocity hold counters together when a note follows
// another without a pause.
constexpr int gap_length = 16;
constexpr float amount_ramp_seconds = 0.05f;

// 2^x as the vibrato spread computes it.
float fast_power_of_two(float x)
{
    // The whole part becomes the exponent and the fraction goes through a short series for e^y.
    // For x = 1.5, whole is 1 and y is 0.3466, the series gives 1.415 and ldexp doubles it to
    // 2.830, against an exact 2.828.
    const float whole = std::floor(x);
    const float y = (x - whole) * 0.6931471805599453f;
    return std::ldexp(1.0f + y + y * y * (0.5f + 0.200064f * y), static_cast<int>(whole));
}

float lfo(float t)
{
    // One sine cycle as a polynomial, valid for t from 0 to 1 only: about 1 at 0.25, 0 at 0.5 and
    // -1 at 0.75. Outside that range it grows without limit, so the caller has to wrap its phase.
    return t * (6.094263f + t * (6.094263f + t * (-85.31969f + t * (121.88526f + t * -48.754105f))));
}

void write(float* buffer, int frame, float value)
{
    // Idle rendering passes null here, so the positions, counters and ramps advance exactly as
    // they would with a buffer.
    if (buffer != nullptr)
        buffer[frame] = value;
}
} // namespace

float midi_bend_position(uint8_t data1, uint8_t data2)
{
    // The second byte holds the upper seven bits. There are 8192 steps below the centre and 8191
    // above, hence the two scales. Bytes 0 and 96 give 12288 - 8192 = 4096, which is just over
    // 0.5.
    const int position = (data2 & 0x7F) * 128 + (data1 & 0x7F) - 8192;
    return position < 0 ? static_cast<float>(position) * 0.0001220703125f
                        : static_cast<float>(position) * 0.00012208521f;
}

// ---- the direct converter ----

Parameter* DirectMidiToCvBasicModule::directParameter(int id)
{
    // The order must follow the Param ids, since the index is id - PitchBendRange. The front
    // converter relies on every entry except vibratoAmount being a DirectParameter.
    Parameter* parameters[] = {
        &pitchBendRange,     &vibratoOnOff,  &vibratoError,    &vibratoDelay, &vibratoFade, &vibratoRate,
        &vibratoMidiCCDepth, &vibratoAmount, &vibratoMidiCtrl, &detune,       &fineTune};
    return id >= PitchBendRange && id <= FineTune ? parameters[id - PitchBendRange] : nullptr;
}

void DirectMidiToCvBasicModule::registerDirectParameters()
{
    direct_parameter_setup(pitchBendRange, PitchBendRange, "PitchBendRange", 5.0f, 0.0f, direct_unbounded);
    direct_parameter_setup(vibratoOnOff, VibratoOn, "VibratoOnOff", 1.0f, 0.0f, 1.0f);
    direct_parameter_setup(vibratoError, VibratoError, "VibratoError", 0.0f, 0.0f, direct_unbounded);
    direct_parameter_setup(vibratoDelay, VibratoDelay, "VibratoDelay", 0.0f, 0.0f, direct_unbounded);
    direct_parameter_setup(vibratoFade, VibratoFade, "VibratoFade", 0.0f, 0.0f, direct_unbounded);
    // The tiny positive minimum keeps the rate above zero.
    direct_parameter_setup(vibratoRate, VibratoRate, "VibratoRate", 0.25f, std::ldexp(1.0f, -24),
                           direct_unbounded);
    direct_parameter_setup(vibratoMidiCCDepth, VibratoMidiCCDepth, "VibratoMidiCCDepth", 0.05f, 0.0f,
                           direct_unbounded);
    direct_smooth_setup(vibratoAmount, VibratoAmount, "VibratoAmount", 0.0f,
                        std::max(1, static_cast<int>(amount_ramp_seconds * sampleRate)));
    direct_parameter_setup(vibratoMidiCtrl, VibratoMidiCtrl, "VibratoMidiCtrl", 1.0f, 0.0f, 127.0f);
    direct_parameter_setup(detune, Detune, "Detune", 0.0f, -direct_unbounded, direct_unbounded);
    direct_parameter_setup(fineTune, FineTune, "FineTune", 0.0f, -direct_unbounded, direct_unbounded);
    // Only the controller number is registered with the flag that keeps it out of loading.
    for (int id = PitchBendRange; id <= FineTune; ++id)
        registerParameter(directParameter(id),
                          id == VibratoMidiCtrl ? static_cast<uint32_t>(parameter_not_loaded) : 0u);
}

void DirectMidiToCvBasicModule::init(std::istream&)
{
    // Notes, bends and tunings that arrive while the module is idle must still be followed, which
    // processIdle does.
    setIdleProcessing(true);
    std::fill(std::begin(noteTuning), std::end(noteTuning), 0.0f);
    currentNote = 60;
    // One millisecond, 48 steps at 48000 Hz, and at least one step at very low sample rates.
    const int ramp = std::max(1, static_cast<int>(sampleRate / 1000));
    bend.setNow(0.0f, ramp);
    wheelDepth.setNow(0.0f, ramp);
    vibratoPhase = 0.0f;
    vibratoIncrement = 0.0f;
    envelope.setSampleRate(static_cast<float>(sampleRate));
    // Segment 0 stays at zero for the vibrato delay and segment 1 rises to one over the fade.
    // parameterChanged sets their times by these indexes, so the order matters and both must exist
    // before a time is set.
    envelope.addSegment(0.0f, 0.0f, 0, false);
    envelope.addSegment(1.0f, 0.0f, 0, true);
    envelope.reset();
    registerDirectParameters();
    markInputUsed(MidiIn);
}

void DirectMidiToCvBasicModule::updateVibratoIncrement()
{
    // Maps the random number to a factor between 1 and -1, which makes the error a spread in
    // octaves. With an error of 0.2 and r = 0.5, x is 0.1, so a 5 Hz rate becomes 5.36 Hz, or
    // 0.000112 cycles per sample at 48000 Hz. The draw happens once per call, and the rate then
    // stays put until the next change.
    const float r =
        1.0f - static_cast<float>(shared_random_next()) / (static_cast<float>(shared_random_max) / 2.0f);
    const float x = r * vibratoError.value;
    vibratoIncrement = fast_power_of_two(x) * vibratoRate.value / static_cast<float>(sampleRate);
    // A huge rate or error can overflow to infinity; a zero increment stops the vibrato phase
    // instead of spoiling it.
    if (!std::isfinite(vibratoIncrement))
        vibratoIncrement = 0.0f;
}

void DirectMidiToCvBasicModule::parameterChanged(int id, int reason)
{
    switch (id)
    {
    case PitchBendRange:
        // With the wheel centred the bend is zero whatever the range, so no ramp is started.
        // Otherwise semitones become volts: a range of 2 with the wheel at 0.5 gives 0.083.
        if (bendValue != 0.0f)
            bend.rampTo(pitchBendRange.value / 12.0f * bendValue);
        break;
    case VibratoMidiCCDepth:
        wheelDepth.rampTo(vibratoMidiCCDepth.value * wheelValue);
        // Only a messaged change glides; for other reasons the depth jumps straight to its target.
        if (reason != parameter_messaged)
            wheelDepth.setNow(wheelDepth.target);
        break;
    case VibratoError:
    case VibratoRate:
        updateVibratoIncrement();
        break;
    case VibratoDelay:
        envelope.setSegmentTime(0, vibratoDelay.value);
        break;
    case VibratoFade:
        envelope.setSegmentTime(1, vibratoFade.value);
        break;
    default:
        break;
    }
}

void DirectMidiToCvBasicModule::reset()
{
    // Finishes all ramps at once and restarts the vibrato, but keeps the note, gate, bend position
    // and tunings, so a held note survives.
    vibratoPhase = 0.0f;
    bend.setNow(bend.target);
    wheelDepth.setNow(wheelDepth.target);
    vibratoAmount.ramp.setNow(vibratoAmount.ramp.target);
    envelope.reset();
}

void DirectMidiToCvBasicModule::processIdle(int frames)
{
    const MidiEventBuffer* in = getInputMidi(MidiIn);
    // A block without events is skipped entirely, so ramps and hold counters stand still during
    // it. The next active block therefore goes through reset first, by way of wasIdle.
    if (in != nullptr && in->count() > 0)
    {
        idleRendering = true;
        render(frames);
        idleRendering = false;
    }
    wasIdle = true;
}

void DirectMidiToCvBasicModule::process(int frames)
{
    if (wasIdle)
    {
        reset();
        wasIdle = false;
    }
    render(frames);
}

void DirectMidiToCvBasicModule::renderGate(int to)
{
    // Fills from where the last call stopped up to, but not including, the given frame. Calling it
    // twice with the same frame writes nothing the second time.
    float* out = idleRendering ? nullptr : getOutputBuffer(GateOut);
    for (; gatePosition < to; ++gatePosition)
    {
        float value = gateOn ? 1.0f : 0.0f;
        // gateOn stays true during the gap and only the output drops. The counter outlives the
        // block: a retrigger at frame 250 of 256 gives six low samples here and ten in the next
        // block.
        if (gateGap > 0)
        {
            value = 0.0f;
            --gateGap;
        }
        write(out, gatePosition, value);
    }
}

void DirectMidiToCvBasicModule::renderVelocity(int to)
{
    float* out = idleRendering ? nullptr : getOutputBuffer(VelocityOut);
    for (; velocityPosition < to; ++velocityPosition)
    {
        float value = velocityValue;
        if (velocityHold > 0)
        {
            value = previousVelocity;
            // The counter falls by two per sample, so a hold loaded with 16 keeps the old velocity
            // for 8 samples.
            velocityHold -= 2;
        }
        write(out, velocityPosition, value);
    }
}

float DirectMidiToCvBasicModule::vibratoStep()
{
    // The envelope is always gated on; a new note restarts it through reset, and a note-off does
    // not touch it.
    envelope.handleGate(true, 0.0f);
    envelope.advance(true, 0.0f);
    const float e = envelope.current;
    const float s = lfo(vibratoPhase);
    vibratoPhase += vibratoIncrement;
    // Back into (0, 1] in one step, as counting down by ones would end: a rate of 1e30 would never end it.
    if (!std::isfinite(vibratoPhase))
        vibratoPhase = 0.0f;
    else if (vibratoPhase > 1.0f)
        vibratoPhase = vibratoPhase - std::ceil(vibratoPhase) + 1.0f;
    // The envelope scales only the fixed amount, so controller vibrato ignores delay and fade.
    // With e = 0.5, an amount of 0.1, a wheel depth of 0.02 and s = 1, the result is 0.07 volts.
    const float vibrato = (e * vibratoAmount.ramp.current + wheelDepth.current) * vibratoOnOff.value * s;
    return vibrato;
}

bool DirectMidiToCvBasicModule::pitchIsSteady() const
{
    // A true answer lets renderPitch write constant values without ticking anything, so whatever
    // could still move the pitch has to be checked here.
    if (bend.stepsLeft > 0)
        return false;
    // With vibrato off the two depth ramps cannot be heard, so they may be left unfinished.
    if (vibratoOnOff.value == 0.0f)
        return true;
    return wheelDepth.stepsLeft <= 0 && wheelDepth.target == 0.0f && vibratoAmount.ramp.stepsLeft <= 0 &&
           vibratoAmount.ramp.target == 0.0f;
}

void DirectMidiToCvBasicModule::renderPitch(int to)
{
    float* out2 = idleRendering ? nullptr : getOutputBuffer(PitchOut);
    float* out4 = idleRendering ? nullptr : getOutputBuffer(PlainPitchOut);
    float* out5 = idleRendering ? nullptr : getOutputBuffer(ModulationOut);
    // Read once per call, and the same for the held pitch and the new one.
    const float tune = detune.value + fineTune.value;
    // The old pitch holds while the gate is low.
    for (; pitchHold > 0 && pitchPosition < to; ++pitchPosition)
    {
        --pitchHold;
        // Bend, vibrato and their ramps already run for the new note here; only the base pitch is
        // still the old one.
        const float bendNow = bend.current;
        const float vibrato = vibratoStep();
        write(out2, pitchPosition, bendNow + previousPitch + tune + vibrato);
        write(out4, pitchPosition, previousPitch + tune);
        write(out5, pitchPosition, bendNow);
        bend.tick();
        wheelDepth.tick();
        vibratoAmount.ramp.tick();
    }
    if (pitchPosition >= to)
        return;
    // One test covers the whole remaining stretch, because the event loop renders up to an event
    // before changing anything the pitch depends on.
    if (pitchIsSteady())
    {
        for (; pitchPosition < to; ++pitchPosition)
        {
            write(out2, pitchPosition, notePitch + bend.current + tune);
            write(out4, pitchPosition, notePitch + tune);
            write(out5, pitchPosition, bend.current);
        }
        return;
    }
    for (; pitchPosition < to; ++pitchPosition)
    {
        const float modulation = vibratoStep() + bend.current;
        write(out2, pitchPosition, notePitch + tune + modulation);
        write(out4, pitchPosition, notePitch + tune);
        write(out5, pitchPosition, modulation);
        bend.tick();
        wheelDepth.tick();
        vibratoAmount.ramp.tick();
    }
}

void DirectMidiToCvBasicModule::render(int frames)
{
    // Positions are relative to the block, so they restart here, while the hold counters do not.
    gatePosition = 0;
    pitchPosition = 0;
    velocityPosition = 0;
    // No event has frame -1, so the retrigger test below cannot match before a note-off has closed
    // the gate in this block.
    int noteOffFrame = -1;
    const MidiEventBuffer* in = getInputMidi(MidiIn);
    for (size_t i = 0; in != nullptr && i < in->count(); ++i)
    {
        const MidiEvent event = in->at(i);
        // Stopping at the first offset past the block relies on the events being sorted by offset.
        if (event.offset >= static_cast<uint32_t>(frames))
            break;
        const int frame = static_cast<int>(event.offset);
        const uint8_t type = event.status & 0xF0;
        const int note = event.data1 & 0x7F;
        // A note-on with velocity zero falls through to the note-off branch, as MIDI defines it.
        if (event.kind() == 0 && type == 0x90 && event.data2 > 0)
        {
            // The samples before this frame still belong to the old note, so they are written
            // before its state is replaced.
            renderGate(frame);
            renderPitch(frame);
            envelope.reset();
            // Centred on 64: velocity 127 gives 1, 64 gives 0 and 1 gives -1.
            const float velocity = static_cast<float>(event.data2 - 64) * 0.015873017f;
            if (velocity != velocityValue)
                renderVelocity(frame);
            // The second test covers a note-off and a note-on at the same frame. The gate is then
            // already off but has had no low sample, so without the gap the new note would not
            // retrigger.
            if (gateOn || frame == noteOffFrame)
            {
                gateGap = gap_length;
                pitchHold = gap_length;
                velocityHold = gap_length;
            }
            gateOn = true;
            // The old pitch and velocity must be saved before they are overwritten below; the hold
            // stretches play them.
            previousPitch = notePitch;
            previousVelocity = velocityValue;
            velocityValue = velocity;
            currentNote = note;
            vibratoPhase = 0.0f;
            // A twelfth of a volt per semitone: note 69 gives 0.75 volts, plus its own tuning
            // offset.
            notePitch = static_cast<float>(note - 60) * 0.0833333358f + noteTuning[note];
        }
        else if (event.kind() == 0 && (type == 0x80 || type == 0x90))
        {
            // Only the latest note closes the gate. With 60 held and 64 played after it, releasing
            // 60 does nothing, and releasing 64 ends the gate without returning to 60. The pitch
            // stays where it was.
            if (note == currentNote && gateOn)
            {
                renderGate(frame);
                gateOn = false;
                noteOffFrame = frame;
            }
        }
        else if (event.kind() == 0 && type == 0xE0)
        {
            renderPitch(frame);
            bendValue = midi_bend_position(event.data1, event.data2);
            bend.rampTo(pitchBendRange.value * 0.0833333358f * bendValue);
        }
        else if (event.kind() == 0 && type == 0xB0 &&
                 static_cast<int>(vibratoMidiCtrl.value) == static_cast<int>(event.data1))
        {
            // At zero depth the message is ignored and wheelValue keeps its earlier value.
            if (vibratoMidiCCDepth.value > 0.0f)
            {
                renderPitch(frame);
                // The controller's 0 to 127 becomes 0 to 1. A value of 64 at a depth of 0.05 gives
                // 0.0252 volts of vibrato.
                wheelValue = static_cast<float>(event.data2) * 0.007874016f;
                wheelDepth.rampTo(wheelValue * vibratoMidiCCDepth.value);
            }
        }
        else if (event.kind() == 3 && event.data1 == 128)
        {
            const int tuned = event.data2 & 0x7F;
            float offset = 0.0f;
            // The offset travels as the raw bits of a float, in volts, and replaces the note's
            // previous offset.
            std::memcpy(&offset, &event.extra, sizeof offset);
            // A NaN or infinity would stay in notePitch until the next note, since changes are
            // added to it.
            if (!std::isfinite(offset) || offset == noteTuning[tuned])
                continue;
            const float change = offset - noteTuning[tuned];
            noteTuning[tuned] = offset;
            // Retunes the sounding note at this frame by the difference alone, with no ramp. It
            // also applies after release, because currentNote is kept.
            if (tuned == currentNote)
            {
                renderPitch(frame);
                notePitch += change;
            }
        }
    }
    // Completes the block after the last event; with no events the whole block is written here.
    renderGate(frames);
    renderPitch(frames);
    renderVelocity(frames);
}

// ---- the front converter ----

Parameter* MidiToCvBasicModule::frontParameter(int id)
{
    // Same order as directParameter, so one id finds both the front parameter and the direct one
    // it drives.
    Parameter* parameters[] = {&frontPitchBendRange,
                               &frontVibratoOn,
                               &frontVibratoError,
                               &frontVibratoDelay,
                               &frontVibratoFade,
                               &frontVibratoRate,
                               &frontVibratoModwheelDepth,
                               &frontVibratoAmount,
                               &frontVibratoMidiCtrl,
                               &frontDetune,
                               &frontFineTune};
    return id >= PitchBendRange && id <= FineTune ? parameters[id - PitchBendRange] : nullptr;
}

void MidiToCvBasicModule::init(std::istream& arguments)
{
    // Must come first: it registers the direct parameters whose places the front ones take below.
    DirectMidiToCvBasicModule::init(arguments);
    // Each label's index equals its number of semitones, so the selected value can be used
    // directly as the bend range.
    std::vector<std::string> semitones = {"0", "1 semitone"};
    for (int k = 2; k <= 24; ++k)
        semitones.push_back(std::to_string(k) + " semitones");
    frontPitchBendRange.initWithLabelVector(PitchBendRange, 5, "pitch_bend_range", semitones);
    frontVibratoOn.initWithLabels(VibratoOn, 0, "vibrato_on", "Off", "On", nullptr);
    frontVibratoError.init(VibratoError, 0.0f, 0.2f, 0.0f, "vibrato_error", DisplayKind::Position);
    frontVibratoDelay.init(VibratoDelay, 0.05f, 5.0f, 0.05f, "vibrato_delay", DisplayKind::SecondsOrZero);
    frontVibratoFade.init(VibratoFade, 0.05f, 5.0f, 0.05f, "vibrato_fade", DisplayKind::SecondsOrZero);
    frontVibratoRate.init(VibratoRate, 0.25f, 10.0f, 0.25f, "vibrato_rate", DisplayKind::Frequency);
    // Depths are in volts, so the upper limit of 0.16666667 is two semitones.
    frontVibratoModwheelDepth.init(VibratoMidiCCDepth, 0.0002f, 0.16666667f, 0.0002f,
                                   "vibrato_modwheel_depth", DisplayKind::Position);
    frontVibratoAmount.init(VibratoAmount, 0.0002f, 0.16666667f, 0.0002f, "vibrato_amount",
                            DisplayKind::Position);
    frontVibratoMidiCtrl.init(VibratoMidiCtrl, 0.0f, 127.0f, 1.0f, "vibrato_midi_ctrl",
                              DisplayKind::Position);
    frontDetune.init(Detune, -2.0f, 2.0f, 0.0f, "detune", DisplayKind::Position);
    frontFineTune.init(FineTune, -0.041666668f, 0.041666668f, 0.0f, "finetune", DisplayKind::Position);
    frontReady = true;
    // Each takes the place of the direct parameter with its id, keeping that entry's flags: the controller
    // number stays out of patch loads.
    for (int id = PitchBendRange; id <= FineTune; ++id)
        registerParameter(frontParameter(id), 0);
}

void MidiToCvBasicModule::parameterChanged(int id, int reason)
{
    // Until init has set up the front parameters, changes go straight to the direct converter.
    Parameter* front = frontReady ? frontParameter(id) : nullptr;
    if (front == nullptr)
    {
        DirectMidiToCvBasicModule::parameterChanged(id, reason);
        return;
    }
    Parameter* direct = directParameter(id);
    float value = front->getValue();
    // The amount is a smooth parameter, not a DirectParameter, so it must be handled before the
    // cast below. It glides to the new value over 50 milliseconds, and rendering reads the ramp
    // directly.
    if (id == VibratoAmount)
    {
        DirectSmoothParameter& amount = vibratoAmount;
        value = std::clamp(value, amount.min, amount.max);
        if (value != amount.ramp.target)
        {
            amount.ramp.rampLength = std::max(1, static_cast<int>(amount_ramp_seconds * sampleRate));
            amount.ramp.rampTo(value);
            amount.changed = true;
        }
        return;
    }
    DirectParameter& target = *static_cast<DirectParameter*>(direct);
    value = std::clamp(value, target.min, target.max);
    // Leaving early on an unchanged value avoids a new random draw for the vibrato rate.
    if (value == target.value)
        return;
    target.value = value;
    target.changed = true;
    // What the direct converter does for its own parameter (bend range, vibrato rate, spread, delay, fade,
    // wheel depth) must follow the front one too, or those settings would never take effect.
    DirectMidiToCvBasicModule::parameterChanged(id, reason);
}

// ---- one-sample pitch wheel ----

void OneSamplePitchWheelSource::init(std::istream&)
{
    position = 0.0f;
    // The range may be negative, which turns the bend direction around.
    direct_parameter_setup(pitchBendRange, PitchBendRange, "PitchBendRange", 1.0f, -direct_unbounded,
                           direct_unbounded);
    registerParameter(&pitchBendRange, 0);
    setIdleProcessing(true);
    markInputUsed(MidiIn);
}

void OneSamplePitchWheelSource::reset()
{
    position = 0.0f;
}

void OneSamplePitchWheelSource::process(int frames)
{
    float* out = getOutputBuffer(BendOut);
    // Starts from the position left by the previous block. Only sample 0 is ever written, so
    // readers must not use the rest of the buffer.
    write(out, 0, pitchBendRange.value / 12.0f * position);
    const MidiEventBuffer* in = getInputMidi(MidiIn);
    for (size_t i = 0; in != nullptr && i < in->count(); ++i)
    {
        const MidiEvent event = in->at(i);
        if (event.offset >= static_cast<uint32_t>(frames))
            break;
        if (event.kind() != 0 || (event.status & 0xF0) != 0xE0)
            continue;
        position = midi_bend_position(event.data1, event.data2);
        // A bend at offset 0 still reaches this block's sample; one at offset 10 is only stored
        // and appears in the next block. With a range of 2 and the wheel at the top, the value is
        // 0.167.
        if (event.offset == 0)
            write(out, 0, pitchBendRange.value / 12.0f * position);
    }
}
