// The abstract parameter: one named, numbered control of a module, seen as a MIDI position (0..127), a
// normalised position along its curve (0..1) and a value in its own unit. Modules own their parameters as
// member objects and register them in the module record's parameter list; messages reach a parameter by its
// id, patch text by its name. Parameters are never deleted through this interface: a copy made by `clone`
// (a HeapParameter) belongs to whoever asked for it and is released with `destroyClone`.
#pragma once

#include <string>

#include "params/smooth_var.h"

class Parameter
{
public:
    virtual int getId() const = 0;
    // Never null; the empty text when the parameter has no name.
    virtual const char* getName() const = 0;
    virtual void setMidiValue(int position) = 0;
    virtual int getMidiValue() const = 0;
    virtual void setValue(float value) = 0;
    // The value in effect now (for smoothed parameters the ramp's current value).
    virtual float getValue() const = 0;
    virtual void setMidiValueFloat(float position) = 0;
    virtual float getMidiValueFloat() const = 0;
    // The value as patch text saves it, in the number format of NumberText.
    virtual std::string valueToString() const;
    // Loads patch text: the leading number of the text, 0 when there is none.
    virtual void setValueFromString(const std::string& text);
    // The value as a user reads it.
    virtual std::string getDisplayText() const;
    // The value the parameter is heading for (for smoothed parameters the ramp's target).
    virtual float getTargetValue() const;
    virtual Parameter* clone() const = 0;
    virtual Parameter* clone(int id, const char* name) const = 0;
    virtual int getDisplayKind() const;
    // Frees a parameter made on the heap (by `clone`, or as a HeapParameter); does nothing to any other
    // parameter, such as a module's member.
    virtual void destroyClone() {}

protected:
    Parameter() = default;
    Parameter(const Parameter&) = default;
    Parameter& operator=(const Parameter&) = default;
    ~Parameter() = default;
};
