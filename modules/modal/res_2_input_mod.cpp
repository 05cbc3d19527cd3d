/*
 * Applies a control in octaves as a gain, sample by sample: 1 doubles the signal and -1 halves it,
 * and the power is computed anew only when the control changes.
 */
#include "modules/modal/res_2_input_mod.h"

#include "modular/dsp/fast_exp2.h"

void Res2InputModModule::process(int frames)
{
    const float* in = getInputBuffer(SignalIn);
    const float* control = getInputBuffer(ControlIn);
    float* out = getOutputBuffer(SignalOut);
    if (in == nullptr || control == nullptr || out == nullptr || frames <= 0)
        return;
    float g = fast_exp2(control[0]);
    for (int i = 0; i < frames; ++i)
    {
        if (i > 0 && control[i] != control[i - 1])
            g = fast_exp2(control[i]);
        out[i] = in[i] * g;
    }
}
