// The glide of the plain-record voice modules: a value that walks linearly to a new target in a fixed
// number of advances. The oscillator glides its periods, widths and ratios with it, the amplifier its gains
// and pan, some per sample and some per control tick.
#pragma once

#include <cstdint>

struct t_voice_glide
{
    float current;
    float target;
    float step;
    int32_t count;
    int32_t length;
};

inline void init_voice_glide(t_voice_glide& glide, float value, int32_t length)
{
    glide = t_voice_glide{value, value, 0.0f, 0, length};
}

inline void start_voice_glide(t_voice_glide& glide, float target)
{
    if (target == glide.current)
    {
        glide.target = glide.current;
        glide.count = 0;
        return;
    }
    glide.target = target;
    glide.count = glide.length;
    glide.step = (target - glide.current) / static_cast<float>(glide.length);
}

// The last advance lands exactly on the target.
inline void advance_voice_glide(t_voice_glide& glide)
{
    if (glide.count == 0)
        return;
    if (glide.count == 1)
        glide.current = glide.target;
    else
        glide.current += glide.step;
    --glide.count;
}

inline void snap_voice_glide(t_voice_glide& glide)
{
    glide.current = glide.target;
    glide.count = 0;
}
