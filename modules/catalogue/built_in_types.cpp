#include "modules/catalogue/built_in_types.h"

#include <mutex>

#define MODULE_FAMILY(name) extern const t_module_family name##_family;
#include "modules/catalogue/family_list.h"
#undef MODULE_FAMILY

static const t_module_family* const families[] = {
#define MODULE_FAMILY(name) &name##_family,
#include "modules/catalogue/family_list.h"
#undef MODULE_FAMILY
};

static const char* const in_out_subcategories[] = {"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"};

static const t_type_category categories[] = {
    {"Default", {}},
    {"Generators", {}},
    {"Resonators", {}},
    {"Filters", {}},
    {"Envelopes", {}},
    {"Effects", {}},
    {"In/Out", in_out_subcategories},
    {"Logic", {}},
    {"Sequencers", {}},
    {"Mixers", {}},
    {"Routing", {}},
};

// What the Lua synth adds to its own registry, in this order.
static const char* const extra_types[] = {
    "zv_sync_lfo",
    "zv_noise",
    "transport",
    "stereo_audio_out",
    "stereo_audio_in",
    "brastle_custom_lfo",
    "hollin_filter",
    "hollin_stereo_crossfade",
    "hollin_gain",
    "hollin_modulation_hub",
    "brastle_stereo_amp",
    "brastle_noise_source",
    "brastle_pitch_module",
    "scaler_module",
    "brastle_midi_modulation_source",
    "res_2_input_mod",
    "res_mixer",
    "brastle_stereo_volume",
    "dalvo_eq",
    "dalvo_string_mixer",
    "dalvo_slow_rms",
    "dalvo_side_chain_mixer",
    "dalvo_tone_modulation_amount",
    "mallet_noise_source",
    "DirectModulationMatrixModule",
    "mallet_pitch_modulator",
    "mallet_post_polyphony_mixer",
    "stereo_volume_with_side_chain",
    "repeating_gate_signal",
    "mallet_qn4",
    "electric_piano",
    "tremolo_with_wave_mix",
    "quillon_tremolo",
    "dist_waveshaper_with_tone",
    "sync_phaser",
    "direct_sync_lfo",
    "direct_delay_fade_envelope",
    "auto_wah_minus_20_db",
    "smooth_stereo_selector",
    "zv_vadsr2",
    "multichannel_audio_in",
    "passthrough",
    "level_rms",
    "zv_amp_tw3",
    "string_machine",
    "qel_st_compressor",
    "mixer_with_gain_3",
    "mixer_with_gain_4",
    "midi_raw_input",
    "midi_raw_to_clean",
    "midi_to_cv_basic",
    "midi_polyphony_manager",
    "direct_midi_to_cv_basic",
    "one_sample_pitch_wheel_source",
    "midi_channel_selector",
    "midi_damper_pedal",
    "midi_all_notes_off",
    "midi_all_sound_off",
    "midi_prepared_input",
    "honest_polyvkey",
    "direct_param_proxy",
};

static const t_type_catalogue built_in_catalogue = {categories, families, extra_types};

const t_type_catalogue& built_in_type_catalogue()
{
    return built_in_catalogue;
}

void install_built_in_types()
{
    static std::once_flag installed;
    std::call_once(installed, [] { install_type_catalogue(built_in_catalogue); });
}
