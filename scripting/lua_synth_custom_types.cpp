#include "scripting/lua_synth_custom_types.h"

#include <cstring>

#include "modular/class_module_bridge.h"

static const char custom_category_name[] = "Lua Synth Custom Modules";

namespace
{
// One extra type: a plain-record type carries its own creator slot, a class-based one (plain false) takes
// its creator and port counts from the class-module bridge.
struct CustomType
{
    const char* name;
    bool plain;
    ModuleCreator creator;
};
} // namespace

// The order of registration.
static CustomType custom_types[] = {
    {"zv_sync_lfo", true, nullptr},
    {"zv_noise", true, nullptr},
    {"transport", true, nullptr},
    {"stereo_audio_out", true, nullptr},
    {"stereo_audio_in", true, nullptr},
    {"brastle_custom_lfo", false, nullptr},
    {"hollin_filter", false, nullptr},
    {"hollin_stereo_crossfade", false, nullptr},
    {"hollin_gain", false, nullptr},
    {"hollin_modulation_hub", false, nullptr},
    {"brastle_stereo_amp", false, nullptr},
    {"brastle_noise_source", false, nullptr},
    {"brastle_pitch_module", false, nullptr},
    {"scaler_module", false, nullptr},
    {"brastle_midi_modulation_source", false, nullptr},
    {"res_2_input_mod", false, nullptr},
    {"res_mixer", false, nullptr},
    {"brastle_stereo_volume", false, nullptr},
    {"dalvo_eq", false, nullptr},
    {"dalvo_string_mixer", false, nullptr},
    {"dalvo_slow_rms", false, nullptr},
    {"dalvo_side_chain_mixer", false, nullptr},
    {"dalvo_tone_modulation_amount", false, nullptr},
    {"mallet_noise_source", false, nullptr},
    {"DirectModulationMatrixModule", false, nullptr},
    {"mallet_pitch_modulator", false, nullptr},
    {"mallet_post_polyphony_mixer", false, nullptr},
    {"stereo_volume_with_side_chain", false, nullptr},
    {"repeating_gate_signal", false, nullptr},
    {"mallet_qn4", true, nullptr},
    {"electric_piano", true, nullptr},
    {"tremolo_with_wave_mix", true, nullptr},
    {"quillon_tremolo", true, nullptr},
    {"dist_waveshaper_with_tone", false, nullptr},
    {"sync_phaser", true, nullptr},
    {"direct_sync_lfo", false, nullptr},
    {"direct_delay_fade_envelope", false, nullptr},
    {"auto_wah_minus_20_db", true, nullptr},
    {"smooth_stereo_selector", false, nullptr},
    {"zv_vadsr2", false, nullptr},
    {"multichannel_audio_in", false, nullptr},
    {"passthrough", true, nullptr},
    {"level_rms", false, nullptr},
    {"zv_amp_tw3", true, nullptr},
    {"string_machine", true, nullptr},
    {"qel_st_compressor", true, nullptr},
    {"mixer_with_gain_3", false, nullptr},
    {"mixer_with_gain_4", false, nullptr},
    {"midi_raw_input", false, nullptr},
    {"midi_raw_to_clean", false, nullptr},
    {"midi_to_cv_basic", false, nullptr},
    {"midi_polyphony_manager", false, nullptr},
    {"direct_midi_to_cv_basic", false, nullptr},
    {"one_sample_pitch_wheel_source", false, nullptr},
    {"midi_channel_selector", false, nullptr},
    {"midi_damper_pedal", false, nullptr},
    {"midi_all_notes_off", false, nullptr},
    {"midi_all_sound_off", false, nullptr},
    {"midi_prepared_input", false, nullptr},
    {"honest_polyvkey", true, nullptr},
    {"direct_param_proxy", false, nullptr},
};

bool lua_synth_set_custom_creator(const char* typeName, ModuleCreator creator)
{
    for (CustomType& type : custom_types)
    {
        if (type.plain && typeName != nullptr && strcmp(type.name, typeName) == 0)
        {
            type.creator = creator;
            return true;
        }
    }
    return false;
}

static void add_ports(QELModuleTypeFill* type, int inputs, int outputs)
{
    for (int k = 0; k < inputs; ++k)
        type->addInlet("In");
    for (int k = 0; k < outputs; ++k)
        type->addOutlet("Out");
}

static void register_custom_type(QELCategoryFill* category, const CustomType& custom)
{
    const t_class_module_type* row = custom.plain ? nullptr : find_class_module_type(custom.name);
    const ModuleCreator creator = row != nullptr ? row->creator : custom.creator;
    if (creator == nullptr)
        return;
    QELModuleTypeFill* type = category->addModuleType(custom.name);
    if (type == nullptr)
        return;
    type->setTexts(custom.name, custom.name, "Extra module");
    type->setCreator(creator);
    if (row != nullptr)
        add_ports(type, row->input_count, row->output_count);
}

void register_lua_synth_custom_types(QELTypeRepositoryFill* registry)
{
    if (registry == nullptr)
        return;
    for (const CustomType& custom : custom_types)
    {
        if (QELCategoryFill* category = registry->addCategory(custom_category_name))
            register_custom_type(category, custom);
    }
}
