// The studio family's entries under "Effects".
#pragma once

class QELTypeRepositoryFill;

void register_studio_effect_types(QELTypeRepositoryFill* registry);
