/*
 * Describes the mixer, routing, panner and gain modules to a type registry: texts, messages, port
 * names, creation arguments, a drawn panel and the function that creates the record. Each public
 * function at the end opens one category and hands its entries to fill_type_entry, some from
 * constant tables and others built from a row of counts and flags. The layout helpers turn such a
 * row into panel text whose controls carry the message ids the modules answer. Built entries hold
 * plain pointers into local strings and arrays, so those locals have to stay alive until
 * fill_type_entry returns. The argument lists have to follow the order in which the creators read
 * their lines.
 */
#include "modules/analog_mixers/registration.h"

#include <cstdio>
#include <string>
#include <vector>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_mixers/gains.h"
#include "modules/analog_mixers/switches.h"

namespace
{
// printf-style text into a string; registration runs once per registry, never on the audio thread.
template <class... Values> std::string format(const char* pattern, Values... values)
{
    // The text is cut at 511 characters plus the terminator, so a longer pattern needs a larger
    // buffer. The values pass through C variable arguments, which take plain types such as char
    // and int but no std::string; a char arrives as an int, which is what %c expects.
    char text[512];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

// The panels were aligned by hand, the controls and the drawn words and ticks in columns of their own; the
// routing and audio-send panels set a decoration's id in a column of two.
const t_panel_style mixer_control_style{19, false, 2, 3, "\n", 2};
// The control style with its 2 and 3 set to zero. The gain panels use it as the default for all
// rows and give their controls the other style row by row; panpot and hold do the reverse, with
// this style on their words.
const t_panel_style mixer_plain_style{19, false, 0, 0, "\n", 2};
const t_panel_style mover_style{19, false, 2, 3, "\n", 2, 7};
const t_panel_style audio_send_style{6, false, 3, 3, "\n", 2, 7};
// Equal to audio_send_style except for the added last 2, which only the decoration rows carry. The
// switch styles below form the same kind of pair.
const t_panel_style audio_send_decoration_style{6, false, 3, 3, "\n", 2, 7, 2};
const t_panel_style routing_decoration_style{19, false, 0, 0, "\n", 2, 0, 2};
const t_panel_style switch_style{19, false, 0, 0, "\n", 2, 8};
const t_panel_style switch_decoration_style{19, false, 0, 0, "\n", 2, 8, 2};

// ---- Mixers ----

const char* const mix_help_pattern = "{{\\b Mix%c} \\par This module adds %c signals together, "
                                     "\\par with no relative gain coefficients. "
                                     "\\par The output is the sum of the inputs. "
                                     "\\par There is no front panel control. \\par} ";

// The help texts are RTF fragments with each backslash doubled for the C++ literal. Their braces
// have to balance: the outer group opens at the very start, around the bold title, and closes at
// the very end.
const char* const polymixer_help = "{{\\b Polymixer} \\par This module mixes the outputs of the voices "
                                   "\\par of a polyphonic patch. It is always used with a "
                                   "\\par {\\b Polykey} or {\\b Polyvkey} module: a polyphonic patch "
                                   "\\par is made by inserting modules between one of those "
                                   "\\par and a Polymixer. "
                                   "\\par The output is the sum of the voices' outputs. \\par} ";

const char* const plus_inlets[] = {"plus input #1", "plus input #2"};
const char* const plus_outlets[] = {"mix output"};
// Starts at 2 inputs and allows up to 32. create_plus reads this number first among its own
// fields, takes it as the record's input count and sums that many inputs.
const t_type_argument plus_arguments[] = {whole_argument("Number Of Inputs", 2, 2, 32, 1)};

const t_type_entry plus_entry = {"plus",         "",           "", "",      {},
                                 plus_inlets,    plus_outlets, {}, nullptr, create_plus,
                                 plus_arguments, false,        {}, {},      type_mark_flag9};

const char* const fixed_mixer_outlets[] = {"signal output"};

// mix2..mix5 differ only in their input count, which names them and fixes their one argument.
void register_fixed_mixer(QELCategoryFill* category, int inputs)
{
    // Works for a single digit only, which the calling loop guarantees with 2 to 5. For 3 inputs
    // it gives '3', so the type is named "mix3" and displayed as "Mix3".
    const char digit = static_cast<char>('0' + inputs);
    // The entry below takes c_str() of these three strings, so they are named locals and not
    // temporaries; the pointers are dead once this function returns.
    const std::string name = format("mix%c", digit);
    const std::string display = format("Mix%c", digit);
    // The pattern has two %c places, the title and the sentence, so the digit goes in twice.
    const std::string help = format(mix_help_pattern, digit, digit);
    // Default, minimum and maximum are the same number, so mix4 offers 4 and nothing else.
    // create_plus still reads it from the line like the free count of plus.
    const t_type_argument arguments[] = {whole_argument("Number of Input", inputs, inputs, inputs, 0)};
    t_type_entry entry{name.c_str(), display.c_str(),     nullptr, help.c_str(), {},
                       {},           fixed_mixer_outlets, {},      nullptr,      create_plus};
    // The inlet list above stays empty because the names come from a pattern and a count: mix3 has
    // "Input Signal #1" to "Input Signal #3".
    entry.numbered_inlets = {"Input Signal #%d", inputs};
    entry.more_arguments = arguments;
    fill_type_entry(category, entry);
}

const char* const polymixer_inlets[] = {"Input Polyphonic Signal"};
const char* const output_signal[] = {"Output Signal"};
const t_type_argument polymixer_arguments[] = {whole_argument("Number of Voices", 2, 2, 32, 0)};

// The voices are the inputs of an ordinary plus record: create_plus reads the voice count as its
// input count, and the record it makes is typed "plus", not "polymixer". One inlet is described
// however many voices there are.
const t_type_entry polymixer_entry = {"polymixer",
                                      "Polymixer",
                                      nullptr,
                                      polymixer_help,
                                      {},
                                      polymixer_inlets,
                                      output_signal,
                                      {},
                                      nullptr,
                                      create_plus,
                                      polymixer_arguments,
                                      false,
                                      {},
                                      {},
                                      type_mark_voice_mixer};

// ---- Default ----

const t_type_message mover_messages[] = {{1, "on", "Make the mover moving..."}, {2, "level", "Don't...."}};
// The mover reads the rate and no block size.
const t_type_argument mover_arguments[] = {sampling_rate_argument,
                                           decimal_argument("Resonance Freq", 3.0f, 0.5f, 10.0f),
                                           decimal_argument("Q Factor", 0.1f, 0.001f, 10.0f)};

void register_mover(QELCategoryFill* category)
{
    // In a row the fifth field is the message id, so the slider sends id 2, the "level" message,
    // and the button id 1, the "on" message. The fourth is the control's top value, 127 for the
    // slider.
    static const t_panel_row rows[] = {
        {"SLIDER", 25, 4, 127, 2, "120"},
        {"CLEAR_SQUARE_BUTTON", 2, 15, 1, 1, nullptr},
    };
    const std::string panel = panel_layout_text(70, rows, mover_style);
    t_type_entry entry{"mover", "Mover", nullptr, "???", mover_messages, {}, {}, {}, panel.c_str(), nullptr};
    entry.more_arguments = mover_arguments;
    // Set because mover_arguments begins with the sampling rate itself and has no block size; the
    // entry's own list then stands for the leading fields too.
    entry.own_leading_arguments = true;
    fill_type_entry(category, entry);
}

// A name in the list and little more: it has no ports, messages, arguments or panel, and its
// creator is null.
const t_type_entry mult_entry = {"mult", "Mult", nullptr, "", {}, {}, {}, {}, nullptr, nullptr};

const t_type_message audio_send_messages[] = {{1, "On/Off", "Switch the output on or off"}};

// Listed with no texts and no creation fields.
void register_audio_send(QELCategoryFill* category)
{
    // The switch sends id 1, the one message listed for this type. The lamp has id 2, which is not
    // among the messages.
    static const t_panel_row rows[] = {
        {"SWITCH", 5, 54, 3, 1, nullptr},
        {"LED", 20, 41, 1, 2, "red"},
        {"WORD", 7, 44, 127, 0, "on", &audio_send_decoration_style},
    };
    const std::string panel = panel_layout_text(58, rows, audio_send_style);
    t_type_entry entry{"audio_send", nullptr, nullptr, nullptr,       audio_send_messages,
                       {},           {},      {},      panel.c_str(), nullptr};
    entry.own_leading_arguments = true;
    fill_type_entry(category, entry);
}

// ---- Routing ----

struct RoutingEntry
{
    const char* name;
    const char* display_name;
    const char* help;
    // register_routing_type tests this field alone to tell a selector from a switch, so each row
    // sets exactly one of it and channels. It also gives the knob its positions and the creation
    // argument its default.
    int selector_inputs; // 0 for the on/off switches
    int channels;        // on/off channels; 0 for the selectors
    t_record_list<t_type_message> messages;
    // Room for the largest type, four ports. A row that names fewer leaves the remaining pointers
    // null, since aggregate initialisation zeroes them.
    const char* inlets[4];
    const char* outlets[4];
    // The three selectors share one creator and differ in the count listed as their argument. The
    // switches list no count, so each number of channels has a creator of its own.
    ModuleCreator creator;
};

const t_type_message selector2_messages[] = {{selector_position, "Position", "Select between 2 entries"}};
const t_type_message selector3_messages[] = {{selector_position, "Position", "Select between 3 entries"}};
const t_type_message selector4_messages[] = {{selector_position, "Position", "Select between 4 entries"}};
const t_type_message on_off_messages[] = {{switch_on_off, "On/Off", "Switch on or off"}};
// The channels' switches; a type of n channels answers the first n.
const t_type_message switch_messages[] = {
    {switch_on_off, "On/Off #1", "Switch on or off channel #1"},
    {switch_on_off + 1, "On/Off #2", "Switch on or off channel #2"},
    {switch_on_off + 2, "On/Off #3", "Switch on or off channel #3"},
    {switch_on_off + 3, "On/Off #4", "Switch on or off channel #4"},
};

// A row states its size in several places that have to change together: the count, the messages
// and the port names. on_off3, for instance, has 3 channels, the first 3 switch messages, 3 inlets
// and 3 outlets. The types are registered in this order.
const RoutingEntry routing_entries[] = {
    {"selector2",
     "Selector 2",
     "{{\\b Selector 2} \\par This module has 2 inputs and one output. "
     "\\par The knob position chooses the input \\par that is connected to the output. \\par} ",
     2,
     0,
     selector2_messages,
     {"Input Signal #1", "Input Signal #2"},
     {"Output Signal"},
     create_selector},
    {"selector3",
     "Selector 3",
     "{{\\b Selector 3} \\par This module has 3 inputs and one output. "
     "\\par The knob position chooses the input \\par that is connected to the output. \\par} ",
     3,
     0,
     selector3_messages,
     {"Input Signal #1", "Input Signal #2", "Input Signal #3"},
     {"Output Signal"},
     create_selector},
    {"selector4",
     "Selector 4",
     "{{\\b Selector 4} \\par This module has 4 inputs and one output. "
     "\\par The knob position chooses the input \\par that is connected to the output. \\par} ",
     4,
     0,
     selector4_messages,
     {"Input Signal #1", "Input Signal #2", "Input Signal #3", "Input Signal #4"},
     {"Output Signal"},
     create_selector},
    {"on_off",
     "On/Off",
     "{{\\b On/Off} \\par This module switch on or off its input (without click).\\par \\par} ",
     0,
     1,
     on_off_messages,
     {"Input Signal"},
     {"Output Signal"},
     create_on_off},
    {"on_off2",
     "On/Off 2",
     "{{\\b On/Off 2} \\par This module has two channels, \\par each switched on or off (without "
     "click).\\par "
     "\\par} ",
     0,
     2,
     {switch_messages, 2},
     {"input signal #1", "input signal #2"},
     {"output signal #1", "output signal #2"},
     create_on_off2},
    {"on_off3",
     "On/Off 3",
     "{{\\b On/Off 3} \\par This module has three channels, \\par each switched on or off (without "
     "click).\\par \\par} ",
     0,
     3,
     {switch_messages, 3},
     {"input 1 signal", "input 2 signal", "input 3 signal"},
     {"output 1 signal", "output 2 signal", "output 3 signal"},
     create_on_off3},
    {"on_off4",
     "On/Off 4",
     "{{\\b On/Off 4} \\par This module has four channels, \\par each switched on or off (without "
     "click).\\par \\par} ",
     0,
     4,
     {switch_messages, 4},
     {"Input Signal", "Input Signal", "Input Signal", "Input Signal"},
     {"Output Signal", "Output Signal", "Output Signal", "Output Signal"},
     create_on_off4},
};

// The channel and position numbers the panels draw; no type has more than four.
const char* const mixer_figures[] = {"1", "2", "3", "4"};

// The knob with a dot and a number per position around it and a label below.
std::string selector_layout(int inputs)
{
    // Positions count from 0, so the knob's top value is one less than the number of inputs: 0 to
    // 2 for selector3. The knob takes the plain style because the panel's default style is meant
    // for the decorations.
    std::vector<t_panel_row> rows = {
        {"CHICKEN_HEAD", 20, 30, inputs - 1, selector_position, nullptr, &mixer_plain_style}};
    for (int k = 0; k < inputs; ++k)
    {
        // Dots and figures stand 14 apart from x = 12, so four inputs put them at 12, 26, 40 and
        // 54. The figure sits 10 above its dot.
        const int x = 12 + 14 * k;
        rows.push_back({"BIG_DOT", x, 22, 0, 0, nullptr});
        rows.push_back({"WORD", x, 12, 0, 0, mixer_figures[k]});
    }
    rows.push_back({"WORD", 18, 67, 0, 0, "selector"});
    return panel_layout_text(68, rows.data(), rows.size(), routing_decoration_style);
}

// A button, its lamp and the word "on" per channel, stacked.
std::string switch_layout(int channels)
{
    // Lamps have ids of their own after the switches: a lone lamp is 2, two channels have 3 and 4,
    // three have 5 to 7 and four have 5 to 8. The ids do not simply follow the channel count, so
    // three channels start at 5 and not at 4.
    const int first_lamp = channels <= 2 ? channels + 1 : 5;
    std::vector<t_panel_row> rows;
    for (int k = 0; k < channels; ++k)
    {
        // Channels are 30 apart, at 54, 84, 114 and 144 for four of them; the lamp and the word
        // are placed relative to this height.
        const int y = 54 + 30 * k;
        rows.push_back({"CLEAR_SQUARE_BUTTON", 9, y, 3, switch_on_off + k, nullptr});
        rows.push_back({"LED", 29, y - 1, 1, first_lamp + k, "red"});
        rows.push_back({"WORD", 32, y + 13, 0, 0, "on", &switch_decoration_style});
    }
    return panel_layout_text(68, rows.data(), rows.size(), switch_style);
}

// The panel follows the input or channel count; a selector also lists that count as its one argument.
void register_routing_type(QELCategoryFill* category, const RoutingEntry& entry)
{
    const bool selector = entry.selector_inputs > 0;
    // Held in a local string because the entry below keeps only its c_str() pointer.
    const std::string panel =
        selector ? selector_layout(entry.selector_inputs) : switch_layout(entry.channels);
    // Built for the switches too, with a default of 0, but attached only to a selector. It is
    // declared out here and not inside the if so that it still exists when fill_type_entry reads
    // the entry.
    const t_type_argument positions[] = {whole_argument("Num Positon", entry.selector_inputs, 2, 4, 0)};
    t_type_entry type{entry.name,   entry.display_name, nullptr, entry.help,    entry.messages,
                      entry.inlets, entry.outlets,      {},      panel.c_str(), entry.creator};
    if (selector)
        type.more_arguments = positions;
    fill_type_entry(category, type);
}

// ---- Effects ----

const char* const panpot_help =
    "{{\\b Panpot} \\par This module is a panoramic potentiometer: it places a sound in the "
    "\\par stereo field by setting the relative amplitudes sent to the left and right channels. "
    "\\par The first input is the signal to pan, the second a modulation signal "
    "\\par that shifts the left/right distribution. "
    "\\par The outputs are the left and right signals. \\par} ";

const char* const hold_help = "{{\\b Sample and Hold} \\par This module samples the second input every time "
                              "the first input, \\par a gate, goes from low to high, and holds that value at "
                              "its one output \\par until the next trigger. "
                              "\\par The {\\i hold} knob on the panel samples by hand. \\par} ";

const char* const inverter_help = "{{\\b Inverter} \\par This module has one input and one output. "
                                  "\\par It inverts the phase of the input: the output is the input "
                                  "\\par multiplied by -1. \\par There is no front panel. \\par} ";

const char* const divider_help = "{{\\b Divider} \\par This module is a 3-way clock frequency divider "
                                 "with one input \\par and one output. The frequency of the input is halved, "
                                 "quartered \\par and divided by 8, giving three sub-octaves. "
                                 "\\par The output is the sum of the input signal and the three sub-octaves. "
                                 "\\par} ";

// The panel knobs send these ids with positions 0 to 127, which the panner's table multiplies by
// 1/127; position 127 therefore gives an angle or a depth of 1.0.
const t_type_message panpot_messages[] = {{panpot_angle, "Pan", "Set the average balance"},
                                          {panpot_modulation, "Mod", "Set the amount of modulation"}};
const char* const panpot_inlets[] = {"Input signal", "Input Modulation Signal"};
const char* const panpot_outlets[] = {"Output Left  Signal", "Output Right Signal"};
// Both fields have to stay, in this order: create_panpot reads the angle, then reads the range and
// drops it, and takes the name after that. The default angle of 0.5 with no modulation puts both
// sides at 0.125 on the pan curve, a gain of about 0.85 each.
const t_type_float_argument panpot_arguments[] = {{"Angle", 0.5f, 0.0f, 1.0f}, {"Range", 0.5f, 0.0f, 0.5f}};

void register_panpot(QELCategoryFill* category)
{
    static const t_panel_row rows[] = {
        {"MEDIUM_BLUE_KNOB", 12, 6, 127, panpot_angle, "1"},
        {"SMALL_BLACK_KNOB", 17, 58, 127, panpot_modulation, "1"},
        {"WORD", 19, 42, 1, 0, "pan", &mixer_plain_style},
        {"WORD", 19, 86, 1, 0, "mod", &mixer_plain_style},
    };
    // The knobs take the control style as the panel's default, while the two words name the plain
    // style in their own rows.
    const std::string panel = panel_layout_text(58, rows, mixer_control_style);
    fill_type_entry(category, {"panpot", "Panpot", nullptr, panpot_help, panpot_messages, panpot_inlets,
                               panpot_outlets, panpot_arguments, panel.c_str(), create_panpot});
}

const t_type_message hold_messages[] = {{hold_sample, "Hold", "Manually sample the input signal"}};
const char* const hold_inlets[] = {"Input Trig Signal", "Input Signal"};
// The buffer size alone: the engine fills the rate itself.
const t_type_argument hold_arguments[] = {buffer_size_argument};

void register_hold(QELCategoryFill* category)
{
    static const t_panel_row rows[] = {
        {"REC_ROUNDED_BUTTON", 20, 12, 1, hold_sample, nullptr},
        {"WORD", 19, 36, 1, 0, "hold", &mixer_plain_style},
    };
    const std::string panel = panel_layout_text(58, rows, mixer_control_style);
    t_type_entry entry{"hold",      "Sample & Hold", nullptr, hold_help,     hold_messages,
                       hold_inlets, output_signal,   {},      panel.c_str(), create_hold};
    entry.more_arguments = hold_arguments;
    // Needed because hold_arguments lists its own leading field, the buffer size without a rate.
    entry.own_leading_arguments = true;
    fill_type_entry(category, entry);
}

const char* const input_signal[] = {"Input Signal"};

const t_type_entry inverter_entry = {"inverter",   "Inverter",    nullptr, inverter_help, {},
                                     input_signal, output_signal, {},      nullptr,       create_inverter};

// The ids are not consecutive: the dry level is 5, with no 4 in the list.
const t_type_message divider_messages[] = {{1, "f/2", "set f0/2 amplification"},
                                           {2, "f/4", "set f0/4 amplification"},
                                           {3, "f/8", "set f0/8 amplification"},
                                           {5, "dry", "set input amplification in the mix"}};
const char* const divider_inlets[] = {"input signal"};
const char* const divider_outlets[] = {"output signal"};
// The block size alone, then the method.
const t_type_argument divider_arguments[] = {buffer_size_argument, whole_argument("Method", 0, 0, 1, 0)};

// A description without a module behind it, like the "Default" ones: listed, never created.
const t_type_entry divider_entry = {"divider",        "Divider",      nullptr,           divider_help,
                                    divider_messages, divider_inlets, divider_outlets,   {},
                                    nullptr,          nullptr,        divider_arguments, true};

// ---- Envelopes: the gains and volume controls ----

struct GainEntry
{
    const char* name;
    const char* display_name;
    const char* help;
    // Has to match the creator and the number of messages, since it also decides how many knobs
    // are drawn and how many ports are named.
    int channels;    // 1 for the single-channel types
    bool slider;     // the volume and lin_gain panels show a slider
    // Considered for the creation fields only when smooth is false. On a slider panel it also
    // replaces the decibel scale and the unity area with three plain marks.
    bool gain_range; // min/max floats (lin_gain) instead of the volume's "Gain"
    // Picks the creation fields and the knob panel: with it set, one small knob per channel;
    // without it, one larger knob and a unity area.
    bool smooth;     // the gains' "Smooth" flag instead of a float
    t_record_list<t_type_message> messages;
    // The panel width given to panel_layout_text.
    int width;
    ModuleCreator creator;
};

// Only the amplitude is listed. The jump to unity gain, id gain_unity, is sent by the pink area of
// the panel and has no line here.
const t_type_message volume_messages[] = {{gain_amplitude, "Volume", "Set the volume"}};
// lin_gain's gain has the gains' id.
const t_type_message gain_messages[] = {{gain_amplitude, "Gain", "Set the gain"}};
// The two-channel form writes its helps in lower case.
const t_type_message gain2_messages[] = {{gain_amplitude, "Gain #1", "set the gain #1"},
                                         {gain_amplitude + 2, "Gain #2", "set the gain #2"}};
const t_type_message gain3_messages[] = {{gain_amplitude, "Gain #1", "Set the gain #1"},
                                         {gain_amplitude + 2, "Gain #2", "Set the gain #2"},
                                         {gain_amplitude + 4, "Gain #3", "Set the gain #3"}};
// Ids go up by two because the even ones between them are the channels' jumps to unity gain: the
// four gains have 1, 3, 5 and 7, the jumps 2, 4, 6 and 8.
const t_type_message gain4_messages[] = {{gain_amplitude, "Gain #1", "Set the gain #1"},
                                         {gain_amplitude + 2, "Gain #2", "Set the gain #2"},
                                         {gain_amplitude + 4, "Gain #3", "Set the gain #3"},
                                         {gain_amplitude + 6, "Gain #4", "Set the gain #4"}};

const char volume_help[] = "{{\\b Volume} \\par This module scales its input by a gain from 0 to 2 (+6 dB). "
                           "\\par It is equivalent to the {\\i Gain} module, shown with a slider "
                           "\\par instead of a knob. \\par} ";
const char slider_help[] = "{{\\b Slider} \\par This module scales its input by a gain from 0 to 2 (+6 dB). "
                           "\\par It is equivalent to the {\\i Volume} module and is kept in the "
                           "\\par Gorlen library for historical reasons. \\par} ";
const char knob_help[] = "{{\\b Knob} \\par This module scales its input by a gain from 0 to 2 (+6 dB). "
                         "\\par It is equivalent to the {\\i Gain} module and is kept in the "
                         "\\par Gorlen library for historical reasons. \\par} ";
const char lin_gain_help[] = "{{\\b Lin Gain} \\par This module scales its input by a gain between the "
                             "\\par {\\i minimum} and the {\\i maximum} set in the module's dialog. \\par} ";
const char gain_help[] =
    "{{\\b Gain} \\par This module scales its input by a gain from 0 to 2 (+6 dB). \\par} ";
const char gain2_help[] = "{{\\b Gain2} \\par This module scales each of its two inputs by its own gain "
                          "\\par from 0 to 2 (+6 dB). \\par} ";
const char gain3_help[] = "{{\\b Gain3} \\par This module scales each of its three inputs by its own gain "
                          "\\par from 0 to 2 (+6 dB). \\par} ";
const char gain4_help[] = "{{\\b Gain4} \\par This module scales each of its four inputs by its own gain "
                          "\\par from 0 to 2 (+6 dB). \\par} ";

// The flags have to agree with what each creator reads from its line: create_volume and
// create_knob one amplitude, create_lin_gain a minimum and a maximum, the gains an optional whole
// number. "slider" shares create_volume, so its record is typed "volume", whereas "knob" needs its
// own creator to be typed "knob".
const GainEntry gain_entries[] = {
    {"volume", "Volume", volume_help, 1, true, false, false, volume_messages, 72, create_volume},
    {"slider", "Slider", slider_help, 1, true, false, false, volume_messages, 72, create_volume},
    {"knob", "Knob", knob_help, 1, false, false, false, volume_messages, 73, create_knob},
    {"lin_gain", "Lin Gain", lin_gain_help, 1, true, true, false, gain_messages, 57, create_lin_gain},
    {"gain", "Gain", gain_help, 1, false, false, true, gain_messages, 70, create_gain},
    {"gain2", "Gain2", gain2_help, 2, false, false, true, gain2_messages, 70, create_gain2},
    {"gain3", "Gain3", gain3_help, 3, false, false, true, gain3_messages, 70, create_gain3},
    {"gain4", "Gain4", gain4_help, 4, false, false, true, gain4_messages, 70, create_gain4},
};

// The volume slider's scale in decibels: a slider position p gives 2 * (p / 127)^2, so a level of L dB
// stands at p = 127 * sqrt(10^(L / 20) / 2); `drop` is that position's distance in pixels below the top
// of a 120-pixel travel. Figures are drawn one word per digit with "minus" for the sign.
struct ScaleMark
{
    // For -6 dB the level is 0.501, half of it 0.2506 and the root of that 0.5006, so the mark
    // stands 0.4994 x 120 = 60 below the top. 0 dB gives 35 in the same way.
    int drop;
    // Dark marks carry a figure. The light ones at 49, 69 and 90 are -3, -9 and -18 dB and have no
    // words.
    bool dark;
    // Unused places are null, which ends the drawing loop early; "minus 1 2" fills all three.
    const char* words[3];
};

const ScaleMark volume_scale[] = {
    {0, true, {"6"}}, {35, true, {"0"}},
    {49, false, {}},  {60, true, {"minus", "6"}},
    {69, false, {}},  {77, true, {"minus", "1", "2"}},
    {90, false, {}},  {99, true, {"minus", "2", "4"}},
};

std::string slider_layout(int width, bool decibels)
{
    const int slider_x = 26;
    const int top = 14;
    std::vector<t_panel_row> rows = {
        {"SLIDER", slider_x, top, 127, gain_amplitude, "120", &mixer_control_style}};
    if (decibels)
    {
        // Drawn only for the volume kind. lin_gain must not get this area: gain_unity is 2, which
        // is the id of lin_gain's ratio, so a click would change the ratio and not the gain.
        rows.push_back({"PINK_AREA", 4, top + 130, 1, gain_unity, nullptr, &mixer_control_style});
        for (const ScaleMark& mark : volume_scale)
        {
            // The marks start 6 below the slider's own top, the same offset as the plain marks
            // further down. 0 dB comes to 14 + 6 + 35 = 55.
            const int y = top + 6 + mark.drop;
            rows.push_back({mark.dark ? "DARK_TICK" : "LIGHT_TICK", slider_x + 20, y, 0, 0, nullptr});
            int x = slider_x + 26;
            for (const char* word : mark.words)
            {
                if (word == nullptr)
                    break;
                rows.push_back({"WORD", x, y - 3, 0, 0, word});
                // A single character moves on by 5 and a longer word, here "minus", by 8, so
                // "minus 1 2" is drawn at x = 52, 60 and 65. The test reads the second character,
                // so a word must not be empty.
                x += word[1] == '\0' ? 5 : 8;
            }
        }
        rows.push_back({"WORD", slider_x + 26, top - 10, 0, 0, "db"});
    }
    else
    {
        // lin_gain's range is set in its dialog: plain marks at the ends and the middle.
        for (const int drop : {0, 60, 120})
            rows.push_back({"DARK_TICK", slider_x + 20, top + 6 + drop, 0, 0, nullptr});
    }
    return panel_layout_text(width, rows.data(), rows.size(), mixer_plain_style);
}

// One knob per channel, each with its channel number; the single gain says "amount".
std::string knob_layout(const GainEntry& entry)
{
    std::vector<t_panel_row> rows;
    if (entry.smooth)
    {
        for (int k = 0; k < entry.channels; ++k)
        {
            // Knobs are 40 apart, at 12, 52, 92 and 132. Channel k sends gain_amplitude + 2k, so
            // the third knob has id 5.
            const int y = 12 + 40 * k;
            rows.push_back(
                {"SMALL_BLACK_KNOB", 22, y, 127, gain_amplitude + 2 * k, nullptr, &mixer_control_style});
            if (entry.channels == 1)
                rows.push_back({"WORD", 18, y + 26, 0, 0, "amount"});
            else
                rows.push_back({"WORD", 8, y + 8, 0, 0, mixer_figures[k]});
        }
    }
    else
    {
        rows.push_back({"MEDIUM_BLUE_KNOB", 18, 12, 127, gain_amplitude, nullptr, &mixer_control_style});
        rows.push_back({"WORD", 20, 48, 0, 0, "amount"});
        // The knob type makes the volume's record, which answers gain_unity by gliding to 1.0 and
        // leaves the stored amplitude alone.
        rows.push_back({"PINK_AREA", 4, 64, 1, gain_unity, nullptr, &mixer_control_style});
    }
    return panel_layout_text(entry.width, rows.data(), rows.size(), mixer_plain_style);
}

// The gains accept this flag but do nothing with it: new_gain reads it and drops it, and also
// takes a line without it.
const t_type_argument smooth_arguments[] = {whole_argument("Smooth", 0, 0, 1, 1)};
// Minimum first, as create_lin_gain reads them. It divides the span by 128, so with the defaults 0
// and 1 one slider step is 0.0078 and position 127 gives a gain of 0.992.
const t_type_float_argument gain_range_arguments[] = {{"Min", 0.0f, -100.0f, 100.0f},
                                                      {"Max", 1.0f, -100.0f, 100.0f}};
// A linear gain and not a slider position; its limits, 0 and 2, are those new_volume gives the
// amplitude parameter.
const t_type_float_argument volume_arguments[] = {{"Gain", 0.0f, 0.0f, 2.0f}};

// The channel count names the ports, and the panel kind picks the panel and the creation fields.
void register_gain_entry(QELCategoryFill* category, const GainEntry& entry)
{
    const std::string panel =
        entry.slider ? slider_layout(entry.width, !entry.gain_range) : knob_layout(entry);
    const bool single = entry.channels == 1;
    // A single channel uses the shared plain port names; several channels leave both lists empty
    // and get numbered names below. Both arms of each choice name the list type so that they
    // agree. The gains get no float fields, as their only argument is the whole-number flag
    // attached further down.
    t_type_entry type{entry.name,
                      entry.display_name,
                      nullptr,
                      entry.help,
                      entry.messages,
                      single ? t_record_list<const char*>(input_signal) : t_record_list<const char*>(),
                      single ? t_record_list<const char*>(output_signal) : t_record_list<const char*>(),
                      entry.smooth       ? t_record_list<t_type_float_argument>()
                      : entry.gain_range ? t_record_list<t_type_float_argument>(gain_range_arguments)
                                         : t_record_list<t_type_float_argument>(volume_arguments),
                      panel.c_str(),
                      entry.creator};
    if (!single)
    {
        // Inputs and outputs have the same count because channel k reads input k and writes output
        // k.
        type.numbered_inlets = {"Input Signal #%d", entry.channels};
        type.numbered_outlets = {"Output Signal #%d", entry.channels};
    }
    if (entry.smooth)
        type.more_arguments = smooth_arguments;
    fill_type_entry(category, type);
}
} // namespace

void register_mixer_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Mixers");
    fill_type_entry(category, plus_entry);
    // The upper bound must stay below 10, since register_fixed_mixer makes the name from one
    // digit.
    for (int inputs = 2; inputs <= 5; ++inputs)
        register_fixed_mixer(category, inputs);
    fill_type_entry(category, polymixer_entry);
}

void register_default_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Default");
    register_mover(category);
    fill_type_entry(category, mult_entry);
    register_audio_send(category);
}

void register_routing_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Routing");
    for (const RoutingEntry& entry : routing_entries)
        register_routing_type(category, entry);
}

void register_mixer_effect_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    // With no category to fill, none of the types below is registered; a null registry ends the
    // function in the same way.
    if (category == nullptr)
        return;
    register_panpot(category);
    fill_type_entry(category, divider_entry);
    register_hold(category);
    fill_type_entry(category, inverter_entry);
}

void register_gain_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Envelopes");
    if (category == nullptr)
        return;
    // The table's order is the order of registration, from volume to gain4.
    for (const GainEntry& entry : gain_entries)
        register_gain_entry(category, entry);
}
