// What every equaliser of the family shares: the id that switches it on or off, which scripts and patches
// carry, so it never changes, its one input and one output, numbered from 1 as getInputBuffer and
// getOutputBuffer take them, and what a block does first.
#pragma once

#include <algorithm>

#include "modular/records/standard_module.h"

constexpr int effects_on_off = 65535;

struct EqPort
{
    enum Input : int
    {
        SignalIn = 1
    };
    enum Output : int
    {
        SignalOut = 1
    };
};

// The block's input and output of an equaliser that is on; false when there is nothing more to do: a port
// is missing, or the equaliser is off and its input has been copied through.
inline bool eq_block_ports(const StandardModule& module, bool on, int frames, const float*& in, float*& out)
{
    in = module.getInputBuffer(EqPort::SignalIn);
    out = module.getOutputBuffer(EqPort::SignalOut);
    if (in == nullptr || out == nullptr)
        return false;
    if (!on)
    {
        std::copy(in, in + frames, out);
        return false;
    }
    return true;
}
