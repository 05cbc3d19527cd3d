/*
 * Feeds sample values to a gate tracker one at a time and checks the state after each. The state
 * is 0 on the first high sample, 1 while the gate stays high, 2 on the first low one and 3 while
 * it stays low; a fresh or reset tracker counts as already low.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/midi/gate_edge_tracker.h"

namespace
{
std::vector<int> states_for(const std::vector<double>& samples, GateEdgeTracker tracker = GateEdgeTracker())
{
    std::vector<int> states;
    for (double s : samples)
    {
        tracker.gate_edge_state_update(s);
        states.push_back(tracker.gate_edge_state_get());
    }
    return states;
}
} // namespace

TEST(GateEdgeTracker, StateSequences)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const float threshold = 0.1f;
    const double justAbove = std::nextafter(threshold, 1.0f);
    struct Case
    {
        std::vector<double> samples;
        std::vector<int> states;
    };
    // A sample equal to the threshold is low, and the next float above it is high. NaN ends a gate
    // just as a low sample does.
    const Case cases[] = {
        {{0.5, 0.5, 0.0, 0.0, 0.5}, {0, 1, 2, 3, 0}},
        {{0.0, 0.0}, {3, 3}},
        {{0.0, 0.7, 0.0}, {3, 0, 2}},
        {{threshold, justAbove}, {3, 0}},
        {{0.5, 0.5, nan}, {0, 1, 2}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(states_for(c.samples), c.states);
}

TEST(GateEdgeTracker, ResetReturnsToOff)
{
    GateEdgeTracker tracker;
    EXPECT_EQ(tracker.gate_edge_state_get(), GateEdgeTracker::off);
    tracker.gate_edge_state_update(1.0);
    // The second high sample moves past rising, so seeing rising again later proves that the reset
    // took effect.
    tracker.gate_edge_state_update(1.0);
    tracker.gate_edge_state_reset();
    EXPECT_EQ(tracker.gate_edge_state_get(), GateEdgeTracker::off);
    tracker.gate_edge_state_update(1.0);
    EXPECT_EQ(tracker.gate_edge_state_get(), GateEdgeTracker::rising);
    static_assert(sizeof(GateEdgeTracker) == 4, "one state word");
}
