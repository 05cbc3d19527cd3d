// The tube network engine on its own: ring lengths and delays, junction constants, endings, chimney
// cross-fades and configurations, and the refusals of a network that cannot be built.
#include "modules/wave_guide/tube_network.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
// A network freed at the end of the test, however it was left.
struct Network
{
    // The structure starts zeroed, so the destructor has defined fields to work on even when
    // resonator_init reports failure.
    t_resonator resonator{};
    Network(float rate, int elements, int nodes, int inputs, int outputs, int endings)
    {
        // A constructor cannot use the fatal ASSERT form, which returns from the function; a
        // failed set-up is recorded here and the test body still runs.
        EXPECT_TRUE(resonator_init(&resonator, rate, 64, elements, nodes, inputs, outputs, endings));
    }
    ~Network() { free_resonator(&resonator); }
    t_resonator* operator->() { return &resonator; }
    t_resonator* get() { return &resonator; }
};

double area(double r)
{
    // The areas are worked out in double, so the expected values carry less rounding than the
    // engine's float constants they are compared with.
    return M_PI * r * r;
}

// Moves a pair of access pointers of a bare ring, as the parts holding them do after each sample.
void advance(t_cell_float*& a, t_cell_float*& b)
{
    // Both pointers are references to the caller's own and move by one cell together, so the
    // distance between them around the ring never changes.
    a = a->previous;
    b = b->previous;
}

// A pipe "a" - chimney "h" - pipe "b" network with configurations 1 (h closed) and 2 (nothing closed).
void build_chimney_network(t_resonator* network)
{
    // Parts come before whatever names them: elements first, then the node that joins them, then
    // the ending and the configuration name. The elements get indices 0, 1 and 2 in the order
    // added.
    ASSERT_TRUE(resonator_add_cylinder(network, "a", 0.01f, 0.2f));
    ASSERT_TRUE(resonator_add_chimney(network, "h", 0.004f, 0.01f));
    ASSERT_TRUE(resonator_add_cylinder(network, "b", 0.01f, 0.3f));
    const t_branch_name joint[] = {{"a", branch_left}, {"h", branch_right}, {"b", branch_right}};
    ASSERT_TRUE(resonator_add_node(network, joint, 3));
    ASSERT_TRUE(resonator_add_ending(network, "b", end_right, ending_open));
    // Only entry 1 is given a name. Entry 2 stays empty, which is what makes it the configuration
    // with nothing closed.
    ASSERT_TRUE(resonator_add_configuration_name(network, 1, "h"));
    // Linking has to follow resonator_add_node, since it turns the stored name "h" into the
    // junction that carries this name.
    ASSERT_TRUE(resonator_link_configuration_nodes(network));
    ASSERT_TRUE(resonator_add_input(network, "a", end_left, input_source));
    ASSERT_TRUE(resonator_add_output(network, "b", end_right, output_sum));
}
} // namespace

TEST(TubeNetwork, CellCountsFollowLengthAndRate)
{
    // At 44100 Hz one cell spans about 0.00779 m, so 1 m gives N = 128 and M = 258. The 0.008 m
    // chimney at 8000 Hz gives N = 0 and only 2 cells, which the minimum raises to 4.
    struct Case
    {
        bool chimney;
        float length, rate;
        int cells;
    };
    // N = int(length / (343.54 / rate)), M = 2N + 2; a chimney never has fewer than 4 cells.
    const Case cases[] = {
        {false, 1.0f, 44100.0f, 258},        {false, 3.0f, 44100.0f, 2 * 385 + 2},
        {false, 0.5f, 48000.0f, 2 * 69 + 2}, {true, 0.008f, 44100.0f, 4},
        {true, 0.008f, 8000.0f, 4},          {true, 0.1f, 44100.0f, 2 * 12 + 2},
    };
    for (const Case& c : cases)
    {
        Network network(c.rate, 1, 0, 0, 0, 0);
        if (c.chimney)
        {
            ASSERT_TRUE(resonator_add_chimney(network.get(), "e", 0.004f, c.length));
            // A chimney holds two rings, one for its open state and one for its closed state, and
            // both must have the same length.
            EXPECT_EQ(network->elements[0].open_list->count, c.cells) << c.length;
            EXPECT_EQ(network->elements[0].closed_list->count, c.cells) << c.length;
        }
        else
        {
            ASSERT_TRUE(resonator_add_cylinder(network.get(), "e", 0.01f, c.length));
            EXPECT_EQ(network->elements[0].list->count, c.cells) << c.length;
        }
    }
}

TEST(TubeNetwork, RingCarriesEachDirectionNSamples)
{
    const int n = 7;
    // With n = 7 the ring has 16 cells: seven for each direction and two more.
    t_chained_list_float* list = create_chained_list_float(2 * n + 2);
    ASSERT_NE(list, nullptr);
    // The pointers are paired by where a wave goes: what left_write stores is heard at right_read,
    // and what right_write stores is heard at left_read.
    t_cell_float* left_write = list->left_write;
    t_cell_float* right_read = list->right_read;
    t_cell_float* right_write = list->right_write;
    t_cell_float* left_read = list->left_read;
    std::vector<float> heard_right, heard_left;
    for (int t = 0; t < 3 * n; ++t)
    {
        // Each sample reads before it writes and moves the pointers last. With this order a value
        // written at time 0 is heard at time 7; moving first would shift the count.
        heard_right.push_back(right_read->value);
        heard_left.push_back(left_read->value);
        // Each end writes only at time 0, and clears what it passes afterwards.
        left_write->value = t == 0 ? 1.0f : 0.0f;
        right_write->value = t == 0 ? -2.0f : 0.0f;
        advance(left_write, right_read);
        advance(right_write, left_read);
    }
    // Running for 21 samples goes past one turn of the 16-cell ring, so a pulse left in its cell
    // and met again by an end would show as a second non-zero value.
    for (int t = 0; t < 3 * n; ++t)
    {
        EXPECT_EQ(heard_right[t], t == n ? 1.0f : 0.0f) << t;
        EXPECT_EQ(heard_left[t], t == n ? -2.0f : 0.0f) << t;
    }
    // The list was created directly, without a network to own it, so the test frees it.
    free_chained_list_float(list);
}

TEST(TubeNetwork, JunctionConstantsFromTheAreas)
{
    struct Case
    {
        float r1, r2, r3;
    };
    // For radii 0.01, 0.02 and 0.005 the areas are as 4 : 16 : 1, giving constants of about 0.381,
    // 1.524 and 0.095. The last case spreads the areas over almost five powers of ten.
    const Case cases[] = {{0.01f, 0.01f, 0.01f}, {0.01f, 0.02f, 0.005f}, {0.3f, 0.001f, 0.05f}};
    for (const Case& c : cases)
    {
        Network network(44100.0f, 3, 1, 0, 0, 0);
        ASSERT_TRUE(resonator_add_cylinder(network.get(), "x", c.r1, 0.1f));
        ASSERT_TRUE(resonator_add_cylinder(network.get(), "y", c.r2, 0.1f));
        ASSERT_TRUE(resonator_add_cylinder(network.get(), "z", c.r3, 0.1f));
        const t_branch_name branches[] = {{"x", branch_left}, {"y", branch_right}, {"z", branch_right}};
        ASSERT_TRUE(resonator_add_node(network.get(), branches, 3));
        const t_node& node = network->nodes[0];
        EXPECT_EQ(node.kind, node_n_port);
        const double sum = area(c.r1) + area(c.r2) + area(c.r3);
        const float radii[] = {c.r1, c.r2, c.r3};
        float total = 0.0f;
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_NEAR(node.branches[i].constant, 2.0 * area(radii[i]) / sum, 1e-5);
            total += node.branches[i].constant;
        }
        // The sum of 2 lets equal waves pass a junction unchanged: with 1 arriving from each tube
        // the junction value is 2, and 2 - 1 = 1 leaves into each.
        EXPECT_NEAR(total, 2.0f, 1e-5f);
    }
    // Equal tubes share the junction equally.
    Network network(44100.0f, 3, 1, 0, 0, 0);
    for (const char* name : {"x", "y", "z"})
        ASSERT_TRUE(resonator_add_cylinder(network.get(), name, 0.02f, 0.1f));
    const t_branch_name branches[] = {{"x", branch_left}, {"y", branch_right}, {"z", branch_right}};
    ASSERT_TRUE(resonator_add_node(network.get(), branches, 3));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(network->nodes[0].branches[i].constant, 2.0f / 3.0f, 1e-6f);
}

TEST(TubeNetwork, TwoPortReflectionFromTheRadii)
{
    struct Case
    {
        float left, right;
    };
    const Case cases[] = {{0.01f, 0.01f}, {0.02f, 0.01f}, {0.01f, 0.03f}};
    for (const Case& c : cases)
    {
        Network network(44100.0f, 2, 1, 0, 0, 0);
        ASSERT_TRUE(resonator_add_cylinder(network.get(), "l", c.left, 0.1f));
        ASSERT_TRUE(resonator_add_cylinder(network.get(), "r", c.right, 0.1f));
        // The right branch is listed first on purpose: the sign of the reflection has to come from
        // the branch sides, not from their order in the array.
        const t_branch_name branches[] = {{"r", branch_right}, {"l", branch_left}};
        ASSERT_TRUE(resonator_add_node(network.get(), branches, 2));
        const t_node& node = network->nodes[0];
        EXPECT_EQ(node.kind, node_two_port);
        // Radii 0.02 and 0.01 give (4 - 1) / (4 + 1) = 0.6, radii 0.01 and 0.03 give (1 - 9) / (1
        // + 9) = -0.8, and equal tubes reflect nothing.
        const double k = (area(c.left) - area(c.right)) / (area(c.left) + area(c.right));
        EXPECT_NEAR(node.reflection, k, 1e-6);
        // The sides cross over here: the tube on the junction's left touches it with its right
        // end, so the link is stored as right_node, and the other way round for the second tube.
        EXPECT_EQ(network->elements[0].right_node, &network->nodes[0]);
        EXPECT_EQ(network->elements[1].left_node, &network->nodes[0]);
    }
}

TEST(TubeNetwork, InjectionAtATwoPortUsesTheInputImpedance)
{
    Network network(44100.0f, 2, 1, 1, 0, 0);
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "l", 0.01f, 0.1f));
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "r", 0.02f, 0.1f));
    const t_branch_name branches[] = {{"l", branch_left}, {"r", branch_right}};
    ASSERT_TRUE(resonator_add_node(network.get(), branches, 2));
    // The right end of "l" is the junction itself, so this input feeds the node rather than a free
    // end, and the node must exist before it is added.
    ASSERT_TRUE(resonator_add_input(network.get(), "l", end_right, input_injection));
    const double z = 131.22261916622443 / (0.01 * 0.01);
    // The impedance times this sum comes to about 5, since the two areas are as 1 to 4, so the
    // injection factor is about 0.2.
    const double sum = (area(0.01) + area(0.02)) * 0.0024257242;
    EXPECT_NEAR(network->inputs[0].impedance, z, z * 1e-6);
    EXPECT_NEAR(network->nodes[0].injection_factor, 1.0 / (z * sum), 1e-6 / (z * sum));
    // One sample of 1 at the junction leaves into both tubes as -v (no waves arrive yet).
    const float x = 1.0f;
    // The network was made with no outputs, so a null output pointer is passed.
    resonator_step(network.get(), &x, nullptr);
    const float v = static_cast<float>(1.0 / (z * sum));
    // These reads go through the pointers held by the rings, so they find the sample only while
    // those still mark the cells where the first step wrote.
    EXPECT_NEAR(network->elements[0].list->right_write->value, -v, 1e-6f);
    EXPECT_NEAR(network->elements[1].list->left_write->value, -v, 1e-6f);
}

TEST(TubeNetwork, ChimneyJunctionStartsOpenWithWeightsSummingToTwo)
{
    Network network(44100.0f, 3, 1, 1, 1, 1);
    build_chimney_network(network.get());
    const t_node& node = network->nodes[0];
    // The same call that builds an n-port junction makes a chimney junction here, because one of
    // the three branches is a chimney; the node then takes the chimney's name.
    EXPECT_EQ(node.kind, node_chimney);
    EXPECT_STREQ(node.name, "h");
    EXPECT_EQ(resonator_find_node("h", network.get()), &network->nodes[0]);
    EXPECT_EQ(node.g_open, 1.0f);
    EXPECT_EQ(node.g_closed, 0.0f);
    // The four weights play the part of the branch constants, with the chimney's share split
    // between its open and closed states, so their sum has to stay 2.
    EXPECT_NEAR(node.w_left + node.w_right + node.w_open + node.w_closed, 2.0f, 1e-6f);
    // kk is about 1.948 here, so b0 is about -0.493 and a1 about -0.013.
    const float kk = (343.54f / 0.004f) / 44100.0f;
    EXPECT_NEAR(node.b0, -kk / (kk + 2.0f), 1e-6f);
    EXPECT_NEAR(node.a1, (kk - 2.0f) / (kk + 2.0f), 1e-6f);
}

TEST(TubeNetwork, ConfigurationClosesAndOpensChimneysStepByStep)
{
    Network network(44100.0f, 3, 1, 1, 1, 1);
    build_chimney_network(network.get());
    // These values make the fade short enough to follow by hand: four updates of a quarter each,
    // three samples apart, so the last one falls on the tenth sample.
    network->crossfade_step = 0.25f;
    network->samples_per_step = 3;
    t_node& node = network->nodes[0];
    resonator_select_configuration(network.get(), 1);
    EXPECT_EQ(network->closing_count, 1);
    EXPECT_EQ(network->opening_count, 0);
    EXPECT_EQ(network->switching, 1);
    // The current entry changes at the moment of selection, while the chimney itself still has its
    // whole fade ahead.
    EXPECT_EQ(network->current_configuration, 1);
    // Updates on the next sample and then every third: open area 3/4, 1/2, 1/4, 0 of the chimney's.
    const float x = 0.0f;
    float y = 0.0f;
    std::vector<float> shares;
    for (int t = 0; t < 12; ++t)
    {
        resonator_step(network.get(), &x, &y);
        shares.push_back(node.g_open);
        // The sums are checked on every sample, not just at the end, because a fade that broke
        // them half-way would change the junction's gain while sounding.
        EXPECT_NEAR(node.w_left + node.w_right + node.w_open + node.w_closed, 2.0f, 1e-5f);
        EXPECT_NEAR(node.g_open + node.g_closed, 1.0f, 1e-6f);
        EXPECT_NEAR(node.b0_now, node.b0 * node.g_open, 1e-7f);
    }
    const std::vector<float> expected = {0.75f, 0.75f, 0.75f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f, 0.25f, 0, 0, 0};
    for (size_t t = 0; t < expected.size(); ++t)
        EXPECT_NEAR(shares[t], expected[t], 1e-6f) << t;
    EXPECT_EQ(network->switching, 0);
    // The comparison is exact: the last update must land on the full area, without a remainder
    // from adding up quarter steps.
    EXPECT_EQ(node.closed_area, node.area);

    // The same entry again moves nothing; an entry without names opens what the current one closed.
    resonator_select_configuration(network.get(), 1);
    EXPECT_EQ(network->closing_count, 0);
    EXPECT_EQ(network->opening_count, 0);
    EXPECT_EQ(network->switching, 0);
    // opening_count counts the chimneys that have to move, while closed_count counts those the new
    // entry keeps closed, so they are 1 and 0 here.
    resonator_select_configuration(network.get(), 2);
    EXPECT_EQ(network->opening_count, 1);
    EXPECT_EQ(network->closed_count, 0);
    for (int t = 0; t < 12; ++t)
        resonator_step(network.get(), &x, &y);
    EXPECT_EQ(node.g_open, 1.0f);
    EXPECT_EQ(network->switching, 0);
}

TEST(TubeNetwork, ChangeDuringACrossFadeMovesEveryChimneyToItsNewPlace)
{
    // a - h1 - b - h2 - c; entry 1 closes h1, entry 2 closes both, entry 3 none.
    Network network(44100.0f, 5, 2, 1, 1, 1);
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "a", 0.01f, 0.2f));
    ASSERT_TRUE(resonator_add_chimney(network.get(), "h1", 0.004f, 0.01f));
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "b", 0.01f, 0.2f));
    ASSERT_TRUE(resonator_add_chimney(network.get(), "h2", 0.004f, 0.01f));
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "c", 0.01f, 0.2f));
    const t_branch_name first[] = {{"a", branch_left}, {"h1", branch_right}, {"b", branch_right}};
    const t_branch_name second[] = {{"b", branch_left}, {"h2", branch_right}, {"c", branch_right}};
    ASSERT_TRUE(resonator_add_node(network.get(), first, 3));
    ASSERT_TRUE(resonator_add_node(network.get(), second, 3));
    ASSERT_TRUE(resonator_add_ending(network.get(), "c", end_right, ending_open));
    ASSERT_TRUE(resonator_add_configuration_name(network.get(), 1, "h1"));
    ASSERT_TRUE(resonator_add_configuration_name(network.get(), 2, "h1"));
    ASSERT_TRUE(resonator_add_configuration_name(network.get(), 2, "h2"));
    // One link call after both nodes and all names are in place resolves both entries, including
    // "h1", which appears in each.
    ASSERT_TRUE(resonator_link_configuration_nodes(network.get()));
    network->crossfade_step = 0.25f;
    // One tick per update means that every call moves a fading chimney by a quarter, so a full
    // fade takes 4 ticks.
    network->samples_per_step = 1;
    const t_node& h1 = network->nodes[0];
    const t_node& h2 = network->nodes[1];
    // The fade is driven without stepping any sound, so the shares below depend on nothing but the
    // selections and the number of ticks.
    auto run = [&](int samples)
    {
        for (int t = 0; t < samples; ++t)
            resonator_crossfade_tick(network.get());
    };

    // The same entry again half-way: h1 goes on closing instead of staying half open.
    resonator_select_configuration(network.get(), 1);
    run(2);
    EXPECT_FLOAT_EQ(h1.g_open, 0.5f);
    // Selecting the entry that is already current must not drop the fade under way: h1 goes from
    // 0.5 to 0 in the next two ticks.
    resonator_select_configuration(network.get(), 1);
    run(2);
    EXPECT_EQ(h1.g_open, 0.0f);
    EXPECT_EQ(network->switching, 0);

    // Back to none, and half-way to both: h1 closes again from where it stands, h2 from open; the switch
    // ends only when both are closed.
    resonator_select_configuration(network.get(), 3);
    run(2);
    EXPECT_FLOAT_EQ(h1.g_open, 0.5f);
    // h1 has only 0.5 left to close and is done after two ticks, while h2 starts fully open and
    // needs four. This is why switching is still 1 in between.
    resonator_select_configuration(network.get(), 2);
    run(2);
    EXPECT_EQ(h1.g_open, 0.0f);
    EXPECT_FLOAT_EQ(h2.g_open, 0.5f);
    EXPECT_EQ(network->switching, 1);
    run(2);
    EXPECT_EQ(h2.g_open, 0.0f);
    EXPECT_EQ(network->switching, 0);

    // Half-way back to none, then entry 1: h2 keeps opening although neither entry names it.
    resonator_select_configuration(network.get(), 3);
    run(2);
    // Both chimneys stand at 0.5 here. h1 has to turn back and h2 has to go on, so comparing just
    // the names of entries 3 and 1 would leave h2 half open.
    resonator_select_configuration(network.get(), 1);
    // Two ticks are enough for both; the other two show that a finished fade stays where it ended.
    run(4);
    EXPECT_EQ(h1.g_open, 0.0f);
    EXPECT_EQ(h2.g_open, 1.0f);
    EXPECT_EQ(network->switching, 0);
}

TEST(TubeNetwork, ChimneyNetworkRingsAndStaysFiniteThroughSwitches)
{
    Network network(44100.0f, 3, 1, 1, 1, 1);
    build_chimney_network(network.get());
    network->damping_coef = 0.9999f;
    // A fade takes 100 updates of 5 samples, about 500 samples, so it is over long before the next
    // switch 4000 samples later.
    network->crossfade_step = 0.01f;
    network->samples_per_step = 5;
    float peak = 0.0f;
    for (int t = 0; t < 40000; ++t)
    {
        if (t % 4000 == 0)
            resonator_select_configuration(network.get(), t % 8000 == 0 ? 1 : 2);
        // Only the first 100 samples carry sound. After that the network rings on what it holds,
        // which is where tiny values and slow growth would show.
        const float x = t < 100 ? std::sin(0.3f * t) : 0.0f;
        float y = 0.0f;
        resonator_step(network.get(), &x, &y);
        ASSERT_TRUE(std::isfinite(y)) << t;
        // Subnormal values are finite but can be very slow to compute with, so the decaying tail
        // is checked for them separately.
        ASSERT_NE(std::fpclassify(y), FP_SUBNORMAL) << t;
        peak = std::max(peak, std::fabs(y));
    }
    // The lower bound keeps the test from passing on a network that lets no sound through; the
    // upper one catches a junction that adds energy.
    EXPECT_GT(peak, 0.01f);
    EXPECT_LT(peak, 10.0f);
}

// The chimney junction moves each read and write pair by setting the write pointer to the read cell: that
// holds only while every pair keeps its read cell just behind its write cell, through closing, draining and
// opening again, and while the far write cells keep one cell ahead of the near read cells they feed.
TEST(TubeNetwork, ChimneyJunctionPairsStayAdjacentThroughSwitches)
{
    Network network(44100.0f, 3, 1, 1, 1, 1);
    build_chimney_network(network.get());
    network->crossfade_step = 0.25f;
    // A fade ends within about 8 samples, which leaves most of each 200-sample stretch for the
    // state that was left to drain.
    network->samples_per_step = 2;
    const t_node& h = network->nodes[0];
    for (int t = 0; t < 800; ++t)
    {
        if (t % 200 == 0)
            resonator_select_configuration(network.get(), t % 400 == 0 ? 1 : 2);
        const float x = t < 50 ? 0.5f : 0.0f;
        float y = 0.0f;
        resonator_step(network.get(), &x, &y);
        // The pairs are checked after each step because a write pointer set from a read cell that
        // is out of place would carry the error into the samples that follow.
        ASSERT_EQ(h.left_write->previous, h.left_read) << t;
        ASSERT_EQ(h.right_write->previous, h.right_read) << t;
        ASSERT_EQ(h.open_near_write->previous, h.open_near_read) << t;
        ASSERT_EQ(h.closed_near_write->previous, h.closed_near_read) << t;
    }
    // Both states have drained and been taken up again by now.
    EXPECT_EQ(h.g_open, 1.0f);
}

TEST(TubeNetwork, PipeViewBindsEntriesToElementsAndEndings)
{
    // There are no nodes: the two pipes stand apart, each with its own ending, and a configuration
    // picks one of them.
    Network network(44100.0f, 2, 0, 0, 0, 2);
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "p1", 0.01f, 0.5f));
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "p2", 0.01f, 1.0f));
    ASSERT_TRUE(resonator_add_ending(network.get(), "p1", end_right, ending_open));
    ASSERT_TRUE(resonator_add_ending(network.get(), "p2", end_right, ending_closed));
    // In this mode the entries name pipes instead of chimneys, so they are resolved by
    // resonator_link_configuration_elements and not by the node version.
    network->configuration_mode = configurations_name_pipes;
    ASSERT_TRUE(resonator_add_configuration_name(network.get(), 60, "p2"));
    ASSERT_TRUE(resonator_link_configuration_elements(network.get()));
    // Entries are numbered from 1 and stored from 0, so number 60 is found at position 59.
    const t_configuration& entry = network->configurations[59];
    EXPECT_EQ(entry.index, 60);
    EXPECT_STREQ(entry.name, "p2");
    EXPECT_EQ(entry.element, &network->elements[1]);
    // The entry takes over the data of its pipe: 1 m at 44100 Hz gives 2 * 128 + 2 = 258 cells,
    // and the ending is the one added for "p2".
    EXPECT_EQ(entry.cell_count, 258);
    EXPECT_EQ(entry.ending, &network->endings[1]);
    EXPECT_EQ(entry.left_write, network->elements[1].list->left_write);
    // Number 59 was never named, and linking leaves such an entry without an element instead of
    // refusing the whole network.
    EXPECT_EQ(network->configurations[58].element, nullptr);
}

TEST(TubeNetwork, NamesOutsideTheNetworkAreRefused)
{
    // There is room for one part of each kind, so the refusals below come from the names and not
    // from a full network.
    Network network(44100.0f, 1, 1, 1, 1, 1);
    ASSERT_TRUE(resonator_add_cylinder(network.get(), "a", 0.01f, 0.5f));
    const t_branch_name branches[] = {{"a", branch_left}, {"missing", branch_right}};
    EXPECT_FALSE(resonator_add_node(network.get(), branches, 2));
    EXPECT_FALSE(resonator_add_ending(network.get(), "missing", end_right, ending_open));
    EXPECT_FALSE(resonator_add_input(network.get(), "missing", end_left, input_source));
    EXPECT_FALSE(resonator_add_output(network.get(), "missing", end_right, output_sum));
    // Entry numbers run from 1 to 128, and 0 and 129 are the first values outside on either side.
    EXPECT_FALSE(resonator_add_configuration_name(network.get(), 0, "a"));
    EXPECT_FALSE(resonator_add_configuration_name(network.get(), 129, "a"));
    // A configuration name is only stored at this point and not looked up, so an unknown one is
    // accepted here and makes the link call fail instead.
    EXPECT_TRUE(resonator_add_configuration_name(network.get(), 1, "nothing"));
    EXPECT_FALSE(resonator_link_configuration_nodes(network.get()));
}

TEST(TubeNetwork, UnusableGeometryIsRefused)
{
    struct Case
    {
        float radius, length;
    };
    // NAN needs its own case because comparisons such as radius <= 0 are false for it. The radius
    // 1e-30 is positive, but its square underflows to 0 in single precision and leaves no area to
    // divide by.
    const Case cases[] = {{0.0f, 1.0f}, {-0.01f, 1.0f},    {0.01f, -1.0f},
                          {NAN, 1.0f},  {0.01f, INFINITY}, {1e-30f, 1.0f}};
    for (const Case& c : cases)
    {
        // Each case gets an empty network, so an earlier element can never be the cause of a
        // refusal.
        Network network(44100.0f, 1, 0, 0, 0, 0);
        EXPECT_FALSE(resonator_add_cylinder(network.get(), "a", c.radius, c.length))
            << c.radius << " " << c.length;
    }
    Network full(44100.0f, 1, 0, 0, 0, 0);
    EXPECT_TRUE(resonator_add_cylinder(full.get(), "a", 0.01f, 1.0f));
    // The geometry is the same as in the line above, so only the lack of a second place can refuse
    // it.
    EXPECT_FALSE(resonator_add_cylinder(full.get(), "b", 0.01f, 1.0f));
    Network named(44100.0f, 1, 0, 0, 0, 0);
    // This network still has a free place and the geometry is usable, so it is the name of 64
    // characters that is refused.
    EXPECT_FALSE(resonator_add_cylinder(named.get(), std::string(64, 'n').c_str(), 0.01f, 1.0f));
}

TEST(TubeNetwork, CellsBeyondTheBudgetAreRefusedWithTheMessage)
{
    // At 1 MHz a cell spans about 0.00034 m, so a long pipe fills the budget with just one or two
    // elements.
    Network network(1.0e6f, 2, 0, 0, 0, 0);
    testing::internal::CaptureStderr();
    // 1000 m at 1 MHz holds about 5.8 million cells; two of them exceed what one network may hold.
    EXPECT_TRUE(resonator_add_cylinder(network.get(), "a", 0.01f, 1000.0f));
    EXPECT_FALSE(resonator_add_cylinder(network.get(), "b", 0.01f, 1000.0f));
    const std::string said = testing::internal::GetCapturedStderr();
    // The whole text is compared, including the space before the line end, and it must appear
    // once: the first pipe, which fits, prints nothing.
    EXPECT_EQ(said, "create_chained_list_float(): Can't allocate memory for t_cell_float structures \n");
}

TEST(TubeNetwork, DampingPositionsFollowTheCosineLaw)
{
    for (int v : {0, 1, 10, 32, 64, 100, 126, 127})
    {
        // The factor 0.4999 instead of 0.5 keeps the result below 1: at position 127 the cosine is
        // -1 and d is the root of 0.9998, about 0.9999.
        const double d = std::sqrt((1.0 - std::cos(v * M_PI / 127.0)) * 0.4999);
        EXPECT_NEAR(resonator_damping_from_position(static_cast<float>(v)), d, 1e-6) << v;
        const float stored = static_cast<float>(d);
        // The way back uses a factor of 2, not 1 / 0.4999, and drops the fraction, so a position
        // need not return to itself: 127 comes back as 125, from about 125.86.
        const int expected = static_cast<int>(std::acos(1.0 - 2.0 * double(stored) * stored) * 127.0 / M_PI);
        EXPECT_EQ(resonator_position_from_damping(stored), expected) << v;
    }
    EXPECT_EQ(resonator_damping_from_position(0.0f), 0.0f);
    EXPECT_NEAR(resonator_damping_from_position(127.0f), 0.9999f, 1e-6f);
}
