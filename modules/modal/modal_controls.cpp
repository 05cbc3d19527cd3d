/*
 * Carries a mode bank and its controls over to a new sample rate.
 */
#include "modules/modal/modal_controls.h"

void modal_controls_rescale(t_modal_controls& controls, t_mode_bank& bank, int rate)
{
    if (rate <= 0)
        return;
    // The ratio needs the old rate, so the store comes after it; 44100 to 88200 gives 0.5.
    mode_bank_rescale(bank, controls.sample_rate / static_cast<float>(rate));
    controls.sample_rate = static_cast<float>(rate);
}
