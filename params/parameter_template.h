// The workhorse parameters: `Parameter_T<Driver, Value>` joins a value driver (MIDI position to normalised
// position along a curve) with a value holder (normalised position to value) and keeps the three coordinates
// consistent through every setter. `SmoothParameter_T<Driver>` holds its value on a ramp that the owning
// module ticks, so edits glide while loaded patches take effect at once. Modules declare them as members,
// `init` them once and read `value()` inside their audio loops.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

#include "params/display_text.h"
#include "params/float_rules.h"
#include "params/heap_parameter.h"
#include "params/number_text.h"
#include "params/parameter.h"
#include "params/smooth_var.h"
#include "params/value_drivers.h"
#include "params/value_holders.h"

template <class Driver, class Value> class Parameter_T : public Parameter
{
public:
    int id = 0;
    std::string name;
    int displayKind = 1;
    // Raised by the MIDI setters; the owning module tests and clears it.
    bool changed = false;
    Driver driver;
    Value holder;
    float lowerBound = 0.0f;
    float upperBound = 0.0f;

    // The default is stored unclamped; a missing name is the empty text.
    void init(int newId, float min, float max, float defaultValue, const char* newName, int kind)
    {
        id = newId;
        name = newName ? newName : "";
        holder.init(min, max);
        driver.init(min, max);
        driver.setNormalized(holder.setValue(defaultValue));
        setKindAndBounds(kind, min, max);
    }

    float value() const { return holder.getValue(); }

    // A repeated whole position is ignored.
    void setMidiValueImpl(int m)
    {
        if (m == driver.getMidiValue())
            return;
        if constexpr (isInteger)
            m = std::min(m, integerMidiLimit());
        applyMidiPosition(static_cast<float>(m));
    }

    void setMidiValueFloatImpl(float m)
    {
        if (!std::isfinite(m))
            return;
        if constexpr (isInteger)
        {
            const float whole = std::trunc(m + 0.499f);
            if (!float_differs(whole, driver.midiPosition))
                return;
            m = std::min(whole, upperBound - lowerBound);
        }
        else if (!float_differs(m, driver.midiPosition))
            return;
        applyMidiPosition(m);
    }

    // Sets the value without raising `changed`; answers the MIDI position that follows. A value that is
    // not a finite number is refused.
    float setValueImpl(float v)
    {
        if (!std::isfinite(v))
            return driver.midiPosition;
        if constexpr (isInteger)
            v = wholeWithinBounds(v);
        return driver.setNormalized(holder.setValue(v));
    }

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override { setMidiValueImpl(m); }
    int getMidiValue() const override { return driver.getMidiValue(); }
    void setValue(float v) override { setValueImpl(v); }
    float getValue() const override { return holder.getValue(); }
    void setMidiValueFloat(float m) override { setMidiValueFloatImpl(m); }
    float getMidiValueFloat() const override { return driver.midiPosition; }
    std::string getDisplayText() const override
    {
        return DisplayText::format(displayKind, getTargetValue(), getMidiValue());
    }
    Parameter* clone() const override { return new HeapParameter<Parameter_T>(*this); }
    Parameter* clone(int newId, const char* newName) const override
    {
        return clone_renamed(*this, newId, newName);
    }
    int getDisplayKind() const override { return displayKind; }

protected:
    static constexpr bool isInteger = std::is_same<Value, ParameterIntValue>::value;

    void setKindAndBounds(int kind, float min, float max)
    {
        displayKind = kind;
        lowerBound = std::min(min, max);
        upperBound = std::max(min, max);
    }

private:
    // A position so far out that its curve overflows is refused rather than stored as an infinite value.
    void applyMidiPosition(float m)
    {
        Driver nextDriver = driver;
        Value nextHolder = holder;
        nextHolder.setNormalized(nextDriver.setMidiValue(m));
        if (!std::isfinite(nextDriver.normalized) || !std::isfinite(nextHolder.getValue()))
            return;
        driver = nextDriver;
        holder = nextHolder;
        changed = true;
    }

    // An integer parameter counts MIDI steps above its lower bound and has no step beyond its upper one.
    int integerMidiLimit() const
    {
        return saturate_to_int(static_cast<long long>(truncate_to_int(upperBound)) -
                               truncate_to_int(lowerBound));
    }

    // Rounds half towards zero (0.5 stays, 0.501 moves away from zero), then keeps it within the bounds.
    float wholeWithinBounds(float v) const
    {
        const float whole = std::trunc(v >= 0.0f ? v + 0.499f : v - 0.499f);
        return std::min(std::max(whole, lowerBound), upperBound);
    }
};

template <class Driver>
class SmoothParameter_T : public Parameter_T<Driver, ParameterSmoothValue>, public SmoothableInterface
{
public:
    // Starts at the default with no ramp; each later change glides over rampLength ticks.
    void init(int newId, float min, float max, float defaultValue, int rampLength, const char* newName,
              int kind)
    {
        this->id = newId;
        this->name = newName ? newName : "";
        this->holder.init(min, max, defaultValue, rampLength);
        this->driver.init(min, max);
        this->driver.setNormalized(normalize_in_range(defaultValue, min, this->holder.range));
        this->setKindAndBounds(kind, min, max);
    }

    // A patch saves where the value is heading, not a point inside a ramp.
    std::string valueToString() const override { return NumberText::format(this->holder.target); }

    // Loading a patch takes effect at once, without a ramp and without raising `changed`.
    void setValueFromString(const std::string& text) override
    {
        const float v = NumberText::readFloat(text);
        this->holder.current = v;
        this->holder.target = v;
        this->holder.stepsLeft = 0;
        this->driver.setNormalized(normalize_in_range(v, this->holder.min, this->holder.range));
    }

    float getTargetValue() const override { return this->holder.target; }
    Parameter* clone() const override { return new HeapParameter<SmoothParameter_T>(*this); }
    Parameter* clone(int newId, const char* newName) const override
    {
        return clone_renamed(*this, newId, newName);
    }
    t_smooth_var& getSmoothVar() override { return this->holder; }

    void snapToTarget() { this->holder.snapToTarget(); }
    bool tick() { return this->holder.tick(); }
    bool isRamping() const { return this->holder.isRamping(); }
};
