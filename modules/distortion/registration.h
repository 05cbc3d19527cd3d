// The family's entries in the "Effects" category: `distortion` and `dist_waveshaper`. The tone variant
// of the waveshaper reaches scripts through the Lua synth's own list; `effect_eq_3` has no entry.
#pragma once

class QELTypeRepositoryFill;

void register_distortion_effect_types(QELTypeRepositoryFill* registry);
