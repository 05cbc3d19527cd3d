/*
 * Simulates joined tubes as waves travelling in rings of cells that meet at scattering junctions.
 * Elements own the rings; nodes, inputs, outputs and endings hold pointers of their own into them,
 * which go back one cell per sample. Building has an order: resonator_init, then elements, then
 * nodes, then the ports, which look up elements by name. After a refused element or node the
 * network is fit only for free_resonator. resonator_step then runs losses, inputs, nodes, endings
 * and outputs in turn, and a chosen configuration crossfades chimneys between their open and
 * closed states.
 */
#include "modules/wave_guide/tube_network.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modular/dsp/numbers.h"

namespace
{
// Radii outside this span give areas a float cannot hold or junctions that divide by zero.
constexpr double smallest_radius = 1e-5;
constexpr double largest_radius = 100.0;
// A closed end adds no offset of its own: what it returns is held at 0 once it is too small to be a
// normal number after the next losses.
constexpr float smallest_returned = 1e-30f;
// Keeps the radiating ends' filters out of denormal numbers.
constexpr float radiation_offset = 0.0000001f;
// Limits the names of one configuration, so that a whole set fits the array of moving chimneys in
// resonator_select_configuration.
constexpr int most_configuration_names = tube_configuration_count;

const char list_message[] =
    "create_chained_list_float(): Can't allocate memory for a t_chained_list_float structure \n";
const char cells_message[] =
    "create_chained_list_float(): Can't allocate memory for t_cell_float structures \n";

// Refuses null and names longer than tube_name_length, leaving the target as it was. A name of
// exactly that length is taken, so a target needs one more character for the terminator.
bool copy_name(char* target, const char* name)
{
    if (name == nullptr || std::strlen(name) > static_cast<size_t>(tube_name_length))
        return false;
    std::strcpy(target, name);
    return true;
}

double area_of(float radius)
{
    return dsp::pi * static_cast<double>(radius) * static_cast<double>(radius);
}

// The finite test also turns away NaN, before the radius reaches an area or a division.
bool usable_radius(float radius)
{
    return std::isfinite(radius) && radius >= smallest_radius && radius <= largest_radius;
}

// The low-pass reflection of a radiating end of radius r: -1 at 0 Hz, 0 at the Nyquist frequency.
void radiation_coefficients(float radius, float sample_rate, float& b0, float& a1)
{
    // A smaller radius gives a larger kk and so a brighter reflection. With kk = 2, b0 is -0.5 and
    // a1 is 0: a steady 1 returns as -1, while a signal alternating between 1 and -1 returns 0.
    const float kk = (tube_sound_speed / radius) / sample_rate;
    b0 = -kk / (kk + 2.0f);
    a1 = (kk - 2.0f) / (kk + 2.0f);
}

float closed_reflection(float arriving)
{
    const float returned = static_cast<float>(0.99 * static_cast<double>(arriving));
    return std::fabs(returned) < smallest_returned ? 0.0f : returned;
}

// ---- steps ----

void cylinder_loss_step(t_resonator_element* element, float loss)
{
    // The loss falls on the wave arriving at the left end only, so a wave is scaled once per round
    // trip and not once per cell. It has to run before that cell is read in the same sample. Only
    // the list's read pointers move here while its write pointers keep their first cells, so all
    // ends must be bound before the first step.
    t_chained_list_float* list = element->list;
    list->left_read->value *= loss;
    list->left_read = list->left_read->previous;
    list->right_read = list->right_read->previous;
}

// Fills the slot so that resonator_step can call all elements alike; a chimney's waves are handled
// by its junction, both far ends included.
void chimney_step(t_resonator_element*, float) {}

// Values stay in their cells and the pointers pass over them. For a pair from end_cells, the next
// write lands on the cell just read, whose value has been used by then.
void move(t_cell_float*& read, t_cell_float*& write)
{
    read = read->previous;
    write = write->previous;
}

// Holds the sum of arriving and departing wave at x: with x = 0.5 and 0.2 arriving, 0.3 departs.
// With x = 0 the wave comes back inverted.
void end_source_step(t_input* input, float x)
{
    input->write->value = x - input->read->value;
    move(input->read, input->write);
}

// Inputs step before nodes, so the junction finds this sample's excitation when it scatters. The
// input's own pointers stay still, as the node moves its own.
void node_store_step(t_input* input, float x)
{
    input->node->excitation = x;
}

// Reads both cells before moving. Outputs are stepped last, so the write cell already holds what
// the input, node or ending at this end put there during this sample.
float sum_output_step(t_output* output)
{
    const float y = output->read->value + output->write->value;
    move(output->read, output->write);
    return y;
}

float departing_output_step(t_output* output)
{
    const float y = output->write->value;
    move(output->read, output->write);
    return y;
}

void radiating_end_step(t_ending* ending)
{
    // The two memories are replaced only after y is computed, because the filter needs the
    // previous input and output.
    const float in = ending->read->value;
    const float y =
        ending->b0 * (in + ending->previous_in + radiation_offset) - ending->a1 * ending->previous_out;
    ending->write->value = y;
    ending->previous_out = y;
    ending->previous_in = in;
    move(ending->read, ending->write);
}

void closed_end_step(t_ending* ending)
{
    ending->write->value = closed_reflection(ending->read->value);
    move(ending->read, ending->write);
}

// Each branch gets back the pressure minus what it brought, which makes the two waves add up to
// the same pressure on all branches. The pressure has to be computed from all the read cells
// beforehand, since the loop writes and moves as it goes.
void scatter(t_node* node, float pressure)
{
    for (int i = 0; i < node->branch_count; ++i)
    {
        t_branch& branch = node->branches[i];
        branch.write->value = pressure - branch.read->value;
        move(branch.read, branch.write);
    }
}

// Three equal branches have constants of 2/3. If 1 arrives on one and 0 on the others, the sum is
// 2/3: about -0.33 goes back into the first and 0.67 into each of the others.
float weighted_sum(const t_node* node)
{
    float sum = 0.0f;
    for (int i = 0; i < node->branch_count; ++i)
        sum += node->branches[i].constant * node->branches[i].read->value;
    return sum;
}

void n_port_step(t_node* node)
{
    scatter(node, weighted_sum(node));
}

// The excitation takes the place of the weighted sum, so what arrives has no influence on the
// pressure and returns inverted on its own branch.
void n_port_source_step(t_node* node)
{
    scatter(node, node->excitation);
}

// The excitation is subtracted unscaled, whereas the two-port form multiplies it by
// injection_factor first.
void n_port_injection_step(t_node* node)
{
    scatter(node, weighted_sum(node) - node->excitation);
}

void move_two_port(t_node* node)
{
    move(node->left_read, node->left_write);
    move(node->right_read, node->right_write);
}

// A read and write pair taken from one end of a ring has its read cell just behind its write cell, and both
// move together, so the write pointer's previous cell is the read cell: the chimney junctions move their
// pairs with one pointer load each.
inline void move_adjacent(t_cell_float*& read, t_cell_float*& write)
{
    write = read;
    read = read->previous;
}

inline void move_adjacent_two_port(t_node* node)
{
    move_adjacent(node->left_read, node->left_write);
    move_adjacent(node->right_read, node->right_write);
}

// The same result as an n-port of two branches with a single multiplication. With areas 3 and 1
// the reflection is 0.5: if 1 arrives from the left and 0 from the right, 0.5 goes back left and
// 1.5 goes on to the right. Both reads come before the writes.
void two_port_step(t_node* node)
{
    const float a = node->left_read->value;
    const float b = node->right_read->value;
    const float d = node->reflection * (a - b);
    node->left_write->value = b + d;
    node->right_write->value = a + d;
    move_two_port(node);
}

// Equals scatter with a pressure of u: nothing crosses the junction, and each side gets its own
// wave back inverted with u added.
void two_port_source_step(t_node* node)
{
    const float u = node->excitation;
    node->left_write->value = u - node->left_read->value;
    node->right_write->value = u - node->right_read->value;
    move_two_port(node);
}

// Scatters as two_port_step does and lowers both departing waves by the same v; with an excitation
// of 0 the two steps agree.
void two_port_injection_step(t_node* node)
{
    const float a = node->left_read->value;
    const float b = node->right_read->value;
    const float d = node->reflection * (a - b);
    const float v = node->excitation * node->injection_factor;
    node->left_write->value = b - v + d;
    node->right_write->value = a - v + d;
    move_two_port(node);
}

// The chimney junctions' steps are also taken in place by resonator_step_nodes, which spares a flute's
// twelve junctions a call each per sample.
[[gnu::always_inline]] inline void chimney_closed_step(t_node* node);
[[gnu::always_inline]] inline void chimney_open_step(t_node* node);

// Once a state with no share has drained, only the other one is stepped. A silent state's cells then hold
// zeros, so where its pointers rest makes no difference when its share returns.
void chimney_drain(t_node* node)
{
    // Compares with exact zeros, which works because the end of a crossfade assigns 0 instead of
    // relying on the subtraction to reach it. The countdown runs once per sample while one share
    // is 0, and apply_open_share starts it again.
    if (node->g_open != 0.0f && node->g_closed != 0.0f)
        return;
    if (--node->drain_countdown > 0)
        return;
    node->step = node->g_open == 0.0f ? chimney_closed_step : chimney_open_step;
}

// Runs the open and the closed state side by side, each in a ring of its own. One pressure p is
// formed from the two bore waves and both returning chimney waves, and each ring receives its wave
// scaled by its share. As the shares add up to 1, a change between the states is a gradual one
// with no jump in the total area.
[[gnu::always_inline]] inline void chimney_junction_step(t_node* node)
{
    const float a = node->left_read->value;
    const float b = node->right_read->value;
    const float o = node->open_near_read->value;
    const float q = node->closed_near_read->value;
    const float p = node->w_right * b + node->w_left * a + node->w_open * o + node->w_closed * q;
    node->left_write->value = p - a;
    node->right_write->value = p - b;
    node->open_near_write->value = node->g_open * (p - o);
    node->closed_near_write->value = node->g_closed * (p - q);
    // The far read cell is the one before the far write cell, so only the write pointer is kept.
    // The near writes above touch neither of them, since the rings have at least four cells.
    t_cell_float* const open_far_read = node->open_far_write->previous;
    t_cell_float* const closed_far_read = node->closed_far_write->previous;
    const float y = open_far_read->value;
    // b0_now and a1_now already contain the open share, so the radiated reflection fades with it
    // and is zero once the share is 0, whatever the memories hold.
    const float x = (node->previous_in + y) * node->b0_now - node->previous_out * node->a1_now;
    node->open_far_write->value = x;
    node->previous_out = x;
    node->previous_in = y;
    node->closed_far_write->value = closed_reflection(closed_far_read->value);
    move_adjacent_two_port(node);
    move_adjacent(node->open_near_read, node->open_near_write);
    move_adjacent(node->closed_near_read, node->closed_near_write);
    node->open_far_write = open_far_read;
    node->closed_far_write = closed_far_read;
    // Comes last because it may replace node->step; the shorter step then takes over at the next
    // sample.
    chimney_drain(node);
}

// A closed chimney whose open state has drained: the open state's term of the sum was a signed zero.
[[gnu::always_inline]] inline void chimney_closed_step(t_node* node)
{
    // The radiation filter's memories are left alone. They reached zero while the open state
    // drained, so the filter starts from silence when its share returns.
    const float a = node->left_read->value;
    const float b = node->right_read->value;
    const float q = node->closed_near_read->value;
    const float p = node->w_right * b + node->w_left * a + node->w_closed * q;
    node->left_write->value = p - a;
    node->right_write->value = p - b;
    node->closed_near_write->value = node->g_closed * (p - q);
    t_cell_float* const closed_far_read = node->closed_far_write->previous;
    node->closed_far_write->value = closed_reflection(closed_far_read->value);
    move_adjacent_two_port(node);
    move_adjacent(node->closed_near_read, node->closed_near_write);
    node->closed_far_write = closed_far_read;
}

// An open chimney whose closed state has drained: the closed state's term of the sum was a signed zero.
[[gnu::always_inline]] inline void chimney_open_step(t_node* node)
{
    const float a = node->left_read->value;
    const float b = node->right_read->value;
    // The open share is 1 here, so b0_now and a1_now are the plain coefficients of the radiating
    // end.
    const float o = node->open_near_read->value;
    const float p = node->w_right * b + node->w_left * a + node->w_open * o;
    node->left_write->value = p - a;
    node->right_write->value = p - b;
    node->open_near_write->value = node->g_open * (p - o);
    t_cell_float* const open_far_read = node->open_far_write->previous;
    const float y = open_far_read->value;
    const float x = (node->previous_in + y) * node->b0_now - node->previous_out * node->a1_now;
    node->open_far_write->value = x;
    node->previous_out = x;
    node->previous_in = y;
    move_adjacent_two_port(node);
    move_adjacent(node->open_near_read, node->open_near_write);
    node->open_far_write = open_far_read;
}

// ---- binding ----

bool take_cells(t_resonator* resonator, int count)
{
    // One budget covers all rings of the network, and a chimney asks for both of its own at once.
    // Cells taken are not handed back when a later allocation fails; the count returns to 0 when
    // free_resonator clears the struct.
    if (resonator->cells_held + count > tube_network_cell_budget)
    {
        std::fputs(cells_message, stderr);
        return false;
    }
    resonator->cells_held += count;
    return true;
}

// Cells per direction, or -1 when the length gives more than a network may hold.
int checked_delay(float length, float sample_rate)
{
    // -1 stands for a length that is negative or not finite, or a rate that is not above 0. NaN
    // fails the rate test too, as it is written in the negative.
    if (!std::isfinite(length) || length < 0.0f || !(sample_rate > 0.0f))
        return -1;
    const double samples = static_cast<double>(length) / (tube_sound_speed / sample_rate);
    // An overlong tube yields the budget itself. The caller's 2 * delay + 2 then exceeds the
    // budget and take_cells refuses it, and no huge number is converted to int, which would be
    // undefined.
    if (!(samples < static_cast<double>(tube_network_cell_budget)))
        return tube_network_cell_budget;
    return tube_delay_samples(length, sample_rate);
}

t_resonator_element* next_element(t_resonator* resonator, const char* name, float radius, float length)
{
    // All limits are checked before the slot is touched. A refused name leaves the slot uncounted,
    // so the next call uses it again.
    if (resonator->element_count >= resonator->element_capacity || !usable_radius(radius) ||
        checked_delay(length, resonator->sample_rate) < 0)
        return nullptr;
    t_resonator_element* element = &resonator->elements[resonator->element_count];
    *element = t_resonator_element{};
    if (!copy_name(element->name, name))
        return nullptr;
    // Counted before its lists exist, so that free_resonator releases what a failed creation leaves.
    ++resonator->element_count;
    element->left_radius = radius;
    element->right_radius = radius;
    element->length = length;
    return element;
}

// Hands out copies of the list's pointers. Users of the same end start on the same cells and stay
// together only as long as each moves exactly once per sample.
void end_cells(t_chained_list_float* list, int side, t_cell_float*& read, t_cell_float*& write)
{
    read = side == end_left ? list->left_read : list->right_read;
    write = side == end_left ? list->left_write : list->right_write;
}

float radius_at(const t_resonator_element* element, int side)
{
    return side == end_left ? element->left_radius : element->right_radius;
}

bool bind_ending(t_ending* ending, t_resonator* resonator)
{
    // A chimney has no list, only its open and closed rings, so an ending cannot be put on one.
    const t_resonator_element* element = find_resonator_element(ending->name, resonator);
    if (element == nullptr || element->list == nullptr)
        return false;
    ending->list = element->list;
    end_cells(element->list, ending->side, ending->read, ending->write);
    return true;
}

// An empty set may be given as a null pointer with a count of 0, as resonator_select_configuration
// does before the first change.
bool contains(t_node* const* set, int count, const t_node* junction)
{
    return std::find(set, set + count, junction) != set + count;
}

// Brings all values that depend on the two areas in line with them; call it after changing either.
// With open_area at a quarter of area, g_open is 0.25 and g_closed 0.75. It also goes back to the
// full junction step and restarts the drain, since a state that was at rest may now be sounding.
void apply_open_share(t_node* node)
{
    node->g_open = node->open_area / node->area;
    node->g_closed = node->closed_area / node->area;
    node->w_open = node->normaliser * node->open_area;
    node->w_closed = node->normaliser * node->closed_area;
    node->b0_now = node->b0 * node->g_open;
    node->a1_now = node->a1 * node->g_open;
    node->drain_countdown = node->drain_length;
    node->step = chimney_junction_step;
}

// The memory is zeroed, and the clean-up relies on that to find null pointers in unused slots. A
// count of 0 gives null without being a failure; allocated tells the two cases apart.
template <class T> T* allocate(int count)
{
    return count > 0 ? static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T))) : nullptr;
}

bool allocated(const void* array, int count)
{
    return count <= 0 || array != nullptr;
}
} // namespace

// ---- lists ----

t_chained_list_float* create_chained_list_float(int count)
{
    t_chained_list_float* list =
        static_cast<t_chained_list_float*>(std::calloc(1, sizeof(t_chained_list_float)));
    if (list == nullptr)
    {
        std::fputs(list_message, stderr);
        return nullptr;
    }
    // Fewer than two cells cannot give an end separate read and write cells, so such a count takes
    // the same way out as a failed allocation.
    list->cells = count >= 2 ? allocate<t_cell_float>(count) : nullptr;
    if (list->cells == nullptr)
    {
        std::fputs(cells_message, stderr);
        std::free(list);
        return nullptr;
    }
    list->count = count;
    t_cell_float* cells = list->cells;
    for (int i = 0; i < count; ++i)
    {
        cells[i].next = &cells[(i + 1) % count];
        cells[i].previous = &cells[(i + count - 1) % count];
    }
    // Both directions share the ring, half a turn apart. For a delay of 3 there are 8 cells: the
    // left end writes cell 0 and reads 7, the right end writes 4 and reads 3. Moving back one cell
    // per sample, the right reader arrives at cell 0 three samples later.
    list->left_write = &cells[0];
    list->left_read = &cells[count - 1];
    list->right_write = &cells[count / 2];
    list->right_read = &cells[count / 2 - 1];
    return list;
}

void free_chained_list_float(t_chained_list_float* list)
{
    if (list == nullptr)
        return;
    std::free(list->cells);
    std::free(list);
}

// The fraction is cut off, so a tube shorter than the distance sound covers in one sample gets 0.
// checked_delay has to approve the arguments first.
int tube_delay_samples(float length, float sample_rate)
{
    return static_cast<int>(length / (tube_sound_speed / sample_rate));
}

// ---- the record ----

bool resonator_init(t_resonator* resonator, float sample_rate, int block_size, int elements, int nodes,
                    int inputs, int outputs, int endings)
{
    *resonator = t_resonator{};
    resonator->configuration_mode = configurations_name_chimneys;
    resonator->block_size = block_size;
    resonator->configuration_count = tube_configuration_count;
    resonator->sample_rate = sample_rate;
    resonator->switch_length = 512;
    // The range is checked before anything is allocated. On failure further down, the arrays
    // obtained so far stay in the struct, where free_resonator finds them.
    for (int count : {elements, nodes, inputs, outputs, endings})
        if (count < 0 || count > tube_configuration_count * 4)
            return false;
    resonator->elements = allocate<t_resonator_element>(elements);
    resonator->nodes = allocate<t_node>(nodes);
    resonator->inputs = allocate<t_input>(inputs);
    resonator->outputs = allocate<t_output>(outputs);
    resonator->endings = allocate<t_ending>(endings);
    resonator->configurations = allocate<t_configuration>(tube_configuration_count);
    if (!allocated(resonator->elements, elements) || !allocated(resonator->nodes, nodes) ||
        !allocated(resonator->inputs, inputs) || !allocated(resonator->outputs, outputs) ||
        !allocated(resonator->endings, endings) || resonator->configurations == nullptr)
        return false;
    // Capacities are set only once all arrays exist. After a failed init they are still 0, so the
    // add functions refuse instead of writing through a null array.
    resonator->element_capacity = elements;
    resonator->node_capacity = nodes;
    resonator->input_capacity = inputs;
    resonator->output_capacity = outputs;
    resonator->ending_capacity = endings;
    // Configurations are numbered from 1, while the array starts at 0.
    for (int i = 0; i < tube_configuration_count; ++i)
        resonator->configurations[i].index = i + 1;
    return true;
}

// Releases what the counts say exists, which includes an element or node whose creation stopped
// halfway. Pointers held by inputs, outputs, endings and nodes into the rings are borrowed and are
// not freed. The struct is cleared at the end, so a second call finds nothing to release.
void free_resonator(t_resonator* resonator)
{
    for (int i = 0; i < resonator->element_count; ++i)
    {
        free_chained_list_float(resonator->elements[i].list);
        free_chained_list_float(resonator->elements[i].open_list);
        free_chained_list_float(resonator->elements[i].closed_list);
    }
    for (int i = 0; i < resonator->node_count; ++i)
        std::free(resonator->nodes[i].branches);
    if (resonator->configurations != nullptr)
        for (int i = 0; i < tube_configuration_count; ++i)
        {
            t_configuration& entry = resonator->configurations[i];
            for (t_name_list* name = entry.names; name != nullptr;)
            {
                // The next entry is fetched before the current one is freed, as its link goes with
                // it.
                t_name_list* next = name->next;
                std::free(name);
                name = next;
            }
            std::free(entry.junctions);
        }
    std::free(resonator->elements);
    std::free(resonator->nodes);
    std::free(resonator->inputs);
    std::free(resonator->outputs);
    std::free(resonator->endings);
    std::free(resonator->configurations);
    *resonator = t_resonator{};
}

// ---- elements ----

bool create_cylinder(t_resonator* resonator, t_resonator_element* element)
{
    // Two directions of delay cells plus one spare each: a delay of 3 takes 8 cells and a delay of
    // 0 takes 2. A delay of -1 is refused before the count is used.
    const int delay = checked_delay(element->length, resonator->sample_rate);
    const int count = 2 * delay + 2;
    if (delay < 0 || !take_cells(resonator, count))
        return false;
    element->list = create_chained_list_float(count);
    if (element->list == nullptr)
        return false;
    element->kind = element_cylinder;
    element->step = cylinder_loss_step;
    element->left_admittance = static_cast<float>(area_of(element->left_radius)) * tube_admittance_factor;
    element->right_admittance = element->left_admittance;
    return true;
}

bool create_chimney(t_resonator* resonator, t_resonator_element* element)
{
    const int delay = checked_delay(element->length, resonator->sample_rate);
    // At least four cells. With two, the near end's write cell would be the far end's read cell
    // and neither end would receive the other's wave at the next sample.
    const int count = std::max(2 * delay + 2, 4);
    if (delay < 0 || !take_cells(resonator, 2 * count))
        return false;
    element->open_list = create_chained_list_float(count);
    // The second ring is tried only if the first exists. If it fails, the first stays with the
    // element, which is already counted, and free_resonator releases it.
    element->closed_list = element->open_list != nullptr ? create_chained_list_float(count) : nullptr;
    if (element->closed_list == nullptr)
        return false;
    element->kind = element_chimney;
    element->step = chimney_step;
    element->left_admittance = static_cast<float>(area_of(element->left_radius)) * tube_admittance_factor;
    element->right_admittance = element->left_admittance;
    return true;
}

bool resonator_add_cylinder(t_resonator* resonator, const char* name, float radius, float length)
{
    t_resonator_element* element = next_element(resonator, name, radius, length);
    return element != nullptr && create_cylinder(resonator, element);
}

bool resonator_add_chimney(t_resonator* resonator, const char* name, float radius, float length)
{
    t_resonator_element* element = next_element(resonator, name, radius, length);
    return element != nullptr && create_chimney(resonator, element);
}

// ---- nodes ----

bool create_node(t_resonator* resonator, t_node* node)
{
    // Resolves the branch names, then chooses the kind: a chimney among them makes a chimney
    // junction, exactly one left and one right cylinder a two-port, and other sets an n-port. The
    // elements must already be in the network.
    node->kind = node_n_port;
    node->left_count = 0;
    node->right_count = 0;
    for (int i = 0; i < node->branch_count; ++i)
    {
        t_branch& branch = node->branches[i];
        branch.element = find_resonator_element(branch.name, resonator);
        if (branch.element == nullptr)
            return false;
        if (branch.element->kind == element_chimney)
        {
            node->kind = node_chimney;
            // The junction takes its chimney's name, by which resonator_find_node finds it for the
            // configurations.
            std::strcpy(node->name, branch.name);
        }
        ++(branch.orientation == branch_left ? node->left_count : node->right_count);
    }
    if (node->kind == node_chimney)
        return create_chimney_node(resonator, node);
    float sum = 0.0f;
    for (int i = 0; i < node->branch_count; ++i)
    {
        t_branch& branch = node->branches[i];
        t_resonator_element* element = branch.element;
        branch.list = element->list;
        if (branch.orientation == branch_left)
        {
            // An element on the junction's left is attached by its right end, and the other way
            // round. The link back from the element is what create_input later uses to see that
            // its end belongs to a junction.
            element->right_node = node;
            end_cells(element->list, end_right, branch.read, branch.write);
            sum += element->right_admittance;
        }
        else
        {
            element->left_node = node;
            end_cells(element->list, end_left, branch.read, branch.write);
            sum += element->left_admittance;
        }
    }
    node->sum_admittance = sum;
    // A node without branches has a sum of 0; the loop below then has nothing to divide.
    node->inverse_sum_admittance = sum != 0.0f ? 1.0f / sum : INFINITY;
    for (int i = 0; i < node->branch_count; ++i)
    {
        t_branch& branch = node->branches[i];
        const float y = branch.orientation == branch_left ? branch.element->right_admittance
                                                          : branch.element->left_admittance;
        // The constants of a node add up to 2. Two equal tubes get 1 each, so the pressure is the
        // sum of both waves and each wave passes on unchanged.
        branch.constant = 2.0f * y / sum;
    }
    node->step = n_port_step;
    // The branches may be given in either order, so they are sorted by orientation here. Two
    // branches of the same orientation stay an n-port.
    if (node->branch_count == 2 && node->left_count == 1 && node->right_count == 1)
    {
        const t_branch& left =
            node->branches[0].orientation == branch_left ? node->branches[0] : node->branches[1];
        const t_branch& right =
            node->branches[0].orientation == branch_left ? node->branches[1] : node->branches[0];
        node->kind = node_two_port;
        node->step = two_port_step;
        node->left_read = left.read;
        node->left_write = left.write;
        node->right_read = right.read;
        node->right_write = right.write;
        const float s_left = static_cast<float>(area_of(left.element->right_radius));
        const float s_right = static_cast<float>(area_of(right.element->left_radius));
        node->reflection = (s_left - s_right) / (s_left + s_right);
    }
    return true;
}

bool create_chimney_node(t_resonator* resonator, t_node* node)
{
    // Needs exactly one bore element on the left, one on the right and a chimney attached by its
    // left end. A place taken twice, a chimney given as a left branch or an empty place makes the
    // node fail.
    t_resonator_element* left = nullptr;
    t_resonator_element* chimney = nullptr;
    t_resonator_element* right = nullptr;
    for (int i = 0; i < node->branch_count; ++i)
    {
        t_resonator_element* element = node->branches[i].element;
        const bool on_left = node->branches[i].orientation == branch_left;
        t_resonator_element*& slot = element->kind == element_chimney ? chimney : (on_left ? left : right);
        if (slot != nullptr || (element->kind == element_chimney && on_left))
            return false;
        slot = element;
    }
    if (left == nullptr || chimney == nullptr || right == nullptr)
        return false;
    left->right_node = node;
    end_cells(left->list, end_right, node->left_read, node->left_write);
    node->left_area = static_cast<float>(area_of(left->right_radius));
    chimney->left_node = node;
    node->open_near_read = chimney->open_list->left_read;
    node->open_near_write = chimney->open_list->left_write;
    node->open_far_write = chimney->open_list->right_write;
    node->closed_near_read = chimney->closed_list->left_read;
    node->closed_near_write = chimney->closed_list->left_write;
    node->closed_far_write = chimney->closed_list->right_write;
    // What a state held has left its cells after a full round of the longer ring, and the far end's filter.
    node->drain_length = std::max(chimney->open_list->count, chimney->closed_list->count) + 2;
    // A chimney begins fully open. open_area and closed_area always add up to area, and the
    // crossfade relies on that.
    node->area = static_cast<float>(area_of(chimney->left_radius));
    node->open_area = node->area;
    node->closed_area = 0.0f;
    node->previous_in = 0.0f;
    node->previous_out = 0.0f;
    radiation_coefficients(chimney->left_radius, resonator->sample_rate, node->b0, node->a1);
    right->left_node = node;
    end_cells(right->list, end_left, node->right_read, node->right_write);
    node->right_area = static_cast<float>(area_of(right->left_radius));
    // The chimney counts with its full area however it is shared between the states, so this value
    // holds throughout a crossfade. Areas of 2, 2 and 1 give 0.4, hence weights of 0.8 for each
    // bore side and 0.4 for an open chimney.
    node->normaliser = 2.0f / (node->left_area + node->right_area + node->area);
    node->w_left = node->normaliser * node->left_area;
    node->w_right = node->normaliser * node->right_area;
    apply_open_share(node);
    return true;
}

bool resonator_add_node(t_resonator* resonator, const t_branch_name* branches, int count)
{
    if (resonator->node_count >= resonator->node_capacity || count < 0 || count > tube_configuration_count)
        return false;
    t_node* node = &resonator->nodes[resonator->node_count];
    *node = t_node{};
    node->branches = allocate<t_branch>(count);
    if (!allocated(node->branches, count))
        return false;
    // Counted as soon as its branches are allocated, so that free_resonator releases them if a
    // name is refused below. Such a node may have no step, so the network must not be run after a
    // failure.
    ++resonator->node_count;
    node->branch_count = count;
    for (int i = 0; i < count; ++i)
    {
        node->branches[i].orientation = branches[i].orientation;
        if (!copy_name(node->branches[i].name, branches[i].name))
            return false;
    }
    return create_node(resonator, node);
}

// ---- inputs, outputs, endings ----

bool create_input(t_input* input, t_resonator* resonator)
{
    const t_resonator_element* element = find_resonator_element(input->name, resonator);
    if (element == nullptr || element->list == nullptr)
        return false;
    input->list = element->list;
    const double r = radius_at(element, input->side);
    input->impedance = tube_impedance_factor / (r * r);
    input->admittance = 1.0 / input->impedance;
    end_cells(element->list, input->side, input->read, input->write);
    // Only junctions added before the input are seen. At an end without one, the input keeps
    // end_source_step and drives the end directly, whichever kind was asked for.
    input->node = input->side == end_left ? element->left_node : element->right_node;
    t_node* node = input->node;
    if (node == nullptr)
        return true;
    // Chimney junctions change their own step while they run, so an input at one is refused.
    if (node->kind == node_chimney)
        return false;
    // The input now only deposits its value, and the junction's step is exchanged for one that
    // uses it. A later input at the same junction would replace the step again.
    input->step = node_store_step;
    const bool source = input->kind == input_source;
    if (node->kind == node_two_port)
    {
        node->step = source ? two_port_source_step : two_port_injection_step;
        // The input's admittance as a share of all admittances at the junction, by which the
        // excitation is scaled.
        node->injection_factor = static_cast<float>(1.0 / (input->impedance * node->sum_admittance));
    }
    else
        node->step = source ? n_port_source_step : n_port_injection_step;
    return true;
}

bool resonator_add_input(t_resonator* resonator, const char* name, int side, int kind)
{
    if (resonator->input_count >= resonator->input_capacity)
        return false;
    t_input* input = &resonator->inputs[resonator->input_count];
    *input = t_input{};
    // Any side but end_left counts as right, and any kind but input_source as injection.
    input->side = side == end_left ? end_left : end_right;
    input->kind = kind == input_source ? input_source : input_injection;
    input->step = end_source_step;
    if (!copy_name(input->name, name) || !create_input(input, resonator))
        return false;
    // Counted only after success, so a refused input leaves its slot for the next call.
    ++resonator->input_count;
    return true;
}

bool create_output(t_output* output, t_resonator* resonator)
{
    const t_resonator_element* element = find_resonator_element(output->name, resonator);
    if (element == nullptr || element->list == nullptr)
        return false;
    output->list = element->list;
    // The output has its own copy of the pointers and only reads through them, so adding one does
    // not disturb the sound.
    end_cells(element->list, output->side, output->read, output->write);
    return true;
}

bool resonator_add_output(t_resonator* resonator, const char* name, int side, int kind)
{
    if (resonator->output_count >= resonator->output_capacity)
        return false;
    t_output* output = &resonator->outputs[resonator->output_count];
    *output = t_output{};
    output->side = side == end_left ? end_left : end_right;
    output->step = kind == output_sum ? sum_output_step : departing_output_step;
    if (!copy_name(output->name, name) || !create_output(output, resonator))
        return false;
    ++resonator->output_count;
    return true;
}

bool create_radiation_end(t_ending* ending, t_resonator* resonator)
{
    if (!bind_ending(ending, resonator))
        return false;
    // Cannot be null here, as bind_ending has just found the same name. The radius at the chosen
    // side sets the reflection filter.
    const t_resonator_element* element = find_resonator_element(ending->name, resonator);
    ending->kind = ending_open;
    ending->step = radiating_end_step;
    ending->previous_in = 0.0f;
    ending->previous_out = 0.0f;
    radiation_coefficients(radius_at(element, ending->side), resonator->sample_rate, ending->b0, ending->a1);
    return true;
}

bool create_closed_end(t_ending* ending, t_resonator* resonator)
{
    if (!bind_ending(ending, resonator))
        return false;
    ending->kind = ending_closed;
    ending->step = closed_end_step;
    return true;
}

bool resonator_add_ending(t_resonator* resonator, const char* name, int side, int kind)
{
    if (resonator->ending_count >= resonator->ending_capacity)
        return false;
    t_ending* ending = &resonator->endings[resonator->ending_count];
    *ending = t_ending{};
    ending->side = side == end_left ? end_left : end_right;
    if (!copy_name(ending->name, name))
        return false;
    // Any kind but ending_closed becomes a radiating end. An ending that could not be bound stays
    // uncounted.
    const bool bound = kind == ending_closed ? create_closed_end(ending, resonator)
                                             : create_radiation_end(ending, resonator);
    if (!bound)
        return false;
    ++resonator->ending_count;
    return true;
}

// ---- searches ----

t_resonator_element* find_resonator_element(const char* name, t_resonator* resonator)
{
    // The first match wins, so a second element of the same name cannot be reached by name. The
    // name must not be null, as strcmp needs a string.
    for (int i = 0; i < resonator->element_count; ++i)
        if (std::strcmp(resonator->elements[i].name, name) == 0)
            return &resonator->elements[i];
    return nullptr;
}

t_ending* resonator_find_ending(const char* name, t_resonator* resonator)
{
    for (int i = 0; i < resonator->ending_count; ++i)
        if (std::strcmp(resonator->endings[i].name, name) == 0)
            return &resonator->endings[i];
    return nullptr;
}

t_node* resonator_find_node(const char* name, t_resonator* resonator)
{
    // Only chimney junctions carry a name, so the others are passed over instead of matching an
    // empty one.
    for (int i = 0; i < resonator->node_count; ++i)
        if (resonator->nodes[i].kind == node_chimney && std::strcmp(resonator->nodes[i].name, name) == 0)
            return &resonator->nodes[i];
    return nullptr;
}

// ---- configurations ----

bool resonator_add_configuration_name(t_resonator* resonator, int index, const char* name)
{
    if (index < 1 || index > tube_configuration_count)
        return false;
    t_configuration& entry = resonator->configurations[index - 1];
    if (entry.name_count >= most_configuration_names)
        return false;
    t_name_list* added = static_cast<t_name_list*>(std::calloc(1, sizeof(t_name_list)));
    if (added == nullptr)
        return false;
    if (!copy_name(added->name, name))
    {
        std::free(added);
        return false;
    }
    // Appended at the tail, since the order counts: resonator_link_configuration_elements takes
    // the first name of an entry as the entry's own.
    t_name_list** last = &entry.names;
    while (*last != nullptr)
        last = &(*last)->next;
    *last = added;
    ++entry.name_count;
    return true;
}

bool resonator_link_configuration_nodes(t_resonator* resonator)
{
    // To be called once all names and junctions are in place. The array is sized for the names
    // present now, and entries already linked are skipped, while resonator_select_configuration
    // later reads name_count pointers from it.
    for (int i = 0; i < tube_configuration_count; ++i)
    {
        t_configuration& entry = resonator->configurations[i];
        if (entry.name_count == 0 || entry.junctions != nullptr)
            continue;
        entry.junctions = allocate<t_node*>(entry.name_count);
        if (entry.junctions == nullptr)
            return false;
        int k = 0;
        // An unknown name ends the linking at once; the array stays with its entry until
        // free_resonator.
        for (const t_name_list* name = entry.names; name != nullptr; name = name->next)
            if ((entry.junctions[k++] = resonator_find_node(name->name, resonator)) == nullptr)
                return false;
    }
    return true;
}

bool resonator_link_configuration_elements(t_resonator* resonator)
{
    for (int i = 0; i < tube_configuration_count; ++i)
    {
        t_configuration& entry = resonator->configurations[i];
        if (entry.name_count == 0)
            continue;
        // Here an entry stands for one cylinder, given by its first name, and not for a set of
        // chimneys.
        if (entry.names != nullptr)
            std::strcpy(entry.name, entry.names->name);
        t_resonator_element* element = find_resonator_element(entry.name, resonator);
        if (element == nullptr || element->list == nullptr)
            return false;
        entry.element = element;
        // Copies the list's pointers as they stand, so the linking belongs before the first step.
        entry.cell_count = element->list->count;
        entry.left_write = element->list->left_write;
        entry.left_read = element->list->left_read;
        entry.right_read = element->list->right_read;
        // May be null: a cylinder without an ending is accepted.
        entry.ending = resonator_find_ending(entry.name, resonator);
    }
    return true;
}

void resonator_select_configuration(t_resonator* resonator, int index)
{
    if (index < 1 || index > tube_configuration_count)
        return;
    // An entry names the chimneys to be closed. The new set is compared with the old one: going
    // from {A, B} to {B, C} with B fully closed, C starts closing, A starts opening and B is left
    // alone. An entry without linked junctions opens whatever the old one had closed.
    t_configuration& entry = resonator->configurations[index - 1];
    t_node** now = entry.junctions;
    const int n = now != nullptr ? entry.name_count : 0;
    t_node** before = resonator->closed;
    const int m = before != nullptr ? resonator->closed_count : 0;
    // A chimney still moving from an earlier change keeps moving toward where the new entry wants it,
    // instead of staying half open because the sets before and after agree on it.
    t_node* moving[2 * tube_configuration_count];
    int moving_count = 0;
    // Both lists are copied before they are rebuilt below. They may still hold the chimneys of a
    // change that has finished, which is why settled ones are sifted out later.
    for (int i = 0; i < resonator->opening_count; ++i)
        moving[moving_count++] = resonator->opening[i];
    for (int i = 0; i < resonator->closing_count; ++i)
        moving[moving_count++] = resonator->closing[i];
    resonator->closing_count = 0;
    for (int i = 0; i < n; ++i)
        if (!contains(before, m, now[i]) || now[i]->closed_area < now[i]->area)
            resonator->closing[resonator->closing_count++] = now[i];
    resonator->opening_count = 0;
    const auto open_unless_named = [&](t_node* const* set, int count)
    {
        for (int i = 0; i < count && resonator->opening_count < tube_configuration_count; ++i)
        {
            t_node* junction = set[i];
            // A chimney that is fully open and was not in the old set needs no movement. The last
            // test keeps one that appears in both sources from being listed, and so moved, twice.
            const bool settled = junction->open_area >= junction->area && !contains(before, m, junction);
            if (!contains(now, n, junction) && !settled &&
                !contains(resonator->opening, resonator->opening_count, junction))
                resonator->opening[resonator->opening_count++] = junction;
        }
    };
    open_unless_named(before, m);
    open_unless_named(moving, moving_count);
    resonator->closed = now;
    resonator->closed_count = n;
    resonator->current_configuration = index;
    if (resonator->closing_count > 0 || resonator->opening_count > 0)
    {
        resonator->switching = 1;
        // The counter starts at its limit, so the first crossfade step comes with the next sample
        // and not a whole interval later.
        resonator->step_countdown = std::max(resonator->samples_per_step, 1);
    }
}

void resonator_update_chimney_crossfades(t_resonator* resonator)
{
    // All chimneys move by the same fraction; those that started from where they rest finish together,
    // and the switch ends once every one of them is done.
    const float s = resonator->crossfade_step;
    bool all_done = true;
    for (int i = 0; i < resonator->opening_count; ++i)
    {
        t_node* node = resonator->opening[i];
        // With a fraction of 0.25, a closed chimney goes through open shares of 0.25, 0.5 and 0.75
        // and is fully open at the fourth step.
        node->open_area += node->area * s;
        node->closed_area -= node->area * s;
        if (node->closed_area <= 0.0f || node->open_area >= node->area)
        {
            // Sets exact end values, because rounding could leave a tiny remainder and
            // chimney_drain looks for a share of exactly 0.
            node->open_area = node->area;
            node->closed_area = 0.0f;
        }
        else
            all_done = false;
        // Also done for chimneys that have already arrived, so their drain starts afresh until the
        // last one is finished.
        apply_open_share(node);
    }
    for (int i = 0; i < resonator->closing_count; ++i)
    {
        t_node* node = resonator->closing[i];
        node->open_area -= node->area * s;
        node->closed_area += node->area * s;
        if (node->open_area <= 0.0f || node->closed_area >= node->area)
        {
            node->closed_area = node->area;
            node->open_area = 0.0f;
        }
        else
            all_done = false;
        apply_open_share(node);
    }
    if (all_done)
        resonator->switching = 0;
}

void resonator_crossfade_tick(t_resonator* resonator)
{
    if (resonator->switching == 0)
        return;
    // The counter runs upwards despite its name. With samples_per_step at 4 it goes 1, 2, 3, 4, so
    // the areas move at every fourth sample; a setting below 1 acts as 1.
    if (resonator->step_countdown >= std::max(resonator->samples_per_step, 1))
    {
        resonator_update_chimney_crossfades(resonator);
        resonator->step_countdown = 1;
    }
    else
        ++resonator->step_countdown;
}

void resonator_step_nodes(t_resonator* resonator)
{
    t_node* const end = resonator->nodes + resonator->node_count;
    for (t_node* node = resonator->nodes; node != end; ++node)
    {
        // A settled chimney is recognised by its step pointer. A step may exchange that pointer
        // while it runs, which this loop sees at the next sample.
        if (node->step == chimney_closed_step)
            chimney_closed_step(node);
        else if (node->step == chimney_open_step)
            chimney_open_step(node);
        else if (node->step == chimney_junction_step)
            chimney_junction_step(node);
        else
            node->step(node);
    }
}

// Computes one sample, reading input_count values from in and writing output_count values to out.
// The order matters: shares change before the junctions use them, losses are applied before the
// arriving waves are read, excitations are stored before the nodes scatter, and outputs come last
// to find the departing waves written.
void resonator_step(t_resonator* resonator, const float* in, float* out)
{
    resonator_crossfade_tick(resonator);
    const float loss = resonator->damping_coef;
    for (int i = 0; i < resonator->element_count; ++i)
        resonator->elements[i].step(&resonator->elements[i], loss);
    for (int i = 0; i < resonator->input_count; ++i)
        resonator->inputs[i].step(&resonator->inputs[i], in[i]);
    resonator_step_nodes(resonator);
    for (int i = 0; i < resonator->ending_count; ++i)
        resonator->endings[i].step(&resonator->endings[i]);
    for (int i = 0; i < resonator->output_count; ++i)
        out[i] = resonator->outputs[i].step(&resonator->outputs[i]);
}

// ---- damping ----

float resonator_damping_from_position(float position)
{
    // Rises from 0 at position 0 through about 0.71 at 64 to about 0.9999 at 127, where the cosine
    // is -1 and the root is taken of 0.9998. The result therefore stays below 1.
    return static_cast<float>(std::sqrt((1.0 - std::cos(position * 0.024736950028266088)) * 0.4999));
}

int resonator_position_from_damping(float damping)
{
    // Undoes the curve approximately. The cosine is held to the range acos accepts, and the
    // position is cut to a whole number: 0.7071 gives a cosine near 0, then about 63.5, then 63.
    const double d = damping;
    const double cosine = std::min(std::max(1.0 - 2.0 * d * d, -1.0), 1.0);
    const int position = static_cast<int>(std::acos(cosine) * 40.42535554534142);
    return std::min(std::max(position, 0), 127);
}

float resonator_bounded_damping(float damping)
{
    // At 1 a lossless loop between two radiating ends gathers their offset without bound; the largest loss
    // factor a "decay" message can give is kept as the top.
    const float top = resonator_damping_from_position(127.0f);
    // NaN and both infinities become 0, which silences the wave at the left end; finite values are
    // brought into the range from 0 to top.
    if (!std::isfinite(damping))
        return 0.0f;
    return std::min(std::max(damping, 0.0f), top);
}
