/*
 * Registers ten studio effect types in one category, each with its texts, port names, panel and
 * creator. Nine of them are table rows: register_entry settles a row's help text, turns its panel
 * rows into layout text and hands both to fill_type_entry. The big EQ takes its own path, because
 * big_eq_panel computes its panel from six equal bands instead of reading a written-out list.
 * Registration runs through the first table, the big EQ and then the second table, so moving a row
 * or a call changes the order in which the types are added.
 */
#include "modules/studio/registration.h"

#include <string>
#include <vector>

#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"

namespace
{
// One type as a table row. Its lists are made from the constant arrays below, so types can share
// them: both Qel compressors, for example, use qel_compressor_panel.
struct t_entry
{
    // The table studio_creators in studio_family.cpp pairs the same names with the same creators,
    // so a rename has to be made in both places.
    const char* type_name;
    const char* display_name;
    // Null makes register_entry put chorus_body under the display name; the three chorus types
    // rely on it.
    const char* help;
    // Filled for the plain compressor alone; the other rows leave it empty.
    t_record_list<t_type_message> messages;
    t_record_list<const char*> inlets;
    t_record_list<const char*> outlets;
    // Has to leave room for the rightmost control: the compressor's output slider sits at x 245 in
    // a width of 280.
    int panel_width;
    t_record_list<t_panel_row> panel;
    ModuleCreator creator;
};

// The choruses share one help text under their own headings.
const char* const chorus_body = "  \\par This module implements the effect known as \"chorusing\". \\par} ";

// Fills one entry in the registry's order; a name already registered skips the whole entry.
void register_entry(QELCategoryFill* category, const t_entry& entry)
{
    // The test comes first because a std::string must not be built from a null pointer. In the
    // chorus case the outermost brace opened here is closed by the last brace of chorus_body,
    // while the inner pair holds just the heading, so an edit to either part must keep the braces
    // balanced.
    const std::string help = entry.help != nullptr
                                 ? std::string(entry.help)
                                 : std::string("{{\\b ") + entry.display_name + "}" + chorus_body;
    const std::string panel = panel_layout_text(entry.panel_width, entry.panel.items, entry.panel.count);
    // Both help and panel are locals, so the pointers taken from them are good only until this
    // function returns. The two strings are built even when the name turns out to be registered
    // already. The null and the empty list are fields for which t_entry has no place.
    fill_type_entry(category, {entry.type_name,
                               entry.display_name,
                               nullptr,
                               help.c_str(),
                               entry.messages,
                               entry.inlets,
                               entry.outlets,
                               {},
                               panel.c_str(),
                               entry.creator});
}

// These eight ids are also those of the first eight rows of compressor_panel. The two LED ids
// appear in the panel alone, so they are not offered as messages.
const t_type_message compressor_messages[] = {
    {compressor_input_gain, "In Gain", "Set the input gain"},
    {compressor_output_gain, "Out Gain", "Set the output gain"},
    {compressor_threshold, "Threshold", "Set the compressor threshold"},
    {compressor_ratio, "Ratio", "Set the compression ratio"},
    {compressor_on, "On/Off", "Switch the compressor in/out"},
    {compressor_attack, "Attack", "Set the attack time of the detection unit"},
    {compressor_release, "Release", "Set the release time of the detection unit"},
    {compressor_show_input, "Level In/Out", "Toggle the display between input and output level"},
};

// The control signal stands second, and the compressor's help text calls it the second input, so
// the order here and that text belong together.
const char* const signal_and_control[] = {"Input Signal", "Input Control Signal"};
const char* const signal_in[] = {"Input Signal"};
const char* const signal_out[] = {"Output Signal"};
// Names stand in port order: for the limiter the left input is port 1 and the right one port 2.
const char* const stereo_in[] = {"Input Left Signal", "Input Right Signal"};
const char* const stereo_out[] = {"Output Left Signal", "Output Right Signal"};
// Both audio signals come before both controls, so the left control is the third inlet, not the
// second.
const char* const stereo_with_controls[] = {"Input Left Signal", "Input Right Signal",
                                            "Input Left Control Signal", "Input Right Control Signal"};
// The modulation comes last in this list and the next, which makes it the second inlet of a
// mono-input effect and the third of a stereo one.
const char* const signal_and_modulation[] = {"Input Signal", "Input Modulation Signal"};
const char* const stereo_and_modulation[] = {"Input Left Signal", "Input Right Signal",
                                             "Input Modulation Signal"};
// Differs from signal_out only in its small s. Merging the two would change the text registered
// for the flanger and the mono chorus.
const char* const modulated_out[] = {"Output signal"};
// Serves qel_stereo_chorus, which has one audio input and two outputs; qel_stst_chorus takes
// stereo_out instead.
const char* const chorus_stereo_out[] = {"Output left Signal", "Output right Signal"};

// Two values in one text field, with the inner quotes belonging to the text. The five LED-group
// rows of the compressor panels share it.
const char* const led_group = "11, \"true\"";

// A row begins with its kind, x and y, and its fifth value is the parameter id. WORD rows have id
// 0 and coordinates of their own, so a control that moves needs its word moved too: the threshold
// knob at y 20 has its caption at y 65.
const t_panel_row compressor_panel[] = {
    {"SLIDER", 10, 20, 127, compressor_input_gain, "120"},
    {"SLIDER", 245, 20, 127, compressor_output_gain, "120"},
    {"MEDIUM_BLUE_KNOB", 60, 20, 127, compressor_threshold, nullptr},
    {"MEDIUM_BLUE_KNOB", 60, 90, 127, compressor_ratio, nullptr},
    {"SMALL_BLACK_KNOB", 110, 25, 127, compressor_attack, nullptr},
    {"SMALL_BLACK_KNOB", 110, 95, 127, compressor_release, nullptr},
    {"MINI_ROUNDED_BUTTON", 150, 118, 2, compressor_on, nullptr},
    {"MINI_ROUNDED_BUTTON", 150, 133, 2, compressor_show_input, nullptr},
    {"GROUP_LEDS_REDUCTION", 160, 20, 11, compressor_reduction_led, led_group},
    {"GROUP_LEDS_LEVEL", 200, 20, 11, compressor_level_led, led_group},
    {"WORD", 160, 8, 1, 0, "att"},
    {"WORD", 200, 8, 1, 0, "level"},
    {"WORD", 55, 65, 1, 0, "threshold"},
    {"WORD", 65, 135, 1, 0, "ratio"},
    {"WORD", 105, 60, 1, 0, "attack"},
    {"WORD", 105, 130, 1, 0, "release"},
    {"WORD", 165, 118, 1, 0, "bypass"},
    {"WORD", 165, 133, 1, 0, "source"},
};

// Serves the mono and the stereo Qel compressor, so a changed id or row affects both types. The
// three LED groups at x 190, 230 and 270 show input level, reduction and output level, and their
// captions repeat those x values.
const t_panel_row qel_compressor_panel[] = {
    {"SLIDER", 10, 20, 127, qel_compressor_side_chain_gain, "120"},
    {"SLIDER", 315, 20, 127, qel_compressor_output_gain, "120"},
    {"MEDIUM_BLUE_KNOB", 60, 20, 127, qel_compressor_threshold, nullptr},
    {"MEDIUM_BLUE_KNOB", 60, 90, 127, qel_compressor_ratio, nullptr},
    {"SMALL_BLACK_KNOB", 110, 25, 127, qel_compressor_attack, nullptr},
    {"SMALL_BLACK_KNOB", 110, 95, 127, qel_compressor_release, nullptr},
    {"MINI_ROUNDED_BUTTON", 135, 118, 2, qel_compressor_rms_on, nullptr},
    {"MINI_ROUNDED_BUTTON", 135, 133, 2, qel_compressor_soft_knee_on, nullptr},
    {"GROUP_LEDS_REDUCTION", 230, 20, 11, qel_compressor_reduction_led, led_group},
    {"GROUP_LEDS_LEVEL", 190, 20, 11, qel_compressor_input_led, led_group},
    {"GROUP_LEDS_LEVEL", 270, 20, 11, qel_compressor_output_led, led_group},
    {"PLACED", 150, 118, 0, 0, "rms "},
    {"PLACED", 150, 133, 0, 0, "soft knee"},
    {"WORD", 190, 8, 1, 0, "level"},
    {"WORD", 230, 8, 1, 0, "att"},
    {"WORD", 270, 8, 1, 0, "level"},
    {"WORD", 55, 65, 1, 0, "threshold"},
    {"WORD", 65, 135, 1, 0, "ratio"},
    {"WORD", 105, 60, 1, 0, "attack"},
    {"WORD", 105, 130, 1, 0, "release"},
};

// LABEL rows carry zeros for position and id. Only their place right after a knob shows which knob
// they name, so each pair has to be moved or removed together.
const t_panel_row qel_equalizer_panel[] = {
    {"MEDIUM_BLUE_KNOB", 10, 10, 127, qel_equalizer_low_gain, nullptr},   {"LABEL", 0, 0, 0, 0, "Low"},
    {"SMALL_BLACK_KNOB", 15, 60, 127, qel_equalizer_low_freq, nullptr},   {"LABEL", 0, 0, 0, 0, "freq"},
    {"MEDIUM_BLUE_KNOB", 55, 10, 127, qel_equalizer_mid1_gain, nullptr},  {"LABEL", 0, 0, 0, 0, "Mid1"},
    {"SMALL_BLACK_KNOB", 60, 60, 127, qel_equalizer_mid1_freq, nullptr},  {"LABEL", 0, 0, 0, 0, "freq"},
    {"SMALL_BLACK_KNOB", 60, 100, 127, qel_equalizer_mid1_q, nullptr},    {"LABEL", 0, 0, 0, 0, "Q"},
    {"MEDIUM_BLUE_KNOB", 100, 10, 127, qel_equalizer_mid2_gain, nullptr}, {"LABEL", 0, 0, 0, 0, "Mid2"},
    {"SMALL_BLACK_KNOB", 105, 60, 127, qel_equalizer_mid2_freq, nullptr}, {"LABEL", 0, 0, 0, 0, "freq"},
    {"SMALL_BLACK_KNOB", 105, 100, 127, qel_equalizer_mid2_q, nullptr},   {"LABEL", 0, 0, 0, 0, "Q"},
    {"MEDIUM_BLUE_KNOB", 145, 10, 127, qel_equalizer_high_gain, nullptr}, {"LABEL", 0, 0, 0, 0, "High"},
    {"SMALL_BLACK_KNOB", 150, 60, 127, qel_equalizer_high_freq, nullptr}, {"LABEL", 0, 0, 0, 0, "freq"},
};

// Indicators alone, since the limiter's settings are fixed and leave nothing to turn.
const t_panel_row qel_limiter_panel[] = {
    {"LED", 15, 20, 1, qel_limiter_limit_led, "red"},
    {"LABEL", 0, 0, 0, 0, "Limit"},
    {"LED", 50, 20, 1, qel_limiter_clip_led, "red"},
    {"LABEL", 0, 0, 0, 0, "Clip"},
};

// The delay knob and the delay digits have separate ids, so the reading is a parameter of its own
// and not a second view of the knob's id.
const t_panel_row qel_flanger_panel[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, qel_flanger_delay, nullptr},
    {"MEDIUM_BLUE_KNOB", 50, 10, 127, qel_flanger_feedback, nullptr},
    {"SMALL_BLACK_KNOB", 10, 55, 127, qel_flanger_depth, nullptr},
    {"SMALL_BLACK_KNOB", 55, 55, 127, qel_flanger_mix, "1"},
    {"MINI_DIGIT", 35, 90, 99, qel_flanger_delay_display, nullptr},
    {"PLACED", 57, 53, 0, 0, "x0.1ms"},
    {"WORD", 8, 45, 1, 0, "delay"},
    {"WORD", 45, 45, 1, 0, "feedback"},
    {"WORD", 10, 80, 1, 0, "depth"},
    {"WORD", 55, 80, 1, 0, "mix"},
};

// PLACED captions belong to a control by coordinates alone: "2-4" at x 28 goes with the button at
// x 15 on the same y of 100.
const t_panel_row qel_chorus_panel[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, qel_chorus_delay, nullptr},
    {"MINI_ROUNDED_BUTTON", 15, 100, 2, qel_chorus_two_four, nullptr},
    {"SMALL_BLACK_KNOB", 55, 15, 127, qel_chorus_depth, nullptr},
    {"SMALL_BLACK_KNOB", 55, 55, 127, qel_chorus_mix, "1"},
    {"MINI_DIGIT", 10, 60, 99, qel_chorus_delay_display, nullptr},
    {"PLACED", 28, 100, 0, 0, "2-4"},
    {"WORD", 8, 45, 1, 0, "delay"},
    {"WORD", 55, 45, 1, 0, "depth"},
    {"WORD", 60, 85, 1, 0, "mix"},
    {"WORD", 40, 75, 1, 0, "ms"},
};

// Serves both stereo choruses. Delay, depth and the 2-4 button use the mono chorus's ids, but mix,
// spread and the delay digits use ids of the stereo set, so rows cannot be copied blindly between
// the two panels.
const t_panel_row qel_stereo_chorus_panel[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, qel_chorus_delay, nullptr},
    {"MINI_ROUNDED_BUTTON", 15, 100, 2, qel_chorus_two_four, nullptr},
    {"MEDIUM_BLUE_KNOB", 55, 55, 127, qel_stereo_chorus_spread, nullptr},
    {"SMALL_BLACK_KNOB", 55, 15, 127, qel_chorus_depth, nullptr},
    {"SMALL_BLACK_KNOB", 10, 120, 127, qel_stereo_chorus_mix, "1"},
    {"MINI_DIGIT", 10, 60, 99, qel_stereo_chorus_delay_display, nullptr},
    {"PLACED", 28, 100, 0, 0, "2-4"},
    {"PLACED", 68, 99, 0, 0, "spread"},
    {"WORD", 8, 45, 1, 0, "delay"},
    {"WORD", 55, 45, 1, 0, "depth"},
    {"WORD", 15, 150, 1, 0, "mix"},
    {"WORD", 40, 75, 1, 0, "ms"},
};

// The maker's own entries are in French and list no messages.
const t_entry entries[] = {
    {"compressor", "Compressor",
     "{{\\b Compressor}  \\par This is a standard compressor. The input signal is compressed according to "
     "\\par the second input, the control signal. The compression level is set with the \\par {\\i ratio} "
     "knob and acts when the control signal is above the {\\i threshold}. \\par The {\\i attack} knob sets "
     "how long the unit takes to attenuate the output \\par once the threshold is reached, the {\\i release} "
     "knob how long it takes \\par to restore the normal gain after the control signal falls below the "
     "threshold. \\par The {\\i in gain} slider sets the level before compression and the {\\i out gain} "
     "\\par slider the output level. The {\\i bypass} switch takes the unit out of the audio chain \\par and "
     "the {\\i input/output} switch toggles the monitoring between input and output signal. \\par} ",
     compressor_messages, signal_and_control, signal_out, 280, compressor_panel, create_compressor},
    {"qel_compressor",
     "Qel Compressor",
     "{{\\b Qel Compressor}  \\par C'est le nouveau compresseur \\par} ",
     {},
     signal_and_control,
     signal_out,
     350,
     qel_compressor_panel,
     create_qel_compressor},
    {"qel_st_compressor",
     "Qel Stereo Compressor",
     "{{\\b Qel Stereo Compressor}  \\par C'est le nouveau compresseur stereo \\par} ",
     {},
     stereo_with_controls,
     stereo_out,
     350,
     qel_compressor_panel,
     create_qel_st_compressor},
    {"qel_equalizer",
     "Qel Equalizer",
     "{{\\b Qel Equalizer}  \\par C'est le nouvel equalizer \\par} ",
     {},
     signal_in,
     signal_out,
     220,
     qel_equalizer_panel,
     create_qel_equalizer},
};

// These rows are registered after the big EQ. The last two types share a panel and differ in their
// ports and creators: the first takes one audio signal, the second a left and a right one.
const t_entry later_entries[] = {
    {"qel_limiter",
     "Qel Limiter",
     "{{\\b Qel Limiter}  \\par C'est le nouveau limiter \\par} ",
     {},
     stereo_in,
     stereo_out,
     80,
     qel_limiter_panel,
     create_qel_limiter},
    {"qel_flanger",
     "Qel Flanger",
     "{{\\b Qel Flanger}  \\par Flanging colours the sound with a false pitch effect \\par by adding a copy "
     "of varying delay to the signal itself. \\par The delay output is mixed with the dry signal by the "
     "mix coefficient \\par and fed back into the delay line by the feedback coefficient. \\par Two "
     "inputs: the audio signal, and a modulation signal, \\par multiplied by the depth coefficient, that "
     "varies the delay. \\par One output: the flanged signal. \\par} ",
     {},
     signal_and_modulation,
     modulated_out,
     100,
     qel_flanger_panel,
     create_qel_flanger},
    {"qel_chorus",
     "Qel Chorus",
     nullptr,
     {},
     signal_and_modulation,
     modulated_out,
     100,
     qel_chorus_panel,
     create_qel_chorus},
    {"qel_stereo_chorus",
     "Qel Stereo Chorus",
     nullptr,
     {},
     signal_and_modulation,
     chorus_stereo_out,
     100,
     qel_stereo_chorus_panel,
     create_qel_stereo_chorus},
    {"qel_stst_chorus",
     "Qel StSt Chorus",
     nullptr,
     {},
     stereo_and_modulation,
     stereo_out,
     100,
     qel_stereo_chorus_panel,
     create_qel_stst_chorus},
};

// Six sections 70 pixels apart, each a gain knob, frequency and Q knobs, an on button and five type
// buttons; then the main gain and the six memory buttons.
std::string big_eq_panel()
{
    // The index of a caption is also the offset of its button's id, so this order must follow the
    // order of the type button ids.
    static const char* const type_captions[] = {"ls", "hp", "pd", "lp", "hs"};
    // Five captions for six buttons: the first memory button gets its own caption, "manuel",
    // further down.
    static const char* const memory_captions[] = {"1", "2", "3", "4", "5"};
    static const char* const filter_captions[] = {"Filter 1", "Filter 2", "Filter 3",
                                                  "Filter 4", "Filter 5", "Filter 6"};
    // Ends with 122 rows: 18 for each of the six bands and 14 for the main gain and the memory
    // buttons. The rows hold plain pointers, which is fine for literals but would not be for text
    // built inside the loop.
    std::vector<t_panel_row> rows;
    for (int k = 1; k <= 6; ++k)
    {
        // The bands start at x 15, 85, 155, 225, 295 and 365.
        const int x = 15 + 70 * (k - 1);
        // Bands count from 0 in the id scheme and from 1 in this loop. Each control's id is this
        // base plus an offset common to all bands, which lets one loop body serve all six.
        const int base = qel_big_eq_band_base(k - 1);
        rows.push_back({"MEDIUM_BLUE_KNOB", x, 10, 127, base + qel_big_eq_band_gain, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, filter_captions[k - 1]});
        rows.push_back({"SMALL_BLACK_KNOB", x, 130, 127, base + qel_big_eq_band_frequency, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "freq"});
        rows.push_back({"SMALL_BLACK_KNOB", x, 170, 127, base + qel_big_eq_band_q, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "Q"});
        // The button column fits inside the 70-pixel step: in the first band the buttons are at x
        // 55 and their captions at 67, ahead of the next band's knobs at 85.
        rows.push_back({"MINI_ROUNDED_BUTTON", x + 40, 10, 3, base + qel_big_eq_band_on, nullptr});
        rows.push_back({"LABEL", 0, 0, 0, 0, "on"});
        for (int j = 0; j < 5; ++j)
        {
            // The five ids must be consecutive. The buttons stand at y 55, 70, 85, 100 and 115,
            // below the on button at y 10.
            rows.push_back({"MINI_ROUNDED_BUTTON", x + 40, 55 + 15 * j, 3,
                            base + qel_big_eq_band_first_type_button + j, nullptr});
            rows.push_back({"PLACED", x + 52, 55 + 15 * j, 0, 0, type_captions[j]});
        }
    }
    // The columns at x 440 and 500 do not depend on the band loop. A seventh band would start at
    // 435 and run into them, so these positions and the width of 570 would have to grow with it.
    rows.push_back({"MEDIUM_BLUE_KNOB", 440, 10, 127, qel_big_eq_main_gain, nullptr});
    rows.push_back({"LABEL", 0, 0, 0, 0, "Main Gain"});
    rows.push_back({"MINI_ROUNDED_BUTTON", 500, 10, 3, qel_big_eq_first_memory_button, nullptr});
    rows.push_back({"LABEL", 0, 0, 0, 0, "manuel"});
    // Starts at 1 because offset 0 is the "manuel" button above. The numbered buttons then land at
    // y 55 to 115, level with the type buttons of the bands.
    for (int j = 1; j <= 5; ++j)
    {
        rows.push_back(
            {"MINI_ROUNDED_BUTTON", 500, 40 + 15 * j, 3, qel_big_eq_first_memory_button + j, nullptr});
        rows.push_back({"PLACED", 512, 40 + 15 * j, 0, 0, memory_captions[j - 1]});
    }
    // The layout text is made while the rows still exist and is returned by value, so nothing
    // refers to the vector afterwards.
    return panel_layout_text(570, rows.data(), rows.size());
}

// Bypasses register_entry because t_entry expects panel rows, whereas this type's panel arrives as
// finished text. The fields follow the same order as there, so a change to the entry's layout must
// be made in both functions.
void register_big_eq(QELCategoryFill* category)
{
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    // Has to stay alive through the call below, which receives a pointer into it.
    const std::string panel = big_eq_panel();
    fill_type_entry(category,
                    {"qel_big_eq",
                     "Qel Big EQ",
                     nullptr,
                     "{{\\b Qel Big EQ}  \\par C'est le gros equalizer 6 bandes plus un peigne, \\par "
                     "fait pour les courbes de reponse de Monsieur Qel. \\par} ",
                     {},
                     inlets,
                     outlets,
                     {},
                     panel.c_str(),
                     create_qel_big_eq});
}
} // namespace

void register_studio_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    // The resulting order of the ten types is the same as in studio_creators.
    for (const t_entry& entry : entries)
        register_entry(category, entry);
    register_big_eq(category);
    for (const t_entry& entry : later_entries)
        register_entry(category, entry);
}
