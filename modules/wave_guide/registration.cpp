/*
 * Describes the wave-guide modules to the type registry: name, help text, messages, port names,
 * creation arguments, panel and creator function. The tables in the unnamed namespace hold this
 * data, and the three register functions each open one category and fill its entries from them.
 * The entries are positional, so the order of port names and arguments carries meaning. Knobs and
 * messages meet through shared parameter ids, which have to agree between a panel's rows and the
 * message list of the same type.
 */
#include "modules/wave_guide/registration.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/wave_guide/flute_resonator.h"
#include "modules/wave_guide/jet_pipe.h"
#include "modules/wave_guide/organ.h"
#include "modules/wave_guide/resonator.h"
#include "modules/wave_guide/reverb.h"
#include "modules/wave_guide/spring_reverb.h"
#include "modules/wave_guide/tube.h"

namespace
{
// Panels: kinds padded to 21 characters, positions right-aligned to 3, bare captions.
template <size_t N> std::string wave_guide_panel(int width, const t_panel_row (&rows)[N])
{
    // N is deduced from the array, so adding or removing a panel row needs no separate count.
    return panel_layout_text(width, rows, N, {21, false, 3});
}

// The help strings are rich text: each doubled backslash puts a single one in the text, and the
// braces group formatting. Adjacent literals are joined without a separator, so the space at the
// end of a piece keeps two words, or a control word and the text after it, apart.
const char tube_help[] =
    "{{\\b Tube}  \\par A tube of given length and radius colours its input: it lets the frequencies \\par "
    "near its resonances pass, and a very long tube gives an echo. \\par The module has one input, the "
    "source at one end of the tube, \\par and one output, a microphone at the other end. \\par \\par The "
    "{\\i length} and the {\\i termination} set the resonances: a closed end \\par (value 0) puts the "
    "fundamental an octave below an open one and keeps \\par only the odd harmonics; an open end (value 1) "
    "gives odd and even \\par harmonics. \\par} ";

// Says that the termination belongs to the fourth tube only, which matches the single ending
// argument that add_ending_type appends.
const char tube4_help[] =
    "{{\\b Tube4}  \\par Four tubes in series, each of its own length and radius. \\par The discontinuities "
    "between them scatter the energy and make \\par a complex filter. The source is at the start of the "
    "first tube \\par and the microphone at the end of the fourth, whose termination \\par is closed (0) or "
    "open (1). \\par} ";

const char spring_reverb_help[] =
    "{{\\b Spring Reverb}  \\par This module simulates propagation of torsional waves in a tube.  ";

const char reverb_help[] =
    "{{\\b Tube Reverb}  \\par This reverb is made by an array of three tubes joined at one end, \\par with "
    "the sound source at the junction. Each tube filters the source \\par by its resonance frequencies and, "
    "being joined to the others, \\par also feeds them: this gives the reverb. The module has one input, "
    "\\par the source, and one output, the signal a microphone at the junction \\par would measure. \\par "
    "\\par The {\\i length} and {\\i radius} of each tube are set at construction: \\par a longer tube "
    "gives a longer reverb, a smaller radius a lower absorption. \\par As a rule of thumb, take tube "
    "lengths like the size of the imagined room. \\par} ";

// A knob row names the parameter it sends and has no caption; a WORD row carries the caption and 0
// in the parameter's place. The two are linked only by their positions, so a moved knob needs its
// caption moved too.
const t_panel_row reverb_rows[] = {
    {"MEDIUM_BLUE_KNOB", 15, 10, 127, resonator_decay, nullptr},
    {"WORD", 22, 45, 1, 0, "decay"},
};
std::string reverb_panel()
{
    return wave_guide_panel(70, reverb_rows);
}

const char flute_help[] =
    "{{\\b Flute}  \\par Simulates the sound production of a flute with the geometry of a recorder: "
    "\\par models of the flow in the embouchure, of the wave propagation in the body \\par and of note "
    "changes by combinations of open and closed keyholes. \\par Like the real instrument its range is C3 "
    "to C5. \\par \\par Three inputs and one output: a gate (generally from a \"Keyboard\" \\par "
    "module), the driving pressure (generally from an \"ADSR\" module, a \\par \"Breath Controller\" "
    "or the keyboard gate) and the pitch \\par (generally from a \"Keyboard\" module). The output is the "
    "instrument's sound. \\par} ";

// The caption "sharpness" belongs to the jet_vortex knob and "tone" to jet_delta_d. The ids must
// also appear in flute_messages, which describes the same four parameters.
const t_panel_row flute_rows[] = {
    {"MEDIUM_BLUE_KNOB", 8, 10, 127, jet_noise, nullptr},
    {"MEDIUM_BLUE_KNOB", 50, 10, 127, jet_vortex, nullptr},
    {"SMALL_BLACK_KNOB", 14, 65, 127, jet_delta_d, nullptr},
    {"SMALL_BLACK_KNOB", 56, 65, 127, jet_labium, nullptr},
    {"WORD", 12, 45, 1, 0, "noise"},
    {"WORD", 48, 45, 1, 0, "sharpness"},
    {"WORD", 16, 95, 1, 0, "tone"},
    {"WORD", 54, 95, 1, 0, "labium"},
};
std::string flute_panel()
{
    return wave_guide_panel(94, flute_rows);
}

const char organ_help[] =
    "{{\\b Organ}  \\par Simulates a simple polyphonic street pipe organ, in which every note \\par "
    "excites a pipe of a different length. \\par \\par Three inputs and one output: a gate (generally "
    "from a keyboard), \\par the driving pressure (generally from an \"ADSR\" module or the keyboard "
    "\\par gate) and the pitch (generally the keyboard's pitch output). The output \\par is the "
    "instrument's sound. \\par \\par The module is designed for a polyphonic keyboard: played from a "
    "\\par monophonic one it clicks. \\par} ";

// Here "tone" stands for jet_tone, while the flute's knob of that caption sends jet_delta_d, so
// rows cannot be copied between the two panels by caption. There is no vortex knob, in line with
// organ_messages.
const t_panel_row organ_rows[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, jet_noise, nullptr},
    {"MEDIUM_BLUE_KNOB", 40, 10, 127, jet_tone, nullptr},
    {"SMALL_BLACK_KNOB", 26, 65, 127, jet_labium, nullptr},
    {"WORD", 10, 45, 1, 0, "noise"},
    {"WORD", 46, 45, 1, 0, "tone"},
    {"WORD", 24, 95, 1, 0, "labium"},
};
// Builds the text anew on each call and returns it by value, so a caller that needs the characters
// has to keep the string alive while using them.
std::string organ_panel()
{
    return wave_guide_panel(74, organ_rows);
}

const t_type_float_argument tube_arguments[] = {
    {"Radius (m)", 0.01f, 0.0001f, 1.0f},
    {"Length (m)", 1.0f, 0.01f, 1000.0f},
};

// Radius comes before length for each tube, giving eight values in four pairs. The ending type is
// added behind them at registration.
const t_type_float_argument tube4_arguments[] = {
    {"Radius Tube 1 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 1 (m)", 0.5f, 0.1f, 1000.0f},
    {"Radius Tube 2 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 2 (m)", 0.5f, 0.01f, 1000.0f},
    {"Radius Tube 3 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 3 (m)", 0.5f, 0.01f, 1000.0f},
    {"Radius Tube 4 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 4 (m)", 0.5f, 0.01f, 1000.0f},
};

// The row order is the order in which create_tube_reverb reads its line: resonator_read_tubes
// takes a radius and then a length for each of the three tubes. Swapping two rows would hand a
// length over as a radius.
const t_type_float_argument reverb_arguments[] = {
    {"Radius Tube 1 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 1 (m)", 3.0f, 0.01f, 1000.0f},
    {"Radius Tube 2 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 2 (m)", 5.0f, 0.01f, 1000.0f},
    {"Radius Tube 3 (m)", 0.01f, 0.001f, 1.0f}, {"Length Tube 3 (m)", 7.0f, 0.01f, 1000.0f},
};

// Shared by the three types under "Resonators". A type that lists it has to answer resonator_decay
// in its record.
const t_type_message resonator_messages[] = {
    {resonator_decay, "decay", "changes the damping coefficient in tubes"},
};
// One input and one output name, shared by the three resonators and the tube reverb.
const char* const mono_inlets[] = {"Input Signal"};
const char* const mono_outlets[] = {"Output Signal"};

// The tubes end in their "Ending Type" argument after their own.
void add_ending_type(QELModuleTypeFill* type)
{
    // The entry may be null, in which case no argument is added. Otherwise the argument defaults
    // to 1, an open end, and accepts 0 to 1.
    if (type != nullptr)
        type->addIntParameter("Ending Type", 1, 0, 1, 1);
}
} // namespace

void register_wave_guide_resonator_types(QELTypeRepositoryFill* registry)
{
    // The category is requested once and then shared by the three entries below.
    QELCategoryFill* category = registry->addCategory("Resonators");
    // The inner call fills the entry with its radius and length first, and the wrapper then
    // appends the ending type. The order matters because creation arguments are told apart by
    // position.
    add_ending_type(
        fill_type_entry(category, {"tube", "Tube", nullptr, tube_help, resonator_messages, mono_inlets,
                                   mono_outlets, tube_arguments, nullptr, create_tube}));
    add_ending_type(
        fill_type_entry(category, {"tube4", "Tube4", nullptr, tube4_help, resonator_messages, mono_inlets,
                                   mono_outlets, tube4_arguments, nullptr, create_tube4}));
    // Has no creation arguments, hence the empty braces, and is not wrapped in add_ending_type. It
    // shares the decay message and the port names with the tubes.
    fill_type_entry(category, {"spring_reverb",
                               "Spring Reverb",
                               nullptr,
                               spring_reverb_help,
                               resonator_messages,
                               mono_inlets,
                               mono_outlets,
                               {},
                               nullptr,
                               create_spring_reverb});
}

void register_wave_guide_effect_types(QELTypeRepositoryFill* registry)
{
    // Static storage keeps the array in existence after the function returns, so a pointer to it
    // stays valid for the rest of the program.
    static const t_type_message messages[] = {{resonator_decay, "decay", "changes the damping coefficient"}};
    // The panel string is a temporary that lives until the end of this statement. The pointer from
    // c_str() is therefore good during the call and not afterwards.
    fill_type_entry(registry->addCategory("Effects"),
                    {"reverb", "Tube Reverb", nullptr, reverb_help, messages, mono_inlets, mono_outlets,
                     reverb_arguments, reverb_panel().c_str(), create_tube_reverb});
}

void register_wave_guide_generator_types(QELTypeRepositoryFill* registry)
{
    // The ids tie these descriptions to the knobs in flute_rows; the order of the rows differs
    // there and does not matter for the match. Note that "Tone" is jet_delta_d here.
    static const t_type_message flute_messages[] = {
        {jet_vortex, "Sharpness", "Changes the vortex strength at the labium"},
        {jet_noise, "Noise", "Changes the turbulence noise source strength"},
        {jet_labium, "Labium", "Changes the horizontal labium position"},
        {jet_delta_d, "Tone", "Changes the tone"},
    };
    // Port names go by position: gate first, then driving pressure, then pitch. Reordering the
    // strings would mislabel the inputs without changing how they work.
    static const char* const flute_inlets[] = {"Gate Signal", "Input Driving Pressure", "Input Pitch Signal"};
    static const char* const flute_outlets[] = {"Output Signal"};
    // Offers noise, labium and tone, the same three ids as the knobs in organ_rows. "Tone" is
    // jet_tone here, unlike in the flute's list.
    static const t_type_message organ_messages[] = {
        {jet_noise, "Noise", "Changes the turbulence noise source strength"},
        {jet_labium, "Labium", "Changes the horizontal labium position"},
        {jet_tone, "Tone", "Changes the tone"},
    };
    static const char* const organ_inlets[] = {"gate signal", "input driving pressure", "input pitch signal"};
    static const char* const organ_outlets[] = {"output signal"};
    QELCategoryFill* category = registry->addCategory("Generators");
    // Neither the flute nor the organ takes creation arguments of its own, so both pass empty
    // braces where the tubes pass a table. As with the reverb, the panel text lives until the end
    // of the statement.
    fill_type_entry(category, {"flute_resonator",
                               "Flute",
                               nullptr,
                               flute_help,
                               flute_messages,
                               flute_inlets,
                               flute_outlets,
                               {},
                               flute_panel().c_str(),
                               create_flute_resonator});
    // create_organ is stored as the creator, so the organ's pipes are built when a module is
    // created and not at registration.
    fill_type_entry(category, {"organ",
                               "Organ",
                               nullptr,
                               organ_help,
                               organ_messages,
                               organ_inlets,
                               organ_outlets,
                               {},
                               organ_panel().c_str(),
                               create_organ});
}
