// The studio family: the maker-prefixed equalisers, limiter, compressors, choruses and flanger, which share
// one way of ramping their parameters at control ticks, and the plain `compressor`.
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family studio_family;
