#include "modules/sequencer/sequencer_family.h"

// The classes of this family are not built yet: their rows have no creator and are never registered.
static const t_class_module_type sequencer_classes[] = {
    {"repeating_gate_signal", "RepeatingGateSignal", 0, 1, "", lua_synth_custom_category, nullptr},
};

const t_module_family sequencer_family = {"sequencer", {}, {}, sequencer_classes};
