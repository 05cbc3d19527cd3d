// The state text that every step sequencer shares: the keyed form's state keys ("current_state" to
// "patterns"), the first state words of the older positional form, and the loop that tells the two forms
// apart and reads a block up to and including its "}".
#pragma once

#include <iosfwd>

#include "modules/sequencer/sequencer_core.h"

// Reads one pattern line into a slot; slots past the 32 patterns read and drop the line.
using t_pattern_line_reader = bool (*)(t_module* record, std::istream& in, int slot);
// Handles one key, reading its value (and what follows it) itself; false for a key it does not know.
using t_state_key_reader = bool (*)(t_module* record, const char* key, std::istream& in);
// Reads the whole positional sequence once; false when the block or the stream ended within it.
using t_positional_reader = bool (*)(t_module* record, std::istream& in);

// The nine state keys and "patterns 32"; the pattern lines are the caller's.
void write_sequencer_state_keys(const t_sequencer& play, std::ostream& out, const char* indent);
bool load_sequencer_state_key(t_module* record, const char* key, std::istream& in,
                              t_pattern_line_reader read_line);
// current_state, clock_source, tempo_coarse, tempo_fine, swing, play_mode, current_pattern, get_pattern; the
// words after them differ by type.
bool read_positional_state(t_module* record, std::istream& in);

// A first word that begins with a digit means the positional form. Keys neither form knows are dropped with
// one value word.
void load_sequencer_text(t_module* record, std::istream& in, t_state_key_reader read_key,
                         t_positional_reader read_positional);
// Drops the words left in the block and takes its "}".
void skip_to_block_end(std::istream& in);
