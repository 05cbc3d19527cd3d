/*
 * Adds inputs 1 and 3 for the left output and 2 and 4 for the right, then scales both sums by one
 * shared gain; with a port unconnected neither output is written.
 */
#include "modules/modal/res_mixer.h"

#include "modular/dsp/fast_exp2.h"

void ResMixerModule::process(int frames)
{
    const float* in[inputCount];
    for (int k = 0; k < inputCount; ++k)
        if ((in[k] = getInputBuffer(FirstIn + k)) == nullptr)
            return;
    float* outLeft = getOutputBuffer(LeftOut);
    float* outRight = getOutputBuffer(RightOut);
    if (outLeft == nullptr || outRight == nullptr || frames <= 0)
        return;
    const float* control = in[4];
    float g = fast_exp2(control[0]);
    for (int i = 0; i < frames; ++i)
    {
        if (i > 0 && control[i] != control[i - 1])
            g = fast_exp2(control[i]);
        outLeft[i] = (in[0][i] + in[2][i]) * g;
        outRight[i] = (in[1][i] + in[3][i]) * g;
    }
}
