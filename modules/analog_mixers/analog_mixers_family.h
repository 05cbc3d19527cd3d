// The record of the mixers, switches and selectors family: gains, volume and pan, the summing mixer, the
// on/off switches, selectors, inverter and sample-and-hold, the class-based mixers, scaler and stereo
// selector, and the categories "Default", "Mixers" and "Routing".
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family analog_mixers_family;
