/*
 * Renders two phase accumulators into a left and a right buffer, sample by sample, scaled by one
 * smoothed amount. Parameter changes land in parameterChanged, which turns them into the phases,
 * increments and shape of the two Channel records that process then plays. The left channel leads:
 * updateRight derives the right one from it, so left.increment and left.phase must be set before
 * that call. While synced to a host, process also refreshes both increments from the tempo at the
 * start of each block.
 */
#include "modules/voice_modulation/vn_stereo_lfo.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "modular/graph/sync_input_port.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/module.h"
#include "modular/registry/panel_layout.h"
#include "modules/voice_modulation/lfo_shapes.h"
#include "params/display_kind.h"

namespace
{
// These numbers are what Channel::shape holds and differ from the waveform menu's order: menu
// entry 0, "Sine", is shape 2. A new shape needs a case in shape_value and an entry in
// shape_of_waveform.
enum t_stereo_shape : int
{
    stereo_shape_square = 0,
    stereo_shape_triangle = 1,
    stereo_shape_sine = 2,
    stereo_shape_ramp_up = 3,
    stereo_shape_ramp_down = 4,
    stereo_shape_sample_hold = 5,
    stereo_shape_random_ramp = 6,
};

constexpr int mode_spin = 0;
// A menu index, tested before the translation to a shape number; the two merely coincide at 5
// here.
constexpr int sample_hold_waveform = 5;
// Sync lengths in bars of four beats, in the order of the "sync_rate" labels.
constexpr int sync_rate_count = 22;
const float bars_of_sync_rate[sync_rate_count] = {
    8.0f,         6.0f,    4.0f,         3.0f,     2.0f,         1.5f,      1.0f,        0.75f,
    0.5f,         0.375f,  1.0f / 3.0f,  0.3125f,  0.25f,        0.1875f,   1.0f / 6.0f, 0.125f,
    1.0f / 12.0f, 0.0625f, 1.0f / 24.0f, 0.03125f, 1.0f / 48.0f, 0.015625f,
};
// No channel moves more than half a cycle a sample, whatever tempo the host reports.
constexpr float largest_increment = 0.5f;
// Waveform index to shape number: "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down", "Sample and Hold",
// "Random Ramp".
constexpr int shape_of_waveform[] = {
    stereo_shape_sine,      stereo_shape_square,      stereo_shape_triangle,   stereo_shape_ramp_up,
    stereo_shape_ramp_down, stereo_shape_sample_hold, stereo_shape_random_ramp};

// Serves the sums that only grow past a cycle's end; into_cycle serves the Phase change, which
// also subtracts.
float below_one(float phase)
{
    return lfo_wrap_below_one(phase);
}

// Into [0, 1) from either side.
float into_cycle(float phase)
{
    return phase - std::floor(phase);
}

// Takes t as a fraction of the cycle. The square is low in the first half and high in the second,
// sample and hold ignores t, and any number without a case plays the sine.
float shape_value(const VnStereoLfoModule::Channel& channel, float t)
{
    switch (channel.shape)
    {
    case stereo_shape_square:
        return t >= 0.5f ? 1.0f : -1.0f;
    case stereo_shape_triangle:
        // The halves meet at the peak: t = 0.25 gives 0, and at t = 0.5 both formulas give 1.
        return t < 0.5f ? 4.0f * t - 1.0f : 3.0f - 4.0f * t;
    case stereo_shape_ramp_up:
        return 2.0f * t - 1.0f;
    case stereo_shape_ramp_down:
        return 2.0f * (1.0f - t) - 1.0f;
    case stereo_shape_sample_hold:
        return channel.random;
    case stereo_shape_random_ramp:
        // Slides from previousRandom at t = 0 towards random at the cycle's end. The old target
        // becomes the next starting point, so the line does not jump when the phase wraps.
        return (1.0f - t) * channel.previousRandom + channel.random * t;
    default:
        return lfo_sine(t);
    }
}

// The old value has to be saved before the new draw, or the random ramp would lose its starting
// point.
void draw_random(VnStereoLfoModule::Channel& channel)
{
    channel.previousRandom = channel.random;
    channel.random = lfo_random_half_open();
}

// Draws both ends of the first ramp, so that it does not start from the 0 of a new Channel.
void start_random(VnStereoLfoModule::Channel& channel)
{
    channel.previousRandom = lfo_random_half_open();
    channel.random = channel.previousRandom;
    channel.random = lfo_random_half_open();
}
} // namespace

void VnStereoLfoModule::init(std::istream&)
{
    onOff.init(OnOff, 1, "on_off", "Off", "On", nullptr);
    waveform.init(Waveform, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down",
                  "Sample and Hold", "Random Ramp", nullptr);
    rate.init(Rate, 0.01f, 10.0f, 2.0f, "rate", DisplayKind::Frequency);
    sync.init(Sync, 0, "sync", "Off", "On", nullptr);
    // The labels must stay in step with bars_of_sync_rate: default index 13 is "3/16" here and
    // 0.1875 there.
    syncRate.init(SyncRate, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1", "3/4", "1/2", "3/8", "1/3",
                  "5/16", "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24", "1/32", "1/48", "1/64",
                  nullptr);
    // The smoothing argument is the number of whole samples in a millisecond: 48 at 48000, 44 at
    // 44100.
    amount.init(Amount, 0.0f, 1.0f, 1.0f, static_cast<int>(static_cast<float>(sampleRate) / 1000.0f),
                "amount", DisplayKind::PlainAlso);
    stereoMode.init(StereoMode, 1, "stereo_mode", "Spin", "Phase", nullptr);
    relativeSpin.init(RelativeSpin, 0.0f, 1.0f, 0.5f, "relative_spin", DisplayKind::Percent);
    relativePhase.init(RelativePhase, 0.0f, 1.0f, 0.0f, "relative_phase", DisplayKind::Plain);
    phase.init(Phase, 0.0f, 1.0f, 0.0f, "phase", DisplayKind::Plain);
    hostWasPlaying = false;
    hostSync = nullptr;
    rateMultiplier = 1.0f;
    // Matched to the parameter before registration, so that the Phase change run there shifts the
    // left channel by nothing.
    lastPhaseValue = phase.value();
    for (Channel* channel : {&left, &right})
    {
        *channel = Channel();
        start_random(*channel);
    }
    // Registering runs each parameter's change, so the channels are ready first and a fresh module runs at
    // its default rate rather than standing still until the rate is moved.
    Parameter* parameters[] = {&onOff,  &waveform,   &rate,         &sync,          &syncRate,
                               &amount, &stereoMode, &relativeSpin, &relativePhase, &phase};
    for (Parameter* parameter : parameters)
        registerParameter(parameter, 0);
}

bool VnStereoLfoModule::synced() const
{
    return sync.getMidiValue() == 1;
}

// Needs hostSync to be set; callers check it. 240 is 60 seconds times four beats: at tempo 120,
// 48000 Hz and a quarter bar, 120 / (48000 * 240 * 0.25) is 1/24000, a cycle of half a second.
float VnStereoLfoModule::syncedIncrement() const
{
    const int index = std::clamp(syncRate.getMidiValue(), 0, sync_rate_count - 1);
    const float increment =
        hostSync->current.tempo / (static_cast<float>(sampleRate) * 240.0f * bars_of_sync_rate[index]);
    // A zero, negative or NaN result fails the comparison and stops the phase instead of reaching
    // the oscillators.
    return increment > 0.0f ? std::min(increment, largest_increment) : 0.0f;
}

// Puts the right channel where it would be had both started this left cycle together: with a spin
// of 0.5 and the left at 0.4, the right goes to 0.6.
void VnStereoLfoModule::spinRightPhase()
{
    right.phase = below_one((1.0f + relativeSpin.value()) * left.phase);
}

void VnStereoLfoModule::setFreeIncrement()
{
    left.increment = rate.value() / static_cast<float>(sampleRate);
}

// When the right follows, both its phase and increment are replaced. In free spin only the
// increment changes, so turning the spin knob causes no jump; a spin of 0.5 makes the right run
// 1.5 times as fast.
void VnStereoLfoModule::updateRight()
{
    if (synced() || stereoMode.getMidiValue() != mode_spin)
    {
        right.phase = below_one(left.phase + relativePhase.value());
        right.increment = left.increment;
    }
    else
        right.increment = (relativeSpin.value() + 1.0f) * left.increment;
}

void VnStereoLfoModule::parameterChanged(int id, int reason)
{
    switch (id)
    {
    case OnOff:
        // Only a message that switches the module on resets it; other causes of the change, such
        // as registration, do not.
        if (reason == parameter_messaged && onOff.getMidiValue() != 0)
            StandardModule::reset();
        break;
    case RelativePhase:
    case RelativeSpin:
        updateRight();
        break;
    case StereoMode:
        updateRight();
        if (stereoMode.getMidiValue() == mode_spin && !synced())
            spinRightPhase();
        break;
    case Phase:
        // Applies only the difference from the last setting, so a running cycle shifts instead of
        // restarting: at 0.9, a move from 0 to 0.25 gives 1.15, wrapped to 0.15. Lowering the knob
        // can go below 0, hence into_cycle.
        left.phase = into_cycle(left.phase - lastPhaseValue + phase.value());
        updateRight();
        lastPhaseValue = phase.value();
        break;
    case Sync:
        if (synced() && hostSync != nullptr)
            left.increment = syncedIncrement();
        else
        {
            setFreeIncrement();
            if (stereoMode.getMidiValue() == mode_spin)
                spinRightPhase();
        }
        updateRight();
        break;
    case Rate:
        // Ignored while synced; switching sync off calls setFreeIncrement, which picks up the rate
        // set meanwhile.
        if (!synced())
        {
            setFreeIncrement();
            updateRight();
        }
        break;
    case Waveform:
    {
        const int index =
            std::clamp(waveform.getMidiValue(), 0, static_cast<int>(std::size(shape_of_waveform)) - 1);
        left.shape = shape_of_waveform[index];
        right.shape = left.shape;
        // Sample and hold steps at double speed, so it draws twice per set cycle: 4 values a
        // second at 2 Hz.
        rateMultiplier = index == sample_hold_waveform ? 2.0f : 1.0f;
        break;
    }
    // Amount and SyncRate need no case, because process reads the first at each sample and the
    // second at each synced block.
    default:
        break;
    }
}

void VnStereoLfoModule::reset()
{
    StandardModule::reset();
}

int VnStereoLfoModule::getCapability(int code)
{
    return code == host_sync ? 1 : 0;
}

bool VnStereoLfoModule::setCapability(int code, va_list* arguments)
{
    // The pointer is borrowed and read at every synced block, so the port must outlive that use.
    // The caller must pass exactly this pointer type, as va_arg cannot check it.
    if (code == host_sync)
        hostSync = va_arg(*arguments, CSyncInputPort*);
    return false;
}

void VnStereoLfoModule::process(int frames)
{
    float* leftOut = getOutputBuffer(LeftOut);
    float* rightOut = getOutputBuffer(RightOut);
    if (leftOut == nullptr || rightOut == nullptr || frames <= 0)
        return;
    // Both phases stand still while the module is off and go on from there afterwards.
    if (onOff.getMidiValue() == 0)
    {
        std::fill(leftOut, leftOut + frames, 0.0f);
        std::fill(rightOut, rightOut + frames, 0.0f);
        return;
    }
    if (synced() && hostSync != nullptr)
    {
        const bool playing = hostSync->current.playing;
        // Only the change from stopped to playing realigns the phases, so the cycle begins with
        // the host's transport and then runs on.
        if (playing && !hostWasPlaying)
        {
            left.phase = phase.value();
            right.phase = below_one(phase.value() + relativePhase.value());
        }
        hostWasPlaying = playing;
        left.increment = syncedIncrement();
        right.increment = left.increment;
    }
    const bool rightFollows = synced() || stereoMode.getMidiValue() != mode_spin;
    for (int i = 0; i < frames; ++i)
    {
        // A fractional position far past 127 stores an amount far past 1: the output uses it within 0..1.
        const float stored = amount.holder.current;
        // NaN is the one value unequal to itself; it gives silence.
        const float level = stored == stored ? std::min(std::max(stored, 0.0f), 1.0f) : 0.0f;
        // Left goes first, so that a right channel wrapping in the same sample copies the value
        // just drawn.
        for (int side = 0; side < 2; ++side)
        {
            Channel& channel = side == 0 ? left : right;
            const float t = channel.phase;
            const float value = shape_value(channel, t);
            channel.lastPhase = t;
            (side == 0 ? leftOut : rightOut)[i] = level * value;
            channel.phase = t + channel.increment * rateMultiplier;
            if (channel.phase >= 1.0f)
            {
                // A following right channel takes over the left's random value, which gives both
                // sides the same sequence; in free spin it draws its own.
                if (side == 1 && rightFollows)
                {
                    channel.previousRandom = channel.random;
                    channel.random = left.random;
                }
                else
                    draw_random(channel);
                channel.phase = below_one(channel.phase);
            }
        }
        // Advanced once per frame, after both sides, so left and right share one level.
        amount.tick();
    }
}

namespace
{
const char* const vn_stereo_lfo_outlets[] = {"Left LFO Signal", "Right LFO Signal"};
// Each LABEL row names the control in the row before it.
const t_panel_row vn_stereo_lfo_rows[] = {
    {"MINI_ROUNDED_BUTTON", 200, -11, 2, VnStereoLfoModule::OnOff, nullptr},
    {"TEXT_DROP_DOWN", 10, 10, 12, VnStereoLfoModule::Waveform, "74"},
    {"SMALL_BLACK_KNOB", 95, 6, 127, VnStereoLfoModule::Amount, nullptr},
    {"LABEL", 0, 0, 0, 0, "Amount"},
    {"TEXT_DROP_DOWN", 10, 45, 12, VnStereoLfoModule::SyncRate, "32"},
    {"LABEL", 0, 0, 0, 0, "Sync Rate"},
    {"SMALL_BLACK_KNOB", 140, 6, 127, VnStereoLfoModule::Phase, nullptr},
    {"LABEL", 0, 0, 0, 0, "Phase"},
    {"TEXT_DROP_DOWN", 50, 45, 12, VnStereoLfoModule::Sync, "32"},
    {"LABEL", 0, 0, 0, 0, "Sync"},
    {"SMALL_BLACK_KNOB", 185, 6, 127, VnStereoLfoModule::Rate, nullptr},
    {"LABEL", 0, 0, 0, 0, "Rate"},
    {"TEXT_DROP_DOWN", 90, 45, 12, VnStereoLfoModule::StereoMode, "32"},
    {"LABEL", 0, 0, 0, 0, "Stereo Mode"},
    {"SMALL_BLACK_KNOB", 140, 50, 127, VnStereoLfoModule::RelativePhase, nullptr},
    {"LABEL", 0, 0, 0, 0, "Relative Phase"},
    {"SMALL_BLACK_KNOB", 185, 50, 127, VnStereoLfoModule::RelativeSpin, nullptr},
    {"LABEL", 0, 0, 0, 0, "Relative Spin"},
};

std::string vn_stereo_lfo_panel()
{
    return panel_layout_text(230, vn_stereo_lfo_rows, {21, false, 3, 3, "\n", 4, 12});
}
} // namespace

// The extern declaration in the header gives this constant external linkage, which lets the
// family's class table take its address.
const t_class_type_entry vn_stereo_lfo_entry = {
    "Vantree Stereo LFO",
    "Vantree Stero LFO",
    "{{\\b Vantree Stereo LFO} \\par For Dalvo. \\par} ",
    {},
    {},
    vn_stereo_lfo_outlets,
    {},
    vn_stereo_lfo_panel,
};
