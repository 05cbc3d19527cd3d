// The family's entry in the "Effects" category: the stereo effect slot `multi_effect`.
#pragma once

class QELTypeRepositoryFill;

void register_multi_effect_type(QELTypeRepositoryFill* registry);
