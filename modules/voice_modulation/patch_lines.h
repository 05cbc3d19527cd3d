// The patch-text lines of this family's plain-record modules: integer settings written as the name padded
// to a fixed field and the number, parameter objects as the name, three blanks and the value text, and the
// reader of the "name value" pairs of a block. Numbers are written and read the same in every locale.
#pragma once

#include <iosfwd>
#include <string>

class Parameter;

// The name filled with blanks to 21 characters, then the number.
void write_padded_setting(std::ostream& out, const char* indent, const char* name, int value);
// The parameter's name, "   ", its value text.
void write_parameter_line(std::ostream& out, const char* indent, const Parameter& parameter);
// Reads the next "name value" pair of the block; false at the block's "}" (consumed) or the stream's end.
bool read_block_pair(std::istream& in, std::string& name, std::string& value);
