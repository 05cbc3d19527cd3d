#include "modules/strings/registration.h"

#include <cstring>
#include <string>

#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/strings/electric_guitar_string.h"
#include "modules/strings/exciter_registration.h"
#include "modules/strings/fork.h"
#include "modules/strings/guitar_pickup.h"
#include "modules/strings/guitar_soundboard.h"
#include "modules/strings/guitar_string.h"
#include "modules/strings/pick_up.h"
#include "modules/strings/soundboard.h"
#include "modules/strings/tone_wheel.h"
#include "modules/time_effects/registration.h"

namespace
{
const char* const string_inlets[] = {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
                                     "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                                     "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                                     "Input Velocity Signal"};

// Panels: the strings carry the scale of their plectrum switch just before it.
const char pick_up_panel[] = "WIDTH 85\n"
                             "SMALL_BLACK_KNOB       8,  10, 0, 127, 3\n"
                             "SMALL_BLACK_KNOB       8,  60, 0, 127, 7\n"
                             "MEDIUM_BLUE_KNOB      45,   8, 0, 127, 1, 1\n"
                             "MEDIUM_BLUE_KNOB      45,  58, 0, 127, 2\n"
                             "WORD                   4,  40, 0,   1, 0, symetry\n"
                             "WORD                  40,  40, 0,   1, 0, distance\n"
                             "WORD                   6,  90, 0,   1, 0, ampin\n"
                             "WORD                  44,  90, 0,   1, 0, ampout\n";
const char tone_wheel_panel[] = "WIDTH 142\n"
                                "MINI_CHICKEN_HEAD     14,  14, 0,   3, 3\n"
                                "DOT                    8,  10, 0,   0, 0\n"
                                "DOT                   36,  10, 0,   0, 0\n"
                                "DOT                   36,  36, 0,   0, 0\n"
                                "DOT                    8,  36, 0,   0, 0\n"
                                "MINI_CHICKEN_HEAD     64,  14, 0,   3, 4\n"
                                "DOT                   58,  10, 0,   0, 0\n"
                                "DOT                   86,  10, 0,   0, 0\n"
                                "DOT                   86,  36, 0,   0, 0\n"
                                "DOT                   58,  36, 0,   0, 0\n"
                                "SMALL_BLACK_KNOB     108,  14, 0, 127, 1\n"
                                "BROWN_SQUARE_BUTTON    6,  70, 0,   3, 10\n"
                                "BROWN_SQUARE_BUTTON   21,  70, 0,   3, 11\n"
                                "WHITE_SQUARE_BUTTON   36,  70, 0,   3, 12\n"
                                "WHITE_SQUARE_BUTTON   51,  70, 0,   3, 13\n"
                                "BLACK_SQUARE_BUTTON   66,  70, 0,   3, 14\n"
                                "WHITE_SQUARE_BUTTON   81,  70, 0,   3, 15\n"
                                "BLACK_SQUARE_BUTTON   96,  70, 0,   3, 16\n"
                                "BLACK_SQUARE_BUTTON  111,  70, 0,   3, 17\n"
                                "WHITE_SQUARE_BUTTON  126,  70, 0,   3, 18\n"
                                "WORD                 108,  44, 0,   1, 0, fine\n"
                                "WORD                  10,  44, 0,   1, 0, switch\n"
                                "WORD                  54,  44, 0,   1, 0, flute\n"
                                "WORD                  82,  44, 0,   1, 0, reed\n"
                                "WORD                   6,  90, 0,   1, 0, foot16\n"
                                "WORD                  21,  90, 0,   1, 0, foot513\n"
                                "WORD                  36,  90, 0,   1, 0, foot5\n"
                                "WORD                  51,  90, 0,   1, 0, foot4\n"
                                "WORD                  66,  90, 0,   1, 0, foot223\n"
                                "WORD                  81,  90, 0,   1, 0, foot2\n"
                                "WORD                  96,  90, 0,   1, 0, foot135\n"
                                "WORD                 111,  90, 0,   1, 0, foot113\n"
                                "WORD                 126,  90, 0,   1, 0, foot1\n";
// The pickup selector's three positions: neck, both, bridge; the two pickups' controls in two columns.
const char guitar_pickup_panel[] = "WIDTH 210\n"
                                   "MINI_ROUNDED_BUTTON  180, -11, 0,   3, 65535\n"
                                   "MINI_ROUNDED_BUTTON   16,  76, 0,   3, 1\n"
                                   "LABEL humbucker\n"
                                   "MINI_CHICKEN_HEAD     14,  16, 0,   2, 40\n"
                                   "LABEL switch\n"
                                   "DOT                    8,  20, 0,   0, 0\n"
                                   "DOT                   24,  10, 0,   0, 0\n"
                                   "DOT                   40,  20, 0,   0, 0\n"
                                   "WORD                   2,  24, 0,   1, 0, 1\n"
                                   "WORD                  44,  24, 0,   1, 0, 2\n"
                                   "SMALL_BLACK_KNOB      65,  10, 0, 127, 16\n"
                                   "LABEL position1\n"
                                   "MEDIUM_BLUE_KNOB      58,  56, 0, 127, 17\n"
                                   "LABEL frequency1\n"
                                   "MEDIUM_BLUE_KNOB      58, 106, 0, 127, 18\n"
                                   "LABEL Q1\n"
                                   "SMALL_BLACK_KNOB     118,  10, 0, 127, 32\n"
                                   "LABEL position2\n"
                                   "MEDIUM_BLUE_KNOB     111,  56, 0, 127, 33\n"
                                   "LABEL frequency2\n"
                                   "MEDIUM_BLUE_KNOB     111, 106, 0, 127, 34\n"
                                   "LABEL Q2\n"
                                   "SMALL_BLACK_KNOB     168,  60, 0, 127, 35, 1\n"
                                   "LABEL trim\n";
// The body's size switch sits where the reverberator's room-size switch does, under the same scale.
const char guitar_soundboard_controls[] = "MINI_CHICKEN_HEAD     12,  16, 0,   3, 1\n"
                                          "LABEL size\n"
                                          "SMALL_BLACK_KNOB      58,  14, 0, 127, 5, 1\n"
                                          "LABEL plate decay0\n"
                                          "MEDIUM_BLUE_KNOB     100,  10, 0, 127, 4, 1\n"
                                          "LABEL plate decay\n"
                                          "SMALL_BLACK_KNOB     150,  14, 0, 127, 3, 1\n"
                                          "LABEL body decay0\n"
                                          "CLEAR_SQUARE_BUTTON  200,  18, 0,   1, 30\n"
                                          "LABEL apply offset\n";
// The soundboard's stereo spread, beside the reverberator's controls it repeats.
const char soundboard_spread_lines[] = "SMALL_BLACK_KNOB     155,  14, 0, 127, 9\n"
                                       "WORD                 152,  46, 0,   0, 0, stereo\n";
const char guitar_string_panel[] = "WIDTH 440\n"
                                   "SMALL_BLACK_KNOB       6,  10, 0, 127, 5\n"
                                   "LABEL s1_decay\n"
                                   "MEDIUM_BLUE_KNOB      48,  10, 0, 127, 6\n"
                                   "LABEL s1_timbre\n"
                                   "SMALL_BLACK_KNOB      90,  10, 0, 127, 7\n"
                                   "LABEL s1_inharm\n"
                                   "SMALL_BLACK_KNOB     132,  10, 0, 127, 8\n"
                                   "LABEL s2_decay\n"
                                   "MEDIUM_BLUE_KNOB     174,  10, 0, 127, 9\n"
                                   "LABEL s2_timbre\n"
                                   "SMALL_BLACK_KNOB     216,  10, 0, 127, 10\n"
                                   "LABEL s2_inharm\n"
                                   "MEDIUM_BLUE_KNOB     258,  10, 0, 127, 18\n"
                                   "LABEL s1/s2\n"
                                   "SMALL_BLACK_KNOB     300,  10, 0, 127, 50\n"
                                   "LABEL coupling\n"
                                   "SMALL_BLACK_KNOB     342,  10, 0, 127, 22\n"
                                   "LABEL switch time\n"
                                   "SMALL_BLACK_KNOB     384,  10, 0, 127, 23\n"
                                   "LABEL mute time\n"
                                   "SMALL_BLACK_KNOB       6,  72, 0, 127, 30\n"
                                   "LABEL Z mute\n"
                                   "SMALL_BLACK_KNOB      48,  72, 0, 127, 40\n"
                                   "LABEL protr\n"
                                   "SMALL_BLACK_KNOB      90,  72, 0, 127, 41\n"
                                   "LABEL stiff\n"
                                   "SMALL_BLACK_KNOB     132,  72, 0, 127, 43\n"
                                   "LABEL damp\n"
                                   "SMALL_BLACK_KNOB     174,  72, 0, 127, 42\n"
                                   "LABEL speed\n"
                                   "SMALL_BLACK_KNOB     216,  72, 0, 127, 45\n"
                                   "LABEL velo\n"
                                   "SMALL_BLACK_KNOB     258,  72, 0, 127, 44\n"
                                   "LABEL velo\n"
                                   "WORD                 296,  64, 0,   1, 0, 1\n"
                                   "DOT                  298,  70, 0,   0, 0\n"
                                   "WORD                 326,  64, 0,   1, 0, 2\n"
                                   "DOT                  324,  70, 0,   0, 0\n"
                                   "WORD                 326,  98, 0,   1, 0, 3\n"
                                   "DOT                  324,  96, 0,   0, 0\n"
                                   "WORD                 296,  98, 0,   1, 0, 4\n"
                                   "DOT                  298,  96, 0,   0, 0\n"
                                   "MINI_CHICKEN_HEAD    300,  72, 0,   3, 39\n"
                                   "LABEL plectrum\n"
                                   "SMALL_BLACK_KNOB     342,  72, 0, 127, 56\n"
                                   "LABEL nut amplitude\n"
                                   "SMALL_BLACK_KNOB     384,  72, 0, 127, 57\n"
                                   "LABEL nut frequency\n"
                                   "SMALL_BLACK_KNOB       6, 134, 0, 127, 66\n"
                                   "LABEL ham amp\n"
                                   "SMALL_BLACK_KNOB      48, 134, 0, 127, 67\n"
                                   "LABEL ham freq\n"
                                   "SMALL_BLACK_KNOB      90, 134, 0, 127, 72\n"
                                   "LABEL pm freq\n"
                                   "SMALL_BLACK_KNOB     132, 134, 0, 127, 68\n"
                                   "LABEL velo_mod\n"
                                   "SMALL_BLACK_KNOB     174, 134, 0, 127, 69\n"
                                   "LABEL velo_mod\n"
                                   "SMALL_BLACK_KNOB     216, 134, 0, 127, 71\n"
                                   "LABEL pm amp\n"
                                   "MEDIUM_BLUE_KNOB     258, 134, 0, 127, 4\n"
                                   "LABEL offset\n"
                                   "CLEAR_SQUARE_BUTTON  300, 134, 0,   1, 90\n"
                                   "LABEL apply offset\n";
const char electric_guitar_string_panel[] = "WIDTH 460\n"
                                            "SMALL_BLACK_KNOB       6,  10, 0, 127, 5\n"
                                            "LABEL s1_decay\n"
                                            "MEDIUM_BLUE_KNOB      48,  10, 0, 127, 6\n"
                                            "LABEL s1_timbre\n"
                                            "SMALL_BLACK_KNOB      90,  10, 0, 127, 7\n"
                                            "LABEL s1_inharm\n"
                                            "SMALL_BLACK_KNOB     132,  10, 0, 127, 8\n"
                                            "LABEL s2_decay\n"
                                            "MEDIUM_BLUE_KNOB     174,  10, 0, 127, 9\n"
                                            "LABEL s2_timbre\n"
                                            "SMALL_BLACK_KNOB     216,  10, 0, 127, 10\n"
                                            "LABEL s2_inharm\n"
                                            "MEDIUM_BLUE_KNOB     258,  10, 0, 127, 18\n"
                                            "LABEL s1/s2\n"
                                            "SMALL_BLACK_KNOB     300,  10, 0, 127, 50\n"
                                            "LABEL coupling\n"
                                            "SMALL_BLACK_KNOB     342,  10, 0, 127, 22\n"
                                            "LABEL switch time\n"
                                            "SMALL_BLACK_KNOB     384,  10, 0, 127, 23\n"
                                            "LABEL mute time\n"
                                            "SMALL_BLACK_KNOB     426,  10, 0, 127, 30\n"
                                            "LABEL Z mute\n"
                                            "SMALL_BLACK_KNOB       6,  72, 0, 127, 40\n"
                                            "LABEL protr\n"
                                            "SMALL_BLACK_KNOB      48,  72, 0, 127, 41\n"
                                            "LABEL stiff\n"
                                            "SMALL_BLACK_KNOB      90,  72, 0, 127, 43\n"
                                            "LABEL damp\n"
                                            "SMALL_BLACK_KNOB     132,  72, 0, 127, 42\n"
                                            "LABEL speed\n"
                                            "SMALL_BLACK_KNOB     174,  72, 0, 127, 45\n"
                                            "LABEL velo\n"
                                            "SMALL_BLACK_KNOB     216,  72, 0, 127, 44\n"
                                            "LABEL velo\n"
                                            "WORD                 254,  64, 0,   1, 0, 1\n"
                                            "DOT                  256,  70, 0,   0, 0\n"
                                            "WORD                 284,  64, 0,   1, 0, 2\n"
                                            "DOT                  282,  70, 0,   0, 0\n"
                                            "WORD                 284,  98, 0,   1, 0, 3\n"
                                            "DOT                  282,  96, 0,   0, 0\n"
                                            "WORD                 254,  98, 0,   1, 0, 4\n"
                                            "DOT                  256,  96, 0,   0, 0\n"
                                            "MINI_CHICKEN_HEAD    258,  72, 0,   3, 39\n"
                                            "LABEL plectrum\n"
                                            "SMALL_BLACK_KNOB     300,  72, 0, 127, 46\n"
                                            "LABEL position\n"
                                            "SMALL_BLACK_KNOB     342,  72, 0, 127, 47\n"
                                            "LABEL soft_hard\n"
                                            "SMALL_BLACK_KNOB     384,  72, 0, 127, 56\n"
                                            "LABEL nut amplitude\n"
                                            "SMALL_BLACK_KNOB     426,  72, 0, 127, 57\n"
                                            "LABEL nut frequency\n"
                                            "SMALL_BLACK_KNOB       6, 134, 0, 127, 66\n"
                                            "LABEL ham amp\n"
                                            "SMALL_BLACK_KNOB      48, 134, 0, 127, 67\n"
                                            "LABEL ham freq\n"
                                            "SMALL_BLACK_KNOB      90, 134, 0, 127, 72\n"
                                            "LABEL pm freq\n"
                                            "SMALL_BLACK_KNOB     132, 134, 0, 127, 68\n"
                                            "LABEL velo_mod\n"
                                            "SMALL_BLACK_KNOB     174, 134, 0, 127, 69\n"
                                            "LABEL velo_mod\n"
                                            "SMALL_BLACK_KNOB     216, 134, 0, 127, 71\n"
                                            "LABEL pm amp\n"
                                            "CLEAR_SQUARE_BUTTON  258, 134, 0,   1, 90\n"
                                            "LABEL apply offset\n";

struct t_string_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    const char* outlets[2];
    ModuleCreator creator;
    const char* panel;
};

const t_string_entry string_entries[] = {
    {"guitar_string",
     "Guitar String",
     R"help({{\b Guitar String} \par C'est une corde de guitare \par} )help",
     {"Output Signal", "Output Compensation Signal"},
     create_guitar_string,
     guitar_string_panel},
    {"electric_guitar_string",
     "Electric Guitar String",
     R"help({{\b Electric Guitar String} \par C'est une corde de guitare electric \par} )help",
     {"Output +", "Output -"},
     create_electric_guitar_string,
     electric_guitar_string_panel},
};

void register_entry(QELCategoryFill* category, const t_string_entry& entry)
{
    QELModuleTypeFill* type = category->addModuleType(entry.type_name);
    if (type == nullptr)
        return;
    type->setTexts(entry.display_name, entry.display_name, entry.help);
    type->setCreator(entry.creator);
    for (const char* inlet : string_inlets)
        type->addInlet(inlet);
    for (const char* outlet : entry.outlets)
        type->addOutlet(outlet);
    add_rate_and_buffer_arguments(type);
    type->addIntParameter("Semiton offset/C3", 0, -20, 4, 1);
    if (entry.panel != nullptr)
        type->setPanelLayout(entry.panel);
}
// The magnetic pickup: one input, one output and four own creation fields.
void register_pick_up(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {1, "Symmetry", "Set the symetry"},
        {2, "Distance", "Set the tine-coil distance"},
        {3, "Amp In", "Set the input amplification"},
        {7, "Amp Out", "Set the output amplification"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Signal"};
    static const t_type_float_argument arguments[] = {
        {"Symetry", 0.0f, -2.0f, 2.0f},
        {"Distance (m)", 1.0f, 0.1f, 2.0f},
        {"Input gain", 1.0f, 0.1f, 10.0f},
        {"Output gain", 1.0f, 0.1f, 10.0f},
    };
    fill_type_entry(
        category,
        {"pick_up", "Pickup", nullptr,
         R"help({{\b Pickup} \par This module simulates the magnetic pickup coils of electric guitars and \par electric pianos. The output waveform depends on the position of the pickup \par relative to the object vibrating near it. \par \par {\i Symetry} is the vertical position, between -2 and 2, 0 straight in front \par of the object; {\i Distance} is proportional to the horizontal distance, \par between 0.1 and 2. {\i Ampin} and {\i ampout} set the gains of the amplifiers \par at the input and the output. \par \par One input, any oscillating signal, and one output. \par} )help",
         messages, inlets, outlets, arguments, pick_up_panel, create_pick_up});
}
// The electric string's pickups: the two bridge waves in, the selected pickups out, the string's pitch as a
// semitone argument.
void register_guitar_pickup(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("guitar_pickup");
    if (type == nullptr)
        return;
    type->addMessage(65535, "On/Off", "Set module on/off");
    type->addMessage(4, "Cutoff frequency", "Set Cutoff Frequency");
    type->addMessage(10, "Q factor", "Set the Q factor");
    type->setTexts("Guitar Pickup", "Guitar Pickup",
                   R"help({{\b Guitar Pickup} \par This is a Guitar Pickup resonant lowpass. \par} )help");
    type->addInlet("Input Signal +");
    type->addInlet("Input Signal -");
    type->addOutlet("Output Signal");
    add_rate_and_buffer_arguments(type);
    type->addIntParameter("Semiton offset/C3", 0, -20, 4, 1);
    type->setPanelLayout(guitar_pickup_panel);
    type->setCreator(create_guitar_pickup);
}
// The body reverberation: one input, left and right out, the reverberator's six messages.
void register_soundboard(QELCategoryFill* category)
{
    static const t_type_message messages[] = {
        {1, "Room size", "Set the room size"},
        {2, "Decay", "Set the decay time"},
        {3, "Low Freq Damp", "Set the decay time at low frequencies"},
        {4, "High freq Damp", "Set the high frequency decay time"},
        {5, "Diffusion", "Set the diffusion"},
        {6, "Mix", "Set the ratio of Dry and Wet signal"},
    };
    static const char* const inlets[] = {"Input Signal"};
    static const char* const outlets[] = {"Output Left Signal", "Output Right Signal"};
    const char* const reverberator_lines = std::strchr(reverberator_panel, '\n') + 1;
    const std::string panel = std::string("WIDTH 200\n") + reverberator_lines + soundboard_spread_lines;
    fill_type_entry(category, {"soundboard",
                               "Soundboard",
                               nullptr,
                               R"help({{\b Soundboard} \par Toute douce. \par} )help",
                               messages,
                               inlets,
                               outlets,
                               {},
                               panel.c_str(),
                               create_soundboard});
}
// The acoustic guitar's body: the string and six compensation signals in, one output.
void register_guitar_soundboard(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("guitar_soundboard");
    if (type == nullptr)
        return;
    type->addMessage(1, "Soundboard size", "Set guitar soundboard size");
    type->addMessage(4, "Plate Decay", "Set the plate decay time");
    type->setTexts("Guitar Soundboard", "Guitar Soundboard",
                   R"help({{\b Guitar Soundboard} \par C'est le Guitar Soundboard pour Dalvo \par} )help");
    type->addInlet("Input Signal");
    for (int k = 1; k <= 6; ++k)
    {
        const std::string inlet = "Input Compensation Signal #" + std::to_string(k);
        type->addInlet(inlet.c_str());
    }
    type->addOutlet("Output Signal");
    add_rate_and_buffer_arguments(type);
    const std::string panel =
        std::string("WIDTH 248\n") + reverberator_size_scale + guitar_soundboard_controls;
    type->setPanelLayout(panel.c_str());
    type->setCreator(create_guitar_soundboard);
}
// One organ key: gate and pitch in, the wheel's tone out, the footages as buttons.
void register_tone_wheel(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("tone_wheel");
    if (type == nullptr)
        return;
    type->addMessage(1, "Fine", "Set the fine frequency offset");
    type->addMessage(4, "Wave Type", "Set the Tone Wheel waveform");
    type->addMessage(3, "Switch Quality", "Set the quality of the note switch");
    const char* const footages[9] = {"16'", "5' 1/3", "8'", "4'", "2' 2/3", "2'", "1' 2/3", "1' 1/3", "1'"};
    for (int k = 0; k < 9; ++k)
    {
        const std::string help = std::string("Set tone wheel to ") + footages[k];
        type->addMessage(10 + k, footages[k], help.c_str());
    }
    type->setTexts(
        "Tone Wheel", "Tone Wheel",
        R"help({{\b Tone Wheel} \par This module builds combo organs. It follows the tone wheel of a classic \par electromechanical organ, but also gives tone colours from flute-like to \par reed-like sounds. \par \par Two inputs, a gate and a pitch signal (1 V/octave), and one output, the \par tone wheel's signal. \par} )help");
    type->addInlet("Gate Signal");
    type->addInlet("Pitch Signal");
    type->addOutlet("Output Signal");
    add_rate_and_buffer_arguments(type);
    type->setPanelLayout(tone_wheel_panel);
    type->setCreator(create_tone_wheel);
}
} // namespace

void register_string_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    for (const t_string_entry& entry : string_entries)
        register_entry(category, entry);
    register_pick_up(category);
    register_guitar_pickup(category);
    register_soundboard(category);
    register_guitar_soundboard(category);
}

void register_string_generator_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Generators");
    register_string_exciter_types(category);
    register_tone_wheel(category);
}

void register_string_resonator_types(QELTypeRepositoryFill* registry)
{
    QELModuleTypeFill* type = registry->addCategory("Resonators")->addModuleType("fork");
    if (type == nullptr)
        return;
    type->setTexts("Fork", "Fork", R"help({{\b Fork}  \par Quillon only...\par} )help");
    for (const char* inlet : {"input damper signal", "input force signal", "input pitch signal",
                              "input fine pitch signal", "input noise pitch signal"})
        type->addInlet(inlet);
    type->addOutlet("output signal");
    add_rate_and_buffer_arguments(type);
    type->setFlag9();
    type->setCreator(create_fork);
}
