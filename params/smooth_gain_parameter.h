// A gain set in whole decibels and applied as a gliding gain factor: the module multiplies by the ramp's
// `current` and ticks it. The value the parameter answers and saves is the decibels; texts and display
// kind are those of the inner decibel parameter.
#pragma once

#include <string>

#include "params/smooth_var.h"
#include "params/whole_number_settle.h"

class SmoothGainParameter : public Parameter, public SmoothableInterface
{
public:
    LinearFloatParameter inner;
    std::string name;
    int id = 0;
    float midiPosition = 0.0f;
    int decibels = 0;
    t_smooth_var gain;

    // The gain starts at 1, so a default other than 0 dB glides to its gain after initialisation.
    void init(int newId, const char* newName, float minDecibels, float maxDecibels, float defaultDecibels,
              int rampLength);

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override;
    int getMidiValue() const override { return truncate_to_int(midiPosition); }
    void setValue(float v) override;
    float getValue() const override { return static_cast<float>(decibels); }
    void setMidiValueFloat(float m) override;
    float getMidiValueFloat() const override { return inner.getMidiValueFloat(); }
    std::string getDisplayText() const override { return inner.getDisplayText(); }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;
    int getDisplayKind() const override { return inner.getDisplayKind(); }
    t_smooth_var& getSmoothVar() override { return gain; }

private:
    void settle();
};
