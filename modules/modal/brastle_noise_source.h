// White noise through a low-pass, high-pass, band-pass or low-plus-high-pass filter under a linear
// attack-decay-sustain-release envelope that can also move the cutoff, with cutoff and level modulation
// inputs and an audio input added to the result. The cutoff follows its modulation a hundred times a second,
// each recomputation restarting the filter from rest.
#pragma once

#include <istream>

#include "modular/dsp/modal_random.h"
#include "modular/dsp/segment_envelope.h"
#include "modular/records/standard_module.h"
#include "modules/modal/modal_family.h"
#include "modules/modal/ramped_biquad.h"
#include "params/enum_parameter.h"
#include "params/modulation_matrix_parameter.h"
#include "params/parameter_template.h"

class BrastleNoiseSource : public StandardModule
{
public:
    static constexpr const char* typeName = "brastle_noise_source";
    static constexpr int inputCount = 4;
    static constexpr int outputCount = 1;
    enum Param : int
    {
        Volume = 1,
        VolumeMod = 2,
        FilterType = 4,
        FilterFreq = 5,
        FilterFreqMod = 6,
        EnvToFreq = 7,
        FilterQ = 8,
        FilterWidth = 9,
        AttackTime = 10,
        DecayTime = 11,
        SustainAmp = 12,
        ReleaseTime = 13,
        OnOff = modal_on_off,
    };
    enum Input : int
    {
        GateIn = 1,
        CutoffModIn = 2,
        LevelModIn = 3,
        AudioIn = 4,
    };
    enum Output : int
    {
        SignalOut = 1,
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;
    void updateFilter();

    EnumParameter onOff;
    SmoothParameter_T<ExponentialDriver> volume;
    Parameter_T<LinearDriver, ParameterFloatValue> volumeMod;
    EnumParameter filterType;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterFreq;
    Parameter_T<LinearDriver, ParameterFloatValue> filterFreqMod;
    ModulationMatrixParameter<10> envToFreq;
    Parameter_T<ExponentialDriver, ParameterFloatValue> filterQ;
    Parameter_T<LinearDriver, ParameterFloatValue> filterWidth;
    Parameter_T<ExponentialDriver, ParameterFloatValue> attackTime;
    Parameter_T<ExponentialDriver, ParameterFloatValue> decayTime;
    Parameter_T<SquareDriver, ParameterFloatValue> sustainAmp;
    Parameter_T<ExponentialDriver, ParameterFloatValue> releaseTime;

    SegmentEnvelope envelope;
    float cutoffFactor = 1.0f;
    int controlCounter = 441;
    int controlReload = 441;
    t_ramped_biquad firstStage;
    t_ramped_biquad secondStage;
    t_modal_random random;
};
