// The distortion family's record: the waveshaping distortions, the multi-type distortion and the
// multi-effect's three-band equaliser. Their filter stages and shapers are shared DSP (modular/dsp).
#pragma once

#include "modular/type_registration.h"

extern const t_module_family distortion_family;
