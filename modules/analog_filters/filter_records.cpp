/*
 * Stateless helpers between the filter records and the outside: messages become floats, settings
 * become integer answers or sink reports, and patch text is written and read as name and value
 * pairs. Doubtful input ends in a refusal, a zero or a clamped number.
 */
#include "modules/analog_filters/filter_records.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <ostream>

#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/report_writer.h"
#include "params/number_text.h"

namespace
{
// Names and values are words of at most 127 characters.
constexpr int token_width = 128;
} // namespace

// On false the value is left untouched, so a caller can keep its old setting.
bool filter_message_value(const t_message* message, float& value)
{
    if (message == nullptr)
        return false;
    if (message->kind == message_int)
        value = static_cast<float>(message->value.integer);
    else if (message->kind == message_float && std::isfinite(message->value.real))
        value = message->value.real;
    else
        return false;
    return true;
}

int filter_clamped_position(double x)
{
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(x > 0.0))
        return 0;
    // The upper bound is tested before the cast, since casting a double beyond the int range is
    // undefined. 63.9 gives 63.
    return x >= 127.0 ? 127 : static_cast<int>(x);
}

int filter_answer(t_module* record, int id, int value, t_message* answer)
{
    if (answer == nullptr)
        return 1;
    *answer = t_message{};
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->value.integer = value;
    return 0;
}

void filter_report(t_module* record, int id)
{
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void filter_report_int(t_module* record, int id, int value)
{
    if (record->sink != nullptr)
        record->sink->writeInt(record, id, value);
}

void filter_write_float(std::ostream& out, const char* indent, const char* key_field, float value)
{
    out << (indent != nullptr ? indent : "") << key_field << NumberText::format(value) << '\n';
}

void filter_write_int(std::ostream& out, const char* indent, const char* key_field, int value)
{
    // std::to_string keeps the stream's number formatting and locale out of the patch text.
    out << (indent != nullptr ? indent : "") << key_field << std::to_string(value) << '\n';
}

bool filter_read_pair(std::istream& in, std::string& name, std::string& value)
{
    if (is_end_of_block(in) || !(in >> std::setw(token_width) >> name))
        return false;
    // A width holds for one extraction only, so it is set again for the value.
    if (is_end_of_block(in) || !(in >> std::setw(token_width) >> value))
        return false;
    return true;
}

float filter_text_float(const std::string& text)
{
    return NumberText::readFloat(text);
}

int filter_text_int(const std::string& text)
{
    // Text without a number gives 0, and "12abc" gives 12. Where long is wider than int,
    // 3000000000 is read whole and then held at INT_MAX.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
