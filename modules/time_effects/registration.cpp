#include "modules/time_effects/registration.h"

#include "modular/dsp/tempo_sync.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"

#include <string>

// Shared with the voltage vibrato, whose entry shows the same text.
extern const char tremolo_help[];
const char tremolo_help[] =
    R"help({{\b Tremolo}  \par This module makes a stereo tremolo from a mono signal. The {\i speed} knob )help"
    R"help(sets the speed of the tremolo \par and the {\i depth} knob its depth. The {\i wave type} chooses )help"
    R"help(between a triangular \par and a rectangular wave. Set to mono, the {\i mono/stereo} knob gives a )help"
    R"help(mono effect. \par} )help";

// The room-size switch's scale, four numbers and four dots; the guitar soundboard draws the same scale.
#define REVERBERATOR_SIZE_SCALE                                                                              \
    "WORD                 4,  14, 0, 0, 0, 1\n"                                                              \
    "WORD                 4,  34, 0, 0, 0, 2\n"                                                              \
    "WORD                34,  34, 0, 0, 0, 3\n"                                                              \
    "WORD                34,  14, 0, 0, 0, 4\n"                                                              \
    "DOT                 10,  18, 0, 0, 0\n"                                                                 \
    "DOT                 10,  30, 0, 0, 0\n"                                                                 \
    "DOT                 30,  30, 0, 0, 0\n"                                                                 \
    "DOT                 30,  18, 0, 0, 0\n"

// Shared with the soundboard, whose panel repeats every line after the width line.
extern const char reverberator_panel[];
const char reverberator_panel[] =
    "WIDTH 165\n" REVERBERATOR_SIZE_SCALE "MINI_CHICKEN_HEAD   12,  16, 0, 3, 1\n"
    "MEDIUM_BLUE_KNOB    45,  10, 0, 127, 2, 1\n"
    "SMALL_BLACK_KNOB    85,  14, 0, 127, 3\n"
    "SMALL_BLACK_KNOB   115,  14, 0, 127, 4\n"
    "MEDIUM_BLUE_KNOB    45,  60, 0, 127, 5, 1\n"
    "SMALL_BLACK_KNOB   115,  64, 0, 127, 6, 1\n"
    "WORD                10,  46, 0, 0, 0, size\n"
    "WORD                48,  46, 0, 0, 0, decay\n"
    "WORD                88,  40, 0, 0, 0, low\n"
    "WORD                86,  48, 0, 0, 0, damp\n"
    "WORD               116,  40, 0, 0, 0, high\n"
    "WORD               116,  48, 0, 0, 0, damp\n"
    "WORD                40,  96, 0, 0, 0, diffusion\n"
    "WORD               120,  96, 0, 0, 0, mix\n";
// The scale alone, for the guitar soundboard's size switch.
extern const char reverberator_size_scale[];
const char reverberator_size_scale[] = REVERBERATOR_SIZE_SCALE;
#undef REVERBERATOR_SIZE_SCALE

namespace
{
const t_type_message sync_chorus_messages[] = {
    {10, "Inverter", "Inverts the modulation signal on the left delay line"},
};

// The port names are the registry's own, kept as scripts list them.
const char* const sync_chorus_inlets[] = {"Sync Input", "Input Right Signal", "Input Modulation Signal"};
const char* const stereo_outlets[] = {"Output Left Signal", "Output Right Signal"};

const char sync_chorus_help[] = R"help({{\b ZV Sync Chorus} \par TODO. \par} )help";

const char sync_chorus_panel[] = "WIDTH 151\n"
                                 "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 10\n"
                                 "SMALL_BLACK_KNOB    50,  10, 0, 127, 16\n"
                                 "SMALL_BLACK_KNOB    80,  10, 0, 127, 20\n"
                                 "SMALL_BLACK_KNOB   110,  10, 0, 127, 17\n"
                                 "SELECTOR4            8,  60, 0, 2, 19\n"
                                 "SMALL_BLACK_KNOB    80,  60, 0, 127, 21\n"
                                 "SMALL_BLACK_KNOB   110,  60, 0, 127, 18\n"
                                 "WORD                48,  42, 0, 0, 0, delay\n"
                                 "WORD                78,  42, 0, 0, 0, depth\n"
                                 "WORD               110,  42, 0, 0, 0, mix\n"
                                 "WORD                10,  92, 0, 0, 0, delay\n"
                                 "WORD                74,  92, 0, 0, 0, feedback\n"
                                 "WORD               106,  92, 0, 0, 0, spread\n";

const t_type_message reverberator_messages[] = {
    {1, "Room size", "Set the room size"},
    {2, "Decay", "Set the decay time"},
    {3, "Low Freq Damp", "Set the decay time at low frequencies"},
    {4, "High freq Damp", "Set the high frequency decay time"},
    {5, "Diffusion", "Set the diffusion"},
    {6, "Mix", "Set the ratio of Dry and Wet signal"},
};

const char* const stereo_inlets[] = {"Input Left Signal", "Input Right Signal"};

const char reverberator_help[] = R"help({{\b Reverberator} \par To do. \par} )help";

const t_type_message ping_pong_messages[] = {
    {5, "Delay Time", "Set delay length when not synced"},
    {1, "Delay Steps", "Set delay length in steps when synced"},
    {8, "Sync", "Switch synchronization on or off"},
    {4, "Cutoff", "Set the cutoff frequency of the delay's filter"},
    {3, "Pan", "Set the balance"},
    {6, "Feedback", "Set the amount of feedback"},
    {7, "Mix", "Set the dry/wet ratio"},
};

const char* const ping_pong_inlets[] = {"Sync Input", "Left Input Signal", "Right Input Signal"};
const char* const ping_pong_outlets[] = {"Left Output Signal", "Right Output Signal"};

const char ping_pong_help[] =
    R"help({{\b Sync Ping Pong Delay} \par A stereo delay line with feedback that can be synced. \par )help"
    R"help(The first input is the sync signal from a sync LFO or a sequencer, the second and third the )help"
    R"help(left and right signals to delay; the outputs are the delayed left and right signals. \par} )help";

// The selector lines carry label texts made at run time.
std::string ping_pong_panel()
{
    const int last_division = static_cast<int>(tempo_sync_factor_count()) - 1;
    return "WIDTH 160\n"
           "MEDIUM_BLUE_KNOB     8,  10, 0, 127, 3, 1\n"
           "WORD                14,  46, 0, 0, 0, pan\n"
           "MEDIUM_BLUE_KNOB   118,  10, 0, 127, 4, 1\n"
           "WORD               116,  46, 0, 0, 0, cutofffrq\n"
           "SMALL_LCD_DECO3     50,  20, 0, 0, 0,\n"
           "SMALL_LCD_TEXT_SELECTOR 20, 24, 0, 127, 5, " +
           module_type_value_labels(8) +
           ", 3\n"
           "SMALL_LCD_TEXT_SELECTOR 20, 24, 0, " +
           std::to_string(last_division) + ", 1, " + tempo_sync_label_text() +
           ", 3\n"
           "SMALL_BLACK_KNOB    50,  60, 0, 127, 6\n"
           "WORD                52,  40, 0, 0, 0, time\n"
           "WORD                46,  92, 0, 0, 0, feedback\n"
           "SMALL_BLACK_KNOB    90,  60, 0, 127, 7, 1\n"
           "WORD                94,  92, 0, 0, 0, mix\n"
           "MINI_ROUNDED_BUTTON 130, 66, 0, 3, 8\n"
           "WORD               128,  92, 0, 0, 0, sync\n";
}

const t_type_message tremolo_messages[] = {
    {9, "Speed", "Set the tremolo speed"},
    {2, "Depth", "Set the effect depth"},
    {3, "Wave Type", "Set the wave type (tri/rounded)"},
    {65535, "On/Off", "Set the effect on or off"},
    {5, "Stereo", "Set the tremolo mono or stereo"},
    {10, "Sync", "Set the tremolo synchronization to the master clock"},
};

const char* const tremolo_inlets[] = {"Audio Input Signal"};
const char* const tremolo_outlets[] = {"Ouput Left Signal", "Ouput Right Signal"};

const char tremolo_panel[] = "WIDTH 100\n"
                             "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 9\n"
                             "MEDIUM_BLUE_KNOB    50,  10, 0, 127, 2\n"
                             "SELECTOR2           10,  62, 0, 1, 5\n"
                             "SELECTOR2           40,  62, 0, 1, 3\n"
                             "SWITCH              70,  62, 0, 3, 65535\n"
                             "HEART_LED           80, -11, 0, 1, 6, red\n"
                             "WORD                 8,  46, 0, 0, 0, speed\n"
                             "WORD                54,  46, 0, 0, 0, depth\n"
                             "WORD                74,  92, 0, 0, 0, on\n"
                             "WORD                 4,  92, 0, 0, 0, stereo\n"
                             "WORD                 4,  54, 0, 0, 0, mono\n"
                             "TEXT                40,  54, 0, 1, 0, !\n"
                             "TEXT                52,  54, 0, 1, 0, /\n";

const t_type_message wah_messages[] = {
    {65535, "On/off", "Turn the module on or off"},
    {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
    {3, "Depth", "Set the wah wah depth"},
    {5, "Speed", "Set the wah wah speed when not synchronized to the master clock"},
    {4, "Sync", "Set the wah wah synchronization to the master clock"},
};

const char* const wah_inlets[] = {"Sync Input", "Reset Input", "Audio Input"};
const char* const audio_inlets[] = {"Audio Input"};
const char* const audio_outlets[] = {"Audio Output"};

const char wah_help[] = R"help({{\b Wah} \par TODO \par} )help";

const char wah_panel[] = "WIDTH 90\n"
                         "MINI_ROUNDED_BUTTON 70, -11, 0, 3, 65535\n"
                         "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 1\n"
                         "LABEL cutoff\n"
                         "MEDIUM_BLUE_KNOB    48,  10, 0, 127, 3\n"
                         "LABEL depth\n"
                         "MEDIUM_BLUE_KNOB     5,  60, 0, 127, 5\n"
                         "LABEL speed\n"
                         "MEDIUM_BLUE_KNOB    48,  60, 0, 127, 4\n"
                         "LABEL sync\n";

const t_type_message auto_wah_messages[] = {
    {65535, "On/off", "Turn the module on or off"},
    {1, "Cutoff frequency", "Set the wah wah cutoff frequency"},
    {3, "Depth", "Set the wah wah depth"},
    {4, "Speed", "Set the wah wah speed"},
};

const char auto_wah_help[] = R"help({{\b Auto Wah} \par TODO \par} )help";

const char auto_wah_panel[] = "WIDTH 90\n"
                              "MINI_ROUNDED_BUTTON 70, -11, 0, 3, 65535\n"
                              "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 1\n"
                              "LABEL cutoff\n"
                              "MEDIUM_BLUE_KNOB    48,  10, 0, 127, 3\n"
                              "LABEL depth\n"
                              "MEDIUM_BLUE_KNOB     5,  60, 0, 127, 4\n"
                              "LABEL speed\n"
                              "MEDIUM_BLUE_KNOB    48,  60, 0, 127, 4\n"
                              "LABEL sync\n";

const t_type_message phaser_messages[] = {
    {1, "Frequency", "Set the center frequency"},
    {2, "Feedback", "Set the amount of feedback"},
    {4, "Mix", "Set the dry/wet ratio"},
    {3, "Depth", "Set the amount of modulation"},
    {65535, "On/Off", "Switches the phaser on or off"},
    {6, "Inverter", "Invert the modulation signal"},
};

const char* const phaser_inlets[] = {"Input Signal", "Input Modulation Signal"};
const char* const phaser_outlets[] = {"Output Signal"};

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

const char phaser_panel[] = "WIDTH 115\n"
                            "MEDIUM_BLUE_KNOB     5,  10, 0, 127, 1\n"
                            "MEDIUM_BLUE_KNOB    45,  10, 0, 127, 2\n"
                            "SMALL_BLACK_KNOB     9,  64, 0, 127, 3\n"
                            "SMALL_BLACK_KNOB    49,  64, 0, 127, 4, 1\n"
                            "MINI_DIGIT          82,  16, 0, 9999, 5\n"
                            "MINI_ROUNDED_BUTTON 90,  66, 0, 2, 6\n"
                            "WORD                12,  46, 0, 0, 0, freq\n"
                            "WORD                44,  46, 0, 0, 0, feedback\n"
                            "WORD                10,  92, 0, 0, 0, depth\n"
                            "WORD                54,  92, 0, 0, 0, mix\n"
                            "WORD                90,  30, 0, 0, 0, hz\n"
                            "WORD                90,  92, 0, 0, 0, inv\n";

// In the order the category lists them.
const t_type_entry effect_entries[] = {
    {"tremolo",
     "Tremolo",
     nullptr,
     tremolo_help,
     tremolo_messages,
     tremolo_inlets,
     tremolo_outlets,
     {},
     tremolo_panel,
     create_tremolo},
    {"wah", "Wah", nullptr, wah_help, wah_messages, wah_inlets, audio_outlets, {}, wah_panel, create_wah},
    {"auto_wah",
     "Auto Wah",
     nullptr,
     auto_wah_help,
     auto_wah_messages,
     audio_inlets,
     audio_outlets,
     {},
     auto_wah_panel,
     create_auto_wah},
    {"sync_ping_pong_delay",
     "Sync Ping Pong Delay ",
     nullptr,
     ping_pong_help,
     ping_pong_messages,
     ping_pong_inlets,
     ping_pong_outlets,
     {},
     nullptr,
     create_sync_ping_pong_delay},
    {"phaser", "Phaser", nullptr, phaser_help, phaser_messages, phaser_inlets, phaser_outlets,
     phaser_arguments, phaser_panel, create_phaser},
    {"zv_sync_chorus",
     "ZV Sync Chorus",
     nullptr,
     sync_chorus_help,
     sync_chorus_messages,
     sync_chorus_inlets,
     stereo_outlets,
     {},
     sync_chorus_panel,
     create_zv_sync_chorus},
    {"reverberator",
     "Reverberator",
     nullptr,
     reverberator_help,
     reverberator_messages,
     stereo_inlets,
     stereo_outlets,
     {},
     reverberator_panel,
     create_reverberator},
};
} // namespace

void register_time_effect_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("Effects");
    const std::string panel = ping_pong_panel();
    for (t_type_entry entry : effect_entries)
    {
        if (entry.creator == create_sync_ping_pong_delay)
            entry.panel = panel.c_str();
        fill_type_entry(category, entry);
    }
}
