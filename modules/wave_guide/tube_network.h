// The tube network: plane waves in acoustic tubes, one sample at a time. A network is made of elements
// (cylinders and chimneys, each a ring of cells that carries both travelling pressure waves), nodes
// (scattering junctions where element ends meet), inputs, outputs and endings (radiating or closed ends),
// bound to one another by element name, and a table of 128 configurations: either the chimneys a fingering
// closes or the pipe a note sounds, with the cross-fade by which chimneys open and close.
//
// A module's creator builds its network in this order: resonator_init; the elements; the nodes (each set up
// as soon as its branches are named, with the branches' admittances final); the endings; the
// configurations and their links; the inputs (an input on a node end changes the node's step); the outputs.
// Everything is allocated there; stepping allocates nothing and walks pointers only, so a tube of any length
// costs the same per sample.
#pragma once

#include <cstdint>

#include "modular/dsp/delay_cells.h"

// Physical constants of the tube family.
constexpr float tube_sound_speed = 343.54f;
constexpr float tube_admittance_factor = 0.0024257242f;      // 1/(rho*c)
constexpr double tube_impedance_factor = 131.22261916622443; // rho*c/pi
constexpr int tube_configuration_count = 128;
// Names of the parts a builder binds are texts of at most this many characters.
constexpr int tube_name_length = 63;
// The most cells one network may hold (about 200 MB): more is refused as memory we cannot have.
constexpr int64_t tube_network_cell_budget = int64_t(1) << 23;

// A ring of M = 2N + 2 cells: what is written at the left write cell reaches the right read cell N samples
// later, and what is written at the right write cell reaches the left read cell N samples later, because
// every pointer into the ring moves to the previous cell after each use.
struct t_chained_list_float
{
    int count;
    t_cell_float* cells;
    t_cell_float* left_write;
    t_cell_float* left_read;
    t_cell_float* right_write;
    t_cell_float* right_read;
};

enum t_element_kind : int32_t
{
    element_cylinder = 0,
    element_chimney = 1,
};

enum t_branch_orientation : int32_t
{
    branch_left = 0,  // the element's right end is at the node
    branch_right = 1, // the element's left end is at the node
};

enum t_end_side : int32_t
{
    end_left = 0,
    end_right = 1,
};

struct t_resonator;
struct t_node;

struct t_resonator_element
{
    void (*step)(t_resonator_element* element, float loss);
    char name[tube_name_length + 1];
    int32_t kind;
    float left_admittance;
    float right_admittance;
    float left_radius;
    float right_radius;
    float length;
    t_node* left_node;
    t_node* right_node;
    t_chained_list_float* list;        // cylinder
    t_chained_list_float* open_list;   // chimney, open state
    t_chained_list_float* closed_list; // chimney, closed state
};

struct t_branch
{
    char name[tube_name_length + 1];
    int32_t orientation;
    t_cell_float* write;
    t_cell_float* read;
    float constant; // 2*Y/sum_admittance
    t_resonator_element* element;
    t_chained_list_float* list;
};

enum t_node_kind : int32_t
{
    node_n_port = 0,
    node_two_port = 1,
    node_chimney = 2,
};

struct t_node
{
    void (*step)(t_node* node);
    int32_t kind;
    char name[tube_name_length + 1]; // a chimney junction's chimney name
    int32_t branch_count;
    int32_t right_count;
    int32_t left_count;
    float excitation;
    float reflection;       // two-port k
    float injection_factor; // 1/(Z*sum_admittance)
    float sum_admittance;
    float inverse_sum_admittance;
    t_branch* branches;
    // Two-port cells.
    t_cell_float* left_read;
    t_cell_float* left_write;
    t_cell_float* right_read;
    t_cell_float* right_write;
    // Chimney junction.
    float area;
    float left_area;
    float right_area;
    float open_area;
    float closed_area;
    float normaliser;
    float w_left, w_right, w_open, w_closed;
    float g_open, g_closed;
    float b0, a1;         // far-end radiation for the chimney's radius
    float b0_now, a1_now; // as scaled by the open share
    float previous_in, previous_out;
    t_cell_float* open_near_read;
    t_cell_float* open_near_write;
    t_cell_float* open_far_write;
    t_cell_float* closed_near_read;
    t_cell_float* closed_near_write;
    t_cell_float* closed_far_write;
    // A chimney whose share leaves one of its two states silent stops stepping that state's cells once they
    // have drained to zeros: this many more samples, counted from the last change of the shares.
    int32_t drain_countdown;
    int32_t drain_length;
};

enum t_input_kind : int32_t
{
    input_source = 0,
    input_injection = 1,
};

struct t_input
{
    void (*step)(t_input* input, float x);
    int32_t side;
    int32_t kind;
    char name[tube_name_length + 1];
    double impedance;
    double admittance;
    t_node* node;
    t_chained_list_float* list;
    t_cell_float* read;
    t_cell_float* write;
};

enum t_output_kind : int32_t
{
    output_sum = 0,       // the pressure at the end: arriving plus departing wave
    output_departing = 1, // the wave leaving the end into the tube
};

struct t_output
{
    float (*step)(t_output* output);
    char name[tube_name_length + 1];
    int32_t side;
    t_chained_list_float* list;
    t_cell_float* read;
    t_cell_float* write;
};

enum t_ending_kind : int32_t
{
    ending_open = 0,
    ending_closed = 1,
};

struct t_ending
{
    char name[tube_name_length + 1];
    void (*step)(t_ending* ending);
    int32_t kind;
    int32_t side;
    float b0, a1;
    float previous_in, previous_out;
    t_chained_list_float* list;
    t_cell_float* read;
    t_cell_float* write;
};

// A singly linked list of names, for configurations that name several chimneys.
struct t_name_list
{
    char name[tube_name_length + 1];
    t_name_list* next;
};

struct t_configuration
{
    int32_t index;
    int32_t name_count;
    // Pipe view.
    int32_t cell_count;
    t_cell_float* left_write;
    t_cell_float* left_read;
    t_cell_float* right_read;
    t_ending* ending;
    t_resonator_element* element;
    t_name_list* names;
    char name[tube_name_length + 1];
    // Chimney view.
    t_node** junctions;
};

enum t_configuration_mode : int32_t
{
    configurations_name_pipes = 0,
    configurations_name_chimneys = 1,
};

struct t_resonator
{
    int32_t configuration_mode;
    int32_t block_size;
    int32_t element_count, node_count, configuration_count, input_count, output_count, ending_count;
    int32_t element_capacity, node_capacity, input_capacity, output_capacity, ending_capacity;
    int32_t current_configuration;
    int32_t closed_count;
    int32_t opening_count;
    int32_t closing_count;
    int32_t switching;
    int32_t switch_length;
    int32_t step_count;
    int32_t samples_per_step;
    int32_t step_countdown;
    float sample_rate;
    float damping_coef;
    float crossfade_step;
    int64_t cells_held;
    t_node* nodes;
    t_configuration* configurations;
    t_node* closing[tube_configuration_count];
    t_node* opening[tube_configuration_count];
    t_input* inputs;
    t_output* outputs;
    t_ending* endings;
    t_resonator_element* elements;
    t_node** closed; // the current configuration's junctions (not owned: the entry's array)
};

// One branch of a node as a builder names it.
struct t_branch_name
{
    const char* name;
    int32_t orientation;
};

// Clears the record and allocates room for the parts and the 128 configurations; false when it cannot.
// Whatever it allocated is released by free_resonator, which is safe on a record that failed half-way.
bool resonator_init(t_resonator* resonator, float sample_rate, int block_size, int elements, int nodes,
                    int inputs, int outputs, int endings);
void free_resonator(t_resonator* resonator);

// Null, after the message on the standard error stream, when the cells cannot be had.
t_chained_list_float* create_chained_list_float(int count);
void free_chained_list_float(t_chained_list_float* list);
// Cells per direction of a tube of `length` metres.
int tube_delay_samples(float length, float sample_rate);

// Elements, nodes and the other parts; each answers false (and adds nothing) when a name it binds to is not
// in the network, when the record has no room left, or when memory cannot be had.
bool resonator_add_cylinder(t_resonator* resonator, const char* name, float radius, float length);
bool resonator_add_chimney(t_resonator* resonator, const char* name, float radius, float length);
bool resonator_add_node(t_resonator* resonator, const t_branch_name* branches, int count);
bool resonator_add_ending(t_resonator* resonator, const char* name, int side, int kind);
bool resonator_add_input(t_resonator* resonator, const char* name, int side, int kind);
bool resonator_add_output(t_resonator* resonator, const char* name, int side, int kind);

// The steps of the parts the builders above give them, named as the network binds them.
bool create_cylinder(t_resonator* resonator, t_resonator_element* element);
bool create_chimney(t_resonator* resonator, t_resonator_element* element);
bool create_node(t_resonator* resonator, t_node* node);
bool create_chimney_node(t_resonator* resonator, t_node* node);
bool create_input(t_input* input, t_resonator* resonator);
bool create_output(t_output* output, t_resonator* resonator);
bool create_radiation_end(t_ending* ending, t_resonator* resonator);
bool create_closed_end(t_ending* ending, t_resonator* resonator);

t_resonator_element* find_resonator_element(const char* name, t_resonator* resonator);
t_ending* resonator_find_ending(const char* name, t_resonator* resonator);
t_node* resonator_find_node(const char* name, t_resonator* resonator);

// Configuration `index` (1..128) gains a name at the end of its list.
bool resonator_add_configuration_name(t_resonator* resonator, int index, const char* name);
bool resonator_link_configuration_elements(t_resonator* resonator);
bool resonator_link_configuration_nodes(t_resonator* resonator);
// Chimney view: closes the chimneys entry `index` names and opens those it no longer names, through a
// cross-fade of one `crossfade_step` of the area every `samples_per_step` samples.
void resonator_select_configuration(t_resonator* resonator, int index);
void resonator_update_chimney_crossfades(t_resonator* resonator);
void resonator_crossfade_tick(t_resonator* resonator);

// One sample of every node's step, in node order.
void resonator_step_nodes(t_resonator* resonator);
// One sample of the whole network in the common order: cross-fade tick, elements, inputs (one sample each
// from `in`), nodes, endings, outputs (one sample each into `out`).
void resonator_step(t_resonator* resonator, const float* in, float* out);

// The loss factor a "decay" position 0..127 gives, and the position reported back for a loss factor.
float resonator_damping_from_position(float position);
int resonator_position_from_damping(float damping);
// A damping read from outside, held where the network stays bounded and the report defined.
float resonator_bounded_damping(float damping);
