#include "modular/graph/engine_family.h"

#include "modular/graph/synth_wrapper_module.h"
#include "modular/records/class_module_bridge.h"

// The rows without a creator are the classes the engine has not built yet.
static const t_class_module_type engine_classes[] = {
    class_module_row<QelDSPInterfaceModule>("QelDSPInterfaceModule", "", nullptr),
};

const t_module_family engine_family = {"engine", {}, {}, engine_classes};
