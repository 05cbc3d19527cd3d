/*
 * Adds a fixed table of extra module types to a registry under one category. Each row is looked up
 * by name, in the class-module bridge or among the installed creators, and becomes a module type
 * with its texts, its creator and, when it came from the bridge, its ports. A row without a
 * creator is skipped silently, so the bridge entries and installed creators have to be in place
 * before registration runs.
 */
#include "scripting/lua_synth_custom_types.h"

#include <cstring>

#include "modular/class_module_bridge.h"
#include "modular/type_registration.h"

static const char custom_category_name[] = "Lua Synth Custom Modules";

namespace
{
// One extra type: a plain-record type takes the creator the program installed under its name, a
// class-based one (plain false) its creator and port counts from the class-module bridge.
struct CustomType
{
    const char* name;
    bool plain;
};
} // namespace

// The order of registration.
static const CustomType custom_types[] = {
    {"zv_sync_lfo", true},
    {"zv_noise", true},
    {"transport", true},
    {"stereo_audio_out", true},
    {"stereo_audio_in", true},
    {"brastle_custom_lfo", false},
    {"hollin_filter", false},
    {"hollin_stereo_crossfade", false},
    {"hollin_gain", false},
    {"hollin_modulation_hub", false},
    {"brastle_stereo_amp", false},
    {"brastle_noise_source", false},
    {"brastle_pitch_module", false},
    {"scaler_module", false},
    {"brastle_midi_modulation_source", false},
    {"res_2_input_mod", false},
    {"res_mixer", false},
    {"brastle_stereo_volume", false},
    {"dalvo_eq", false},
    {"dalvo_string_mixer", false},
    {"dalvo_slow_rms", false},
    {"dalvo_side_chain_mixer", false},
    {"dalvo_tone_modulation_amount", false},
    {"mallet_noise_source", false},
    {"DirectModulationMatrixModule", false},
    {"mallet_pitch_modulator", false},
    {"mallet_post_polyphony_mixer", false},
    {"stereo_volume_with_side_chain", false},
    {"repeating_gate_signal", false},
    {"mallet_qn4", true},
    {"electric_piano", true},
    {"tremolo_with_wave_mix", true},
    {"quillon_tremolo", true},
    {"dist_waveshaper_with_tone", false},
    {"sync_phaser", true},
    {"direct_sync_lfo", false},
    {"direct_delay_fade_envelope", false},
    {"auto_wah_minus_20_db", true},
    {"smooth_stereo_selector", false},
    {"zv_vadsr2", false},
    {"multichannel_audio_in", false},
    {"passthrough", true},
    {"level_rms", false},
    {"zv_amp_tw3", true},
    {"string_machine", true},
    {"qel_st_compressor", true},
    {"mixer_with_gain_3", false},
    {"mixer_with_gain_4", false},
    {"midi_raw_input", false},
    {"midi_raw_to_clean", false},
    {"midi_to_cv_basic", false},
    {"midi_polyphony_manager", false},
    {"direct_midi_to_cv_basic", false},
    {"one_sample_pitch_wheel_source", false},
    {"midi_channel_selector", false},
    {"midi_damper_pedal", false},
    {"midi_all_notes_off", false},
    {"midi_all_sound_off", false},
    {"midi_prepared_input", false},
    {"honest_polyvkey", true},
    {"direct_param_proxy", false},
};

// Ports of one direction share one name, so only their order tells them apart: 2 inputs and 1
// output give "In", "In", "Out". A count of 0 adds none.
static void add_ports(QELModuleTypeFill* type, int inputs, int outputs)
{
    for (int k = 0; k < inputs; ++k)
        type->addInlet("In");
    for (int k = 0; k < outputs; ++k)
        type->addOutlet("Out");
}

static void register_custom_type(QELCategoryFill* category, const CustomType& custom)
{
    // A null row means a plain type or a class-based name the bridge does not hold; both then ask
    // for the installed creator.
    const t_class_module_type* row = custom.plain ? nullptr : find_class_module_type(custom.name);
    const ModuleCreator creator = row != nullptr ? row->creator : installed_extra_module_creator(custom.name);
    // Leaving before `addModuleType` keeps a type that could not be created out of the registry.
    if (creator == nullptr)
        return;
    QELModuleTypeFill* type = category->addModuleType(custom.name);
    if (type == nullptr)
        return;
    type->setTexts(custom.name, custom.name, "Extra module");
    type->setCreator(creator);
    // Port counts come only from a bridge row; a type with an installed creator gets no ports
    // here.
    if (row != nullptr)
        add_ports(type, row->input_count, row->output_count);
}

void register_lua_synth_custom_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    for (const CustomType& custom : custom_types)
    {
        // The category is asked for again for each type; a null answer skips that type and the
        // loop goes on.
        if (QELCategoryFill* category = registry->addCategory(custom_category_name))
            register_custom_type(category, custom);
    }
}
