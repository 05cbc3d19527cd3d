// A parameter that holds a text (an effect's knob names, a band's frequency label, a curve description).
// Its numeric side is inert: setters do nothing, getters answer 0 and the patch value is empty; messages
// reach the text through getText and setText.
#pragma once

#include <string>

#include "params/parameter.h"

class StringParameter : public Parameter
{
public:
    int id = 0;
    std::string name;
    std::string text;

    // Reserves room for capacity characters; a null initial text or name is the empty text.
    void init(int newId, unsigned capacity, const char* initialText, const char* newName);

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int) override {}
    int getMidiValue() const override { return 0; }
    void setValue(float) override {}
    float getValue() const override { return 0.0f; }
    void setMidiValueFloat(float) override {}
    float getMidiValueFloat() const override { return 0.0f; }
    std::string valueToString() const override { return std::string(); }
    void setValueFromString(const std::string&) override {}
    std::string getDisplayText() const override { return text; }
    Parameter* clone() const override;
    Parameter* clone(int newId, const char* newName) const override;

    virtual std::string& getText() { return text; }
    virtual void setText(const std::string& newText) { text = newText; }
    virtual void setText(const char* newText) { text = newText ? newText : ""; }
};
