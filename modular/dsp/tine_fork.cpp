/*
 * Computes the fork's tone, tine and noise modes in turn; the first failure skips the modes after
 * it.
 */
#include "modular/dsp/tine_fork.h"

#include "modular/dsp/modal_model.h"

bool tine_fork_modes(t_tine_fork_modes& modes)
{
    return one_mode_string(0.1911169f, modes.tone_omega, modes.tone_damping) &&
           one_mode_string(0.0269266f, modes.tine_omega, modes.tine_damping) &&
           one_mode_string(0.13612479f, modes.noise_omega, modes.noise_damping);
}
