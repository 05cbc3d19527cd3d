/*
 * Builds a network of 61 separate pipes, each open at its right end, and plays one of them at a
 * time from a single jet mouth. A fixed table supplies pipe sizes, which become cylinders, and
 * mouth settings, which become control entries per note. While a block runs, the pitch is examined
 * at each sample; a new note loads its control entry into the jet model and moves the mouth to
 * another pipe. The jet then trades one value per sample with that pipe's left end. The network
 * must be built and linked before the mouth and the control entries are set up, because both read
 * it.
 */
#include "modules/wave_guide/organ.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "modular/dsp/numbers.h"
#include "modular/records/ports.h"
#include "modular/records/record_slots.h"
#include "modules/wave_guide/jet_pipe.h"

namespace
{
constexpr int lowest_pipe = 36;
constexpr int highest_pipe = 96;
// Both limits are included, so the count is 96 - 36 + 1 = 61.
constexpr int pipe_count = highest_pipe - lowest_pipe + 1;

const t_jet_instrument organ_instrument = {
    "organ", organ_flute_settings(), 0.04f, 0.002f, 10.0f, 2.5f, 120.0f, 0.92f,
};

// The rows of organ_pipes fill these members by position, so reordering them here would silently
// reassign the table's numbers. Length and radius shape the cylinder in create_organ_pipes; the
// other five values go to the note's control entry in organ_init_controls.
struct t_organ_pipe
{
    float length, radius, pressure_scale, output_gain, jet_width, flue_labium_dist, delta_d;
};

// Row k belongs to note 36 + k, so note 60 uses row 24, with length 0.59. A surplus row would not
// compile, but a missing one would shift the notes after it and leave a zero-filled row at the
// end. Notes 88 to 91 share the length 0.08 and are told apart by their mouth settings.
const t_organ_pipe organ_pipes[pipe_count] = {
    {2.45f, 0.024f, 5.0f, 0.15f, 0.028024f, 0.00585f, 0.008504f},
    {2.33f, 0.023f, 5.43f, 0.126722f, 0.026181f, 0.006291f, 0.00811f},
    {2.17f, 0.023f, 5.9f, 0.126269f, 0.021882f, 0.005157f, 0.008661f},
    {2.05f, 0.023f, 8.0f, 0.092f, 0.024031f, 0.006417f, 0.008425f},
    {1.92f, 0.023f, 6.4f, 0.09039f, 0.026181f, 0.006039f, 0.007638f},
    {1.82f, 0.022f, 7.9f, 0.090222f, 0.024646f, 0.006165f, 0.00811f},
    {1.72f, 0.022f, 9.429996f, 0.052182f, 0.028945f, 0.006165f, 0.007953f},
    {1.6f, 0.021f, 9.49999f, 0.045393f, 0.027409f, 0.005283f, 0.007402f},
    {1.5f, 0.021f, 12.0f, 0.045077f, 0.022496f, 0.005283f, 0.008189f},
    {1.42f, 0.02f, 12.599998f, 0.040873f, 0.024646f, 0.005031f, 0.008504f},
    {1.34f, 0.0198f, 11.35098f, 0.02544f, 0.029559f, 0.004843f, 0.008189f},
    {1.27f, 0.0188f, 13.0f, 0.047385f, 0.028024f, 0.006291f, 0.005827f},
    {1.17f, 0.0178f, 13.799994f, 0.04f, 0.022496f, 0.004843f, 0.005669f},
    {1.13f, 0.0097f, 12.0f, 0.025667f, 0.010213f, 0.004024f, 0.005669f},
    {1.07f, 0.0096f, 14.0f, 0.01564f, 0.010827f, 0.004024f, 0.006693f},
    {1.01f, 0.0095f, 14.199991f, 0.020184f, 0.011748f, 0.00415f, 0.006693f},
    {0.95f, 0.0094f, 16.259993f, 0.0148f, 0.01052f, 0.003835f, 0.005669f},
    {0.9f, 0.0093f, 17.20999f, 0.01558f, 0.012976f, 0.003457f, 0.005669f},
    {0.85f, 0.0092f, 18.699999f, 0.014143f, 0.014512f, 0.003646f, 0.005669f},
    {0.8f, 0.0091f, 20.099997f, 0.0122f, 0.014205f, 0.003583f, 0.005669f},
    {0.75f, 0.009f, 24.0f, 0.010247f, 0.012669f, 0.003961f, 0.005669f},
    {0.71f, 0.0089f, 25.0f, 0.01f, 0.014819f, 0.003709f, 0.005669f},
    {0.67f, 0.0088f, 29.0f, 0.00817f, 0.016047f, 0.003709f, 0.005669f},
    {0.63f, 0.00875f, 33.0f, 0.00704f, 0.013591f, 0.003835f, 0.005827f},
    {0.59f, 0.00877f, 34.66999f, 0.01f, 0.013591f, 0.004024f, 0.004f},
    {0.55f, 0.00866f, 45.0f, 0.009008f, 0.011748f, 0.004276f, 0.004f},
    {0.51f, 0.00855f, 44.0f, 0.01f, 0.011748f, 0.004024f, 0.004f},
    {0.47f, 0.00844f, 45.0f, 0.01f, 0.011134f, 0.003646f, 0.004f},
    {0.44f, 0.00833f, 58.0f, 0.007f, 0.010213f, 0.00352f, 0.004f},
    {0.41f, 0.00822f, 69.0f, 0.007646f, 0.008984f, 0.003835f, 0.004f},
    {0.38f, 0.00811f, 59.09999f, 0.009646f, 0.009598f, 0.003583f, 0.004f},
    {0.36f, 0.008f, 75.79999f, 0.008646f, 0.009905f, 0.003583f, 0.004f},
    {0.33f, 0.00789f, 78.7f, 0.003236f, 0.009598f, 0.003016f, 0.004f},
    {0.32f, 0.00778f, 84.29999f, 0.004598f, 0.011748f, 0.003331f, 0.004f},
    {0.3f, 0.00767f, 80.79999f, 0.004f, 0.012055f, 0.003268f, 0.004f},
    {0.29f, 0.00756f, 87.7f, 0.003004f, 0.014512f, 0.003268f, 0.004f},
    {0.28f, 0.0075f, 109.0f, 0.002833f, 0.015126f, 0.003142f, 0.004f},
    {0.26f, 0.00745f, 120.0f, 0.002698f, 0.014819f, 0.00352f, 0.004f},
    {0.24f, 0.0074f, 131.0f, 0.002111f, 0.013591f, 0.003142f, 0.004f},
    {0.22f, 0.00735f, 141.0f, 0.002053f, 0.014205f, 0.003772f, 0.004f},
    {0.2f, 0.00735f, 169.0f, 0.002052f, 0.010827f, 0.003016f, 0.004f},
    {0.19f, 0.0073f, 193.0f, 0.001823f, 0.012976f, 0.002701f, 0.004f},
    {0.18f, 0.00725f, 246.0f, 0.001813f, 0.012055f, 0.003457f, 0.004f},
    {0.17f, 0.0072f, 275.0f, 0.00173f, 0.011134f, 0.003268f, 0.004f},
    {0.16f, 0.00715f, 266.0f, 0.001743f, 0.015126f, 0.004213f, 0.004f},
    {0.15f, 0.0071f, 299.0f, 0.001571f, 0.013898f, 0.003394f, 0.004f},
    {0.14f, 0.00705f, 272.0f, 0.001671f, 0.013591f, 0.002953f, 0.004f},
    {0.13f, 0.0071f, 399.0f, 0.001046f, 0.012055f, 0.003268f, 0.004f},
    {0.12f, 0.007f, 396.0f, 0.001175f, 0.013591f, 0.00289f, 0.00378f},
    {0.11f, 0.00695f, 543.0f, 0.000813f, 0.012055f, 0.003142f, 0.005197f},
    {0.1f, 0.0069f, 548.0f, 0.000908f, 0.008984f, 0.002764f, 0.003543f},
    {0.09f, 0.00685f, 555.0f, 0.000889f, 0.008984f, 0.002449f, 0.005669f},
    {0.08f, 0.0068f, 575.0f, 0.001279f, 0.01574f, 0.00415f, 0.004252f},
    {0.08f, 0.0068f, 742.0f, 0.00097f, 0.009905f, 0.003268f, 0.004252f},
    {0.08f, 0.0067f, 823.0f, 0.000804f, 0.013591f, 0.003394f, 0.004567f},
    {0.08f, 0.00675f, 924.0f, 0.000614f, 0.018504f, 0.003709f, 0.004567f},
    {0.07f, 0.0066f, 1156.0f, 0.000604f, 0.008063f, 0.003583f, 0.005039f},
    {0.07f, 0.00655f, 1300.0f, 0.000355f, 0.011441f, 0.004024f, 0.005039f},
    {0.06f, 0.0065f, 1450.0f, 0.000369f, 0.008984f, 0.003583f, 0.005512f},
    {0.06f, 0.0064f, 1600.0f, 0.000361f, 0.011748f, 0.003583f, 0.005669f},
    {0.06f, 0.0063f, 1613.0f, 0.000357f, 0.016968f, 0.003457f, 0.003858f},
};

// Taking the array by reference keeps sizeof at 16; with a pointer parameter it would give the
// size of the pointer. The longest name, such as tube_96, needs 8 bytes with its terminator.
void pipe_name(char (&name)[16], int note)
{
    // The clamp gives every note an existing pipe: 20 becomes tube_36 and 100 becomes tube_96.
    std::snprintf(name, sizeof name, "tube_%d", std::clamp(note, lowest_pipe, highest_pipe));
}

// Stops at the first refused step and returns false, which can leave the network partly built.
// create_organ hands this function to jet_pipe_make_pipe and sets up the mouth only when the
// result is true.
bool create_organ_pipes(t_resonator* network, float rate, int block)
{
    // Room for 61 cylinders, no junction, one input, one output and 61 endings. These counts must
    // agree with the add calls below.
    if (!resonator_init(network, rate, block, pipe_count, 0, 1, 1, pipe_count))
        return false;
    char name[16];
    for (int k = 0; k < pipe_count; ++k)
    {
        pipe_name(name, lowest_pipe + k);
        if (!resonator_add_cylinder(network, name, organ_pipes[k].radius, organ_pipes[k].length))
            return false;
    }
    // Endings refer to cylinders by name, so the cylinders are all added first.
    for (int k = 0; k < pipe_count; ++k)
    {
        pipe_name(name, lowest_pipe + k);
        if (!resonator_add_ending(network, name, end_right, ending_open))
            return false;
    }
    // Configurations are numbered like notes, from 1. Because pipe_name clamps, configurations 1
    // to 36 all name tube_36, so several entries can share one pipe.
    for (int note = 1; note <= tube_configuration_count; ++note)
    {
        pipe_name(name, note);
        if (!resonator_add_configuration_name(network, note, name))
            return false;
    }
    // The names given above are those of pipes, and the mode says so before the link step turns
    // names into elements.
    network->configuration_mode = configurations_name_pipes;
    if (!resonator_link_configuration_elements(network))
        return false;
    // The single input sits on the lowest pipe. organ_process moves the wave values itself and
    // does not go through these ports, but organ_bind_mouth reads the input's admittance.
    pipe_name(name, lowest_pipe);
    return resonator_add_input(network, name, end_left, input_source) &&
           resonator_add_output(network, name, end_right, output_sum);
}

// Prepares one control entry per note in advance, so that a note change in organ_process only has
// to copy values. It reads the radius from the linked configurations and therefore needs a
// finished network.
void organ_init_controls(t_flute_state* self)
{
    const t_resonator& network = self->pipe->network;
    for (int note = 1; note <= jet_pipe_notes; ++note)
    {
        t_flute_control& entry = self->controls[note - 1];
        const bool sounding = note >= lowest_pipe && note <= highest_pipe;
        if (sounding)
        {
            const t_organ_pipe& pipe = organ_pipes[note - lowest_pipe];
            entry.pressure_scale = pipe.pressure_scale;
            entry.output_gain = pipe.output_gain;
            entry.jet_width = pipe.jet_width;
            entry.flue_labium_dist = pipe.flue_labium_dist;
            entry.delta_d = pipe.delta_d;
        }
        else
        {
            // Notes without a pipe of their own get a pressure scale of zero and fixed mouth
            // sizes, so their entries still hold defined values when organ_note_change copies
            // them.
            entry.pressure_scale = 0.0f;
            entry.output_gain = 0.004f;
            entry.jet_width = 0.013f;
            entry.flue_labium_dist = 0.004f;
            entry.delta_d = 0.004f;
        }
        // The radius comes from the linked element and not from the table, so a note outside the
        // range also finds one: note 30 gets that of tube_36, 0.024.
        const float r = network.configurations[note - 1].element->left_radius;
        // The area of a circle, worked out in double and narrowed at the end: a radius of 0.024
        // gives about 0.00181.
        entry.S_pipe = float(dsp::pi * double(r) * double(r));
        // Comes last in the pass because it is given the entry, whose sizes and pipe area must be
        // set by then.
        flute_control_compute(entry, self->s, jet_arithmetic_rate(self->sample_rate));
    }
}

void sound_pipe(t_flute_state* self, t_configuration* entry)
{
    self->sounding = entry;
    self->ending = entry->ending;
}

// Gives the mouth a valid pipe before any note has arrived, so that organ_process has an entry and
// an ending to work with from its first sample.
void organ_bind_mouth(t_flute_state* self)
{
    t_resonator& network = self->pipe->network;
    // Dividing the admittance factor out of the input's admittance leaves the area of the lowest
    // pipe. Each note change replaces it with the area of its own pipe.
    self->S_pipe = float(network.inputs[0].admittance / double(tube_admittance_factor));
    jet_pipe_mouth_group(self);
    sound_pipe(self, &network.configurations[0]);
    self->model.column = -1;
    // Configuration numbers start at 1, so 0 equals no note and the first note played goes through
    // organ_note_change, even if it uses the pipe bound here.
    network.current_configuration = 0;
}

// Moves the mouth to the note's pipe and loads the settings prepared for it. The note must be at
// least 1 and within the control entries, because it indexes both arrays as note - 1 without a
// check.
void organ_note_change(t_flute_state* self, int note)
{
    t_resonator& network = self->pipe->network;
    // organ_process compares the pitch with this number, so storing it here makes the restart
    // happen once per change and not at each sample.
    network.current_configuration = note;
    t_configuration* entry = &network.configurations[note - 1];
    const t_flute_control& control = self->controls[note - 1];
    sound_pipe(self, entry);
    // The pipe and the jet start from rest.
    t_chained_list_float* cells = entry->element->list;
    // Clears the cells of the pipe about to sound. The pipe being left keeps its old wave until a
    // later note change selects it again and clears it here.
    for (int k = 0; k < cells->count; ++k)
        cells->cells[k].value = 0.0f;
    t_jet_model& m = self->model;
    jet_model_reset_ring(m, m.ring_size);
    m.n = m.ring_size;
    t_ending* ending = entry->ending;
    // The ending holds read and write cells of its own, so it is aimed afresh from this entry,
    // with the write cell one step after the read cell. Clearing its previous values keeps an
    // earlier note out of the new one.
    ending->read = entry->right_read;
    ending->write = entry->right_read->next;
    ending->previous_in = 0.0f;
    ending->previous_out = 0.0f;
    t_flute_settings& s = self->s;
    m.pressure_scale = control.pressure_scale;
    m.output_gain = control.output_gain;
    m.O = control.O;
    m.M1 = control.M1;
    m.Y = control.Y;
    m.A_d = control.A_d;
    self->V = control.V;
    // The vortex amplitude in force at this moment scales the note's value, so a changed setting
    // is also honoured by later notes.
    m.V_a = control.V * s.vortex_ampli;
    m.g_j = control.g_j;
    m.c0m = control.c0m;
    m.c1m = control.c1m;
    m.c2m = control.c2m;
    self->S_pipe = control.S_pipe;
    // Must precede the two uses of this distance below. It replaces the distance in the settings
    // with the note's own, 0.00585 for note 36.
    s.flue_labium_dist = control.flue_labium_dist;
    m.inverse_mouth_area = control.inverse_mouth_area;
    m.S_j = control.S_j;
    m.L0 = control.jet_delay;
    s.jet_width = control.jet_width;
    // The distance is turned into a count at the jet's arithmetic rate and divided by the
    // convection factor, so both this value and the filter row follow the new distance.
    m.D_num = s.flue_labium_dist * jet_arithmetic_rate(self->sample_rate) / s.convection_factor;
    m.row = jet_filter_row(s.flue_labium_dist);
    m.column = -1;
    // The values carried from sample to sample are zeroed as well; left alone, they would feed the
    // old note's motion into the new pipe.
    m.v = m.v_s = m.p_m = 0.0f;
    m.e1 = m.e2 = m.z1 = m.z2 = 0.0f;
    m.x1 = m.x2 = m.q = 0.0f;
    m.aM1 = m.aM2 = m.aQ1 = m.aQ2 = 0.0f;
    m.Q_j = m.Q_j1 = m.Q_j2 = m.u_ac = 0.0f;
}

// Runs the jet and the sounding pipe together one sample at a time, since each needs the other's
// latest value. The other pipes are not advanced.
void organ_process(t_module* record, int frames)
{
    t_flute_state* self = record_state<t_flute_state>(record);
    const auto [pressure, pitch, out, gate_on] = jet_pipe_begin_block(self, frames);
    for (int i = 0; i < frames; ++i)
    {
        // The pitch is examined at each sample, so a note can change in the middle of a block.
        // Repeating the current note does not restart the pipe.
        int note = 0;
        if (jet_pipe_note(pitch, i, note) && note != self->pipe->network.current_configuration)
            organ_note_change(self, note);
        // Fetched after the note check, because organ_note_change may just have switched the
        // sounding entry.
        t_configuration* entry = self->sounding;
        float sent = 0.0f;
        // A free pressure input counts as zero pressure. The wave arriving at the left end goes
        // into the jet, and the value for the pipe comes back through sent.
        const float y = jet_model_sample(self->model, pressure != nullptr ? pressure[i] : 0.0f,
                                         entry->left_read->value, gate_on, i == 0, sent);
        entry->left_write->value = sent;
        self->ending->step(self->ending);
        // The cell pointers move back one cell and the stored values stay where they are, so a
        // sample costs the same for a long pipe as for a short one. Stepping without an end check
        // relies on the cells forming a closed ring.
        entry->left_write = entry->left_write->previous;
        entry->left_read = entry->left_read->previous;
        // This loop does not read through right_read, but it must keep pace with the left
        // pointers: organ_note_change aims the ending from it when the note returns.
        entry->right_read = entry->right_read->previous;
        // With no output connected the sample is still computed, so the jet and the pipe keep
        // their course.
        if (out != nullptr)
            out[i] = y;
    }
}
} // namespace

t_module* create_organ(const char* line)
{
    t_flute_state* self = jet_pipe_new(line, organ_instrument);
    if (self == nullptr)
        return nullptr;
    self->header.process = organ_process;
    self->model.output_gain = 1.0f;
    // The organ's jet ring starts at its full length; the first note sets it again.
    self->model.n = self->model.ring_size;
    // The mouth and control setup reads the network's input and configurations, so it is skipped
    // when building fails, and record_built is told the outcome.
    const bool built = jet_pipe_make_pipe(self, create_organ_pipes);
    if (built)
    {
        organ_bind_mouth(self);
        create_flute_control(self);
        // Runs last, so the values of the organ's own pipes are the ones left in the control
        // entries.
        organ_init_controls(self);
    }
    return record_built(&self->header, built);
}
