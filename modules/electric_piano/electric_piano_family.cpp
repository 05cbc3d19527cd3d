#include "modules/electric_piano/electric_piano_family.h"

#include "modules/electric_piano/electric_piano.h"

// The voice has no catalogue entry: the Lua synth lists it among its extra types and finds it here by name.
static const t_named_creator electric_piano_creators[] = {
    {"electric_piano", create_electric_piano},
};

const t_module_family electric_piano_family = {"electric_piano", {}, electric_piano_creators, {}};
