/*
 * Gives a type catalogue the one record that files the example types.
 */
#pragma once

#include "modular/registry/type_registration.h"

extern const t_module_family examples_family;
