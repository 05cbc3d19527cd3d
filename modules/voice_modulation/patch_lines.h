// The patch-text lines of this family's plain-record modules: integer settings written as the name padded
// to a fixed field and the number, parameter objects as the name, three blanks and the value text, and how
// the "name value" pairs of a block are read. Numbers are written and read the same in every locale.
#pragma once

#include <iosfwd>
#include <string>

#include "modular/records/record_helpers.h"

class Parameter;

// Integer settings: the name filled with blanks to this many characters, then the number.
constexpr int setting_field_width = 21;

// The name filled with blanks to setting_field_width characters, then the number.
void write_padded_setting(std::ostream& out, const char* indent, const char* name, int value);
// The parameter's name, "   ", its value text.
void write_parameter_line(std::ostream& out, const char* indent, const Parameter& parameter);
// The words of this family's blocks: a longer word is read in pieces of 128 characters.
constexpr t_word_reading block_words{false, 128, false};
