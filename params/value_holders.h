// The value holders: what a parameter keeps in its own unit and how a normalised position (0..1) becomes
// that value and back. Float holders span min..max (min may exceed max for a falling control); the integer
// holder counts MIDI steps above min; the smooth holder glides to each new value; the zero holder makes the
// bottom of the range exactly 0, so that the lowest position of a control means off.
#pragma once

#include <cmath>

#include "params/float_rules.h"
#include "params/smooth_var.h"

// (v - min) / range, or 0 when the range is empty.
inline float normalize_in_range(float v, float min, float range)
{
    return range != 0.0f ? (v - min) / range : 0.0f;
}

class ParameterFloatValue
{
public:
    float value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float range = 0.0f;

    void init(float lo, float hi)
    {
        min = lo;
        max = hi;
        range = hi - lo;
    }
    void setNormalized(float x) { value = min + x * range; }
    // Stores v unclamped; answers its normalised position.
    float setValue(float v)
    {
        value = v;
        return normalize_in_range(v, min, range);
    }
    float getValue() const { return value; }
};

class ParameterIntValue
{
public:
    int value = 0;
    int min = 0;
    int max = 0;

    void init(float lo, float hi)
    {
        min = truncate_to_int(lo);
        max = truncate_to_int(hi);
    }
    // Whatever max is, 0..1 spans min .. min + 127.
    void setNormalized(float x)
    {
        const long long steps = truncate_to_int(std::trunc(127.0f * x + 0.4f));
        value = saturate_to_int(min + steps);
    }
    float setValue(float v)
    {
        value = truncate_to_int(v);
        return static_cast<float>(static_cast<long long>(value) - min) / 127.0f;
    }
    float getValue() const { return static_cast<float>(value); }
};

class ParameterSmoothValue : public t_smooth_var
{
public:
    float min = 0.0f;
    float max = 0.0f;
    float range = 0.0f;

    void init(float lo, float hi, float start, int length)
    {
        min = lo;
        max = hi;
        range = hi - lo;
        current = start;
        target = start;
        stepsLeft = 0;
        rampLength = length;
    }
    void setNormalized(float x) { rampTo(min + x * range); }
    float setValue(float v)
    {
        rampTo(v);
        return normalize_in_range(v, min, range);
    }
    float getValue() const { return current; }
    float getNormalized() const { return normalize_in_range(current, min, range); }
};

class ParameterFloatZeroValue
{
public:
    float value = 0.0f;
    float min = 0.0f;
    float max = 0.0f;
    float range = 0.0f;

    void init(float lo, float hi)
    {
        min = lo;
        max = hi;
        range = hi - lo;
    }
    void setNormalized(float x) { value = x == 0.0f ? 0.0f : min + x * range; }
    float setValue(float v)
    {
        value = v;
        return v == 0.0f ? 0.0f : normalize_in_range(v, min, range);
    }
    float getValue() const { return value; }
};
