// `direct_delay_fade_envelope` (DirectDelayFadeEnvelope): a delayed fade-in. When the gate of input 1
// starts, output 1 stays at 0 for "Delay" seconds, rises straight to 1 over "Fade" seconds and stays there;
// a fade of at least one sample runs to its end even when the gate falls. Outputs 2..11 carry inputs 2..11
// times the envelope, for the pairs whose input and output are both connected, so that a group of
// modulation or audio signals fades in together.
#pragma once

#include <istream>

#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "params/direct_parameters.h"

class DirectDelayFadeEnvelope : public StandardModule
{
public:
    static constexpr const char* typeName = "direct_delay_fade_envelope";
    static constexpr int inputCount = 11;
    static constexpr int outputCount = 11;

    // Message ids; scripts carry these numbers, so they never change.
    enum Param : int
    {
        Delay = 1,
        Fade = 2
    };
    // The gate, then ten signals that leave faded on the outputs of the same numbers.
    enum Input : int
    {
        GateIn = 1,
        FirstSignalIn = 2
    };
    enum Output : int
    {
        EnvelopeOut = 1,
        FirstFadedOut = 2
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    // No running segment, value 0.
    void resetEnvelope();

private:
    SegmentEnvelope envelope;
    DirectParameter delay;
    DirectParameter fade;
};
