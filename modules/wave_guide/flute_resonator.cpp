/*
 * Builds a tube network with side holes, drives its left end with the jet model and lets the pitch
 * choose which holes are closed. Creation makes the network first, then takes the mouth cursors
 * and the bore from it, then fills one control entry per note. A block runs through the bore or,
 * when that is not usable, through the network itself; both paths share the jet model and the note
 * following. Within a sample the note is settled first, then the jet takes the wave coming back
 * from the pipe and returns the wave to send in.
 */
#include "modules/wave_guide/flute_resonator.h"

#include <cstdio>

#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modules/wave_guide/jet_pipe.h"

namespace
{
constexpr int section_count = 13;
constexpr int chimney_count = 12;
constexpr float bore_radius = 0.008176f;
constexpr float chimney_length = 0.008f;
// The cross-section that belongs to bore_radius, pi * 0.008176^2 = 0.00021, so the two have to
// change together.
constexpr float bore_area = 0.00021f;
// A lengthening of the jet delay waits this many samples after the last one (counted within a block).
constexpr int lengthen_interval = 200;

const t_jet_instrument flute_instrument = {
    "flute_resonator", flute_flute_settings(), 0.05f, 0.001f, 5.0f, 5.0f, 10.0f, 0.98f,
};

// Hole k sits at the end of section k, which puts the first hole 0.25 from the mouth, the twelfth
// at 0.58 and the open end at 0.65.
const float section_lengths[section_count] = {0.25f, 0.02f, 0.02f, 0.02f, 0.03f, 0.03f, 0.03f,
                                              0.03f, 0.03f, 0.03f, 0.04f, 0.05f, 0.07f};
const float chimney_radii[chimney_count] = {0.0034f, 0.0032f, 0.003f,  0.0026f, 0.0027f, 0.0028f,
                                            0.0028f, 0.0026f, 0.0026f, 0.0023f, 0.0026f, 0.0031f};

struct t_fingering
{
    int note;
    unsigned closed; // bit k-1 set: chimney k closed
    float pressure_scale;
    float delta_d;
};

// Mask with chimneys 1 to k closed: first(3) is 7. k has to stay below the bit width of unsigned,
// where the shift would be undefined.
constexpr unsigned first(int k)
{
    return (1u << k) - 1u;
}

// Up to note 72 the holes open one by one from the far end. Notes 73 to 84 reuse the masks of 61
// to 72 with a larger blowing scale: first(11) goes with 27 for note 61 and 79.5 for note 73.
// Later notes also use mixed masks: 87 closes holes 1 to 4 and 6, and 90 closes 1, 3 to 8, 10 and
// 11.
const t_fingering fingerings[] = {
    {60, first(12), 20.999968f, 0.004f},
    {61, first(11), 27.0f, 0.004f},
    {62, first(10), 30.699997f, 0.004f},
    {63, first(9), 30.0f, 0.004f},
    {64, first(8), 31.75f, 0.004f},
    {65, first(7), 37.63999f, 0.004f},
    {66, first(6), 45.519993f, 0.004f},
    {67, first(5), 49.0f, 0.004f},
    {68, first(4), 60.399994f, 0.004f},
    {69, first(3), 72.0f, 0.004f},
    {70, first(2), 71.0f, 0.004f},
    {71, first(1), 81.56f, 0.004f},
    {72, 0u, 98.709984f, 0.004f},
    {73, first(11), 79.5f, 0.004f},
    {74, first(10), 82.5f, 0.004f},
    {75, first(9), 105.0f, 0.004f},
    {76, first(8), 104.0f, 0.004f},
    {77, first(7), 130.0f, 0.004f},
    {78, first(6), 131.59999f, 0.004f},
    {79, first(5), 155.0f, 0.004f},
    {80, first(4), 175.0f, 0.004f},
    {81, first(3), 185.79999f, 0.004f},
    {82, first(2), 200.0f, 0.004f},
    {83, first(1), 200.4f, 0.004f},
    {84, 0u, 225.0f, 0.004f},
    {85, first(11), 267.0f, 0.004f},
    {86, first(10), 371.59998f, 0.003543f},
    {87, first(4) | (1u << 5), 330.0f, 0.002992f},
    {88, first(3), 366.0f, 0.002992f},
    {89, first(2), 560.0f, 0.003543f},
    {90, 1u | (first(8) & ~first(2)) | (1u << 9) | (1u << 10), 541.6f, 0.003543f},
    {91, (first(8) & ~first(3)) | (1u << 9) | (1u << 10), 491.0f, 0.003858f},
};

void part_name(char (&name)[16], const char* stem, int k)
{
    // The longest name, chimney_12, needs 11 of the 16 bytes with its terminator.
    std::snprintf(name, sizeof name, "%s%d", stem, k);
}

// Parts are added before the nodes, ending and configurations that refer to them by name, and the
// first failure ends the build. tube_1 goes in first because flute_bind_mouth takes elements[0] as
// the mouth section.
bool create_pipes_chimneys_flute(t_resonator* network, float rate, int block)
{
    if (!resonator_init(network, rate, block, section_count + chimney_count, chimney_count, 1, 1, 1))
        return false;
    network->configuration_mode = configurations_name_chimneys;
    network->samples_per_step = 4;
    // This is 1/128, and 128 steps at 4 samples each make up the 512 of switch_length, so the
    // three values belong together.
    network->crossfade_step = 0.0078125f;
    network->switch_length = 512;
    char name[16];
    char next[16];
    for (int k = 1; k <= section_count; ++k)
    {
        part_name(name, "tube_", k);
        if (!resonator_add_cylinder(network, name, bore_radius, section_lengths[k - 1]))
            return false;
    }
    for (int k = 1; k <= chimney_count; ++k)
    {
        part_name(name, "chimney_", k);
        if (!resonator_add_chimney(network, name, chimney_radii[k - 1], chimney_length))
            return false;
    }
    // Node k joins tube_k, chimney_k and the following tube, so twelve nodes chain the thirteen
    // sections.
    for (int k = 1; k <= chimney_count; ++k)
    {
        char left[16];
        part_name(left, "tube_", k);
        part_name(name, "chimney_", k);
        part_name(next, "tube_", k + 1);
        const t_branch_name branches[] = {{left, branch_left}, {name, branch_right}, {next, branch_right}};
        if (!resonator_add_node(network, branches, 3))
            return false;
    }
    part_name(name, "tube_", section_count);
    if (!resonator_add_ending(network, name, end_right, ending_open))
        return false;
    // Each closed hole is listed under its note number. Notes 72 and 84 close no hole and so add
    // no name here.
    for (const t_fingering& fingering : fingerings)
        for (int k = 1; k <= chimney_count; ++k)
        {
            if ((fingering.closed & (1u << (k - 1))) == 0)
                continue;
            part_name(name, "chimney_", k);
            if (!resonator_add_configuration_name(network, fingering.note, name))
                return false;
        }
    if (!resonator_link_configuration_nodes(network))
        return false;
    part_name(name, "tube_", 1);
    return resonator_add_input(network, name, end_left, input_source) &&
           resonator_add_output(network, name, end_left, output_sum);
}

// A note without a fingering keeps a blowing scale of 0 and so gets no driving pressure. The bore
// and mouth dimensions are the same for every note, which leaves A_d, through delta_d, as the only
// computed value that differs between entries.
void flute_resonator_init_controls(t_flute_state* self)
{
    for (int note = 1; note <= jet_pipe_notes; ++note)
    {
        t_flute_control& entry = self->controls[note - 1];
        entry.pressure_scale = 0.0f;
        entry.delta_d = 0.004f;
        for (const t_fingering& fingering : fingerings)
            if (fingering.note == note)
            {
                entry.pressure_scale = fingering.pressure_scale;
                entry.delta_d = fingering.delta_d;
            }
        entry.S_pipe = bore_area;
        entry.flue_labium_dist = self->s.flue_labium_dist;
        entry.jet_width = self->s.jet_width;
        flute_control_compute(entry, self->s, jet_arithmetic_rate(self->sample_rate));
    }
}

void flute_bind_mouth(t_flute_state* self)
{
    t_resonator& network = self->pipe->network;
    self->S_pipe = float(network.inputs[0].admittance / double(tube_admittance_factor));
    jet_pipe_mouth_group(self);
    self->model.pressure_scale = 0.0f;
    t_chained_list_float* tube_1 = network.elements[0].list;
    self->mouth_write = tube_1->left_write;
    self->mouth_read = tube_1->left_read;
    // Notes start at 1, so 0 matches none of them and the first playable pitch counts as a change.
    // Until then the blowing scale of 0 leaves the jet undriven.
    network.current_configuration = 0;
}

// Legato: only the fingering, the blowing scale and the jet drive follow the note. True when the chimneys'
// cross-fade moved this sample.
inline bool flute_follow_note(t_flute_state* self, const float* pitch, int i)
{
    t_resonator& network = self->pipe->network;
    // A pitch held from the sample before plays the note that sample settled.
    const bool held = pitch != nullptr && i > 0 && pitch[i] == pitch[i - 1];
    int note = 0;
    if (!held && jet_pipe_note(pitch, i, note) && note != network.current_configuration)
    {
        const t_flute_control& control = self->controls[note - 1];
        self->model.pressure_scale = control.pressure_scale;
        resonator_select_configuration(&network, note);
        // The jet's delay ring, velocities and filter memory are left as they are; clearing them
        // here would break the legato.
        self->model.A_d = control.A_d;
    }
    if (network.switching == 0)
        return false;
    resonator_crossfade_tick(&network);
    // The tick restarts its count at 1 when it moved the chimneys.
    return network.step_countdown == 1;
}

// The network stepped as built, for rates at which the bore cannot be.
void flute_process_network(t_flute_state* self, const float* pressure, const float* pitch, float* out,
                           int frames, bool gate_on)
{
    t_resonator& network = self->pipe->network;
    t_jet_model& m = self->model;
    // The count restarts with each block, so the first lengthening can come at i = 199 and the
    // next one 200 samples later.
    int counter = 0;
    for (int i = 0; i < frames; ++i)
    {
        ++counter;
        flute_follow_note(self, pitch, i);
        const int delay = m.n;
        float sent = 0.0f;
        const float y = jet_model_sample(m, pressure != nullptr ? pressure[i] : 0.0f, self->mouth_read->value,
                                         gate_on, counter >= lengthen_interval, sent);
        // Only a growing delay restarts the wait; shortening steps leave the count running.
        if (m.n > delay)
            counter = 0;
        // The new wave has to be in the mouth cell before the nodes and the open end step. The
        // cursors move afterwards, so that the next sample uses the neighbouring cells.
        self->mouth_write->value = sent;
        resonator_step_nodes(&network);
        network.endings[0].step(&network.endings[0]);
        self->mouth_write = self->mouth_write->previous;
        self->mouth_read = self->mouth_read->previous;
        if (out != nullptr)
            out[i] = y;
    }
}

// Keeps the sample order of flute_process_network, but flute_bore_step replaces the node, ending
// and cursor steps.
void flute_process_bore(t_flute_state* self, const float* pressure, const float* pitch, float* out,
                        int frames, bool gate_on)
{
    t_flute_bore& bore = self->bore;
    t_jet_model& m = self->model;
    int counter = 0;
    for (int i = 0; i < frames; ++i)
    {
        ++counter;
        // The bore steps with shares taken from the network, so a cross-fade move must be carried
        // over before this sample is computed.
        if (flute_follow_note(self, pitch, i))
            flute_bore_take_shares(bore, self->pipe->network);
        const int delay = m.n;
        float sent = 0.0f;
        const float y = jet_model_sample(m, pressure != nullptr ? pressure[i] : 0.0f, flute_bore_mouth(bore),
                                         gate_on, counter >= lengthen_interval, sent);
        if (m.n > delay)
            counter = 0;
        flute_bore_step(bore, sent);
        // Without an output buffer the model and bore still advance, so their state stays
        // continuous.
        if (out != nullptr)
            out[i] = y;
    }
}

void flute_process(t_module* record, int frames)
{
    t_flute_state* self = record_state<t_flute_state>(record);
    const auto [pressure, pitch, out, gate_on] = jet_pipe_begin_block(self, frames);
    if (self->bore.usable)
        flute_process_bore(self, pressure, pitch, out, frames, gate_on);
    else
        flute_process_network(self, pressure, pitch, out, frames, gate_on);
}
} // namespace

t_module* create_flute_resonator(const char* line)
{
    t_flute_state* self = jet_pipe_new(line, flute_instrument);
    if (self == nullptr)
        return nullptr;
    self->header.process = flute_process;
    self->model.output_gain = 0.01f;
    const bool built = jet_pipe_make_pipe(self, create_pipes_chimneys_flute);
    // The mouth, bore and control setup need the finished network, so a failed build skips them
    // and only reports its result through record_built.
    if (built)
    {
        flute_bind_mouth(self);
        flute_bore_init(self->bore, self->pipe->network);
        create_flute_control(self);
        flute_resonator_init_controls(self);
    }
    return record_built(&self->header, built);
}
