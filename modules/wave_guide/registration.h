// The wave-guide family's entries: `tube`, `tube4` and `spring_reverb` under "Resonators", the tube
// reverb `reverb` under "Effects", the wind instruments `flute_resonator` and `organ` under "Generators".
#pragma once

class QELTypeRepositoryFill;

void register_wave_guide_resonator_types(QELTypeRepositoryFill* registry);
void register_wave_guide_effect_types(QELTypeRepositoryFill* registry);
void register_wave_guide_generator_types(QELTypeRepositoryFill* registry);
