#include "modules/analog_sources/source_registrations.h"

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/analog_sources/comb.h"
#include "modules/analog_sources/envelope.h"
#include "modules/analog_sources/lfo.h"
#include "modules/analog_sources/portamento.h"
#include "modules/analog_sources/simple_sources.h"
#include "modules/analog_sources/vco.h"

namespace
{
// Generators.

const char* const output_signal[] = {"Output Signal"};

const char constant_help[] =
    R"help({{\b Constant} \par This module has one output, a constant (DC) value set when the module is )help"
    R"help(\par constructed.  It has no input and no panel control.  A variable constant is obtained )help"
    R"help(\par by combining it with a {\i Lin Gain} module. \par} )help";

const t_type_message lfo_messages[] = {
    {1, "Frequency", "Set the Lfo frequency"},
    {2, "Wave Type", "Select the waveform"},
};

const char lfo_help[] =
    R"help({{\b Lfo} \par Low frequency oscillator generating signals between 0.1 and 35 Hz. \par )help"
    R"help(The waveform (sine, sawtooth, square or random) is chosen on the front panel. \par )help"
    R"help(This module has no input. \par} )help";

const char lfo_panel[] = "WIDTH 76\n"
                         "SELECTOR4            8, 10, 0, 3, 2\n"
                         "SMALL_BLACK_KNOB    40, 10, 0, 127, 1\n"
                         "LED                 10, 60, 0, 1, 3, red\n"
                         "LED                 24, 60, 0, 1, 4, red\n"
                         "MINI_DIGIT          40, 60, 0, 999, 5\n"
                         "TEXT                 2, 10, 0, 1, 0, #\n"
                         "TEXT                 2, 18, 0, 1, 0, !\n"
                         "TEXT                 2, 26, 0, 1, 0, *\n"
                         "TEXT                 2, 34, 0, 1, 0, /\n"
                         "WORD                 4, 46, 0, 0, 0, wavetype\n"
                         "WORD                38, 46, 0, 0, 0, frequency\n"
                         "WORD                40, 74, 0, 0, 0, bpm\n";

const t_type_message vco_messages[] = {
    {1, "Coarse", "Set the coarse frequency offset"},
    {2, "Fine", "Set the fine frequency offset"},
    {3, "Range", "Set the frequency range"},
    {4, "Wave Type", "Set the vco waveform"},
    {5, "Mod #1", "Set the amount of modulation #1"},
    {6, "Mod #2", "Set the amount of modulation #2"},
    {7, "Pulse Width", "Set the pulse width"},
    {8, "Pulse Width Modulation", "Set the pulse width modulation"},
};

const char* const vco_inlets[] = {"Frequency Modulation Input #1", "Frequency Modulation Input #2",
                                  "Pulse Width Modulation Input"};

const char vco_help[] =
    R"help({{\b Vco} \par Voltage controlled oscillator generating signals of different frequencies )help"
    R"help(\par and shapes (sine, sawtooth, square and noise).  It has three modulation inputs and )help"
    R"help(\par one output: the sum of the first two inputs controls the pitch, the third the pulse )help"
    R"help(\par width of the square wave.  Waveform and frequency are set on the front panel. \par} )help";

const char vco_panel[] = "WIDTH 170\n"
                         "SELECTOR4            8, 10, 0, 4, 4\n"
                         "SELECTOR5           40, 10, 0, 5, 3\n"
                         "SMALL_BLACK_KNOB    72, 10, 0, 127, 8\n"
                         "SMALL_BLACK_KNOB    72, 50, 0, 127, 7\n"
                         "MINI_DIGIT         104, 10, 0, 99999, 9\n"
                         "MEDIUM_BLUE_KNOB   104, 40, 0, 127, 2\n"
                         "SMALL_BLACK_KNOB     8, 80, 0, 127, 5, 1\n"
                         "SMALL_BLACK_KNOB    40, 80, 0, 127, 6, 1\n"
                         "BIG_BLACK_KNOB     130, 70, 0, 127, 1, 1\n"
                         "WORD                 4, 46, 0, 0, 0, wavetype\n"
                         "WORD                40, 46, 0, 0, 0, range\n"
                         "WORD                70, 36, 0, 0, 0, upperpwm\n"
                         "WORD                72, 76, 0, 0, 0, pw\n"
                         "WORD               104, 70, 0, 0, 0, fine\n"
                         "WORD               150, 10, 0, 0, 0, hz\n"
                         "WORD               130, 110, 0, 0, 0, coarse\n"
                         "WORD                 8, 110, 0, 0, 0, mod1\n"
                         "WORD                40, 110, 0, 0, 0, mod2\n"
                         "TEXT                58, 10, 0, 1, 0, 32\n"
                         "TEXT                58, 17, 0, 1, 0, 16\n"
                         "TEXT                58, 24, 0, 1, 0, 8\n"
                         "TEXT                58, 31, 0, 1, 0, 4\n"
                         "TEXT                58, 38, 0, 1, 0, 2\n"
                         "TEXT                 2, 10, 0, 1, 0, !\n"
                         "TEXT                 2, 17, 0, 1, 0, *\n"
                         "TEXT                 2, 24, 0, 1, 0, $\n"
                         "TEXT                 2, 31, 0, 1, 0, ^\n"
                         "TEXT                 2, 38, 0, 1, 0, ~\n"
                         "TEXT                 2, 45, 0, 1, 0, *\n";

const t_type_message vcs_messages[] = {
    {1, "Coarse", "Set the coarse frequency "},       {2, "Fine", "Set the fine frequency "},
    {3, "Range", "Set the harmonic range"},           {5, "Mod", "Set the amount of frequency modulation"},
    {6, "FM Mod", "Set the amount of FM modulation"},
};

const char* const vcs_inlets[] = {"Frequency Modulation Input", "FM Input"};

const char vcs_help[] =
    R"help({{\b Vcs} \par Voltage controlled sine: like the Vco, but it generates sine waves only. )help"
    R"help(\par It has two modulation inputs and one output: the first input controls the pitch, )help"
    R"help(\par the second performs frequency modulation. \par} )help";

const char vcs_panel[] = "WIDTH 142\n"
                         "SMALL_BLACK_KNOB     8, 10, 0, 127, 3\n"
                         "MINI_DIGIT          40, 10, 0, 99999, 9\n"
                         "MINI_DIGIT          40, 30, 0, 99, 10\n"
                         "SMALL_BLACK_KNOB     8, 60, 0, 127, 2\n"
                         "SMALL_BLACK_KNOB    40, 60, 0, 127, 6\n"
                         "SMALL_BLACK_KNOB    72, 60, 0, 127, 5, 1\n"
                         "BIG_BLACK_KNOB     100, 10, 0, 127, 1, 1\n"
                         "WORD                 8, 90, 0, 0, 0, fine\n"
                         "WORD                80, 10, 0, 0, 0, hz\n"
                         "WORD                80, 30, 0, 0, 0, x\n"
                         "WORD               100, 50, 0, 0, 0, coarse\n"
                         "WORD                 8, 40, 0, 0, 0, range\n"
                         "WORD                72, 90, 0, 0, 0, mod1\n"
                         "WORD                40, 90, 0, 0, 0, fm\n";

const char noise_help[] = R"help({{\b Noise} \par This module generates white noise.\par} )help";

const t_type_entry lfo_entry = {"lfo", "Lfo",         "Lfo", lfo_help,  lfo_messages,
                                {},    output_signal, {},    lfo_panel, create_lfo};
const t_type_entry vco_entry = {"vco",      "Vco",         "Vco", vco_help,  vco_messages,
                                vco_inlets, output_signal, {},    vco_panel, create_vco};
const t_type_entry vcs_entry = {"vcs",      "Vcs",         "Vcs", vcs_help,  vcs_messages,
                                vcs_inlets, output_signal, {},    vcs_panel, create_vcs};
const t_type_entry noise_entry = {"noise", "Noise",       "Noise", noise_help, {},
                                  {},      output_signal, {},      nullptr,    create_noise};

// `constant` reads its first field where the others read the rate, so it lists its own first argument.
void register_constant(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("constant");
    if (type == nullptr)
        return;
    type->setTexts("Constant", "Constant", constant_help);
    type->addOutlet("Output Signal");
    type->addIntParameter("Number of Const", 1, 1, 10, 0);
    type->addIntParameter("Buffer Size", 1024, 256, 4096, 0);
    type->addFloatParameter("Ouput Value", 1.0f, -100000.0f, 100000.0f, 1);
    type->setCreator(create_constant);
}

// Filters.

const t_type_message comb_messages[] = {
    {1, "Coarse", "Set coarse tuning of the base frequency"},
    {2, "Fine", "Set fine tuning of the base frequency"},
    {3, "Range", "Set the range of the base frequenc"},
    {5, "Mod #1", "Set the modulation amplitude #1"},
    {6, "Mod #2", "Set the modulation amplitude #2"},
    {7, "Feedback", "Change the feedback in the delay line"},
};

const char* const comb_inlets[] = {"Input Signal", "Frequency Modulation Input #1",
                                   "Frequency Modulation Input #2"};

const char comb_help[] =
    R"help({{\b Comb Filter} \par The comb filter enhances the components at harmonic intervals: it )help"
    R"help(\par resonates at the multiples of a fundamental frequency and colours the sound with a )help"
    R"help(\par change of apparent pitch. \par It has one output and three inputs: the signal and two )help"
    R"help(\par modulation signals that vary the tuning. \par} )help";

const char comb_panel[] = "WIDTH 150\n"
                          "SELECTOR5            8, 10, 0, 5, 3\n"
                          "SMALL_BLACK_KNOB    40, 10, 0, 127, 7\n"
                          "MINI_DIGIT          72, 10, 0, 99999, 9\n"
                          "MEDIUM_BLUE_KNOB    72, 40, 0, 127, 2\n"
                          "SMALL_BLACK_KNOB     8, 80, 0, 127, 5, 1\n"
                          "SMALL_BLACK_KNOB    40, 80, 0, 127, 6, 1\n"
                          "BIG_BLACK_KNOB     110, 70, 0, 127, 1, 1\n"
                          "WORD                 8, 50, 0, 0, 0, range\n"
                          "WORD                40, 40, 0, 0, 0, feedback\n"
                          "WORD                72, 70, 0, 0, 0, fine\n"
                          "WORD               130, 10, 0, 0, 0, hz\n"
                          "WORD               110, 110, 0, 0, 0, coarse\n"
                          "WORD                 8, 110, 0, 0, 0, mod1\n"
                          "WORD                40, 110, 0, 0, 0, mod2\n"
                          "TEXT                26, 10, 0, 1, 0, 32\n"
                          "TEXT                26, 17, 0, 1, 0, 16\n"
                          "TEXT                26, 24, 0, 1, 0, 8\n"
                          "TEXT                26, 31, 0, 1, 0, 4\n"
                          "TEXT                26, 38, 0, 1, 0, 2\n";

const t_type_entry comb_entry = {"comb",      "Comb",        "Comb", comb_help,  comb_messages,
                                 comb_inlets, output_signal, {},     comb_panel, create_comb};

// Envelopes.

const char* const trig_inlet[] = {"Input Trig Signal"};
const char* const envelope_outlet[] = {"Ouput Envelope Signal"};

const t_type_float_argument adsr_arguments[] = {
    {"Attack (s)", 0.1f, 0.01f, 10.0f},
    {"Decay (s)", 0.1f, 0.01f, 10.0f},
    {"Sustain (v)", 1.0f, 0.0f, 1.0f},
    {"Release (s)", 0.1f, 0.01f, 10.0f},
};

const t_type_float_argument adar_arguments[] = {
    {"Attack (s)", 0.1f, 0.01f, 10.0f},
    {"Release (s)", 0.1f, 0.01f, 10.0f},
};

const t_type_message adsr_messages[] = {
    {1, "Attack", "Set attack parameter"},
    {2, "Decay", "Set decay parameter"},
    {3, "Sustain", "Set sustain parameter"},
    {4, "Release", "Set release parameter"},
    {5, "Linear / Exponential", "Set the curve type"},
};

const t_type_message vadsr_messages[] = {
    {1, "Attack", "Set attack parameter"},
    {2, "Decay", "Set decay parameter"},
    {3, "Sustain", "Set sustain parameter"},
    {4, "Release", "Set release parameter"},
    {6, "Attack Modulation", "Set the attack modulation gain"},
    {7, "Decay  Modulation", "Set the decay modulation gain"},
    {8, "Sustain Modulation", "Set the sustain modulation gain"},
    {9, "Release Modulation", "Set the release modulation gain"},
    {5, "Lin/Exp", "Switch between linear and exponential curve"},
};

const t_type_message adar_messages[] = {
    {1, "Attack", "Set attack parameter"},
    {4, "Release", "Set release parameter"},
    {20, "Mode", "Switch the mode of operation between AD and AR"},
    {5, "Linear / Exponential", "Set the curve type"},
};

const t_type_message vadar_messages[] = {
    {1, "Attack", "Set attack parameter"},
    {4, "Release", "Set release parameter"},
    {20, "Mode", "Switch the mode of operation between AD and AR"},
    {6, "Attack Modulation", "Set the attack modulation gain"},
    {9, "Release Modulation", "Set the release modulation gain"},
    {5, "Lin/Exp", "Switch between linear and exponential curve"},
};

const char* const vadsr_inlets[] = {"Input Trig Signal", "Input Attack Modulation Signal",
                                    "Input Decay Modulation Signal", "Input Sustain Modulation Signal",
                                    "Input Release Modulation Signal"};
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

const char adsr_panel[] = "WIDTH 100\n"
                          "SMALL_BLACK_KNOB     4, 20, 0, 127, 1\n"
                          "SMALL_BLACK_KNOB    28, 20, 0, 127, 2\n"
                          "SMALL_BLACK_KNOB    52, 20, 0, 127, 3\n"
                          "SMALL_BLACK_KNOB    76, 20, 0, 127, 4\n"
                          "LED                 10, 8, 0, 1, 11, red\n"
                          "LED                 34, 8, 0, 1, 12, red\n"
                          "LED                 58, 8, 0, 1, 13, red\n"
                          "LED                 82, 8, 0, 1, 14, red\n"
                          "SELECTOR2           40, 60, 0, 1, 5\n"
                          "WORD                 4, 46, 0, 0, 0, attack\n"
                          "WORD                28, 46, 0, 0, 0, decay\n"
                          "WORD                52, 46, 0, 0, 0, sustain\n"
                          "WORD                76, 46, 0, 0, 0, release\n"
                          "WORD                20, 62, 0, 0, 0, lin\n"
                          "WORD                60, 62, 0, 0, 0, exp\n";

const char vadsr_panel[] = "WIDTH 127\n"
                           "SMALL_BLACK_KNOB     4, 20, 0, 127, 1\n"
                           "SMALL_BLACK_KNOB    34, 20, 0, 127, 2\n"
                           "SMALL_BLACK_KNOB    64, 20, 0, 127, 3\n"
                           "SMALL_BLACK_KNOB    94, 20, 0, 127, 4\n"
                           "SMALL_BLACK_KNOB     4, 70, 0, 127, 6\n"
                           "SMALL_BLACK_KNOB    34, 70, 0, 127, 7\n"
                           "SMALL_BLACK_KNOB    64, 70, 0, 127, 8\n"
                           "SMALL_BLACK_KNOB    94, 70, 0, 127, 9\n"
                           "LED                 10, 8, 0, 1, 11, red\n"
                           "LED                 40, 8, 0, 1, 12, red\n"
                           "LED                 70, 8, 0, 1, 13, red\n"
                           "LED                100, 8, 0, 1, 14, red\n"
                           "SELECTOR2           50, 110, 0, 1, 5\n"
                           "WORD                 4, 46, 0, 0, 0, attack\n"
                           "WORD                34, 46, 0, 0, 0, decay\n"
                           "WORD                64, 46, 0, 0, 0, sustain\n"
                           "WORD                94, 46, 0, 0, 0, release\n"
                           "WORD                 4, 96, 0, 0, 0, mod\n"
                           "WORD                34, 96, 0, 0, 0, mod\n"
                           "WORD                64, 96, 0, 0, 0, mod\n"
                           "WORD                94, 96, 0, 0, 0, mod\n"
                           "WORD                30, 112, 0, 0, 0, lin\n"
                           "WORD                70, 112, 0, 0, 0, exp\n";

const char adar_panel[] = "WIDTH 90\n"
                          "SMALL_BLACK_KNOB     4, 20, 0, 127, 1\n"
                          "SMALL_BLACK_KNOB    34, 20, 0, 127, 4\n"
                          "LED                 70, 8, 0, 1, 11, red\n"
                          "SELECTOR2           64, 20, 0, 1, 20\n"
                          "SELECTOR2           64, 60, 0, 1, 5\n"
                          "WORD                 4, 46, 0, 0, 0, attack\n"
                          "WORD                34, 46, 0, 0, 0, release\n"
                          "WORD                50, 22, 0, 0, 0, ad\n"
                          "WORD                50, 34, 0, 0, 0, ar\n"
                          "WORD                50, 62, 0, 0, 0, lin\n"
                          "WORD                50, 74, 0, 0, 0, exp\n";

const char vadar_panel[] = "WIDTH 90\n"
                           "SMALL_BLACK_KNOB     4, 20, 0, 127, 1\n"
                           "SMALL_BLACK_KNOB    34, 20, 0, 127, 4\n"
                           "SMALL_BLACK_KNOB     4, 70, 0, 127, 6\n"
                           "SMALL_BLACK_KNOB    34, 70, 0, 127, 9\n"
                           "LED                 70, 8, 0, 1, 11, red\n"
                           "SELECTOR2           64, 20, 0, 1, 20\n"
                           "SELECTOR2           64, 60, 0, 1, 5\n"
                           "WORD                 4, 46, 0, 0, 0, attack\n"
                           "WORD                34, 46, 0, 0, 0, release\n"
                           "WORD                 4, 96, 0, 0, 0, mod\n"
                           "WORD                34, 96, 0, 0, 0, mod\n"
                           "WORD                50, 22, 0, 0, 0, ad\n"
                           "WORD                50, 34, 0, 0, 0, ar\n"
                           "WORD                50, 62, 0, 0, 0, lin\n"
                           "WORD                50, 74, 0, 0, 0, exp\n";

const char* const pr_inlets[] = {"Input Signal"};
const char* const pr_outlets[] = {"Cos of Input Signal", "Sin of Input Signal"};

const char pr_help[] =
    R"help({{\b Pr} \par This module computes the cosine and the sine of an angle given by its input, )help"
    R"help(\par for spatialisation. \par} )help";

const t_type_message portamento_messages[] = {
    {1, "On/Off", "Switch the portamento on/off"},
    {2, "Glide", "Set the portamento integration time"},
};

const char* const portamento_inlets[] = {"Trig Signal", "Input Signal", "Legato Gate Signal"};
const char* const single_output[] = {"Output Signal"};
const t_type_float_argument portamento_arguments[] = {{"Glide Time (s)", 0.1f, 0.01f, 10.0f}};

const char portamento_help[] =
    R"help({{\b Portamento} \par An integrator that smooths its input to make glissandi.  The glide )help"
    R"help(\par time runs from 0.01 s to 10 s. \par} )help";

const char portamento_panel[] = "WIDTH 64\n"
                                "CLEAR_RECTANGULAR_BUTTON  8, 8, 0, 1, 1\n"
                                "MEDIUM_BLUE_KNOB     12, 30, 0, 127, 2\n"
                                "SELECTOR2             8, 80, 0, 1, 3\n"
                                "MINI_ROUNDED_BUTTON  40, 80, 0, 1, 4\n"
                                "WORD                 14, 68, 0, 0, 0, glide\n";

const char* const vca_inlets[] = {"Input Signal #1", "Input Signal #2"};

const char vca_help[] =
    R"help({{\b Vca} \par Voltage controlled amplifier.  The output is the product of its two inputs. )help"
    R"help(\par This module has no front panel control. \par} )help";

const t_type_entry envelope_entries[] = {
    {"adsr", "Adsr", "Adsr", adsr_help, adsr_messages, trig_inlet, envelope_outlet, adsr_arguments,
     adsr_panel, create_adsr},
    {"vadsr", "Vadsr", "Vadsr", vadsr_help, vadsr_messages, vadsr_inlets, envelope_outlet, adsr_arguments,
     vadsr_panel, create_vadsr},
    {"adar", "Adar", "Adar", adar_help, adar_messages, trig_inlet, envelope_outlet, adar_arguments,
     adar_panel, create_adar},
    {"vadar", "Vadar", "Vadar", vadar_help, vadar_messages, vadar_inlets, envelope_outlet, adar_arguments,
     vadar_panel, create_vadar},
    {"pr", "Pr", "Polar to rectangular", pr_help, {}, pr_inlets, pr_outlets, {}, nullptr, nullptr},
    {"portamento", "Portamento", "Portamento", portamento_help, portamento_messages, portamento_inlets,
     single_output, portamento_arguments, portamento_panel, create_portamento},
    {"vca", "Vca", "Vca", vca_help, {}, vca_inlets, single_output, {}, nullptr, create_vca},
};
} // namespace

void register_source_generator_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Generators");
    register_constant(category);
    fill_type_entry(category, lfo_entry);
    fill_type_entry(category, vco_entry);
    fill_type_entry(category, vcs_entry);
    fill_type_entry(category, noise_entry);
}

void register_comb_type(QELTypeRepositoryFill* registry)
{
    if (registry != nullptr)
        fill_type_entry(registry->addCategory("Filters"), comb_entry);
}

void register_source_envelope_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Envelopes");
    for (const t_type_entry& entry : envelope_entries)
        fill_type_entry(category, entry);
}
