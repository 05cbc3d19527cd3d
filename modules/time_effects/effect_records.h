// What the plain records of the time-based effects share: reading parameter messages, whole numbers that
// stay defined whatever a message or a patch held, integer answers, reports, and the fixed-width patch
// lines their save and load slots write and read. A small copy of the sources family's helpers, since
// families do not include one another.
#pragma once

#include <iosfwd>
#include <string>

struct t_module;
struct t_message;

// Reads a creation line of rate, block size and instance name ("%f %d %63s"): false when the line is
// refused; the name is copied into `name`.
bool effect_read_plain_line(const char* line, float& rate, std::string& name);

// The value of an integer (kind 1) or float (kind 2) message; false for every other kind.
bool effect_message_value(const t_message* message, float& value);

// A whole number toward zero, held within the int range; no number gives 0.
int effect_saturated_int(double x);

// Fills an integer answer (kind 1) with the id and the record's id; answers 0.
int effect_answer(t_module* record, int id, int value, t_message* answer);

// Asks the sink to read id back, only while the record is exported.
void effect_report(t_module* record, int id);

// One patch line: the indent, the name padded with blanks to `width`, the value, an end of line.
void effect_write_float(std::ostream& out, const char* indent, const char* name, int width, float value);
void effect_write_int(std::ostream& out, const char* indent, const char* name, int width, int value);

// One name and value pair before the block's "}" (taken); false at the end of the block. Words are cut
// to 127 characters.
bool effect_read_pair(std::istream& in, std::string& name, std::string& value);

// A value text as a finite float (0 when it holds no number) and as an int held within the int range.
float effect_text_float(const std::string& text);
int effect_text_int(const std::string& text);

// x held within lo..hi; no number gives lo.
inline float effect_clamp(float x, float lo, float hi)
{
    return x >= lo ? (x <= hi ? x : hi) : lo;
}
