// A whole-number control on a linear float parameter, such as an amplifier's drive or level in whole
// decibels. Every setter goes to the inner parameter first; the value then settles on the inner value
// truncated towards zero. Texts and display kind are the inner parameter's (decibels unless changed).
#pragma once

#include <string>

#include "params/whole_number_settle.h"

class LinearIntParameter : public Parameter
{
public:
    LinearFloatParameter inner;
    std::string name;
    int id = 0;
    float midiPosition = 0.0f;
    int value = 0;

    void init(int newId, const char* newName, float min, float max, float defaultValue);

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override;
    int getMidiValue() const override { return truncate_to_int(midiPosition); }
    void setValue(float v) override;
    float getValue() const override { return static_cast<float>(value); }
    void setMidiValueFloat(float m) override;
    float getMidiValueFloat() const override { return inner.getMidiValueFloat(); }
    std::string getDisplayText() const override { return inner.getDisplayText(); }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;
    int getDisplayKind() const override { return inner.getDisplayKind(); }

private:
    void settle() { value = settle_whole_value(inner, midiPosition); }
};
