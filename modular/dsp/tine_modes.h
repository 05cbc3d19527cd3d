// The damped two-pole modes of a struck tine, as the electric piano and its fork ring them: each mode is
// designed from its angle, damping and gain, and driven by the change of the striking force.
#pragma once

#include <cmath>

struct t_tine_mode
{
    int enabled;
    float a, b1, b2, y1, y2;
};

// The highest angles (radians per sample) of the tone and noise modes and of the two tine modes; a mode
// pitched above its limit is switched off.
constexpr float tine_mode_tone_limit = 2.8274333133294083f;
constexpr float tine_mode_tine_limit = 2.9845129834596005f;

// theta: the mode's angle, w: its damping per sample, g: its gain, at sample rate sr.
inline void tine_mode_design(t_tine_mode& m, float theta, float w, float g, float limit, float sr)
{
    m.enabled = theta <= limit ? 1 : 0;
    if (!m.enabled)
        return;
    const float s = theta > 0.0f ? std::sin(theta) / theta : 1.0f;
    const float wd = w * s;
    m.b1 = -2.0f * std::cos(theta) / (1.0f + wd);
    m.b2 = (1.0f - wd) / (1.0f + wd);
    m.a = g * s * (22050.0f / sr) * 0.333f / (1.0f + wd);
}

// The mode's next output for a change `delta` of the force, before it is stored.
inline float tine_mode_next(const t_tine_mode& m, float delta)
{
    return m.a * delta - m.b1 * m.y1 - m.b2 * m.y2;
}

// Stores the output y and answers it; a dying mode ends at zero instead of running into denormals.
inline float tine_mode_push(t_tine_mode& m, float y)
{
    if (std::fabs(y) < 1e-20f)
        y = 0.0f;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
}
