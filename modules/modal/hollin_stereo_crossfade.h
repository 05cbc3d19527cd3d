// The stereo width of the resonator effect: at "crossfade" 0 both sides carry the mono mix, at 1 the inputs
// pass unchanged.
#pragma once

#include <istream>

#include "modular/records/standard_module.h"
#include "modules/modal/modal_ports.h"
#include "params/parameter_template.h"

class HollinStereoCrossfade : public StandardModule, public ModalStereoPorts
{
public:
    static constexpr const char* typeName = "hollin_stereo_crossfade";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 2;
    enum Param : int
    {
        Crossfade = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;

    SmoothParameter_T<LinearDriver> crossfade;
};
