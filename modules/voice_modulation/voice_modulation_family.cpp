/*
 * Collects the family's modules into one constant record, which offers them by three routes:
 * functions that register a type themselves, creators found by name, and rows for modules written
 * as classes. The tables are static and reach other code only through that record.
 */
#include "modules/voice_modulation/voice_modulation_family.h"

#include "modular/records/class_module_bridge.h"
#include "modules/voice_modulation/delay_fade_envelope.h"
#include "modules/voice_modulation/direct_sync_lfo.h"
#include "modules/voice_modulation/modulation_matrix.h"
#include "modules/voice_modulation/param_proxy.h"
#include "modules/voice_modulation/sync_lfo.h"
#include "modules/voice_modulation/vn_stereo_lfo.h"
#include "modules/voice_modulation/zv_sync_lfo.h"
#include "modules/voice_modulation/zv_vadsr2.h"
#include "modules/voice_modulation/zv_voltage_vibrato.h"

static const t_type_step voice_modulation_steps[] = {
    {"Generators", register_sync_lfo_type},
    {"Effects", register_zv_voltage_vibrato_type},
};

// This type is listed by name and creator alone, with no category beside it.
static const t_named_creator voice_modulation_creators[] = {
    {"zv_sync_lfo", create_zv_sync_lfo},
};

constexpr const char* custom = lua_synth_custom_category;
// The stereo LFO is the only row with a category of its own and a catalogue entry; the others
// share the custom category. The second text describes the creation arguments, empty when there
// are none.
static const t_class_module_type voice_modulation_classes[] = {
    class_module_row<DirectDelayFadeEnvelope>("DirectDelayFadeEnvelope", "", custom),
    class_module_row<DirectParamProxy>("DirectParamProxy", "", custom),
    class_module_row<DirectSyncLFO>("DirectSyncLFO", "", custom),
    class_module_row<DirectModulationMatrixModule>("DirectModulationMatrixModule", "%d %d", custom),
    class_module_row<VnStereoLfoModule>("VnStereoLfoModule", "", "Generators", &vn_stereo_lfo_entry),
    class_module_row<ZvVadsr2Module>("ZvVadsr2Module", "", custom),
};

const t_module_family voice_modulation_family = {"voice_modulation", voice_modulation_steps,
                                                 voice_modulation_creators, voice_modulation_classes};
