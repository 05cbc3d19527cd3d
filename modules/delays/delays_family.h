// The delays family: the feedback, static, synced and micro delays, the stereo chorus and flanger driven by
// an outside modulation signal, the two-head pitch shifter and the three-band equaliser module.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family delays_family;
