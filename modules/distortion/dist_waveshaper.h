// The waveshaping distortions: input gain and offset, one of eight transfer curves at 1x or through one of
// three 4x oversamplers, a fixed 20 Hz DC blocker and an output gain. The curve in use is also published
// as a plot text (parameter 6) for the editor's plotter, written when it is read after the shape or the bias
// changed.
// The tone variant adds a one-knob tone control (a bass-cutting or a treble-cutting shelf) and a dry/wet
// mix; the multi-effect builds its Distortion2..4 from it.
#pragma once

#include <istream>
#include <memory>

#include "modular/dsp/smooth_biquad.h"
#include "modular/dsp/waveshapers.h"
#include "modular/records/standard_module.h"
#include "modules/distortion/distortion.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"

class DistWaveshaperModule : public StandardModule
{
public:
    static constexpr const char* typeName = "dist_waveshaper";
    static constexpr int inputCount = 1;
    static constexpr int outputCount = 1;
    static constexpr int shape_count = 8;
    static constexpr int oversampling_count = 4;
    // Message ids; scripts and patches carry these numbers, so they never change.
    enum Param : int
    {
        OnOff = distortion_on_off,
        Shape = 1,
        Oversampling = 2,
        PreGain = 3,
        PostGain = 4,
        Bias = 5,
        CurveText = 6,
        Tone = 100,
        Mix = 101,
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        SignalIn = 1
    };
    enum Output : int
    {
        SignalOut = 1
    };

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

protected:
    // Off: the input copied, the gains holding still.
    void processShaped(const float* in, float* out, int frames);

private:
    // Presets set shape and bias many times before anyone looks at the plot, so the text is written on
    // the first read after a change.
    class CurveTextParameter : public StringParameter
    {
    public:
        DistWaveshaperModule* owner = nullptr;
        bool stale = true;

        std::string& getText() override;
        std::string getDisplayText() const override;
        // Copies carry the text as it reads now.
        Parameter* clone() const override;
        Parameter* clone(int newId, const char* newName) const override;
    };

    void shapeChunk(const float* in, float* out, int frames);
    void rebuildCurveText();

    EnumParameter onOff;
    EnumParameter shape;
    EnumParameter oversampling;
    SmoothParameter_T<ExponentialDriver> preGain;
    SmoothParameter_T<ExponentialDriver> postGain;
    Parameter_T<LinearDriver, ParameterFloatValue> bias;
    CurveTextParameter curveText;
    SmoothBiquad dcBlocker;
    // [shape][oversampling]. The plot uses the 1x shaper of its shape, which keeps no history, so plotting
    // never touches what the shapers that run remember.
    std::unique_ptr<Waveshaper> shapers[shape_count][oversampling_count];
    // Blocks are shaped in pieces of this size: every step runs sample after sample, so the pieces give
    // what one pass would, and the module's memory stays a page smaller for every slot that holds one.
    float scratch[256];
};

class DistWaveshaperWithToneModule : public DistWaveshaperModule
{
public:
    static constexpr const char* typeName = "dist_waveshaper_with_tone";

    void init(std::istream& arguments) override;
    void process(int frames) override;
    void parameterChanged(int id, int reason) override;
    void reset() override;

private:
    Parameter_T<ExponentialDriver, ParameterFloatValue> tone;
    SmoothParameter_T<LinearDriver> mix;
    SmoothBiquad bassCut;
    SmoothBiquad trebleCut;
};
