/*
 * Runs a signal through a low-pass and then a high-pass, and blends the result with the dry input
 * while the filter is being switched. design derives both stages from the centre and the width
 * whenever either changes. parameterChanged sets isOn, isFading and onOffGain, from which process
 * chooses between copying, filtering and blending.
 */
#include "modules/modal/hollin_filter.h"

#include <algorithm>

#include "modular/dsp/fast_exp2.h"
#include "modular/records/class_parameters.h"
#include "params/display_kind.h"

namespace
{
constexpr float lowest_edge = 50.0f;
constexpr float highest_edge = 18000.0f;
constexpr float butterworth = 0.7072136f;
constexpr float high_a0 = 1.218541f;
constexpr float high_a2 = 0.781459f;
} // namespace

void HollinFilter::init(std::istream&)
{
    const float rate = static_cast<float>(sampleRate);
    lowPassStage.init(rate);
    highPassStage.init(rate);
    onOffGain.setNow(1.0f, static_cast<int32_t>(sampleRate / 100));
    isOn = true;
    isFading = false;
    onOff.init(OnOff, 0.0f, 1.0f, 1.0f, "on_off", DisplayKind::Switch);
    midFreq.init(MidFreq, 50.0f, 18000.0f, 1000.0f, "mid_freq", DisplayKind::Frequency);
    bandwidth.init(Bandwidth, 0.5f, 9.0f, 1.0f, "bandwidth", DisplayKind::PlainAlso);
    // Each registration designs the filter from the values registered so far, so a new filter passes its
    // default band rather than the silence of its blank coefficients.
    register_parameters(*this, {&onOff, &midFreq, &bandwidth});
}

void HollinFilter::design(bool glide)
{
    // A bandwidth of 2 gives h = 2, so a centre of 1000 Hz yields edges at 500 and 2000 Hz; at
    // 18000 Hz the upper edge is held at 18000 and the lower is 9000.
    const float h = fast_exp2(bandwidth.value() * 0.5f);
    const float mid = midFreq.value();
    const float upper = std::min(std::max(mid * h, lowest_edge), highest_edge);
    const float lower = std::min(std::max(mid / h, lowest_edge), highest_edge);
    const t_biquad_angle up = ramped_biquad_angle(upper, lowPassStage.sampleRate);
    const t_biquad_angle low = ramped_biquad_angle(lower, highPassStage.sampleRate);
    aim_low_pass(lowPassStage, up, up.s * butterworth, high_a0, high_a2);
    aim_high_pass(highPassStage, low, low.s * butterworth, high_a0, high_a2);
    if (!glide)
    {
        lowPassStage.settle();
        highPassStage.settle();
    }
}

void HollinFilter::parameterChanged(int id, int reason)
{
    if (id == MidFreq || id == Bandwidth)
    {
        design(reason == 2);
        return;
    }
    if (id != OnOff)
        return;
    const bool on = onOff.value() >= 0.5f;
    if (reason == 2)
    {
        // A repeated message for the current state must not start another fade.
        if (on == isOn)
            return;
        onOffGain.rampTo(on ? 1.0f : 0.0f);
        isOn = on;
        isFading = true;
        return;
    }
    onOffGain.setNow(on ? 1.0f : 0.0f);
    isOn = on;
    isFading = false;
}

void HollinFilter::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr)
        return;
    const bool on = isOn;
    const bool fading = isFading;
    if (!on && !fading)
    {
        std::copy(in, in + frames, out);
        return;
    }
    // The blend below still needs the dry signal after out has been filled, so in and out have to
    // be different buffers.
    for (int i = 0; i < frames; ++i)
        out[i] = highPassStage.filter(lowPassStage.filter(in[i]));
    if (on && !fading)
        return;
    for (int i = 0; i < frames; ++i)
    {
        const float g = onOffGain.current;
        out[i] = (1.0f - g) * in[i] + g * out[i];
        onOffGain.tick();
    }
    // Tested only after the block: frames left over once the gain arrives are blended at exactly 0
    // or 1, which is already pure dry or pure filtered signal.
    if (onOffGain.current == onOffGain.target)
        isFading = false;
}
