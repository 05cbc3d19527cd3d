/*
 * Gathers the registration data of the modal modules into one constant, modal_family. It takes a
 * name and three tables: labels paired with registering functions, type names paired with creator
 * functions, and rows made from module classes. The tables only refer to functions and classes
 * that the included headers declare, so a new entry needs its header here as well as its row.
 */
#include "modules/modal/modal_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/brastle_custom_lfo.h"
#include "modules/modal/brastle_midi_modulation_source.h"
#include "modules/modal/brastle_noise_source.h"
#include "modules/modal/brastle_pitch_module.h"
#include "modules/modal/brastle_stereo_amp.h"
#include "modules/modal/brastle_stereo_volume.h"
#include "modules/modal/hollin_filter.h"
#include "modules/modal/hollin_gain.h"
#include "modules/modal/hollin_modulation_hub.h"
#include "modules/modal/hollin_stereo_crossfade.h"
#include "modules/modal/mallet.h"
#include "modules/modal/mallet_noise_source.h"
#include "modules/modal/mallet_pitch_modulator.h"
#include "modules/modal/mallet_post_polyphony_mixer.h"
#include "modules/modal/modal_registration.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"
#include "modules/modal/res_2_input_mod.h"
#include "modules/modal/res_mixer.h"

static const t_type_step modal_steps[] = {
    {"Generators", register_mallet_generator_types},
    {"Resonators", register_modal_resonator_types},
};

// The names string, beam, marimba, membrane and plate stand once for the struck form and once,
// with the prefix bowed_, for the bowed form. Each form has a creator of its own, so an object
// that is to exist in both needs two rows.
static const t_named_creator modal_creators[] = {
    {"multi_mode", create_multi_mode},
    {"string", create_struck_string},
    {"beam", create_struck_beam},
    {"marimba", create_struck_marimba},
    {"membrane", create_struck_membrane},
    {"plate", create_struck_plate},
    {"bowed_multi_mode", create_bowed_multi_mode},
    {"bowed_string", create_bowed_string},
    {"bowed_beam", create_bowed_beam},
    {"bowed_marimba", create_bowed_marimba},
    {"bowed_membrane", create_bowed_membrane},
    {"bowed_plate", create_bowed_plate},
    {"noise_mallet", create_noise_mallet},
    {"mallet", create_mallet},
    {"mallet_qn4", create_mallet_qn4},
};

constexpr const char* custom = lua_synth_custom_category;
// The compiler checks the class given as template argument but not that the text beside it
// matches, so the two must be kept in step by hand. The text is not the class's typeName either:
// the row MalletPitchModulator belongs to a class whose typeName is mallet_pitch_modulator.
static const t_class_module_type modal_classes[] = {
    class_module_row<BrastleCustomLfoModule>("BrastleCustomLfoModule", "", custom),
    class_module_row<BrastleMidiModulationSource>("BrastleMidiModulationSource", "", custom),
    class_module_row<BrastleNoiseSource>("BrastleNoiseSource", "", custom),
    class_module_row<BrastlePitchModule>("BrastlePitchModule", "", custom),
    class_module_row<BrastleStereoAmp>("BrastleStereoAmp", "", custom),
    class_module_row<BrastleStereoVolumeModule>("BrastleStereoVolumeModule", "", custom),
    class_module_row<HollinFilter>("HollinFilter", "", custom),
    class_module_row<HollinGain>("HollinGain", "", custom),
    class_module_row<HollinModulationHub>("HollinModulationHub", "", custom),
    class_module_row<HollinStereoCrossfade>("HollinStereoCrossfade", "", custom),
    class_module_row<MalletNoiseSource>("MalletNoiseSource", "", custom),
    class_module_row<MalletPitchModulator>("MalletPitchModulator", "", custom),
    class_module_row<MalletPostPolyphonyMixer>("MalletPostPolyphonyMixer", "", custom),
    class_module_row<Res2InputModModule>("Res2InputModModule", "", custom),
    class_module_row<ResMixerModule>("ResMixerModule", "", custom),
};

// Stands last because its initialiser names the three tables above. A const at namespace scope can
// be reached from other source files only if an extern declaration comes before it.
const t_module_family modal_family = {"modal", modal_steps, modal_creators, modal_classes};
