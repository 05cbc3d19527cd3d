// Bank state: the module presets of module types that keep such state, in the block layout of patch text
// without versions. A block's header is the type and instance name, its body the module's save_bank output
// followed by the blocks of its exported children. Reading hands every block to the one record given (and
// its voices); that record's load_bank slot reads the body up to and including its "}".
#pragma once

#include <iosfwd>

#include "modular/records/module.h"

// As write_patch, with bank headers and the save_bank slot; the argument goes to every save_bank. Answers 0.
int write_bank_state(t_module* first, std::ostream& out, const char* indent, int argument);
int read_bank_state(t_module* record, std::istream& in, int argument);
// write_bank_state from the top; nothing for a null stream.
int synth_write_bank_state(t_module* record, std::ostream* out, int argument);
