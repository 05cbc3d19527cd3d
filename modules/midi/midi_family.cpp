/*
 * Gathers what the MIDI modules offer the rest of the program into one constant record,
 * midi_family. Three tables feed it: a named step that runs register_midi_io_types, creators
 * listed by module name, and rows that tie a class to its name. No module is built here; the
 * tables only hold functions and class rows to be called later.
 */
#include "modules/midi/midi_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/midi/controller_sources.h"
#include "modules/midi/midi_filters.h"
#include "modules/midi/midi_registration.h"
#include "modules/midi/midi_to_cv.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyphony_manager.h"
#include "modules/midi/polyvkey.h"

static const t_type_step midi_steps[] = {
    {"In/Out", register_midi_io_types},
};

// Apart from honest_polyvkey, each name here also has a row with the same creator in the type
// table of register_midi_io_types, so a renamed module has to change in both.
static const t_named_creator midi_creators[] = {
    {"honest_polyvkey", create_honest_polyvkey},
    {"polyvkey", create_polyvkey},
    {"polykey", create_polykey},
    {"zv_polyvkey", create_zv_polyvkey},
    {"itpolyvkey", create_itpolyvkey},
    {"keyboard", create_keyboard},
    {"vkeyboard", create_vkeyboard},
    {"damper", create_damper},
    {"mod_wheel", create_mod_wheel},
    {"breath_ctrl", create_breath_ctrl},
    {"pitch_wheel", create_pitch_wheel},
    {"after_touch", create_after_touch},
};

constexpr const char* custom = lua_synth_custom_category;
// The string is the class's own name, not its typeName such as midi_damper_pedal, and the compiler
// cannot check it against the template argument.
static const t_class_module_type midi_classes[] = {
    class_module_row<DirectMidiToCvBasicModule>("DirectMidiToCvBasicModule", "", custom),
    class_module_row<MidiAllNotesOff>("MidiAllNotesOff", "", custom),
    class_module_row<MidiAllSoundOff>("MidiAllSoundOff", "", custom),
    class_module_row<MidiChannelSelector>("MidiChannelSelector", "", custom),
    class_module_row<MidiDamperPedal>("MidiDamperPedal", "", custom),
    class_module_row<MidiPolyphonyManagerModule>("MidiPolyphonyManagerModule", "", custom),
    class_module_row<MidiPreparedInput>("MidiPreparedInput", "", custom),
    class_module_row<MidiRawInputModule>("MidiRawInputModule", "", custom),
    class_module_row<MidiRawToCleanModule>("MidiRawToCleanModule", "", custom),
    class_module_row<MidiToCvBasicModule>("MidiToCvBasicModule", "", custom),
    class_module_row<OneSamplePitchWheelSource>("OneSamplePitchWheelSource", "", custom),
};

const t_module_family midi_family = {"midi", midi_steps, midi_creators, midi_classes};
