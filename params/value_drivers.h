// The value drivers: the curves between a parameter's MIDI position (0..127) and its normalised position
// (0..1). Linear, square, cube and fourth-power curves snap the centre of a MIDI control (position 64) to an
// exact simple value and map that value back to 64; the exponential curve makes equal MIDI steps equal
// ratios of the range. The constants and the mix of single and double precision are part of the contract:
// the MIDI positions they give are what hosts and patch files read back.
#pragma once

#include "params/float_rules.h"

// What every driver stores and answers; each curve adds its forward and inverse mapping.
struct DriverPosition
{
    float midiPosition = 0.0f;
    float normalized = 0.0f;

    int getMidiValue() const { return truncate_to_int(midiPosition); }
    float getMidiValueFloat() const { return midiPosition; }
};

class LinearDriver : public DriverPosition
{
public:
    void init(float, float) {}
    // Stores m and answers the normalised position it gives.
    float setMidiValue(float m);
    // Stores x and answers the whole MIDI position it gives.
    float setNormalized(float x);
};

class SquareDriver : public DriverPosition
{
public:
    void init(float, float) {}
    float setMidiValue(float m);
    float setNormalized(float x);
};

class CubeDriver : public DriverPosition
{
public:
    void init(float, float) {}
    float setMidiValue(float m);
    float setNormalized(float x);
};

class QuadDriver : public DriverPosition
{
public:
    void init(float, float) {}
    float setMidiValue(float m);
    float setNormalized(float x);
};

// min * (max/min)^(m/127). A range that cannot be exponential (bounds of different signs, a zero bound or
// equal bounds) is traversed linearly instead, so that no position ever becomes NaN.
class ExponentialDriver : public DriverPosition
{
public:
    float ratio = 1.0f;
    float logRatio = 0.0f;

    void init(float min, float max);
    float setMidiValue(float m);
    float setNormalized(float x);
    bool isLinear() const { return logRatio == 0.0f; }
};
