// The "Effects" entry of the multi-effect slot: texts, ports, messages and editor panel.
#pragma once

struct QELTypeRepositoryFill;

void register_multi_effect_types(QELTypeRepositoryFill* registry);
