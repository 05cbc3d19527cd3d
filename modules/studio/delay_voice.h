// The read head that the studio choruses and flanger share: a ring of 8192 samples read at a fractional
// delay with three-point interpolation, the head moving at most one sample per output sample towards its
// target, so that a jump in the target is heard as a glide rather than a click.
#pragma once

#include <cstdint>

constexpr int32_t delay_voice_ring_size = 8192;
constexpr int32_t delay_voice_ring_mask = delay_voice_ring_size - 1;
// Targets are held where the three samples read lie inside the ring.
constexpr float delay_voice_shortest_delay = 2.0f;
constexpr float delay_voice_longest_delay = 8189.0f;

struct t_delay_voice
{
    int32_t delay;
    int32_t fraction;
    int32_t read;
    float c0, c1, c2;
    // s0 is the most recent sample read.
    float s0, s1, s2;
};

// A head standing `delay` samples behind the write index `write`, with a silent history.
void delay_voice_start(t_delay_voice& voice, float delay, int32_t write);

// One output sample for a target delay in samples; every read wraps with the ring's mask.
float delay_voice_read(t_delay_voice& voice, const float* ring, float target);

inline void delay_voice_silence(t_delay_voice& voice)
{
    voice.s0 = voice.s1 = voice.s2 = 0.0f;
}

// The head's delay in samples for a delay in milliseconds: the interpolation reads half a sample further.
inline float delay_samples(float rate, float milliseconds)
{
    return rate * 0.001f * milliseconds - 0.5f;
}

struct t_mix_gains
{
    float dry;
    float wet;
};

// Dry and wet on a quarter circle, so that the power stays even across the mix.
t_mix_gains delay_mix_gains(float mix);
