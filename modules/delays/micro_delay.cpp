/*
 * Delays a mono signal through a ring: each block turns the delay time into whole samples, sets
 * the read index that far behind the write index and moves both in step.
 */
#include "modules/delays/micro_delay.h"

#include <algorithm>
#include <cmath>

#include "params/display_kind.h"

void MicroDelay::init(std::istream&)
{
    readPosition = 0;
    writePosition = 0;
    std::fill(ring, ring + ringSize, 0.0f);
    delay.init(Delay, 0.0f, 0.005f, 0.002f, "delay", DisplayKind::Milliseconds);
    registerParameter(&delay, 0);
}

void MicroDelay::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || out == nullptr)
        return;
    // A loaded or directly set value is not clamped by the parameter; the ring holds at most its size.
    const double wanted = static_cast<double>(delay.value()) * sampleRate;
    const int samples = std::isfinite(wanted) ? static_cast<int>(std::min(std::max(wanted, 0.0), 4095.0)) : 0;
    int read = (writePosition - samples) & ringMask;
    int write = writePosition;
    for (int i = 0; i < frames; ++i)
    {
        // Written before the read, so a delay of 0 samples passes the input through; 2 ms at 48000
        // Hz reads 96 samples back.
        ring[write] = in[i];
        out[i] = ring[read];
        write = (write + 1) & ringMask;
        read = (read + 1) & ringMask;
    }
    writePosition = write;
    readPosition = read;
}
