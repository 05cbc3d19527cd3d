#include "modules/distortion/distortion_family.h"

#include "modular/class_module_bridge.h"
#include "modules/distortion/dist_waveshaper.h"

constexpr const char* custom = lua_synth_custom_category;
static const t_class_module_type distortion_classes[] = {
    class_module_row<DistWaveshaperModule>("DistWaveshaperModule", "", "Effects"),
    class_module_row<DistWaveshaperWithToneModule>("DistWaveshaperWithToneModule", "", custom),
};

const t_module_family distortion_family = {"distortion", {}, {}, distortion_classes};
