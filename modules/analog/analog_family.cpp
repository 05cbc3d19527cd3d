#include "modules/analog/analog_family.h"

#include "modular/class_module_bridge.h"
#include "modular/time_saver.h"
#include "modules/analog/audio_io.h"
#include "modules/analog/level_meter.h"
#include "modules/analog/logic_gates.h"
#include "modules/analog/time_saver_analyzer.h"

static const t_type_step analog_steps[] = {
    {"Envelopes", register_rms_type},
    {"In/Out", register_level_type},
    {"Logic", register_logic_types},
};

static const t_named_creator analog_creators[] = {
    {"audio_in", create_audio_in},
    {"audio_out", create_audio_send},
    {"level", create_level},
    {"stereo_audio_out", create_stereo_audio_out},
    {"stereo_audio_in", create_stereo_audio_in},
    {"passthrough", create_passthrough},
    {time_saver_analyzer_type_name, create_cpu_time_saver_analyzer},
};

// The rows without a creator are the classes this family has not built yet.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type analog_classes[] = {
    class_module_row<LevelModule>("LevelModule", "%d", custom),
    {"mixer_with_gain_3", "MixerWithGain3", 3, 1, "", custom, nullptr},
    {"mixer_with_gain_4", "MixerWithGain4", 4, 1, "", custom, nullptr},
    class_module_row<MultichannelAudioIn>("MultichannelAudioIn", "", custom),
    {"scaler_module", "ScalerModule", 1, 1, "%f %f", custom, nullptr},
    {"smooth_stereo_selector", "SmoothStereoSelector", 20, 2, "", custom, nullptr},
    {"stereo_volume_with_side_chain", "StereoVolumeWithSideChain", 4, 2, "", custom, nullptr},
};

const t_module_family analog_family = {"analog", analog_steps, analog_creators, analog_classes};
