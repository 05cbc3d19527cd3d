// The registry entries of the modal family's plain types: the struck and bowed objects and their mode banks
// under "Resonators", the two mallets under "Generators".
#pragma once

class QELTypeRepositoryFill;

void register_modal_resonator_types(QELTypeRepositoryFill* registry);
void register_mallet_generator_types(QELTypeRepositoryFill* registry);
