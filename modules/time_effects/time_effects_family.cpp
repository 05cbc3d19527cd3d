#include "modules/time_effects/time_effects_family.h"

#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/registration.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"

static const t_type_step time_effects_steps[] = {
    {"Effects", register_time_effect_types},
};

static const t_named_creator time_effects_creators[] = {
    {"zv_sync_chorus", create_zv_sync_chorus},
    {"reverberator", create_reverberator},
    {"sync_ping_pong_delay", create_sync_ping_pong_delay},
};

const t_module_family time_effects_family = {"time_effects", time_effects_steps, time_effects_creators, {}};
