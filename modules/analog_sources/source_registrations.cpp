/*
 * Describes the sound sources to the type registry: for each type its names, help text, messages,
 * inlets, outlets, start arguments, panel and create function. The data sits in constant tables,
 * and a t_source_type ties one type's tables together. The three register functions at the end
 * each open one category and pass their entries to fill_source_type, which turns the panel rows
 * into text before handing the entry on. `constant` takes its own path through register_constant,
 * because it replaces the usual leading arguments. The tables are only read, so registering leaves
 * them unchanged.
 */
#include "modules/analog_sources/source_registrations.h"

#include <string>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/analog_sources/comb.h"
#include "modules/analog_sources/envelope.h"
#include "modules/analog_sources/lfo.h"
#include "modules/analog_sources/portamento.h"
#include "modules/analog_sources/simple_sources.h"
#include "modules/analog_sources/vco.h"

namespace
{
// Most panels share one set of columns; the portamento's has its own.
const t_panel_style source_panel_style{18, false, 0, 0, "\n", 3};
// Differs from source_panel_style only in its first number, 20 instead of 18, and its last, 2
// instead of 3. The portamento's entry selects it through the `style` pointer.
const t_panel_style portamento_panel_style{20, false, 0, 0, "\n", 2};

// An entry with the rows its panel is written from; a type without rows has no panel.
struct t_source_type
{
    // The braced entries below fill these members by position, so a new member belongs at the end
    // with a default; put in the middle, it would shift the values of the existing entries.
    t_type_entry entry;
    // Read only when there are rows, so an entry without a panel can leave it at 0.
    int panel_width = 0;
    // Built straight from a row array, which supplies the count: adding a row to a table needs no
    // other change. The default is an empty list, and its count of 0 is what fill_source_type
    // takes to mean no panel.
    t_record_list<t_panel_row> panel = {};
    // Points at a style with static lifetime. Entries that stop before this member get the common
    // style; one that needs another must also spell out the width and the rows, since the values
    // go by position.
    const t_panel_style* style = &source_panel_style;
};

// Completes one entry and passes it to the category. The panel text is made here at registration
// time, so the tables hold rows and not ready text.
void fill_source_type(QELCategoryFill* category, const t_source_type& type)
{
    // Works on a copy, because `type` is a shared constant and the panel pointer set below is good
    // only during this call.
    t_type_entry entry = type.entry;
    std::string panel;
    // Without rows, as for `noise`, `pr` and `vca`, the entry keeps the panel value its
    // initialiser gave it.
    if (type.panel.count > 0)
    {
        // For `lfo` this is called with width 76, twelve rows and the common style; for
        // `portamento` with width 64, five rows and its own style.
        panel = panel_layout_text(type.panel_width, type.panel.items, type.panel.count, *type.style);
        // The pointer refers to the buffer of the local string, which is why `panel` is declared
        // outside this block: it has to live until fill_type_entry has returned, and must not be
        // changed in between.
        entry.panel = panel.c_str();
    }
    // Has to come after the panel is set, and is the last moment at which the text behind
    // entry.panel exists.
    fill_type_entry(category, entry);
}

// Generators.

const char* const output_signal[] = {"Output Signal"};

// The help texts are RTF fragments. Raw literals keep the backslashes; in a plain literal `\b`
// would become a backspace. The pieces are joined without a line break, so the blank that ends
// each piece separates the words: "is " and "\par constructed" give "is \par constructed". Braces
// have to balance over the whole text, not within a piece.
const char constant_help[] =
    R"help({{\b Constant} \par This module has one output, a constant (DC) value set when the module is )help"
    R"help(\par constructed.  It has no input and no panel control.  A variable constant is obtained )help"
    R"help(\par by combining it with a {\i Lin Gain} module. \par} )help";

// Each record holds the message id, a short label and a description. The ids of the two lamps and
// the tempo display are not listed here; they occur only in lfo_rows.
const t_type_message lfo_messages[] = {
    {lfo_frequency, "Frequency", "Set the Lfo frequency"},
    {lfo_wave_type, "Wave Type", "Select the waveform"},
};

// The statement that there is no input goes with the empty inlet list in lfo_entry; change both
// together.
const char lfo_help[] =
    R"help({{\b Lfo} \par Low frequency oscillator generating signals between 0.1 and 35 Hz. \par )help"
    R"help(The waveform (sine, sawtooth, square or random) is chosen on the front panel. \par )help"
    R"help(This module has no input. \par} )help";

// A row gives the widget kind, its horizontal and vertical position, the highest value, the
// message id and an optional text. TEXT and WORD rows are captions and carry id 0. The selector's
// highest value is 3, for positions 0 to 3, and the four marks beside it stand 8 units apart, at
// 10, 18, 26 and 34.
const t_panel_row lfo_rows[] = {
    {"SELECTOR4", 8, 10, 3, lfo_wave_type, nullptr},
    {"SMALL_BLACK_KNOB", 40, 10, 127, lfo_frequency, nullptr},
    {"LED", 10, 60, 1, lfo_first_lamp, "red"},
    {"LED", 24, 60, 1, lfo_second_lamp, "red"},
    {"MINI_DIGIT", 40, 60, 999, lfo_tempo_display, nullptr},
    {"TEXT", 2, 10, 1, 0, "#"},
    {"TEXT", 2, 18, 1, 0, "!"},
    {"TEXT", 2, 26, 1, 0, "*"},
    {"TEXT", 2, 34, 1, 0, "/"},
    {"WORD", 4, 46, 0, 0, "wavetype"},
    {"WORD", 38, 46, 0, 0, "frequency"},
    {"WORD", 40, 74, 0, 0, "bpm"},
};

// Lists what can be set. vco_frequency_display is left out, as it serves the panel's number field
// only.
const t_type_message vco_messages[] = {
    {vco_coarse, "Coarse", "Set the coarse frequency offset"},
    {vco_fine, "Fine", "Set the fine frequency offset"},
    {vco_range, "Range", "Set the frequency range"},
    {vco_wave_type, "Wave Type", "Set the vco waveform"},
    {vco_fm1, "Mod #1", "Set the amount of modulation #1"},
    {vco_fm2, "Mod #2", "Set the amount of modulation #2"},
    {vco_pulse_width, "Pulse Width", "Set the pulse width"},
    {vco_pulse_width_mod, "Pulse Width Modulation", "Set the pulse width modulation"},
};

// The order counts: the help text speaks of the first two inputs as pitch and the third as pulse
// width.
const char* const vco_inlets[] = {"Frequency Modulation Input #1", "Frequency Modulation Input #2",
                                  "Pulse Width Modulation Input"};

// Refers to the inputs by their place in vco_inlets, so reordering that list makes this text
// wrong.
const char vco_help[] =
    R"help({{\b Vco} \par Voltage controlled oscillator generating signals of different frequencies )help"
    R"help(\par and shapes (sine, sawtooth, square and noise).  It has three modulation inputs and )help"
    R"help(\par one output: the sum of the first two inputs controls the pitch, the third the pulse )help"
    R"help(\par width of the square wave.  Waveform and frequency are set on the front panel. \par} )help";

// Captions are separate rows and do not follow their control: moving a knob means moving its WORD
// or TEXT rows too. The marks 32, 16, 8, 4 and 2 run down the right side of the range selector, 7
// units apart from 10 to 38.
const t_panel_row vco_rows[] = {
    {"SELECTOR4", 8, 10, 4, vco_wave_type, nullptr},
    {"SELECTOR5", 40, 10, 5, vco_range, nullptr},
    {"SMALL_BLACK_KNOB", 72, 10, 127, vco_pulse_width_mod, nullptr},
    {"SMALL_BLACK_KNOB", 72, 50, 127, vco_pulse_width, nullptr},
    {"MINI_DIGIT", 104, 10, 99999, vco_frequency_display, nullptr},
    {"MEDIUM_BLUE_KNOB", 104, 40, 127, vco_fine, nullptr},
    {"SMALL_BLACK_KNOB", 8, 80, 127, vco_fm1, "1"},
    {"SMALL_BLACK_KNOB", 40, 80, 127, vco_fm2, "1"},
    {"BIG_BLACK_KNOB", 130, 70, 127, vco_coarse, "1"},
    {"WORD", 4, 46, 0, 0, "wavetype"},
    {"WORD", 40, 46, 0, 0, "range"},
    {"WORD", 70, 36, 0, 0, "upperpwm"},
    {"WORD", 72, 76, 0, 0, "pw"},
    {"WORD", 104, 70, 0, 0, "fine"},
    {"WORD", 150, 10, 0, 0, "hz"},
    {"WORD", 130, 110, 0, 0, "coarse"},
    {"WORD", 8, 110, 0, 0, "mod1"},
    {"WORD", 40, 110, 0, 0, "mod2"},
    {"TEXT", 58, 10, 1, 0, "32"},
    {"TEXT", 58, 17, 1, 0, "16"},
    {"TEXT", 58, 24, 1, 0, "8"},
    {"TEXT", 58, 31, 1, 0, "4"},
    {"TEXT", 58, 38, 1, 0, "2"},
    {"TEXT", 2, 10, 1, 0, "!"},
    {"TEXT", 2, 17, 1, 0, "*"},
    {"TEXT", 2, 24, 1, 0, "$"},
    {"TEXT", 2, 31, 1, 0, "^"},
    {"TEXT", 2, 38, 1, 0, "~"},
    {"TEXT", 2, 45, 1, 0, "*"},
};

// The ids are 1, 2, 3, 5 and 6; the gap is in the enum, whose numbers are fixed by saved patches.
// Ids 9 and 10, the two displays, appear only in vcs_rows.
const t_type_message vcs_messages[] = {
    {vcs_coarse, "Coarse", "Set the coarse frequency "},
    {vcs_fine, "Fine", "Set the fine frequency "},
    {vcs_range, "Range", "Set the harmonic range"},
    {vcs_pitch_modulation, "Mod", "Set the amount of frequency modulation"},
    {vcs_fm_depth, "FM Mod", "Set the amount of FM modulation"},
};

// In port order, counted from 1: the first name belongs to vcs_in_pitch, the second to vcs_in_fm.
// Swapping them would label the ports wrongly without any error from the compiler.
const char* const vcs_inlets[] = {"Frequency Modulation Input", "FM Input"};

// "First" and "second" input here mean ports 1 and 2, as in vcs_inlets.
const char vcs_help[] =
    R"help({{\b Vcs} \par Voltage controlled sine: like the Vco, but it generates sine waves only. )help"
    R"help(\par It has two modulation inputs and one output: the first input controls the pitch, )help"
    R"help(\par the second performs frequency modulation. \par} )help";

// The two number fields stand one above the other, with their units as captions at 80: "hz" beside
// the frequency, which has room for 99999, and "x" beside the harmonic range, which goes up to 99.
const t_panel_row vcs_rows[] = {
    {"SMALL_BLACK_KNOB", 8, 10, 127, vcs_range, nullptr},
    {"MINI_DIGIT", 40, 10, 99999, vcs_frequency_display, nullptr},
    {"MINI_DIGIT", 40, 30, 99, vcs_range_display, nullptr},
    {"SMALL_BLACK_KNOB", 8, 60, 127, vcs_fine, nullptr},
    {"SMALL_BLACK_KNOB", 40, 60, 127, vcs_fm_depth, nullptr},
    {"SMALL_BLACK_KNOB", 72, 60, 127, vcs_pitch_modulation, "1"},
    {"BIG_BLACK_KNOB", 100, 10, 127, vcs_coarse, "1"},
    {"WORD", 8, 90, 0, 0, "fine"},
    {"WORD", 80, 10, 0, 0, "hz"},
    {"WORD", 80, 30, 0, 0, "x"},
    {"WORD", 100, 50, 0, 0, "coarse"},
    {"WORD", 8, 40, 0, 0, "range"},
    {"WORD", 72, 90, 0, 0, "mod1"},
    {"WORD", 40, 90, 0, 0, "fm"},
};

// The type has neither inlets nor messages, so the text names no controls.
const char noise_help[] = R"help({{\b Noise} \par This module generates white noise.\par} )help";

// The inner braces are the registry entry, by position: names, help, messages, inlets, outlets,
// float arguments and, last, the create function. An empty pair of braces means none of that kind,
// here no inlets and no float arguments. After it come the panel width and the rows.
const t_source_type lfo_entry = {
    {"lfo", "Lfo", "Lfo", lfo_help, lfo_messages, {}, output_signal, {}, nullptr, create_lfo}, 76, lfo_rows};
// The width of 170 has to cover the rightmost controls: the coarse knob starts at 130 and the "hz"
// caption at 150.
const t_source_type vco_entry = {
    {"vco", "Vco", "Vco", vco_help, vco_messages, vco_inlets, output_signal, {}, nullptr, create_vco},
    170,
    vco_rows};
// Same shape as the vco's entry, with its own tables and a width of 142 for a coarse knob that
// starts at 100.
const t_source_type vcs_entry = {
    {"vcs", "Vcs", "Vcs", vcs_help, vcs_messages, vcs_inlets, output_signal, {}, nullptr, create_vcs},
    142,
    vcs_rows};
// Ends after the registry entry, so width, rows and style take their defaults and no panel text is
// made.
const t_source_type noise_entry = {
    {"noise", "Noise", "Noise", noise_help, {}, {}, output_signal, {}, nullptr, create_noise}};

// `constant` reads its first field where the others read the rate, so it lists its own first argument.
const t_type_argument constant_arguments[] = {whole_argument("Number of Const", 1, 1, 10, 0),
                                              buffer_size_argument,
                                              decimal_argument("Ouput Value", 1.0f, -100000.0f, 100000.0f)};

// Does not use fill_source_type: there are no rows to lay out, and two fields beyond the
// positional ones must be set before the entry is passed on.
void register_constant(QELCategoryFill* category)
{
    // The empty lists stand for no messages, no inlets and no float arguments; the value of the
    // constant is described in constant_arguments instead.
    t_type_entry entry{"constant", "Constant",    nullptr, constant_help, {},
                       {},         output_signal, {},      nullptr,       create_constant};
    // The three arguments follow the line create_constant reads: a number in the rate's place, the
    // block size, then the value, which starts at 1.0 and may run from -100000 to 100000.
    entry.more_arguments = constant_arguments;
    // Tells the registry that the list above already includes the leading arguments. It belongs
    // with more_arguments, whose first two items take the place of rate and block size.
    entry.own_leading_arguments = true;
    fill_type_entry(category, entry);
}

// Filters.

const t_type_message comb_messages[] = {
    {comb_coarse, "Coarse", "Set coarse tuning of the base frequency"},
    {comb_fine, "Fine", "Set fine tuning of the base frequency"},
    {comb_range, "Range", "Set the range of the base frequenc"},
    {comb_modulation1, "Mod #1", "Set the modulation amplitude #1"},
    {comb_modulation2, "Mod #2", "Set the modulation amplitude #2"},
    {comb_feedback, "Feedback", "Change the feedback in the delay line"},
};

// The signal comes first here, so the modulation inputs #1 and #2 are the second and third inlets.
const char* const comb_inlets[] = {"Input Signal", "Frequency Modulation Input #1",
                                   "Frequency Modulation Input #2"};

// Names the inputs in the same order as comb_inlets: the signal, then the two modulations.
const char comb_help[] =
    R"help({{\b Comb Filter} \par The comb filter enhances the components at harmonic intervals: it )help"
    R"help(\par resonates at the multiples of a fundamental frequency and colours the sound with a )help"
    R"help(\par change of apparent pitch. \par It has one output and three inputs: the signal and two )help"
    R"help(\par modulation signals that vary the tuning. \par} )help";

// The coarse, fine and modulation knobs run to 127 and the frequency field to 99999, as on the
// vco's panel. The octave marks stand at 26, to the right of the range selector at 8, again 7
// units apart.
const t_panel_row comb_rows[] = {
    {"SELECTOR5", 8, 10, 5, comb_range, nullptr},
    {"SMALL_BLACK_KNOB", 40, 10, 127, comb_feedback, nullptr},
    {"MINI_DIGIT", 72, 10, 99999, comb_frequency_display, nullptr},
    {"MEDIUM_BLUE_KNOB", 72, 40, 127, comb_fine, nullptr},
    {"SMALL_BLACK_KNOB", 8, 80, 127, comb_modulation1, "1"},
    {"SMALL_BLACK_KNOB", 40, 80, 127, comb_modulation2, "1"},
    {"BIG_BLACK_KNOB", 110, 70, 127, comb_coarse, "1"},
    {"WORD", 8, 50, 0, 0, "range"},
    {"WORD", 40, 40, 0, 0, "feedback"},
    {"WORD", 72, 70, 0, 0, "fine"},
    {"WORD", 130, 10, 0, 0, "hz"},
    {"WORD", 110, 110, 0, 0, "coarse"},
    {"WORD", 8, 110, 0, 0, "mod1"},
    {"WORD", 40, 110, 0, 0, "mod2"},
    {"TEXT", 26, 10, 1, 0, "32"},
    {"TEXT", 26, 17, 1, 0, "16"},
    {"TEXT", 26, 24, 1, 0, "8"},
    {"TEXT", 26, 31, 1, 0, "4"},
    {"TEXT", 26, 38, 1, 0, "2"},
};

// The only entry of its category; it is registered by itself and not through an array like the
// envelopes.
const t_source_type comb_entry = {
    {"comb", "Comb", "Comb", comb_help, comb_messages, comb_inlets, output_signal, {}, nullptr, create_comb},
    150,
    comb_rows};

// Envelopes.

const char* const trig_inlet[] = {"Input Trig Signal"};
// Shared by the four envelope types, so a change of wording shows in all of them.
const char* const envelope_outlet[] = {"Ouput Envelope Signal"};

const t_type_float_argument adsr_arguments[] = {
    {"Attack (s)", 0.1f, 0.01f, 10.0f},
    {"Decay (s)", 0.1f, 0.01f, 10.0f},
    {"Sustain (v)", 1.0f, 0.0f, 1.0f},
    {"Release (s)", 0.1f, 0.01f, 10.0f},
};

// The attack and release of adsr_arguments without the two phases between them. Used by both
// `adar` and `vadar`.
const t_type_float_argument adar_arguments[] = {
    {"Attack (s)", 0.1f, 0.01f, 10.0f},
    {"Release (s)", 0.1f, 0.01f, 10.0f},
};

const t_type_message adsr_messages[] = {
    {envelope_attack, "Attack", "Set attack parameter"},
    {envelope_decay, "Decay", "Set decay parameter"},
    {envelope_sustain, "Sustain", "Set sustain parameter"},
    {envelope_release, "Release", "Set release parameter"},
    {envelope_linear, "Linear / Exponential", "Set the curve type"},
};

// The messages of `adsr` plus one modulation gain for each of the four parameters.
const t_type_message vadsr_messages[] = {
    {envelope_attack, "Attack", "Set attack parameter"},
    {envelope_decay, "Decay", "Set decay parameter"},
    {envelope_sustain, "Sustain", "Set sustain parameter"},
    {envelope_release, "Release", "Set release parameter"},
    {envelope_attack_mod, "Attack Modulation", "Set the attack modulation gain"},
    {envelope_decay_mod, "Decay  Modulation", "Set the decay modulation gain"},
    {envelope_sustain_mod, "Sustain Modulation", "Set the sustain modulation gain"},
    {envelope_release_mod, "Release Modulation", "Set the release modulation gain"},
    {envelope_linear, "Lin/Exp", "Switch between linear and exponential curve"},
};

// Has no decay or sustain; envelope_mode takes part instead and chooses between AD and AR.
const t_type_message adar_messages[] = {
    {envelope_attack, "Attack", "Set attack parameter"},
    {envelope_release, "Release", "Set release parameter"},
    {envelope_mode, "Mode", "Switch the mode of operation between AD and AR"},
    {envelope_linear, "Linear / Exponential", "Set the curve type"},
};

const t_type_message vadar_messages[] = {
    {envelope_attack, "Attack", "Set attack parameter"},
    {envelope_release, "Release", "Set release parameter"},
    {envelope_mode, "Mode", "Switch the mode of operation between AD and AR"},
    {envelope_attack_mod, "Attack Modulation", "Set the attack modulation gain"},
    {envelope_release_mod, "Release Modulation", "Set the release modulation gain"},
    {envelope_linear, "Lin/Exp", "Switch between linear and exponential curve"},
};

// After the trigger the modulation inputs follow the order attack, decay, sustain, release, which
// makes them inputs 2 to 5, the numbers vadsr_help uses.
const char* const vadsr_inlets[] = {"Input Trig Signal", "Input Attack Modulation Signal",
                                    "Input Decay Modulation Signal", "Input Sustain Modulation Signal",
                                    "Input Release Modulation Signal"};
// Only two modulation inputs follow the trigger, so release is input 3 here, while in vadsr_inlets
// it is input 5.
const char* const vadar_inlets[] = {"Input Trig Signal", "Input Attack Modulation Signal",
                                    "Input Relase Modulation Signal"};

const char adsr_help[] =
    R"help({{\b Adsr} \par A gate on the input starts the {\i attack}, which rises to the peak within the )help"
    R"help(\par attack time; the {\i decay} then falls to the {\i sustain} level, the sustain holds while )help"
    R"help(\par the gate is positive, and the {\i release} falls to zero. \par} )help";

const char vadsr_help[] =
    R"help({{\b Vadsr} \par A gate on the input starts the {\i attack}, which rises to the peak within )help"
    R"help(\par the attack time; the {\i decay} then falls to the {\i sustain} level, the sustain holds )help"
    R"help(\par while the gate is positive, and the {\i release} falls to zero. \par Inputs 2 to 5 )help"
    R"help(\par modulate the four parameters: positive values shorten the phases or raise the sustain. )help"
    R"help(\par} )help";

const char adar_help[] =
    R"help({{\b Adar} \par A gate on the input starts the {\i attack}, which rises to the peak within the )help"
    R"help(\par attack time; the {\i release} then falls to zero. \par} )help";

const char vadar_help[] =
    R"help({{\b Vadar} \par A gate on the input starts the {\i attack}, which rises to the peak within )help"
    R"help(\par the attack time; the {\i release} then falls to zero. \par Inputs 2 and 3 modulate the )help"
    R"help(\par attack and the release: positive values shorten the phases. \par} )help";

// Four columns 24 units apart, at 4, 28, 52 and 76. In each, the lamp sits 6 units to the right of
// the knob's edge and above it, and the caption is below at 46. The selector's two positions, 0
// and 1, are captioned "lin" on its left and "exp" on its right.
const t_panel_row adsr_rows[] = {
    {"SMALL_BLACK_KNOB", 4, 20, 127, envelope_attack, nullptr},
    {"SMALL_BLACK_KNOB", 28, 20, 127, envelope_decay, nullptr},
    {"SMALL_BLACK_KNOB", 52, 20, 127, envelope_sustain, nullptr},
    {"SMALL_BLACK_KNOB", 76, 20, 127, envelope_release, nullptr},
    {"LED", 10, 8, 1, envelope_attack_lamp, "red"},
    {"LED", 34, 8, 1, envelope_decay_lamp, "red"},
    {"LED", 58, 8, 1, envelope_sustain_lamp, "red"},
    {"LED", 82, 8, 1, envelope_release_lamp, "red"},
    {"SELECTOR2", 40, 60, 1, envelope_linear, nullptr},
    {"WORD", 4, 46, 0, 0, "attack"},
    {"WORD", 28, 46, 0, 0, "decay"},
    {"WORD", 52, 46, 0, 0, "sustain"},
    {"WORD", 76, 46, 0, 0, "release"},
    {"WORD", 20, 62, 0, 0, "lin"},
    {"WORD", 60, 62, 0, 0, "exp"},
};

// The columns are 30 units apart here, and a second line of knobs at 70 holds the modulation gain
// of the parameter above it. The panel is therefore wider than the adsr's, 127 against 100.
const t_panel_row vadsr_rows[] = {
    {"SMALL_BLACK_KNOB", 4, 20, 127, envelope_attack, nullptr},
    {"SMALL_BLACK_KNOB", 34, 20, 127, envelope_decay, nullptr},
    {"SMALL_BLACK_KNOB", 64, 20, 127, envelope_sustain, nullptr},
    {"SMALL_BLACK_KNOB", 94, 20, 127, envelope_release, nullptr},
    {"SMALL_BLACK_KNOB", 4, 70, 127, envelope_attack_mod, nullptr},
    {"SMALL_BLACK_KNOB", 34, 70, 127, envelope_decay_mod, nullptr},
    {"SMALL_BLACK_KNOB", 64, 70, 127, envelope_sustain_mod, nullptr},
    {"SMALL_BLACK_KNOB", 94, 70, 127, envelope_release_mod, nullptr},
    {"LED", 10, 8, 1, envelope_attack_lamp, "red"},
    {"LED", 40, 8, 1, envelope_decay_lamp, "red"},
    {"LED", 70, 8, 1, envelope_sustain_lamp, "red"},
    {"LED", 100, 8, 1, envelope_release_lamp, "red"},
    {"SELECTOR2", 50, 110, 1, envelope_linear, nullptr},
    {"WORD", 4, 46, 0, 0, "attack"},
    {"WORD", 34, 46, 0, 0, "decay"},
    {"WORD", 64, 46, 0, 0, "sustain"},
    {"WORD", 94, 46, 0, 0, "release"},
    {"WORD", 4, 96, 0, 0, "mod"},
    {"WORD", 34, 96, 0, 0, "mod"},
    {"WORD", 64, 96, 0, 0, "mod"},
    {"WORD", 94, 96, 0, 0, "mod"},
    {"WORD", 30, 112, 0, 0, "lin"},
    {"WORD", 70, 112, 0, 0, "exp"},
};

// Shows a single lamp, that of the attack. The two selectors stand one above the other with their
// captions on the left, 12 units apart: "ad" and "ar" at 22 and 34, "lin" and "exp" at 62 and 74.
const t_panel_row adar_rows[] = {
    {"SMALL_BLACK_KNOB", 4, 20, 127, envelope_attack, nullptr},
    {"SMALL_BLACK_KNOB", 34, 20, 127, envelope_release, nullptr},
    {"LED", 70, 8, 1, envelope_attack_lamp, "red"},
    {"SELECTOR2", 64, 20, 1, envelope_mode, nullptr},
    {"SELECTOR2", 64, 60, 1, envelope_linear, nullptr},
    {"WORD", 4, 46, 0, 0, "attack"},
    {"WORD", 34, 46, 0, 0, "release"},
    {"WORD", 50, 22, 0, 0, "ad"},
    {"WORD", 50, 34, 0, 0, "ar"},
    {"WORD", 50, 62, 0, 0, "lin"},
    {"WORD", 50, 74, 0, 0, "exp"},
};

// The adar panel with two gain knobs and their captions added below; the shared rows keep the same
// positions, so both panels are 90 wide and a change to one usually belongs in the other.
const t_panel_row vadar_rows[] = {
    {"SMALL_BLACK_KNOB", 4, 20, 127, envelope_attack, nullptr},
    {"SMALL_BLACK_KNOB", 34, 20, 127, envelope_release, nullptr},
    {"SMALL_BLACK_KNOB", 4, 70, 127, envelope_attack_mod, nullptr},
    {"SMALL_BLACK_KNOB", 34, 70, 127, envelope_release_mod, nullptr},
    {"LED", 70, 8, 1, envelope_attack_lamp, "red"},
    {"SELECTOR2", 64, 20, 1, envelope_mode, nullptr},
    {"SELECTOR2", 64, 60, 1, envelope_linear, nullptr},
    {"WORD", 4, 46, 0, 0, "attack"},
    {"WORD", 34, 46, 0, 0, "release"},
    {"WORD", 4, 96, 0, 0, "mod"},
    {"WORD", 34, 96, 0, 0, "mod"},
    {"WORD", 50, 22, 0, 0, "ad"},
    {"WORD", 50, 34, 0, 0, "ar"},
    {"WORD", 50, 62, 0, 0, "lin"},
    {"WORD", 50, 74, 0, 0, "exp"},
};

const char* const pr_inlets[] = {"Input Signal"};
// The cosine is the first outlet and the sine the second.
const char* const pr_outlets[] = {"Cos of Input Signal", "Sin of Input Signal"};

const char pr_help[] =
    R"help({{\b Pr} \par This module computes the cosine and the sine of an angle given by its input, )help"
    R"help(\par for spatialisation. \par} )help";

// Two of the four ids on the panel; portamento_constant_time and portamento_legato are reached
// through portamento_rows alone.
const t_type_message portamento_messages[] = {
    {portamento_on_off, "On/Off", "Switch the portamento on/off"},
    {portamento_time, "Glide", "Set the portamento integration time"},
};

const char* const portamento_inlets[] = {"Trig Signal", "Input Signal", "Legato Gate Signal"};
// Same text as output_signal, but a separate array: `portamento` and `vca` use this one, the
// generators and `comb` the other.
const char* const single_output[] = {"Output Signal"};
// The range of 0.01 s to 10 s is repeated in portamento_help, so the two have to change together.
const t_type_float_argument portamento_arguments[] = {{"Glide Time (s)", 0.1f, 0.01f, 10.0f}};

const char portamento_help[] =
    R"help({{\b Portamento} \par An integrator that smooths its input to make glissandi.  The glide )help"
    R"help(\par time runs from 0.01 s to 10 s. \par} )help";

// The two switches at the top and bottom right and the constant-time selector have no captions;
// only the glide knob has one.
const t_panel_row portamento_rows[] = {
    {"CLEAR_RECTANGULAR_BUTTON", 8, 8, 1, portamento_on_off, nullptr},
    {"MEDIUM_BLUE_KNOB", 12, 30, 127, portamento_time, nullptr},
    {"SELECTOR2", 8, 80, 1, portamento_constant_time, nullptr},
    {"MINI_ROUNDED_BUTTON", 40, 80, 1, portamento_legato, nullptr},
    {"WORD", 14, 68, 0, 0, "glide"},
};

// The names stand for ports vca_in_first and vca_in_second. The output is a product, so the two
// inputs are interchangeable.
const char* const vca_inlets[] = {"Input Signal #1", "Input Signal #2"};

const char vca_help[] =
    R"help({{\b Vca} \par Voltage controlled amplifier.  The output is the product of its two inputs. )help"
    R"help(\par This module has no front panel control. \par} )help";

// Registered from first to last, so the order here is the order in which the category receives the
// types. The modulated envelopes reuse the argument lists of the plain ones. `portamento` is the
// one entry that names a style; `pr` and `vca` stop after the registry entry and so have no panel.
const t_source_type envelope_entries[] = {
    {{"adsr", "Adsr", "Adsr", adsr_help, adsr_messages, trig_inlet, envelope_outlet, adsr_arguments, nullptr,
      create_adsr},
     100,
     adsr_rows},
    {{"vadsr", "Vadsr", "Vadsr", vadsr_help, vadsr_messages, vadsr_inlets, envelope_outlet, adsr_arguments,
      nullptr, create_vadsr},
     127,
     vadsr_rows},
    {{"adar", "Adar", "Adar", adar_help, adar_messages, trig_inlet, envelope_outlet, adar_arguments, nullptr,
      create_adar},
     90,
     adar_rows},
    {{"vadar", "Vadar", "Vadar", vadar_help, vadar_messages, vadar_inlets, envelope_outlet, adar_arguments,
      nullptr, create_vadar},
     90,
     vadar_rows},
    {{"pr", "Pr", "Polar to rectangular", pr_help, {}, pr_inlets, pr_outlets, {}, nullptr, nullptr}},
    {{"portamento", "Portamento", "Portamento", portamento_help, portamento_messages, portamento_inlets,
      single_output, portamento_arguments, nullptr, create_portamento},
     64,
     portamento_rows,
     &portamento_panel_style},
    {{"vca", "Vca", "Vca", vca_help, {}, vca_inlets, single_output, {}, nullptr, create_vca}},
};
} // namespace

// Opens the category first, because both helpers need it to add to, then registers `constant` and
// the four generators with tables of their own. A null registry is accepted and nothing is
// registered.
void register_source_generator_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Generators");
    register_constant(category);
    fill_source_type(category, lfo_entry);
    fill_source_type(category, vco_entry);
    fill_source_type(category, vcs_entry);
    fill_source_type(category, noise_entry);
}

// Does the same for the single filter; a null registry again leaves nothing done.
void register_source_filter_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Filters");
    fill_source_type(category, comb_entry);
}

// Takes its types from envelope_entries, so a type added to that array is registered without a
// change here. Returns at once on a null registry.
void register_source_envelope_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Envelopes");
    // By reference, so the table entry is not copied here; fill_source_type makes the one copy it
    // needs.
    for (const t_source_type& type : envelope_entries)
        fill_source_type(category, type);
}
