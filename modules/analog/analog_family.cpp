/*
 * Describes the analog family as data: constant tables pair names with registration functions and
 * record creators, and list the class modules. No function is called through them here; that is
 * left to the reader of analog_family.
 */
#include "modules/analog/analog_family.h"

#include "modular/graph/time_saver.h"
#include "modular/records/class_module_bridge.h"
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

constexpr const char* custom = lua_synth_custom_category;
// These two are C++ classes, so their rows are made from the class type instead of naming a
// creator function.
static const t_class_module_type analog_classes[] = {
    class_module_row<LevelModule>("LevelModule", "%d", custom),
    class_module_row<MultichannelAudioIn>("MultichannelAudioIn", "", custom),
};

// The tables above are local to this file and reach the outside through this object.
const t_module_family analog_family = {"analog", analog_steps, analog_creators, analog_classes};
