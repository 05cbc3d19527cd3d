#include "modules/strings/registration.h"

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

namespace
{
const char* const string_inlets[] = {"Input Palm Mute Signal",       "Input Left Hand Mute Signal",
                                     "Input Right Hand Trig Signal", "Input Left Hand Trig Signal",
                                     "Input Fret Pitch Signal",      "Input Pitch Modultation Signal",
                                     "Input Velocity Signal"};

struct t_string_entry
{
    const char* type_name;
    const char* display_name;
    const char* help;
    const char* outlets[2];
    ModuleCreator creator;
};

const t_string_entry string_entries[] = {
    {"guitar_string",
     "Guitar String",
     R"help({{\b Guitar String} \par C'est une corde de guitare \par} )help",
     {"Output Signal", "Output Compensation Signal"},
     create_guitar_string},
    {"electric_guitar_string",
     "Electric Guitar String",
     R"help({{\b Electric Guitar String} \par C'est une corde de guitare electric \par} )help",
     {"Output +", "Output -"},
     create_electric_guitar_string},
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
}
// The magnetic pickup: one input, one output and four own creation fields.
void register_pick_up(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("pick_up");
    if (type == nullptr)
        return;
    type->addMessage(1, "Symmetry", "Set the symetry");
    type->addMessage(2, "Distance", "Set the tine-coil distance");
    type->addMessage(3, "Amp In", "Set the input amplification");
    type->addMessage(7, "Amp Out", "Set the output amplification");
    type->setTexts(
        "Pickup", "Pickup",
        R"help({{\b Pickup} \par This module simulates the magnetic pickup coils of electric guitars and \par electric pianos. The output waveform depends on the position of the pickup \par relative to the object vibrating near it. \par \par {\i Symetry} is the vertical position, between -2 and 2, 0 straight in front \par of the object; {\i Distance} is proportional to the horizontal distance, \par between 0.1 and 2. {\i Ampin} and {\i ampout} set the gains of the amplifiers \par at the input and the output. \par \par One input, any oscillating signal, and one output. \par} )help");
    type->addInlet("Input Signal");
    type->addOutlet("Output Signal");
    add_rate_and_buffer_arguments(type);
    type->addFloatParameter("Symetry", 0.0f, -2.0f, 2.0f, 1);
    type->addFloatParameter("Distance (m)", 1.0f, 0.1f, 2.0f, 1);
    type->addFloatParameter("Input gain", 1.0f, 0.1f, 10.0f, 1);
    type->addFloatParameter("Output gain", 1.0f, 0.1f, 10.0f, 1);
    type->setCreator(create_pick_up);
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
    type->setCreator(create_guitar_pickup);
}
// The body reverberation: one input, left and right out, the reverberator's six messages.
void register_soundboard(QELCategoryFill* category)
{
    QELModuleTypeFill* type = category->addModuleType("soundboard");
    if (type == nullptr)
        return;
    type->addMessage(1, "Room size", "Set the room size");
    type->addMessage(2, "Decay", "Set the decay time");
    type->addMessage(3, "Low Freq Damp", "Set the decay time at low frequencies");
    type->addMessage(4, "High freq Damp", "Set the high frequency decay time");
    type->addMessage(5, "Diffusion", "Set the diffusion");
    type->addMessage(6, "Mix", "Set the ratio of Dry and Wet signal");
    type->setTexts("Soundboard", "Soundboard", R"help({{\b Soundboard} \par Toute douce. \par} )help");
    type->addInlet("Input Signal");
    type->addOutlet("Output Left Signal");
    type->addOutlet("Output Right Signal");
    add_rate_and_buffer_arguments(type);
    type->setCreator(create_soundboard);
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
