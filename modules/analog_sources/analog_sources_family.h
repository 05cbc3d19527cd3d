// The analog sources family's record: envelopes, LFO and simple sources, the band-limited VCO, the comb
// filter and the portamento, with their registrations, as the engine learns them through the catalogue.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family analog_sources_family;
