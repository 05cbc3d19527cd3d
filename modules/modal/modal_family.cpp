#include "modules/modal/modal_family.h"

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

const t_module_family modal_family = {"modal", {}, {}, modal_classes};
