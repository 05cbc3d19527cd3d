/*
 * Fills the "Effects" category with the entries of seven delay-line and filter modules and
 * describes an eighth, `micro_delay`, through a separate exported record. Control starts in
 * `register_delay_effect_types`, which obtains the category once and passes it to one function per
 * module. Each of those holds its tables of messages, panel rows, port names and, for some,
 * creation fields, and hands them with a factory function to `add_entry`, which turns the rows
 * into layout text and fills the entry. Message ids tie the tables together: a panel control is
 * linked by the id it carries, not by its place.
 */
#include "modules/delays/registration.h"

#include <string>

#include "modular/dsp/tempo_sync.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/delays/eq_3band.h"
#include "modules/delays/feedback_delay.h"
#include "modules/delays/glide_delays.h"
#include "modules/delays/micro_delay.h"
#include "modules/delays/modulated_delays.h"
#include "modules/delays/shifter.h"

namespace
{
// Fills the entry with its panel drawn from `panel`.
template <size_t P>
void add_entry(QELCategoryFill* category, t_type_entry entry, int width, const t_panel_row (&panel)[P])
{
    // `P` is deduced from the array, so the row count cannot drift from the table. The text goes
    // into a named string because `entry.panel` is a bare pointer into it; a temporary would be
    // gone before `fill_type_entry` runs.
    const std::string layout = panel_layout_text(width, panel, P, {24, false});
    entry.panel = layout.c_str();
    fill_type_entry(category, entry);
}

void register_delay(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {delay_time, "Delay", "Set delay length"},
        {delay_feedback, "Feedback", "Set feedback level"},
        {delay_on, "On/Off", "Enable or disable the echo"},
    };
    // Each row gives a control kind, its x and y place, a number that is 127 for the knobs, a
    // message id and an optional text. The WORD rows carry id 0 and are only captions, so moving a
    // knob means moving its word too: the delay knob at 5, 10 has its word at 8, 45.
    static const t_panel_row panel[] = {
        {"MEDIUM_BLUE_KNOB", 5, 10, 127, delay_time, nullptr},
        {"SMALL_BLACK_KNOB", 40, 15, 127, delay_feedback, nullptr},
        {"CLEAR_SQUARE_BUTTON", 45, 50, 3, delay_on, nullptr},
        {"WORD", 8, 45, 1, 0, "time"},
        {"WORD", 35, 38, 1, 0, "feedback"},
        {"WORD", 30, 55, 1, 0, "on"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Ouput Signal"};
    // Each field is a name followed by its starting, lowest and highest value. The delay starts at
    // 1 s within 0.01 s to 1.5 s, the same limits that the help text below quotes, so change both
    // together.
    static const t_type_float_argument arguments[] = {{"Delay Time (s)", 1.0f, 0.01f, 1.5f},
                                                      {"Feedback", 0.3f, 0.0f, 1.0f}};
    add_entry(
        category,
        {"delay", "Delay", nullptr,
         "{{\\b Delay}  \\par This module is a variable delay in a feedback loop. \\par The input is sent "
         "into "
         "the loop and the output is the input \\par plus the signal returning from the loop. \\par The "
         "delay "
         "time parameter sets the delay, between 10 ms and 1.5 s, \\par and the feedback parameter the gain "
         "in "
         "the loop, between 0 and 1. \\par} ",
         messages, inlets, outlets, arguments, nullptr, create_feedback_delay},
        70, panel);
}
void register_eq_3band(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {eq_3band_on_off, "On/Off", "Set module on/off"},
        {eq_3band_low_cutoff, "Low cutoff frequency", "Set the low cutoff frequency"},
        {eq_3band_low_gain, "Low gain", "Set the low gain"},
        {eq_3band_peak_cutoff, "Mid cutoff frequency", "Set the middle cutoff frequency"},
        {eq_3band_peak_gain, "Mid gain", "Set the middle gain"},
        {eq_3band_peak_q, "Mid Q", "Set the middle Q"},
        {eq_3band_high_cutoff, "High cutoff frequency", "Set the high cutoff frequency"},
        {eq_3band_high_gain, "High gain", "Set the high gain"},
    };
    // The three bands are columns 70 apart, at x 5, 75 and 145, which fill the width of 210 passed
    // below; gains sit at y 10 and cutoffs at y 60, and the middle band alone adds a Q knob. A
    // LABEL row has zeros for its place and comes directly after the knob it names, so the two
    // must be moved as a pair.
    static const t_panel_row panel[] = {
        {"MINI_ROUNDED_BUTTON", 5, -11, 3, eq_3band_on_off, nullptr},
        {"MEDIUM_BLUE_KNOB", 5, 10, 127, eq_3band_low_gain, nullptr},
        {"LABEL", 0, 0, 0, 0, "Low"},
        {"MEDIUM_BLUE_KNOB", 5, 60, 127, eq_3band_low_cutoff, nullptr},
        {"LABEL", 0, 0, 0, 0, "Cutoff"},
        {"MEDIUM_BLUE_KNOB", 75, 10, 127, eq_3band_peak_gain, nullptr},
        {"LABEL", 0, 0, 0, 0, "Mid"},
        {"MEDIUM_BLUE_KNOB", 75, 60, 127, eq_3band_peak_cutoff, nullptr},
        {"LABEL", 0, 0, 0, 0, "Cutoff"},
        {"SMALL_BLACK_KNOB", 80, 110, 127, eq_3band_peak_q, nullptr},
        {"LABEL", 0, 0, 0, 0, "Q"},
        {"MEDIUM_BLUE_KNOB", 145, 10, 127, eq_3band_high_gain, nullptr},
        {"LABEL", 0, 0, 0, 0, "High"},
        {"MEDIUM_BLUE_KNOB", 145, 60, 127, eq_3band_high_cutoff, nullptr},
        {"LABEL", 0, 0, 0, 0, "Cutoff"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    add_entry(category,
              {"eq_3band",
               "3-Band Equalizer",
               nullptr,
               "{{\\b 3-Band Equalizer}  \\par This is a 3-band equalizer made from "
               "a lowshelf, a peak and a highshelf filter. \\par} ",
               messages,
               inlets,
               outlets,
               {},
               nullptr,
               create_eq_3band},
              210, panel);
}

// Registers the delay without feedback. It shares the id `glide_delay_length` with
// `register_sync_delay`, but here the value is a length in seconds and there a number of steps.
void register_static_delay(QELCategoryFill* category)
{
    static const t_type_message messages[] = {{glide_delay_length, "time", "set delay length in seconds"}};
    static const t_panel_row panel[] = {{"MEDIUM_BLUE_KNOB", 15, 10, 127, glide_delay_length, nullptr},
                                        {"WORD", 22, 45, 1, 0, "time"}};
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Ouput Signal"};
    add_entry(category,
              {"static_delay",
               "Static Delay",
               nullptr,
               "{{\\b Static Delay}  \\par This module is a simple delay line "
               "without feedback. \\par The longest delay is 5 seconds. \\par} ",
               messages,
               inlets,
               outlets,
               {},
               nullptr,
               create_static_delay},
              70, panel);
}

void register_sync_delay(QELCategoryFill* category)
{
    // `glide_delay_in_range` is left out of this table although the panel's LED uses it, so it is
    // displayed but not listed as a message to send.
    static const t_type_message messages[] = {{glide_delay_length, "steps", "set delay length in steps"}};
    // The rows keep a bare pointer into this string, so it must live until `add_entry` has drawn
    // the layout. The text is the shared list of step names with one more name, 3, at its end.
    const std::string labels = std::string(tempo_sync_label_text()) + ", 3";
    // Not static, unlike the other panels: a static table is initialised on the first call only,
    // and its label pointer would dangle once `labels` is destroyed at the end of that call. The
    // selector's highest position is the division count less one because positions count from 0.
    const t_panel_row panel[] = {
        {"SMALL_LCD_DECO3", 5, 10, 0, 0, ""},
        {"SMALL_LCD_TEXT_SELECTOR", 10, 14, tempo_sync_division_count - 1, glide_delay_length,
         labels.c_str()},
        {"LED", 50, 40, 1, glide_delay_in_range, "yellow"},
        {"WORD", 10, 40, 1, 0, "steps"},
        {"WORD", 40, 50, 1, 0, "sync"},
    };
    static const char* const inlets[] = {"Sync Input", "Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    add_entry(
        category,
        {"sync_delay",
         "Sync Delay ",
         nullptr,
         "{{\\b Sync Delay}  \\par This module is a delay line without feedback that can be synced. "
         "\\par The first input is the sync signal from a sync LFO or a sequencer, \\par the second the "
         "signal to delay. \\par The output is the delayed signal. \\par} ",
         messages,
         inlets,
         outlets,
         {},
         nullptr,
         create_sync_delay},
        70, panel);
}
// Registers the pitch shifter. `shifter_frequency` appears on the panel but not among the messages
// because it is a read-out: the module computes it from its settings and has no setter for it.
void register_shifter(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {shifter_coarse, "Coarse", "set the coarse frequency"},
        {shifter_fine, "Fine", "set the fine frequency"},
        {shifter_range, "Range", "set the frequency range"},
        {shifter_modulation1, "Mod #1", "change the amount of modulation by the modulation entry #1"},
        {shifter_modulation2, "Mod #2", "change the amount of modulation by the modulation entry #2"},
    };
    // The five TEXT marks beside the range selector run from 32 down to 2, each half the one
    // before. That matches the setting, where one position changes the transposition by one
    // octave, a factor of two in frequency.
    static const t_panel_row panel[] = {
        {"SELECTOR5", 5, 10, 5, shifter_range, nullptr},
        {"MINI_DIGIT", 50, 10, 99999, shifter_frequency, nullptr},
        {"MEDIUM_BLUE_KNOB", 50, 30, 127, shifter_fine, nullptr},
        {"SMALL_BLACK_KNOB", 90, 70, 127, shifter_modulation1, "1"},
        {"SMALL_BLACK_KNOB", 120, 70, 127, shifter_modulation2, "1"},
        {"BIG_BLACK_KNOB", 95, 10, 127, shifter_coarse, "1"},
        {"WORD", 5, 70, 1, 0, "range"},
        {"WORD", 52, 65, 1, 0, "fine"},
        {"WORD", 80, 14, 1, 0, "hz"},
        {"WORD", 100, 55, 1, 0, "coarse"},
        {"WORD", 90, 95, 1, 0, "mod1"},
        {"WORD", 120, 95, 1, 0, "mod2"},
        {"TEXT", 20, 12, 1, 0, "32"},
        {"TEXT", 20, 24, 1, 0, "16"},
        {"TEXT", 20, 36, 1, 0, "8"},
        {"TEXT", 20, 48, 1, 0, "4"},
        {"TEXT", 20, 60, 1, 0, "2"},
    };
    // The order is that of `t_shifter_input`, whose ports count from 1: element 0 names
    // `shifter_in_signal` and element 1 `shifter_in_pitch`. Swapping two names would mislabel the
    // inputs without changing what they do.
    static const char* const inlets[] = {"Input Signal", "Input Pitch Signal", "Input Modulation Signal #1",
                                         "Input Modulation Signal #2"};
    static const char* const outlets[] = {"Output Signal"};
    add_entry(
        category,
        {"shifter",
         "Pitch Shifter",
         nullptr,
         "{{\\b Pitch Shifter}  \\par This module changes the pitch of an audio signal without changing its "
         "\\par duration, the way a magnetic tape scrolled past a two-head system does. \\par It has four "
         "inputs and one output, the shifted signal. \\par The first input is the audio signal, the second "
         "an "
         "estimate of its pitch \\par (1 volt per octave, 0 volt being C3), usually from a constant module, "
         "\\par that helps the module reduce its artefacts; the third and fourth \\par modulate the pitch "
         "change. The shift itself is set on the panel. \\par} ",
         messages,
         inlets,
         outlets,
         {},
         nullptr,
         create_shifter},
        150, panel);
}

// The modulated delays' own creation fields.
const t_type_float_argument modulated_arguments[] = {{"Delay (s)", 0.0038f, 0.001f, 0.09f},
                                                     {"Feedback", 0.0f, 0.0f, 0.99f},
                                                     {"Depth", 0.0f, 0.0f, 1.0f},
                                                     {"Mix", 0.0f, 0.0f, 1.0f}};

// Registers the flanger. `modulated_arguments`, shared with the chorus, must keep the order of the
// creation line, which reads delay, feedback, modulation and depth; the fields are shown as Delay,
// Feedback, Depth and Mix.
void register_flanger(QELCategoryFill* category)
{
    // The ids and the names shown are shifted against each other: `flanger_modulation` is the
    // amount of modulation, shown as Depth, while `flanger_depth` is the dry/wet ratio, shown as
    // Mix. Go by the text when wiring a control, not by the id's name.
    static const t_type_message messages[] = {
        {flanger_delay, "Delay", "Set the delay line length"},
        {flanger_feedback, "Feedback", "Set the feedback in the delay line"},
        {flanger_modulation, "Depth", "Set the amount of modulation"},
        {flanger_depth, "Mix", "Set the dry/wet ratio"},
    };
    // The digit display carries `flanger_ms`, which has no message entry. The creation limits of
    // 0.001 s and 0.09 s are 1 and 90 ms, so they fit its two digits.
    static const t_panel_row panel[] = {
        {"MEDIUM_BLUE_KNOB", 5, 10, 127, flanger_delay, nullptr},
        {"MEDIUM_BLUE_KNOB", 50, 10, 127, flanger_feedback, nullptr},
        {"SMALL_BLACK_KNOB", 10, 55, 127, flanger_modulation, "1"},
        {"SMALL_BLACK_KNOB", 55, 55, 127, flanger_depth, "1"},
        {"MINI_DIGIT", 70, 80, 99, flanger_ms, nullptr},
        {"WORD", 8, 45, 1, 0, "delay"},
        {"WORD", 45, 45, 1, 0, "feedback"},
        {"WORD", 10, 80, 1, 0, "depth"},
        {"WORD", 55, 80, 1, 0, "mix"},
        {"WORD", 85, 90, 1, 0, "ms"},
    };
    static const char* const inlets[] = {"Input Signal", "Input Modulation Signal"};
    static const char* const outlets[] = {"output signal"};
    add_entry(
        category,
        {"flanger", "Flanger", nullptr,
         "{{\\b Flanger}  \\par Flanging colours the sound with a false pitch effect \\par by adding a copy "
         "of varying delay to the signal itself. \\par The delay output is mixed with the dry signal by the "
         "mix coefficient \\par and fed back into the delay line by the feedback coefficient. \\par Two "
         "inputs: the audio signal, and a modulation signal, \\par multiplied by the depth coefficient, that "
         "varies the delay. \\par One output: the flanged signal. \\par} ",
         messages, inlets, outlets, modulated_arguments, nullptr, create_flanger},
        100, panel);
}

// Registers the stereo chorus. The creation fields hold one delay and one feedback, while the
// messages set them for the left and right lines separately and add a cross feedback that the
// creation fields lack.
void register_stereo_chorus(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {stereo_chorus_delay_l, "Left Delay", "Set the left delay line length"},
        {stereo_chorus_delay_r, "Right Delay", "Set the right delay line length"},
        {stereo_chorus_feedback_l, "Left Feddback", "Set the feedback in the left delay line"},
        {stereo_chorus_feedback_r, "Right Feddback", "Set the feedback in the right delay line"},
        {stereo_chorus_feedback_c, "Cross Feddback", "Set the cross feedback between delay lines"},
        {stereo_chorus_modulation, "Depth", "Set the amount of modulation"},
        {stereo_chorus_depth, "Mix", "Set the dry/wet ratio"},
        {stereo_chorus_inv, "Inverter", "Inverts the modulation signal on the left delay line"},
    };
    // As in the flanger, `stereo_chorus_modulation` has the caption depth and
    // `stereo_chorus_depth` the caption mix. The ids of the two digit displays, one per line, have
    // no message entry.
    static const t_panel_row panel[] = {
        {"MEDIUM_BLUE_KNOB", 5, 10, 127, stereo_chorus_delay_l, nullptr},
        {"MEDIUM_BLUE_KNOB", 40, 10, 127, stereo_chorus_delay_r, nullptr},
        {"SMALL_BLACK_KNOB", 80, 10, 127, stereo_chorus_feedback_l, "1"},
        {"SMALL_BLACK_KNOB", 80, 45, 127, stereo_chorus_feedback_r, "1"},
        {"SMALL_BLACK_KNOB", 115, 10, 127, stereo_chorus_feedback_c, "1"},
        {"SMALL_BLACK_KNOB", 115, 45, 127, stereo_chorus_modulation, "1"},
        {"SMALL_BLACK_KNOB", 115, 80, 127, stereo_chorus_depth, "1"},
        {"MINI_DIGIT", 10, 60, 99, stereo_chorus_ms_l, nullptr},
        {"MINI_DIGIT", 45, 60, 99, stereo_chorus_ms_r, nullptr},
        {"MINI_ROUNDED_BUTTON", 85, 85, 2, stereo_chorus_inv, nullptr},
        {"WORD", 8, 45, 1, 0, "delay"},
        {"WORD", 10, 52, 1, 0, "left"},
        {"WORD", 43, 45, 1, 0, "delay"},
        {"WORD", 43, 52, 1, 0, "right"},
        {"WORD", 118, 70, 1, 0, "depth"},
        {"WORD", 80, 35, 1, 0, "feedback"},
        {"WORD", 80, 70, 1, 0, "feedback"},
        {"WORD", 112, 35, 1, 0, "feedback"},
        {"WORD", 85, 95, 1, 0, "inv"},
        {"WORD", 25, 70, 1, 0, "ms"},
        {"WORD", 60, 70, 1, 0, "ms"},
        {"WORD", 122, 105, 1, 0, "mix"},
    };
    static const char* const inlets[] = {"Input Left Signal", "Input Right Signal",
                                         "Input Modulation Signal"};
    static const char* const outlets[] = {"Output Left Signal", "Output Right Signal"};
    add_entry(
        category,
        {"stereo_chorus", "Stereo Chorus", nullptr,
         "{{\\b Stereo Chorus}  \\par A wide range of stereo effects such as flanging, chorusing \\par and "
         "vibrato from two varying delay lines, one for each channel, \\par with cross feedback between "
         "them. \\par Each delay output is mixed with the dry signal by the mix coefficient \\par and fed "
         "back by the feedback coefficient; the delay, mix and feedback \\par settings act on both lines. "
         "\\par Three inputs: left and right audio, and a modulation signal, \\par multiplied by the depth "
         "coefficient, that varies the delays. \\par Two outputs: left and right. \\par} ",
         messages, inlets, outlets, modulated_arguments, nullptr, create_stereo_chorus},
        151, panel);
}
// These tables stand outside any function because `micro_delay_entry`, a global, refers to them;
// the other modules' tables are used only inside their registering function.
const t_type_message micro_delay_messages[] = {{MicroDelay::Delay, "time", "set delay length in seconds"}};
const t_panel_row micro_delay_panel_rows[] = {{"MEDIUM_BLUE_KNOB", 15, 10, 127, MicroDelay::Delay, nullptr},
                                              {"WORD", 22, 45, 1, 0, "time"}};
const char* const micro_delay_inlets[] = {"Input Signal"};
const char* const micro_delay_outlets[] = {"Ouput Signal"};

// Draws the panel on request and returns the text by value. `micro_delay_entry` stores this
// function rather than a text, so no finished layout has to be kept alive for it.
std::string micro_delay_panel()
{
    return panel_layout_text(70, micro_delay_panel_rows, {24, false});
}
} // namespace

// A const object at namespace scope is private to its source file by default; the extern
// declaration in the included header is what lets other files use this one. Unlike the entries
// above, it names no factory function and is not added by `register_delay_effect_types`.
const t_class_type_entry micro_delay_entry = {
    "Micro Delay",
    nullptr,
    "{{\\b Micro Delay}  \\par Micro Delay is a simple delay line with no feedback. \\par} ",
    micro_delay_messages,
    micro_delay_inlets,
    micro_delay_outlets,
    {},
    micro_delay_panel,
};

// Obtains the category once and lets each function add its entry to it. A null registry, or a
// registry that returns no category, leaves these types unregistered without an error.
void register_delay_effect_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    register_eq_3band(category);
    register_delay(category);
    register_static_delay(category);
    register_sync_delay(category);
    register_shifter(category);
    register_flanger(category);
    register_stereo_chorus(category);
}
