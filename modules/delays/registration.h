// The delays family's entries under "Effects".
#pragma once

class QELTypeRepositoryFill;

void register_delay_effect_types(QELTypeRepositoryFill* registry);
