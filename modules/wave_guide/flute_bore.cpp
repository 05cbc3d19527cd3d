/*
 * Turns a flute's tube network into the flat tables and masks that flute_bore_step runs on. Set-up
 * checks the network's shape and delays before it sizes any table, then copies the filter states
 * and takes the junction coefficients through the same function that refreshes them after a
 * cross-fade step. A refusal leaves the tables as they were, so the result has to be checked
 * before the bore is stepped.
 */
#include "modules/wave_guide/flute_bore.h"

#include "modules/wave_guide/tube_network.h"

#include <algorithm>

namespace
{
// The delay of each direction of a ring: what is written at one end is read at the other this many samples
// later.
int ring_delay(const t_chained_list_float* list)
{
    // A list of 10 cells gives a delay of 4; a missing list gives -1, which the callers' checks
    // for less than 1 refuse.
    return list != nullptr ? list->count / 2 - 1 : -1;
}

int rows_for(int delay)
{
    int rows = 1;
    // Strictly more rows than the delay, so a write never wraps onto the row being read: a delay
    // of 3 takes 4 rows, a delay of 4 takes 8.
    while (rows <= delay)
        rows *= 2;
    return rows;
}

bool flute_shaped(const t_resonator& network)
{
    if (network.element_count != flute_bore_sections + flute_bore_junctions ||
        network.node_count != flute_bore_junctions || network.ending_count != 1 ||
        network.endings[0].kind != ending_open)
        return false;
    for (int k = 0; k < flute_bore_junctions; ++k)
        if (network.nodes[k].kind != node_chimney)
            return false;
    return true;
}
} // namespace

bool flute_bore_init(t_flute_bore& bore, const t_resonator& network)
{
    bore.usable = false;
    if (!flute_shaped(network))
        return false;
    int longest = 0;
    for (int i = 0; i < flute_bore_sections; ++i)
    {
        const int delay = ring_delay(network.elements[i].list);
        // A section shorter than a sample leaves what its junctions read to their order.
        if (delay < 1)
            return false;
        longest = std::max(longest, delay);
        bore.section_write[i] = unsigned(delay * flute_bore_tube_row);
    }
    // One chimney_write serves all chimneys, so each open and closed delay must equal this first
    // one.
    const int chimney_delay = ring_delay(network.elements[flute_bore_sections].closed_list);
    for (int k = 0; k < flute_bore_junctions; ++k)
    {
        const t_resonator_element& chimney = network.elements[flute_bore_sections + k];
        if (chimney.kind != element_chimney || ring_delay(chimney.open_list) != chimney_delay ||
            ring_delay(chimney.closed_list) != chimney_delay)
            return false;
    }
    if (chimney_delay < 1)
        return false;
    const int tube_rows = rows_for(longest);
    const int chimney_rows = rows_for(chimney_delay);
    bore.tube_cells.assign(size_t(tube_rows) * flute_bore_tube_row, 0.0f);
    bore.chimney_cells.assign(size_t(chimney_rows) * flute_bore_chimney_row, 0.0f);
    // Row count and row width are both powers of two, so an AND wraps the cell index: 8 rows of 32
    // cells give the mask 255.
    bore.tube_mask = unsigned(tube_rows * flute_bore_tube_row - 1);
    bore.chimney_mask = chimney_rows * flute_bore_chimney_row - 1;
    bore.tube_now = 0;
    bore.chimney_now = 0;
    bore.chimney_write = chimney_delay * flute_bore_chimney_row;
    for (int k = 0; k < flute_bore_junctions; ++k)
    {
        bore.previous_in[k] = network.nodes[k].previous_in;
        bore.previous_out[k] = network.nodes[k].previous_out;
    }
    const t_ending& end = network.endings[0];
    bore.end_b0 = end.b0;
    bore.end_a1 = end.a1;
    bore.end_previous_in = end.previous_in;
    bore.end_previous_out = end.previous_out;
    flute_bore_take_shares(bore, network);
    bore.usable = true;
    return true;
}

void flute_bore_take_shares(t_flute_bore& bore, const t_resonator& network)
{
    // Leaves filter histories and delay lines alone, so the sound carries on across a refresh.
    for (int k = 0; k < flute_bore_junctions; ++k)
    {
        const t_node& node = network.nodes[k];
        bore.w_left[k] = node.w_left;
        bore.w_right[k] = node.w_right;
        bore.w_open[k] = node.w_open;
        bore.w_closed[k] = node.w_closed;
        bore.g_open[k] = node.g_open;
        bore.g_closed[k] = node.g_closed;
        bore.b0[k] = node.b0_now;
        bore.a1[k] = node.a1_now;
    }
}
