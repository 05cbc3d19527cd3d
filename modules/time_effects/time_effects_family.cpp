/*
 * Ties the family's name to its registration step and to a table of creation functions, giving the
 * module system one constant record through which these types are found by name and built.
 */
#include "modules/time_effects/time_effects_family.h"

#include "modules/time_effects/auto_wah.h"
#include "modules/time_effects/phaser.h"
#include "modules/time_effects/ping_pong_delay.h"
#include "modules/time_effects/registration.h"
#include "modules/time_effects/reverberator.h"
#include "modules/time_effects/sync_chorus.h"
#include "modules/time_effects/tremolo.h"
#include "modules/time_effects/wah.h"

static const t_type_step time_effects_steps[] = {
    {"Effects", register_time_effect_types},
};

// Each string is its function's name without the leading create_; a new type needs a line here and
// its header included above.
static const t_named_creator time_effects_creators[] = {
    {"zv_sync_chorus", create_zv_sync_chorus},
    {"reverberator", create_reverberator},
    {"sync_ping_pong_delay", create_sync_ping_pong_delay},
    {"tremolo", create_tremolo},
    {"quillon_tremolo", create_quillon_tremolo},
    {"tremolo_with_wave_mix", create_tremolo_with_wave_mix},
    {"wah", create_wah},
    {"auto_wah", create_auto_wah},
    {"auto_wah_minus_20_db", create_auto_wah_minus_20_db},
    {"phaser", create_phaser},
    {"sync_phaser", create_sync_phaser},
};

const t_module_family time_effects_family = {"time_effects", time_effects_steps, time_effects_creators, {}};
