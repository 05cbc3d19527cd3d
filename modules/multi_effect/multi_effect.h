// `multi_effect`: a stereo effect slot offering 25 ready-made effects behind on/off, a choice, a tempo-sync
// division and three generic knobs. An inner synth holds every effect side by side, each fed from the slot's
// input pair and a clock and loaded with its preset, all ending in one 25-input selector; only the chosen
// effect runs. A knob at -1 sends 0 to its parameter, at 0 the preset's value and at +1 sends 127.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>

#include "modular/graph/simple_synth.h"
#include "modular/graph/synth_wrapper_module.h"
#include "params/enum_parameter.h"
#include "params/parameter_template.h"
#include "params/string_parameter.h"

struct t_module;

constexpr int multi_effect_count = 25;

// One row of the effect choice table.
struct t_multi_effect_entry
{
    int32_t index;
    const char* label;
};

// The floats in each of the two delay blocks at a sample rate.
int multi_effect_delay_block_size(int sampleRate);

// A float parameter message to the module and, when it has voices, its first voice.
void sendEffectParameter(t_module* effect, int id, float value);
// Knob x in 0..2 around base b: x * b up to 1, b + (x - 1) * (127 - b) above; nothing for an id below 1.
void sendScaledEffectParameter(t_module* effect, int id, float knob, float base);
// The module's answer for the id as a float; 0 without a module, a slot or a numeric answer.
float readEffectParameter(t_module* effect, int id);

class MultiEffectImp : public SimpleSynth
{
public:
    MultiEffectImp();
    ~MultiEffectImp() override;

    void destroyModules() override;
    bool processChunkCustom(int length) override;
    bool describeGraph() override;

    t_module* effect(int index) const;
    t_module* selector() const { return selector_[0]; }
    void select(int index);
    int selected() const { return selected_; }
    void resetEffect(int index);

    int knobId(int knob, int index) const;
    int syncId(int index) const;
    float baseValue(int knob, int index) const;
    const float* delayBlock(int side) const { return delayBlocks_[side]; }
    int delayBlockSize() const { return delaySize_; }
    // Samples effect `index` can hold a sound before it shows at the output: the delay rings for the
    // delays, a second for the others (whose lines are far shorter).
    int memoryFrames(int index) const;
    // Moves what runs free of the input in the chosen effect (its LFO) on by `frames` samples of silence, so
    // that it stands where running would have left it; false when only running can tell.
    bool rest(int frames);

private:
    bool addEffects();
    void shareEffectOutputs();
    void loadPresets();
    void releaseDelayBlocks();

    t_module* audioIn_ = nullptr;
    t_module* clock_ = nullptr;
    t_module* audioOut_ = nullptr;
    t_module* selector_[2] = {nullptr, nullptr};
    t_module* effects_[multi_effect_count][2] = {};
    float base_[3][multi_effect_count] = {};
    float* delayBlocks_[2] = {nullptr, nullptr};
    int delaySize_ = 0;
    int selected_ = 0;
};

class MultiEffectModuleBase : public SynthWrapperModule
{
public:
    static constexpr const char* typeName = "multi_effect";
    static constexpr int inputCount = 2;
    static constexpr int outputCount = 2;

    // Message ids; scripts and patches carry these numbers, so they never change. The three knobs and their
    // names are each three ids in a row.
    enum Param : int
    {
        OnOff = 65535,
        Effect = 1,
        Sync = 2,
        Knob1 = 3,
        Knob2 = 4,
        Knob3 = 5,
        KnobName1 = 6,
        KnobName2 = 7,
        KnobName3 = 8,
        Mix = 9,
    };
    // Numbered from 1, as getInputBuffer and getOutputBuffer take them.
    enum Input : int
    {
        LeftIn = 1,
        RightIn = 2
    };
    enum Output : int
    {
        LeftOut = 1,
        RightOut = 2
    };

    MultiEffectModuleBase() = default;
    ~MultiEffectModuleBase() override;

    void init(std::istream& arguments) override;
    void release() override;
    void process(int frames) override;
    void reset() override;
    void ownParameterChanged(int id, Parameter* parameter, bool notFromMessage) override;

    static const t_multi_effect_entry* getEffectTable(int& count);
    void updateKnobNames();

    MultiEffectImp* imp() const { return imp_.get(); }
    const std::string& knobName(int knob) const { return knobNames_[knob].text; }

    // True while the slot skips its effect: its listener mixes it out and its tail has died.
    bool asleep() const { return asleep_; }

private:
    // A fresh or reset effect holds nothing: as quiet as a tail that died long ago.
    static constexpr int fresh = 0x3fffffff;

    void driveKnob(int knob, int effect);
    bool staysAsleep(int frames) const;
    void watchTail(int frames);

    std::unique_ptr<MultiEffectImp> imp_;
    EnumParameter onOff_;
    EnumParameter effect_;
    EnumParameter sync_;
    Parameter_T<LinearDriver, ParameterFloatValue> knobs_[3];
    StringParameter knobNames_[3];
    // The share of the slot's output its listener uses, told by whoever mixes it; at 0 the output is not
    // heard, so once the tail has died the effect need not run. Until told, the output counts as heard.
    Parameter_T<LinearDriver, ParameterFloatValue> mix_;
    int quietFrames_ = fresh;
    bool asleep_ = false;
};
