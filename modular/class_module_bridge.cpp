/*
 * Links t_module records to the C++ objects behind them and holds the table of class-based module
 * types. The wrappers take a record, fetch its object and call into it; the readers take the rate,
 * the remaining fields and the name from creation text. The table starts without creators, and
 * class_module_set_creator fills them in row by row, so a type looked up before its binding has a
 * null creator. Lookups by index and by name return pointers into that single table, which lasts
 * for the whole run.
 */
#include "modular/class_module_bridge.h"

#include <cstring>
#include <locale>

#include "modular/creation_line.h"

void wrap_process_idle(t_module* record, int frames)
{
    class_module_object(record)->processBlock(frames, false);
}

// A null record is ignored, so nothing is looked up or run for it. Otherwise the deferred call
// gets both the object and its record.
void class_module_run_deferred_call(t_module* record)
{
    if (record != nullptr)
        StandardModule::runDeferredCall(class_module_object(record), record);
}

// Returns the rate and loads the text after it into fields, from which the caller reads its own
// arguments. The rate is returned even when the line did not parse, so the caller has to test the
// stream to notice a bad line.
uint32_t class_module_read_rate(const char* creation_line, std::istringstream& fields)
{
    const CreationLine line(creation_line);
    // The classic locale keeps the point as decimal separator, so "0.5" reads as one number
    // whatever the global locale is.
    fields.imbue(std::locale::classic());
    fields.str(line.rest());
    // A bad line is passed on as a failed stream: later reads with >> then fail as well. It is set
    // after str(), which replaces the text but leaves the state flags alone, so the stream should
    // arrive without old errors.
    if (!line.ok())
        fields.setstate(std::ios::failbit);
    return line.classRate();
}

// Takes one word, up to the next white space. If there is none, the record gets an empty name
// instead of keeping its former one.
void class_module_read_name(t_module* record, std::istream& line)
{
    std::string name;
    line >> name;
    module_set_name(record, line ? name.c_str() : "");
}

// Shared by the rows that have neither a category of their own, such as "Effects", nor a null one.
static const char custom_category[] = "Lua Synth Custom Modules";

// Every class-based type of the library, by type name; a row gets its creator when its family binds it.
static t_class_module_type class_module_types[] = {
    {"brastle_custom_lfo", "BrastleCustomLfoModule", 3, 1, "", custom_category, nullptr},
    {"brastle_midi_modulation_source", "BrastleMidiModulationSource", 1, 3, "", custom_category, nullptr},
    {"brastle_noise_source", "BrastleNoiseSource", 4, 1, "", custom_category, nullptr},
    {"brastle_pitch_module", "BrastlePitchModule", 4, 1, "", custom_category, nullptr},
    {"brastle_stereo_amp", "BrastleStereoAmp", 3, 2, "", custom_category, nullptr},
    {"brastle_stereo_volume", "BrastleStereoVolumeModule", 2, 2, "", custom_category, nullptr},
    {"dalvo_eq", "DalvoEq", 1, 1, "", custom_category, nullptr},
    {"dalvo_side_chain_mixer", "DalvoStereoSideChainMixer", 4, 2, "%f", custom_category, nullptr},
    {"dalvo_slow_rms", "DalvoSlowRms", 1, 0, "", custom_category, nullptr},
    {"dalvo_string_mixer", "DalvoStringMixer", 6, 1, "", custom_category, nullptr},
    {"dalvo_tone_modulation_amount", "DalvoZVToneModulationAmount", 7, 6, "", custom_category, nullptr},
    {"direct_delay_fade_envelope", "DirectDelayFadeEnvelope", 11, 11, "", custom_category, nullptr},
    {"direct_midi_to_cv_basic", "DirectMidiToCvBasicModule", 1, 5, "", custom_category, nullptr},
    {"direct_param_proxy", "DirectParamProxy", 1, 0, "", custom_category, nullptr},
    {"direct_sync_lfo", "DirectSyncLFO", 3, 1, "", custom_category, nullptr},
    {"DirectModulationMatrixModule", "DirectModulationMatrixModule", 0, 0, "%d %d", custom_category, nullptr},
    {"dist_waveshaper", "DistWaveshaperModule", 1, 1, "", "Effects", nullptr},
    {"dist_waveshaper_with_tone", "DistWaveshaperWithToneModule", 1, 1, "", custom_category, nullptr},
    {"effect_eq_3", "EffectEq3", 1, 1, "", nullptr, nullptr},
    {"eq_band", "EqBand", 1, 1, "", "Effects", nullptr},
    {"guitar_amplifier", "GuitarAmplifierModule", 1, 1, "", "Effects", nullptr},
    {"guitar_cabinet", "GuitarCabinetModule", 1, 2, "", "Effects", nullptr},
    {"hollin_filter", "HollinFilter", 1, 1, "", custom_category, nullptr},
    {"hollin_gain", "HollinGain", 1, 1, "", custom_category, nullptr},
    {"hollin_modulation_hub", "HollinModulationHub", 2, 3, "", custom_category, nullptr},
    {"hollin_stereo_crossfade", "HollinStereoCrossfade", 2, 2, "", custom_category, nullptr},
    {"level_rms", "LevelModule", 1, 0, "%d", custom_category, nullptr},
    {"magic_eq", "MagicEq", 1, 1, "", "Effects", nullptr},
    {"mallet_noise_source", "MalletNoiseSource", 5, 1, "", custom_category, nullptr},
    {"mallet_pitch_modulator", "MalletPitchModulator", 5, 4, "", custom_category, nullptr},
    {"mallet_post_polyphony_mixer", "MalletPostPolyphonyMixer", 3, 2, "", custom_category, nullptr},
    {"micro_delay", "MicroDelay", 1, 1, "", "Effects", nullptr},
    {"midi_all_notes_off", "MidiAllNotesOff", 1, 1, "", custom_category, nullptr},
    {"midi_all_sound_off", "MidiAllSoundOff", 1, 1, "", custom_category, nullptr},
    {"midi_channel_selector", "MidiChannelSelector", 1, 1, "", custom_category, nullptr},
    {"midi_damper_pedal", "MidiDamperPedal", 1, 1, "", custom_category, nullptr},
    {"midi_polyphony_manager", "MidiPolyphonyManagerModule", 1, 128, "", custom_category, nullptr},
    {"midi_prepared_input", "MidiPreparedInput", 0, 1, "", custom_category, nullptr},
    {"midi_raw_input", "MidiRawInputModule", 0, 1, "", custom_category, nullptr},
    {"midi_raw_to_clean", "MidiRawToCleanModule", 1, 1, "", custom_category, nullptr},
    {"midi_to_cv_basic", "MidiToCvBasicModule", 1, 5, "", custom_category, nullptr},
    {"mixer_with_gain_3", "MixerWithGain3", 3, 1, "", custom_category, nullptr},
    {"mixer_with_gain_4", "MixerWithGain4", 4, 1, "", custom_category, nullptr},
    {"multi_effect", "MultiEffectModuleBase", 2, 2, "", "Effects", nullptr},
    {"multichannel_audio_in", "MultichannelAudioIn", 0, 16, "", custom_category, nullptr},
    {"one_sample_pitch_wheel_source", "OneSamplePitchWheelSource", 1, 1, "", custom_category, nullptr},
    {"qel_dsp_interface_module", "QelDSPInterfaceModule", 16, 3, "", nullptr, nullptr},
    {"repeating_gate_signal", "RepeatingGateSignal", 0, 1, "", custom_category, nullptr},
    {"res_2_input_mod", "Res2InputModModule", 2, 1, "", custom_category, nullptr},
    {"res_mixer", "ResMixerModule", 5, 2, "", custom_category, nullptr},
    {"scaler_module", "ScalerModule", 1, 1, "%f %f", custom_category, nullptr},
    {"smooth_stereo_selector", "SmoothStereoSelector", 20, 2, "", custom_category, nullptr},
    {"stereo_volume_with_side_chain", "StereoVolumeWithSideChain", 4, 2, "", custom_category, nullptr},
    {"vn_stereo_lfo", "VnStereoLfoModule", 0, 2, "", "Generators", nullptr},
    {"zv_vadsr2", "ZvVadsr2Module", 2, 3, "", custom_category, nullptr},
};

// Worked out from the array itself, so adding a row needs no change here.
size_t class_module_type_count()
{
    return sizeof class_module_types / sizeof class_module_types[0];
}

// An index at or past the end gives null, so a caller can step upwards from 0 until it gets null.
const t_class_module_type* class_module_type_at(size_t index)
{
    return index < class_module_type_count() ? &class_module_types[index] : nullptr;
}

// Compares whole names, case included, in table order, and the first match wins: a second row with
// the same name would never be found. The row returned is writable, which is why this stays
// private to the file and find_class_module_type hands out a const pointer.
static t_class_module_type* row_named(const char* type_name)
{
    if (type_name == nullptr)
        return nullptr;
    for (t_class_module_type& row : class_module_types)
        if (strcmp(row.type_name, type_name) == 0)
            return &row;
    return nullptr;
}

const t_class_module_type* find_class_module_type(const char* type_name)
{
    return row_named(type_name);
}

// Binds a creator only if the caller's input and output counts agree with the row. For "eq_band",
// 1 and 1 are accepted, while 1 and 2 return false and leave the row as it was. An unknown or null
// name also returns false, so callers should check the result.
bool class_module_set_creator(const char* type_name, int input_count, int output_count, ModuleCreator creator)
{
    t_class_module_type* row = row_named(type_name);
    // The null test has to come first, as the count checks read through the row.
    if (row == nullptr || row->input_count != input_count || row->output_count != output_count)
        return false;
    // Pointers handed out earlier see the new creator at once, since they point at this same row.
    // A second successful call replaces the first creator.
    row->creator = creator;
    return true;
}
