/*
 * Builds the catalogue record from constant tables and hands it to the registry code. The family
 * list is expanded twice, once to declare each family's record and once to collect the addresses,
 * while the order tables are attached to their categories by the category table.
 * `install_built_in_types` must run before any of the three fill functions, since they work from
 * the installed catalogue rather than from the tables here.
 */
#include "modules/catalogue/built_in_types.h"

#include <mutex>

// The first expansion turns a line such as MODULE_FAMILY(delays) into a declaration of
// `delays_family`, so the array below can take its address without including that family's header.
// The macro is undefined after each expansion because the next one gives it another meaning.
#define MODULE_FAMILY(name) extern const t_module_family name##_family;
#include "modules/catalogue/family_list.h"
#undef MODULE_FAMILY

// The same line now becomes `&delays_family,`, so both expansions stay in step and the array runs
// in list order. Only addresses are stored, which are constants: the array is ready before any
// code runs, whatever the order in which the families' own records are initialised.
static const t_module_family* const families[] = {
#define MODULE_FAMILY(name) &name##_family,
#include "modules/catalogue/family_list.h"
#undef MODULE_FAMILY
};

// Used by the "In/Out" entry of the category table, the one category there with subcategories.
static const char* const in_out_subcategories[] = {"MIDI", "Inputs", "Outputs", "Sync", "Inlets", "Outlets"};

// Where several families file under one category, the category's own order decides where each type stands.
static const char* const generator_order[] = {
    "constant",     "lfo",    "sync_lfo",        "zv_vco", "vn_stereo_lfo", "plectre",
    "noise_mallet", "mallet", "noise_damper",    "vco",    "tone_wheel",    "vcs",
    "brass",        "noise",  "flute_resonator", "organ",  "vn_mallet",     "qel_mallet",
};

// The position in the array is the information here, as in the other order tables: moving a name
// moves the type within its category.
static const char* const resonator_order[] = {
    "tube",
    "tube4",
    "spring_reverb",
    "multi_mode",
    "fork",
    "string",
    "beam",
    "marimba",
    "membrane",
    "plate",
    "bowed_multi_mode",
    "bowed_string",
    "bowed_beam",
    "bowed_marimba",
    "bowed_membrane",
    "bowed_plate",
    "vn_resonator",
    "vn_reso_brastle",
    "qel_resonator",
};

static const char* const filter_order[] = {
    "vlowpass2", "vhighpass2", "vlowpass4", "zv_multimode_filter", "bandpass2", "lowpass1",
    "lowpass2",  "sbandpass2", "highpass1", "vbandpass2",          "comb",
};

static const char* const envelope_order[] = {
    "volume", "slider",   "knob",  "zv_amp", "lin_gain", "gain", "gain2", "gain3",      "gain4",
    "adsr",   "zv_vadsr", "vadsr", "adar",   "vadar",    "rms",  "pr",    "portamento", "vca",
};

static const char* const effect_order[] = {
    "distortion",
    "eq_3band",
    "guitar_pickup",
    "dist_waveshaper",
    "tone_stack",
    "repeater",
    "reverb",
    "compressor",
    "qel_compressor",
    "qel_st_compressor",
    "qel_equalizer",
    "qel_big_eq",
    "qel_limiter",
    "panpot",
    "tremolo",
    "zv_voltage_vibrato",
    "wah",
    "auto_wah",
    "multi_effect",
    "guitar_amplifier",
    "guitar_cabinet",
    "delay",
    "static_delay",
    "micro_delay",
    "sync_delay",
    "sync_ping_pong_delay",
    "divider",
    "shifter",
    "pick_up",
    "eq_band",
    "magic_eq",
    "phaser",
    "flanger",
    "stereo_chorus",
    "zv_sync_chorus",
    "qel_flanger",
    "qel_chorus",
    "qel_stereo_chorus",
    "qel_stst_chorus",
    "gtr_amp",
    "hold",
    "holder",
    "inverter",
    "reverberator",
    "soundboard",
    "guitar_soundboard",
    "guitar_string",
    "electric_guitar_string",
};

// Each entry holds the category's name, its subcategories and its type order; empty braces mean
// that it has none. The three fill functions below pass "Generators", "Envelopes" and "Effects" as
// text, so renaming one of these entries means changing the matching call as well.
static const t_type_category categories[] = {
    {"Default", {}, {}},
    {"Generators", {}, generator_order},
    {"Resonators", {}, resonator_order},
    {"Filters", {}, filter_order},
    {"Envelopes", {}, envelope_order},
    {"Effects", {}, effect_order},
    {"In/Out", in_out_subcategories, {}},
    {"Logic", {}, {}},
    {"Sequencers", {}, {}},
    {"Mixers", {}, {}},
    {"Routing", {}, {}},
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

// Gathers the tables above in the order categories, families, extra types. It has static storage,
// so the reference handed out below stays valid for the whole run.
static const t_type_catalogue built_in_catalogue = {categories, families, extra_types};

// Gives the same record that `install_built_in_types` installs, and can be read whether or not the
// installation has happened.
const t_type_catalogue& built_in_type_catalogue()
{
    return built_in_catalogue;
}

// The registry is the caller's and is only added to. This fill and the two below differ in nothing
// but the category name they pass.
void register_generator_types(QELTypeRepositoryFill* registry)
{
    fill_built_in_category(registry, "Generators");
}

void register_envelope_types(QELTypeRepositoryFill* registry)
{
    fill_built_in_category(registry, "Envelopes");
}

void register_effect_types(QELTypeRepositoryFill* registry)
{
    fill_built_in_category(registry, "Effects");
}

void install_built_in_types()
{
    // The flag is shared by all callers, so repeated calls do nothing more. A thread that arrives
    // during the first call waits until that call has finished, and so returns with the catalogue
    // in place. If the installation throws, the flag stays unset and the next call tries again.
    static std::once_flag installed;
    std::call_once(installed, [] { install_type_catalogue(built_in_catalogue); });
}
