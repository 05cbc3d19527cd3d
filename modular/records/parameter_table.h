// Parameter tables for plain records: one row per parameter (its message id, its saved key, the field that
// holds it, how a message's value becomes that field and back, what to update when it changes), and the
// generic set, get, save and load that read the rows, so a type's ids, keys and fields are listed once.
// A row that follows a rule the generic steps cannot hold carries its own hook for that step.
//
//     constexpr t_parameter_row lfo_rows[] = {
//         int_row<&t_lfo::steps>(steps_id, "steps").clamped(0, 31).on_change(record_hook<update_steps>),
//         float_row<&t_lfo::depth>(depth_id, "depth").converted(depth_from_position, position_from_depth),
//     };
//     constexpr t_parameter_table lfo_table = parameter_table(lfo_rows).key_field(14, true);
//     ...
//     parameter_table_install<lfo_table>(record);
//
// Set and get allocate nothing, take no lock and look rows up by a scan of the table; save and load write
// and read numbers the same in every locale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <type_traits>

#include "modular/records/module.h"
#include "modular/records/record_helpers.h"

struct t_message;
class Parameter;

// Where a row's value lives.
enum t_row_field : uint8_t
{
    row_no_field = 0, // only hooks: a command, or a value the type computes
    row_int = 1,      // an int field
    row_float = 2,    // a float field
    row_flag = 3,     // a bool field: on for a whole number above 0, answered and saved as 0 or 1
    row_parameter = 4 // a Parameter member: its positions, values and own value text
};

// How set reads a message into a real value x and a whole number k (x truncated toward zero, held within
// the int range, 0 for no number).
enum t_message_reading : uint8_t
{
    // Kinds 1 and 2; every other kind is passed over.
    reading_positions = 0,
    // Kinds 1 and 2, and kind 7 (a value in the parameter's own units) with k = 0: a whole-number row
    // given a kind-7 message stores 0, a parameter row takes the value itself.
    reading_positions_and_values = 1,
    // Kinds 1 and 2, a kind-2 message only with a finite value.
    reading_finite_positions = 2,
    // Kinds 1 and 2, k of a kind-2 message held within +-2.1e9 before truncation (0 for no finite number).
    reading_whole_numbers = 3,
    // Kinds 1, 2 and 7 alike, each as one float x (a kind-1 number rounded to a float) and k its
    // truncation; a kind-2 or kind-7 message only with a finite value.
    reading_finite_positions_and_values = 4,
};

// How get rounds a row's answer (a double) into the integer it answers.
enum t_answer_rounding : uint8_t
{
    rounding_whole = 0,   // toward zero, held within the int range
    rounding_position = 1 // the same, then held within 0..127
};

// What get does for an id no present row answers: it returns 1 and leaves the answer as said, except
// with refusal_answer_zero.
enum t_refusal : uint8_t
{
    refusal_untouched = 0,   // the answer as the caller gave it
    refusal_zero_value = 1,  // only its integer value set to 0
    refusal_answer_head = 2, // kind 1, the id, the record's id and a zero value word
    refusal_answer_zero = 3, // no refusal: every id is answered, by 0 when no row has it (returns 0)
};

struct t_parameter_row
{
    // The message id that reaches the row; 0 for none.
    int id = 0;
    // The key of its saved line and of the pair load reads; null when the row is neither saved nor loaded.
    // A parameter row with the empty key saves under its parameter's own name, as "name   value text";
    // with a key of its own, in the table's key layout.
    const char* key = nullptr;
    // Load reads the key but save writes no line for it.
    bool load_only = false;
    t_row_field field_kind = row_no_field;
    // The address of the field in the record: int*, float*, bool* or Parameter*, by field_kind.
    void* (*field)(t_module* record) = nullptr;

    // Whole-number rows: k held within low..high (when `clamp` is set), then `bias` added (held within the
    // int range) before it is stored; get answers the stored number less `bias`.
    bool clamp = false;
    int low = 0;
    int high = 0;
    int bias = 0;
    // Parameter rows: set by the whole number (setMidiValue) rather than by the fractional position.
    bool whole = false;
    // Get answers kind 7 with the row's value (before any rounding) as a float, not a whole number.
    bool answers_value = false;

    // Float rows: the stored value for a position, and the position (before rounding) for a stored value;
    // null stores and answers the number as it is.
    float (*from_position)(float position) = nullptr;
    double (*to_position)(double value) = nullptr;

    // Runs after set has stored a message's value.
    void (*changed)(t_module* record) = nullptr;
    // Whether the record has this row now (a channel count, a kind of the type); null: always.
    bool (*present)(const t_module* record) = nullptr;

    // Hooks that take over one step for this row.
    // Stores a message's value in place of the generic store (`changed` still runs after).
    void (*set)(t_module* record, const t_message* message, float x, int k) = nullptr;
    // The answer, before rounding, in place of the field's.
    double (*get)(const t_module* record) = nullptr;
    // Reads a saved value text in place of the generic read.
    void (*load)(t_module* record, const std::string& text) = nullptr;
    // Writes the row's saved line(s) in place of the generic line.
    void (*save)(const t_module* record, std::ostream& out, const char* indent) = nullptr;

    // Parameter rows: saved as the number getValue gives, in the table's key layout (under the parameter's
    // name when the key is empty), loaded by setValue of the number read, in place of the value text.
    bool saved_as_number = false;

    constexpr t_parameter_row clamped(int lowest, int highest) const
    {
        t_parameter_row row = *this;
        row.clamp = true;
        row.low = lowest;
        row.high = highest;
        return row;
    }
    constexpr t_parameter_row biased(int offset) const
    {
        t_parameter_row row = *this;
        row.bias = offset;
        return row;
    }
    constexpr t_parameter_row by_whole_number() const
    {
        t_parameter_row row = *this;
        row.whole = true;
        return row;
    }
    constexpr t_parameter_row converted(float (*stored)(float), double (*answered)(double)) const
    {
        t_parameter_row row = *this;
        row.from_position = stored;
        row.to_position = answered;
        return row;
    }
    constexpr t_parameter_row on_change(void (*hook)(t_module*)) const
    {
        t_parameter_row row = *this;
        row.changed = hook;
        return row;
    }
    constexpr t_parameter_row only_when(bool (*predicate)(const t_module*)) const
    {
        t_parameter_row row = *this;
        row.present = predicate;
        return row;
    }
    constexpr t_parameter_row answering_value() const
    {
        t_parameter_row row = *this;
        row.answers_value = true;
        return row;
    }
    constexpr t_parameter_row saving_number() const
    {
        t_parameter_row row = *this;
        row.saved_as_number = true;
        return row;
    }
    constexpr t_parameter_row loaded_only() const
    {
        t_parameter_row row = *this;
        row.load_only = true;
        return row;
    }
    constexpr t_parameter_row setting_with(void (*hook)(t_module*, const t_message*, float, int)) const
    {
        t_parameter_row row = *this;
        row.set = hook;
        return row;
    }
    constexpr t_parameter_row answering_with(double (*hook)(const t_module*)) const
    {
        t_parameter_row row = *this;
        row.get = hook;
        return row;
    }
    constexpr t_parameter_row loading_with(void (*hook)(t_module*, const std::string&)) const
    {
        t_parameter_row row = *this;
        row.load = hook;
        return row;
    }
    constexpr t_parameter_row saving_with(void (*hook)(const t_module*, std::ostream&, const char*)) const
    {
        t_parameter_row row = *this;
        row.save = hook;
        return row;
    }
};

struct t_parameter_table
{
    // The rows in the order their lines are saved.
    const t_parameter_row* rows = nullptr;
    size_t row_count = 0;
    t_message_reading reading = reading_positions;
    t_answer_rounding rounding = rounding_whole;
    t_refusal refusal = refusal_answer_head;
    // Answers start from a cleared message (every field but kind, ids and value zero).
    bool clear_answer = false;

    // Saved lines: the key padded with blanks to `key_width` (one blank before it when
    // `blank_before_key`, counted in the width), then the number. Parameter rows saved under their
    // parameter's name: the name, `name_gap` blanks, the parameter's value text.
    int key_width = 0;
    bool blank_before_key = false;
    int name_gap = 3;
    // How load takes the words of a block.
    t_word_reading words = {};

    // Runs before a block is read: values that a block saved before their line existed stands for.
    void (*before_load)(t_module* record) = nullptr;
    // Runs once a block has been read, before the reports.
    void (*after_load)(t_module* record) = nullptr;
    // Reads a block that opens with a digit, the older form of bare numbers without names, in place of the
    // pairs (after_load and the reports still follow); null: every block is read as pairs.
    void (*read_positional)(t_module* record, std::istream& in) = nullptr;
    // The ids reported after a load (while the record is exported); null: every present saved row with an
    // id, in table order.
    const int* reported = nullptr;
    size_t reported_count = 0;
    // Load reads names in place, copying none however long (default word reading only).
    bool names_in_place = false;

    constexpr t_parameter_table reading_messages(t_message_reading how) const
    {
        t_parameter_table table = *this;
        table.reading = how;
        return table;
    }
    constexpr t_parameter_table answering(t_answer_rounding how, t_refusal refused, bool cleared) const
    {
        t_parameter_table table = *this;
        table.rounding = how;
        table.refusal = refused;
        table.clear_answer = cleared;
        return table;
    }
    constexpr t_parameter_table key_field(int width, bool blank_first = false) const
    {
        t_parameter_table table = *this;
        table.key_width = width;
        table.blank_before_key = blank_first;
        return table;
    }
    constexpr t_parameter_table reading_words(t_word_reading how) const
    {
        t_parameter_table table = *this;
        table.words = how;
        return table;
    }
    constexpr t_parameter_table before_loading(void (*hook)(t_module*)) const
    {
        t_parameter_table table = *this;
        table.before_load = hook;
        return table;
    }
    constexpr t_parameter_table after_loading(void (*hook)(t_module*)) const
    {
        t_parameter_table table = *this;
        table.after_load = hook;
        return table;
    }
    constexpr t_parameter_table reading_positional(void (*hook)(t_module*, std::istream&)) const
    {
        t_parameter_table table = *this;
        table.read_positional = hook;
        return table;
    }
    constexpr t_parameter_table reading_names_in_place() const
    {
        t_parameter_table table = *this;
        table.names_in_place = true;
        return table;
    }
    template <size_t N> constexpr t_parameter_table reporting(const int (&ids)[N]) const
    {
        t_parameter_table table = *this;
        table.reported = ids;
        table.reported_count = N;
        return table;
    }
};

template <size_t N> constexpr t_parameter_table parameter_table(const t_parameter_row (&rows)[N])
{
    t_parameter_table table;
    table.rows = rows;
    table.row_count = N;
    return table;
}

// The generic steps. Set answers 0 whatever it did; get answers 0 with an answer, 1 without.
int parameter_table_set(const t_parameter_table& table, t_module* record, const t_message* message);
int parameter_table_get(const t_parameter_table& table, t_module* record, int id, t_message* answer);
int parameter_table_save(const t_parameter_table& table, t_module* record, std::ostream& out,
                         const char* indent);
// Runs before_load, reads the block's pairs (or its bare numbers, where the table reads them) up to its "}",
// runs after_load and reports; answers 0.
int parameter_table_load(const t_parameter_table& table, t_module* record, std::istream& in);

// Parts of the steps, for a hand-written slot that adds its own rule around them.
// The present row with this message id; null when there is none.
const t_parameter_row* parameter_table_row(const t_parameter_table& table, const t_module* record, int id);
// Applies one saved pair to every present row with that key; false when none has it.
bool parameter_table_load_pair(const t_parameter_table& table, t_module* record, const std::string& name,
                               const std::string& value);
// Reads the block's pairs up to its "}" with the table's words, without after_load and reports; answers
// how many pairs it read.
int parameter_table_read_pairs(const t_parameter_table& table, t_module* record, std::istream& in);
// The reports a load ends with.
void parameter_table_report_loaded(const t_parameter_table& table, t_module* record);

// The record's slots run by `Table`.
template <const t_parameter_table& Table> int parameter_table_set_slot(t_module* record, t_message* message)
{
    return parameter_table_set(Table, record, message);
}
template <const t_parameter_table& Table>
int parameter_table_get_slot(t_module* record, int id, t_message* answer)
{
    return parameter_table_get(Table, record, id, answer);
}
template <const t_parameter_table& Table>
int parameter_table_save_slot(t_module* record, std::ostream& out, const char* indent)
{
    return parameter_table_save(Table, record, out, indent);
}
template <const t_parameter_table& Table> int parameter_table_load_slot(t_module* record, std::istream& in)
{
    return parameter_table_load(Table, record, in);
}
// Sets all four slots.
template <const t_parameter_table& Table> void parameter_table_install(t_module* record)
{
    record->set_parameter = parameter_table_set_slot<Table>;
    record->get_parameter = parameter_table_get_slot<Table>;
    record->save = parameter_table_save_slot<Table>;
    record->load = parameter_table_load_slot<Table>;
}

// Building rows. The record type R starts with its `t_module header`, so the record's address is R's.
namespace parameter_table_detail
{
template <class M> struct member;
template <class R, class F> struct member<F R::*>
{
    using record = R;
    using field = F;
};
template <class F> struct hook;
template <class R> struct hook<void (*)(R*)>
{
    using record = R;
};
} // namespace parameter_table_detail

template <auto Field> void* record_field(t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Field)>::record;
    return &(reinterpret_cast<R*>(record)->*Field);
}
template <auto Array, size_t Index> void* record_element(t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Array)>::record;
    return &(reinterpret_cast<R*>(record)->*Array)[Index];
}
// A parameter member's address as its Parameter base.
template <auto Field> void* record_parameter(t_module* record)
{
    using R = typename parameter_table_detail::member<decltype(Field)>::record;
    return static_cast<void*>(static_cast<Parameter*>(&(reinterpret_cast<R*>(record)->*Field)));
}
// A type's own `void f(R*)` as a row or table hook.
template <auto F> void record_hook(t_module* record)
{
    using R = typename parameter_table_detail::hook<decltype(F)>::record;
    F(reinterpret_cast<R*>(record));
}

// A row whose field the type finds itself (a ramp's target, an element of a channel's record).
constexpr t_parameter_row field_row(t_row_field kind, int id, const char* key, void* (*field)(t_module*))
{
    t_parameter_row row;
    row.id = id;
    row.key = key;
    row.field_kind = kind;
    row.field = field;
    return row;
}
template <auto Field> constexpr t_parameter_row int_row(int id, const char* key)
{
    static_assert(std::is_same_v<typename parameter_table_detail::member<decltype(Field)>::field, int>,
                  "the row's field must be an int");
    return field_row(row_int, id, key, record_field<Field>);
}
template <auto Array, size_t Index> constexpr t_parameter_row int_element_row(int id, const char* key)
{
    using F = typename parameter_table_detail::member<decltype(Array)>::field;
    static_assert(std::is_same_v<std::remove_extent_t<F>, int> && Index < std::extent_v<F>,
                  "the row's field must be an element of an array of int");
    return field_row(row_int, id, key, record_element<Array, Index>);
}
template <auto Field> constexpr t_parameter_row float_row(int id, const char* key)
{
    static_assert(std::is_same_v<typename parameter_table_detail::member<decltype(Field)>::field, float>,
                  "the row's field must be a float");
    return field_row(row_float, id, key, record_field<Field>);
}
template <auto Field> constexpr t_parameter_row flag_row(int id, const char* key)
{
    static_assert(std::is_same_v<typename parameter_table_detail::member<decltype(Field)>::field, bool>,
                  "the row's field must be a bool");
    return field_row(row_flag, id, key, record_field<Field>);
}
// Saved under the parameter's own key.
template <auto Field> constexpr t_parameter_row parameter_row(int id, const char* key)
{
    return field_row(row_parameter, id, key, record_parameter<Field>);
}
// Saved under the parameter's own name (`saved` false: messages only).
template <auto Field> constexpr t_parameter_row parameter_row(int id, bool saved = true)
{
    return field_row(row_parameter, id, saved ? "" : nullptr, record_parameter<Field>);
}
// A row of hooks alone: give it at least a set hook (a command) or a get hook.
constexpr t_parameter_row hook_row(int id, const char* key = nullptr)
{
    t_parameter_row row;
    row.id = id;
    row.key = key;
    return row;
}
