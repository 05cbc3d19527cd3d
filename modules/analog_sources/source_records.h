// What the plain records of the sources family share: reading parameter messages, answering get-parameter
// with integers that stay defined whatever a loaded patch held, reporting to the record's sink, and the
// patch-text lines of fixed-width keys that their save and load slots write and read.
#pragma once

#include <iosfwd>
#include <string>

struct t_module;
struct t_message;

// The value of an integer (kind 1) or float (kind 2) message; false for every other kind.
bool source_message_value(const t_message* message, float& value);

// A whole number toward zero, held within the int range; no number gives 0.
int source_saturated_int(double x);
// The same, then held within 0..127.
int source_clamped_position(double x);

// Fills an integer answer (kind 1) with the id and the record's id; answers 0.
int source_answer(t_module* record, int id, int value, t_message* answer);

// Asks the sink to read id back, only while the record is exported.
void source_report(t_module* record, int id);
// Sends an integer to the sink whether or not the record is exported (lamps, stages).
void source_report_int(t_module* record, int id, int value);

// One patch line: the indent, a blank and the key padded with blanks to `width`, the value, an end of line.
void source_write_float(std::ostream& out, const char* indent, const char* key, int width, float value);
void source_write_int(std::ostream& out, const char* indent, const char* key, int width, int value);
void source_write_text(std::ostream& out, const char* indent, const char* key, int width,
                       const std::string& value);

// Calls handle(name, value) for every name and value pair up to the block's "}" (taken). A name straight
// before the "}" has lost its value and ends the block.
template <class Handler> void source_read_pairs(std::istream& in, Handler handle);
bool source_read_pair(std::istream& in, std::string& name, std::string& value);

// A value text as a finite float (0 when it holds no number) and as an int held within the int range.
float source_text_float(const std::string& text);
int source_text_int(const std::string& text);

template <class Handler> void source_read_pairs(std::istream& in, Handler handle)
{
    std::string name;
    std::string value;
    while (source_read_pair(in, name, value))
        handle(name, value);
}
