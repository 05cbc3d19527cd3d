#include "modules/amp/amp_family.h"

// The classes of this family are not built yet: their rows have no creator and are never registered.
static const t_class_module_type amp_classes[] = {
    {"guitar_amplifier", "GuitarAmplifierModule", 1, 1, "", "Effects", nullptr},
    {"guitar_cabinet", "GuitarCabinetModule", 1, 2, "", "Effects", nullptr},
};

const t_module_family amp_family = {"amp", {}, {}, amp_classes};
