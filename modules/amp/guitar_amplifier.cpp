/*
 * Models an amplifier with two channels that share the equalizer, the power tube and the output DC
 * block, and runs each block through one of them. init designs all the filters; parameterChanged
 * later redesigns or re-aims just what a parameter governs, at once or as a glide depending on the
 * reason. process cuts a block into chunks of at most max_chunk frames, and the channel functions
 * pass each chunk back and forth between two scratch buffers, since a tube reads one and writes
 * the other. Filter and glide state carries over from chunk to chunk.
 */
#include "modules/amp/guitar_amplifier.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "modular/dsp/bounded_value.h"
#include "modular/records/class_parameters.h"

namespace
{
// Fed to three of the tubes so that their curves bend asymmetrically.
constexpr float tube_offset = 0.017f;
// As levels, about -10 dB here and +3 dB for the shelf below.
constexpr float channel2_input_gain = 0.316228f;
constexpr float bite_shelf_gain = 1.414214f;
// 1/(2Q) for Q 0.4563, 0.707 and 0.827.
constexpr float bite_k = 1.0956935f;
constexpr float q707_k = 0.7072136f;
constexpr float body_k = 0.6045949f;

// Limits the value, then converts it: 20 dB gives 10, -12 dB about 0.25. The limits that callers
// pass repeat the ranges set in init, so the two must change together.
float decibels(const LinearIntParameter& p, float lowest, float highest)
{
    return static_cast<float>(std::pow(10.0, value_within(p.getValue(), lowest, highest) / 20.0));
}

// Without `now` the stage glides to the design and keeps its history, so a change during playing
// stays smooth. With it, snap follows glideTo so that it lands on the new design, and clear drops
// what was filtered under the old one.
void take(SmoothBiquad& stage, const t_biquad_design& design, bool firstOrder, bool now)
{
    stage.glideTo(design, firstOrder);
    if (!now)
        return;
    stage.snap();
    stage.clear();
}

void snap_and_clear(std::initializer_list<SmoothBiquad*> stages)
{
    for (SmoothBiquad* stage : stages)
    {
        stage->snap();
        stage->clear();
    }
}

void take_gain(SmoothVar& glide, float gain, bool now)
{
    if (now)
        glide.setNow(gain);
    else
        glide.rampTo(gain);
}

// x = x * gain + offset, the glide contributing its current value and stepping once per sample.
void gain_stage(SmoothVar& glide, float* x, int frames, float scale, float offset)
{
    for (int i = 0; i < frames; ++i)
    {
        // The offset comes after the gain, so the bias a tube receives does not move with the
        // drive or level.
        x[i] = x[i] * glide.current * scale + offset;
        glide.tick();
    }
}

} // namespace

GuitarAmplifierModule::GuitarAmplifierModule()
    : tube1(7, 1), tube2(7, 1), softTube2(-0.15f, -1.0f, 0.15f, 1.0f), powerTube(7, 1)
{
}

void GuitarAmplifierModule::init(std::istream& /*arguments*/)
{
    onOff.initWithLabels(OnOff, 1, "OnOff", "Off", "On", nullptr);
    channel.initWithLabels(Channel, 0, "Channel", "Channel 1", "Channel 2", nullptr);
    bite.initWithLabels(Bite, 1, "Channel1Bite", "Off", "On", nullptr);
    drive1Db.init(Drive1, "Channel1Drive", -10.0f, 30.0f, 0.0f);
    punchDb.init(Punch, "Channel1Punch", -12.0f, 12.0f, -10.0f);
    level1Db.init(Level1, "Channel1Level", -20.0f, 10.0f, 0.0f);
    drive2Db.init(Drive2, "Channel2Drive", 0.0f, 60.0f, 20.0f);
    growlDb.init(Growl, "Channel2Growl", -12.0f, 12.0f, 0.0f);
    level2Db.init(Level2, "Channel2Level", -60.0f, 0.0f, 0.0f);
    eqLowDb.init(EqLow, "EqLow", -18.0f, 18.0f, 0.0f);
    eqHighDb.init(EqHigh, "EqHigh", -18.0f, 18.0f, 0.0f);
    const float fs = static_cast<float>(sampleRate);
    // The rates come before the designs, because designPunch, designGrowl and the two equalizer
    // designs read theirs from the stage.
    for (SmoothBiquad* stage :
         {&biteHighPass, &biteLowCut, &biteShelf, &punchPeak, &dcBlock1, &inputHighPass2, &dcBlock2,
          &growlLow, &growlHigh, &bodyPeak, &outputDcBlock, &eqLow, &eqHigh})
        stage->sampleRate = fs;
    // 20 Hz, low enough to spare the guitar's range, for the three stages that take out the DC
    // left behind by the biased tubes.
    const float dc_omega = biquad_angle(20.0f, fs);
    take(biteHighPass, design_high_pass(biquad_angle(125.0f, fs), bite_k), false, true);
    take(biteLowCut, design_first_order_high_pass(biquad_angle(125.0f, fs)), true, true);
    take(biteShelf, design_first_order_high_shelf(biquad_angle(700.0f, fs), bite_shelf_gain), true, true);
    take(dcBlock1, design_first_order_high_pass(dc_omega), true, true);
    take(inputHighPass2, design_high_pass(biquad_angle(500.0f, fs), q707_k), false, true);
    take(dcBlock2, design_first_order_high_pass(dc_omega), true, true);
    take(bodyPeak,
         design_peak(biquad_angle(125.0f, fs), static_cast<float>(std::pow(10.0, 15.0 / 20.0)), body_k),
         false, true);
    take(outputDcBlock, design_first_order_high_pass(dc_omega), true, true);
    // These four read parameters, so they must come after the init calls above.
    designPunch(true);
    designGrowl(true);
    designEqLow(true);
    designEqHigh(true);
    // One millisecond in samples, 44 at a rate of 44100, and at least one at rates below 1000. The
    // starting gains below match the parameters' defaults: 0 dB is 1, and the 20 dB of drive2Db is
    // 10.
    const int ramp = std::max(1, static_cast<int>(sampleRate / 1000));
    drive1.setNow(1.0f, ramp);
    level1.setNow(1.0f, ramp);
    drive2.setNow(10.0f, ramp);
    level2.setNow(1.0f, ramp);

    register_parameters(*this, {&onOff, &channel, &bite, &drive1Db, &punchDb, &level1Db, &drive2Db, &growlDb,
                                &level2Db, &eqLowDb, &eqHighDb});
}

void GuitarAmplifierModule::designPunch(bool now)
{
    take(punchPeak,
         design_peak(biquad_angle(700.0f, punchPeak.sampleRate), decibels(punchDb, -12.0f, 12.0f), q707_k),
         false, now);
}

// One parameter sets both shelves: 12 dB raises bass and treble by a factor of about 3.98, while
// -12 dB cuts the bass to 0.25 and leaves the treble at 1.
void GuitarAmplifierModule::designGrowl(bool now)
{
    const float gain = decibels(growlDb, -12.0f, 12.0f);
    take(growlLow, design_first_order_low_shelf(biquad_angle(125.0f, growlLow.sampleRate), gain), true, now);
    // The treble side only ever boosts.
    take(growlHigh,
         design_first_order_high_shelf(biquad_angle(3200.0f, growlHigh.sampleRate), std::max(gain, 1.0f)),
         true, now);
}

void GuitarAmplifierModule::designEqLow(bool now)
{
    take(eqLow,
         design_first_order_low_shelf(biquad_angle(125.0f, eqLow.sampleRate),
                                      decibels(eqLowDb, -18.0f, 18.0f)),
         true, now);
}

void GuitarAmplifierModule::designEqHigh(bool now)
{
    take(eqHigh,
         design_first_order_high_shelf(biquad_angle(3200.0f, eqHigh.sampleRate),
                                       decibels(eqHighDb, -18.0f, 18.0f)),
         true, now);
}

void GuitarAmplifierModule::parameterChanged(int id, int reason)
{
    // Only a message glides; a change for any other reason takes effect at once.
    const bool now = reason != parameter_messaged;
    switch (id)
    {
    case OnOff:
    case Channel:
        // Both parameters change which stages run, so the ones about to be used start with empty
        // histories and settled gains.
        reset();
        break;
    case Drive1:
        take_gain(drive1, decibels(drive1Db, -10.0f, 30.0f), now);
        break;
    case Level1:
        take_gain(level1, decibels(level1Db, -20.0f, 10.0f), now);
        break;
    case Drive2:
        take_gain(drive2, decibels(drive2Db, 0.0f, 60.0f), now);
        break;
    case Level2:
        take_gain(level2, decibels(level2Db, -60.0f, 0.0f), now);
        break;
    case Punch:
        designPunch(now);
        break;
    case Growl:
        designGrowl(now);
        break;
    case EqLow:
        designEqLow(now);
        break;
    case EqHigh:
        designEqHigh(now);
        break;
    default:
        // Bite ends up here: runChannel1 reads it afresh for each chunk, so there is nothing to
        // prepare.
        break;
    }
}

// Works on the chosen channel's own stages and the shared equalizer. The other channel's turn
// comes when a Channel change leads back here.
void GuitarAmplifierModule::reset()
{
    if (channel2())
    {
        snap_and_clear({&inputHighPass2, &growlLow, &growlHigh, &bodyPeak});
        drive2.snapToTarget();
        level2.snapToTarget();
    }
    else
    {
        snap_and_clear({&biteHighPass, &biteLowCut, &biteShelf, &punchPeak});
        drive1.snapToTarget();
        level1.snapToTarget();
    }
    snap_and_clear({&eqLow, &eqHigh});
}

void GuitarAmplifierModule::runChannel1(const float* in, float* out, int frames)
{
    float* a = scratchA;
    float* b = scratchB;
    std::copy(in, in + frames, a);
    if (bite.getMidiValue() > 0)
    {
        biteHighPass.runSecondOrder(a, frames);
        biteLowCut.runFirstOrder(a, frames);
        biteShelf.runFirstOrder(a, frames);
    }
    punchPeak.runSecondOrder(a, frames);
    gain_stage(drive1, a, frames, 1.0f, tube_offset);
    tube1.process(a, b, static_cast<unsigned>(frames));
    // The tube's bias comes out as DC. Removing it before level1 keeps the level from scaling it,
    // and gain_stage then adds a fresh offset for the power tube.
    dcBlock1.runFirstOrder(b, frames);
    gain_stage(level1, b, frames, 1.0f, tube_offset);
    powerTube.process(b, a, static_cast<unsigned>(frames));
    outputDcBlock.runFirstOrder(a, frames);
    eqLow.runFirstOrder(a, frames);
    eqHigh.runFirstOrder(a, frames);
    std::copy(a, a + frames, out);
}

// Here the equalizer sits ahead of the power tube, so its boosts also drive that tube harder; in
// channel 1 it follows the tube. Three tube passes, a to b to a to b, leave the result in b.
void GuitarAmplifierModule::runChannel2(const float* in, float* out, int frames)
{
    float* a = scratchA;
    float* b = scratchB;
    std::copy(in, in + frames, a);
    inputHighPass2.runSecondOrder(a, frames);
    for (int i = 0; i < frames; ++i)
        a[i] = a[i] * channel2_input_gain + tube_offset;
    tube2.process(a, b, static_cast<unsigned>(frames));
    dcBlock2.runFirstOrder(b, frames);
    // With drive2 at its default of 10, the extra 10 makes a factor of 100, or 40 dB, into the
    // soft tube; the top of the range, 60 dB, makes 10000.
    gain_stage(drive2, b, frames, 10.0f, 0.0f);
    softTube2.process(b, a, static_cast<unsigned>(frames));
    gain_stage(level2, a, frames, 1.0f, 0.0f);
    growlLow.runFirstOrder(a, frames);
    growlHigh.runFirstOrder(a, frames);
    bodyPeak.runSecondOrder(a, frames);
    eqLow.runFirstOrder(a, frames);
    eqHigh.runFirstOrder(a, frames);
    // Added last, because the shelves and the body peak would otherwise scale the offset along
    // with the signal.
    for (int i = 0; i < frames; ++i)
        a[i] += tube_offset;
    powerTube.process(a, b, static_cast<unsigned>(frames));
    outputDcBlock.runFirstOrder(b, frames);
    std::copy(b, b + frames, out);
}

void GuitarAmplifierModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr || frames <= 0)
        return;
    // Switched off, the module passes its input through unchanged instead of falling silent.
    if (onOff.getMidiValue() == 0)
    {
        std::copy(in, in + frames, out);
        return;
    }
    // Read once, so all chunks of one call run the same channel.
    const bool second = channel2();
    for (int done = 0; done < frames; done += max_chunk)
    {
        const int n = std::min(max_chunk, frames - done);
        if (second)
            runChannel2(in + done, out + done, n);
        else
            runChannel1(in + done, out + done, n);
    }
}
