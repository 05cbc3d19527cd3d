// The distortion family's record: the waveshaping distortions, the multi-type distortion and the
// multi-effect's three-band equaliser. The amplifier family links this one for its filter stages and shapers.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family distortion_family;
