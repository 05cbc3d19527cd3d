// The family's entries in the "Effects" category: `tone_stack`, `guitar_amplifier`, `guitar_cabinet` and
// `gtr_amp`.
#pragma once

class QELTypeRepositoryFill;

void register_amp_effect_types(QELTypeRepositoryFill* registry);
