#include "modules/midi/midi_registration.h"

#include "modular/type_registry.h"
#include "modules/midi/polyvkey.h"

namespace
{
const char zv_polyvkey_help[] =
    R"help({{\b ZV Polyvkey} \par This module reads a MIDI keyboard connected to a given {\i MIDI channel }and )help"
    R"help(\par plays it on several voices.  It must be combined with a {\b Polymixer} module; the )help"
    R"help(\par number of voices is a parameter.  For each voice, the first output is the gate )help"
    R"help(\par (0 Volt with no key, 1 Volt with a key), the second the note signal at 1 Volt per )help"
    R"help(\par octave with middle C (C3) at 0 Volt, and the third follows the velocity, shaped by )help"
    R"help(\par the {\i velocity } knob.  The {\i stretch } and {\i error } knobs stretch octaves and add a )help"
    R"help(\par random error to the pitch.  The pitch wheel range is at most 2 Volts, and the MIDI )help"
    R"help(\par channel is a parameter. \par} )help";

void add_stretch_error_velocity_messages(QELModuleTypeFill* type)
{
    type->addMessage(2, "Stretch", "Stretches octaves");
    type->addMessage(3, "Error", "Adds a random error to the pitch");
    type->addMessage(4, "Velocity", "Makes the velocity curve sharper");
}

// The creation arguments of the polyphonic keyboards.
void add_polyphonic_keyboard_arguments(QELModuleTypeFill* type)
{
    type->addIntParameter("Sampling Rate", 44100, 4000, 44100, 0);
    type->addIntParameter("New MIDI Channel Handling", 1, 0, 4096, 0);
    type->addFloatParameter("Pitch Wheel Range", 1.0f, -2.0f, 2.0f, 1);
    type->addIntParameter("MIDI Channel", 0, 0, 16, 1);
    type->addIntParameter("Number of Voices", 2, 2, 32, 1);
}

void add_voice_outputs(QELModuleTypeFill* type)
{
    type->addOutlet("Output Gate Signal");
    type->addOutlet("Output Pitch Signal");
    type->addOutlet("Output Velocity Signal");
}

void register_zv_polyvkey(QELCategoryFill* midi)
{
    QELModuleTypeFill* type = midi->addModuleType("zv_polyvkey");
    if (type == nullptr)
        return;
    add_stretch_error_velocity_messages(type);
    type->addMessage(5, "Mono/Poly", "Switches keyboard between monophonic and polyphonic mode");
    type->setTexts("ZV Polyvkey", "ZV Polyvkey", zv_polyvkey_help);
    type->addInlet("Input Sync Signal");
    add_voice_outputs(type);
    add_polyphonic_keyboard_arguments(type);
    type->markPolyphonicKeyboard();
    type->setCreator(create_zv_polyvkey);
}
} // namespace

void register_midi_io_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    QELCategoryFill* category = registry->addCategory("In/Out");
    if (category == nullptr)
        return;
    if (QELCategoryFill* midi = category->addSubcategory("MIDI"))
        register_zv_polyvkey(midi);
}
