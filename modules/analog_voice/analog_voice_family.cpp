#include "modules/analog_voice/analog_voice_family.h"

#include "modules/analog_voice/zv_amp.h"
#include "modules/analog_voice/zv_multimode_filter.h"
#include "modules/analog_voice/zv_noise.h"
#include "modules/analog_voice/zv_vadsr.h"
#include "modules/analog_voice/zv_vco.h"

static const t_type_step analog_voice_steps[] = {
    {"Generators", register_zv_vco_type},
    {"Filters", register_zv_multimode_filter_type},
    {"Envelopes", register_zv_amp_type},
    {"Envelopes", register_zv_vadsr_type},
};

static const t_named_creator analog_voice_creators[] = {
    {"zv_noise", create_zv_noise},
    {"zv_amp_tw3", create_zv_amp_tw3},
};

// The rows without a creator are the classes this family has not built yet.
constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type analog_voice_classes[] = {
    {"direct_delay_fade_envelope", "DirectDelayFadeEnvelope", 11, 11, "", custom, nullptr},
    {"direct_param_proxy", "DirectParamProxy", 1, 0, "", custom, nullptr},
    {"direct_sync_lfo", "DirectSyncLFO", 3, 1, "", custom, nullptr},
    {"DirectModulationMatrixModule", "DirectModulationMatrixModule", 0, 0, "%d %d", custom, nullptr},
    {"vn_stereo_lfo", "VnStereoLfoModule", 0, 2, "", "Generators", nullptr},
    {"zv_vadsr2", "ZvVadsr2Module", 2, 3, "", custom, nullptr},
};

const t_module_family analog_voice_family = {"analog_voice", analog_voice_steps, analog_voice_creators,
                                             analog_voice_classes};
