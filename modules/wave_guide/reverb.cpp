/*
 * Creates a reverb from three tubes that meet at one junction, where the sound enters and is also
 * picked up. The line is read first, then the shared resonator record is made, and the network is
 * built inside it; processing and the decay parameter come from that record.
 */
#include "modules/wave_guide/reverb.h"

#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"
#include "modules/wave_guide/resonator.h"

namespace
{
constexpr int reverb_tubes = 3;
// The output is the negative of the junction pressure the sum output gives.
constexpr float reverb_gain = -1.0f;
} // namespace

t_module* create_tube_reverb(const char* line)
{
    CreationLine reader(line);
    const float rate = reader.rate();
    const int block = reader.blockSize();
    float radius[reverb_tubes];
    float length[reverb_tubes];
    resonator_read_tubes(reader, radius, length, reverb_tubes);
    t_resonator_record* self = resonator_record_new(reader, 1, 1, "reverb");
    if (self == nullptr)
        return nullptr;
    self->output_gain = reverb_gain;
    t_resonator* network = &self->network;
    static const char* const names[reverb_tubes] = {"init1", "init2", "init3"};
    // The first tube joins with its right end and the other two with their left ends, which leaves
    // the opposite ends for the open endings.
    static const t_branch_name junction[reverb_tubes] = {
        {"init1", branch_left}, {"init2", branch_right}, {"init3", branch_right}};
    // Three cylinders, one junction, one input, one output and three endings. Once a step fails,
    // built stays false and the later steps are skipped.
    bool built = resonator_init(network, rate, block, reverb_tubes, 1, 1, 1, reverb_tubes);
    for (int k = 0; built && k < reverb_tubes; ++k)
        built = resonator_add_cylinder(network, names[k], radius[k], length[k]);
    built = built && resonator_add_node(network, junction, reverb_tubes) &&
            resonator_add_ending(network, "init1", end_left, ending_open) &&
            resonator_add_ending(network, "init2", end_right, ending_open) &&
            resonator_add_ending(network, "init3", end_right, ending_open) &&
            resonator_add_input(network, "init1", end_right, input_injection) &&
            resonator_add_output(network, "init1", end_right, output_sum);
    return record_built(&self->header, built);
}
