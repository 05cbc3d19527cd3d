/*
 * Describes the MIDI modules, the audio and sync modules and the subpatch ports to the type
 * registry, under the category "In/Out". register_midi_io_types walks a constant table and hands
 * each row to register_row, which completes the help text, picks the arguments and marks, and
 * passes the finished entry to fill_type_entry. The inlets and outlets have no rows:
 * register_subpatch_port makes their entries from a number. A row without a creator of its own
 * gets the one installed under its name, looked up at the moment the row is registered.
 */
#include "modules/midi/midi_registration.h"

#include <cstdio>
#include <string>

#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/midi/controller_sources.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyvkey.h"
#include "modules/midi/polyvkey_parameters.h"

namespace
{
// HELP_HEAD opens a brace group of rich-text markup that HELP_TAIL closes. Both join with
// neighbouring string literals, so the name has to be a literal too. A text that uses the head
// without the tail is left open on purpose, and help_of closes it.
#define HELP_HEAD(name) "{{\\b " name "} \\par "
#define HELP_TAIL "\\par} "

// This ends without a full stop because something is joined to it: velocity_sentence goes on with
// a comma, or keyboard_tail closes the sentence.
const char polyphonic_keyboard_body[] =
    "It must be combined with a {\\b Polymixer} module; the \\par number of voices is a parameter.  For each "
    "voice, the first output is the gate \\par (0 Volt with no key, 1 Volt with a key), the second the note "
    "signal at 1 Volt per \\par octave with middle C (C3) at 0 Volt";
// The leading full stop ends whichever sentence comes before, so this text fits after the
// polyphonic body, the velocity sentence or a monophonic keyboard's own text.
const char keyboard_tail[] =
    ".  The {\\i stretch } and {\\i error } knobs stretch octaves and add a \\par random error to the pitch. "
    " "
    "The pitch wheel range is at most 2 Volts, and the MIDI \\par channel is a parameter. ";
// It continues the list of outputs, "the first ... the second", and so makes sense only directly
// after a text that ends with the pitch output.
const char velocity_sentence[] =
    ", and the third follows the velocity, shaped by \\par the {\\i velocity } knob";

// Just the opening of the text, ending in spaces because polyphonic_keyboard_body follows
// directly. The other polyphonic keyboards' texts are built the same way.
const char polyvkey_help[] =
    HELP_HEAD("Polyvkey") "This module reads a MIDI keyboard connected to a given "
                          "{\\i MIDI channel }and \\par plays it on several voices.  ";
const char polykey_help[] = HELP_HEAD("Polykey") "This module reads a MIDI keyboard connected to a given "
                                                 "{\\i MIDI channel }and \\par plays it on several voices.  ";
const char itpolyvkey_help[] =
    HELP_HEAD("In-Tune Polyvkey") "This module reads a MIDI keyboard connected to a given {\\i MIDI channel }"
                                  "and \\par plays it on several voices, retuning the sounding chord to just "
                                  "intervals.  ";
const char zv_polyvkey_help[] =
    HELP_HEAD("ZV Polyvkey") "This module reads a MIDI keyboard connected to a "
                             "given {\\i MIDI channel }and \\par plays it on several "
                             "voices.  ";
// The monophonic texts describe their gate and pitch outputs themselves, so help_of adds only the
// velocity sentence, where there is one, and the tail.
const char keyboard_help[] =
    HELP_HEAD("Keyboard") "This module is a classical monophonic high note priority "
                          "keyboard.  It reads \\par a MIDI keyboard connected to a "
                          "given {\\i MIDI channel }.  The first output is the \\par "
                          "gate (0 Volt with no key, 1 Volt with a key), the second "
                          "the note signal at \\par 1 Volt per octave with middle C "
                          "(C3) at 0 Volt";
const char vkeyboard_help[] =
    HELP_HEAD("VKeyboard") "This module is a classical monophonic high note priority "
                           "keyboard.  It reads \\par a MIDI keyboard connected to a "
                           "given {\\i MIDI channel }.  The first output is the \\par "
                           "gate (0 Volt with no key, 1 Volt with a key), the second "
                           "the note signal at \\par 1 Volt per octave with middle C "
                           "(C3) at 0 Volt";

// From here on the texts are complete, with their group closed, and their rows carry keyboardHelp
// 0 so that nothing is added.
const char damper_help[] =
    "{{\\b Damper} \\par This module is used to receive signal from a MIDI sustain pedal (MIDI \\par "
    "controller "
    "number 64) connected to a given {\\i MIDI channel }.  It has \\par no input and one output, the damper "
    "signal, which is equal to 1 when \\par the sustain pedal is pressed and to 0 when it is released.  This "
    "module \\par has no front panel control. \\par} ";
const char mod_wheel_help[] =
    HELP_HEAD("Modulation Wheel") "This module is used to receive the modulation "
                                  "wheel (MIDI controller \\par number 1) of a "
                                  "keyboard connected to a given {\\i MIDI channel }.  "
                                  "The \\par output signal lies between 0 and 1.  This "
                                  "module has no input and no \\par front panel "
                                  "control. " HELP_TAIL;
const char breath_ctrl_help[] =
    HELP_HEAD("Breath Controller") "This module is used to receive the breath "
                                   "controller (MIDI controller \\par number 2) "
                                   "connected to a given {\\i MIDI channel }.  The "
                                   "output \\par signal lies between 0 and 1.  This "
                                   "module has no input and no \\par front panel "
                                   "control. " HELP_TAIL;
const char pitch_wheel_help[] =
    HELP_HEAD("Pitch Wheel") "This module is used to receive the pitch wheel of a "
                             "keyboard connected \\par to a given {\\i MIDI channel "
                             "}.  The output signal lies between -1 and 1 \\par and "
                             "is 0 at rest.  This module has no input and no front "
                             "panel control. " HELP_TAIL;
const char after_touch_help[] =
    "{{\\b After Touch} \\par This module is used to receive after touch signal from a keyboard connected to "
    "\\par a given {\\i MIDI channel }.  The output signal lies between 0 and 1. \\par This module has no "
    "input and no front panel control. \\par} ";
const char audio_in_help[] = "{{\\b Audio In} \\par This module gets a monophonic input signal from a host "
                             "application \\par such as a sequencer and sends it to its output. \\par} ";
const char stereo_audio_in_help[] =
    HELP_HEAD("Stereo Audio In") "This module gets a stereo input signal from "
                                 "a host application \\par such as a sequencer "
                                 "and sends its left and right channels to its "
                                 "\\par two outputs. " HELP_TAIL;
const char level_help[] =
    "{{\\b Level} \\par VU Meter used to show the RMS (root mean square) value of a signal "
    "(1 \\par volt full scale).  This module has one input and no output. \\par} ";
const char audio_out_help[] = HELP_HEAD("Audio Out") "This module sends its input signal to both channels of "
                                                     "the sound card \\par through a saturation curve.  The "
                                                     "{\\i On } message switches it. " HELP_TAIL;
const char stereo_audio_out_help[] =
    HELP_HEAD("Stereo Audio Out") "This module sends its left and right input "
                                  "signals to the left and \\par right channels "
                                  "of the sound card through a saturation "
                                  "curve.  \\par The {\\i On } message switches "
                                  "it. " HELP_TAIL;
const char master_sync_input_help[] = HELP_HEAD(
    "Master Sync Input") "This module gives the master clock: a sync signal, a start / stop \\par "
                         "signal and a reset signal, taken from the sync settings or from the \\par "
                         "host application. " HELP_TAIL;
const char master_recorder_trig_help[] = HELP_HEAD(
    "Master Recorder Trig") "The gate on the input of this module starts and stops the master \\par "
                            "recorder when its trigger mode is {\\i Gate } or {\\i Trig } (nothing "
                            "happens \\par in the {\\i None } position).  The gates of several such "
                            "modules are \\par combined by OR. " HELP_TAIL;

// The keyboards answer the first two (stretch and error), three (and velocity) or all four of these.
const t_type_message keyboard_messages[] = {
    {keyboard_stretch, "Stretch", "Stretches octaves"},
    {keyboard_error, "Error", "Adds a random error to the pitch"},
    {keyboard_velocity_curve, "Velocity", "Makes the velocity curve sharper"},
    {polyvkey_mono_poly, "Mono/Poly", "Switches keyboard between monophonic and polyphonic mode"},
};

// Gives a list of the first `count` messages without copying them: it points into
// keyboard_messages. The order of that table therefore matters, since a message put in the middle
// would change what the shorter lists contain. The count is not checked against the table's size,
// so it must not exceed it.
constexpr t_record_list<t_type_message> first_keyboard_messages(size_t count)
{
    t_record_list<t_type_message> list;
    list.items = keyboard_messages;
    list.count = count;
    return list;
}

// A count of 2 takes stretch and error, 3 adds the velocity curve, and the whole table, used for
// zv_polyvkey, adds the mono/poly switch.
constexpr t_record_list<t_type_message> stretch_and_error = first_keyboard_messages(2);
constexpr t_record_list<t_type_message> with_velocity = first_keyboard_messages(3);
constexpr t_record_list<t_type_message> zv_messages = keyboard_messages;
// The in-tune keyboard has message ids of its own, even for its velocity curve, so it cannot share
// a prefix of the table above.
const t_type_message in_tune_messages[] = {
    {itpolyvkey_tuning_depth, "Tuning Depth", "Depth of auto-tuning effect."},
    {itpolyvkey_tuning_time, "Tuning Time", "Time before notes are retuned when the chord changes."},
    {itpolyvkey_tuning_error, "Tuning Error", "Amount of tuning error at the beginning of a new note."},
    {itpolyvkey_tuning_on, "Tuning On-Off", "Activate/deactivate automatic tuning"},
    {itpolyvkey_lowest_tempered, "Tempered Lowest", "Temperament will be determined by lowest note played"},
    {itpolyvkey_lowest_muted, "Lowest Muted", "Lowest note pressed will not be heard."},
    {itpolyvkey_velocity_curve, "Velocity", "Makes the velocity curve sharper"},
};
// The audio outputs belong to another family; their switch is the first message they answer.
constexpr int audio_out_on = 1;
const t_type_message audio_out_messages[] = {{audio_out_on, "On", "Switch the audio_out"}};
const t_type_message stereo_audio_out_messages[] = {{audio_out_on, "On", "Switch the stereo_audio_out"}};

// Names the argument list a row uses; arguments_of turns it into the list. The value audio stands
// for no list here, and register_row also reads it to decide who owns the leading arguments.
enum class Arguments
{
    keyboard,
    polyphonic,
    controller,
    audio,
};

// A row carries one of these, which marks_of turns into the registry's mark bits.
enum class Flag
{
    none,
    polyphonic_keyboard,
    audio_output,
    audio_input,
};

struct TypeRow
{
    const char* subcategory;
    const char* name;
    const char* displayName;
    // The help text, with the keyboard texts' shared parts added after it (see help_of).
    const char* help;
    // The array sizes are the largest port counts the table needs: two inputs and three outputs.
    // Places a row leaves out are filled with null pointers, so polykey, with gate and pitch only,
    // has a null third output.
    const char* inputs[2];
    const char* outputs[3];
    t_record_list<t_type_message> messages;
    Arguments arguments;
    Flag flag;
    // Null for the types of other families: their creator is the one installed under the name.
    ModuleCreator creator;
    // The keyboards' help texts are built from shared sentences.
    int keyboardHelp; // 0 plain, 1 polyphonic, 2 polyphonic with velocity, 3 mono, 4 mono with velocity
};

const char gate_out[] = "Output Gate Signal";
const char pitch_out[] = "Output Pitch Signal";
const char velocity_out[] = "Output Velocity Signal";

// The values are given by position, so a field added in the middle of TypeRow shifts every row. A
// polyphonic row names the outputs of a single voice, because the number of voices is an argument.
// The rows with a null creator are exactly those with Arguments::audio. Ports and messages left
// empty are written as {} to keep the later values in place.
const TypeRow type_rows[] = {
    {"MIDI",
     "polyvkey",
     "Polyvkey",
     polyvkey_help,
     {},
     {gate_out, pitch_out, velocity_out},
     with_velocity,
     Arguments::polyphonic,
     Flag::polyphonic_keyboard,
     create_polyvkey,
     2},
    {"MIDI",
     "polykey",
     "Polykey",
     polykey_help,
     {},
     {gate_out, pitch_out},
     stretch_and_error,
     Arguments::polyphonic,
     Flag::polyphonic_keyboard,
     create_polykey,
     1},
    {"MIDI",
     "zv_polyvkey",
     "ZV Polyvkey",
     zv_polyvkey_help,
     {"Input Sync Signal"},
     {gate_out, pitch_out, velocity_out},
     zv_messages,
     Arguments::polyphonic,
     Flag::polyphonic_keyboard,
     create_zv_polyvkey,
     2},
    {"MIDI",
     "itpolyvkey",
     "In-Tune Polyvkey",
     itpolyvkey_help,
     {},
     {gate_out, pitch_out, velocity_out},
     in_tune_messages,
     Arguments::polyphonic,
     Flag::polyphonic_keyboard,
     create_itpolyvkey,
     2},
    {"MIDI",
     "keyboard",
     "Keyboard",
     keyboard_help,
     {},
     {gate_out, pitch_out},
     stretch_and_error,
     Arguments::keyboard,
     Flag::none,
     create_keyboard,
     3},
    {"MIDI",
     "vkeyboard",
     "VKeyboard",
     vkeyboard_help,
     {},
     {gate_out, pitch_out, velocity_out},
     with_velocity,
     Arguments::keyboard,
     Flag::none,
     create_vkeyboard,
     4},
    {"MIDI",
     "damper",
     "Damper",
     damper_help,
     {},
     {gate_out},
     {},
     Arguments::controller,
     Flag::none,
     create_damper,
     0},
    {"MIDI",
     "mod_wheel",
     "Modulation Wheel",
     mod_wheel_help,
     {},
     {"Output Signal"},
     {},
     Arguments::controller,
     Flag::none,
     create_mod_wheel,
     0},
    {"MIDI",
     "breath_ctrl",
     "Breath Controller",
     breath_ctrl_help,
     {},
     {"Output Signal"},
     {},
     Arguments::controller,
     Flag::none,
     create_breath_ctrl,
     0},
    {"MIDI",
     "pitch_wheel",
     "Pitch Wheel",
     pitch_wheel_help,
     {},
     {"Output Signal"},
     {},
     Arguments::controller,
     Flag::none,
     create_pitch_wheel,
     0},
    {"MIDI",
     "after_touch",
     "After Touch",
     after_touch_help,
     {},
     {"Output Signal"},
     {},
     Arguments::controller,
     Flag::none,
     create_after_touch,
     0},
    {"Inputs",
     "audio_in",
     "Audio In",
     audio_in_help,
     {},
     {"Output Signal"},
     {},
     Arguments::audio,
     Flag::audio_input,
     nullptr,
     0},
    {"Inputs",
     "stereo_audio_in",
     "Stereo Audio In",
     stereo_audio_in_help,
     {},
     {"Output Left Signal", "Output Right Signal"},
     {},
     Arguments::audio,
     Flag::audio_input,
     nullptr,
     0},
    {"Outputs",
     "level",
     "Level",
     level_help,
     {"Input Signal"},
     {},
     {},
     Arguments::audio,
     Flag::none,
     nullptr,
     0},
    {"Outputs",
     "audio_out",
     "Audio Out",
     audio_out_help,
     {"Input Signal"},
     {},
     audio_out_messages,
     Arguments::audio,
     Flag::audio_output,
     nullptr,
     0},
    {"Outputs",
     "stereo_audio_out",
     "Stereo Audio Out",
     stereo_audio_out_help,
     {"Input Left Signal", "Input Right Signal"},
     {},
     stereo_audio_out_messages,
     Arguments::audio,
     Flag::audio_output,
     nullptr,
     0},
    {"Sync",
     "master_sync_input",
     "Master Sync Input",
     master_sync_input_help,
     {},
     {"Sync Signal", "Start / Stop Signal", "Reset Signal"},
     {},
     Arguments::audio,
     Flag::none,
     nullptr,
     0},
    {"Sync",
     "master_recorder_trig",
     "Master Recorder Trig",
     master_recorder_trig_help,
     {"Start / Stop Signal"},
     {},
     {},
     Arguments::audio,
     Flag::none,
     nullptr,
     0},
};

// The keyboards and controllers read the rate and their MIDI fields where the others read the block size.
const t_type_argument keyboard_arguments[] = {
    sampling_rate_argument, whole_argument("New MIDI Channel Handling", 1, 0, 4096, 0),
    decimal_argument("Pitch Wheel Range", 1.0f, -2.0f, 2.0f), whole_argument("MIDI Channel", 0, 0, 16, 1)};
// The first four repeat keyboard_arguments in the same order, and the number of voices comes after
// them. A change to the shared ones has to be made in both lists.
const t_type_argument polyphonic_arguments[] = {
    sampling_rate_argument, whole_argument("New MIDI Channel Handling", 1, 0, 4096, 0),
    decimal_argument("Pitch Wheel Range", 1.0f, -2.0f, 2.0f), whole_argument("MIDI Channel", 0, 0, 16, 1),
    whole_argument("Number of Voices", 2, 2, 32, 1)};
// There is no pitch wheel range here, so the MIDI channel is the third argument and not the fourth
// as for the keyboards.
const t_type_argument controller_arguments[] = {sampling_rate_argument,
                                                whole_argument("New MIDI Channel Handling", 1, 0, 4096, 0),
                                                whole_argument("MIDI Channel", 0, 0, 16, 1)};

// The returned list refers to one of the constant tables above, which last as long as the program,
// so the caller may keep it.
t_record_list<t_type_argument> arguments_of(Arguments arguments)
{
    switch (arguments)
    {
    case Arguments::keyboard:
        return keyboard_arguments;
    case Arguments::polyphonic:
        return polyphonic_arguments;
    case Arguments::controller:
        return controller_arguments;
    // These rows add no arguments and end at the empty list below. With no default case, a
    // compiler can warn when a new enumerator is not handled.
    case Arguments::audio:
        break;
    }
    return {};
}

// Gives the mark bits for the entry; a row with Flag::none gets 0, which sets no bit.
unsigned marks_of(Flag flag)
{
    switch (flag)
    {
    case Flag::none:
        break;
    case Flag::polyphonic_keyboard:
        return type_mark_polyphonic_keyboard;
    case Flag::audio_output:
        return type_mark_audio_output;
    case Flag::audio_input:
        return type_mark_audio_input;
    }
    return 0;
}

std::string help_of(const TypeRow& row)
{
    std::string help = row.help;
    // These texts already close their own group, so adding the tail would leave a brace too many.
    if (row.keyboardHelp == 0)
        return help;
    // 0 has returned above, so the test leaves 1 and 2. For vkeyboard, with 4, polyphonic is false
    // and velocity true: its own text is followed by the velocity sentence, the tail and the
    // closing brace. For polykey, with 1, the polyphonic body and the tail follow.
    const bool polyphonic = row.keyboardHelp <= 2;
    const bool velocity = row.keyboardHelp == 2 || row.keyboardHelp == 4;
    if (polyphonic)
        help += polyphonic_keyboard_body;
    // This has to come after the polyphonic body and before the tail, as it carries on the one's
    // sentence and the other ends it.
    if (velocity)
        help += velocity_sentence;
    help += keyboard_tail;
    help += HELP_TAIL;
    return help;
}

// The keyboards' help texts are put together, and the types of other families take the creator installed
// under their name.
void register_row(QELCategoryFill* subcategory, const TypeRow& row)
{
    // The entry below holds a pointer into this string, so it is kept in a local that lives until
    // fill_type_entry has returned.
    const std::string help = help_of(row);
    t_type_entry entry{
        row.name,     row.displayName,
        nullptr,      help.c_str(),
        row.messages, row.inputs,
        row.outputs,  {},
        nullptr,      row.creator != nullptr ? row.creator : installed_module_creator(row.name)};
    // The fields from here on are set by name, since they depend on the row's two enumerators and
    // not on its text.
    entry.more_arguments = arguments_of(row.arguments);
    // True for the keyboards and controllers, whose lists begin with the sampling rate; the audio
    // and sync rows bring no list and leave it false.
    entry.own_leading_arguments = row.arguments != Arguments::audio;
    entry.marks = marks_of(row.flag);
    fill_type_entry(subcategory, entry);
}

// The help texts below also state the limit of 12 in words, so a new limit means changing them as
// well.
constexpr int subpatch_ports = 12;

// A format for snprintf: number, number, plural ending, plural ending, number. outlet_help must
// keep the same order and types, because one call fills in either text. A percent sign meant as
// text would have to be doubled.
const char inlet_help[] =
    "{{\\b Inlet%d} \\par This module creates %d input%s for a subpatch.  After selecting the \\par module, "
    "connect the output%s of the {\\b Inlet%d} module to the inputs in \\par your subpatch which you want to "
    "connect to another patch.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, but at "
    "least one \\par input or output.  A patch with an {\\b Inlet} module will automatically \\par be "
    "considered as a subpatch. \\par} ";
const char outlet_help[] =
    "{{\\b Outlet%d} \\par This module creates %d output%s for a subpatch.  After selecting the \\par "
    "module, "
    "connect the outputs in your subpactch which you want to connect \\par to another patch, to the input%s "
    "of "
    "the {\\b Outlet%d} module.  Subpatches \\par may have between 0 and 12 inputs, 0 and 12 outputs, but at "
    "least one \\par input or output.  A patch with an {\\b Outlet} module will automatically \\par be "
    "considered as a subpatch. \\par} ";

// Inlet k gives its subpatch k inputs, which it shows as outlets; outlet k the other way round.
void register_subpatch_port(QELCategoryFill* subcategory, bool inlet, int k)
{
    // The entry points into these buffers, so they have to outlive the fill_type_entry call at the
    // end. snprintf cuts off what does not fit, so a longer help text may need a larger buffer.
    char name[32];
    char displayName[32];
    char help[1024];
    std::snprintf(name, sizeof name, inlet ? "inlet_%d" : "outlet_%d", k);
    // One more space before a single digit makes the names equally long, "Inlet  3" beside "Inlet
    // 12", and puts them in number order when sorted as text. The type name gets no such space: it
    // is "inlet_3".
    const char* pad = k < 10 ? " " : "";
    std::snprintf(displayName, sizeof displayName, inlet ? "Inlet %s%d" : "Outlet %s%d", pad, k);
    const char* plural = k > 1 ? "s" : "";
    // For k = 1 both endings are empty and the text reads "creates 1 input for a subpatch"; for k
    // = 3 it reads "creates 3 inputs".
    std::snprintf(help, sizeof help, inlet ? inlet_help : outlet_help, k, k, plural, plural, k);
    // The last place, where register_row puts a creator, stays null: no creator is named for a
    // subpatch port.
    t_type_entry entry{name, displayName, name, help, {}, {}, {}, {}, nullptr, nullptr};
    // The ports are given as a name pattern and a count instead of a list. For k = 3 an inlet gets
    // three outlets and no inputs of its own, an outlet three inlets and no outputs.
    if (inlet)
        entry.numbered_outlets = {"inlet #%d", k};
    else
        entry.numbered_inlets = {"outlet #%d", k};
    entry.own_leading_arguments = true;
    entry.marks = inlet ? type_mark_inlet : type_mark_outlet;
    fill_type_entry(subcategory, entry);
}
} // namespace

void register_midi_io_types(QELTypeRepositoryFill* registry)
{
    // Without a registry, or without the category below, nothing is registered and no error is
    // reported.
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("In/Out");
    if (category == nullptr)
        return;
    // The subcategory is requested again for each row, so "MIDI" is asked for once per MIDI row. A
    // null answer skips that row alone and the walk goes on.
    for (const TypeRow& row : type_rows)
        if (QELCategoryFill* subcategory = category->addSubcategory(row.subcategory))
            register_row(subcategory, row);
    // Here one request serves the whole run from 1 to 12, so a null answer drops all the inlets;
    // the outlets below are still tried. Counting starts at 1, as a port module without ports
    // would have no use.
    if (QELCategoryFill* inlets = category->addSubcategory("Inlets"))
        for (int k = 1; k <= subpatch_ports; ++k)
            register_subpatch_port(inlets, true, k);
    if (QELCategoryFill* outlets = category->addSubcategory("Outlets"))
        for (int k = 1; k <= subpatch_ports; ++k)
            register_subpatch_port(outlets, false, k);
}
