// Parameters without a curve: the value is its own MIDI position, kept within [min, max]. Scripts and other
// modules set exact values through them. `DirectSmoothParameter` glides to each new value along a ramp that
// the owning module ticks. The owner sets id, name, range and start value directly (an unbounded parameter
// uses -1.7e38..1.7e38) and reads `value` or the ramp's `current`.
#pragma once

#include <string>

#include "params/parameter.h"
#include "params/smooth_var.h"

class DirectParameter : public Parameter
{
public:
    float value = 0.0f;
    int id = 0;
    float min = -1.7e38f;
    float max = 1.7e38f;
    std::string name;
    // Raised by every accepted set, even when clamping leaves the value as it was.
    bool changed = false;

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override { set(static_cast<float>(m)); }
    int getMidiValue() const override;
    void setValue(float v) override { set(v); }
    float getValue() const override { return value; }
    void setMidiValueFloat(float m) override { set(m); }
    float getMidiValueFloat() const override { return value; }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;

private:
    void set(float a);
};

class DirectSmoothParameter : public Parameter, public SmoothableInterface
{
public:
    t_smooth_var ramp;
    int id = 0;
    float min = -1.7e38f;
    float max = 1.7e38f;
    std::string name;
    bool changed = false;

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override { set(static_cast<float>(m)); }
    int getMidiValue() const override;
    void setValue(float v) override { set(v); }
    float getValue() const override { return ramp.current; }
    void setMidiValueFloat(float m) override { set(m); }
    float getMidiValueFloat() const override { return ramp.current; }
    std::string valueToString() const override;
    // A loaded patch takes effect at once, unclamped.
    void setValueFromString(const std::string& text) override;
    float getTargetValue() const override { return ramp.target; }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;
    t_smooth_var& getSmoothVar() override { return ramp; }

private:
    void set(float a);
};
