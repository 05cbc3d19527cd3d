/*
 * Describes the time-based effects to the type registry: constant tables hold messages, port
 * names, help texts, panel controls and, for the phaser, argument ranges, and one list joins them
 * to the functions that create the records. Registration walks that list, turns the control rows
 * into panel text and hands each finished entry to the category. The sync ping-pong delay gets its
 * rows at that moment, because its selectors need label texts made at run time. The reverberator's
 * panel lines are also built as the library loads and kept for the whole process, since other
 * panels repeat them.
 */
#include "modules/time_effects/registration.h"

#include "modular/dsp/tempo_sync.h"
#include "modular/registry/panel_layout.h"
#include "modular/registry/type_registration.h"
#include "modular/registry/type_registry.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"
#include "modules/time_effects/wah_filter.h"
#include "platform/kept.h"

#include <string>

// Shared with the voltage vibrato, whose entry shows the same text.
extern const char tremolo_help[];
// A const array at namespace scope is private to its source file unless an extern declaration
// comes first; without the one above and the one in the header, the vibrato's entry could not link
// to this text.
const char tremolo_help[] =
    R"help({{\b Tremolo}  \par This module makes a stereo tremolo from a mono signal. The {\i speed} knob )help"
    R"help(sets the speed of the tremolo \par and the {\i depth} knob its depth. The {\i wave type} chooses )help"
    R"help(between a triangular \par and a rectangular wave. Set to mono, the {\i mono/stereo} knob gives a )help"
    R"help(mono effect. \par} )help";

namespace
{
// Most panels share one set of columns; those with the narrow on/off button keep a wider kind column.
const t_panel_style time_effect_style{18, false, 3, 0, "\n", 3};
// The wah, the auto wah and the phaser use this style; it differs from the common one in its first
// and last numbers only.
const t_panel_style button_panel_style{19, false, 3, 0, "\n", 2};

// The room-size switch's scale, four numbers and four dots; the guitar soundboard draws the same scale.
const t_panel_row size_scale_rows[] = {
    {"WORD", 4, 14, 0, 0, "1"},     {"WORD", 4, 34, 0, 0, "2"},     {"WORD", 34, 34, 0, 0, "3"},
    {"WORD", 34, 14, 0, 0, "4"},    {"DOT", 10, 18, 0, 0, nullptr}, {"DOT", 10, 30, 0, 0, nullptr},
    {"DOT", 30, 30, 0, 0, nullptr}, {"DOT", 30, 18, 0, 0, nullptr},
};

// A row gives the kind of control, its place, its highest value, the message id it sends and its
// label; the plain words have 0 for both highest value and id. The size switch stops at 3, which
// gives the four positions 0 to 3 that the record turns into room sizes.
const t_panel_row reverberator_rows[] = {
    {"MINI_CHICKEN_HEAD", 12, 16, 3, reverberator_size, nullptr},
    {"MEDIUM_BLUE_KNOB", 45, 10, 127, reverberator_decay, "1"},
    {"SMALL_BLACK_KNOB", 85, 14, 127, reverberator_low_freq_cutoff, nullptr},
    {"SMALL_BLACK_KNOB", 115, 14, 127, reverberator_cutoff, nullptr},
    {"MEDIUM_BLUE_KNOB", 45, 60, 127, reverberator_diffusion, "1"},
    {"SMALL_BLACK_KNOB", 115, 64, 127, reverberator_mix, "1"},
    {"WORD", 10, 46, 0, 0, "size"},
    {"WORD", 48, 46, 0, 0, "decay"},
    {"WORD", 88, 40, 0, 0, "low"},
    {"WORD", 86, 48, 0, 0, "damp"},
    {"WORD", 116, 40, 0, 0, "high"},
    {"WORD", 116, 48, 0, 0, "damp"},
    {"WORD", 40, 96, 0, 0, "diffusion"},
    {"WORD", 120, 96, 0, 0, "mix"},
};

} // namespace

// Written once, on first use (registration time, never audio). Never destroyed: a registry may be filled on
// a host's thread while another ends the process.
const char* reverberator_panel_lines()
{
    // The scale comes first and the controls after it, the same order and style as the
    // reverberator's entry in the effects list. Change one and the other must follow, or the
    // repeated lines no longer match the reverberator's own panel.
    static const std::string& text =
        kept_for_the_process(new std::string(panel_layout_lines(size_scale_rows, time_effect_style) +
                                             panel_layout_lines(reverberator_rows, time_effect_style)));
    return text.c_str();
}

// Built from the same rows that open reverberator_panel_lines, so the two texts cannot disagree
// about the scale.
const char* reverberator_size_scale()
{
    static const std::string& text =
        kept_for_the_process(new std::string(panel_layout_lines(size_scale_rows, time_effect_style)));
    return text.c_str();
}
// Made as the library loads: a fork while another thread made them at first use would leave the child waiting
// for ever at their guards.
[[maybe_unused]] static const char* const reverberator_texts_at_load[] = {reverberator_panel_lines(),
                                                                          reverberator_size_scale()};

namespace
{
const t_type_message sync_chorus_messages[] = {
    {chorus_alt_tempo, "Inverter", "Inverts the modulation signal on the left delay line"},
};

// The port names are the registry's own, kept as scripts list them.
const char* const sync_chorus_inlets[] = {"Sync Input", "Input Right Signal", "Input Modulation Signal"};
// Both the chorus and the reverberator list these outlets, so a change of wording or order here
// reaches both entries.
const char* const stereo_outlets[] = {"Output Left Signal", "Output Right Signal"};

const char sync_chorus_help[] = R"help({{\b ZV Sync Chorus} \par TODO. \par} )help";

// Six of the seven controls are knobs with positions 0 to 127. The words are placed by hand, each
// near its control, so moving a control means moving its word as well.
const t_panel_row sync_chorus_rows[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, chorus_alt_tempo, nullptr},
    {"SMALL_BLACK_KNOB", 50, 10, 127, chorus_delay, nullptr},
    {"SMALL_BLACK_KNOB", 80, 10, 127, chorus_depth, nullptr},
    {"SMALL_BLACK_KNOB", 110, 10, 127, chorus_mix, nullptr},
    {"SELECTOR4", 8, 60, 2, chorus_mode, nullptr},
    {"SMALL_BLACK_KNOB", 80, 60, 127, chorus_feedback, nullptr},
    {"SMALL_BLACK_KNOB", 110, 60, 127, chorus_spread, nullptr},
    {"WORD", 48, 42, 0, 0, "delay"},
    {"WORD", 78, 42, 0, 0, "depth"},
    {"WORD", 110, 42, 0, 0, "mix"},
    {"WORD", 10, 92, 0, 0, "delay"},
    {"WORD", 74, 92, 0, 0, "feedback"},
    {"WORD", 106, 92, 0, 0, "spread"},
};

// The size message takes a switch position from 0 to 3 and the others take knob positions from 0
// to 127. None of them takes seconds or hertz: the record maps each position onto its own range.
const t_type_message reverberator_messages[] = {
    {reverberator_size, "Room size", "Set the room size"},
    {reverberator_decay, "Decay", "Set the decay time"},
    {reverberator_low_freq_cutoff, "Low Freq Damp", "Set the decay time at low frequencies"},
    {reverberator_cutoff, "High freq Damp", "Set the high frequency decay time"},
    {reverberator_diffusion, "Diffusion", "Set the diffusion"},
    {reverberator_mix, "Mix", "Set the ratio of Dry and Wet signal"},
};

const char* const stereo_inlets[] = {"Input Left Signal", "Input Right Signal"};

const char reverberator_help[] = R"help({{\b Reverberator} \par To do. \par} )help";

// The rows follow an order of their own, not that of the ids: delay time, id 5, stands before
// delay steps, id 1. Time and steps are two separate settings, and the sync switch decides which
// one sets the length.
const t_type_message ping_pong_messages[] = {
    {ping_pong_delay, "Delay Time", "Set delay length when not synced"},
    {ping_pong_steps, "Delay Steps", "Set delay length in steps when synced"},
    {ping_pong_sync, "Sync", "Switch synchronization on or off"},
    {ping_pong_cutoff, "Cutoff", "Set the cutoff frequency of the delay's filter"},
    {ping_pong_angle, "Pan", "Set the balance"},
    {ping_pong_feedback, "Feedback", "Set the amount of feedback"},
    {ping_pong_mix, "Mix", "Set the dry/wet ratio"},
};

// The names stand in port order, so the first belongs to port 1, the sync input, and the next two
// to ports 2 and 3. Reordering them would put names on the wrong ports without any compile error.
const char* const ping_pong_inlets[] = {"Sync Input", "Left Input Signal", "Right Input Signal"};
// In port order too: left is output 1 and right is output 2.
const char* const ping_pong_outlets[] = {"Left Output Signal", "Right Output Signal"};

const char ping_pong_help[] =
    R"help({{\b Sync Ping Pong Delay} \par A stereo delay line with feedback that can be synced. \par )help"
    R"help(The first input is the sync signal from a sync LFO or a sequencer, the second and third the )help"
    R"help(left and right signals to delay; the outputs are the delayed left and right signals. \par} )help";

// The selector lines carry label texts made at run time; they, the button and the display frame were aligned
// apart.
const t_panel_style ping_pong_frame_style{18, false, 3, 0, ",\n", 3};

// Writes the delay's panel, with its width line, from rows that point into local strings. This
// works because the rows are used up before the function returns: what leaves it is a finished
// string of its own.
std::string ping_pong_panel(int width, const t_panel_style& style)
{
    // These strings must have names of their own and not be temporaries inside the rows, since a
    // row keeps only the c_str() pointer and would be left with a dangling one.
    const std::string delay_labels = module_type_value_labels(8) + ", 3";
    const std::string step_labels = std::string(tempo_sync_label_text()) + ", 3";
    // The highest value of a selector is its last index, so it is one less than the number of
    // divisions: with 20 divisions the selector would run from 0 to 19. Taking it from the table
    // keeps the panel in step when divisions are added.
    const int last_division = static_cast<int>(tempo_sync_factor_count()) - 1;
    // Given to the two selectors and the button as a style of their own, while the rows that name
    // no style are written in the panel's.
    const t_panel_style plain{};
    // The time selector and the step selector stand at the same place, 20, 24, because the length
    // is either a time or a number of steps. They send different messages and have different
    // ranges, so they cannot be merged into one row.
    const t_panel_row rows[] = {
        {"MEDIUM_BLUE_KNOB", 8, 10, 127, ping_pong_angle, "1"},
        {"WORD", 14, 46, 0, 0, "pan"},
        {"MEDIUM_BLUE_KNOB", 118, 10, 127, ping_pong_cutoff, "1"},
        {"WORD", 116, 46, 0, 0, "cutofffrq"},
        {"SMALL_LCD_DECO3", 50, 20, 0, 0, nullptr, &ping_pong_frame_style},
        {"SMALL_LCD_TEXT_SELECTOR", 20, 24, 127, ping_pong_delay, delay_labels.c_str(), &plain},
        {"SMALL_LCD_TEXT_SELECTOR", 20, 24, last_division, ping_pong_steps, step_labels.c_str(), &plain},
        {"SMALL_BLACK_KNOB", 50, 60, 127, ping_pong_feedback, nullptr},
        {"WORD", 52, 40, 0, 0, "time"},
        {"WORD", 46, 92, 0, 0, "feedback"},
        {"SMALL_BLACK_KNOB", 90, 60, 127, ping_pong_mix, "1"},
        {"WORD", 94, 92, 0, 0, "mix"},
        {"MINI_ROUNDED_BUTTON", 130, 66, 3, ping_pong_sync, nullptr, &plain},
        {"WORD", 128, 92, 0, 0, "sync"},
    };
    return panel_layout_text(width, rows, style);
}

// Speed and sync are separate messages, and the on/off and stereo switches have their own ids, so
// each panel control below changes one setting without touching the others.
const t_type_message tremolo_messages[] = {
    {tremolo_speed, "Speed", "Set the tremolo speed"},
    {tremolo_depth, "Depth", "Set the effect depth"},
    {tremolo_wave_type, "Wave Type", "Set the wave type (tri/rounded)"},
    {tremolo_on_off, "On/Off", "Set the effect on or off"},
    {tremolo_mono_stereo, "Stereo", "Set the tremolo mono or stereo"},
    {tremolo_sync_index, "Sync", "Set the tremolo synchronization to the master clock"},
};

const char* const tremolo_inlets[] = {"Audio Input Signal"};
const char* const tremolo_outlets[] = {"Ouput Left Signal", "Ouput Right Signal"};

// The two selectors have two positions each, 0 and 1. The indicator light is tied to an id that is
// missing from the message list above, since it belongs to the panel and not to the described
// settings.
const t_panel_row tremolo_rows[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, tremolo_speed, nullptr},
    {"MEDIUM_BLUE_KNOB", 50, 10, 127, tremolo_depth, nullptr},
    {"SELECTOR2", 10, 62, 1, tremolo_mono_stereo, nullptr},
    {"SELECTOR2", 40, 62, 1, tremolo_wave_type, nullptr},
    {"SWITCH", 70, 62, 3, tremolo_on_off, nullptr},
    {"HEART_LED", 80, -11, 1, tremolo_indicator, "red"},
    {"WORD", 8, 46, 0, 0, "speed"},
    {"WORD", 54, 46, 0, 0, "depth"},
    {"WORD", 74, 92, 0, 0, "on"},
    {"WORD", 4, 92, 0, 0, "stereo"},
    {"WORD", 4, 54, 0, 0, "mono"},
    {"TEXT", 40, 54, 1, 0, "!"},
    {"TEXT", 52, 54, 1, 0, "/"},
};

const t_type_message wah_messages[] = {
    {wah_on_off, "On/off", "Turn the module on or off"},
    {wah_cutoff, "Cutoff frequency", "Set the wah wah cutoff frequency"},
    {wah_depth, "Depth", "Set the wah wah depth"},
    {wah_speed, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
    {wah_sync_index, "Sync", "Set the wah wah synchronization to the master clock"},
};

// The wah has three inputs, with audio as the last; the auto wah uses the single audio input
// below. The two lists are therefore not interchangeable, although both effects share the outlet
// list.
const char* const wah_inlets[] = {"Sync Input", "Reset Input", "Audio Input"};
const char* const audio_inlets[] = {"Audio Input"};
// Shared by the wah and the auto wah, which both have one output.
const char* const audio_outlets[] = {"Audio Output"};

const char wah_help[] = R"help({{\b Wah} \par TODO \par} )help";

// The LABEL rows have no place of their own and each follows the knob it names, so keep every pair
// together when moving or inserting rows.
const t_panel_row wah_rows[] = {
    {"MINI_ROUNDED_BUTTON", 70, -11, 3, wah_on_off, nullptr},
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, wah_cutoff, nullptr},
    {"LABEL", 0, 0, 0, 0, "cutoff"},
    {"MEDIUM_BLUE_KNOB", 48, 10, 127, wah_depth, nullptr},
    {"LABEL", 0, 0, 0, 0, "depth"},
    {"MEDIUM_BLUE_KNOB", 5, 60, 127, wah_speed, nullptr},
    {"LABEL", 0, 0, 0, 0, "speed"},
    {"MEDIUM_BLUE_KNOB", 48, 60, 127, wah_sync_index, nullptr},
    {"LABEL", 0, 0, 0, 0, "sync"},
};

// On/off, cutoff and depth reuse the wah's ids; only the speed has an id of the auto wah's own.
// Renumbering one of the shared ids changes both effects.
const t_type_message auto_wah_messages[] = {
    {wah_on_off, "On/off", "Turn the module on or off"},
    {wah_cutoff, "Cutoff frequency", "Set the wah wah cutoff frequency"},
    {wah_depth, "Depth", "Set the wah wah depth"},
    {auto_wah_env_follow_freq, "Speed", "Set the wah wah speed"},
};

const char auto_wah_help[] = R"help({{\b Auto Wah} \par TODO \par} )help";

const t_panel_row auto_wah_rows[] = {
    {"MINI_ROUNDED_BUTTON", 70, -11, 3, wah_on_off, nullptr},
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, wah_cutoff, nullptr},
    {"LABEL", 0, 0, 0, 0, "cutoff"},
    {"MEDIUM_BLUE_KNOB", 48, 10, 127, wah_depth, nullptr},
    {"LABEL", 0, 0, 0, 0, "depth"},
    {"MEDIUM_BLUE_KNOB", 5, 60, 127, auto_wah_env_follow_freq, nullptr},
    {"LABEL", 0, 0, 0, 0, "speed"},
    {"MEDIUM_BLUE_KNOB", 48, 60, 127, auto_wah_env_follow_freq, nullptr},
    {"LABEL", 0, 0, 0, 0, "sync"},
};

// Mind the names here: phaser_depth is the dry/wet mix and phaser_modulation is the depth of
// modulation. The words under the panel's knobs follow the same pairing.
const t_type_message phaser_messages[] = {
    {phaser_frequency, "Frequency", "Set the center frequency"},
    {phaser_feedback, "Feedback", "Set the amount of feedback"},
    {phaser_depth, "Mix", "Set the dry/wet ratio"},
    {phaser_modulation, "Depth", "Set the amount of modulation"},
    {phaser_on_off, "On/Off", "Switches the phaser on or off"},
    {phaser_inverter, "Inverter", "Invert the modulation signal"},
};

const char* const phaser_inlets[] = {"Input Signal", "Input Modulation Signal"};
const char* const phaser_outlets[] = {"Output Signal"};

// Each row holds a name, a default and the lowest and highest value. Feedback ends at 0.99 because
// a loop that returns its whole signal would not die away.
const t_type_float_argument phaser_arguments[] = {
    {"Frequency (s)", 500.0f, 20.0f, 20000.0f},
    {"Feedback", 0.0f, 0.0f, 0.99f},
    {"Mix", 0.0f, 0.0f, 1.0f},
    {"Depth", 0.0f, 0.0f, 1.0f},
};

const char phaser_help[] =
    R"help({{\b Phaser}  \par Phasing colours a signal by removing frequency bands from its spectrum. An )help"
    R"help(all-pass \par filter changes the phase of the signal's components and its output is added to the )help"
    R"help(\par unfiltered signal. The filter output is mixed with the dry signal by the {\i mix} \par )help"
    R"help(coefficient and fed back into the filter by the {\i feedback} coefficient; the \par )help"
    R"help({\i frequency} parameter tunes the filter. \par \par The first input is the signal to phase, the )help"
    R"help(second a modulation signal \par that varies the phase changes; the output is the phased signal. )help"
    R"help(\par} )help";

// The knob sends phaser_frequency as a position from 0 to 127, while the digits show a value of up
// to 9999 under another id. One id could not serve both, as their scales differ.
const t_panel_row phaser_rows[] = {
    {"MEDIUM_BLUE_KNOB", 5, 10, 127, phaser_frequency, nullptr},
    {"MEDIUM_BLUE_KNOB", 45, 10, 127, phaser_feedback, nullptr},
    {"SMALL_BLACK_KNOB", 9, 64, 127, phaser_modulation, nullptr},
    {"SMALL_BLACK_KNOB", 49, 64, 127, phaser_depth, "1"},
    {"MINI_DIGIT", 82, 16, 9999, phaser_shown_frequency, nullptr},
    {"MINI_ROUNDED_BUTTON", 90, 66, 2, phaser_inverter, nullptr},
    {"WORD", 12, 46, 0, 0, "freq"},
    {"WORD", 44, 46, 0, 0, "feedback"},
    {"WORD", 10, 92, 0, 0, "depth"},
    {"WORD", 54, 92, 0, 0, "mix"},
    {"WORD", 90, 30, 0, 0, "hz"},
    {"WORD", 90, 92, 0, 0, "inv"},
};

// An entry with the rows its panel is written from: the panel's own, then any after them. The ping-pong
// delay's rows are made at registration.
struct t_time_effect
{
    // The panel text is still missing from this entry: registration sets it in a copy, so the list
    // itself can stay constant.
    t_type_entry entry;
    int panel_width;
    // Empty for the ping-pong delay, whose rows come from ping_pong_panel.
    t_record_list<t_panel_row> panel;
    // Rows to be written after the panel's own, without a second width line. Only the reverberator
    // has any: its scale rows are a separate table because they are also used alone.
    t_record_list<t_panel_row> panel_after = {};
    // A pointer to one of the styles above, which live as long as the program; a temporary would
    // not do.
    const t_panel_style* style = &time_effect_style;
};

// In the order the category lists them.
const t_time_effect effects[] = {
    {{"tremolo",
      "Tremolo",
      nullptr,
      tremolo_help,
      tremolo_messages,
      tremolo_inlets,
      tremolo_outlets,
      {},
      nullptr,
      create_tremolo},
     100,
     tremolo_rows},
    {{"wah", "Wah", nullptr, wah_help, wah_messages, wah_inlets, audio_outlets, {}, nullptr, create_wah},
     90,
     wah_rows,
     {},
     &button_panel_style},
    {{"auto_wah",
      "Auto Wah",
      nullptr,
      auto_wah_help,
      auto_wah_messages,
      audio_inlets,
      audio_outlets,
      {},
      nullptr,
      create_auto_wah},
     90,
     auto_wah_rows,
     {},
     &button_panel_style},
    {{"sync_ping_pong_delay",
      "Sync Ping Pong Delay ",
      nullptr,
      ping_pong_help,
      ping_pong_messages,
      ping_pong_inlets,
      ping_pong_outlets,
      {},
      nullptr,
      create_sync_ping_pong_delay},
     160,
     {}},
    {{"phaser", "Phaser", nullptr, phaser_help, phaser_messages, phaser_inlets, phaser_outlets,
      phaser_arguments, nullptr, create_phaser},
     115,
     phaser_rows,
     {},
     &button_panel_style},
    {{"zv_sync_chorus",
      "ZV Sync Chorus",
      nullptr,
      sync_chorus_help,
      sync_chorus_messages,
      sync_chorus_inlets,
      stereo_outlets,
      {},
      nullptr,
      create_zv_sync_chorus},
     151,
     sync_chorus_rows},
    {{"reverberator",
      "Reverberator",
      nullptr,
      reverberator_help,
      reverberator_messages,
      stereo_inlets,
      stereo_outlets,
      {},
      nullptr,
      create_reverberator},
     165,
     size_scale_rows,
     reverberator_rows},
};
} // namespace

// Adds the effects to the "Effects" category in list order, building each panel text on the way. A
// null registry is ignored and nothing is added.
void register_time_effect_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    for (const t_time_effect& effect : effects)
    {
        // The delay is recognised by its creator function, so its place in the list and its
        // displayed name can change freely. For the others, the first call writes the width line
        // and the panel's rows, and the second appends any further rows as bare lines.
        const std::string panel =
            effect.entry.creator == create_sync_ping_pong_delay
                ? ping_pong_panel(effect.panel_width, *effect.style)
                : panel_layout_text(effect.panel_width, effect.panel.items, effect.panel.count,
                                    *effect.style) +
                      panel_layout_lines(effect.panel_after.items, effect.panel_after.count, *effect.style);
        // The entry is copied because the list is constant. The copy's panel pointer leads into a
        // string that ends with this turn of the loop, so it holds for the call below and no
        // longer.
        t_type_entry entry = effect.entry;
        entry.panel = panel.c_str();
        fill_type_entry(category, entry);
    }
}
