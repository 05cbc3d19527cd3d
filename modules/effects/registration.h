// The family's entries in the "Effects" category: `eq_band` and `magic_eq`. `dalvo_eq` reaches scripts
// through the Lua synth's own list.
#pragma once

class QELTypeRepositoryFill;

void register_equaliser_effect_types(QELTypeRepositoryFill* registry);
