#include "modules/time_effects/effect_records.h"

#include <climits>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <ostream>

#include "modular/creation_line.h"
#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/report_writer.h"
#include "params/number_text.h"

namespace
{
// Names and values are words of at most 127 characters.
constexpr int token_width = 128;

void write_line(std::ostream& out, const char* indent, const char* name, int width, const std::string& value)
{
    std::string field = name;
    if (static_cast<int>(field.size()) < width)
        field.resize(static_cast<size_t>(width), ' ');
    out << (indent != nullptr ? indent : "") << field << value << '\n';
}
} // namespace

bool effect_read_plain_line(const char* line, float& rate, std::string& name)
{
    CreationLine creation(line);
    rate = creation.rate();
    creation.blockSize();
    name = creation.name();
    return creation.ok();
}

bool effect_message_value(const t_message* message, float& value)
{
    if (message == nullptr)
        return false;
    if (message->kind == message_int)
        value = static_cast<float>(message->value.integer);
    else if (message->kind == message_float)
        value = message->value.real;
    else
        return false;
    return true;
}

int effect_saturated_int(double x)
{
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

int effect_answer(t_module* record, int id, int value, t_message* answer)
{
    if (answer == nullptr)
        return 1;
    answer->kind = message_int;
    answer->parameter_id = id;
    answer->module_id = static_cast<int32_t>(record->id);
    answer->value.bits = 0;
    answer->value.integer = value;
    return 0;
}

void effect_report(t_module* record, int id)
{
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void effect_write_float(std::ostream& out, const char* indent, const char* name, int width, float value)
{
    write_line(out, indent, name, width, NumberText::format(value));
}

void effect_write_int(std::ostream& out, const char* indent, const char* name, int width, int value)
{
    write_line(out, indent, name, width, std::to_string(value));
}

bool effect_read_pair(std::istream& in, std::string& name, std::string& value)
{
    if (is_end_of_block(in) || !(in >> std::setw(token_width) >> name))
        return false;
    if (is_end_of_block(in) || !(in >> std::setw(token_width) >> value))
        return false;
    return true;
}

float effect_text_float(const std::string& text)
{
    return NumberText::readFloat(text);
}

int effect_text_int(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}
