/*
 * Runs a phase from 0 to 1 whose increment comes from either the tempo or the spacing of sync
 * pulses. init must come first, since the fields have no defaults; tick then advances the phase
 * and, while synced, sets the increment anew at each pulse after the first. The tempo setters
 * leave the increment alone while synced, so they change the speed only once sync is off.
 */
#include "modular/dsp/tempo_sync_clock.h"

#include "modular/dsp/float_steps.h"
#include "modular/dsp/tempo_sync.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace
{
// Sync pulses per bar of four beats on the transport's sync signal.
constexpr float sync_pulses_per_bar = 240.0f;

// Largest float below 2^31: anything from there on is clamped so the conversion stays defined.
constexpr float largest_whole_tempo = 2147483520.0f;

bool is_rising(float now, float before)
{
    return now > 0.5f && before <= 0.5f;
}
} // namespace

void TempoSyncClock::init(float rate)
{
    sampleRate = rate;
    phase = 0.0f;
    increment = 0.0f;
    restartPhase = 0.0f;
    tempoWhole = 120;
    tempoTenths = 0;
    tempo = 120.0f;
    divisionLength = 1.0f;
    retriggerEnabled = 0;
    lastRetriggerInput = 0.0f;
    restartPending = 1;
    firstSyncPulsePending = 0;
    synced = 0;
    lastSyncInput = 0.0f;
    samplesSinceSyncPulse = 0;
    // Needs synced cleared above, or the increment would stay 0.
    updateIncrement();
}

void TempoSyncClock::setTempo(float bpm)
{
    tempo = bpm > 0.0f ? bpm : 0.0f;
    if (tempo >= largest_whole_tempo)
    {
        tempoWhole = std::numeric_limits<int32_t>::max();
        tempoTenths = 0;
    }
    else
    {
        tempoWhole = static_cast<int32_t>(tempo);
        // 120.98 gives 9.8 + 0.4 = 10.2, truncated to 10 tenths, which carries to 121.0; tempo
        // itself stays 120.98.
        tempoTenths = static_cast<int32_t>((tempo - static_cast<float>(tempoWhole)) * 10.0f + 0.4f);
        if (tempoTenths == 10)
        {
            tempoTenths = 0;
            ++tempoWhole;
        }
    }
    updateIncrement();
}

int32_t TempoSyncClock::setTempoCoarse(int32_t whole)
{
    tempoWhole = std::max(whole, 0);
    // Rebuilt from the rounded parts, so a finer fraction given to setTempo is lost.
    tempo = static_cast<float>(tempoWhole) + static_cast<float>(tempoTenths) * 0.1f;
    updateIncrement();
    return tempoWhole;
}

int32_t TempoSyncClock::setTempoFine(int32_t tenths)
{
    tempoTenths = std::clamp(tenths, 0, 9);
    tempo = static_cast<float>(tempoTenths) * 0.1f + static_cast<float>(tempoWhole);
    updateIncrement();
    return tempoTenths;
}

void TempoSyncClock::setExternalSync(bool on)
{
    // Only a change from off to on restarts the measurement; selecting another division while
    // synced keeps it running.
    if (!synced && on)
    {
        firstSyncPulsePending = 1;
        samplesSinceSyncPulse = 0;
    }
    synced = on;
}

void TempoSyncClock::updateIncrement()
{
    if (synced)
        return;
    // A rate that is not positive has no phase to advance.
    if (!(sampleRate > 0.0f))
    {
        increment = 0.0f;
        return;
    }
    // One cycle per beat, at most half a cycle per sample: 120 at 48000 Hz gives 2 / 48000.
    increment = std::min(0.5f * sampleRate, tempo / 60.0f) / sampleRate;
}

void TempoSyncClock::selectDivision(int index, float freeTempo)
{
    if (index >= 1 && index < tempo_sync_division_count)
    {
        divisionLength = 0.25f * tempo_sync_factors()[index];
        setExternalSync(true);
    }
    else if (synced)
    {
        // Sync goes off first, because setTempo would otherwise leave the measured increment in
        // place.
        setExternalSync(false);
        setTempo(freeTempo);
    }
}

float TempoSyncClock::tick(float sync, float retrigger)
{
    if (retriggerEnabled && is_rising(retrigger, lastRetriggerInput))
        restartPending = 1;
    if (synced)
    {
        // Pulses 100 samples apart give 99 here, hence the + 1 below; with a division of 0.25 bars
        // the increment becomes 1 / (100 * 240 * 0.25) = 1/6000.
        const int32_t counted = samplesSinceSyncPulse;
        // Saturates rather than overflow when the pulses stop for good.
        if (samplesSinceSyncPulse < std::numeric_limits<int32_t>::max())
            ++samplesSinceSyncPulse;
        if (is_rising(sync, lastSyncInput))
        {
            if (firstSyncPulsePending)
                firstSyncPulsePending = 0;
            else
                increment = std::min(0.5f, 1.0f / ((static_cast<float>(counted) + 1.0f) *
                                                   sync_pulses_per_bar * divisionLength));
            samplesSinceSyncPulse = 0;
        }
    }
    phase += increment;
    if (phase > 1.0f)
        phase -= 1.0f;
    // Comes after the advance, so that this tick answers restartPhase itself.
    if (restartPending)
    {
        phase = restartPhase;
        restartPending = 0;
    }
    // Stored even while unused, so an input already high raises no edge when sync or retrigger is
    // enabled.
    lastSyncInput = sync;
    lastRetriggerInput = retrigger;
    return phase;
}

bool TempoSyncClock::skipTicks(int64_t frames)
{
    if (synced)
        return false;
    // Inputs that stay put raise no edge; a pending restart takes the first tick.
    if (frames > 0 && restartPending)
    {
        tick(lastSyncInput, lastRetriggerInput);
        --frames;
    }
    while (frames > 0)
    {
        frames -= add_until_above(phase, increment, 1.0f, frames);
        if (phase > 1.0f)
            phase -= 1.0f;
    }
    return true;
}
