#include "modules/midi/midi_family.h"

#include "modules/midi/midi_registration.h"
#include "modules/midi/controller_sources.h"
#include "modules/midi/mono_keyboards.h"
#include "modules/midi/poly_keyboards.h"
#include "modules/midi/polyvkey.h"

static const t_type_step midi_steps[] = {
    {"In/Out", register_midi_io_types},
};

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

// The rows without a creator are the classes this family has not built yet.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type midi_classes[] = {
    {"direct_midi_to_cv_basic", "DirectMidiToCvBasicModule", 1, 5, "", custom, nullptr},
    {"midi_all_notes_off", "MidiAllNotesOff", 1, 1, "", custom, nullptr},
    {"midi_all_sound_off", "MidiAllSoundOff", 1, 1, "", custom, nullptr},
    {"midi_channel_selector", "MidiChannelSelector", 1, 1, "", custom, nullptr},
    {"midi_damper_pedal", "MidiDamperPedal", 1, 1, "", custom, nullptr},
    {"midi_polyphony_manager", "MidiPolyphonyManagerModule", 1, 128, "", custom, nullptr},
    {"midi_prepared_input", "MidiPreparedInput", 0, 1, "", custom, nullptr},
    {"midi_raw_input", "MidiRawInputModule", 0, 1, "", custom, nullptr},
    {"midi_raw_to_clean", "MidiRawToCleanModule", 1, 1, "", custom, nullptr},
    {"midi_to_cv_basic", "MidiToCvBasicModule", 1, 5, "", custom, nullptr},
    {"one_sample_pitch_wheel_source", "OneSamplePitchWheelSource", 1, 1, "", custom, nullptr},
};

const t_module_family midi_family = {"midi", midi_steps, midi_creators, midi_classes};
