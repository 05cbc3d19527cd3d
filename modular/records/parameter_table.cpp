/*
 * Runs the set, get, save and load of plain records from the rows of a table. Set turns a message
 * into a real and a whole number, finds the row by id, stores into its field and runs its change
 * hook; get goes the other way, from the field through a double to the answer. Save and load go by
 * key instead of id. A row's own hook for a step takes precedence over the generic code for its
 * field kind. That code casts the untyped field address by field kind, so the two must agree in
 * every row.
 */
#include "modular/records/parameter_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <istream>
#include <ostream>

#include "modular/records/message.h"
#include "modular/records/report_writer.h"
#include "params/parameter.h"

namespace
{
// Asked anew at each use, so a row can come and go during the record's life, and two rows may
// share an id if their predicates exclude each other.
bool row_present(const t_parameter_row& row, const t_module* record)
{
    return row.present == nullptr || row.present(record);
}

// x and k of a message as the table reads it; false for a kind it passes over.
bool read_message(t_message_reading reading, const t_message* message, float& x, int& k)
{
    const bool one_float = reading == reading_finite_positions_and_values;
    if (message->kind == message_int)
    {
        k = message->value.integer;
        x = static_cast<float>(k);
        // Taken from x again so that both agree after the rounding to float: 16777217 becomes
        // 16777216 in x, and k follows.
        if (one_float)
            k = record_saturated_int(x);
        return true;
    }
    const bool finite_only = reading == reading_finite_positions || one_float;
    if (message->kind == message_float)
    {
        x = message->value.real;
        // The whole message is dropped, so the field keeps its value and the change hook does not
        // run.
        if (finite_only && !std::isfinite(x))
            return false;
        // The bound is a float below the largest int, 2147483647, so the cast is defined: 3e9
        // gives 2100000000. NaN needs the finite test, since fmin would turn it into the bound.
        if (reading == reading_whole_numbers)
            k = std::isfinite(x) ? static_cast<int>(std::fmax(std::fmin(x, 2.1e9f), -2.1e9f)) : 0;
        else
            k = record_saturated_int(x);
        return true;
    }
    if (message->kind == message_direct_value && reading == reading_positions_and_values)
    {
        x = message->value.real;
        k = 0;
        return true;
    }
    if (message->kind == message_direct_value && one_float)
    {
        x = message->value.real;
        k = record_saturated_int(x);
        return std::isfinite(x);
    }
    return false;
}

void store(const t_parameter_row& row, t_module* record, const t_message* message, float x, int k)
{
    // The hook gets k as read, before clamp and bias, so any range is the hook's to keep.
    if (row.set != nullptr)
    {
        row.set(record, message, x, k);
        return;
    }
    switch (row.field_kind)
    {
    case row_int:
    {
        // The clamp applies to the message's number and the bias to the result: with limits 0 to
        // 31 and bias 1, a 40 becomes 31 and is stored as 32, which get answers as 31. Adding in
        // double keeps the sum from overflowing an int.
        const int whole = row.clamp ? std::clamp(k, row.low, row.high) : k;
        *static_cast<int*>(row.field(record)) = record_saturated_int(static_cast<double>(whole) + row.bias);
        break;
    }
    // Clamp and bias are not consulted for a float row; a limit can only come from from_position.
    case row_float:
        *static_cast<float*>(row.field(record)) = row.from_position != nullptr ? row.from_position(x) : x;
        break;
    case row_flag:
        *static_cast<bool*>(row.field(record)) = k > 0;
        break;
    case row_parameter:
    {
        Parameter* parameter = static_cast<Parameter*>(row.field(record));
        // Tested before the message's kind, so a row set by whole number uses k even for a direct
        // value.
        if (row.whole)
            parameter->setMidiValue(row.clamp ? std::clamp(k, row.low, row.high) : k);
        else if (message->kind == message_direct_value)
            parameter->setValue(x);
        else
            parameter->setMidiValueFloat(x);
        break;
    }
    default:
        break;
    }
}

// The row's answer before rounding; false when it has none.
bool answer_of(const t_parameter_row& row, t_module* record, double& value)
{
    if (row.get != nullptr)
    {
        value = row.get(record);
        return true;
    }
    switch (row.field_kind)
    {
    case row_int:
        // Subtracted in double, where a stored number near the end of the int range cannot
        // overflow; the rounding in parameter_table_get brings it back into range.
        value = static_cast<double>(*static_cast<const int*>(row.field(record))) - row.bias;
        return true;
    case row_float:
    {
        const double stored = *static_cast<const float*>(row.field(record));
        value = row.to_position != nullptr ? row.to_position(stored) : stored;
        return true;
    }
    case row_flag:
        value = *static_cast<const bool*>(row.field(record)) ? 1.0 : 0.0;
        return true;
    case row_parameter:
        value = static_cast<const Parameter*>(row.field(record))->getMidiValue();
        return true;
    // A row with neither field nor get hook has no answer, and get treats it like an unknown id.
    default:
        return false;
    }
}

int refuse(const t_parameter_table& table, t_module* record, int id, t_message* answer)
{
    if (answer == nullptr)
        return 1;
    if (table.refusal == refusal_answer_zero)
        return record_answer(record, id, 0, answer, table.clear_answer);
    if (table.refusal == refusal_zero_value)
        answer->value.integer = 0;
    else if (table.refusal == refusal_answer_head)
    {
        // Clearing has to precede the assignments below, which it would otherwise wipe out.
        if (table.clear_answer)
            *answer = t_message{};
        answer->kind = message_int;
        answer->parameter_id = id;
        answer->module_id = static_cast<int32_t>(record->id);
        answer->value.bits = 0;
    }
    return 1;
}

bool named_by_parameter(const t_parameter_row& row)
{
    return row.field_kind == row_parameter && row.key != nullptr && row.key[0] == '\0';
}

// Loading compares names with this key, the one saving writes, so a saved line finds its row
// again.
const char* saved_key(const t_parameter_row& row, t_module* record)
{
    if (named_by_parameter(row))
        return static_cast<const Parameter*>(row.field(record))->getName();
    return row.key;
}

void save_row(const t_parameter_table& table, const t_parameter_row& row, t_module* record, std::ostream& out,
              const char* indent)
{
    if (row.save != nullptr)
    {
        row.save(record, out, indent);
        return;
    }
    const int width = table.key_width;
    const bool blank = table.blank_before_key;
    // Numbers are written as stored, with bias and conversion already in them. load_row puts them
    // back the same way, so neither is applied twice.
    switch (row.field_kind)
    {
    case row_int:
        record_write_int(out, indent, row.key, width, *static_cast<const int*>(row.field(record)), blank);
        break;
    case row_float:
        record_write_float(out, indent, row.key, width, *static_cast<const float*>(row.field(record)), blank);
        break;
    case row_flag:
        record_write_int(out, indent, row.key, width, *static_cast<const bool*>(row.field(record)) ? 1 : 0,
                         blank);
        break;
    case row_parameter:
    {
        const Parameter* parameter = static_cast<const Parameter*>(row.field(record));
        if (row.saved_as_number)
        {
            record_write_float(out, indent, saved_key(row, record), width, parameter->getValue(), blank);
            break;
        }
        if (!named_by_parameter(row))
        {
            record_write_text(out, indent, row.key, width, parameter->valueToString(), blank);
            break;
        }
        // The gap is held at 0 or more because a negative one, cast to size_t, would ask for an
        // enormous string.
        out << (indent != nullptr ? indent : "") << parameter->getName()
            << std::string(static_cast<size_t>(std::max(table.name_gap, 0)), ' ')
            << parameter->valueToString() << '\n';
        break;
    }
    default:
        break;
    }
}

// Neither the row's clamp nor its `changed` hook takes part here; after_load is where a table can
// update what depends on the loaded fields.
void load_row(const t_parameter_row& row, t_module* record, const std::string& value)
{
    if (row.load != nullptr)
    {
        row.load(record, value);
        return;
    }
    switch (row.field_kind)
    {
    case row_int:
        *static_cast<int*>(row.field(record)) = record_text_int(value);
        break;
    case row_float:
        *static_cast<float*>(row.field(record)) = record_text_float(value);
        break;
    case row_flag:
        *static_cast<bool*>(row.field(record)) = record_text_int(value) > 0;
        break;
    case row_parameter:
        if (row.saved_as_number)
            static_cast<Parameter*>(row.field(record))->setValue(record_text_float(value));
        else
            static_cast<Parameter*>(row.field(record))->setValueFromString(value);
        break;
    default:
        break;
    }
}
} // namespace

const t_parameter_row* parameter_table_row(const t_parameter_table& table, const t_module* record, int id)
{
    // Id 0 marks rows that no message reaches; without this test it would match the first such
    // row.
    if (id == 0)
        return nullptr;
    for (size_t k = 0; k < table.row_count; ++k)
        if (table.rows[k].id == id && row_present(table.rows[k], record))
            return &table.rows[k];
    return nullptr;
}

int parameter_table_set(const t_parameter_table& table, t_module* record, const t_message* message)
{
    float x = 0.0f;
    int k = 0;
    if (message == nullptr || !read_message(table.reading, message, x, k))
        return 0;
    const t_parameter_row* row = parameter_table_row(table, record, message->parameter_id);
    if (row == nullptr)
        return 0;
    store(*row, record, message, x, k);
    // Runs after each store, even when the new value equals the old one.
    if (row->changed != nullptr)
        row->changed(record);
    return 0;
}

int parameter_table_get(const t_parameter_table& table, t_module* record, int id, t_message* answer)
{
    const t_parameter_row* row = parameter_table_row(table, record, id);
    double value = 0.0;
    // The answer pointer is tested before answer_of, so a get hook does not run when there is
    // nowhere to put its result.
    if (row == nullptr || answer == nullptr || !answer_of(*row, record, value))
        return refuse(table, record, id, answer);
    if (row->answers_value)
    {
        // Fills in the ids with a placeholder 0 first; kind and value are then replaced, so this
        // call cannot move below them.
        record_answer(record, id, 0, answer, table.clear_answer);
        answer->kind = message_direct_value;
        answer->value.real = static_cast<float>(value);
        return 0;
    }
    // A value of 63.9 gives 63 under either rounding; 130.2 gives 130 as a whole number but 127 as
    // a position.
    const int whole =
        table.rounding == rounding_position ? record_clamped_position(value) : record_saturated_int(value);
    return record_answer(record, id, whole, answer, table.clear_answer);
}

int parameter_table_save(const t_parameter_table& table, t_module* record, std::ostream& out,
                         const char* indent)
{
    for (size_t k = 0; k < table.row_count; ++k)
    {
        const t_parameter_row& row = table.rows[k];
        // The id plays no part, so a row that no message reaches is still saved if it has a key.
        if (row.key != nullptr && !row.load_only && row_present(row, record))
            save_row(table, row, record, out, indent);
    }
    return 0;
}

namespace
{
bool load_named_pair(const t_parameter_table& table, t_module* record, const char* name, size_t length,
                     const std::string& value)
{
    bool found = false;
    for (size_t k = 0; k < table.row_count; ++k)
    {
        const t_parameter_row& row = table.rows[k];
        if (row.key == nullptr || !row_present(row, record))
            continue;
        const char* key = saved_key(row, record);
        // Equal lengths come first, which keeps memcmp inside both texts and stops "depth" from
        // matching "depth2". The scan goes on after a match, since several rows may share a key.
        if (key != nullptr && std::strlen(key) == length && std::memcmp(name, key, length) == 0)
        {
            load_row(row, record, value);
            found = true;
        }
    }
    return found;
}
} // namespace

bool parameter_table_load_pair(const t_parameter_table& table, t_module* record, const std::string& name,
                               const std::string& value)
{
    return load_named_pair(table, record, name.data(), name.size(), value);
}

int parameter_table_read_pairs(const t_parameter_table& table, t_module* record, std::istream& in)
{
    int pairs = 0;
    if (table.names_in_place)
    {
        // A value is a number, short enough to stay in the string's own room.
        t_record_word name;
        t_record_word word;
        std::string value;
        value.reserve(15);
        while (record_read_pair(in, name, word))
        {
            value.assign(word.text);
            load_named_pair(table, record, name.text, std::strlen(name.text), value);
            // Counts pairs read, not pairs applied: a name that no row has is skipped and still
            // counted.
            ++pairs;
        }
        return pairs;
    }
    std::string name;
    std::string value;
    while (record_read_pair(in, name, value, table.words))
    {
        parameter_table_load_pair(table, record, name, value);
        ++pairs;
    }
    return pairs;
}

void parameter_table_report_loaded(const t_parameter_table& table, t_module* record)
{
    if (table.reported != nullptr)
    {
        // The listed ids are reported as they stand, without asking whether a row has them or is
        // present.
        for (size_t k = 0; k < table.reported_count; ++k)
            record_report(record, table.reported[k]);
        return;
    }
    for (size_t k = 0; k < table.row_count; ++k)
        if (table.rows[k].id != 0 && table.rows[k].key != nullptr && !table.rows[k].load_only &&
            row_present(table.rows[k], record))
            record_report(record, table.rows[k].id);
}

static bool opens_with_digit(std::istream& in)
{
    in >> std::ws;
    // Peeking leaves the digit in the stream for the reader that follows. A block opening with a
    // minus sign, a letter or the closing brace is read as pairs.
    const int next = in.peek();
    return next != std::char_traits<char>::eof() && std::isdigit(next) != 0;
}

int parameter_table_load(const t_parameter_table& table, t_module* record, std::istream& in)
{
    // Must run before the reading, so that lines in the block overwrite its values and only those
    // without a line keep them.
    if (table.before_load != nullptr)
        table.before_load(record);
    if (table.read_positional != nullptr && opens_with_digit(in))
        table.read_positional(record, in);
    else
        parameter_table_read_pairs(table, record, in);
    // Precedes the reports, so that a sink reading values back sees what this hook has settled.
    if (table.after_load != nullptr)
        table.after_load(record);
    parameter_table_report_loaded(table, record);
    return 0;
}
