#include "modules/amp/registration.h"

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"
#include "modular/type_registry.h"
#include "modules/amp/gtr_amp.h"
#include "modules/amp/guitar_amplifier.h"
#include "modules/amp/guitar_cabinet.h"
#include "modules/amp/tone_stack.h"

namespace
{
const char* const tone_stack_panel = "WIDTH 210\n"
                                     "MINI_ROUNDED_BUTTON  180, -11, 0,   3, 65535        \n"
                                     "MEDIUM_BLUE_KNOB      10,   6, 0, 127, 1           \n"
                                     "LABEL Low\n"
                                     "MEDIUM_BLUE_KNOB      75,   6, 0, 127, 24          \n"
                                     "LABEL Mid\n"
                                     "MEDIUM_BLUE_KNOB     140,   6, 0, 127, 12          \n"
                                     "LABEL High\n";

const char* const guitar_amplifier_panel = "WIDTH 340\n"
                                           "MINI_ROUNDED_BUTTON  310, -11, 0,   3, 65535        \n"
                                           "TEXT_DROP_DOWN        10,   6, 0,   5, 1, 70       \n"
                                           "LABEL channel\n"
                                           "CLEAR_RECTANGULAR_BUTTON 90, 6, 0,  2, 2            \n"
                                           "LABEL bite\n"
                                           "MEDIUM_BLUE_KNOB      10,  40, 0, 127, 3, 1        \n"
                                           "LABEL drive\n"
                                           "MEDIUM_BLUE_KNOB      50,  40, 0, 127, 4, 1        \n"
                                           "LABEL punch\n"
                                           "MEDIUM_BLUE_KNOB      90,  40, 0, 127, 5, 1        \n"
                                           "LABEL level\n"
                                           "MEDIUM_BLUE_KNOB     130,  40, 0, 127, 6, 1        \n"
                                           "LABEL drive\n"
                                           "MEDIUM_BLUE_KNOB     170,  40, 0, 127, 7, 1        \n"
                                           "LABEL growl\n"
                                           "MEDIUM_BLUE_KNOB     210,  40, 0, 127, 8, 1        \n"
                                           "LABEL level\n"
                                           "MEDIUM_BLUE_KNOB     250,  40, 0, 127, 9, 1        \n"
                                           "LABEL low\n"
                                           "MEDIUM_BLUE_KNOB     290,  40, 0, 127, 10, 1       \n"
                                           "LABEL high\n";

const char* const guitar_cabinet_panel = "WIDTH 50\n"
                                         "CLEAR_RECTANGULAR_BUTTON   5,   6, 0,   2, 65535  \n"
                                         "LABEL on\n"
                                         "MEDIUM_BLUE_KNOB           5,  40, 0, 127, 1, 1   \n"
                                         "LABEL Air\n";

const char* const gtr_amp_panel = "WIDTH 210\n"
                                  "MINI_ROUNDED_BUTTON  180, -11, 0,   3, 65535        \n"
                                  "MEDIUM_BLUE_KNOB      10,   6, 0, 127, 1           \n"
                                  "LABEL Low\n"
                                  "MEDIUM_BLUE_KNOB      75,   6, 0, 127, 24          \n"
                                  "LABEL Mid\n"
                                  "MEDIUM_BLUE_KNOB     140,   6, 0, 127, 12          \n"
                                  "LABEL High\n"
                                  "MINI_ROUNDED_BUTTON    5,  50, 0,   3, 46          \n"
                                  "LABEL Tone_On\n"
                                  "MEDIUM_BLUE_KNOB      10,  70, 0, 127, 40          \n"
                                  "LABEL Spkr_Low\n"
                                  "MEDIUM_BLUE_KNOB      75,  70, 0, 127, 42          \n"
                                  "LABEL Spkr_High\n"
                                  "SMALL_BLACK_KNOB     145,  75, 0, 127, 44          \n"
                                  "LABEL Q\n"
                                  "MINI_ROUNDED_BUTTON    5, 115, 0,   3, 48          \n"
                                  "LABEL Tone_On\n"
                                  "MEDIUM_BLUE_KNOB      10, 130, 0, 127, 30          \n"
                                  "LABEL Amp\n";

const t_type_message tone_messages[] = {
    {65535, "On/Off", "Set module on/off"},
    {1, "Cutoff frequency", "Set Cutoff Frequency"},
};

const t_type_message amplifier_messages[] = {
    {65535, "On/off", "Turn the module on or off"},
    {1, "Channel", "Choose the channel"},
    {2, "Ch1 Bite", "Channel 1 Bite"},
    {3, "Ch1 Drive", "Channel 1 Drive"},
    {4, "Ch1 Punch", "Channel 1 Punch"},
    {5, "Ch1 Level", "Channel 1 Level"},
    {6, "Ch2 Drive", "Channel 2 Drive"},
    {7, "Ch2 Punch", "Channel 2 Punch"},
    {8, "Ch2 Level", "Channel 2 Level"},
    {9, "Low", "Low Eq"},
    {10, "High", "High Eq"},
};

const t_type_message cabinet_messages[] = {
    {65535, "On/off", "Turn the module on or off"},
    {1, "Air", "Amount of early reflections"},
};

const char* const input_signal[] = {"Input Signal"};
const char* const output_signal[] = {"Output Signal"};
const char* const audio_input[] = {"Audio Input"};
const char* const audio_output[] = {"Audio Output"};

// The engine's two creation arguments and no others.
const t_type_entry entries[] = {
    {"tone_stack",
     "tone_stack",
     nullptr,
     "{{\\b tone_stack}  \\par This is a Guitar Preamp Tone Stack (Fender) \\par} ",
     tone_messages,
     input_signal,
     output_signal,
     {},
     tone_stack_panel,
     create_tone_stack},
    {GuitarAmplifierModule::typeName,
     "Guitar Amplifier",
     nullptr,
     "{{\\b Guitar Amplifier}  \\par Two-channel guitar amplifier. \\par} ",
     amplifier_messages,
     audio_input,
     audio_output,
     {},
     guitar_amplifier_panel,
     create_class_module<GuitarAmplifierModule>},
    {GuitarCabinetModule::typeName,
     "Guitar Cabinet",
     nullptr,
     "{{\\b Guitar Cabinet}  \\par Simple, 1-speaker guitar cabinet. \\par} ",
     cabinet_messages,
     audio_input,
     audio_output,
     {},
     guitar_cabinet_panel,
     create_class_module<GuitarCabinetModule>},
    {"gtr_amp",
     "Gtr Amp",
     nullptr,
     "{{\\b Gtr Amp}  \\par This is a Guitar Preamp Tone Stack (Fender) followed by a speaker. \\par} ",
     tone_messages,
     input_signal,
     output_signal,
     {},
     gtr_amp_panel,
     create_gtr_amp},
};
} // namespace

void register_amp_effect_types(QELTypeRepositoryFill* registry)
{
    QELCategoryFill* category = registry->addCategory("Effects");
    if (category == nullptr)
        return;
    for (const t_type_entry& entry : entries)
        fill_type_entry(category, entry);
}
