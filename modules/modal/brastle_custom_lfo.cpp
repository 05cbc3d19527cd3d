/*
 * Generates a low-frequency waveform from a phase that runs through 0..1, adding an increment per
 * sample. parameterChanged sets that increment from the free rate, while process replaces it every
 * block when sync is on and a source is connected. Gate edges and transport starts move the phase
 * back to the offset, and each wrap or gate retrigger draws a new random value for the two random
 * shapes. The gate and transport memos live in the object, so edges are also found across block
 * boundaries.
 */
#include "modules/modal/brastle_custom_lfo.h"

#include <algorithm>
#include <cmath>

#include "modular/dsp/fast_exp2.h"
#include "modular/graph/sync_input_port.h"
#include "modular/records/class_module_bridge.h"
#include "modular/records/class_parameters.h"
#include "modular/records/module.h"
#include "params/display_kind.h"

const float BrastleCustomLfoModule::syncRateWholeNotes[syncRateCount] = {
    8.0f,       6.0f,    4.0f,       3.0f,     2.0f,       1.5f,      1.0f,       0.75f,
    0.5f,       0.375f,  0.3333333f, 0.3125f,  0.25f,      0.1875f,   0.1666667f, 0.125f,
    0.0833333f, 0.0625f, 0.0416667f, 0.03125f, 0.0208333f, 0.015625f,
};

namespace
{
// Shape codes by waveform label index.
constexpr int shape_of_label[7] = {2, 0, 1, 3, 4, 5, 6};
constexpr int sample_and_hold = 5;

// The fraction of x in 0 <= result < 1; any phase a message or a patch stores lands there in one step
// (counting down by ones never ends once x is past 2^24).
float below_one(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    const float wrapped = x - std::floor(x);
    // A tiny negative x such as -1e-9 rounds to exactly 1.0 in the subtraction above, which would
    // break the range, so it becomes 0.
    return wrapped < 1.0f ? wrapped : 0.0f;
}
} // namespace

float BrastleCustomLfoModule::drawRandom()
{
    const double r = modal_random_next(random) * (1.0 / 32768.0) * 2.0 - 1.0;
    return static_cast<float>(r);
}

void BrastleCustomLfoModule::newRandom()
{
    // The old target becomes the start of the next ramp, so the Random Ramp shape joins without a
    // jump when the phase wraps.
    previousRandom = currentRandom;
    currentRandom = drawRandom();
}

void BrastleCustomLfoModule::init(std::istream&)
{
    onOff.init(OnOff, 1, "on_off", "Off", "On", nullptr);
    waveform.init(Waveform, 0, "waveform", "Sine", "Square", "Triangle", "Ramp Up", "Ramp Down",
                  "Sample and Hold", "Random Ramp", nullptr);
    rate.init(Rate, 0.01f, 10.0f, 2.0f, "rate", DisplayKind::Frequency);
    sync.init(Sync, 0, "sync", "Off", "On", nullptr);
    syncRate.init(SyncRate, 13, "sync_rate", "8", "6", "4", "3", "2", "1.5", "1", "3/4", "1/2", "3/8", "1/3",
                  "5/16", "1/4", "3/16", "1/6", "1/8", "1/12", "1/16", "1/24", "1/32", "1/48", "1/64",
                  nullptr);
    amount.init(Amount, 0.0f, 1.0f, 1.0f, static_cast<int>(sampleRate / 1000), "amount",
                DisplayKind::GainDecibelsOrOff);
    phaseOffset.init(PhaseOffset, 0.0f, 1.0f, 0.0f, "phase", DisplayKind::Plain);
    retrig.init(Retrig, 1, "retrig", "Off", "On", nullptr);

    phase = phaseOffset.value();
    increment = 0.0f;
    shape = 2;
    rateMultiplier = 1.0f;
    modal_random_seed(random, 1);
    previousRandom = drawRandom();
    currentRandom = drawRandom();
    previousPhaseParameter = phaseOffset.value();
    gateMemo = false;
    playingMemo = false;
    syncSource = nullptr;

    register_parameters(*this, {&onOff, &waveform, &rate, &sync, &syncRate, &amount, &phaseOffset, &retrig});
}

float BrastleCustomLfoModule::syncedIncrement() const
{
    const int index = std::min(std::max(static_cast<int>(syncRate.value()), 0), syncRateCount - 1);
    // A whole note lasts 240 / tempo seconds. At tempo 120 and 48000 Hz, index 12 (a quarter note)
    // gives 120 / (48000 * 240 * 0.25), about 0.0000417 per sample or 2 Hz.
    return syncSource->current.tempo / (static_cast<float>(sampleRate) * 240.0f * syncRateWholeNotes[index]);
}

float BrastleCustomLfoModule::waveAt(float x) const
{
    switch (shape)
    {
    case 0:
        return x >= 0.5f ? 1.0f : -1.0f;
    case 1:
        return x < 0.5f ? (x / 0.5f) * 2.0f - 1.0f : (0.5f - x) * 2.0f / 0.5f + 1.0f;
    case 3:
        return 2.0f * x - 1.0f;
    case 4:
        return (1.0f - x) * 2.0f - 1.0f;
    case 5:
        return currentRandom;
    case 6:
        return (1.0f - x) * previousRandom + x * currentRandom;
    default:
    {
        // A fifth-degree polynomial stands in for the sine: it gives about 0 at x = 0, 0.5 and 1,
        // about 1 at 0.25 and about -1 at 0.75.
        const float x2 = x * x;
        const float x3 = x2 * x;
        return 6.094263f * x + 6.094263f * x2 - 85.31969f * x3 + 121.88526f * x2 * x2 - 48.754105f * x3 * x2;
    }
    }
}

void BrastleCustomLfoModule::process(int frames)
{
    float* out = getOutputBuffer(SignalOut);
    const float* gate = getInputBuffer(GateIn);
    const float* level = getInputBuffer(LevelIn);
    const float* speed = getInputBuffer(SpeedIn);
    if (out == nullptr || gate == nullptr || level == nullptr || speed == nullptr || frames <= 0)
        return;
    // While off, the phase, the gate memo and the smoothing of amount all stand still.
    if (onOff.value() <= 0.0f)
    {
        std::fill(out, out + frames, 0.0f);
        return;
    }
    float a = fast_exp2(level[0]);
    float b = fast_exp2(speed[0]);
    if (sync.value() == 1.0f && syncSource != nullptr)
    {
        if (!playingMemo && syncSource->current.playing)
            phase = below_one(phaseOffset.value());
        playingMemo = syncSource->current.playing;
        // Recomputed every block, so tempo and SyncRate changes take effect here; parameterChanged
        // has no case for SyncRate.
        increment = syncedIncrement();
    }
    const float rate = static_cast<float>(sampleRate);
    const float fastest = 10.0f / rate;
    for (int i = 0; i < frames; ++i)
    {
        const bool g = gate[i] > 0.5f;
        if (g && !gateMemo && retrig.value() != 0.0f)
        {
            phase = below_one(phaseOffset.value());
            newRandom();
        }
        if (i > 0 && level[i] != level[i - 1])
            a = fast_exp2(level[i]);
        if (i > 0 && speed[i] != speed[i - 1])
            b = fast_exp2(speed[i]);
        gateMemo = g;
        const float d = waveAt(phase);
        out[i] = std::min(std::max(amount.value() * d * a, -1.0f), 1.0f);
        // The 10 Hz cap comes before the multiplier, so Sample and Hold can still draw twice per
        // cycle at the fastest rate.
        const float delta = std::min(increment * b, fastest) * rateMultiplier;
        phase += std::min(delta, 0.5f);
        // Written as a negation so that a NaN phase also enters the branch and restarts from 0.
        if (!(phase < 1.0f))
        {
            newRandom();
            phase = below_one(phase == phase ? phase : 0.0f);
        }
        amount.tick();
    }
}

void BrastleCustomLfoModule::parameterChanged(int id, int reason)
{
    switch (id)
    {
    case OnOff:
        // amount does not tick while the module is off, so without the snap a change made
        // meanwhile would be heard as a ramp after switching on.
        if (reason == 2 && onOff.value() > 0.0f)
            amount.snapToTarget();
        break;
    case Retrig:
        if (retrig.value() == 0.0f && record != nullptr)
            for (const t_voice_node* node = record->voices; node != nullptr; node = node->next)
                if (node->voice != nullptr && node->voice != record)
                    class_module_object<BrastleCustomLfoModule>(node->voice)->phase = phase;
        break;
    case PhaseOffset:
    {
        const float value = phaseOffset.value();
        // Shifts the running phase by the change in offset only: at phase 0.9, going from 0.2 to
        // 0.5 gives 1.2, wrapped to 0.2.
        phase = below_one(phase + (value - previousPhaseParameter));
        previousPhaseParameter = value;
        break;
    }
    case Sync:
    case Rate:
        // Turning sync on without a source falls back to the free rate. While synced, a Rate
        // change leaves the increment alone.
        if (id == Sync && sync.value() > 0.0f && syncSource != nullptr)
            increment = syncedIncrement();
        else if (id == Sync || sync.value() == 0.0f)
            increment = rate.value() / static_cast<float>(sampleRate);
        break;
    case Waveform:
    {
        const int label = std::min(std::max(static_cast<int>(waveform.value()), 0), 6);
        shape = shape_of_label[label];
        rateMultiplier = shape == sample_and_hold ? 2.0f : 1.0f;
        break;
    }
    default:
        break;
    }
}

int BrastleCustomLfoModule::getCapability(int code)
{
    return code == host_sync ? 1 : 0;
}

bool BrastleCustomLfoModule::setCapability(int code, va_list* arguments)
{
    // The argument is read only for this code, because va_arg needs the type the caller passed.
    // The pointer is kept and read by later process calls.
    if (code == host_sync)
        syncSource = va_arg(*arguments, CSyncInputPort*);
    return false;
}
