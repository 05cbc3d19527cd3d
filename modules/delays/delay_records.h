// What the plain records of the delays family share: reading parameter messages, answering get-parameter,
// reporting to the sink, the patch lines of fixed-width names, the three-point read of a ring at a
// fractional position, and the denormal guard of recirculating paths.
#pragma once

#include <cmath>
#include <iosfwd>
#include <string>

struct t_module;
struct t_message;

// The value of an integer (kind 1) or float (kind 2) message; false for every other kind and for a value
// that is not finite.
bool delay_message_value(const t_message* message, float& value);

// A whole number toward zero held within the int range (0 for NaN), and the same held within 0..127.
int delay_saturated_int(double x);
int delay_clamped_position(double x);

// Fills an integer answer (kind 1) with the id and the record's id; answers 0.
int delay_answer(t_module* record, int id, int value, t_message* answer);

// Asks the sink to read id back, only while the record is exported.
void delay_report(t_module* record, int id);
// Sends an integer to the sink whether or not the record is exported.
void delay_report_int(t_module* record, int id, int value);

// One patch line: the indent, then `padded_name` (already padded to its width), the value, an end of line.
void delay_write_float(std::ostream& out, const char* indent, const char* padded_name, float value);
void delay_write_int(std::ostream& out, const char* indent, const char* padded_name, int value);

// One name or value word of at most 127 characters up to the block's "}" (taken); false at the end.
bool delay_read_word(std::istream& in, std::string& word);
// A value text as a finite float (0 when it holds no number) and as an int held within the int range.
float delay_text_float(const std::string& text);
int delay_text_int(const std::string& text);

// Quadratic Lagrange weights at nodes 0, 1, 2 for 64 fractional steps, taken at a = step/64 + 0.5.
struct t_lagrange_row
{
    float w0, w1, w2;
};
constexpr int lagrange_steps = 64;
const t_lagrange_row* lagrange_table();

// Added to what recirculates so that decaying tails never become denormal numbers.
constexpr float anti_denormal = 1e-22f;

// A finite value, or `fallback` when it is not.
inline float delay_finite(float value, float fallback = 0.0f)
{
    return std::isfinite(value) ? value : fallback;
}
