// A parameter that names an array of per-note or per-element values which its owner reads and writes
// directly (elements of float, int or t_note_vel_control). It only carries an id and a name through the
// parameter interface: setters do nothing, getters answer 0 and its texts are empty. The owner sets id and
// name and fills `elements` itself.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "params/heap_parameter.h"
#include "params/note_vel_control.h"
#include "params/parameter.h"

template <class T> class ArrayParameter : public Parameter
{
    static_assert(std::is_trivially_copyable<T>::value, "array elements are copied byte-wise");

public:
    // Free for the owner's use; copied by clone, read by nothing here.
    std::uint64_t ownerWord = 0;
    int id = 0;
    std::string name;
    std::vector<T> elements;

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
    std::string getDisplayText() const override { return std::string(); }
    Parameter* clone() const override { return new HeapParameter<ArrayParameter>(*this); }
    Parameter* clone(int newId, const char* newName) const override
    {
        return clone_renamed(*this, newId, newName);
    }
};
