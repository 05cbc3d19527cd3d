/*
 * Runs a mono signal through a delay ring and a fixed filter chain, and writes two outputs.
 * stepCabinet feeds the ring with the inverted input, adds the box echo and filters the sum;
 * process then reads four taps from the same ring and blends them in by the airMix gains. The read
 * and write indices advance together, one step a sample, so their distances set in init are the
 * delays. init must come before process, since it places the indices and designs the filters.
 */
#include "modules/amp/guitar_cabinet.h"

#include <algorithm>
#include <cmath>

#include "modular/records/class_parameters.h"

namespace
{
// The ring size, 4096, is a power of two, so masking wraps an index at both ends, negative ones
// included.
constexpr int ring_mask = GuitarCabinetModule::ring_size - 1;
// The reflection delays in seconds: the box, then the four taps.
constexpr double box_delay = 0.002;
constexpr double tap_delays[GuitarCabinetModule::tap_count] = {0.007, 0.008, 0.009, 0.01};
// Tap weights of the two outputs, for the 7, 8, 9 and 10 ms reflections.
constexpr float weights1[] = {0.9058469f, 0.7501478f, 0.9313345f, 0.6578631f};
// The first output leans on the 7 and 9 ms taps, this one on those of 8 and 10 ms.
constexpr float weights2[] = {0.7861011f, 0.92657757f, 0.7406791f, 0.9634084f};

// A delay the ring can hold.
int ring_delay(double seconds, float fs)
{
    // Rounds down to whole samples: 0.002 s at 44100 Hz is 88.2, hence 88. The cap of 4095 keeps a
    // very high rate from wrapping past the ring.
    const double samples = std::trunc(static_cast<double>(fs) * seconds);
    return static_cast<int>(std::min(samples, static_cast<double>(ring_mask)));
}
} // namespace

void GuitarCabinetModule::init(std::istream& /*arguments*/)
{
    const float fs = static_cast<float>(sampleRate);
    for (SmoothBiquad* stage :
         {&boxLowPass, &highPass2, &highPass1, &lowPasses[0], &lowPasses[1], &lowPasses[2], &lowPasses[3]})
        stage->sampleRate = fs;
    // Angles of 600, 151 and 4300 Hz.
    boxLowPass.setNow(design_one_pole_low_pass(3769.9114f / fs), true);
    // The flag is true for the first-order designs, the ones stepCabinet runs with stepFirstOrder.
    highPass2.setNow(design_high_pass(948.761f / fs, 0.337984f), false);
    highPass1.setNow(design_first_order_high_pass(948.761f / fs), true);
    for (SmoothBiquad& lowPass : lowPasses)
        lowPass.setNow(design_low_pass(27017.697f / fs, 0.44251f), false);
    boxRead = (write - ring_delay(box_delay, fs)) & ring_mask;
    for (int k = 0; k < tap_count; ++k)
        tapRead[k] = -ring_delay(tap_delays[k], fs) & ring_mask;
    onOff.initWithLabels(OnOff, 1, "OnOff", "Off", "On", nullptr);
    airMix.init(AirMix, 0.0f, 1.0f, std::max(1, static_cast<int>(sampleRate / 1000)), "AirMix");
    register_parameters(*this, {&onOff, &airMix});
}

float GuitarCabinetModule::stepCabinet(float x)
{
    // The box echo is read before the new sample is written, and the taps in process after it.
    const float d = ring[boxRead];
    ring[write] = -x;
    boxRead = (boxRead + 1) & ring_mask;
    write = (write + 1) & ring_mask;
    const float b = boxLowPass.stepFirstOrder(d);
    float y = highPass2.stepSecondOrder(highPass1.stepFirstOrder(x + 0.5f * b));
    for (SmoothBiquad& lowPass : lowPasses)
        y = lowPass.stepSecondOrder(y);
    return y;
}

void GuitarCabinetModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out1 = getOutputBuffer(FirstOut);
    float* out2 = getOutputBuffer(SecondOut);
    if (in == nullptr || out1 == nullptr || out2 == nullptr)
        return;
    if (onOff.getMidiValue() == 0)
    {
        std::copy(in, in + frames, out1);
        std::copy(in, in + frames, out2);
        return;
    }
    t_smooth_var& dry = airMix.firstGain;
    t_smooth_var& wet = airMix.secondGain;
    // With the mix at zero and both ramps at rest the taps add nothing, but their indices still
    // advance below to keep their distance from write.
    const bool skipped = airMix.mix == 0.0f && dry.stepsLeft == 0 && wet.stepsLeft == 0;
    for (int i = 0; i < frames; ++i)
    {
        const float y = stepCabinet(in[i]);
        float t[tap_count];
        for (int k = 0; k < tap_count; ++k)
        {
            t[k] = ring[tapRead[k]];
            tapRead[k] = (tapRead[k] + 1) & ring_mask;
        }
        if (skipped)
        {
            out1[i] = y;
            out2[i] = y;
        }
        else
        {
            const float r1 =
                weights1[0] * t[0] + weights1[1] * t[1] + weights1[2] * t[2] + weights1[3] * t[3];
            const float r2 =
                weights2[0] * t[0] + weights2[1] * t[1] + weights2[2] * t[2] + weights2[3] * t[3];
            out1[i] = (0.5f * r1 + y) * wet.current + dry.current * y;
            out2[i] = (0.5f * r2 + y) * wet.current + dry.current * y;
        }
        for (t_smooth_var* ramp : smoothVars)
            ramp->tick();
    }
}

void GuitarCabinetModule::reset()
{
    for (SmoothBiquad* stage :
         {&boxLowPass, &highPass2, &highPass1, &lowPasses[0], &lowPasses[1], &lowPasses[2], &lowPasses[3]})
    {
        stage->snap();
        stage->clear();
    }
    // The indices stay where they are, as only their distances matter.
    std::fill(std::begin(ring), std::end(ring), 0.0f);
}
