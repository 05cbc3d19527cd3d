/*
 * Turns parameter messages, numbers and patch text into one another for the slots of module
 * records, keeping no state of its own. Saving goes through record_write_text, which the float and
 * int writers call with their value already formatted. Loading takes words until the block ends
 * and then converts them, with whole numbers held within the int range instead of overflowing.
 * Answers and reports carry the results back to whoever asked or to the record's sink.
 */
#include "modular/records/record_helpers.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <ostream>

#include "modular/records/message.h"
#include "modular/records/module.h"
#include "modular/records/patch_text.h"
#include "modular/records/report_writer.h"
#include "modular/text/patch_tokens.h"
#include "params/number_text.h"

namespace
{
// The leading whole number, saturated; 0 when there is none. from_chars never consults the locale.
int text_int(const char* begin, const char* end)
{
    while (begin != end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    // One sign: a '+' followed by a '-' is no number.
    if (begin != end && *begin == '+')
    {
        // from_chars accepts a leading '-' but not a '+', so the plus is dropped by hand; without
        // the next test "+-5" would then read as -5.
        ++begin;
        if (begin != end && *begin == '-')
            return 0;
    }
    // The wider type lets 3000000000 be read exactly and then held to INT_MAX. Reading stops at
    // the first character that is no digit, so "3.7" gives 3.
    long long value = 0;
    const std::from_chars_result read = std::from_chars(begin, end, value);
    // Too large even for the wider type: no value was stored, but the sign still tells which end
    // of the range to answer.
    if (read.ec == std::errc::result_out_of_range)
        return begin != end && *begin == '-' ? INT_MIN : INT_MAX;
    if (read.ec != std::errc())
        return 0;
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

} // namespace

bool record_message_value(const t_message* message, float& value, bool finite_only)
{
    if (message == nullptr)
        return false;
    // Integers beyond 16777216 may lose their last digits in a float: 16777217 becomes 16777216.
    if (message->kind == message_int)
        value = static_cast<float>(message->value.integer);
    else if (message->kind == message_float && (!finite_only || std::isfinite(message->value.real)))
        value = message->value.real;
    else
        return false;
    return true;
}

int record_saturated_int(double x)
{
    // Only a NaN differs from itself. It has to be caught here, because it would pass both range
    // tests below and reach the cast, which is undefined for it and for values outside the int
    // range.
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

int record_clamped_position(double x)
{
    // Saturating before clamping keeps huge values defined: 1e12 becomes INT_MAX and then 127,
    // while -0.5 is cut to 0.
    const int whole = record_saturated_int(x);
    return whole < 0 ? 0 : (whole > 127 ? 127 : whole);
}

int record_answer(t_module* record, int id, int value, t_message* answer, bool clear_message)
{
    if (answer == nullptr)
        return 1;
    // Without clearing, the fields not set below keep what the caller's message held.
    if (clear_message)
        *answer = t_message{};
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    // Clears the whole value word, so no old bits remain beside the integer.
    answer->value.bits = 0;
    answer->value.integer = value;
    return 0;
}

void record_report(t_module* record, int id)
{
    // Only the id is handed over, so the state must hold the new value before this is called.
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void record_report_int(t_module* record, int id, int value)
{
    if (record->sink != nullptr)
        record->sink->writeInt(record, id, value);
}

void record_write_text(std::ostream& out, const char* indent, const char* key, int width,
                       const std::string& value, bool blank_before_key)
{
    // The key " gain" with width 8 gets three blanks before the value. A key that fills or exceeds
    // the width is neither cut nor separated, so it must bring its own trailing blank or the value
    // runs into the name.
    std::string field = blank_before_key ? std::string(" ") + key : std::string(key);
    if (static_cast<int>(field.size()) < width)
        field.resize(static_cast<size_t>(width), ' ');
    out << (indent != nullptr ? indent : "") << field << value << '\n';
}

void record_write_float(std::ostream& out, const char* indent, const char* key, int width, float value,
                        bool blank_before_key)
{
    record_write_text(out, indent, key, width, NumberText::format(value), blank_before_key);
}

void record_write_int(std::ostream& out, const char* indent, const char* key, int width, int value,
                      bool blank_before_key)
{
    record_write_text(out, indent, key, width, std::to_string(value), blank_before_key);
}

bool operator==(const t_record_word& word, const char* text)
{
    return text != nullptr && std::strcmp(word.text, text) == 0;
}

// The end test comes first, or the "}" would be read as a word. It also consumes the brace, so a
// caller must stop at the first false or it reads on into the enclosing block.
bool record_read_word(std::istream& in, t_record_word& word)
{
    // The width bounds the extraction to the buffer, its terminating zero included.
    word.text[0] = '\0';
    return !is_end_of_block(in) && patch_read_word(in, word.text, record_word_room);
}

static bool block_words_end(std::istream& in, bool keep_end)
{
    if (!keep_end)
        return is_end_of_block(in);
    // Peeking leaves the brace in the stream for the caller to take.
    return patch_stream_at_end(in) || in.peek() == '}';
}

bool record_read_word(std::istream& in, std::string& word, const t_word_reading& reading)
{
    if (block_words_end(in, reading.keep_end))
        return false;
    // A string extraction's width counts characters, with no room kept for a terminating zero.
    if (!reading.cut)
        return patch_read_word(in, word, reading.width);
    // The whole token is taken before it is shortened, so the next read starts at the next token.
    // With a width of 127, a 300-character name read in pieces would come as 127, 127 and 46
    // characters, and its second piece would pass for the value.
    if (!patch_read_token(in, word))
        return false;
    if (word.size() > reading.width)
        word.resize(reading.width);
    return true;
}

bool record_read_pair(std::istream& in, t_record_word& name, t_record_word& value)
{
    // The value is not tried once the name has met the block's end, so one call never takes a
    // second "}" that belongs to the enclosing block.
    return record_read_word(in, name) && record_read_word(in, value);
}

bool record_read_pair(std::istream& in, std::string& name, std::string& value, const t_word_reading& reading)
{
    return record_read_word(in, name, reading) && record_read_word(in, value, reading);
}

float record_text_float(const std::string& text)
{
    return NumberText::readFloat(text);
}

float record_text_float(const t_record_word& word)
{
    return NumberText::narrowToFloat(NumberText::read(word.text));
}

int record_text_int(const std::string& text)
{
    return text_int(text.data(), text.data() + text.size());
}

int record_text_int(const t_record_word& word)
{
    // Relies on the terminating zero that record_read_word leaves in the word.
    return text_int(word.text, word.text + std::strlen(word.text));
}
