/*
 * Ties the studio types together as one family, joining the step that registers their descriptions
 * with the table that maps type names to creators.
 */
#include "modules/studio/studio_family.h"

#include "modules/studio/compressor.h"
#include "modules/studio/qel_big_eq.h"
#include "modules/studio/qel_choruses.h"
#include "modules/studio/qel_compressors.h"
#include "modules/studio/qel_equalizer.h"
#include "modules/studio/qel_flanger.h"
#include "modules/studio/qel_limiter.h"
#include "modules/studio/registration.h"

static const t_type_step studio_steps[] = {
    {"Effects", register_studio_effect_types},
};

// Holds the same ten names and creators as the entries in registration.cpp; a new type needs a
// line in both places.
static const t_named_creator studio_creators[] = {
    {"compressor", create_compressor},
    {"qel_compressor", create_qel_compressor},
    {"qel_st_compressor", create_qel_st_compressor},
    {"qel_equalizer", create_qel_equalizer},
    {"qel_big_eq", create_qel_big_eq},
    {"qel_limiter", create_qel_limiter},
    {"qel_flanger", create_qel_flanger},
    {"qel_chorus", create_qel_chorus},
    {"qel_stereo_chorus", create_qel_stereo_chorus},
    {"qel_stst_chorus", create_qel_stst_chorus},
};

const t_module_family studio_family = {"studio", studio_steps, studio_creators, {}};
