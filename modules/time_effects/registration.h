// The registry entries of the time-based effects under "Effects".
#pragma once

class QELTypeRepositoryFill;

void register_time_effect_types(QELTypeRepositoryFill* registry);

// The tremolo's help text; the voltage vibrato's entry shows it too.
extern const char tremolo_help[];
