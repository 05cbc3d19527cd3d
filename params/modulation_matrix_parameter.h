// A bipolar modulation amount from -N to +N spread over the whole MIDI range, with no centre snap: the
// centre lies between MIDI 63 and 64, and only the value 0 set directly stands exactly on it (63.5). The
// owner sets id, name, amount and position directly (a fresh slot starts at amount 0, position 63.5).
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "params/float_rules.h"
#include "params/heap_parameter.h"
#include "params/parameter.h"

template <int N> class ModulationMatrixParameter : public Parameter
{
public:
    int id = 0;
    std::string name;
    float amount = 0.0f;
    float midiPosition = 63.5f;

    int getId() const override { return id; }
    const char* getName() const override { return name.c_str(); }
    void setMidiValue(int m) override { setMidiValueFloat(static_cast<float>(m)); }
    int getMidiValue() const override { return truncate_to_int(midiPosition); }
    void setValue(float v) override
    {
        if (std::isnan(v))
            return;
        amount = std::min(std::max(v, -range), range);
        midiPosition = amount * positionPerUnit + 63.5f;
    }
    float getValue() const override { return amount; }
    void setMidiValueFloat(float m) override
    {
        if (std::isnan(m))
            return;
        midiPosition = std::min(std::max(m, 0.0f), 127.0f);
        amount = (midiPosition - 63.5f) * unitsPerPosition;
    }
    float getMidiValueFloat() const override { return midiPosition; }
    Parameter* clone() const override { return new HeapParameter<ModulationMatrixParameter>(*this); }
    Parameter* clone(int newId, const char* newName) const override
    {
        return clone_renamed(*this, newId, newName);
    }
    int getDisplayKind() const override { return 22; }

private:
    static constexpr float range = static_cast<float>(N);
    static constexpr float unitsPerPosition = static_cast<float>(2.0 * N / 127.0);
    static constexpr float positionPerUnit = static_cast<float>(63.5 / N);
};
