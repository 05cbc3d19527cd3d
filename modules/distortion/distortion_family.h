// The distortion family's record: the smoothed filter stages, the waveshapers and oversamplers, the
// waveshaping distortions, the multi-type distortion and the multi-effect's three-band equaliser.
#pragma once

#include "modular/type_registration.h"

extern const t_module_family distortion_family;
