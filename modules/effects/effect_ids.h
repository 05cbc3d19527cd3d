// What every equaliser of the family shares: the id that switches it on or off, which scripts and patches
// carry, so it never changes, and its one input and one output, numbered from 1 as getInputBuffer and
// getOutputBuffer take them.
#pragma once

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
