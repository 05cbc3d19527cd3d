// The category "Sequencers": the seven step sequencers with their texts, ports, the two creation arguments,
// the seven transport messages, their panel layouts and their creators.
#pragma once

#include <string>

class QELTypeRepositoryFill;

void register_sequencer_types(QELTypeRepositoryFill* registry);

// The panel layout text handed to a type's description (which keeps none); empty for other names.
std::string sequencer_panel_layout(const char* type_name);
