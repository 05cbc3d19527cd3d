#include "modules/studio/studio_family.h"

#include "modules/studio/qel_big_eq.h"
#include "modules/studio/registration.h"

static const t_type_step studio_steps[] = {
    {"Effects", register_studio_effect_types},
};

static const t_named_creator studio_creators[] = {
    {"qel_big_eq", create_qel_big_eq},
};

const t_module_family studio_family = {"studio", studio_steps, studio_creators, {}};
