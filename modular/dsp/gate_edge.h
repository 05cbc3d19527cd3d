// The gate edge detector of the MIDI-to-CV, mallet and string modules: a sample above 0.1 means the gate
// is on; the state byte remembers the last answer so each edge is reported once.
#pragma once

#include <cstdint>

enum t_gate_edge : int
{
    gate_still_on = 0,
    gate_still_off = 1,
    gate_rising = 2,
    gate_falling = 3,
};

inline int detectGateEdge(uint8_t& state, float x)
{
    if (x > 0.1f)
    {
        if (state)
            return gate_still_on;
        state = 1;
        return gate_rising;
    }
    if (!state)
        return gate_still_off;
    state = 0;
    return gate_falling;
}
