// What the electric piano voice and the strings' fork share of the tine fork they both ring: the order of
// its four modes, the constants of their dampings, and the frequencies and dampings its modes start from.
#pragma once

#include "modular/dsp/tine_modes.h"

// The fork's modes, in the order they are stored and summed.
enum t_tine_fork_mode : int
{
    fork_mode_tone,
    fork_mode_tine_1,
    fork_mode_tine_2,
    fork_mode_noise,
    fork_mode_count,
};

constexpr float tine_fork_ln2 = 0.6931472f;
// The damping per second of every mode while a released key chokes it.
constexpr float tine_fork_choke_damping = 586.7036f;
// The newer tine's base angular frequency; the electric piano voice always rings this one.
constexpr float tine_fork_tine_omega = 12081.971f;

// Angular frequency and damping of the tone, tine and noise modes, as one-mode strings of their lengths
// give them.
struct t_tine_fork_modes
{
    float tone_omega, tone_damping;
    float tine_omega, tine_damping;
    float noise_omega, noise_damping;
};

// False when a mode cannot be made.
bool tine_fork_modes(t_tine_fork_modes& modes);

// The fork at rest: every mode silent and no force change remembered.
inline void tine_fork_rest(t_tine_mode (&modes)[fork_mode_count], float& force_1, float& force_2)
{
    force_1 = force_2 = 0.0f;
    for (t_tine_mode& m : modes)
        m.y1 = m.y2 = 0.0f;
}
