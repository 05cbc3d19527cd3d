/*
 * Builds two ready-made tube networks from a creation line, one with a single cylinder and one
 * with four in series. Each creator reads its numbers, makes the record, and then adds cylinders,
 * joints, ending, input and output by name, so the cylinders have to come first. The steps are
 * chained so that the first failure skips the rest, and record_built receives the outcome.
 */
#include "modules/wave_guide/tube.h"

#include <cstdio>

#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/wave_guide/resonator.h"

namespace
{
constexpr int tube4_cylinders = 4;
constexpr float tube4_gain = 3.0f;

int ending_kind(int ending_type)
{
    return ending_type != 0 ? ending_open : ending_closed;
}

// The ending, the input at the first cylinder's left end and the output at the last one's right end, in
// the order the network binds them.
bool finish_tube(t_resonator* network, const char* first, const char* last, int ending_type)
{
    return resonator_add_ending(network, last, end_right, ending_kind(ending_type)) &&
           resonator_add_input(network, first, end_left, input_source) &&
           resonator_add_output(network, last, end_right, output_departing);
}
} // namespace

t_module* create_tube(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const int block = reader.blockSize();
    const float radius = reader.number();
    const float length = reader.number();
    const int ending_type = reader.wholeNumber();
    t_resonator_record* self = resonator_record_new(reader, 1, 1, "tube");
    if (self == nullptr)
        return nullptr;
    t_resonator* network = &self->network;
    // Room for one cylinder, no junction and one each of input, output and ending; the single
    // cylinder is both first and last.
    const bool built = resonator_init(network, rate, block, 1, 0, 1, 1, 1) &&
                       resonator_add_cylinder(network, "init1", radius, length) &&
                       finish_tube(network, "init1", "init1", ending_type);
    return record_built(&self->header, built);
}

t_module* create_tube4(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const int block = reader.blockSize();
    float radius[tube4_cylinders];
    float length[tube4_cylinders];
    resonator_read_tubes(reader, radius, length, tube4_cylinders);
    const int ending_type = reader.wholeNumber();
    t_resonator_record* self = resonator_record_new(reader, 1, 1, "tube4");
    if (self == nullptr)
        return nullptr;
    self->output_gain = tube4_gain;
    t_resonator* network = &self->network;
    // Four cylinders in a row need three junctions.
    bool built = resonator_init(network, rate, block, tube4_cylinders, tube4_cylinders - 1, 1, 1, 1);
    char names[tube4_cylinders][8];
    for (int k = 0; built && k < tube4_cylinders; ++k)
    {
        // Gives init1 to init4, which fit the eight characters with their terminator.
        std::snprintf(names[k], sizeof names[k], "init%d", k + 1);
        built = resonator_add_cylinder(network, names[k], radius[k], length[k]);
    }
    for (int k = 0; built && k + 1 < tube4_cylinders; ++k)
    {
        // branch_left marks the cylinder to the left of the joint, which is attached by its right
        // end; its neighbour is attached by its left end.
        const t_branch_name joint[] = {{names[k], branch_left}, {names[k + 1], branch_right}};
        built = resonator_add_node(network, joint, 2);
    }
    built = built && finish_tube(network, names[0], names[tube4_cylinders - 1], ending_type);
    return record_built(&self->header, built);
}
