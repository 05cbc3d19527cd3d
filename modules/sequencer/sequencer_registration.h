// The category "Sequencers": the seven step sequencers with their texts, ports, the two creation arguments,
// the seven transport messages, their panel layouts and their creators.
#pragma once

class QELTypeRepositoryFill;

void register_sequencer_types(QELTypeRepositoryFill* registry);
