// What the plain records of the filters family share: reading parameter messages, answering get-parameter
// with integers that stay defined whatever a loaded patch held, reporting to the record's sink, and the
// patch-text lines of fixed-width keys that their save and load slots write and read. A small copy of the
// sources family's helpers: families do not include one another.
#pragma once

#include <iosfwd>
#include <string>

struct t_module;
struct t_message;

// The value of an integer (kind 1) or float (kind 2) message that holds a finite number; false otherwise.
bool filter_message_value(const t_message* message, float& value);

// A whole number toward zero held within 0..127; no number gives 0.
int filter_clamped_position(double x);

// Fills an integer answer (kind 1) with the id and the record's id; answers 0.
int filter_answer(t_module* record, int id, int value, t_message* answer);

// Asks the sink to read id back, only while the record is exported.
void filter_report(t_module* record, int id);
// Sends an integer to the sink whenever the record has one.
void filter_report_int(t_module* record, int id, int value);

// One patch line: the indent, the key field as given (already padded), the value, an end of line.
void filter_write_float(std::ostream& out, const char* indent, const char* key_field, float value);
void filter_write_int(std::ostream& out, const char* indent, const char* key_field, int value);

// Calls handle(name, value) for every name and value pair (words of at most 127 characters) up to the
// block's "}" (taken). A name straight before the "}" has lost its value and ends the block.
template <class Handler> void filter_read_pairs(std::istream& in, Handler handle);
bool filter_read_pair(std::istream& in, std::string& name, std::string& value);

// A value text as a finite float (0 when it holds no number) and as an int held within the int range.
float filter_text_float(const std::string& text);
int filter_text_int(const std::string& text);

template <class Handler> void filter_read_pairs(std::istream& in, Handler handle)
{
    std::string name;
    std::string value;
    while (filter_read_pair(in, name, value))
        handle(name, value);
}
