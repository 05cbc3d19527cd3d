#include "modules/modal/modal_family.h"

#include "modules/modal/bowed_multi_mode.h"
#include "modules/modal/mallet.h"
#include "modules/modal/modal_registration.h"
#include "modules/modal/multi_mode.h"
#include "modules/modal/noise_mallet.h"

static const t_type_step modal_steps[] = {
    {"Generators", register_mallet_generator_types},
    {"Resonators", register_modal_resonator_types},
};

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

// The classes of this family are not built yet: their rows have no creator and are never registered.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type modal_classes[] = {
    {"brastle_custom_lfo", "BrastleCustomLfoModule", 3, 1, "", custom, nullptr},
    {"brastle_midi_modulation_source", "BrastleMidiModulationSource", 1, 3, "", custom, nullptr},
    {"brastle_noise_source", "BrastleNoiseSource", 4, 1, "", custom, nullptr},
    {"brastle_pitch_module", "BrastlePitchModule", 4, 1, "", custom, nullptr},
    {"brastle_stereo_amp", "BrastleStereoAmp", 3, 2, "", custom, nullptr},
    {"brastle_stereo_volume", "BrastleStereoVolumeModule", 2, 2, "", custom, nullptr},
    {"hollin_filter", "HollinFilter", 1, 1, "", custom, nullptr},
    {"hollin_gain", "HollinGain", 1, 1, "", custom, nullptr},
    {"hollin_modulation_hub", "HollinModulationHub", 2, 3, "", custom, nullptr},
    {"hollin_stereo_crossfade", "HollinStereoCrossfade", 2, 2, "", custom, nullptr},
    {"mallet_noise_source", "MalletNoiseSource", 5, 1, "", custom, nullptr},
    {"mallet_pitch_modulator", "MalletPitchModulator", 5, 4, "", custom, nullptr},
    {"mallet_post_polyphony_mixer", "MalletPostPolyphonyMixer", 3, 2, "", custom, nullptr},
    {"res_2_input_mod", "Res2InputModModule", 2, 1, "", custom, nullptr},
    {"res_mixer", "ResMixerModule", 5, 2, "", custom, nullptr},
};

const t_module_family modal_family = {"modal", modal_steps, modal_creators, modal_classes};
