/*
 * Supplies the record shared by the tube network modules and one module that uses it directly, a
 * set of independent cylinders. A creator reads its own fields from the line, obtains a record
 * with the common callbacks, builds the network inside it and reports the outcome through
 * record_built. Processing then advances the network by one step per sample. The damping
 * coefficient is the one value handled by the parameter table; the sampling rate arrives by
 * message and bypasses it.
 */
#include "modules/wave_guide/resonator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "modular/records/message.h"
#include "modular/records/parameter_table.h"
#include "modular/records/ports.h"
#include "modular/records/record_helpers.h"
#include "modular/records/record_slots.h"
#include "modular/text/creation_line.h"

namespace
{
// The default network's ports: one cylinder each, so the count is also the cylinder count.
constexpr int most_default_ports = 64;

constexpr auto self_of = record_state<t_resonator_record>;

// For networks with one input and one output. If either port is free it returns at once: the
// network is not stepped and nothing is written.
void resonator_record_process(t_module* record, int frames)
{
    t_resonator_record* self = self_of(record);
    const float* in = module_get_input_buffer(record, resonator_in_signal);
    float* out = module_get_output_buffer(record, resonator_out_signal);
    if (in == nullptr || out == nullptr)
        return;
    t_resonator* network = &self->network;
    const float gain = self->output_gain;
    for (int i = 0; i < frames; ++i)
    {
        float y = 0.0f;
        resonator_step(network, &in[i], &y);
        out[i] = gain * y;
    }
}

// Hands out the address as an untyped pointer, so the row_float kind in resonator_rows must keep
// matching the type of damping_coef.
void* damping_field(t_module* record)
{
    return &self_of(record)->network.damping_coef;
}

// The inverse of resonator_damping_from_position, used to answer a query on the same scale that
// messages use.
double position_from_damping(double damping)
{
    return resonator_position_from_damping(static_cast<float>(damping));
}

// Loads the stored coefficient itself, not a knob position, and bounds it before use. If the
// current value is 0.81234567 and the text says 0.812346, the difference of about 0.0000003 is
// below the tolerance of about 0.000008, so the more exact current value stays.
void load_damping(t_module* record, const std::string& text)
{
    t_resonator* network = &self_of(record)->network;
    const float loaded = resonator_bounded_damping(record_text_float(text));
    // A value within 0.001 percent of the current one is the same setting written with six digits.
    if (std::fabs(network->damping_coef - loaded) > 0.00001f * loaded || loaded == 0.0f)
        network->damping_coef = loaded;
}

constexpr t_parameter_row resonator_rows[] = {
    field_row(row_float, resonator_decay, "damping_coef", damping_field)
        .converted(resonator_damping_from_position, position_from_damping)
        .loading_with(load_damping),
};

// Covers the ids in resonator_rows, which is the decay alone. The sampling rate has no row and is
// dealt with before the table is consulted.
constexpr t_parameter_table resonator_table = parameter_table(resonator_rows)
                                                  .reading_messages(reading_finite_positions)
                                                  .answering(rounding_whole, refusal_zero_value, false)
                                                  .key_field(14, true);

// Id 0 brings the sampling rate.
int resonator_record_set_parameter(t_module* record, t_message* message)
{
    float v = 0.0f;
    // Handled ahead of the table, and a null message skips this branch. A rate that is unreadable,
    // zero or negative is ignored, yet the answer is still 0. Only the stored rate changes here;
    // the cylinders are not rebuilt.
    if (message != nullptr && message->parameter_id == resonator_sample_rate)
    {
        if (record_message_value(message, v, true) && v > 0.0f)
            self_of(record)->network.sample_rate = v;
        return 0;
    }
    return parameter_table_set(resonator_table, record, message);
}

void resonator_record_destroy(t_module* record)
{
    // Releases what the network holds, not the record around it.
    free_resonator(&self_of(record)->network);
}

// The default network: cylinder k with its input k at the left end, output k and an open ending at the
// right end.
bool build_default_network(t_resonator* network, float rate, int block, int inputs, int outputs)
{
    // The larger count decides, so each port has a cylinder. With 2 inputs and 3 outputs there are
    // three cylinders, and the third has no source; as no junction joins them, its output stays
    // silent.
    const int elements = std::max(inputs, outputs);
    if (!resonator_init(network, rate, block, elements, 0, inputs, outputs, elements))
        return false;
    char name[16];
    // All cylinders come first, because the endings and ports below find them by name. The names
    // run from init1 to at most init64, well within 16 characters.
    for (int k = 1; k <= elements; ++k)
    {
        std::snprintf(name, sizeof name, "init%d", k);
        if (!resonator_add_cylinder(network, name, 0.02f, 0.3f))
            return false;
    }
    for (int k = 1; k <= elements; ++k)
    {
        std::snprintf(name, sizeof name, "init%d", k);
        if (!resonator_add_ending(network, name, end_right, ending_open))
            return false;
    }
    for (int k = 1; k <= inputs; ++k)
    {
        std::snprintf(name, sizeof name, "init%d", k);
        if (!resonator_add_input(network, name, end_left, input_source))
            return false;
    }
    for (int k = 1; k <= outputs; ++k)
    {
        std::snprintf(name, sizeof name, "init%d", k);
        if (!resonator_add_output(network, name, end_right, output_sum))
            return false;
    }
    network->configuration_mode = configurations_name_chimneys;
    network->damping_coef = 0.8f;
    return true;
}

// Every port runs through its own cylinder; a free port reads silence and writes nowhere.
void default_network_process(t_module* record, int frames)
{
    // The local arrays hold 64 entries, so the port counts must not exceed most_default_ports;
    // create_resonator passes that limit when it reads them.
    t_resonator* network = &self_of(record)->network;
    const float* inputs[most_default_ports];
    float* outputs[most_default_ports];
    // Buffers are looked up once per block, so the sample loop only tests for null.
    for (int k = 0; k < network->input_count; ++k)
        inputs[k] = module_get_input_buffer(record, resonator_in_signal + k);
    for (int k = 0; k < network->output_count; ++k)
        outputs[k] = module_get_output_buffer(record, resonator_out_signal + k);
    float in[most_default_ports];
    float out[most_default_ports];
    for (int i = 0; i < frames; ++i)
    {
        for (int k = 0; k < network->input_count; ++k)
            in[k] = inputs[k] != nullptr ? inputs[k][i] : 0.0f;
        // Stepped even when ports are free, unlike in resonator_record_process, so a wave already
        // in a cylinder runs on. output_gain is not applied here.
        resonator_step(network, in, out);
        for (int k = 0; k < network->output_count; ++k)
            if (outputs[k] != nullptr)
                outputs[k][i] = out[k];
    }
}
} // namespace

// Leaves the network unbuilt: the caller has to build it and pass the result to record_built. The
// process and the gain are defaults that a creator may replace, as create_resonator does with the
// process and create_tube_reverb with the gain.
t_resonator_record* resonator_record_new(int input_count, int output_count, const char* type_name,
                                         const char* name)
{
    t_resonator_record* self =
        module_new_record<t_resonator_record>(input_count, output_count, type_name, name);
    if (self == nullptr)
        return nullptr;
    t_module* record = &self->header;
    record->process = resonator_record_process;
    record->set_parameter = resonator_record_set_parameter;
    record->get_parameter = parameter_table_get_slot<resonator_table>;
    record->save = parameter_table_save_slot<resonator_table>;
    record->load = parameter_table_load_slot<resonator_table>;
    record->destroy = resonator_record_destroy;
    self->output_gain = 1.0f;
    return self;
}

void resonator_read_tubes(CreationLine& line, float* radius, float* length, int count)
{
    // Values alternate on the line: 0.01 3 0.02 5 gives the radii 0.01 and 0.02 and the lengths 3
    // and 5. Both arrays need room for count entries.
    for (int k = 0; k < count; ++k)
    {
        radius[k] = line.number();
        length[k] = line.number();
    }
}

t_resonator_record* resonator_record_new(CreationLine& line, int input_count, int output_count,
                                         const char* type_name)
{
    // The name is the last field, so the single check after it also covers the fields the caller
    // read earlier. Callers must not act on those values until this has returned a record.
    const char* name = line.name();
    if (!line.ok())
        return nullptr;
    return resonator_record_new(input_count, output_count, type_name, name);
}

t_module* create_resonator(const char* line)
{
    // The order of these reads is the format of the line, so they cannot be rearranged.
    CreationLine reader(line);
    const float rate = reader.rate();
    const int block = reader.blockSize();
    const int inputs = reader.count(0, most_default_ports);
    const int outputs = reader.count(0, most_default_ports);
    t_resonator_record* self = resonator_record_new(reader, inputs, outputs, "resonator");
    if (self == nullptr)
        return nullptr;
    // Replaces the common process, which serves one input and one output, with the one that
    // handles any accepted number of ports.
    self->header.process = default_network_process;
    return record_built(&self->header, build_default_network(&self->network, rate, block, inputs, outputs));
}
