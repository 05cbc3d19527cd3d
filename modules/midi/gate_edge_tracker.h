// Tells apart, sample by sample, the opening sample of a gate, a gate held open, the closing sample and a
// gate held closed. A gate is open while its signal is above the float nearest 0.1. Owners keep one per
// instance, update it with every sample and then read the state of that sample. A plain value: no heap,
// copyable.
#pragma once

#include <cstdint>

class GateEdgeTracker
{
public:
    enum State : int32_t
    {
        rising = 0,
        on = 1,
        falling = 2,
        off = 3,
    };

    // Starts closed, so that a signal open from the first sample shows its rising edge there.
    GateEdgeTracker() = default;

    int32_t gate_edge_state_get() const { return state; }
    // Float owners widen each sample: it counts as open exactly when it is greater than the float 0.1. A
    // sample that is not a number counts as closed.
    void gate_edge_state_update(double sample)
    {
        const bool above = sample > threshold;
        if (state == rising || state == on)
            state = above ? on : falling;
        else
            state = above ? rising : off;
    }
    void gate_edge_state_reset() { state = off; }

private:
    static constexpr double threshold = static_cast<double>(0.1f);
    int32_t state = off;
};
