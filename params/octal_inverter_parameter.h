// Turns another parameter's MIDI axis around, so that MIDI 0 acts as 127 and 127 as 0. Everything else
// (id, name, value, texts) is the wrapped parameter's. A wrapper made as a copy owns its wrapped parameter
// and releases it with itself.
#pragma once

#include "params/float_rules.h"
#include "params/parameter.h"

class OctalInverterParameter : public Parameter
{
public:
    Parameter& inner;
    bool ownsInner;

    OctalInverterParameter(Parameter& wrapped, bool owns) : inner(wrapped), ownsInner(owns) {}
    ~OctalInverterParameter();
    OctalInverterParameter(const OctalInverterParameter&) = delete;
    OctalInverterParameter& operator=(const OctalInverterParameter&) = delete;

    int getId() const override { return inner.getId(); }
    const char* getName() const override { return inner.getName(); }
    void setMidiValue(int m) override { inner.setMidiValue(saturate_to_int(127LL - m)); }
    int getMidiValue() const override { return saturate_to_int(127LL - inner.getMidiValue()); }
    void setValue(float v) override { inner.setValue(v); }
    float getValue() const override { return inner.getValue(); }
    void setMidiValueFloat(float m) override { inner.setMidiValueFloat(127.0f - m); }
    float getMidiValueFloat() const override { return 127.0f - inner.getMidiValueFloat(); }
    std::string valueToString() const override { return inner.valueToString(); }
    void setValueFromString(const std::string& text) override { inner.setValueFromString(text); }
    std::string getDisplayText() const override { return inner.getDisplayText(); }
    float getTargetValue() const override { return inner.getTargetValue(); }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;
};
