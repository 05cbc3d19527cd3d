// A 0..1 mix between two signals held as two gliding gains along a cubic constant-power law: at mix 0 the
// first signal alone (gain 0.9743092), at 0.5 both at 0.852521, at 1 the second alone. The module multiplies
// by the ramps' `current` values and ticks them; registering the parameter puts both ramps on the module's
// smoothing list.
#pragma once

#include <string>

#include "params/parameter.h"
#include "params/smooth_var.h"

class ConstantPowerMixParameter : public Parameter
{
public:
    int id = 0;
    std::string name;
    float mix = 0.0f;
    t_smooth_var firstGain;
    t_smooth_var secondGain;
    float midiPosition = 0.0f;
    float maxMix = 1.0f;

    // The gain of one side for a quarter-mix q in 0..0.25.
    static float constantPowerGain(float q);

    // Both gains start at their values for the given mix, without a ramp.
    void init(int newId, float startMix, float newMaxMix, int rampLength, const char* newName);

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override { setMidiValueFloat(static_cast<float>(m)); }
    int getMidiValue() const override;
    void setValue(float v) override;
    float getValue() const override { return mix; }
    void setMidiValueFloat(float m) override;
    float getMidiValueFloat() const override { return midiPosition; }
    // A loaded patch takes effect at once: both gains jump to their new values.
    void setValueFromString(const std::string& text) override;
    std::string getDisplayText() const override;
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;

private:
    void rampGainsToMix();
    void snapGains();
};
