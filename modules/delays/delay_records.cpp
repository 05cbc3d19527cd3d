#include "modules/delays/delay_records.h"

#include <climits>
#include <cstdlib>
#include <iomanip>
#include <istream>
#include <ostream>

#include "modular/message.h"
#include "modular/module.h"
#include "modular/patch_text.h"
#include "modular/report_writer.h"
#include "params/number_text.h"

bool delay_message_value(const t_message* message, float& value)
{
    if (message == nullptr)
        return false;
    if (message->kind == message_int)
        value = static_cast<float>(message->value.integer);
    else if (message->kind == message_float)
        value = message->value.real;
    else
        return false;
    return std::isfinite(value);
}

int delay_saturated_int(double x)
{
    if (!(x == x))
        return 0;
    if (x >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (x <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(x);
}

int delay_clamped_position(double x)
{
    const int whole = delay_saturated_int(x);
    return whole < 0 ? 0 : (whole > 127 ? 127 : whole);
}

int delay_answer(t_module* record, int id, int value, t_message* answer)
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

void delay_report(t_module* record, int id)
{
    if (record->exported && record->sink != nullptr)
        record->sink->writeFromModule(record, id);
}

void delay_report_int(t_module* record, int id, int value)
{
    if (record->sink != nullptr)
        record->sink->writeInt(record, id, value);
}

void delay_write_float(std::ostream& out, const char* indent, const char* padded_name, float value)
{
    out << (indent != nullptr ? indent : "") << padded_name << NumberText::format(value) << '\n';
}

void delay_write_int(std::ostream& out, const char* indent, const char* padded_name, int value)
{
    out << (indent != nullptr ? indent : "") << padded_name << value << '\n';
}

bool delay_read_word(std::istream& in, std::string& word)
{
    return !is_end_of_block(in) && static_cast<bool>(in >> std::setw(128) >> word);
}

float delay_text_float(const std::string& text)
{
    return NumberText::readFloat(text);
}

int delay_text_int(const std::string& text)
{
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    return value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

namespace
{
struct LagrangeTable
{
    t_lagrange_row rows[lagrange_steps];
    LagrangeTable()
    {
        for (int i = 0; i < lagrange_steps; ++i)
        {
            const float a = static_cast<float>(i) / lagrange_steps + 0.5f;
            rows[i] = {(a - 2.0f) * (a - 1.0f) / 2.0f, (2.0f - a) * a, a * (a - 1.0f) / 2.0f};
        }
    }
};
} // namespace

const t_lagrange_row* lagrange_table()
{
    // Filled once before any creator returns; every type reads the same rows.
    static const LagrangeTable table;
    return table.rows;
}
